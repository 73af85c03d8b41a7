#include "app/main_window.h"
#include "broker/http_transport.h"
#include "storage/app_settings.h"
#include "storage/json_text.h"
#include "storage/log.h"
#include "tests/support/broker_test_data.h"
#include "tests/support/dashboard_driver.h"
#include "tests/support/fake_broker.h"
#include "tests/support/signal_lists.h"
#include "tests/support/window_fixture.h"
#include "tests/support/window_test_main.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

using namespace std::chrono_literals;
using namespace kova;
using kova::test::angel_record;
using kova::test::FakeBroker;
using kova::test::sharekhan_record;
using Reply = FakeBroker::Reply;
using Kind = MessagePresenter::Kind;

Q_DECLARE_METATYPE(Reply)

namespace {

const QString angel = QStringLiteral("ANGELONE");
const QString sharekhan = QStringLiteral("SHAREKHAN");

const Json angel_placed{{"status", true},
                        {"message", "SUCCESS"},
                        {"errorcode", ""},
                        {"data", {{"script", "SBIN-EQ"}, {"orderid", "240611000000042"}}}};
const Json sharekhan_placed{{"status", 200}, {"data", {{"orderId", "9042"}}}};

std::string order_path(const QString& broker_id) {
    return broker_id == angel ? FakeBroker::angel_place_order : FakeBroker::sharekhan_orders;
}

const Json& record_of(const QString& broker_id) {
    return broker_id == angel ? angel_record : sharekhan_record;
}

Reply placed_reply(const QString& broker_id) {
    return Reply::json(broker_id == angel ? angel_placed : sharekhan_placed);
}

// The headers that carry each broker's stored credentials.
void check_credentials(const FakeBroker::Request& r, const QString& broker_id) {
    if (broker_id == angel) {
        QCOMPARE(r.header("Authorization"), std::string("Bearer angel-jwt-token-1"));
        QCOMPARE(r.header("X-PrivateKey"), std::string("angel-api-key-1"));
    } else {
        QCOMPARE(r.header("api-key"), std::string("sk-api-key-1"));
        QCOMPARE(r.header("access-token"), std::string("sk-access-token-1"));
    }
}

// Every member of `expected` as the broker received it.
void check_members(const Json& body, const Json& expected) {
    QVERIFY2(body.is_object(), body.dump().c_str());
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QVERIFY2(body.contains(it.key()) && body[it.key()] == it.value(),
                 (it.key() + " in " + body.dump()).c_str());
}

// The Investment tab with one SBIN row whose DIR2 signal is `signal`.
Json snapshot(const QString& signal, const QString& exchange = "NSE") {
    return test::one_row_snapshot(signal, "3045", "SBIN", exchange);
}

// Accepts connections and never answers.
class SilentPeer {
public:
    bool listen() {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(&server_);
                ++connections;
                if (on_connection)
                    on_connection();
            }
        });
        return server_.listen(QHostAddress::LocalHost);
    }
    QString root() const {
        return QStringLiteral("http://127.0.0.1:") + QString::number(server_.serverPort());
    }

    int connections = 0;
    std::function<void()> on_connection;

private:
    QTcpServer server_;
};

} // namespace

class TestOrderWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void test_buy_reaches_the_broker_data();
    void test_buy_reaches_the_broker();
    void engine_order_reaches_the_broker_data();
    void engine_order_reaches_the_broker();
    void silent_broker_is_looked_up_and_the_next_order_goes_through_data();
    void silent_broker_is_looked_up_and_the_next_order_goes_through();
    void refused_orders_are_said_once_data();
    void refused_orders_are_said_once();
    void logout_drops_waiting_orders_and_stops_trading();
    void task_of_another_user_is_refused();
    void automatic_fills_go_to_the_notice_area();

private:
    std::unique_ptr<MainWindow> make_window();
    void open_session(MainWindow& w, const QString& broker_id, const Json& record = Json());
    static void point_roots_at(const QString& root);

    std::unique_ptr<FakeBroker> broker_;
    std::unique_ptr<test::WindowFixture> fx_;
    double now_ = 0;
};

void TestOrderWindow::initTestCase() {
    broker_ = std::make_unique<FakeBroker>();
    QVERIFY(broker_->start());
}

void TestOrderWindow::init() {
    fx_ = std::make_unique<test::WindowFixture>();
    broker_->reset_script();
    broker_->clear_requests();
    point_roots_at(broker_->root());
    HttpTransport::set_default_timeout(10s);
    now_ = 1'700'000'000.0;
}

void TestOrderWindow::cleanup() {
    fx_.reset();
    HttpTransport::set_default_timeout(10s);
}

void TestOrderWindow::point_roots_at(const QString& root) {
    AppSettings s = AppSettings::defaults();
    s.angelone_api_root = root;
    s.sharekhan_api_root = root;
    AppSettings::replace_current(s);
}

std::unique_ptr<MainWindow> TestOrderWindow::make_window() {
    return fx_->make_window([this](MainWindow::Options& o) {
        o.wall_clock = [this] { return now_; };
        o.run_order_worker = true;
    });
}

// The user's stored record is on disk before the login; the server's answer and the risk
// confirmation then open the dashboard with that broker.
void TestOrderWindow::open_session(MainWindow& w, const QString& broker_id, const Json& record) {
    const QString mobile = QStringLiteral("98765");
    test::DashboardDriver drive(w);
    QVERIFY2(drive.store_broker_record(mobile, record.is_null() ? record_of(broker_id) : record),
             qPrintable(drive.error()));
    QVERIFY2(drive.open_dashboard_with_answer(
                 mobile, test::DashboardDriver::accepted(mobile, "Asha", broker_id)),
             qPrintable(drive.error()));
    QCOMPARE(w.user_broker(), broker_id);
}

void TestOrderWindow::test_buy_reaches_the_broker_data() {
    QTest::addColumn<QString>("broker_id");
    QTest::addColumn<Json>("sent");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("Angel One")
        << angel
        << Json{{"variety", "NORMAL"},       {"tradingsymbol", "SBIN-EQ"}, {"symboltoken", "3045"},
                {"transactiontype", "BUY"},  {"exchange", "NSE"},          {"ordertype", "MARKET"},
                {"producttype", "DELIVERY"}, {"duration", "DAY"},          {"quantity", "1"}}
        << "Success"
        << "BUY 1 SBIN (DELIVERY) at market: placed, order 240611000000042";
    QTest::newRow("Sharekhan") << sharekhan
                               << Json{{"customerId", 12345},     {"scripCode", 3045},
                                       {"tradingSymbol", "SBIN"}, {"exchange", "NC"},
                                       {"transactionType", "B"},  {"quantity", 1},
                                       {"orderType", "NORMAL"},   {"channelUser", "LOGIN1"},
                                       {"requestType", "NEW"},    {"productType", "INVESTMENT"}}
                               << "Order Success"
                               << "BUY 1 SBIN (DELIVERY) at market: placed, order 9042";
}

void TestOrderWindow::test_buy_reaches_the_broker() {
    QFETCH(QString, broker_id);
    QFETCH(Json, sent);
    broker_->set_reply("POST", order_path(broker_id), placed_reply(broker_id));
    auto w = make_window();
    open_session(*w, broker_id);
    QVERIFY(w->page_dash->btn_test_buy->isVisible());

    fx_->presenter->answers = {true};
    QTest::mouseClick(w->page_dash->btn_test_buy, Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(fx_->presenter->boxes.size(), 1, 5000);
    QCOMPARE(fx_->presenter->boxes[0].kind, Kind::Information);
    QTEST(fx_->presenter->boxes[0].title, "title");
    QTEST(fx_->presenter->boxes[0].text, "text");
    // A second task would still be waiting out the worker's pause.
    QCOMPARE(w->trade_queue->size(), size_t(0));
    // The portfolio polls that follow the login read the broker too; only orders count here.
    const auto requests = broker_->requests_to("POST", order_path(broker_id));
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests[0].method, std::string("POST"));
    QCOMPARE(requests[0].path, order_path(broker_id));
    check_members(requests[0].json(), sent);
    check_credentials(requests[0], broker_id);
}

void TestOrderWindow::engine_order_reaches_the_broker_data() {
    QTest::addColumn<QString>("broker_id");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("flipped");
    QTest::addColumn<QString>("qty");
    QTest::addColumn<Json>("sent");
    QTest::newRow("Angel One, BUY to SELL")
        << angel << "BUY"
        << "SELL"
        << "2"
        << Json{{"tradingsymbol", "SBIN-EQ"}, {"symboltoken", "3045"},     {"exchange", "NSE"},
                {"ordertype", "MARKET"},      {"transactiontype", "SELL"}, {"quantity", "2"},
                {"producttype", "DELIVERY"}};
    QTest::newRow("Sharekhan, SELL to BUY") << sharekhan << "SELL"
                                            << "BUY"
                                            << "3"
                                            << Json{{"scripCode", 3045},
                                                    {"exchange", "NC"},
                                                    {"transactionType", "B"},
                                                    {"quantity", 3},
                                                    {"customerId", 12345}};
}

void TestOrderWindow::engine_order_reaches_the_broker() {
    QFETCH(QString, broker_id);
    QFETCH(QString, first);
    QFETCH(QString, flipped);
    QFETCH(QString, qty);
    QFETCH(Json, sent);
    broker_->set_reply("POST", order_path(broker_id), placed_reply(broker_id));
    auto w = make_window();
    open_session(*w, broker_id);
    QTest::mouseClick(w->page_dash->nav_btns["Investment"], Qt::LeftButton);
    QTableWidget* inv = w->page_dash->tbl_inv;

    w->shared->set_last_script_data(snapshot(first));
    w->update_ui_loop();
    QCOMPARE(inv->rowCount(), 1);
    auto* editor = qobject_cast<QLineEdit*>(inv->cellWidget(0, 9));
    auto* on_off = qobject_cast<QPushButton*>(inv->cellWidget(0, 10));
    QVERIFY(editor && on_off && on_off->isVisible());
    editor->selectAll();
    QTest::keyClicks(editor, qty);
    QTest::mouseClick(on_off, Qt::LeftButton);
    w->update_ui_loop(); // the first signal is only recorded
    QCOMPARE(w->trade_queue->size(), size_t(0));

    now_ += 11;
    w->shared->set_last_script_data(snapshot(flipped));
    w->update_ui_loop();

    // An automatic order's outcome is a notice, not a box.
    QTRY_COMPARE_WITH_TIMEOUT(test::WindowFixture::notices(*w).size(), 1, 5000);
    QVERIFY2(test::WindowFixture::notices(*w)[0].contains(": placed, order "),
             qPrintable(test::WindowFixture::notices(*w)[0]));
    QCOMPARE(fx_->presenter->boxes.size(), 0);
    // The portfolio polls that follow the login read the broker too; only orders count here.
    const auto requests = broker_->requests_to("POST", order_path(broker_id));
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests[0].path, order_path(broker_id));
    check_members(requests[0].json(), sent);
    check_credentials(requests[0], broker_id);
}

void TestOrderWindow::silent_broker_is_looked_up_and_the_next_order_goes_through_data() {
    QTest::addColumn<QString>("broker_id");
    QTest::addColumn<QString>("failed_text"); // how the box begins
    QTest::newRow("Angel One") << angel
                               << "BUY 1 SBIN (DELIVERY) at market: no clear answer from Angel One "
                                  "(Broker request POST ";
    QTest::newRow("Sharekhan")
        << sharekhan
        << "BUY 1 SBIN (DELIVERY) at market: no clear answer from Sharekhan (no answer)";
}

// A request that got no answer may have placed the order: it is never sent again, and the
// user is told to look before trading again when the order book is silent too.
void TestOrderWindow::silent_broker_is_looked_up_and_the_next_order_goes_through() {
    QFETCH(QString, broker_id);
    QFETCH(QString, failed_text);
    HttpTransport::set_default_timeout(300ms);
    broker_->set_reply("POST", order_path(broker_id), placed_reply(broker_id));
    SilentPeer silent;
    QVERIFY(silent.listen());
    point_roots_at(silent.root());
    // Once the first order and its look-up hang there, later orders go to the working broker.
    silent.on_connection = [this, &silent] {
        if (silent.connections == 2)
            point_roots_at(broker_->root());
    };
    auto w = make_window();
    open_session(*w, broker_id);

    fx_->presenter->answers = {true, true};
    QTest::mouseClick(w->page_dash->btn_test_buy, Qt::LeftButton);
    QTest::mouseClick(w->page_dash->btn_test_buy, Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(fx_->presenter->boxes.size(), 2, 5000);
    const auto& failed = fx_->presenter->boxes[0];
    QCOMPARE(failed.kind, Kind::Warning);
    QCOMPARE(failed.title, QString("Order Status Unknown"));
    QVERIFY2(failed.text.startsWith(failed_text) &&
                 failed.text.endsWith("Outcome unknown: check the order book before placing it "
                                      "again."),
             qPrintable(failed.text));
    QCOMPARE(fx_->presenter->boxes[1].kind, Kind::Information);
    // The hung order is never sent again, to either address; the silent peer saw it and the
    // look-up in its order book.
    QCOMPARE(silent.connections, 2);
    const auto requests = broker_->requests_to("POST", order_path(broker_id));
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests[0].path, order_path(broker_id));
    check_credentials(requests[0], broker_id);
}

// Every order that is not placed says so once: automatic ones in the notice, manual ones in
// a box; nothing reaches the broker.
void TestOrderWindow::refused_orders_are_said_once_data() {
    QTest::addColumn<QString>("broker_id");
    QTest::addColumn<Json>("record");
    QTest::addColumn<QString>("exchange"); // of the snapshot row
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QString>("text");
    const QString mcx =
        "%1 1 SBIN (DELIVERY) at market not placed: Sharekhan orders on exchange 'MX' "
        "cannot be placed from here (only NSE and BSE cash). Nothing was sent.";
    const QString nfo =
        "%1 1 SBIN (DELIVERY) at market not placed: Sharekhan orders on exchange 'FO' "
        "cannot be placed from here (only NSE and BSE cash). Nothing was sent.";
    const QString no_creds =
        "%1 1 SBIN (DELIVERY) at market not placed: No broker API key or access "
        "token is stored. Log in to the broker first.";
    QTest::newRow("Sharekhan MCX, automatic")
        << sharekhan << sharekhan_record << "MCX" << false << mcx.arg("SELL");
    QTest::newRow("Sharekhan MCX, by hand")
        << sharekhan << sharekhan_record << "MCX" << true << mcx.arg("BUY");
    QTest::newRow("Sharekhan NFO, automatic")
        << sharekhan << sharekhan_record << "NFO" << false << nfo.arg("SELL");
    Json no_token = angel_record;
    no_token["access_token"] = "";
    QTest::newRow("missing credentials, automatic")
        << angel << no_token << "NSE" << false << no_creds.arg("SELL");
    QTest::newRow("missing credentials, by hand")
        << angel << no_token << "NSE" << true << no_creds.arg("BUY");
}

void TestOrderWindow::refused_orders_are_said_once() {
    QFETCH(QString, broker_id);
    QFETCH(Json, record);
    QFETCH(QString, exchange);
    QFETCH(bool, manual);
    QFETCH(QString, text);
    auto w = make_window();
    open_session(*w, broker_id, record);
    QTest::mouseClick(w->page_dash->nav_btns["Investment"], Qt::LeftButton);
    QTableWidget* inv = w->page_dash->tbl_inv;
    w->shared->set_last_script_data(snapshot("BUY", exchange));
    w->update_ui_loop();
    QCOMPARE(inv->rowCount(), 1);
    if (manual) {
        fx_->presenter->answers = {true};
        QWidget* cell = inv->cellWidget(0, 11);
        for (auto* b : cell->findChildren<QPushButton*>())
            if (b->text() == "B")
                QTest::mouseClick(b, Qt::LeftButton);
    } else {
        QTest::mouseClick(qobject_cast<QPushButton*>(inv->cellWidget(0, 10)), Qt::LeftButton);
        w->update_ui_loop(); // the first signal is only recorded
        now_ += 11;
        w->shared->set_last_script_data(snapshot("SELL", exchange));
        for (int i = 0; i < 4; ++i)
            w->update_ui_loop();
    }
    const auto told = [&] {
        return fx_->presenter->boxes.size() + test::WindowFixture::notices(*w).size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(told(), 1, 5000);
    QTest::qWait(100); // nothing else follows
    QCOMPARE(told(), 1);
    if (manual) {
        QCOMPARE(fx_->presenter->boxes[0].title, QString("Order Not Placed"));
        QCOMPARE(fx_->presenter->boxes[0].text, text);
    } else {
        QCOMPARE(test::WindowFixture::notices(*w)[0], text);
        QCOMPARE(fx_->notifier->titles(), QStringList{"KOVA: Order Not Placed"});
    }
    QCOMPARE(broker_->requests().size(), size_t(0));
}

// "Logout" ends automatic trading at once and drops the orders not yet sent.
void TestOrderWindow::logout_drops_waiting_orders_and_stops_trading() {
    auto w = fx_->make_window([this](MainWindow::Options& o) {
        o.wall_clock = [this] { return now_; };
        o.run_order_worker = false; // the queue is read here
    });
    open_session(*w, angel);
    QTest::mouseClick(w->page_dash->nav_btns["Investment"], Qt::LeftButton);
    QTableWidget* inv = w->page_dash->tbl_inv;
    w->shared->set_last_script_data(snapshot("BUY"));
    w->update_ui_loop();
    QTest::mouseClick(qobject_cast<QPushButton*>(inv->cellWidget(0, 10)), Qt::LeftButton);
    w->update_ui_loop();
    fx_->presenter->answers = {true};
    QTest::mouseClick(w->page_dash->btn_test_buy, Qt::LeftButton);
    now_ += 11;
    w->shared->set_last_script_data(snapshot("SELL"));
    w->update_ui_loop();
    QCOMPARE(w->trade_queue->size(), size_t(2));

    LogCapture log;
    w->do_logout();
    QCOMPARE(w->trade_queue->size(), size_t(0));
    QCOMPARE(log.count("CLIENT: Logout: automatic trading stopped; 2 order(s) not yet sent "
                       "dropped."),
             1);
    now_ += 30;
    w->shared->set_last_script_data(snapshot("BUY"));
    w->update_ui_loop();
    QCOMPARE(w->trade_queue->size(), size_t(0));
    QCOMPARE(int(log.starting_with("AUTO-").size()), 0);
    QCOMPARE(w->auto_trade_state.find("3045", "INV_DIR2")->prev_signal, QString("SELL"));
}

// A task that waited while its user left must not run on the next user's broker account.
void TestOrderWindow::task_of_another_user_is_refused() {
    auto w = make_window();
    open_session(*w, angel);
    LogCapture log;
    w->trade_queue->put(OrderTask{"3045", "SBIN", "BUY", "1", "NSE", "INV_DIR2", "11111"});
    QTRY_VERIFY_WITH_TIMEOUT(
        log.contains("ORDER REFUSED: SBIN was queued for another user (11111) than the one "
                     "logged in (98765); nothing was sent."),
        5000);
    QCOMPARE(broker_->requests().size(), size_t(0));
}

// Fills the user did not cause at the click never open a box: twenty automatic orders in one
// refresh leave twenty events in the notice area, newest first, each naming its order.
void TestOrderWindow::automatic_fills_go_to_the_notice_area() {
    auto w = make_window();
    open_session(*w, angel);
    QTest::mouseClick(w->page_dash->nav_btns["Investment"], Qt::LeftButton);
    auto list = [](const char* signal) {
        Json rows = Json::array();
        for (int i = 0; i < 20; ++i)
            rows.push_back(Json{{"SCRIPT CODE", std::to_string(1000 + i)},
                                {"SCRIPT NAME", "SCRIPT" + std::to_string(i)},
                                {"EXCHANGE", "NSE"},
                                {"LTP", 100.0 + i},
                                {"DIR2", signal}});
        return Json::array({Json{{"tab_name", "Script 1"}, {"scripts", rows}}});
    };
    w->shared->set_last_script_data(list("SELL"));
    w->update_ui_loop();
    QTableWidget* inv = w->page_dash->tbl_inv;
    for (int r = 0; r < 20; ++r)
        qobject_cast<QPushButton*>(inv->cellWidget(r, 10))->click();
    w->update_ui_loop(); // the first signals are only recorded
    now_ += 11;
    w->shared->set_last_script_data(list("BUY"));
    w->update_ui_loop();

    QTRY_COMPARE_WITH_TIMEOUT(test::WindowFixture::notices(*w).size(), 20, 10000);
    QCOMPARE(fx_->presenter->boxes.size(), 0);
    const QStringList notices = test::WindowFixture::notices(*w);
    for (int i = 0; i < 20; ++i)
        QVERIFY2(notices[i].startsWith(QString("BUY 1 SCRIPT%1 (DELIVERY) at market: placed, "
                                               "order ")
                                           .arg(19 - i)),
                 qPrintable(notices[i]));
    QCOMPARE(fx_->notifier->titles().size(), 20);
}

KOVA_WINDOW_TEST_MAIN(TestOrderWindow)
#include "tst_order_window.moc"
