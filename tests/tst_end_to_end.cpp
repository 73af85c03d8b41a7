#include "app/main_window.h"
#include "broker/http_transport.h"
#include "broker/portfolio_rows.h"
#include "broker/smart_connect.h"
#include "storage/app_settings.h"
#include "storage/log.h"
#include "tests/support/broker_test_data.h"
#include "tests/support/dashboard_driver.h"
#include "tests/support/fake_broker.h"
#include "tests/support/paper_beside.h"
#include "tests/support/window_fixture.h"
#include "tests/support/window_test_main.h"
#include "tools/demo_server/demo_server.h"
#include "tools/demo_server/paper_broker.h"
#include "ui/broker_dialog.h"
#include "ui/modify_dialog.h"
#include "ui/status_light.h"
#include "ui/trading_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QtTest>

#include <algorithm>

using namespace kova;

namespace {

QStringList column_texts(QTableWidget* t, int column) {
    QStringList texts;
    for (int r = 0; r < t->rowCount(); ++r)
        texts << (t->item(r, column) ? t->item(r, column)->text() : QString());
    return texts;
}

bool has_line_starting(const LogCapture& log, const std::string& prefix) {
    return !log.starting_with(prefix).empty();
}

// The row of the order with that id in a pending or finished orders table, or -1.
int row_of_order(QTableWidget* t, const QString& order_id) {
    for (int r = 0; r < t->rowCount(); ++r)
        if (t->item(r, 0) &&
            t->item(r, 0)->data(Qt::UserRole).value<OrderRow>().OrderId == order_id)
            return r;
    return -1;
}

QPushButton* action_button(QTableWidget* t, int row, const QString& text) {
    QWidget* cell = row < 0 ? nullptr : t->cellWidget(row, 6);
    if (!cell)
        return nullptr;
    for (QPushButton* b : cell->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

bool has_line_containing(const LogCapture& log, const std::string& part) {
    const auto lines = log.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// The row indices of the first history batch the demo sent from log line `from` on.
std::vector<std::int64_t> batch_rows_sent(const LogCapture& log, std::size_t from) {
    std::vector<std::int64_t> rows;
    const auto lines = log.lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const auto arrow = l.find(" -> ");
        if (l.rfind("DEMO OUT ", 0) != 0 || arrow == std::string::npos ||
            l.find("\"process_history_tasks\"") == std::string::npos)
            continue;
        const Json m = Json::parse(l.substr(arrow + 4), nullptr, false);
        if (!m.is_object() || !m.contains("data") || !m["data"].is_array())
            continue;
        for (const Json& task : m["data"])
            rows.push_back(task.value("server_row_index", std::int64_t(-1)));
        break;
    }
    return rows;
}

// A demo on a free port that ticks fast and flips within the given range, the same market for
// the same seed, its users kept in the case's own directory.
demo::DemoOptions quick_demo(const test::WindowFixture& fx, int flip_min_ms, int flip_max_ms,
                             std::uint32_t seed) {
    demo::DemoOptions options;
    options.port = 0;
    options.tick_ms = 100;
    options.flip_min_ms = flip_min_ms;
    options.flip_max_ms = flip_max_ms;
    options.seed = seed;
    options.users_file = fx.work_path("demo_users.json");
    return options;
}

// Takes the window through the demo's login to the Investment page and waits until that lists
// `rows` rows; empty when it got there, else where it stopped.
QString open_investment_page(test::DashboardDriver& drive, MainWindow& w,
                             const demo::DemoServer& server, int rows) {
    if (!drive.open_dashboard("127.0.0.1:" + QString::number(server.port()), demo::kDemoMobile,
                              demo::kDemoPassword))
        return drive.error();
    QTest::mouseClick(w.page_dash->nav_btns.value("Investment"), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return w.page_dash->tbl_inv->rowCount() >= rows; }, 5000))
        return QStringLiteral("the Investment page lists %1 rows")
            .arg(w.page_dash->tbl_inv->rowCount());
    return QString();
}

} // namespace

// The client's main job against the bundled demo server, through the real widgets:
// connect, log in, accept the risk, watch both lists move, switch a script to automatic.
class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void main_job_against_the_demo_server();
    void trades_only_in_a_confirmed_session();
    void per_script_limit_stops_trading_and_the_stop_outlives_a_restart();
    void a_new_users_day_at_the_paper_broker();
    void a_dead_paper_session_holds_trading_until_the_next_login();
};

void TestEndToEnd::main_job_against_the_demo_server() {
    LogCapture log;
    test::WindowFixture fx;
    demo::DemoServer server(quick_demo(fx, 2000, 4000, 3));
    QVERIFY(server.listen());

    // The test reads the queue itself; no order is to reach a broker.
    auto w = fx.make_window([](MainWindow::Options& o) { o.run_order_worker = false; });

    test::DashboardDriver drive(*w);
    QVERIFY2(drive.connect("127.0.0.1:" + QString::number(server.port())),
             qPrintable(drive.error()));
    QVERIFY2(drive.log_in(demo::kDemoMobile, demo::kDemoPassword), qPrintable(drive.error()));
    QVERIFY(fx.presenter->boxes.isEmpty());

    QVERIFY(!w->page_risk->btn_risk_proceed->isEnabled());
    QVERIFY2(drive.accept_disclosure(), qPrintable(drive.error()));
    QVERIFY(w->page_risk->chk_risk->isChecked());
    QCOMPARE(w->page_dash->lbl_client_name->text(), QString(demo::kDemoName));
    QCOMPARE(w->page_dash->lbl_broker_name->text(), QString(demo::kDemoBroker));
    QTRY_VERIFY_WITH_TIMEOUT(
        has_line_starting(log, "DEMO IN  [1] <- {\"type\": \"audit_log\", \"mobile\": \"" +
                                   std::string(demo::kDemoMobile) + "\""),
        5000);

    QTest::mouseClick(w->page_dash->nav_btns.value("Investment"), Qt::LeftButton);
    QTableWidget* inv = w->page_dash->tbl_inv;
    QTableWidget* intra = w->page_dash->tbl_intra;
    QTRY_VERIFY_WITH_TIMEOUT(inv->rowCount() >= 25 && intra->rowCount() >= 25, 5000);
    QVERIFY(column_texts(inv, 2).contains("RELIANCE"));
    // The demo account trades on Angel One, so the other broker's exchange words are mapped.
    for (const QString& exch : column_texts(inv, 0) + column_texts(intra, 0))
        QVERIFY2(QStringList({"NSE", "NFO", "MCX"}).contains(exch), qPrintable(exch));

    // Both lists move: prices change from one snapshot to the next.
    const QStringList inv_prices = column_texts(inv, 3);
    const QStringList intra_prices = column_texts(intra, 3);
    QTRY_VERIFY_WITH_TIMEOUT(column_texts(inv, 3) != inv_prices, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(column_texts(intra, 3) != intra_prices, 5000);

    // Switch the first script that shows a buy or a sell to automatic trading.
    const QStringList inv_signals = column_texts(inv, 4);
    const auto it = std::find_if(inv_signals.begin(), inv_signals.end(),
                                 [](const QString& s) { return s == "BUY" || s == "SELL"; });
    QVERIFY(it != inv_signals.end());
    const int row = int(it - inv_signals.begin());
    const std::string name = inv->item(row, 2)->text().toStdString();
    auto* auto_switch = qobject_cast<QPushButton*>(inv->cellWidget(row, 10));
    QVERIFY(auto_switch);
    QTest::mouseClick(auto_switch, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(has_line_starting(log, "AUTO-INIT [" + name + "]: First Signal '"),
                             5000);
    QCOMPARE(w->trade_queue->size(), std::size_t(0));
}

// A user who switched a script to automatic, logged out and comes back: nothing moves while
// logged out or before the disclosure is accepted again, and the first refresh after it
// trades the change that came meanwhile.
void TestEndToEnd::trades_only_in_a_confirmed_session() {
    LogCapture log;
    test::WindowFixture fx;
    demo::DemoServer server(quick_demo(fx, 1500, 2500, 5));
    QVERIFY(server.listen());
    auto w = fx.make_window([](MainWindow::Options& o) { o.run_order_worker = false; });

    test::DashboardDriver drive(*w);
    QCOMPARE(open_investment_page(drive, *w, server, 25), QString());
    QTableWidget* inv = w->page_dash->tbl_inv;

    const QStringList inv_signals = column_texts(inv, 4);
    const auto it = std::find_if(inv_signals.begin(), inv_signals.end(),
                                 [](const QString& s) { return s == "BUY" || s == "SELL"; });
    QVERIFY(it != inv_signals.end());
    const int first_row = int(it - inv_signals.begin());
    const QString code = inv->item(first_row, 1)->text();
    const std::string name = inv->item(first_row, 2)->text().toStdString();
    const QString recorded = *it;
    QTest::mouseClick(qobject_cast<QPushButton*>(inv->cellWidget(first_row, 10)), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(has_line_starting(log, "AUTO-INIT [" + name + "]: First Signal '"),
                             5000);
    const QString prev = w->auto_trade_state.find(code, "INV_DIR2")->prev_signal;

    auto signal_now = [&] {
        const int row = int(column_texts(inv, 1).indexOf(code));
        return row < 0 ? QString() : inv->item(row, 4)->text();
    };
    QTest::mouseClick(w->page_dash->btn_logout, Qt::LeftButton);
    const size_t lines_at_logout = log.lines().size();
    // Wait, logged out, for the script to flip to the other side.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QString s = signal_now().trimmed().toUpper();
            return (s == "BUY" || s == "SELL") && s != prev;
        }(),
        10000);
    const auto lines = log.lines();
    for (size_t i = lines_at_logout; i < lines.size(); ++i)
        QVERIFY2(lines[i].rfind("AUTO-", 0) != 0, lines[i].c_str());
    QCOMPARE(w->trade_queue->size(), std::size_t(0));
    QCOMPARE(w->auto_trade_state.find(code, "INV_DIR2")->prev_signal, prev);

    QCOMPARE(w->page_dash->light_server->color(), QString("red"));

    // Back in (the logout cleared the password): the login answer alone trades nothing; the
    // confirmation does, at once.
    QCOMPARE(w->page_login->txt_pass->text(), QString());
    QCOMPARE(w->page_login->txt_mobile->text(), QString(demo::kDemoMobile));
    QVERIFY2(drive.log_in(demo::kDemoMobile, demo::kDemoPassword), qPrintable(drive.error()));
    QVERIFY(w->page_risk->chk_risk->isChecked()); // the agreement is never reset
    // The link never dropped: its lamp is green again while the signals flow.
    QCOMPARE(w->page_dash->light_server->color(), QString("green"));
    w->update_ui_loop();
    QCOMPARE(w->trade_queue->size(), std::size_t(0));
    QVERIFY2(drive.accept_disclosure(), qPrintable(drive.error()));
    w->update_ui_loop();
    QCOMPARE(w->trade_queue->size(), std::size_t(1));
    const OrderTask task = w->trade_queue->take();
    QCOMPARE(task.code, code);
    QCOMPARE(task.trans_type, recorded == "BUY" ? QString("SELL") : QString("BUY"));
    QCOMPARE(task.mobile, QString(demo::kDemoMobile));
    QVERIFY(has_line_starting(log, "AUTO-TRADE [" + name + "]: Signal Change '" + to_std(prev)));
}

// A new user's day with a per-script limit of 2 in kova_client.ini: two automatic orders of a
// script go to the broker and into the journal, the third stops trading with a box that says
// why, and the stop is still there after a restart.
void TestEndToEnd::per_script_limit_stops_trading_and_the_stop_outlives_a_restart() {
    test::WindowFixture fx;
    test::FakeBroker broker;
    QVERIFY(broker.start());
    broker.set_reply("POST", test::FakeBroker::angel_place_order,
                     test::FakeBroker::Reply::json({{"status", true},
                                                    {"message", "SUCCESS"},
                                                    {"data", {{"orderid", "240611000000042"}}}}));
    // The settings file as a user would write it; kept out of the application directory, which
    // test programs running side by side share.
    const QString ini = fx.work_path("kova_client.ini");
    QVERIFY(
        test::WindowFixture::write_file(ini, "[angelone]\napi_root=" + broker.root().toUtf8() +
                                                 "\n[trading]\nmax_orders_per_script_per_day=2\n"));
    const AppSettings before = AppSettings::current();
    AppSettings::replace_current(AppSettings::load_from(ini));
    QCOMPARE(AppSettings::current().max_orders_per_script_per_day, 2);
    const QString mobile = demo::kDemoMobile;

    demo::DemoServer server(quick_demo(fx, 600, 900, 7));
    QVERIFY(server.listen());
    // Steps past the per-script guard between flips without waiting for it.
    double now = 1'700'000'000.0;
    auto make = [&] {
        return fx.make_window(
            [&now](MainWindow::Options& o) { o.wall_clock = [&now] { return now += 4; }; });
    };
    auto w = make();
    // The restart finds the data file the first session kept.
    auto log_in = [&] {
        test::DashboardDriver drive(*w);
        QVERIFY2(drive.store_broker_record(mobile, test::angel_record, true),
                 qPrintable(drive.error()));
        QVERIFY2(drive.open_dashboard("127.0.0.1:" + QString::number(server.port()), mobile,
                                      demo::kDemoPassword),
                 qPrintable(drive.error()));
    };
    log_in();
    QTest::mouseClick(w->page_dash->nav_btns.value("Investment"), Qt::LeftButton);
    QTableWidget* inv = w->page_dash->tbl_inv;
    QTRY_VERIFY_WITH_TIMEOUT(inv->rowCount() >= 25, 5000);
    const QString code = inv->item(0, 1)->text();
    QTest::mouseClick(qobject_cast<QPushButton*>(inv->cellWidget(0, 10)), Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(w->trading_stop().stopped, 20000);
    // Two placed, each a notice; the limit, a box the user must see.
    QTRY_COMPARE_WITH_TIMEOUT(test::WindowFixture::notices(*w).size(), 2, 5000);
    for (const QString& n : test::WindowFixture::notices(*w))
        QVERIFY2(n.contains(": placed, order "), qPrintable(n));
    QTRY_COMPARE_WITH_TIMEOUT(fx.presenter->boxes.size(), 1, 5000);
    QCOMPARE(fx.presenter->boxes[0].title, QString("Daily Limit Reached"));
    QVERIFY2(fx.presenter->boxes[0].text.contains("limit of 2 automatic orders for one script"),
             qPrintable(fx.presenter->boxes[0].text));
    QCOMPARE(broker.requests_to("POST", test::FakeBroker::angel_place_order).size(), size_t(2));

    QTest::mouseClick(w->page_dash->nav_btns.value("Position"), Qt::LeftButton);
    w->resize(1280, 800);
    w->grab().save(QDir::temp().filePath("kova_stopped_dashboard.png"));
    QTest::mouseClick(w->page_dash->btn_journal, Qt::LeftButton);
    QTableWidget* journal = w->journal_dialog->tbl_journal;
    QStringList events;
    for (int r = 0; r < journal->rowCount(); ++r)
        events << journal->item(r, 7)->text();
    QCOMPARE(events, (QStringList{"placed", "sent", "queued", "placed", "sent", "queued"}));
    QCOMPARE(journal->item(0, 2)->text().endsWith("(" + code + ")"), true);
    w->journal_dialog->grab().save(QDir::temp().filePath("kova_journal_demo.png"));

    // Restart: still stopped, and nothing trades.
    w.reset();
    fx.presenter->boxes.clear();
    LogCapture log;
    w = make();
    log_in();
    QVERIFY(w->trading_stop().stopped);
    QVERIFY(w->page_dash->trading_bar->lbl_banner->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(has_line_starting(log, "AUTO-HELD ["), 10000); // a flip came
    QCOMPARE(broker.requests_to("POST", test::FakeBroker::angel_place_order).size(), size_t(2));
    QCOMPARE(w->trade_queue->size(), size_t(0));
    AppSettings::replace_current(before);
}

// A new user's whole day with no account anywhere: sign-up and login at the demo, the broker
// login dialog with a TOTP code, an automatic order filled by the paper broker and its position
// in the table, a limit order of a second terminal pending in the table, modified and cancelled
// from there, and a history batch answered with candles.
void TestEndToEnd::a_new_users_day_at_the_paper_broker() {
    LogCapture log;
    test::WindowFixture fx;
    demo::DemoOptions demo_options = quick_demo(fx, 1500, 2500, 7);
    demo_options.history = true;
    demo_options.history_every_ms = 700;
    demo::DemoServer server(demo_options);
    QVERIFY(server.listen());
    demo::PaperOptions paper_options;
    paper_options.port = 0;
    demo::PaperBroker paper(server.catalog(), paper_options);
    QVERIFY(paper.start());
    test::follow_demo_prices(server, paper, this);
    const test::BrokerRootsAt roots(paper.root());

    auto w = fx.make_window([](MainWindow::Options& o) {
        o.portfolio_poll_ms = 250;
        o.order_update_refresh_ms = 50;
        o.history_timings.pause = std::chrono::milliseconds(1);
        o.history_timings.rate_limited_pause = std::chrono::milliseconds(5);
    });
    test::DashboardDriver drive(*w);
    QVERIFY2(drive.connect("127.0.0.1:" + QString::number(server.port())),
             qPrintable(drive.error()));

    // Sign up on the client's own screen, then log in with the new account.
    const QString mobile = "9000000101", password = "paper-123", name = "Paper Trader";
    QTest::mouseClick(w->page_login->btn_signup_link, Qt::LeftButton);
    QCOMPARE(w->stack->currentWidget(), w->page_signup);
    QTest::keyClicks(w->page_signup->s_mobile, mobile);
    QTest::keyClicks(w->page_signup->s_name, name);
    w->page_signup->s_broker->setCurrentIndex(w->page_signup->s_broker->findText("ANGELONE"));
    QTest::keyClicks(w->page_signup->s_pass, password);
    QTest::mouseClick(w->page_signup->btn_register, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w->stack->currentWidget(), w->page_login, 5000);
    QCOMPARE(fx.presenter->boxes.size(), 1);
    QCOMPARE(fx.presenter->boxes[0].title, QString("Account Created"));
    fx.presenter->boxes.clear();

    QVERIFY2(drive.open_dashboard(QString(), mobile, password), qPrintable(drive.error()));
    QCOMPARE(w->page_dash->lbl_client_name->text(), name);
    QCOMPARE(w->page_dash->lbl_broker_name->text(), QString("ANGELONE"));
    QCOMPARE(w->page_dash->light_server->color(), QString("green"));
    QVERIFY(fx.presenter->boxes.isEmpty());

    QTest::mouseClick(w->page_dash->btn_broker_login, Qt::LeftButton);
    QPointer<BrokerDialog> dialog = w->broker_access().dialog;
    QVERIFY(dialog);
    QVERIFY(dialog->txt_totp);
    QTest::keyClicks(dialog->txt_login, demo::kPaperLoginId);
    QTest::keyClicks(dialog->txt_password, demo::kPaperPassword);
    QTest::keyClicks(dialog->txt_api_key, demo::kPaperApiKey);
    QTest::keyClicks(dialog->txt_totp, demo::kPaperTotpSecret);
    QTest::mouseClick(dialog->btn_connect, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!fx.presenter->boxes.isEmpty(), 5000);
    QCOMPARE(fx.presenter->boxes.back().text, QString("Broker Connected & Saved!"));
    QCOMPARE(paper.http().requests_to("POST", test::FakeBroker::angel_login).size(),
             std::size_t(1));
    QCOMPARE(w->page_dash->light_broker->color(), QString("green"));
    const std::size_t lines_at_broker_login = log.lines().size();

    // The next flip of a script on automatic sends an order; the paper broker fills it at once,
    // and the position reaches the net positions table with the funds it moved.
    QTest::mouseClick(w->page_dash->nav_btns.value("Investment"), Qt::LeftButton);
    QTableWidget* inv = w->page_dash->tbl_inv;
    QTRY_VERIFY_WITH_TIMEOUT(inv->rowCount() >= 25, 5000);
    const QStringList inv_signals = column_texts(inv, 4);
    const auto it = std::find_if(inv_signals.begin(), inv_signals.end(),
                                 [](const QString& s) { return s == "BUY" || s == "SELL"; });
    QVERIFY(it != inv_signals.end());
    const int row = int(it - inv_signals.begin());
    const QString code = inv->item(row, 1)->text();
    const QString exchange = inv->item(row, 0)->text();
    QTest::mouseClick(qobject_cast<QPushButton*>(inv->cellWidget(row, 10)), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        !paper.http().requests_to("POST", test::FakeBroker::angel_place_order).empty(), 15000);
    const Json sent =
        paper.http().requests_to("POST", test::FakeBroker::angel_place_order)[0].json();
    QCOMPARE(QString::fromStdString(sent.value("symboltoken", "")), code);
    const QString symbol = QString::fromStdString(sent.value("tradingsymbol", ""));
    QVERIFY(has_line_starting(log, "PAPER: Order "));

    QTest::mouseClick(w->page_dash->nav_btns.value("Position"), Qt::LeftButton);
    QTableWidget* net = w->page_dash->tbl_net;
    QTRY_VERIFY_WITH_TIMEOUT(column_texts(net, 0).contains(symbol), 5000);
    const int net_row = int(column_texts(net, 0).indexOf(symbol));
    QVERIFY(net->item(net_row, 2)->text() != "0");
    QCOMPARE(net->item(net_row, 1)->text(),
             QString::fromStdString(sent.value("transactiontype", "")));
    QTRY_VERIFY_WITH_TIMEOUT(w->page_dash->lbl_avail->text() != QString("₹0.00"), 5000);

    // A second terminal of the same account leaves a buy limit far below the market: it waits.
    SmartConnect api{QString::fromLatin1(demo::kPaperApiKey),
                     w->broker_access().values.access_token};
    const auto price_of = [&](const QString& c) {
        for (const auto& [script, ltp] : server.market().prices())
            if (QString::fromStdString(script) == c)
                return ltp;
        return 0.0;
    };
    const QString limit = QString::number(std::floor(price_of(code) * 50) / 100, 'f', 2);
    const Json placed = api.placeOrder(Json{{"variety", "NORMAL"},
                                            {"tradingsymbol", to_std(symbol)},
                                            {"symboltoken", to_std(code)},
                                            {"transactiontype", "BUY"},
                                            {"exchange", to_std(exchange)},
                                            {"ordertype", "LIMIT"},
                                            {"producttype", "DELIVERY"},
                                            {"duration", "DAY"},
                                            {"price", to_std(limit)},
                                            {"quantity", "1"}});
    QVERIFY2(placed.value("status", false), placed.dump().c_str());
    const QString order_id = QString::fromStdString(placed["data"].value("orderid", ""));
    const auto book_row = [&]() -> Json {
        const Json book = api.orderBook();
        if (book.value("status", false))
            for (const Json& r : book["data"])
                if (r.value("orderid", "") == to_std(order_id))
                    return r;
        return Json();
    };
    QCOMPARE(QString::fromStdString(book_row().value("orderstatus", "")), QString("open"));

    // The automatic market order shows in the history at what it filled at (its own price is
    // 0), as complete, in green.
    Json filled;
    const Json book = api.orderBook();
    for (const Json& r : book["data"])
        if (r.value("tradingsymbol", "") == to_std(symbol) &&
            r.value("orderstatus", "") == "complete")
            filled = r;
    QVERIFY2(filled.is_object(), book.dump().c_str());
    QCOMPARE(filled["price"].get<double>(), 0.0);
    QTableWidget* history = w->page_dash->tbl_rej;
    const QString filled_id = QString::fromStdString(filled.value("orderid", ""));
    QTRY_VERIFY_WITH_TIMEOUT(row_of_order(history, filled_id) >= 0, 5000);
    const int filled_row = row_of_order(history, filled_id);
    QCOMPARE(history->item(filled_row, 4)->text(),
             QString::number(filled["averageprice"].get<double>(), 'f', 2));
    QCOMPARE(history->item(filled_row, 5)->text(), QString("Complete"));
    QCOMPARE(history->item(filled_row, 5)->foreground().color().name(), QString("#4caf50"));

    QTableWidget* pend = w->page_dash->tbl_pend;
    QTRY_VERIFY_WITH_TIMEOUT(row_of_order(pend, order_id) >= 0, 5000);
    QCOMPARE(pend->item(row_of_order(pend, order_id), 3)->text(), QString("1"));
    QCOMPARE(pend->item(row_of_order(pend, order_id), 4)->text().toDouble(), limit.toDouble());

    // Modify from the table: "M", the dialog's new quantity and price, "Submit Modification".
    fx.presenter->boxes.clear();
    QTest::mouseClick(action_button(pend, row_of_order(pend, order_id), "M"), Qt::LeftButton);
    QPointer<ModifyDialog> modify = w->findChild<ModifyDialog*>();
    QVERIFY(modify && modify->isVisible());
    QCOMPARE(modify->txt_qty->text(), QString("1"));
    const QString new_limit = QString::number(limit.toDouble() - 1, 'f', 2);
    modify->txt_qty->clear();
    QTest::keyClicks(modify->txt_qty, "2");
    modify->txt_price->clear();
    QTest::keyClicks(modify->txt_price, new_limit);
    QTest::mouseClick(modify->btn_submit, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(book_row().value("quantity", "") == "2", 5000);
    QCOMPARE(book_row()["price"].get<double>(), new_limit.toDouble());
    QCOMPARE(QString::fromStdString(book_row().value("orderstatus", "")), QString("open"));
    QTRY_VERIFY_WITH_TIMEOUT(row_of_order(pend, order_id) >= 0 &&
                                 pend->item(row_of_order(pend, order_id), 3)->text() == "2",
                             5000);
    QCOMPARE(pend->item(row_of_order(pend, order_id), 4)->text().toDouble(), new_limit.toDouble());
    QVERIFY(!fx.presenter->boxes.isEmpty());
    QCOMPARE(fx.presenter->boxes[0].title, QString("Order Update"));
    QVERIFY2(fx.presenter->boxes[0].text.startsWith("Order " + order_id + " modified: 2 at "),
             qPrintable(fx.presenter->boxes[0].text));

    // Cancel from the table: "C" and "Yes" to the question.
    fx.presenter->answers.push_back(true);
    QTest::mouseClick(action_button(pend, row_of_order(pend, order_id), "C"), Qt::LeftButton);
    QCOMPARE(fx.presenter->questions.back().title, QString("Confirm Cancel"));
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(book_row().value("orderstatus", "")),
                              QString("cancelled"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(row_of_order(pend, order_id) < 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(fx.presenter->boxes.size(), 2, 5000);
    QVERIFY2(fx.presenter->boxes[1].text == "Order " + order_id + " cancelled",
             qPrintable(fx.presenter->boxes[1].text));
    QTRY_VERIFY_WITH_TIMEOUT(row_of_order(w->page_dash->tbl_rej, order_id) >= 0, 5000);
    QCOMPARE(w->page_dash->tbl_rej->item(row_of_order(w->page_dash->tbl_rej, order_id), 5)->text(),
             QString("Cancelled"));

    // A history batch that came after the broker login is answered, every task with candles.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const std::vector<std::int64_t> rows = batch_rows_sent(log, lines_at_broker_login);
            if (rows.empty())
                return false;
            for (std::int64_t r : rows)
                if (!has_line_containing(log, "history answer for row " + std::to_string(r) +
                                                  ": success, "))
                    return false;
            return true;
        }(),
        10000);
    QVERIFY(log.starting_with("DEMO: history answer rejected").empty());
}

KOVA_WINDOW_TEST_MAIN(TestEndToEnd)
// The paper broker ends its sessions after a few seconds: the client says so once, turns the
// lamp red and sends nothing into the dead session; the signal change seen meanwhile waits on
// the banner and trades right after the next broker login.
void TestEndToEnd::a_dead_paper_session_holds_trading_until_the_next_login() {
    test::WindowFixture fx;
    demo::DemoServer server(quick_demo(fx, 1500, 2500, 11));
    QVERIFY(server.listen());
    demo::PaperOptions paper_options;
    paper_options.port = 0;
    paper_options.session_life = std::chrono::seconds(4);
    demo::PaperBroker paper(server.catalog(), paper_options);
    QVERIFY(paper.start());
    test::follow_demo_prices(server, paper, this);
    const test::BrokerRootsAt roots(paper.root());

    auto w = fx.make_window([](MainWindow::Options& o) { o.portfolio_poll_ms = 250; });
    test::DashboardDriver drive(*w);
    QCOMPARE(open_investment_page(drive, *w, server, 1), QString());
    QTableWidget* inv = w->page_dash->tbl_inv;
    const QString code = inv->item(0, 1)->text();
    QTest::mouseClick(qobject_cast<QPushButton*>(inv->cellWidget(0, 10)), Qt::LeftButton);

    const auto orders = [&] {
        return paper.http().requests_to("POST", test::FakeBroker::angel_place_order);
    };
    const auto log_in_at_broker = [&] {
        QTest::mouseClick(w->page_dash->btn_broker_login, Qt::LeftButton);
        QPointer<BrokerDialog> dialog = w->broker_access().dialog;
        QVERIFY(dialog);
        for (auto [field, text] : {std::pair{dialog->txt_login, demo::kPaperLoginId},
                                   std::pair{dialog->txt_password, demo::kPaperPassword},
                                   std::pair{dialog->txt_api_key, demo::kPaperApiKey},
                                   std::pair{dialog->txt_totp, demo::kPaperTotpSecret}}) {
            field->clear();
            QTest::keyClicks(field, text);
        }
        QTest::mouseClick(dialog->btn_connect, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 5000);
    };
    const auto expiry_alerts = [&] {
        return std::count_if(fx.presenter->boxes.begin(), fx.presenter->boxes.end(),
                             [](const auto& box) { return box.title == "Session Terminated"; });
    };

    log_in_at_broker();
    QTRY_COMPARE_WITH_TIMEOUT(w->page_dash->light_broker->color(), QString("green"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(expiry_alerts(), 1, 10000);
    QCOMPARE(w->page_dash->light_broker->color(), QString("red"));
    const std::size_t sent_while_alive = orders().size();

    // The script keeps flipping: its change waits, counted on the banner, and nothing is sent.
    QLabel* banner = w->page_dash->trading_bar->lbl_broker;
    QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible() && banner->text().endsWith("waiting."), 10000);
    QVERIFY2(banner->text().startsWith("Broker session expired at "), qPrintable(banner->text()));
    QTest::qWait(1000);
    QCOMPARE(orders().size(), sent_while_alive);
    QCOMPARE(expiry_alerts(), 1);

    // A new broker login trades the waiting change at once.
    log_in_at_broker();
    QTRY_VERIFY_WITH_TIMEOUT(orders().size() > sent_while_alive, 3000);
    QCOMPARE(QString::fromStdString(orders()[sent_while_alive].json().value("symboltoken", "")),
             code);
}

#include "tst_end_to_end.moc"
