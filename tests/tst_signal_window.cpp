/*
 * Runs a MainWindow under Qt Test and checks what its Investment and Intraday tables show, which
 * orders reach its trade queue and what is written to the user's data file. Signal lists come in
 * either over a loopback WebSocket server or by being set straight into the window's shared state;
 * a refresh then draws them and lets the auto-trade engine act. The window reads its time from
 * now_, so guards and timeouts pass when a test adds seconds, not by waiting. No order worker
 * runs, so queued orders stay until a test drains them. Tests that expect trades log a user in
 * first, because the engine does nothing before the disclosure is accepted.
 */
#include "app/main_window.h"
#include "signals/pinned_column.h"
#include "storage/app_settings.h"
#include "storage/json_text.h"
#include "storage/log.h"
#include "tests/support/dashboard_driver.h"
#include "tests/support/loopback_ws_server.h"
#include "tests/support/window_fixture.h"
#include "tests/support/window_test_main.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QtTest>

using namespace kova;

namespace {

// Holds the two signals of the SBIN row in one list; RELIANCE's are fixed in the message text. A
// signal left empty is still sent, as an empty string, so the key is present in the row.
struct Quote {
    QString dir2, dir3;
};

// A snapshot message with SBIN (3045) and RELIANCE (500) in both lists.
QString snapshot_message(Quote sbin_inv, Quote sbin_intra = {"", ""}) {
    // The two rows differ in form as well as content. One sends its code as text and its LTP as a
    // number, the other the reverse, and RELIANCE leaves out DIR3, the counts, the entry prices
    // and the P/L. The tables have to cope with both.
    auto rows = [](Quote sbin) {
        return QString(R"([{"SCRIPT CODE": "3045", "SCRIPT NAME": "SBIN", "EXCHANGE": "nc",
                            "LTP": 812.5, "DIR2": "%1", "DIR3": "%2", "TRADE COUNT": 2,
                            "TRADE COUNT_3": 5, "ENTRY PRICE": "800", "ENTRY PRICE_3": "790",
                            "DIR2 P/L": 12.5, "DIR3 P/L": "-3"},
                           {"SCRIPT CODE": 500, "SCRIPT NAME": "RELIANCE", "EXCHANGE": "NSE",
                            "LTP": "2450.10", "DIR2": "SELL", "DIR2_BG": "#FFFFFF80"}])")
            .arg(sbin.dir2, sbin.dir3);
    };
    // Both lists go in through one arg() call with two values. That replaces %1 and %2 in a single
    // pass, so nothing inside the first list can be taken for a marker.
    return QString(R"({"script_data": [{"tab_name": "Script 1", "scripts": %1},
                                       {"tab_name": "Script 2", "scripts": %2}]})")
        .arg(rows(sbin_inv), rows(sbin_intra));
}

// Gives the tab array alone, the form set_last_script_data() takes, for tests that need no server.
// It goes through the same text and parser as a message, so values keep the types they would have
// on the wire. The result is used unchecked: a signal passed in must not break the JSON, for
// instance with a quote mark.
Json snapshot_of(Quote sbin_inv, Quote sbin_intra = {"", ""}) {
    return (*parse_json(to_std(snapshot_message(sbin_inv, sbin_intra))))["script_data"];
}

// Fields are joined by single blanks, so an empty source leaves a trailing blank: a manual order
// reads "3045 SBIN BUY 25 NC ", an automatic one ends in its strategy key, such as INV_DIR2.
QString task_text(const OrderTask& t) {
    return QStringList{t.code, t.name, t.trans_type, t.qty, t.exch, t.src}.join(' ');
}

// Empties the queue as it reads, so a later check sees only newer orders. take() is called only
// while something is queued, and the oldest check for "exactly one order" is a comparison with a
// list of one string.
QStringList drain(TradeQueue& q) {
    QStringList tasks;
    while (q.size() > 0)
        tasks << task_text(q.take());
    return tasks;
}

QStringList row_texts(QTableWidget* t, int r) {
    QStringList texts;
    for (int c = 0; c < 9; ++c)
        texts << (t->item(r, c) ? t->item(r, c)->text() : QString("<none>"));
    return texts;
}

// Looks the button up by its present row, so a test that refreshes or sorts between two steps
// should call this again rather than keep the pointer. The result is null if column 10 holds no
// push button.
QPushButton* switch_of(QTableWidget* t, int r) {
    return qobject_cast<QPushButton*>(t->cellWidget(r, 10));
}
QLineEdit* editor_of(QTableWidget* t, int r) {
    return qobject_cast<QLineEdit*>(t->cellWidget(r, 9));
}
// The "B" and "S" buttons share one container widget in column 11, so they are told apart by their
// text. The row must already be drawn, since the container is used without a null check; an
// unknown label gives null.
QPushButton* manual_of(QTableWidget* t, int r, const QString& label) {
    for (auto* b : t->cellWidget(r, 11)->findChildren<QPushButton*>())
        if (b->text() == label)
            return b;
    return nullptr;
}

// Both lists with `rows` scripts each, long option names among them, prices up to five digits.
Json long_lists(int rows) {
    // Codes count up from 100000, so no two rows of a list clash, and LTP falls by 1 per row, from
    // 51234.55 to 51195.55 for forty rows. That gives a sort by LTP a definite order.
    Json tabs = Json::array();
    for (const char* tab : {"Script 1", "Script 2"}) {
        Json scripts = Json::array();
        // Each third row has a short name, starting with row 0. The layout test expects a long
        // name in the second row: unsorted that is i = 1, and with forty rows sorted by rising LTP
        // it is i = 38. Neither divides by 3, so both are BANKNIFTY names.
        for (int i = 0; i < rows; ++i)
            scripts.push_back(
                Json{{"SCRIPT CODE", std::to_string(100000 + i)},
                     {"SCRIPT NAME", i % 3 ? "BANKNIFTY24DEC51000CE" + std::to_string(i)
                                           : "RELIANCE" + std::to_string(i)},
                     {"EXCHANGE", i % 2 ? "NFO" : "NSE"},
                     {"LTP", 51234.55 - i},
                     {"DIR2", i % 2 ? "BUY" : "SELL"},
                     {"DIR3", "EXIT"},
                     {"TRADE COUNT", 12},
                     {"TRADE COUNT_3", 3},
                     {"ENTRY PRICE", "51000.05"},
                     {"ENTRY PRICE_3", "50990.00"},
                     {"EXIT PRICE", "51200.10"},
                     {"EXIT PRICE_3", ""},
                     {"DIR2 P/L", -12345.5},
                     {"DIR3 P/L", "250.75"}});
        tabs.push_back(Json{{"tab_name", tab}, {"scripts", scripts}});
    }
    return tabs;
}

// Whether the widget lies wholly inside the table's visible rows and columns.
bool in_view(QTableWidget* t, QWidget* w) {
    // isVisible() is true even for a widget scrolled out of the viewport, so its rectangle is also
    // moved into viewport coordinates and must fit there whole. A button cut by one pixel at the
    // edge fails.
    const QRect r(w->mapTo(t->viewport(), QPoint(0, 0)), w->size());
    return w->isVisible() && t->viewport()->rect().contains(r);
}

// The user's data file, without the times the entries took their signals (the engine's tests
// check those).
Json data_file(const QString& path) {
    // Text that does not parse gives a null value instead of stopping here. A caller can therefore
    // poll with QTRY_COMPARE while the file is still to be written, and a plain comparison fails
    // with the values shown.
    Json data = parse_json(to_std(test::WindowFixture::read_file(path))).value_or(Json());
    if (data.is_object() && data.contains("auto_trade") && data["auto_trade"].is_object())
        for (auto& [code, strategies] : data["auto_trade"].items())
            for (auto& [key, entry] : strategies.items())
                entry.erase("signal_time");
    return data;
}

} // namespace

// Qt Test finds the tests through the private slots. init() and cleanup() run around each test and
// around each data row, and a slot whose name ends in _data supplies the rows for the test of the
// same name.
class TestSignalWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void loopback_snapshots_trade_and_survive_a_restart();
    void typed_quantity_is_what_orders_carry();
    void switch_labels();
    void switches_act_from_the_moment_the_dashboard_shows_data();
    void switches_act_from_the_moment_the_dashboard_shows();
    void investment_strategy_switch();
    void snapshot_shapes_keep_the_tables_sane();
    void script_master_download_search_and_add();
    void add_and_download_without_a_link();
    void test_buy();
    void every_control_in_view_data();
    void every_control_in_view();
    void script_stays_in_view_when_narrow();
    void trading_keys_act_on_the_selected_row();
    void search_and_add_by_keyboard();
    void banner_while_prices_are_not_live();

private:
    std::unique_ptr<MainWindow> make_window();
    // QVERIFY and QCOMPARE return from the function they stand in. A failure in one of these
    // helpers is recorded, but the calling test carries on with its next line.
    void connect_window(MainWindow& w);
    void show_page(MainWindow& w, const QString& tab);
    void open_user(MainWindow& w, const QString& mobile);

    std::unique_ptr<test::WindowFixture> fx_;
    std::unique_ptr<test::LoopbackWsServer> server_;
    // Seconds since the epoch, read by the window through the lambda set in make_window(). Tests
    // move it forwards only, by adding to it.
    double now_ = 0;
};

void TestSignalWindow::init() {
    fx_ = std::make_unique<test::WindowFixture>();
    server_ = std::make_unique<test::LoopbackWsServer>();
    QVERIFY(server_->listen());
    // The start value matters: the banner test expects clock times worked out from it. Setting it
    // here also undoes whatever the previous test added.
    now_ = 1'700'000'000.0;
}

void TestSignalWindow::cleanup() {
    // The windows are locals of the tests and are gone by now, so the server loses no client that
    // is still in use. The fixture goes last because it made those windows and holds their files.
    server_.reset();
    fx_.reset();
}

std::unique_ptr<MainWindow> TestSignalWindow::make_window() {
    // The lambda adjusts the fixture's options before the window is built; whatever it leaves
    // alone keeps the fixture's value.
    return fx_->make_window([this](MainWindow::Options& o) {
        // Captures this and not the number, so a window sees each later change of now_. The window
        // must not outlive the test object.
        o.wall_clock = [this] { return now_; };
        // With a worker running, orders could leave the queue before a test counted them.
        o.run_order_worker = false;
    });
}

void TestSignalWindow::connect_window(MainWindow& w) {
    test::DashboardDriver drive(w);
    // The port is asked of the server at each call, so this also works after the server has been
    // closed and opened again.
    QVERIFY2(drive.connect("127.0.0.1:" + QString::number(server_->port())),
             qPrintable(drive.error()));
    // The window can believe it is connected before the server has counted it, so the test waits
    // for the server's side too. Messages sent before that could reach nobody.
    QTRY_COMPARE_WITH_TIMEOUT(server_->client_count(), 1, 5000);
}

void TestSignalWindow::show_page(MainWindow& w, const QString& tab) {
    // The dashboard must be the current page of the stack, or its controls are not visible and can
    // neither take focus nor pass in_view().
    w.stack->setCurrentWidget(w.page_dash);
    w.switch_tab(tab);
}

// Logs `mobile` in and accepts the disclosure: the engine acts from here on.
void TestSignalWindow::open_user(MainWindow& w, const QString& mobile) {
    test::DashboardDriver drive(w);
    QVERIFY2(drive.open_dashboard_with_answer(mobile, test::DashboardDriver::accepted(mobile)),
             qPrintable(drive.error()));
}

void TestSignalWindow::loopback_snapshots_trade_and_survive_a_restart() {
    // Has to be on disk before the window is made. After the restart below, the new window already
    // reports user 555 before anyone has logged in.
    fx_->write_app_file("kova_loader.json", R"({"meta": {"last_mobile": "555"}})");
    const QString data_path = fx_->work_path("kova_data_555.json");
    auto w = make_window();
    connect_window(*w);
    open_user(*w, "555");
    show_page(*w, "Investment");
    QTableWidget* inv = w->page_dash->tbl_inv;
    QTableWidget* intra = w->page_dash->tbl_intra;
    // Stays in place across the restart, so the log counts further down cover both windows.
    LogCapture log;

    // The refresh timer draws both lists, each under its page's strategy.
    server_->send_text(snapshot_message({"BUY", "SELL"}, {"", "BUY"}));
    // The message crosses a socket and is drawn by the window's own timer, hence the wait. Both
    // tables are filled in the same refresh, so the second needs no wait of its own.
    QTRY_COMPARE_WITH_TIMEOUT(inv->rowCount(), 2, 5000);
    QCOMPARE(intra->rowCount(), 2);
    QCOMPARE(inv->horizontalHeaderItem(4)->text(), QString("DIR2"));
    // Under DIR2 the row uses the fields without "_3": count 2, entry 800, P/L 12.5. The exchange
    // "nc" is shown in capitals, and the exit price, absent from the message, is an empty cell.
    QCOMPARE(row_texts(inv, 0),
             QStringList({"NC", "3045", "SBIN", "812.5", "BUY", "2", "800", "", "12.5"}));
    // A missing count is shown as 0, while missing prices and P/L stay empty. The LTP came as text
    // and keeps its last zero.
    QCOMPARE(row_texts(inv, 1),
             QStringList({"NSE", "500", "RELIANCE", "2450.10", "SELL", "0", "", "", ""}));
    // BUY is green by default, while RELIANCE's DIR2_BG replaces the colour its SELL would have.
    // Its eight digits are #FFFFFF80 and the cell must be opaque white; QColor alone would read
    // the first pair as alpha and give the yellowish FFFF80. Text on that light colour is black.
    QCOMPARE(inv->item(0, 4)->background().color(), QColor("#008000"));
    QCOMPARE(inv->item(1, 4)->background().color(), QColor("#ffffff"));
    QCOMPARE(inv->item(1, 4)->foreground().color(), QColor(Qt::black));
    QCOMPARE(intra->item(0, 4)->background().color(), QColor(Qt::transparent));
    // With no stored entry for this script and strategy, the row starts from quantity 1 and an
    // inactive switch.
    QCOMPARE(editor_of(inv, 0)->text(), QString("1"));
    QCOMPARE(switch_of(inv, 0)->text(), QString("Add"));
    QVERIFY(manual_of(inv, 1, "B") && manual_of(inv, 1, "S"));

    // The header changes within the call, so it is compared at once; the cells wait for the next
    // refresh and are polled for below. DIR3 takes the "_3" fields: count 5, entry 790, and its
    // own P/L of -3.
    w->page_dash->cb_intra->setCurrentText("DIR3");
    QCOMPARE(intra->horizontalHeaderItem(4)->text(), QString("DIR3"));
    QCOMPARE(intra->horizontalHeaderItem(7)->text(), QString("Exit (3)"));
    QTRY_COMPARE_WITH_TIMEOUT(
        row_texts(intra, 0),
        QStringList({"NC", "3045", "SBIN", "812.5", "BUY", "5", "790", "", "-3"}), 5000);
    // RELIANCE sends no DIR3 at all, which shows as an empty signal and not as its DIR2 value.
    QCOMPARE(intra->item(1, 4)->text(), QString());

    // Switched on while the signal is BUY: recorded, not traded.
    QTest::mouseClick(switch_of(inv, 0), Qt::LeftButton);
    // The click itself writes "ON"; "Active" comes with the next redraw, so this also shows that a
    // refresh has run since the click.
    QTRY_COMPARE_WITH_TIMEOUT(switch_of(inv, 0)->text(), QString("Active"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(
        log.contains("AUTO-INIT [SBIN]: First Signal 'BUY' recorded. No Trade."), 5000);
    QCOMPARE(w->trade_queue->size(), size_t(0));

    // A flip queues exactly one order, however many ticks see it.
    server_->send_text(snapshot_message({"SELL", "SELL"}, {"", "BUY"}));
    QTRY_COMPARE_WITH_TIMEOUT(w->trade_queue->size(), size_t(1), 5000);
    // The trade stores SELL as the last signal, so further refreshes of the same snapshot find no
    // change. The clock stands still here, and the log count below confirms there was one
    // decision, not only one order.
    for (int i = 0; i < 3; ++i)
        w->update_ui_loop();
    QCOMPARE(drain(*w->trade_queue), QStringList{"3045 SBIN SELL 1 NC INV_DIR2"});
    QCOMPARE(log.count("AUTO-TRADE [SBIN]: Signal Change 'BUY' -> 'SELL'. Action: SELL"), 1);

    // A second flip 4 s later waits for the guard, then trades if it still differs.
    now_ += 4;
    server_->send_text(snapshot_message({"BUY", "SELL"}, {"", "BUY"}));
    // Waiting for the cell makes sure the new snapshot has arrived before the clock moves on. The
    // empty queue further down is then the guard's doing and not a late message.
    QTRY_COMPARE_WITH_TIMEOUT(inv->item(0, 4)->text(), QString("BUY"), 5000);
    // The guard needs more than 10 s since the last trade. At 4 + 6 = 10 the order still waits; at
    // 10.5 the next refresh queues it, because BUY still differs from the traded SELL.
    now_ += 6; // exactly 10 s
    w->update_ui_loop();
    QCOMPARE(w->trade_queue->size(), size_t(0));
    now_ += 0.5;
    w->update_ui_loop();
    QCOMPARE(drain(*w->trade_queue), QStringList{"3045 SBIN BUY 1 NC INV_DIR2"});

    // One that returns to the traded signal before the guard opens is dropped.
    now_ += 2;
    server_->send_text(snapshot_message({"SELL", "SELL"}, {"", "BUY"}));
    // Each of the two snapshots must be seen on screen before the next is sent, or the short spell
    // of SELL might not be noticed at all.
    QTRY_COMPARE_WITH_TIMEOUT(inv->item(0, 4)->text(), QString("SELL"), 5000);
    server_->send_text(snapshot_message({"BUY", "SELL"}, {"", "BUY"}));
    QTRY_COMPARE_WITH_TIMEOUT(inv->item(0, 4)->text(), QString("BUY"), 5000);
    // By now 22 s have passed since the last trade and the guard is open, but the signal is BUY
    // again, the same as the one last traded, so there is nothing to do.
    now_ += 20;
    w->update_ui_loop();
    QCOMPARE(w->trade_queue->size(), size_t(0));

    // The data file is written away from the UI thread; without this the test could read an older
    // state.
    w->wait_for_saves();
    const Json stored = data_file(data_path)["auto_trade"]["3045"]["INV_DIR2"];
    // The comparison is on the text, so the order of the keys counts too. prev_signal is the BUY
    // last traded; the SELL that came and went left no trace.
    QCOMPARE(QString::fromStdString(to_wire_text(stored)),
             QString(R"({"active": true, "qty": "1", "prev_signal": "BUY"})"));

    // After a restart the tables show the snapshot, but nothing trades before the user has
    // logged in and accepted the disclosure; the first refresh after that trades the change.
    w.reset();
    // Opening the server again drops what is left of the first window's link, so the count of one
    // client in connect_window() can only be the new window.
    server_->close();
    QVERIFY(server_->listen());
    auto w2 = make_window();
    QCOMPARE(w2->user_mobile(), QString("555"));
    connect_window(*w2);
    server_->send_text(snapshot_message({"SELL", ""}));
    QTRY_COMPARE_WITH_TIMEOUT(w2->page_dash->tbl_inv->rowCount(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(w2->page_dash->tbl_inv->item(0, 4)->text(), QString("SELL"), 5000);
    // The stored entry is active with BUY and the snapshot says SELL, so a logged-in user would
    // trade here. The entry must also stay at BUY, or the change would be lost before the login.
    w2->update_ui_loop();
    QCOMPARE(w2->trade_queue->size(), size_t(0));
    QCOMPARE(log.count("AUTO-TRADE [SBIN]: Signal Change 'BUY' -> 'SELL'. Action: SELL"), 1);
    w2->wait_for_saves();
    QCOMPARE(QString::fromStdString(
                 to_wire_text(data_file(data_path)["auto_trade"]["3045"]["INV_DIR2"])),
             QString(R"({"active": true, "qty": "1", "prev_signal": "BUY"})"));
    open_user(*w2, "555");
    // The change is found by comparing the stored BUY with the SELL still on show; no new message
    // is sent. The guard is no obstacle, as the last trade was 22 s ago.
    w2->update_ui_loop();
    QCOMPARE(drain(*w2->trade_queue), QStringList{"3045 SBIN SELL 1 NC INV_DIR2"});
    QCOMPARE(switch_of(w2->page_dash->tbl_inv, 0)->text(), QString("Active"));

    // "Logout" ends it: a change seen afterwards queues nothing and changes no entry.
    w2->do_logout();
    // Moves the clock well past the guard, so that the logout is the only thing left to hold the
    // order back. The entry is expected to keep SELL.
    now_ += 30;
    server_->send_text(snapshot_message({"BUY", ""}));
    QTRY_COMPARE_WITH_TIMEOUT(w2->page_dash->tbl_inv->item(0, 4)->text(), QString("BUY"), 5000);
    w2->update_ui_loop();
    QCOMPARE(w2->trade_queue->size(), size_t(0));
    QCOMPARE(w2->auto_trade_state.find("3045", "INV_DIR2")->prev_signal, QString("SELL"));
}

void TestSignalWindow::typed_quantity_is_what_orders_carry() {
    auto w = make_window();
    open_user(*w, "777");
    show_page(*w, "Investment");
    const QString data_path = fx_->work_path("kova_data_777.json");
    QTableWidget* inv = w->page_dash->tbl_inv;
    // Put straight into the shared state, so no server or link is needed; the next refresh treats
    // it as the latest lists.
    w->shared->set_last_script_data(snapshot_of({"BUY", ""}));
    w->update_ui_loop();

    QLineEdit* qty = editor_of(inv, 0);
    // With the text selected, the first key replaces the default "1" instead of being added to it.
    // Each key is saved by itself: the file holds "2" and then "25", with no Return and no loss of
    // focus in between.
    qty->selectAll();
    QTest::keyClick(qty, '2');
    w->wait_for_saves();
    QCOMPARE(QString::fromStdString(
                 data_file(data_path)["auto_trade"]["3045"]["INV_DIR2"]["qty"].get<std::string>()),
             QString("2"));
    QTest::keyClick(qty, '5');
    w->wait_for_saves();
    QCOMPARE(QString::fromStdString(
                 data_file(data_path)["auto_trade"]["3045"]["INV_DIR2"]["qty"].get<std::string>()),
             QString("25"));
    w->update_ui_loop();
    // The refresh must keep the same editor in the cell. A new one would take the cursor from a
    // user in the middle of typing.
    QCOMPARE(editor_of(inv, 0), qty);
    QCOMPARE(qty->text(), QString("25"));

    // Supplies the Yes for the next confirmation; without it the presenter answers No and nothing
    // is queued.
    fx_->presenter->answers = {true};
    QTest::mouseClick(manual_of(inv, 0, "B"), Qt::LeftButton);
    QCOMPARE(drain(*w->trade_queue), QStringList{"3045 SBIN BUY 25 NC "});

    QTest::mouseClick(switch_of(inv, 0), Qt::LeftButton);
    w->update_ui_loop(); // AUTO-INIT at BUY
    // The clock has not moved since the switch recorded BUY, yet this flip trades at once:
    // recording a first signal does not start the guard. The order takes the typed 25.
    w->shared->set_last_script_data(snapshot_of({"SELL", ""}));
    w->update_ui_loop();
    QCOMPARE(drain(*w->trade_queue), QStringList{"3045 SBIN SELL 25 NC INV_DIR2"});

    // A quantity that is not a positive whole number is refused by hand and automatically,
    // before anything is queued, and said once.
    LogCapture log;
    // Covers nothing typed, zero, an exponent, a fraction, a negative number and one above the
    // maximum of 100000. Backspace on the selected text clears the field first, so the empty case
    // really is empty.
    for (const QString typed : {"", "0", "1e3", "2.5", "-3", "100001"}) {
        qty->selectAll();
        QTest::keyClick(qty, Qt::Key_Backspace);
        QTest::keyClicks(qty, typed);
        fx_->presenter->boxes.clear();
        // A Yes is held ready so that a confirmation asked by mistake would be accepted and would
        // show up as a queued order. The list of questions is not cleared, which is why it has to
        // stay at one.
        fx_->presenter->answers = {true};
        QTest::mouseClick(manual_of(inv, 0, "S"), Qt::LeftButton);
        QCOMPARE(fx_->presenter->boxes.size(), 1);
        QCOMPARE(fx_->presenter->boxes[0].title, QString("Error"));
        if (typed.isEmpty() || typed == "0")
            QCOMPARE(fx_->presenter->boxes[0].text, QString("Qty Required"));
        QVERIFY(fx_->presenter->questions.size() == 1); // only the "B" above was asked
        QCOMPARE(w->trade_queue->size(), size_t(0));
    }
    // One line for each of the six values tried.
    QCOMPARE(int(log.starting_with("ORDER REFUSED: SELL SBIN: ").size()), 6);
    // Moves past the guard, which began with the SELL above, so the flip to BUY is acted on. The
    // field still holds the last value typed, 100001, so the automatic order is refused; the
    // second refresh must not repeat the notice.
    now_ += 11;
    w->shared->set_last_script_data(snapshot_of({"BUY", ""}));
    w->update_ui_loop();
    w->update_ui_loop();
    QCOMPARE(w->trade_queue->size(), size_t(0));
    QCOMPARE(test::WindowFixture::notices(*w),
             QStringList{"BUY 100001 SBIN (DELIVERY) at market not placed: Quantity 100001 is "
                         "above the maximum of 100000 (trading/max_quantity)."});
    QCOMPARE(fx_->notifier->titles(), QStringList{"KOVA: Order Not Placed"});
}

void TestSignalWindow::switch_labels() {
    auto w = make_window();
    open_user(*w, "444");
    show_page(*w, "Intraday");
    QTableWidget* intra = w->page_dash->tbl_intra;
    // Only the Intraday list has a signal, so the switch acts on the entry INTRA_DIR2.
    w->shared->set_last_script_data(snapshot_of({"", ""}, {"BUY", ""}));
    w->update_ui_loop();

    // The colour drawn under the window's theme, away from the text and the rounded corners.
    auto face = [&] {
        // The button is looked up on each call, so the colour belongs to the one now in the cell,
        // even after a refresh.
        QPushButton* b = switch_of(intra, 0);
        return b->grab().toImage().pixelColor(4, b->height() / 2).name();
    };
    const QString on = "#2e7d32", off = "#444444";
    QCOMPARE(face(), off);
    // The click changes the state, label and colour at once, giving "ON" or "OFF". The next
    // refresh writes the lasting label from the entry, "Active" or "Add", and leaves the colour as
    // it is.
    QTest::mouseClick(switch_of(intra, 0), Qt::LeftButton);
    QCOMPARE(switch_of(intra, 0)->text(), QString("ON"));
    QCOMPARE(face(), on);
    QVERIFY(w->auto_trade_state.find("3045", "INTRA_DIR2")->active);
    w->update_ui_loop();
    QCOMPARE(switch_of(intra, 0)->text(), QString("Active"));
    QCOMPARE(face(), on);

    QTest::mouseClick(switch_of(intra, 0), Qt::LeftButton);
    QCOMPARE(switch_of(intra, 0)->text(), QString("OFF"));
    QCOMPARE(face(), off);
    QVERIFY(!w->auto_trade_state.find("3045", "INTRA_DIR2")->active);
    w->update_ui_loop();
    QCOMPARE(switch_of(intra, 0)->text(), QString("Add"));

    // Without a snapshot there is no redraw, so the click's label stays.
    w->shared->set_last_script_data(Json::array());
    QTest::mouseClick(switch_of(intra, 0), Qt::LeftButton);
    // An empty list counts as no snapshot: the refresh keeps the rows as they are, and the click
    // on the row still reaches its entry.
    w->update_ui_loop();
    QCOMPARE(switch_of(intra, 0)->text(), QString("ON"));

    // A click for an entry the state no longer holds changes nothing.
    w->init_user_storage("888");
    // The rows on screen belong to user 444, while the state is now that of 888 and has no
    // entries. The click must neither change the label nor create an entry for the new user.
    QTest::mouseClick(switch_of(intra, 0), Qt::LeftButton);
    QCOMPARE(switch_of(intra, 0)->text(), QString("ON"));
    QVERIFY(w->auto_trade_state.empty());
}

void TestSignalWindow::switches_act_from_the_moment_the_dashboard_shows_data() {
    // An empty value in this column means that no data file exists before the login.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("after_click");
    QTest::addColumn<bool>("active_after_click");
    QTest::newRow("new user") << QByteArray() << "Add"
                              << "ON" << true;
    // The stored signal equals the BUY in the snapshot used below, so loading this active entry
    // gives the engine no change to trade on.
    QTest::newRow("stored active entry") << QByteArray(R"({"auto_trade": {"3045": {"INV_DIR2":
                          {"active": true, "qty": "5", "prev_signal": "BUY"}}}})")
                                         << "Active"
                                         << "OFF" << false;
}

// The rows of the snapshot held while the disclosure is open were drawn without the user's
// entries; the dashboard must not show them, nor lose a click on them, until the next tick.
void TestSignalWindow::switches_act_from_the_moment_the_dashboard_shows() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    QFETCH(QString, after_click);
    QFETCH(bool, active_after_click);
    // The file has to be there before the login reads the user's storage.
    if (!stored.isEmpty())
        QVERIFY(test::WindowFixture::write_file(fx_->work_path("kova_data_777.json"), stored));
    auto w = make_window();
    w->ui_timer.stop(); // only the calls below draw
    w->shared->set_last_script_data(snapshot_of({"BUY", ""}));
    // Draws the rows while no user is logged in, so they start with default controls that the
    // login must replace.
    w->update_ui_loop();
    QTableWidget* inv = w->page_dash->tbl_inv;
    QCOMPARE(inv->rowCount(), 2);

    open_user(*w, "777");
    show_page(*w, "Investment");
    // No refresh is called between the login and this check. The right label and quantity must
    // come from opening the dashboard itself.
    QCOMPARE(switch_of(inv, 0)->text(), shown);
    QCOMPARE(editor_of(inv, 0)->text(), QString(stored.isEmpty() ? "1" : "5"));
    QTest::mouseClick(switch_of(inv, 0), Qt::LeftButton);
    QCOMPARE(switch_of(inv, 0)->text(), after_click);
    const AutoTradeEntry* entry = w->auto_trade_state.find("3045", "INV_DIR2");
    QVERIFY(entry);
    QCOMPARE(entry->active, active_after_click);
    w->wait_for_saves();
    // The fallback is the opposite of what is expected, so a file that lacks "active" fails
    // instead of passing by chance.
    QCOMPARE(
        data_file(fx_->work_path("kova_data_777.json"))["auto_trade"]["3045"]["INV_DIR2"].value(
            "active", !active_after_click),
        active_after_click);
}

void TestSignalWindow::investment_strategy_switch() {
    auto w = make_window();
    open_user(*w, "444");
    show_page(*w, "Investment");
    QTableWidget* inv = w->page_dash->tbl_inv;
    w->shared->set_last_script_data(snapshot_of({"BUY", "SELL"}));
    w->update_ui_loop();
    // Gives the DIR2 entry values that differ from the defaults, active with quantity 5, so that
    // any mix-up with the DIR3 entry shows below.
    QTest::mouseClick(switch_of(inv, 0), Qt::LeftButton);
    editor_of(inv, 0)->selectAll();
    QTest::keyClicks(editor_of(inv, 0), "5");
    w->update_ui_loop();

    w->page_dash->cb_inv->setCurrentText("DIR3");
    QStringList labels;
    for (int c = 0; c < 12; ++c)
        labels << inv->horizontalHeaderItem(c)->text();
    QCOMPARE(labels, QStringList({"Exchange", "Code", "Script", "LTP", "DIR3", "Count (3)",
                                  "Entry (3)", "Exit (3)", "DIR3 P/L", "Qty", "Auto", "Manual"}));
    QCOMPARE(inv->item(0, 4)->text(), QString("BUY")); // cells follow at the next refresh
    w->update_ui_loop();
    QCOMPARE(row_texts(inv, 0),
             QStringList({"NC", "3045", "SBIN", "812.5", "SELL", "5", "790", "", "-3"}));
    // Entries are kept per script and strategy. DIR3 has none yet, so the row falls back to "Add"
    // and 1 although DIR2 is switched on.
    QCOMPARE(switch_of(inv, 0)->text(), QString("Add"));
    QCOMPARE(editor_of(inv, 0)->text(), QString("1"));

    // The row's controls now act on the DIR3 entry; the DIR2 one keeps its quantity.
    editor_of(inv, 0)->selectAll();
    QTest::keyClicks(editor_of(inv, 0), "7");
    fx_->presenter->answers = {true};
    QTest::mouseClick(manual_of(inv, 0, "S"), Qt::LeftButton);
    QCOMPARE(drain(*w->trade_queue), QStringList{"3045 SBIN SELL 7 NC "});
    // Both the typing and the order went to the DIR3 entry. Placing an order by hand does not
    // switch its automatic trading on.
    QCOMPARE(w->auto_trade_state.find("3045", "INV_DIR3")->qty, QString("7"));
    QCOMPARE(w->auto_trade_state.find("3045", "INV_DIR2")->qty, QString("5"));
    QVERIFY(w->auto_trade_state.find("3045", "INV_DIR2")->active);
    QVERIFY(!w->auto_trade_state.find("3045", "INV_DIR3")->active);
}

void TestSignalWindow::snapshot_shapes_keep_the_tables_sane() {
    auto w = make_window();
    connect_window(*w);
    QTableWidget* inv = w->page_dash->tbl_inv;
    QTableWidget* intra = w->page_dash->tbl_intra;
    w->ui_timer.stop(); // ticks are driven by hand below
    auto deliver = [&](const QString& text) {
        // The spy is set up before the text is sent, so a message handled at once is not missed.
        // wait() also runs the event loop, which the window needs to receive it.
        QSignalSpy handled(w->ws_thread().get(), &WebSocketThread::sig_message);
        server_->send_text(text);
        QVERIFY(handled.wait(5000));
        w->update_ui_loop();
    };

    deliver(snapshot_message({"BUY", ""}));
    QCOMPARE(inv->rowCount(), 2);
    QCOMPARE(intra->rowCount(), 2);

    // An empty list, null and an object in place of the list are each ignored as a whole, and the
    // rows of the last good snapshot stay.
    deliver(R"({"script_data": []})");
    deliver(R"({"script_data": null})");
    deliver(R"({"script_data": {"tab_name": "Script 1"}})");
    QCOMPARE(inv->rowCount(), 2);
    QCOMPARE(intra->rowCount(), 2);

    LogCapture log;
    // Three parts are malformed: the rows 4 and "x" and the tab 9. The first row is usable; its
    // list in DIR2 and its null LTP are shown as empty cells and are not counted.
    const QString malformed =
        R"({"script_data": [{"tab_name": "Script 1", "scripts": [{"SCRIPT CODE": "1",
             "DIR2": ["BUY"], "LTP": null}, 4, "x"]}, 9]})";
    deliver(malformed);
    // A second refresh of the same snapshot must not log the same complaint again, as the count of
    // one below shows.
    w->update_ui_loop();
    QCOMPARE(inv->rowCount(), 1);
    // A snapshot with at least one usable tab does replace the tables. This one has no "Script 2"
    // tab, so Intraday becomes empty, unlike after the empty list above.
    QCOMPARE(intra->rowCount(), 0);
    QCOMPARE(inv->item(0, 4)->text(), QString());
    QCOMPARE(inv->item(0, 3)->text(), QString());
    QCOMPARE(log.count("CLIENT: Signal snapshot has 3 malformed tab(s) or row(s); they are left "
                       "out."),
             1);
    deliver(malformed); // a new snapshot is reported again
    QCOMPARE(int(log.starting_with("CLIENT: Signal snapshot has").size()), 2);
}

void TestSignalWindow::script_master_download_search_and_add() {
    auto w = make_window();
    open_user(*w, "321");
    const QString data_path = fx_->work_path("kova_data_321.json");
    connect_window(*w);
    show_page(*w, "Investment");
    const SignalPageControls& inv = w->page_dash->inv_controls;
    auto answer = [&](const QString& text) {
        QSignalSpy handled(w->ws_thread().get(), &WebSocketThread::sig_message);
        server_->send_text(text);
        QVERIFY(handled.wait(5000));
    };

    // Forgets whatever the window sent while connecting, so the comparison below sees the download
    // request alone.
    server_->clear_received();
    QTest::mouseClick(inv.btn_db, Qt::LeftButton);
    QCOMPARE(w->page_login->lbl_status->text(), QString("Downloading Master..."));
    QCOMPARE(w->page_login->lbl_status->styleSheet(), QString("color: orange; border: none;"));
    QTRY_COMPARE_WITH_TIMEOUT(server_->received_texts(),
                              QStringList{R"({"type": "fetch_script_master"})"}, 5000);

    // The answer gives no reason, so the box falls back to a general text.
    answer(R"({"type": "script_master_response", "status": "error"})");
    QTRY_COMPARE(fx_->presenter->boxes.size(), 1);
    QCOMPARE(fx_->presenter->boxes[0].title, QString("Download Failed"));
    QCOMPARE(fx_->presenter->boxes[0].text, QString("Unknown Server Error"));
    QCOMPARE(w->page_login->lbl_status->text(), QString("Downloading Master..."));

    // Each answer answers one download.
    QTest::mouseClick(inv.btn_db, Qt::LeftButton);
    // "bad" has no separator and is left out, while entries with two or three fields are both
    // accepted. That makes 3 scripts from 4 entries.
    answer(R"({"type": "script_master_response", "status": "success",
               "data": ["3045|SBIN|EQ", "4|SBICARD", "bad", "2885|RELIANCE"]})");
    QTRY_COMPARE(fx_->presenter->boxes.size(), 2);
    QCOMPARE(fx_->presenter->boxes[1].kind, MessagePresenter::Kind::Information);
    QCOMPARE(fx_->presenter->boxes[1].title, QString("Download Complete"));
    QCOMPARE(fx_->presenter->boxes[1].text,
             QString("Script Master Downloaded Successfully!\nLoaded 3 scripts."));
    QCOMPARE(w->page_login->lbl_status->text(), QString("Connected"));
    QCOMPARE(w->page_login->lbl_status->styleSheet(),
             "color: " + readable_text_colour("green") + "; border: none;");
    // The file is written behind the box, off the UI thread.
    QTRY_COMPARE_WITH_TIMEOUT(data_file(data_path)["master_db"]["data"].size(), size_t(3), 5000);

    // The leading blank and the small letters do not matter: " sb" finds SBIN and SBICARD in the
    // order of the master list. Only the list on this page opens.
    QTest::keyClicks(inv.txt_search, " sb");
    QVERIFY(!inv.lst_suggestions->isHidden());
    QCOMPARE(inv.lst_suggestions->count(), 2);
    QCOMPARE(inv.lst_suggestions->item(1)->text(), QString("SBICARD"));
    QVERIFY(w->page_dash->intra_controls.lst_suggestions->isHidden());
    QTest::keyClick(inv.txt_search, Qt::Key_Backspace);
    QTest::keyClick(inv.txt_search, Qt::Key_Backspace); // a blank is left: nothing to match
    QVERIFY(inv.lst_suggestions->isHidden());
    QCOMPARE(inv.lst_suggestions->count(), 0);
    // The field still starts with the blank left above, so the search is for "zz", which matches
    // no script and keeps the list closed.
    QTest::keyClicks(inv.txt_search, "zz");
    QVERIFY(inv.lst_suggestions->isHidden());
    inv.txt_search->clear();

    QTest::keyClicks(inv.txt_search, "sbi");
    // Item rectangles are in viewport coordinates, so the click has to go to the viewport and not
    // to the list widget.
    const QRect first = inv.lst_suggestions->visualItemRect(inv.lst_suggestions->item(0));
    QTest::mouseClick(inv.lst_suggestions->viewport(), Qt::LeftButton, {}, first.center());
    QTRY_COMPARE_WITH_TIMEOUT(inv.txt_search->text(), QString("SBIN"), 5000);
    QVERIFY(inv.lst_suggestions->isHidden());

    LogCapture log;
    server_->clear_received();
    // The name is looked up in the downloaded master, which supplies the code 3045 for the
    // request. The field is cleared as soon as the request is sent, without waiting for an answer.
    QTest::mouseClick(inv.btn_add, Qt::LeftButton);
    QCOMPARE(inv.txt_search->text(), QString());
    QVERIFY(inv.lst_suggestions->isHidden());
    QVERIFY(log.contains("Sent Add Request: SBIN (3045) -> INVESTMENT"));
    QTRY_COMPARE_WITH_TIMEOUT(server_->received_texts(),
                              QStringList{R"({"type": "client_add_script", "script_code": "3045", )"
                                          R"("script_name": "SBIN", "exchange": "NSE", )"
                                          R"("tab_type": "INVESTMENT"})"},
                              5000);

    // The Intraday page: a name the master lacks goes as its own code.
    show_page(*w, "Intraday");
    const SignalPageControls& intra = w->page_dash->intra_controls;
    server_->clear_received();
    // Trimmed and put in capitals before the lookup. TCS is not among the three scripts loaded, so
    // the name also serves as the code.
    intra.txt_search->setText(" tcs ");
    QTest::mouseClick(intra.btn_add, Qt::LeftButton);
    QVERIFY(log.contains("Sent Add Request: TCS (TCS) -> INTRADAY"));
    QVERIFY(log.contains("WARNING: Script Code not found in Local Master DB. Sent Name instead."));
    QTRY_COMPARE_WITH_TIMEOUT(server_->received_texts(),
                              QStringList{R"({"type": "client_add_script", "script_code": "TCS", )"
                                          R"("script_name": "TCS", "exchange": "NSE", )"
                                          R"("tab_type": "INTRADAY"})"},
                              5000);

    // A blank field does nothing at all.
    server_->clear_received();
    intra.txt_search->setText("   ");
    QTest::mouseClick(intra.btn_add, Qt::LeftButton);
    // The blanks stay in the field, whereas a sent request clears it. The two boxes counted below
    // are the ones from the downloads.
    QCOMPARE(intra.txt_search->text(), QString("   "));
    QCOMPARE(fx_->presenter->boxes.size(), 2);

    // The stored master comes back with the user's storage at the next start.
    w.reset();
    auto next = make_window();
    next->init_user_storage("321");
    QCOMPARE(int(next->master_script_list.size()), 3);
    // Index 2 is RELIANCE, the fourth entry of the answer: the unusable third one was not stored.
    QCOMPARE(next->master_script_list[2].ScripCode, QString("2885"));
}

void TestSignalWindow::add_and_download_without_a_link() {
    auto w = make_window();
    // Set directly, since no link means no download. The name is therefore known, and the missing
    // link is the only reason for the first refusal.
    w->master_script_list = {make_master_script("3045", "SBIN")};
    w->req_add(" sbin ", "INV");
    // Blank text is checked before the link: this call gets "Input Error" although there is no
    // connection either. The page's button stops a blank earlier and shows no box.
    w->req_add("  ", "INV");
    QCOMPARE(fx_->presenter->boxes.size(), 2);
    QCOMPARE(fx_->presenter->boxes[0].title, QString("Error"));
    QCOMPARE(fx_->presenter->boxes[0].text, QString("Not connected to server"));
    QCOMPARE(fx_->presenter->boxes[1].title, QString("Input Error"));
    QCOMPARE(fx_->presenter->boxes[1].text, QString("Please enter a script name."));

    w->download_db();
    QCOMPARE(w->page_login->lbl_status->text(), QString("Downloading Master..."));
    QVERIFY(!w->ws_thread());
}

// A manual order goes only after the user has seen what it trades and said Yes.
void TestSignalWindow::test_buy() {
    auto w = make_window();
    open_user(*w, "444");
    show_page(*w, "Position");
    QTest::mouseClick(w->page_dash->btn_test_buy, Qt::LeftButton); // No: the default answer
    QCOMPARE(w->trade_queue->size(), size_t(0));
    fx_->presenter->answers = {true};
    QTest::mouseClick(w->page_dash->btn_test_buy, Qt::LeftButton);
    // The order has fixed contents and needs no snapshot. For the same reason the question below
    // can give no estimated value.
    QCOMPARE(drain(*w->trade_queue), QStringList{"3045 SBIN BUY 1 NSE "});
    QCOMPARE(fx_->presenter->questions.size(), 2);
    QCOMPARE(fx_->presenter->questions[1].title, QString("Confirm Order"));
    QCOMPARE(fx_->presenter->questions[1].text,
             QString("Place a MARKET BUY order?\n\nScript: SBIN (3045)\nSide: BUY\nQuantity: 1\n"
                     "Product: DELIVERY\nExchange: NSE\nEstimated value: not known (no last "
                     "price for this script)"));

    // Turned off in the settings, a click queues at once.
    AppSettings s = AppSettings::current();
    s.confirm_manual_orders = false;
    AppSettings::replace_current(s);
    QTest::mouseClick(w->page_dash->btn_test_buy, Qt::LeftButton);
    // The setting is shared by the whole program, so it is put back before the next check; a
    // failed QCOMPARE would leave the function and pass the setting on to later tests.
    s.confirm_manual_orders = true;
    AppSettings::replace_current(s);
    QCOMPARE(drain(*w->trade_queue), QStringList{"3045 SBIN BUY 1 NSE "});
    QCOMPARE(fx_->presenter->questions.size(), 2);
}

void TestSignalWindow::every_control_in_view_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("strategy");
    QTest::addColumn<bool>("sorted"); // by LTP: its header carries the arrow
    // Taken from the window class, so these rows follow if the minimum size is changed.
    const QSize min = MainWindow::minimum_window_size();
    QTest::newRow("1280 x 800") << QSize(1280, 800) << "DIR2" << false;
    QTest::newRow("1280 x 800, DIR3 headers") << QSize(1280, 800) << "DIR3" << false;
    QTest::newRow("minimum size") << min << "DIR2" << false;
    QTest::newRow("minimum size, DIR3 headers, sorted") << min << "DIR3" << true;
}

// Forty rows of long names and five-digit prices: both tables show every column without
// scrolling sideways, and the first row's switch and buttons are where the user can click them.
void TestSignalWindow::every_control_in_view() {
    QFETCH(QSize, size);
    QFETCH(QString, strategy);
    QFETCH(bool, sorted);
    auto w = make_window();
    w->resize(size);
    open_user(*w, "444");
    w->page_dash->cb_inv->setCurrentText(strategy);
    w->page_dash->cb_intra->setCurrentText(strategy);
    w->shared->set_last_script_data(long_lists(40));
    // Emits the header's signal directly instead of clicking at a position, so the sort does not
    // depend on where the header is drawn.
    if (sorted)
        for (QTableWidget* t : {w->page_dash->tbl_inv, w->page_dash->tbl_intra})
            emit t->horizontalHeader()->sectionClicked(3);
    w->update_ui_loop();
    // A window whose contents need more room would have grown; the widths checked below count only
    // at the size asked for.
    QCOMPARE(w->size(), size);
    for (const QString& page : QStringList{"Investment", "Intraday"}) {
        show_page(*w, page);
        QTableWidget* t = page == "Investment" ? w->page_dash->tbl_inv : w->page_dash->tbl_intra;
        // Column widths are settled by layout events that follow the change of page, so these have
        // to run before anything is measured.
        QCoreApplication::processEvents();
        QCOMPARE(t->rowCount(), 40);
        // Collected only for the failure message, which gives all twelve widths beside the room
        // there was.
        QStringList widths;
        for (int c = 0; c < 12; ++c)
            widths << QString::number(t->columnWidth(c));
        QVERIFY2(!t->horizontalScrollBar()->isVisible(),
                 qPrintable(page + ": " + widths.join(' ') + " in " +
                            QString::number(t->viewport()->width())));
        // The vertical bar takes width from the viewport, so the columns have to fit with it
        // showing.
        QVERIFY(t->verticalScrollBar()->isVisible());
        QVERIFY(in_view(t, switch_of(t, 0)));
        QVERIFY(in_view(t, manual_of(t, 0, "B")));
        QVERIFY(in_view(t, manual_of(t, 0, "S")));
        QVERIFY(in_view(t, editor_of(t, 0)));
        // Long names are cut in the middle, and said whole on hover.
        QVERIFY(t->columnWidth(2) >= 110);
        QVERIFY(t->item(1, 2)->text().startsWith("BANKNIFTY24DEC51000CE"));
        QCOMPARE(t->item(1, 2)->toolTip(), t->item(1, 2)->text());
        // No header is cut.
        for (int c = 0; c < 12; ++c) {
            // Compares the width of the text alone with the column, for each of the twelve
            // headers.
            const QString label = t->horizontalHeaderItem(c)->text();
            QVERIFY2(t->columnWidth(c) >=
                         t->horizontalHeader()->fontMetrics().horizontalAdvance(label),
                     qPrintable(label));
        }
    }
}

void TestSignalWindow::script_stays_in_view_when_narrow() {
    auto w = make_window();
    w->setMinimumSize(0, 0); // as on a screen narrower than the window's minimum
    w->resize(900, 800);
    open_user(*w, "444");
    w->shared->set_last_script_data(long_lists(40));
    w->update_ui_loop();
    show_page(*w, "Intraday");
    QTableWidget* t = w->page_dash->tbl_intra;
    QCoreApplication::processEvents();
    QScrollBar* bar = t->horizontalScrollBar();
    QVERIFY(bar->isVisible());
    // Scrolled fully to the right, the last column can be reached, and the Script column of the
    // table itself is no longer where it was.
    bar->setValue(bar->maximum());
    QVERIFY(in_view(t, manual_of(t, 0, "S")));
    // Searched among the direct children only. The view is taken through a null check, so a table
    // without a pinned column fails the test instead of crashing it.
    const PinnedColumn* pin = t->findChild<PinnedColumn*>(QString(), Qt::FindDirectChildrenOnly);
    QTableView* pinned = pin ? pin->view() : nullptr;
    QVERIFY(pinned);
    QVERIFY(pinned->isVisible());
    QCOMPARE(pinned->columnWidth(2), t->columnWidth(2));
    // A point near the top left corner of the pinned view lands on the first row's script name,
    // although the table underneath is scrolled sideways.
    QCOMPARE(pinned->indexAt(QPoint(5, 5)).data().toString(), t->item(0, 2)->text());
}

// F1 and F2 go through the same confirmation as "B" and "S", for the row the user selected,
// even after a refresh has moved it.
void TestSignalWindow::trading_keys_act_on_the_selected_row() {
    auto w = make_window();
    open_user(*w, "444");
    show_page(*w, "Investment");
    // Focus and key presses depend on an active window, so the test waits until the window system
    // has made it one.
    QApplication::setActiveWindow(w.get());
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QTableWidget* inv = w->page_dash->tbl_inv;
    w->shared->set_last_script_data(snapshot_of({"BUY", ""}));
    w->update_ui_loop();

    inv->setFocus();
    // The table has focus but no row is selected, so the key asks nothing and explains itself in
    // the page's feedback label.
    QTest::keyClick(inv, Qt::Key_F1);
    QVERIFY(fx_->presenter->questions.isEmpty());
    QVERIFY(w->page_dash->inv_controls.lbl_feedback->text().startsWith("Select a row first"));

    // Sorted by LTP, highest first, by the keyboard: Shift+Tab to the headers, Right to LTP,
    // Space twice.
    QTest::keyClick(inv, Qt::Key_Backtab);
    QWidget* header = inv->horizontalHeader();
    QVERIFY(header->hasFocus());
    // Three steps to the right lead from column 0 to column 3, which is LTP.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(header, Qt::Key_Right);
    // The first Space sorts upwards and the second turns it round, which puts RELIANCE at 2450.10
    // above SBIN at 812.5.
    QTest::keyClick(header, Qt::Key_Space);
    QTest::keyClick(header, Qt::Key_Space);
    QCOMPARE(inv->item(0, 2)->text(), QString("RELIANCE"));
    QTest::keyClick(header, Qt::Key_Tab);
    QVERIFY(inv->hasFocus());
    QTest::keyClick(inv, Qt::Key_Space); // the first row, where the keyboard entered
    QCOMPARE(inv->selectionModel()->selectedRows().size(), 1);

    fx_->presenter->answers = {true};
    QTest::keyClick(inv, Qt::Key_F1);
    QCOMPARE(fx_->presenter->questions.size(), 1);
    QCOMPARE(fx_->presenter->questions[0].text,
             QString::fromUtf8("Place a MARKET BUY order?\n\nScript: RELIANCE (500)\nSide: BUY\n"
                               "Quantity: 1\nProduct: DELIVERY\nExchange: NSE\nEstimated value: "
                               "\u20B92,450.10 (1 \u00D7 \u20B92,450.10 last price)"));
    QCOMPARE(drain(*w->trade_queue), QStringList{"500 RELIANCE BUY 1 NSE "});

    // SBIN's price jumps above RELIANCE's: the rows swap, the selection stays on RELIANCE.
    Json lists = snapshot_of({"BUY", ""});
    // 3000.25 is above 2450.10, so SBIN takes the first row. A selection kept by row number would
    // now sell SBIN.
    lists[0]["scripts"][0]["LTP"] = 3000.25;
    w->shared->set_last_script_data(lists);
    w->update_ui_loop();
    QCOMPARE(inv->item(0, 2)->text(), QString("SBIN"));
    fx_->presenter->answers = {true};
    QTest::keyClick(inv, Qt::Key_F2);
    QCOMPARE(fx_->presenter->questions.size(), 2);
    QVERIFY(fx_->presenter->questions[1].text.contains("Script: RELIANCE (500)\nSide: SELL"));
    QCOMPARE(drain(*w->trade_queue), QStringList{"500 RELIANCE SELL 1 NSE "});
}

// Ctrl+F, the suggestions by Up, Down and Return, the add by Return, and what came of it.
void TestSignalWindow::search_and_add_by_keyboard() {
    auto w = make_window();
    open_user(*w, "321");
    connect_window(*w);
    show_page(*w, "Investment");
    QApplication::setActiveWindow(w.get());
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    w->ui_timer.stop(); // the ticks below are the only ones
    const SignalPageControls& inv = w->page_dash->inv_controls;
    // Two names match "sb" and TCS does not, which gives the keys below a list of two to move in.
    w->master_script_list = {make_master_script("3045", "SBIN"), make_master_script("4", "SBICARD"),
                             make_master_script("2885", "TCS")};
    w->shared->set_last_script_data(snapshot_of({"BUY", ""})); // lists SBIN and RELIANCE
    w->update_ui_loop();

    w->page_dash->tbl_inv->setFocus();
    QTest::keyClick(w->page_dash->tbl_inv, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(inv.txt_search->hasFocus());
    QTest::keyClicks(inv.txt_search, "sb");
    QCOMPARE(inv.lst_suggestions->count(), 2);
    // The keys go to the search field, which moves the selection in the list. A selection that
    // stops at the last row goes 0, 1, 1, 0, 1 and so ends on row 1, SBICARD.
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Down})
        QTest::keyClick(inv.txt_search, key);
    QCOMPARE(inv.lst_suggestions->currentRow(), 1);
    // With a suggestion selected, Return only takes its name into the field. It needs a second
    // Return, further down, to send the request.
    QTest::keyClick(inv.txt_search, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(inv.txt_search->text(), QString("SBICARD"), 5000);
    QVERIFY(inv.lst_suggestions->isHidden());

    server_->clear_received();
    QTest::keyClick(inv.txt_search, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(server_->received_texts(),
                              QStringList{R"({"type": "client_add_script", "script_code": "4", )"
                                          R"("script_name": "SBICARD", "exchange": "NSE", )"
                                          R"("tab_type": "INVESTMENT"})"},
                              5000);
    QCOMPARE(inv.txt_search->text(), QString());
    // Sending is not reported as success: the text says that the server was asked, and changes
    // once a later snapshot holds the script.
    QCOMPARE(inv.lbl_feedback->text(),
             QString::fromUtf8("Asked the server to add SBICARD to INVESTMENT\u2026"));

    // The server's next lists hold it.
    Json lists = snapshot_of({"BUY", ""});
    // A row with just a code and a name is enough to count as listed.
    lists[0]["scripts"].push_back(Json{{"SCRIPT CODE", "4"}, {"SCRIPT NAME", "SBICARD"}});
    w->shared->set_last_script_data(lists);
    w->update_ui_loop();
    QCOMPARE(inv.lbl_feedback->text(), QString("Added to INVESTMENT: SBICARD"));

    // A script the list already holds is said so at once.
    QTest::keyClicks(inv.txt_search, "sbin");
    QTest::keyClick(inv.txt_search, Qt::Key_Return);
    // Decided from the lists at hand, so no refresh and no answer from the server is needed for
    // this text.
    QCOMPARE(inv.lbl_feedback->text(), QString("SBIN is already in INVESTMENT"));

    // One the server never lists.
    QTest::keyClicks(inv.txt_search, "tcs");
    QTest::keyClick(inv.txt_search, Qt::Key_Return);
    // 10 s after the request the page is still waiting; at 10 + 6 = 16 s the limit of 15 s has
    // passed and the next refresh says so.
    now_ += 10;
    w->update_ui_loop();
    QVERIFY(inv.lbl_feedback->text().startsWith("Asked the server to add TCS"));
    now_ += 6;
    w->update_ui_loop();
    QCOMPARE(inv.lbl_feedback->text(), QString("TCS is not in INVESTMENT: the server has not "
                                               "listed it (15 s after the request)"));
    QVERIFY(w->page_dash->intra_controls.lbl_feedback->text().isEmpty());
}

// A link that drops, or sends no lists for 10 s, is said so above the pages, and the prices
// are dimmed until the next lists arrive.
void TestSignalWindow::banner_while_prices_are_not_live() {
    auto w = make_window();
    connect_window(*w);
    open_user(*w, "444");
    show_page(*w, "Investment");
    // From here on the tables change through the refreshes called by hand, so each move of the
    // clock is followed by one refresh at a known time.
    w->ui_timer.stop();
    QLabel* banner = w->page_dash->lbl_link_banner;
    QTableWidget* inv = w->page_dash->tbl_inv;
    auto deliver = [&](const QString& text) {
        QSignalSpy handled(w->ws_thread().get(), &WebSocketThread::sig_message);
        server_->send_text(text);
        QVERIFY(handled.wait(5000));
        w->update_ui_loop();
    };
    w->update_ui_loop();
    QVERIFY(banner->isVisible()); // connected, but no lists yet
    deliver(snapshot_message({"BUY", ""}));
    QVERIFY(banner->isHidden());
    QCOMPARE(inv->item(0, 3)->foreground().color(), QColor("orange"));

    // At exactly 10 s the prices still count as live; one second more brings the banner. The time
    // it names is when the last lists came, not when the limit passed.
    now_ += 10;
    w->update_ui_loop();
    QVERIFY(banner->isHidden());
    now_ += 1;
    w->update_ui_loop();
    QVERIFY(banner->isVisible());
    // 1,700,000,000 s is 03:43:20 on 15 Nov 2023 in India.
    QCOMPARE(banner->text(), QString::fromUtf8("No prices from the signal server since 03:43:20 "
                                               "IST \u2014 prices are not live"));
    // Both the price and the signal's background become partly transparent, so the old values can
    // still be read.
    QVERIFY(inv->item(0, 3)->foreground().color().alpha() < 255);
    QVERIFY(inv->item(0, 4)->background().color().alpha() < 255);

    deliver(snapshot_message({"SELL", ""}));
    QVERIFY(banner->isHidden());
    QCOMPARE(inv->item(0, 3)->foreground().color(), QColor("orange"));

    // The clock is now 11 + 5 = 16 s past its start, which turns 03:43:20 into the 03:43:36
    // expected below.
    now_ += 5;
    server_->close();
    // The refresh timer is stopped and no refresh is called, so the banner has to come from the
    // loss of the link itself.
    QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), 5000);
    QCOMPARE(banner->text(), QString::fromUtf8("Signal server disconnected since 03:43:36 IST "
                                               "\u2014 prices are not live; reconnecting\u2026"));
    QVERIFY(inv->item(0, 3)->foreground().color().alpha() < 255);
    // Failed attempts to reconnect do not move the time of the drop.
    now_ += 30;
    // Real time, to let attempts to reconnect happen and fail. The test clock now stands at
    // 03:44:06, but the banner must keep the time of the drop.
    QTest::qWait(200);
    w->update_ui_loop();
    QVERIFY(banner->text().contains("since 03:43:36 IST"));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code has to be included here, after the class.
KOVA_WINDOW_TEST_MAIN(TestSignalWindow)
#include "tst_signal_window.moc"
