// The Position page as a user sees it, against the fake broker: polls after login and on the
// timer, the session alert, modify and cancel from the pending table, and a slow broker.
#include "app/main_window.h"
#include "broker/http_transport.h"
#include "storage/app_settings.h"
#include "storage/json_text.h"
#include "storage/money_text.h"
#include "tests/support/broker_test_data.h"
#include "tests/support/dashboard_driver.h"
#include "tests/support/fake_broker.h"
#include "tests/support/window_fixture.h"
#include "tests/support/window_test_main.h"
#include "ui/modify_dialog.h"
#include "ui/notice_panel.h"
#include "ui/portfolio_summary.h"
#include "ui/status_light.h"
#include "ui/trading_bar.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

using namespace std::chrono_literals;
using namespace kova;
using kova::test::angel_record;
using kova::test::FakeBroker;
using kova::test::sharekhan_record;
using Reply = FakeBroker::Reply;
using Kind = MessagePresenter::Kind;

// QFETCH and addColumn carry these types through QVariant, which needs each of them declared as a
// metatype. The macro has to stand at global scope, so it comes before the anonymous namespace.
Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(std::string)

namespace {

// The ids are compared as plain strings and also go into the accepted login answer, so a test
// picks its broker by passing one of them.
const QString angel = QStringLiteral("ANGELONE");
const QString sharekhan = QStringLiteral("SHAREKHAN");

// The two brokers wrap their data differently: here "status" is a boolean, while the Sharekhan
// envelope below carries the number 200. A reply built with the wrong helper would not look like
// an answer from that broker.
Json angel_ok(const Json& data) {
    return Json{{"status", true}, {"message", "SUCCESS"}, {"errorcode", ""}, {"data", data}};
}

Json sharekhan_ok(const Json& data) {
    return Json{{"status", 200}, {"message", "ok"}, {"data", data}};
}

// Any id other than Sharekhan gets the Angel One record.
const Json& record_of(const QString& broker_id) {
    return broker_id == sharekhan ? sharekhan_record : angel_record;
}

// This is the concrete path of one request, used to count what arrived, unlike the "/.*" patterns
// used to script replies. Its 12345 is the same customer number the Sharekhan modify and cancel
// rows expect as customerId.
std::string funds_path(const QString& broker_id) {
    return broker_id == sharekhan ? FakeBroker::sharekhan_funds + "/NC/12345"
                                  : FakeBroker::angel_rms;
}

// The time is left to the caller because tests check how it is cut down: "02-Jan-2024 10:15:30"
// must show as "10:15:30". Exchange BSE and product DELIVERY matter too, since the modify test
// expects them back in the request.
Json angel_order(const char* id, const char* status, const char* time) {
    return Json{{"orderid", id},
                {"orderstatus", status},
                {"updatetime", time},
                {"tradingsymbol", "SBIN-EQ"},
                {"transactiontype", "BUY"},
                {"quantity", "5"},
                {"price", 512.5},
                {"symboltoken", "3045"},
                {"exchange", "BSE"},
                {"producttype", "DELIVERY"}};
}

// Quantities and codes are JSON numbers here, where the Angel One order has strings, and the side
// is "B", which the table must show as BUY. The time is fixed, so pending and finished rows both
// show 10:15:30.
Json sharekhan_order(const char* id, const char* status) {
    return Json{{"orderId", id},
                {"orderStatus", status},
                {"orderDateTime", "02/01/2024 10:15:30"},
                {"tradingSymbol", "SBIN"},
                {"buySell", "B"},
                {"orderQty", 5},
                {"orderPrice", 512.5},
                {"avgPrice", 0},
                {"scripCode", 3045},
                {"exchange", "NC"}};
}

// One funds record, one holding, one position, one pending and one finished order.
void script_portfolio(FakeBroker& broker, const QString& broker_id) {
    if (broker_id == angel) {
        // "net" becomes the available amount, ₹25,000.50, and "utilised" the used one, ₹1,200.00.
        broker.set_reply("GET", FakeBroker::angel_rms,
                         Reply::json(angel_ok(Json{{"net", "25000.5"}, {"utilised", "1200"}})));
        // The expected P/L follows from these numbers: (1410 - 1400) * 3 = 30.00.
        broker.set_reply("GET", FakeBroker::angel_holding,
                         Reply::json(angel_ok(Json::array({Json{{"tradingsymbol", "INFY-EQ"},
                                                                {"quantity", 3},
                                                                {"averageprice", 1400},
                                                                {"ltp", 1410}}}))));
        // The sign of netqty gives the side: "-2" must show as SELL with quantity 2. The pnl
        // agrees with the prices, (3500 - 3490) * 2 = 20.00, so the row holds together whichever
        // one is read.
        broker.set_reply("GET", FakeBroker::angel_position,
                         Reply::json(angel_ok(Json::array({Json{{"tradingsymbol", "TCS-EQ"},
                                                                {"netqty", "-2"},
                                                                {"avgnetprice", "3500"},
                                                                {"ltp", "3490"},
                                                                {"pnl", "20.00"}}}))));
        // One open and one rejected order in the same book, so the page has to split them between
        // the pending and finished tables.
        broker.set_reply("GET", FakeBroker::angel_order_book,
                         Reply::json(angel_ok(Json::array(
                             {angel_order("201", "open", "02-Jan-2024 10:15:30"),
                              angel_order("202", "rejected", "02-Jan-2024 09:20:00")}))));
        return;
    }
    // The margin comes as -1200 and must show as ₹1,200.00 used, without the sign.
    broker.set_reply("GET", FakeBroker::sharekhan_funds + "/.*",
                     Reply::json(sharekhan_ok(Json{{"cashPreviousSettlementExposure", 25000.5},
                                                   {"intradayMarginCash", -1200}})));
    // There is no last price in this record or in the trade below, so the expected rows repeat the
    // buy price as the last price and show a P/L of ₹0.00.
    broker.set_reply("GET", FakeBroker::sharekhan_holdings + "/.*",
                     Reply::json(sharekhan_ok(Json::array(
                         {Json{{"tradingSymbol", "INFY"}, {"aval", 3}, {"holdPrice", 1400}}}))));
    broker.set_reply("GET", FakeBroker::sharekhan_trades + "/.*",
                     Reply::json(sharekhan_ok(Json::array(
                         {Json{{"tradingSymbol", "TCS"}, {"netQty", -2}, {"avgPrice", 3500}}}))));
    broker.set_reply("GET", FakeBroker::sharekhan_reports + "/.*",
                     Reply::json(sharekhan_ok(Json::array({sharekhan_order("301", "Pending"),
                                                           sharekhan_order("302", "Rejected")}))));
}

// A cell without an item gives an empty string instead of being skipped, so positions in the list
// match column numbers. That is why the expected pending rows end with "": their last column holds
// buttons, not text.
QStringList row_texts(const QTableWidget* t, int row) {
    QStringList out;
    for (int c = 0; c < t->columnCount(); ++c)
        out << (t->item(row, c) ? t->item(row, c)->text() : QString());
    return out;
}

// Column 6 is the action column of the pending table. The result is null when the cell has no
// widget or no button with exactly this text, so a caller can check for presence with it.
QPushButton* action_button(const QTableWidget* t, int row, const QString& text) {
    QWidget* cell = t->cellWidget(row, 6);
    if (!cell)
        return nullptr;
    for (QPushButton* b : cell->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Each comparison adds 0 or 1, so the result is the number of boxes with exactly this title. Boxes
// of earlier steps in the same test stay in the list and are counted too.
int count_boxes(const test::RecordingPresenter& p, const QString& title) {
    int n = 0;
    for (const auto& b : p.boxes)
        n += b.title == title;
    return n;
}

} // namespace

// Qt Test runs the private slots by name: initTestCase once, init and cleanup around each test and
// each data row, and a slot ending in _data just to supply the rows of its namesake. Renaming a
// test without its _data slot breaks the pair.
class TestPortfolioWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void position_page_fills_after_login_and_on_every_tick_data();
    void position_page_fills_after_login_and_on_every_tick();
    void session_alert_once_until_the_next_connect_data();
    void session_alert_once_until_the_next_connect();
    void no_alert_for_a_token_replaced_while_the_poll_ran();
    void modify_and_cancel_data();
    void modify_and_cancel();
    void slow_broker_keeps_one_poll_and_the_newest_rows();
    void unreachable_broker_keeps_the_page_and_says_so_data();
    void unreachable_broker_keeps_the_page_and_says_so();
    void logout_clears_the_account();
    void everything_fits_at_1280_by_800_with_500_rows();
    void notices_show_newest_first_above_every_page();

private:
    std::unique_ptr<MainWindow> make_window(int poll_ms);
    void open_session(MainWindow& w, const QString& broker_id, const Json& record);
    bool wait_poll_done(MainWindow& w);

    // Started once and shared by all tests, so init has to wipe its script and recorded requests
    // before each one.
    std::unique_ptr<FakeBroker> broker_;
    // Rebuilt for each test, which gives every test an empty list of boxes, questions and answers.
    std::unique_ptr<test::WindowFixture> fx_;
};

void TestPortfolioWindow::initTestCase() {
    broker_ = std::make_unique<FakeBroker>();
    QVERIFY(broker_->start());
}

// Settings and the HTTP timeout are static state that outlives a test, so they are set afresh each
// time. A test that points the broker root elsewhere or shortens the timeout therefore cannot
// affect the next one. Both roots lead to the same fake broker.
void TestPortfolioWindow::init() {
    fx_ = std::make_unique<test::WindowFixture>();
    broker_->reset_script();
    broker_->clear_requests();
    AppSettings s = AppSettings::defaults();
    s.angelone_api_root = broker_->root();
    s.sharekhan_api_root = broker_->root();
    AppSettings::replace_current(s);
    HttpTransport::set_default_timeout(5s);
}

// Each test holds its window in a local variable, so the window is already gone when the fixture
// is released here.
void TestPortfolioWindow::cleanup() {
    fx_.reset();
    HttpTransport::set_default_timeout(10s);
}

// Tests that count polls pass 3'600'000 ms, one hour, so the timer stays out of the way and they
// start polls themselves. The 50 ms refresh delay has to stay well below the 300 ms some tests
// wait to prove that no refresh came.
std::unique_ptr<MainWindow> TestPortfolioWindow::make_window(int poll_ms) {
    return fx_->make_window([poll_ms](MainWindow::Options& o) {
        o.run_order_worker = false;
        o.portfolio_poll_ms = poll_ms;
        o.order_update_refresh_ms = 50;
    });
}

// The stored record is on disk before the login; the risk confirmation opens the dashboard,
// which polls a second later.
void TestPortfolioWindow::open_session(MainWindow& w, const QString& broker_id,
                                       const Json& record) {
    const QString mobile = QStringLiteral("98765");
    test::DashboardDriver drive(w);
    QVERIFY2(drive.store_broker_record(mobile, record), qPrintable(drive.error()));
    QVERIFY2(drive.open_dashboard_with_answer(
                 mobile, test::DashboardDriver::accepted(mobile, "Asha", broker_id)),
             qPrintable(drive.error()));
}

// qWaitFor keeps the event loop running, so the window can work on the poll's results meanwhile.
// It returns true at once if no poll is running, including before the first one has begun; that is
// why tests that need the poll after the login first wait 1100 ms. False means still running after
// 5 seconds.
bool TestPortfolioWindow::wait_poll_done(MainWindow& w) {
    return QTest::qWaitFor([&w] { return !w.portfolio_poll_running(); }, 5000);
}

void TestPortfolioWindow::position_page_fills_after_login_and_on_every_tick_data() {
    QTest::addColumn<QString>("broker_id");
    QTest::addColumn<QStringList>("holding");
    QTest::addColumn<QStringList>("position");
    QTest::addColumn<QStringList>("pending");
    QTest::addColumn<QStringList>("finished");
    QTest::addColumn<QString>("used");
    // Row by row, these are the replies of script_portfolio after formatting: prices get two
    // decimals, times lose their date, and status words are capitalised ("open" becomes "Open").
    // The empty last entry of the pending row is the button column.
    QTest::newRow("Angel One")
        << angel << QStringList{"INFY-EQ", "3", "1400.00", "1410.00", "₹30.00"}
        << QStringList{"TCS-EQ", "SELL", "2", "3500.00", "3490.00", "₹20.00"}
        << QStringList{"10:15:30", "SBIN-EQ", "BUY", "5", "512.50", "Open", ""}
        << QStringList{"09:20:00", "SBIN-EQ", "BUY", "5", "512.50", "Rejected"} << "₹1,200.00";
    QTest::newRow("Sharekhan") << sharekhan
                               << QStringList{"INFY", "3", "1400.00", "1400.00", "₹0.00"}
                               << QStringList{"TCS", "SELL", "2", "3500.00", "3500.00", "₹0.00"}
                               << QStringList{"10:15:30", "SBIN",    "BUY", "5",
                                              "512.50",   "Pending", ""}
                               << QStringList{"10:15:30", "SBIN", "BUY", "5", "512.50", "Rejected"}
                               << "₹1,200.00";
}

void TestPortfolioWindow::position_page_fills_after_login_and_on_every_tick() {
    QFETCH(QString, broker_id);
    script_portfolio(*broker_, broker_id);
    // A tick of 300 ms is short enough for the further polls expected at the end to arrive well
    // inside the 5 second limit.
    auto w = make_window(300);
    open_session(*w, broker_id, record_of(broker_id));
    DashboardPage* d = w->page_dash;

    // Only this table is waited for. The checks after it compare at once, so they rely on the
    // finished orders not showing before the rest of the poll's sections.
    QTRY_COMPARE_WITH_TIMEOUT(d->tbl_rej->rowCount(), 1, 5000);
    QCOMPARE(d->lbl_avail->text(), QString("₹25,000.50"));
    QTEST(d->lbl_used->text(), "used");
    QCOMPARE(d->tbl_hold->rowCount(), 1);
    QTEST(row_texts(d->tbl_hold, 0), "holding");
    QCOMPARE(d->tbl_net->rowCount(), 1);
    QTEST(row_texts(d->tbl_net, 0), "position");
    QCOMPARE(d->tbl_pend->rowCount(), 1);
    QTEST(row_texts(d->tbl_pend, 0), "pending");
    // The button column reads as empty text in the row comparison above, so the two buttons need a
    // check of their own.
    QVERIFY(action_button(d->tbl_pend, 0, "M") && action_button(d->tbl_pend, 0, "C"));
    QTEST(row_texts(d->tbl_rej, 0), "finished");
    // One holding and one position: the two totals are their P/L.
    QCOMPARE(d->summary->lbl_holdings_pl->text(), row_texts(d->tbl_hold, 0)[4]);
    QCOMPARE(d->summary->lbl_day_pl->text(), row_texts(d->tbl_net, 0)[5]);
    if (broker_id == sharekhan) {
        // The server hears of the funds on every Sharekhan poll; no link here, so it is
        // dropped, and the poll carries on.
        QVERIFY(broker_->requests_to("GET", FakeBroker::sharekhan_reports + "/12345").size() >= 1);
    }

    // The timer keeps polling.
    const size_t seen = broker_->requests_to("GET", funds_path(broker_id)).size();
    // Two more requests are required because the first could still belong to a poll that was under
    // way when the count was taken; the second must come from a later tick.
    QTRY_VERIFY_WITH_TIMEOUT(broker_->requests_to("GET", funds_path(broker_id)).size() >= seen + 2,
                             5000);
    // A normal run of polls must not open a single box.
    QCOMPARE(fx_->presenter->boxes.size(), 0);
}

// Each row replaces the answer of one path and says whether that answer means the session has
// ended. The path is a pattern for the fake broker, so the Sharekhan row can cover any customer
// path.
void TestPortfolioWindow::session_alert_once_until_the_next_connect_data() {
    QTest::addColumn<QString>("broker_id");
    QTest::addColumn<std::string>("path");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("alert");
    // Shared by the holdings and positions rows. It has "success" and "errorCode" where the
    // ordinary Angel One envelope has "status" and "errorcode", so recognising it must not depend
    // on the usual keys.
    const Reply token_refused = Reply::json(
        Json{{"success", false}, {"message", "Invalid Token"}, {"errorCode", "AG8001"}}, 401);
    // No HTTP error status is passed here, unlike in the 401 rows, so the message itself has to be
    // recognised as an expired session.
    QTest::newRow("Angel One: Invalid Session from the funds")
        << angel << FakeBroker::angel_rms
        << Reply::json(Json{{"status", false}, {"message", "Invalid Session"}}) << true;
    QTest::newRow("Angel One: token refused for the holdings")
        << angel << FakeBroker::angel_holding << token_refused << true;
    // By its status a refusal of any section ends the session, whatever its words.
    QTest::newRow("Angel One: token refused for the positions only")
        << angel << FakeBroker::angel_position << token_refused << true;
    QTest::newRow("Angel One: plain Unauthorized at HTTP 401")
        << angel << FakeBroker::angel_rms << Reply::text("Unauthorized", 401) << true;
    // The text says "Access denied", yet status 429 means too many requests. Taking it for an
    // expiry would send the user to log in again for nothing.
    QTest::newRow("Angel One: a rate limit is no expiry")
        << angel << FakeBroker::angel_rms
        << Reply::text("Access denied because of exceeding access rate", 429) << false;
    QTest::newRow("Sharekhan: expired token refused")
        << sharekhan << FakeBroker::sharekhan_funds + "/.*"
        << Reply::json(Json{{"status", 401},
                            {"message", "Access token is expired"},
                            {"errorType", "auth_error"}},
                       401)
        << true;
}

void TestPortfolioWindow::session_alert_once_until_the_next_connect() {
    QFETCH(QString, broker_id);
    QFETCH(std::string, path);
    QFETCH(Reply, reply);
    QFETCH(bool, alert);
    // Scripted before the window exists, so the very first poll already meets this answer.
    broker_->set_reply("GET", path, reply);
    auto w = make_window(3'600'000);
    open_session(*w, broker_id, record_of(broker_id));
    // The lamp is green straight after the login, so the later red or amber is the work of the
    // polls.
    QCOMPARE(w->page_dash->light_broker->color(), QString("green"));

    // Three polls are started by hand, on top of the one after the login, and all get the same
    // answer. One box after all of them shows that the alert is held back while its flag is set.
    // processEvents delivers what the last poll left in the queue.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(wait_poll_done(*w));
        w->fetch_portfolio();
        QVERIFY(wait_poll_done(*w));
        QCoreApplication::processEvents();
    }
    const int once = alert ? 1 : 0;
    QCOMPARE(count_boxes(*fx_->presenter, "Session Terminated"), once);
    // The total equals the count by title, so no box of another kind was opened either.
    QCOMPARE(fx_->presenter->boxes.size(), once);
    // Seen with the window minimised too.
    QCOMPARE(fx_->notifier->titles().count("KOVA: Broker Session Expired"), once);
    if (!alert) {
        // Not an expiry: the page keeps its last data and says so, the lamp turns amber.
        QCOMPARE(w->page_dash->light_broker->color(), QString("#FFA500"));
        QVERIFY2(
            w->page_dash->trading_bar->lbl_broker->text().startsWith("Broker not reachable since "),
            qPrintable(w->page_dash->trading_bar->lbl_broker->text()));
        return;
    }
    const auto& box = fx_->presenter->boxes[0];
    QCOMPARE(box.kind, Kind::Warning);
    QCOMPARE(box.text, QString("<b>Broker Access Token Expired</b>"));
    QCOMPARE(box.informative,
             QString("The security token for your trading session is no longer valid.\n\n"
                     "Real-time data synchronization and order execution have been paused for "
                     "security.\nPlease click <b>Broker Login</b> to re-authenticate and resume "
                     "trading."));
    // An expired session turns the lamp red, as distinct from the amber of a broker that merely
    // fails to answer.
    QCOMPARE(w->page_dash->light_broker->color(), QString("red"));

    // A successful broker connect clears the flag; the next refusal alerts again.
    w->portfolio().expiry_alert_shown = false;
    w->fetch_portfolio();
    QVERIFY(wait_poll_done(*w));
    // The count is cumulative: the first box is still in the list, so 2 means exactly one new
    // alert.
    QTRY_COMPARE(count_boxes(*fx_->presenter, "Session Terminated"), 2);
}

void TestPortfolioWindow::no_alert_for_a_token_replaced_while_the_poll_ran() {
    auto w = make_window(3'600'000);
    open_session(*w, angel, angel_record);
    QTest::qWait(1100); // the poll that follows the login
    QVERIFY(wait_poll_done(*w));
    // The refusal is held back for 500 ms, which leaves time to swap the stored token while the
    // request that used the old one is still open.
    Reply refused = Reply::json(Json{{"status", false}, {"message", "Invalid Session"}});
    refused.delay = 500ms;
    broker_->set_reply("GET", FakeBroker::angel_rms, refused);
    broker_->clear_requests();

    w->fetch_portfolio();
    // The request must have reached the broker before the record is replaced. Otherwise the poll
    // could pick up the new token and the refusal would rightly count against it. Clearing the
    // requests just before makes the first one seen belong to this poll.
    QVERIFY(broker_->wait_for_requests(1, 5s));
    // A new broker login replaces the token while the refusal of the old one is on its way.
    Json renewed = angel_record;
    renewed["access_token"] = "angel-jwt-token-2";
    w->user_store()->put("broker_config", renewed);
    // With the flag cleared, the missing box cannot be explained by an alert already shown; it has
    // to come from the refused token no longer being the stored one.
    w->portfolio().expiry_alert_shown = false;
    QVERIFY(wait_poll_done(*w));
    QCoreApplication::processEvents();
    QCOMPARE(count_boxes(*fx_->presenter, "Session Terminated"), 0);

    // The new token refused: that is news.
    w->fetch_portfolio();
    // The same scripted refusal now answers a request made with the second token, so this time the
    // alert is due.
    QTRY_COMPARE_WITH_TIMEOUT(count_boxes(*fx_->presenter, "Session Terminated"), 1, 5000);
}

void TestPortfolioWindow::modify_and_cancel_data() {
    QTest::addColumn<QString>("broker_id");
    QTest::addColumn<Json>("record");
    QTest::addColumn<QString>("click");       // "C yes", "C no" or "M qty price"
    QTest::addColumn<std::string>("sent_to"); // empty: nothing reaches the broker
    QTest::addColumn<Json>("sent");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text"); // ending with "*": a prefix; empty: no box
    QTest::addColumn<bool>("refresh");
    QTest::addColumn<QString>("answer"); // "refusal", "failure" or empty: the built-in answer

    // A copy of the normal record with just the token emptied, so the "not logged in" row differs
    // from the others in nothing else.
    Json without_token = angel_record;
    without_token["access_token"] = "";
    // A null Json has no members to iterate over, so it suits the rows where no request is
    // expected.
    const Json nothing;

    QTest::newRow("Angel One cancel")
        << angel << angel_record << "C yes" << FakeBroker::angel_cancel_order
        << Json{{"variety", "NORMAL"}, {"orderid", "201"}} << Kind::Information << "Order Update"
        << "Order 201 cancelled" << true << QString();
    // The empty text leads the test into its early branch, which checks that there is no box and
    // no request. Kind, title and refresh are not looked at for this row.
    QTest::newRow("Angel One cancel answered No")
        << angel << angel_record << "C no" << std::string() << nothing << Kind::Information << ""
        << "" << false << QString();
    // Price and quantity are sent as strings here. BSE and DELIVERY are the values of the order
    // itself; a request with fixed defaults for exchange or product would fail this row.
    QTest::newRow("Angel One modify: the order's own exchange and product")
        << angel << angel_record << "M 7 511.5" << FakeBroker::angel_modify_order
        << Json{{"variety", "NORMAL"},       {"orderid", "201"},           {"ordertype", "LIMIT"},
                {"producttype", "DELIVERY"}, {"duration", "DAY"},          {"price", "511.5"},
                {"quantity", "7"},           {"tradingsymbol", "SBIN-EQ"}, {"symboltoken", "3045"},
                {"exchange", "BSE"}}
        << Kind::Information << "Order Update"
        << "Order 201 modified: 7 at 511.5" << true << QString();
    // The click text is "M" and two spaces. Splitting at each space gives "M", "" and "", so both
    // fields of the dialog are emptied before it is submitted.
    QTest::newRow("Angel One modify: emptied fields are not sent")
        << angel << angel_record << "M  " << std::string() << nothing << Kind::Warning
        << "Order Update"
        << "Modify not sent: Qty Required" << false << QString();
    QTest::newRow("Angel One modify: a price of 0 is not sent")
        << angel << angel_record << "M 5 0" << std::string() << nothing << Kind::Warning
        << "Order Update"
        << "Modify not sent: The new price '0' is not a positive number*" << false << QString();
    QTest::newRow("Sharekhan cancel")
        << sharekhan << sharekhan_record << "C yes" << FakeBroker::sharekhan_orders
        << Json{{"orderId", "301"}, {"customerId", 12345}, {"requestType", "CANCEL"}}
        << Kind::Information << "Order Update"
        << "Order 301 cancelled" << true << QString();
    // Sharekhan takes modify and cancel at the same path and tells them apart by requestType. The
    // quantity goes out as a number but the price as a string, and the comparison is strict about
    // that.
    QTest::newRow("Sharekhan modify")
        << sharekhan << sharekhan_record << "M 9 499.5" << FakeBroker::sharekhan_orders
        << Json{{"orderId", "301"},
                {"customerId", 12345},
                {"requestType", "MODIFY"},
                {"quantity", 9},
                {"price", "499.5"}}
        << Kind::Information << "Order Update"
        << "Order 301 modified: 9 at 499.5" << true << QString();
    // Nothing is sent, but the page is still expected to refresh, in contrast to the "not logged
    // in" row below.
    QTest::newRow("no broker") << QString("None") << angel_record << "C yes" << std::string()
                               << nothing << Kind::Warning << "Order Update"
                               << "Cancel refused: no broker is selected" << true << QString();
    QTest::newRow("not logged in")
        << angel << without_token << "C yes" << std::string() << nothing << Kind::Warning << "Error"
        << "Not Logged In" << false << QString();
    // A refusal is a proper answer from the broker, so its message is shown and the page
    // refreshes. In the next row the answer is a 502 page instead: the box says "failed", not
    // "refused", and no refresh follows.
    QTest::newRow("Angel One cancel refused by the broker")
        << angel << angel_record << "C yes" << FakeBroker::angel_cancel_order
        << Json{{"orderid", "201"}} << Kind::Warning << "Order Update"
        << "Cancel refused: Order not found" << true << "refusal";
    QTest::newRow("Angel One cancel that fails")
        << angel << angel_record << "C yes" << FakeBroker::angel_cancel_order
        << Json{{"orderid", "201"}} << Kind::Warning << "Order Update"
        << "Cancel failed: Broker request POST *" << false << "failure";
}

void TestPortfolioWindow::modify_and_cancel() {
    // The kind and title columns are not fetched here because QTEST reads them by column name
    // further down.
    QFETCH(QString, broker_id);
    QFETCH(Json, record);
    QFETCH(QString, click);
    QFETCH(std::string, sent_to);
    QFETCH(Json, sent);
    QFETCH(QString, text);
    QFETCH(bool, refresh);
    QFETCH(QString, answer);
    // The pending order the table shows comes from the broker's own order book.
    script_portfolio(*broker_, broker_id == sharekhan ? sharekhan : angel);
    // With an empty answer the fake broker's own reply to the POST stands; script_portfolio sets
    // replies for GET requests and leaves orders alone.
    if (answer == "refusal")
        broker_->set_reply("POST", sent_to,
                           Reply::json(Json{{"status", false},
                                            {"message", "Order not found"},
                                            {"errorcode", "AB1007"},
                                            {"data", nullptr}}));
    else if (answer == "failure")
        broker_->set_reply("POST", sent_to, Reply::text("<html>bad gateway</html>", 502));
    auto w = make_window(3'600'000);
    open_session(*w, broker_id, record);
    QTableWidget* pend = w->page_dash->tbl_pend;
    // Wait out the poll that follows the login, then show one pending order.
    QTest::qWait(1100);
    QVERIFY(wait_poll_done(*w));
    QCoreApplication::processEvents();
    // Publishing the row through the view's own signal puts a known order in the table whatever
    // the poll brought, including in the rows without a broker or a token. The Sharekhan order has
    // no symbol token, exchange or product, so its requests must do without them.
    emit w->portfolio().pending_read(OrderRows{
        broker_id == sharekhan
            ? OrderRow{"10:15:30", "SBIN", "BUY", "5", "512.50", "PENDING", "301", "", "", ""}
            : OrderRow{"10:15:30", "SBIN-EQ", "BUY", "5", "512.5", "OPEN", "201", "3045", "BSE",
                       "DELIVERY"}});
    // From here on, just the requests caused by the click are recorded. The poll counter below
    // likewise starts after the poll of the login, so any count above 0 is a refresh.
    broker_->clear_requests();
    int polls = 0;
    connect(&w->portfolio(), &PortfolioView::funds_read, [&polls] { ++polls; });

    const QStringList words = click.split(' ');
    if (words[0] == "C") {
        // The answer has to be queued before the click, because the question is asked and answered
        // while the click is being handled. The checks right after it depend on that.
        fx_->presenter->answers.push_back(words[1] == "yes");
        QTest::mouseClick(action_button(pend, 0, "C"), Qt::LeftButton);
        QCOMPARE(fx_->presenter->questions.size(), 1);
        QCOMPARE(fx_->presenter->questions[0].title, QString("Confirm Cancel"));
        // The rows re-sort at every poll: the question names the order it would cancel.
        const QString asked = fx_->presenter->questions[0].text;
        QVERIFY2(asked.startsWith("Are you sure you want to cancel this order?\n\nBUY 5 SBIN") &&
                     asked.endsWith(broker_id == sharekhan ? "Order 301" : "Order 201"),
                 qPrintable(asked));
    } else {
        QTest::mouseClick(action_button(pend, 0, "M"), Qt::LeftButton);
        // The click has returned and the dialog is still open, so it is modal without blocking the
        // caller. That is what lets the test fill in the fields and press the button.
        auto* dialog = w->findChild<ModifyDialog*>();
        QVERIFY(dialog && dialog->isVisible() && dialog->isModal());
        QCOMPARE(dialog->windowTitle(), "Modify " + row_texts(pend, 0)[1]);
        QCOMPARE(dialog->txt_qty->text(), QString("5"));
        // The price must be taken over exactly as the table shows it, not reformatted.
        QCOMPARE(dialog->txt_price->text(), row_texts(pend, 0)[4]);
        dialog->txt_qty->setText(words[1]);
        dialog->txt_price->setText(words[2]);
        QTest::mouseClick(dialog->btn_submit, Qt::LeftButton);
    }

    // Absence cannot be waited for, so the test allows 300 ms for a box or request to appear and
    // then requires that there is none.
    if (text.isEmpty()) {
        QTest::qWait(300);
        QCOMPARE(fx_->presenter->boxes.size(), 0);
        QCOMPARE(broker_->requests().size(), size_t(0));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(fx_->presenter->boxes.size(), 1, 5000);
    const auto box = fx_->presenter->boxes[0];
    QTEST(box.kind, "kind");
    QTEST(box.title, "title");
    // A trailing "*" means the rest of the text varies: the star is cut off and what remains has
    // to be the beginning of the box text.
    if (text.endsWith('*'))
        QVERIFY2(box.text.startsWith(text.chopped(1)), qPrintable(box.text));
    else
        QCOMPARE(box.text, text);

    const auto requests = broker_->requests();
    // requests() holds every kind of request, so a stray GET would fail this as well as an order
    // that should not have gone out.
    if (sent_to.empty()) {
        QCOMPARE(requests.size(), size_t(0));
    } else {
        const auto posts = broker_->requests_to("POST", sent_to);
        QCOMPARE(posts.size(), size_t(1));
        const Json body = posts[0].json();
        // Just the listed members are compared, so the body may hold more. The refused and failing
        // rows use this to check the order id alone.
        for (auto it = sent.begin(); it != sent.end(); ++it)
            QVERIFY2(body.contains(it.key()) && body[it.key()] == it.value(),
                     (it.key() + " in " + body.dump()).c_str());
        // The failure text quotes the request, so the box is also checked for a piece of the
        // access token, which must not be shown to the user.
        QVERIFY(!box.text.contains("token-1"));
    }
    // At least one poll is asked for, not an exact number, since the funds signal may come more
    // than once per poll.
    if (refresh) {
        // A Sharekhan poll publishes its funds twice.
        QTRY_VERIFY_WITH_TIMEOUT(polls >= 1, 5000);
    } else {
        QTest::qWait(300);
        QCOMPARE(polls, 0);
    }
}

void TestPortfolioWindow::slow_broker_keeps_one_poll_and_the_newest_rows() {
    // The first order book answer is late and stale; every later one is fresh.
    script_portfolio(*broker_, angel);
    broker_->set_reply(
        "GET", FakeBroker::angel_order_book,
        Reply::json(angel_ok(Json::array({angel_order("NEW", "open", "x 10:00:01")}))));
    Reply late = Reply::json(angel_ok(Json::array({angel_order("OLD", "open", "x 10:00:00")})));
    late.delay = 800ms;
    broker_->queue_reply("GET", FakeBroker::angel_order_book, late);

    // The counters are atomic because the hook is called by the fake broker, possibly outside the
    // test's own thread.
    std::atomic<int> started{0}, book_asked{0}, most_in_flight{0};
    broker_->on_request([&](const FakeBroker::Request& r) {
        if (r.path == FakeBroker::angel_rms) {
            // A poll counts as open from its funds request until its order book request. While one
            // poll runs this gives 1 - 0 = 1; a second funds request before the first poll has
            // asked for its order book would give 2 - 0 = 2.
            const int in_flight = ++started - book_asked;
            if (in_flight > most_in_flight)
                most_in_flight = in_flight;
        } else if (r.path == FakeBroker::angel_order_book) {
            ++book_asked;
        }
    });

    auto w = make_window(100); // ticks far faster than the broker answers
    QStringList shown;         // the pending order each publication showed
    // Connected before the login so that the first publication is caught as well. An empty
    // publication is noted as "-", which would show up in the check that the first entry is OLD.
    connect(&w->portfolio(), &PortfolioView::pending_read, [&shown](const OrderRows& rows) {
        shown << (rows.empty() ? QString("-") : rows[0].OrderId);
    });
    open_session(*w, angel, angel_record);

    // The window answers while the broker is silent: every "Refresh All" returns at once.
    QElapsedTimer clock;
    clock.start();
    qint64 slowest = 0;
    // The loop lasts 1500 ms so that it runs past the one second before the login's poll and into
    // the late answer. Just the click is timed; the 20 ms wait between clicks lets timers and
    // results through.
    while (clock.elapsed() < 1500) {
        QElapsedTimer one;
        one.start();
        QTest::mouseClick(w->page_dash->btn_refresh_all, Qt::LeftButton);
        slowest = std::max(slowest, one.elapsed());
        QTest::qWait(20);
    }
    QTRY_VERIFY_WITH_TIMEOUT(shown.contains("NEW"), 5000);
    // The hook refers to local variables of this test while the broker lives on, so it is removed
    // before they go out of scope.
    broker_->on_request({});

    // The late answer takes 800 ms. A click that waited for it would be far over 100 ms, while
    // ordinary handling stays well under.
    QVERIFY2(slowest < 100, qPrintable(QString::number(slowest)));
    QCOMPARE(most_in_flight.load(), 1);
    QCOMPARE(shown.first(), QString("OLD"));
    // Once the fresh rows are shown, the stale ones never come back.
    QVERIFY2(!shown.mid(shown.indexOf("NEW")).contains("OLD"), qPrintable(shown.join(',')));
    QCOMPARE(row_texts(w->page_dash->tbl_pend, 0)[0], QString("10:00:01"));
}

namespace {

// What a busy account shows: long script names, amounts in lakhs and crores, both signs.
PortfolioRows busy_positions(int n, bool with_type) {
    PortfolioRows rows;
    for (int i = 0; i < n; ++i) {
        // Every third row, beginning with row 0, is a loss: row 0 has -1234567.89 and row 1 has
        // 1234568.89. Both signs are needed because a minus makes the text wider.
        const double pl = (i % 3 ? 1 : -1) * (1234567.89 + i);
        // Every seventh row, again from row 0, gets the long option name. Holdings are built
        // without a type, so that field stays empty. The P/L is given both as formatted text and
        // as a number.
        rows.push_back({i % 7 ? QStringLiteral("SCRIPT%1-EQ").arg(i)
                              : QStringLiteral("BANKNIFTY26DEC2024-52500-CE-LONG-%1").arg(i),
                        with_type ? (i % 2 ? "BUY" : "SELL") : "", QString::number(10000 + i),
                        "124567.50", "125678.25", format_rupees(pl), pl});
    }
    return rows;
}

OrderRows busy_orders(int n, bool pending) {
    const char* finished[] = {"COMPLETE", "REJECTED", "CANCELLED"};
    OrderRows rows;
    // The row number is turned into seconds after 09:00:00, so every row has its own time: row 61
    // is 09:01:01 and row 499 is 09:08:19. Row 0 has both the long script name and the longest
    // pending status.
    for (int i = 0; i < n; ++i)
        rows.push_back({QStringLiteral("%1:%2:%3")
                            .arg(9 + i / 3600, 2, 10, QChar('0'))
                            .arg(i / 60 % 60, 2, 10, QChar('0'))
                            .arg(i % 60, 2, 10, QChar('0')),
                        i % 5 ? QStringLiteral("RELIANCE-EQ")
                              : QStringLiteral("NIFTY26DEC2024-24500-PE-WEEKLY-%1").arg(i),
                        i % 2 ? "BUY" : "SELL", QString::number(1000 + i), "124567.50",
                        pending ? (i % 4 ? "OPEN" : "TRIGGER PENDING") : finished[i % 3],
                        QString::number(2600000000000LL + i), "3045", "NSE", "DELIVERY"});
    // The 13-digit order ids are beyond 32 bits, hence the LL constant above.
    return rows;
}

} // namespace

void TestPortfolioWindow::everything_fits_at_1280_by_800_with_500_rows() {
    auto w = make_window(3'600'000);
    w->resize(1280, 800);
    w->show();
    // No login takes place in this test; the dashboard is brought to the front directly and the
    // signals below stand in for a poll.
    w->stack->setCurrentWidget(w->page_dash);
    DashboardPage* d = w->page_dash;
    d->switch_tab(QStringLiteral("Position"));
    // The notices matter for the layout: the panel above the page takes height away from the
    // tables.
    for (int i = 0; i < 3; ++i)
        w->post_notice(NoticeKind::Success, QStringLiteral("BUY 1 SBIN-EQ (DELIVERY) at market"));
    emit w->portfolio().funds_read(QStringLiteral("1000000.00"), QStringLiteral("123456.78"));
    emit w->portfolio().holdings_read(busy_positions(500, false));
    emit w->portfolio().pending_read(busy_orders(500, true));
    emit w->portfolio().finished_read(busy_orders(500, false));
    emit w->portfolio().positions_read(busy_positions(500, true));
    // The day's total comes first and the holdings total second; the negative one is checked on
    // the day label below.
    emit w->portfolio().totals_read(PortfolioTotals{-12345678.9, 98765432.1});
    // Gives the layout and the column widths time to settle before anything is measured.
    QTest::qWait(50);
    // The window grows if its contents demand more than it has, so an unchanged size proves that
    // the page's minimum fits into 1280 by 800.
    QCOMPARE(w->size(), QSize(1280, 800));

    for (QTableWidget* t : {d->tbl_hold, d->tbl_net, d->tbl_pend, d->tbl_rej}) {
        QCOMPARE(t->rowCount(), 500);
        QVERIFY2(!t->horizontalScrollBar()->isVisible(), qPrintable(t->objectName()));
        // A scroll bar can be switched off and still have something to scroll to. A maximum of 0
        // shows that no column is hidden beyond the right edge.
        QCOMPARE(t->horizontalScrollBar()->maximum(), 0);
        QHeaderView* h = t->horizontalHeader();
        int total = 0;
        for (int c = 0; c < t->columnCount(); ++c) {
            total += h->sectionSize(c);
            const QString header = t->horizontalHeaderItem(c)->text();
            // Headers are never cut; the script column keeps enough to tell the script.
            if (header == "Script")
                QVERIFY2(h->sectionSize(c) >= 60, qPrintable(QString::number(h->sectionSize(c))));
            else
                QVERIFY2(h->sectionSize(c) >= h->sectionSizeHint(c), qPrintable(header));
        }
        QVERIFY(total <= t->viewport()->width());
        // Some rows of every table show without scrolling the page.
        QVERIFY(t->viewport()->height() >= 3 * t->rowHeight(0));
    }
    // The first pending order's buttons are there to click.
    const QRect window_area = w->rect();
    for (const char* text : {"M", "C"}) {
        QPushButton* b = action_button(d->tbl_pend, 0, text);
        QVERIFY(b && b->isVisible());
        // The button is measured twice: against the table's viewport, where a too narrow column or
        // table would cut it off, and against the window, in case the table itself reaches past
        // the edge.
        const QRect in_view(b->mapTo(d->tbl_pend->viewport(), QPoint(0, 0)), b->size());
        QVERIFY(d->tbl_pend->viewport()->rect().contains(in_view));
        const QRect in_window(b->mapTo(w.get(), QPoint(0, 0)), b->size());
        QVERIFY(window_area.contains(in_window));
    }
    QVERIFY(d->notice_panel->isVisible());
    // Amounts are grouped in the Indian way, three digits and then pairs: 12345678.9 becomes
    // 1,23,45,678.90, with the minus in front of the rupee sign.
    QCOMPARE(d->summary->lbl_day_pl->text(), QString("−₹1,23,45,678.90"));
    QVERIFY(d->summary->lbl_day_pl->isVisible());
    // The right end of the holdings total must lie inside the page, since a label that runs over
    // the edge would still count as visible.
    QVERIFY(d->summary->lbl_holdings_pl->geometry().right() < d->view_pos->width());
}

void TestPortfolioWindow::notices_show_newest_first_above_every_page() {
    auto w = make_window(3'600'000);
    w->resize(1280, 800);
    w->show();
    w->stack->setCurrentWidget(w->page_dash);
    DashboardPage* d = w->page_dash;
    QListWidget* list = d->notice_panel->lst_notices;
    // The placeholder is an ordinary list item, so an empty log gives a count of 1, not 0. Having
    // no icon sets it apart from a real notice.
    QCOMPARE(list->count(), 1); // the empty list says what will show there
    QVERIFY(list->item(0)->icon().isNull());

    w->post_notice(NoticeKind::Success, QStringLiteral("BUY 1 RELIANCE-EQ placed"));
    // The raw broker answer is posted as it is; the list is expected to show just its message,
    // "Insufficient funds".
    w->post_notice(NoticeKind::Failure,
                   QStringLiteral(R"({"status":false,"message":"Insufficient funds"})"));
    w->post_notice(NoticeKind::Info, QStringLiteral("line one\nline two"));

    // Three items, not four, so the placeholder went away with the first notice.
    QCOMPARE(w->notice_log().entries().size(), size_t(3));
    QCOMPARE(list->count(), 3);
    // The log keeps the newest entry at the front, so this is the time of the notice posted last,
    // which must be item 0 of the list.
    const QString time = w->notice_log().entries().front().time_text();
    QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(time).hasMatch());
    // A notice takes one line in the list, so the line break is replaced by a dash.
    QCOMPARE(list->item(0)->text(), time + "   line one — line two");
    QVERIFY(list->item(1)->text().endsWith("   Insufficient funds"));
    QVERIFY(list->item(2)->text().endsWith("   BUY 1 RELIANCE-EQ placed"));
    // Success and failure look different: their marks, and a failure's text is red.
    QVERIFY(list->item(1)->icon().pixmap(14).toImage() !=
            list->item(2)->icon().pixmap(14).toImage());
    QCOMPARE(list->item(1)->foreground().color().name(), QString("#ff6b6b"));
    QVERIFY(list->item(2)->foreground().color() != list->item(1)->foreground().color());
    QCOMPARE(d->notice_panel->lbl_title->text(), QString("NOTICES (3)"));

    // Above every page, and nothing took the focus or opened a box.
    for (const QString& page : DashboardPage::page_names()) {
        d->switch_tab(page);
        QVERIFY2(d->notice_panel->isVisible(), qPrintable(page));
    }
    QCOMPARE(fx_->presenter->boxes.size(), 0);
    // Notices arrive while the user may be typing, so the list must not take the keyboard focus.
    QVERIFY(!list->hasFocus());
}

// A broker that answers once and then cannot be reached never empties the page: the last rows
// and funds stay, marked as not live, until the next good poll.
void TestPortfolioWindow::unreachable_broker_keeps_the_page_and_says_so_data() {
    QTest::addColumn<QString>("failure");
    QTest::newRow("closed port") << "closed";
    QTest::newRow("no answer in time") << "timeout";
    QTest::newRow("HTTP 500") << "500";
}

// The page is captured as text after a good poll, the broker is made to fail in one of three ways,
// and the page is compared with the capture. Then the broker is restored and the same comparison
// is made again.
void TestPortfolioWindow::unreachable_broker_keeps_the_page_and_says_so() {
    QFETCH(QString, failure);
    script_portfolio(*broker_, angel);
    auto w = make_window(3'600'000);
    open_session(*w, angel, angel_record);
    QTest::qWait(1100); // the poll that follows the login
    QVERIFY(wait_poll_done(*w));
    QCoreApplication::processEvents();
    DashboardPage* d = w->page_dash;
    // The two funds labels come first, followed by one joined line per table row in a fixed table
    // order, so two captures can be compared as whole lists.
    const auto page = [d] {
        QStringList cells{d->lbl_avail->text(), d->lbl_used->text()};
        for (QTableWidget* t : {d->tbl_hold, d->tbl_net, d->tbl_pend, d->tbl_rej})
            for (int r = 0; r < t->rowCount(); ++r)
                cells << row_texts(t, r).join('|');
        return cells;
    };
    const QStringList live = page();
    // More than two entries means that the tables hold rows. Without this an empty page would pass
    // the later comparisons.
    QVERIFY2(live.size() > 2 && live[0] == "₹25,000.50", qPrintable(live.join('\n')));
    QCOMPARE(d->light_broker->color(), QString("green"));
    QVERIFY(!d->trading_bar->lbl_broker->isVisible());

    QTcpServer closed;
    if (failure == "closed") {
        // Listening for a moment makes the system hand out a free port. Once it is closed again,
        // nothing is there and a connection to it is refused.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString root = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        AppSettings s = AppSettings::current();
        s.angelone_api_root = root;
        AppSettings::replace_current(s);
    } else {
        // In the timeout case the answer itself is well formed but holds no rows, and comes after
        // 1 s against a limit of 300 ms. Were it used after all, the tables would empty and the
        // comparison with the capture would fail.
        Reply down = failure == "500"
                         ? Reply::json(Json{{"status", false}, {"message", "Internal error"}}, 500)
                         : Reply::json(angel_ok(Json::array()));
        if (failure == "timeout") {
            HttpTransport::set_default_timeout(300ms);
            down.delay = 1s;
        }
        // All four sections fail, so nothing on the page can have been renewed by this poll.
        for (const std::string& path : {FakeBroker::angel_rms, FakeBroker::angel_holding,
                                        FakeBroker::angel_position, FakeBroker::angel_order_book})
            broker_->set_reply("GET", path, down);
    }
    w->fetch_portfolio();
    QVERIFY(wait_poll_done(*w));
    QTRY_VERIFY(d->trading_bar->lbl_broker->isVisible());
    QCOMPARE(page(), live);
    QVERIFY2(QRegularExpression("^Broker not reachable since \\d\\d:\\d\\d:\\d\\d IST; showing "
                                "the last data$")
                 .match(d->trading_bar->lbl_broker->text())
                 .hasMatch(),
             qPrintable(d->trading_bar->lbl_broker->text()));
    QCOMPARE(d->light_broker->color(), QString("#FFA500"));
    // A broker out of reach says nothing about the token, so there is no session alert.
    QCOMPARE(count_boxes(*fx_->presenter, "Session Terminated"), 0);

    // The broker is back: the next poll clears the mark.
    AppSettings s = AppSettings::current();
    // The closed-port case changed the root and the timeout case the limit. Both are put back in
    // every case, and the failing replies are dropped before the good ones are scripted again.
    s.angelone_api_root = broker_->root();
    AppSettings::replace_current(s);
    HttpTransport::set_default_timeout(5s);
    broker_->reset_script();
    script_portfolio(*broker_, angel);
    w->fetch_portfolio();
    QVERIFY(wait_poll_done(*w));
    QTRY_VERIFY(!d->trading_bar->lbl_broker->isVisible());
    QCOMPARE(d->light_broker->color(), QString("green"));
    // The broker serves the same data as at the start, so after recovery the page must match the
    // first capture.
    QCOMPARE(page(), live);
}

// The next user never sees the last user's account.
void TestPortfolioWindow::logout_clears_the_account() {
    script_portfolio(*broker_, angel);
    auto w = make_window(3'600'000);
    open_session(*w, angel, angel_record);
    QTest::qWait(1100);
    QVERIFY(wait_poll_done(*w));
    // The page has to hold something before the logout, or finding it empty afterwards would prove
    // nothing.
    QTRY_VERIFY(w->page_dash->tbl_hold->rowCount() > 0);
    w->post_notice(NoticeKind::Success, "BUY 1 SBIN (DELIVERY) at market: placed, order 1");
    // The checks follow the click without waiting, so the account must be cleared while the click
    // is handled, not at some later event.
    QTest::mouseClick(w->page_dash->btn_logout, Qt::LeftButton);
    DashboardPage* d = w->page_dash;
    for (QTableWidget* t : {d->tbl_hold, d->tbl_net, d->tbl_pend, d->tbl_rej})
        QCOMPARE(t->rowCount(), 0);
    QCOMPARE(d->lbl_avail->text(), QString("₹0.00"));
    QCOMPARE(d->lbl_used->text(), QString("₹0.00"));
    // Notices name the user's orders, so they belong to the account and have to go with it.
    QVERIFY(w->notice_log().entries().empty());
    QCOMPARE(d->light_broker->color(), QString("red"));
    // Nothing is polled for a logged-out user, so nothing comes back.
    QTest::qWait(200);
    QCOMPARE(d->tbl_hold->rowCount(), 0);
}

// The macro supplies main for this test class. The .moc include after it is needed because a class
// with Q_OBJECT is defined in this .cpp file, and it has to come after the class definition.
KOVA_WINDOW_TEST_MAIN(TestPortfolioWindow)
#include "tst_portfolio_window.moc"
