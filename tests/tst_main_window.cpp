/*
 * Drives MainWindow from start-up to close and checks what a user or the next start would see:
 * widget texts and colours, log lines and JSON files. Each test builds its window through a
 * fixture, then acts on it by clicking, by calling its methods directly or by sending text from a
 * loopback WebSocket server. Files that a window reads at start have to be written before it is
 * made. Much of the window's work is finished by the event loop, so a result that comes later is
 * polled with a time limit, while a result due at once is checked before any events run.
 */
#include "app/main_window.h"
#include "storage/json_text.h"
#include "storage/log.h"
#include "tests/support/loopback_ws_server.h"
#include "tests/support/window_fixture.h"
#include "tests/support/window_test_main.h"
#include "ui/status_light.h"
#include "ui/theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace kova;

// QtTest runs the private slots as tests, apart from init() and cleanup(), which it calls around
// each test and each data row. A slot whose name ends in _data fills the table for the slot of the
// same name without the ending, so the two must be renamed together.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void fresh_start();
    void restore_data();
    void restore();
    void new_user_data_file();
    void unsafe_mobile_writes_no_file();
    void reopening_follows_the_file();
    void restored_data_is_read_off_the_ui_thread();
    void connect_status_and_reconnect();
    void connect_saves_address_as_typed();
    void unencrypted_remote_link_is_shown_data();
    void unencrypted_remote_link_is_shown();
    void dispatcher_routes_messages();
    void login_counts_as_active_for_relogin();
    void close_answered_no_keeps_running();
    void close_answered_yes_stops_link();
    void window_place_is_kept_per_user_data();
    void window_place_is_kept_per_user();

private:
    std::unique_ptr<MainWindow> make_window();

    // Must outlive the windows made from it. Tests keep their windows in local variables, which
    // are destroyed when the test function returns, before cleanup() resets the fixture.
    std::unique_ptr<test::WindowFixture> fx_;
};

void TestMainWindow::init() {
    fx_ = std::make_unique<test::WindowFixture>();
}

void TestMainWindow::cleanup() {
    fx_.reset();
}

std::unique_ptr<MainWindow> TestMainWindow::make_window() {
    return fx_->make_window();
}

void TestMainWindow::fresh_start() {
    auto w = make_window();
    QCOMPARE(w->windowTitle(), QString("KOVA Client Pro"));
    QCOMPARE(w->size(), QSize(1280, 800));
    QCOMPARE(w->stack->currentWidget(), w->page_login);
    QCOMPARE(w->stack->indexOf(w->page_dash), 3);
    QCOMPARE(w->page_login->lbl_status->text(), QString("Disconnected"));
    // Red and green pass through readable_text_colour() before they reach the label, so the
    // expected value is computed the same way. The dashboard light reports the plain colour name
    // instead.
    QVERIFY(
        w->page_login->lbl_status->styleSheet().contains("color: " + readable_text_colour("red")));
    QCOMPARE(w->page_dash->light_server->color(), QString("red"));
    QCOMPARE(w->user_broker(), QString("None"));
    QVERIFY(w->page_login->txt_mobile->text().isEmpty());
    QVERIFY(w->ui_timer.isActive());
    QCOMPARE(w->ui_timer.interval(), 500);
    QVERIFY(w->pf_timer.isActive());
    QCOMPARE(w->pf_timer.interval(), 3000);
    // Gives a deferred connection or file write the chance to happen; without the wait the two
    // checks below would pass before the event loop had run at all.
    QTest::qWait(50);
    QVERIFY(!w->ws_thread());
    QVERIFY(QDir(fx_->work_path()).entryList(QDir::Files).isEmpty());
}

// The mobile column serves twice in restore(): as the text expected in the login field and as part
// of the settings file's name. It must therefore repeat last_mobile exactly, spaces included.
void TestMainWindow::restore_data() {
    QTest::addColumn<QByteArray>("loader");
    QTest::addColumn<QByteArray>("user_settings"); // empty: no file
    QTest::addColumn<QString>("mobile");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("url"); // empty: no connection

    QTest::newRow("no meta") << QByteArray(R"({"other": {}})") << QByteArray() << ""
                             << ""
                             << "";
    QTest::newRow("meta without last_mobile") << QByteArray(R"({"meta": {}})") << QByteArray() << ""
                                              << ""
                                              << "";
    QTest::newRow("empty last_mobile")
        << QByteArray(R"({"meta": {"last_mobile": ""}})") << QByteArray() << ""
        << ""
        << "";
    // A loader that does not parse counts as no loader: the window still starts, with empty fields
    // and no connection.
    QTest::newRow("broken loader") << QByteArray("{nope") << QByteArray() << ""
                                   << ""
                                   << "";
    QTest::newRow("mobile without settings file")
        << QByteArray(R"({"meta": {"last_mobile": "111"}})") << QByteArray() << "111"
        << ""
        << "";
    // The settings file exists here but has no "config" object, and that object is what triggers
    // the connection. The next row shows that even an empty one is enough.
    QTest::newRow("settings without config")
        << QByteArray(R"({"meta": {"last_mobile": "111"}})") << QByteArray(R"({"x": 1})") << "111"
        << ""
        << "";
    QTest::newRow("config without ip goes to localhost")
        << QByteArray(R"({"meta": {"last_mobile": "111"}})") << QByteArray(R"({"config": {}})")
        << "111"
        << "localhost"
        << "ws://localhost:9001";
    QTest::newRow("config with ip as typed")
        << QByteArray(R"({"meta": {"last_mobile": " 222 "}})")
        << QByteArray(R"({"config": {"ip": " 127.0.0.1:1 "}})") << " 222 "
        << " 127.0.0.1:1 "
        << "ws://127.0.0.1:1";
}

void TestMainWindow::restore() {
    QFETCH(QByteArray, loader);
    QFETCH(QByteArray, user_settings);
    QFETCH(QString, mobile);
    QFETCH(QString, address);
    QFETCH(QString, url);

    fx_->write_app_file("kova_loader.json", loader);
    if (!user_settings.isEmpty()) {
        // For the row with " 222 " this gives "kova_settings_ 222 .json", so the settings are
        // found only if the window uses the mobile untrimmed.
        fx_->write_app_file("kova_settings_" + mobile + ".json", user_settings);
    }

    auto w = make_window();
    QCOMPARE(w->page_login->txt_mobile->text(), mobile);
    QCOMPARE(w->user_mobile(), mobile);
    QCOMPARE(w->page_login->txt_ip->text(), address);
    QCOMPARE(w->user_broker(), QString("None"));
    QVERIFY(!w->ws_thread()); // the connection waits for the event loop
    if (url.isEmpty()) {
        // The absence of a connection cannot be polled for, so the event loop runs for a fixed
        // time first. The rows that do connect can stop waiting as soon as the link exists.
        QTest::qWait(100);
        QVERIFY(!w->ws_thread());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(w->ws_thread() != nullptr, 5000);
        QCOMPARE(w->ws_thread()->url(), url);
    }
    // The user's data file is opened, or created, in the working directory.
    QTRY_COMPARE_WITH_TIMEOUT(
        QFile::exists(QDir(fx_->work_path()).filePath("kova_data_" + mobile + ".json")),
        !mobile.isEmpty(), 5000);
}

// Opening storage for an unknown user creates the file at once, with the mobile kept as given: "
// 98 " appears with its spaces in both the file name and the "mobile" value.
void TestMainWindow::new_user_data_file() {
    auto w = make_window();
    LogCapture log;
    w->init_user_storage(" 98 ");
    const QString path = QDir(fx_->work_path()).filePath("kova_data_ 98 .json");
    QVERIFY(log.contains("CLIENT: Storage initialized -> " + path.toStdString()));
    QCOMPARE(fx_->read_file(path), QString("{\n    \"meta\": {\n        \"created\": true,\n"
                                           "        \"mobile\": \" 98 \"\n    }\n}"));

    // Stored state comes back at the next opening; an empty switch map leaves it alone.
    w->auto_trade_state = AutoTradeState::from_json(*parse_json(
        R"({"3045": {"INV_DIR2": {"active": true, "qty": "5", "prev_signal": "BUY"}}})"));
    w->shared->set_user_mobile(" 98 ");
    w->save_settings();
    // Clearing the map does two jobs: the save that follows shows that an empty map does not erase
    // the stored switches, and the final comparison can succeed only if reopening brings them
    // back.
    w->auto_trade_state = AutoTradeState();
    w->save_settings();
    w->init_user_storage(" 98 ");
    QCOMPARE(
        QString::fromStdString(to_wire_text(w->auto_trade_state.to_json())),
        QString(R"({"3045": {"INV_DIR2": {"active": true, "qty": "5", "prev_signal": "BUY"}}})"));
}

// A mobile that could act as a path is refused as part of a file name, yet the session goes on
// with a store that lives in memory only.
void TestMainWindow::unsafe_mobile_writes_no_file() {
    // The working directory is placed one level down so that the parent can be searched too: a
    // file written one step up would appear in outer.
    QTemporaryDir outer;
    const QString inner = QDir(outer.path()).filePath("inner");
    QVERIFY(QDir().mkpath(inner));
    QVERIFY(QDir::setCurrent(inner));

    auto w = make_window();
    for (const QString mobile : {"../evil", "..", "a\\b"}) {
        LogCapture log;
        w->init_user_storage(mobile);
        // The capture is new in each round, so the count is per mobile: one opening gives exactly
        // one message.
        QCOMPARE(int(log.starting_with("CLIENT: Mobile cannot be part of a file name").size()), 1);
        w->shared->set_user_mobile(mobile);
        // The map has to hold something, because saving an empty one leaves the stored switches
        // alone and would prove nothing about files.
        w->auto_trade_state =
            AutoTradeState::from_json(*parse_json(R"({"1": {"INV_DIR2": {"active": true}}})"));
        w->save_settings();
        // Memory keeps working.
        w->user_store()->put("k", Json(1));
        QCOMPARE(w->user_store()->get("k"), Json(1));
    }
    // Hidden files are listed as well, so a leftover with a leading dot would also fail the test.
    QVERIFY(QDir(inner).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QCOMPARE(QDir(outer.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // Leaves the temporary directory before it is deleted at the end of the function; some
    // platforms refuse to remove a process's current directory.
    QDir::setCurrent(fx_->work_path());
}

// The risk confirmation reopens the file that start-up opened: the store is kept while the
// file is the one it holds, and read again once anything else has changed it.
void TestMainWindow::reopening_follows_the_file() {
    const QString path = QDir(fx_->work_path()).filePath("kova_data_55.json");
    {
        // The inner block ends the writer's life before the window opens the same file.
        JsonStore writer(path);
        writer.put("master_db", *parse_json(R"({"data": [{"ScripCode": "1", "ScripName": "ACC"},)"
                                            R"( {"ScripCode": "2", "ScripName": "sbin"}]})"));
        writer.put("auto_trade", *parse_json(R"({"9": {"INV_DIR2": {"active": true}}})"));
    }
    auto w = make_window();
    w->init_user_storage("55");
    const auto opened = w->user_store();
    QCOMPARE(w->master_script_list.size(), size_t(2));

    // The list already is what the file holds: kept as it is, not built again.
    const MasterScript* list = w->master_script_list.data();
    // The switches are treated differently from the list: they are emptied here and must be back
    // after the call, even though the store itself is kept.
    w->auto_trade_state = AutoTradeState();
    w->init_user_storage("55");
    QCOMPARE(w->user_store(), opened);
    // The same buffer address shows that the list was not replaced by an equal copy, which a
    // comparison of contents would miss.
    QCOMPARE(w->master_script_list.data(), list);
    // The search ignores case and returns names as stored: "s" finds "sbin" but not "ACC", and "z"
    // below finds "ZEE".
    QCOMPARE(search_master(w->master_script_list, "s"), QStringList{"sbin"});
    QVERIFY(w->auto_trade_state.find("9", "INV_DIR2"));

    {
        JsonStore other(path);
        // Entries of "data" may be plain strings as well as objects with a ScripName; both forms
        // end up in the searchable list.
        other.put("master_db", *parse_json(R"({"data": ["ZEE"]})"));
    }
    w->init_user_storage("55");
    QVERIFY(w->user_store() != opened);
    QCOMPARE(search_master(w->master_script_list, "z"), QStringList{"ZEE"});

    // Another user's file is never taken for this one.
    w->init_user_storage("56");
    QVERIFY(w->user_store()->filename().endsWith("kova_data_56.json"));
    QVERIFY(w->master_script_list.size() == 1); // no master in the new file: the list stays
}

// Start-up reads the restored user's file on a worker; whatever needs that user's data first
// waits for the reading, and a user opened meanwhile is never overwritten by it.
void TestMainWindow::restored_data_is_read_off_the_ui_thread() {
    fx_->write_app_file("kova_loader.json", R"({"meta": {"last_mobile": "55"}})");
    {
        JsonStore writer(QDir(fx_->work_path()).filePath("kova_data_55.json"));
        writer.put("master_db", *parse_json(R"({"data": ["ACC", "SBIN"]})"));
        writer.put("auto_trade", *parse_json(R"({"9": {"INV_DIR2": {"active": true}}})"));
    }

    {
        // Nothing has run on the event loop yet: a message must still see the stored switches.
        auto w = make_window();
        // Calling the handler directly, with no event loop turn since construction, means that the
        // worker's report cannot have been delivered yet. The handler itself has to wait for the
        // reading before it goes on.
        w->on_ws_msg(*parse_json(R"({"type": "PING"})"));
        QVERIFY(w->user_store());
        QVERIFY(w->auto_trade_state.find("9", "INV_DIR2"));
        QCOMPARE(w->master_script_list.size(), size_t(2));
        // The reading's own report later changes nothing.
        const auto opened = w->user_store();
        // Lets the worker's report arrive after its result has already been taken. The store must
        // stay the same object, not be replaced by a second opening.
        QTest::qWait(50);
        QCOMPARE(w->user_store(), opened);
    }
    {
        auto w = make_window();
        w->shared->set_user_mobile("56");
        // User 56 is opened while the reading for user 55 may still be under way. After the wait,
        // neither the switch "9" nor the two list entries of user 55 may have slipped in.
        w->init_user_storage("56");
        QTest::qWait(50);
        QVERIFY(w->user_store()->filename().endsWith("kova_data_56.json"));
        QVERIFY(!w->auto_trade_state.find("9", "INV_DIR2"));
        QVERIFY(w->master_script_list.empty());
    }
    {
        // Left alone, the reading arrives by itself.
        auto w = make_window();
        QTRY_VERIFY_WITH_TIMEOUT(w->user_store() != nullptr, 5000);
        QVERIFY(w->auto_trade_state.find("9", "INV_DIR2"));
    }
}

void TestMainWindow::connect_status_and_reconnect() {
    test::LoopbackWsServer server;
    QVERIFY(server.listen());
    // Remembered because the server later has to come back on the same port for the automatic
    // reconnection to find it.
    const quint16 port = server.port();

    auto w = make_window();
    LogCapture log;
    w->page_login->txt_ip->setText("127.0.0.1:" + QString::number(port));
    QTest::mouseClick(w->page_login->btn_connect, Qt::LeftButton);
    QVERIFY(log.contains("CLIENT: Custom Address. Connecting to: ws://127.0.0.1:" +
                         std::to_string(port)));
    // Checked straight after the click: the status is set by the click itself, not by a later
    // event from the link.
    QCOMPARE(w->page_login->lbl_status->text(), QString("Connecting..."));
    QVERIFY(w->page_login->lbl_status->styleSheet().contains("color: orange"));

    QTRY_COMPARE_WITH_TIMEOUT(w->page_login->lbl_status->text(), QString("Connected"), 5000);
    QVERIFY(w->page_login->lbl_status->styleSheet().contains("color: " +
                                                             readable_text_colour("green")));
    QCOMPARE(w->page_dash->light_server->color(), QString("green"));

    server.close();
    QTRY_COMPARE_WITH_TIMEOUT(w->page_login->lbl_status->text(), QString("Disconnected"), 5000);
    QVERIFY(
        w->page_login->lbl_status->styleSheet().contains("color: " + readable_text_colour("red")));
    QCOMPARE(w->page_dash->light_server->color(), QString("red"));
    QVERIFY(log.contains("CLIENT: Connection lost. Reconnecting in 3 seconds..."));

    QVERIFY(server.listen(port));
    // Nobody clicks here. The window retries by itself after its 3-second pause, so the 5-second
    // limit leaves about 2 seconds for the connection.
    QTRY_COMPARE_WITH_TIMEOUT(w->page_login->lbl_status->text(), QString("Connected"), 5000);

    // Connecting again stops the old link first: it reports no loss of its own.
    const auto old_link = w->ws_thread();
    QTest::mouseClick(w->page_login->btn_connect, Qt::LeftButton);
    // No wait is needed: by the time the click returns, the old link's thread has ended. A new
    // connection therefore never runs beside the old one.
    QVERIFY(old_link->isFinished());
    QVERIFY(w->ws_thread() != old_link);
    QTRY_COMPARE_WITH_TIMEOUT(w->page_login->lbl_status->text(), QString("Connected"), 5000);
}

void TestMainWindow::connect_saves_address_as_typed() {
    test::LoopbackWsServer server;
    QVERIFY(server.listen());
    auto w = make_window();
    // The spaces around the address are deliberate: the connection works without them, but the
    // saved "ip" must contain them.
    w->page_login->txt_ip->setText(" 127.0.0.1:" + QString::number(server.port()) + " ");

    w->do_connect(); // no mobile known yet: nothing is saved
    QVERIFY(QDir(fx_->work_path()).entryList(QDir::Files).isEmpty());

    w->shared->set_user_mobile("555");
    w->current_intra_strategy = "DIR3";
    w->do_connect();
    // Saving may still be going on when do_connect() returns, so the files can be read only after
    // this call.
    w->wait_for_saves();
    // Compared as text, so key order and the four-space indentation are fixed too. DIR3 is the
    // value set above, while DIR2 and "None" are what an untouched window holds.
    const QString expected =
        QString("{\n    \"config\": {\n        \"ip\": \"%1\",\n        \"mobile\": \"555\",\n"
                "        \"broker\": \"None\",\n        \"inv_strategy\": \"DIR2\",\n"
                "        \"intra_strategy\": \"DIR3\"\n    }\n}")
            .arg(w->page_login->txt_ip->text());
    QCOMPARE(fx_->read_file(QDir(fx_->work_path()).filePath("kova_settings_555.json")), expected);
    // The same save also records the user in the loader file, from which a later start takes the
    // mobile to restore.
    QCOMPARE(fx_->read_file(QDir(fx_->work_path()).filePath("kova_loader.json")),
             QString("{\n    \"meta\": {\n        \"last_mobile\": \"555\"\n    }\n}"));
}

// A warning needs both conditions: an unencrypted scheme and a host other than this machine. An
// address typed without a scheme counts as ws.
void TestMainWindow::unencrypted_remote_link_is_shown_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("warned");
    // Documentation addresses: nothing answers there, so the attempts simply fail.
    QTest::newRow("remote ws") << "192.0.2.7" << true;
    QTest::newRow("remote ws with port") << "ws://198.51.100.3:9001" << true;
    QTest::newRow("remote v6") << "[2001:db8::9]:9001" << true;
    // Remote but encrypted, so there is no warning. The two rows after it are the opposite case:
    // unencrypted, but the traffic stays on this machine.
    QTest::newRow("remote wss") << "wss://192.0.2.7" << false;
    QTest::newRow("loopback") << "127.0.0.1:1" << false;
    QTest::newRow("localhost") << "localhost" << false;
}

void TestMainWindow::unencrypted_remote_link_is_shown() {
    QFETCH(QString, typed);
    QFETCH(bool, warned);
    auto w = make_window();
    LogCapture log;
    w->page_login->txt_ip->setText(typed);
    w->do_connect();
    const auto warnings = log.starting_with("CLIENT: WARNING: The link to ");
    QCOMPARE(int(warnings.size()), warned ? 1 : 0);
    if (warned)
        QVERIFY(QString::fromStdString(warnings.front()).contains(w->ws_thread()->url()));
    // isHidden() is used because the label sits on the dashboard while the login page is showing.
    // isVisible() would be false in both cases, since it also depends on the parents.
    QCOMPARE(w->page_dash->lbl_link_warning->isHidden(), !warned);

    // What the link's sig_connected does, without a server on another machine.
    w->on_server_connected();
    QCOMPARE(w->page_login->lbl_status->text(),
             warned ? QString("Connected (not encrypted)") : QString("Connected"));
    QVERIFY(w->page_login->lbl_status->styleSheet().contains(
        warned ? QString("color: orange") : "color: " + readable_text_colour("green")));
    // The capture has been running since before do_connect(), so an unchanged count shows that the
    // connected handler changes the status text without logging the warning again.
    QCOMPARE(int(log.starting_with("CLIENT: WARNING: The link to ").size()), warned ? 1 : 0);

    // The warning belongs to that link: connecting to this machine clears it.
    w->page_login->txt_ip->setText("127.0.0.1:1");
    w->do_connect();
    QVERIFY(w->page_dash->lbl_link_warning->isHidden());
    w->on_server_connected();
    QCOMPARE(w->page_login->lbl_status->text(), QString("Connected"));
}

// Script data is accepted in two shapes, a "type" of SCRIPT_DATA with a "payload" or a bare
// "script_data" key, and both end in shared->last_script_data().
void TestMainWindow::dispatcher_routes_messages() {
    test::LoopbackWsServer server;
    QVERIFY(server.listen());
    auto w = make_window();
    w->page_login->txt_ip->setText("127.0.0.1:" + QString::number(server.port()));
    w->do_connect();
    // Waits for the server's side of the connection, since the texts below need a client to go to.
    QTRY_COMPARE_WITH_TIMEOUT(server.client_count(), 1, 5000);

    server.send_text(
        R"({"type": "SCRIPT_DATA", "payload": [{"tab_name": "Script 1", "scripts": []}]})");
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(to_wire_text(*w->shared->last_script_data())),
                              QString(R"([{"tab_name": "Script 1", "scripts": []}])"), 5000);

    server.send_text(R"({"type": "broker_login_response", "status": "error"})");
    server.send_text(R"({"script_data": null})");
    // The null was sent after the error reply and messages arrive in order, so once it is seen the
    // error has been handled too. The broker light can then be checked without a wait of its own.
    QTRY_VERIFY_WITH_TIMEOUT(w->shared->last_script_data()->is_null(), 5000);
    QCOMPARE(w->page_dash->light_broker->color(), QString("red"));

    server.send_text(R"({"type": "broker_login_response", "status": "success"})");
    QTRY_COMPARE_WITH_TIMEOUT(w->page_dash->light_broker->color(), QString("green"), 5000);
}

void TestMainWindow::login_counts_as_active_for_relogin() {
    test::LoopbackWsServer server;
    QVERIFY(server.listen());
    auto w = make_window();
    w->page_login->txt_ip->setText("127.0.0.1:" + QString::number(server.port()));
    w->page_login->txt_mobile->setText("98765");
    w->page_login->txt_pass->setText("secret");
    w->do_connect();
    QTRY_COMPARE_WITH_TIMEOUT(server.client_count(), 1, 5000);

    // A reconnection before any successful login sends nothing.
    server.drop_clients();
    QTRY_COMPARE_WITH_TIMEOUT(server.client_count(), 1, 5000);
    // Allows an unwanted login some time to reach the server before the empty list is checked.
    QTest::qWait(50);
    QVERIFY(server.received_texts().isEmpty());

    QTest::mouseClick(w->page_login->btn_login, Qt::LeftButton);
    const QString login = R"({"type": "login", "mobile": "98765", "password": "secret"})";
    QTRY_COMPARE_WITH_TIMEOUT(server.received_texts(), QStringList{login}, 5000);
    server.send_text(R"({"type": "login_response", "status": "success", "name": "A"})");
    // The server's successful reply sets this flag, and the automatic login depends on it: the
    // reconnection above, made without it, sent nothing.
    QTRY_VERIFY_WITH_TIMEOUT(w->session_active, 5000);

    LogCapture log;
    // Has to come before the drop. Otherwise the first login would still be in the list and the
    // comparison with a single entry would fail even when the automatic login worked.
    server.clear_received();
    server.drop_clients();
    QTRY_COMPARE_WITH_TIMEOUT(server.received_texts(), QStringList{login}, 5000);
    QVERIFY(log.contains("CLIENT: Reconnected! Auto-logging in..."));
}

void TestMainWindow::close_answered_no_keeps_running() {
    test::LoopbackWsServer server;
    QVERIFY(server.listen());
    auto w = make_window();
    w->page_login->txt_ip->setText("127.0.0.1:" + QString::number(server.port()));
    w->do_connect();
    QTRY_COMPARE_WITH_TIMEOUT(w->page_login->lbl_status->text(), QString("Connected"), 5000);

    // Queues the reply to the confirmation that close() asks for, so no dialog has to be operated.
    // With "no", close() returns false and the window and its link carry on.
    fx_->presenter->answers = {false};
    QVERIFY(!w->close());
    QVERIFY(w->isVisible());
    QCOMPARE(fx_->presenter->questions.size(), 1);
    QCOMPARE(fx_->presenter->questions[0].title, QString("Confirm Exit"));
    QCOMPARE(fx_->presenter->questions[0].text,
             QString("Are you sure you want to close KOVA Client Pro?\n\n"
                     "Active trading sessions and server connections will be terminated."));
    QVERIFY(w->ws_thread()->isRunning());
}

void TestMainWindow::close_answered_yes_stops_link() {
    test::LoopbackWsServer server;
    QVERIFY(server.listen());
    auto w = make_window();
    w->page_login->txt_ip->setText("127.0.0.1:" + QString::number(server.port()));
    w->do_connect();
    QTRY_COMPARE_WITH_TIMEOUT(w->page_login->lbl_status->text(), QString("Connected"), 5000);

    fx_->presenter->answers = {true};
    LogCapture log;
    QVERIFY(w->close());
    // The link is stopped within close(), so its thread has already ended here. The check below
    // shows that such a stop is not reported as a lost connection and announces no retry.
    QVERIFY(w->ws_thread()->isFinished());
    QVERIFY(!log.contains("CLIENT: Connection lost. Reconnecting in 3 seconds..."));
}

// Rows: where the window was at close, the screens at the next start, and where it comes back.
void TestMainWindow::window_place_is_kept_per_user_data() {
    QTest::addColumn<QRect>("closed_at");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QRect>("restored");
    const QRect full_hd(0, 0, 1920, 1040);
    QTest::newRow("as it was") << QRect(100, 80, 1200, 760) << false << QList<QRect>{full_hd}
                               << QRect(100, 80, 1200, 760);
    // With maximized set, the test checks only the state; the rectangle in the last column is not
    // compared.
    QTest::newRow("maximised") << QRect(100, 80, 1200, 760) << true << QList<QRect>{full_hd}
                               << QRect(100, 80, 1200, 760);
    // 1900 x 1000 does not fit into 1366 x 728, so the window shrinks to the screen's size, which
    // leaves (0, 0) as the only place for it.
    QTest::newRow("larger than the screen now")
        << QRect(50, 40, 1900, 1000) << false << QList<QRect>{QRect(0, 0, 1366, 728)}
        << QRect(0, 0, 1366, 728);
    // The second screen spans x from 1920 to 3200. A window at x = 2000 with width 1200 ends
    // exactly at 3200, so it fits and is not moved.
    QTest::newRow("on a second screen that is still there")
        << QRect(2000, 50, 1200, 800) << false << QList<QRect>{full_hd, QRect(1920, 0, 1280, 984)}
        << QRect(2000, 50, 1200, 800);
    // The size still fits, so only the place changes: x moves back to 1600 - 1200 = 400, while y
    // stays at 50 because 50 + 800 = 850 is within 870.
    QTest::newRow("on a second screen that is gone")
        << QRect(2000, 50, 1200, 800) << false << QList<QRect>{QRect(0, 0, 1600, 870)}
        << QRect(400, 50, 1200, 800);
    const QSize min = MainWindow::minimum_window_size();
    // The minimum size wins over the screen: the window goes to the top left corner and may reach
    // beyond the right and bottom edges.
    QTest::newRow("a screen smaller than the window's minimum")
        << QRect(10, 10, 1300, 900) << false << QList<QRect>{QRect(0, 0, 1024, 600)}
        << QRect(0, 0, min.width(), min.height());
}

// Closed as one user, started again: size, place, maximised state and the dashboard page come
// back, fitted to the screens there are now.
void TestMainWindow::window_place_is_kept_per_user() {
    QFETCH(QRect, closed_at);
    QFETCH(bool, maximized);
    QFETCH(QList<QRect>, screens);
    QFETCH(QRect, restored);
    fx_->write_app_file("kova_loader.json", R"({"meta": {"last_mobile": "555"}})");
    // Both lambdas hold the list by value, because the window may ask for its screens after the
    // argument passed here is gone.
    const auto with_screens = [](const QList<QRect>& list) {
        return [list](MainWindow::Options& o) {
            o.screens = [list] { return std::vector<QRect>(list.begin(), list.end()); };
        };
    };
    // One screen large enough for each closed_at rectangle; the one furthest right ends at x =
    // 2000 + 1200 = 3200. Fitting is thus left to the next start.
    auto first = fx_->make_window(with_screens({QRect(0, 0, 4000, 2000)}));
    first->move(closed_at.topLeft());
    first->resize(closed_at.size());
    if (maximized)
        first->setWindowState(Qt::WindowMaximized);
    first->page_dash->switch_tab("Intraday");
    fx_->presenter->answers = {true};
    QVERIFY(first->close());
    first.reset();
    // The settings file is written in the working directory and read, at start, beside the
    // program: the next start is that of a program run from its own folder.
    const QString name = "kova_settings_555.json";
    fx_->write_app_file(name, fx_->read_file(fx_->work_path(name)).toUtf8());

    auto next = fx_->make_window(with_screens(screens));
    QCOMPARE(next->isMaximized(), maximized);
    if (!maximized)
        QCOMPARE(QRect(next->pos(), next->size()), restored);
    next->page_login->txt_mobile->setText("555");
    // Place and size come back when the window is made, but the dashboard page is checked only
    // after the risk confirmation for this user.
    next->do_risk_confirm();
    QCOMPARE(next->page_dash->current_tab(), QString("Intraday"));
    next.reset();

    // A damaged record is left aside: the window starts as on a first start.
    fx_->write_app_file(name, R"({"window": {"x": "left", "width": -5, "page": 7}})");
    auto damaged = fx_->make_window(with_screens(screens));
    // The default size is expected for each row, even with a 1024 x 600 screen: a first start does
    // not fit the window to the screens.
    QCOMPARE(damaged->size(), QSize(1280, 800));
    damaged->page_login->txt_mobile->setText("555");
    damaged->do_risk_confirm();
    QCOMPARE(damaged->page_dash->current_tab(), QString("Position"));
}

// The class with Q_OBJECT is defined in this .cpp, so its generated moc code has to be included
// here, after the class; without it the test would not link.
KOVA_WINDOW_TEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
