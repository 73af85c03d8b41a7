#include "app/main_window.h"
#include "broker/http_transport.h"
#include "storage/app_settings.h"
#include "storage/json_text.h"
#include "tests/support/broker_test_data.h"
#include "tests/support/fake_broker.h"
#include "tests/support/window_fixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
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
Json snapshot(const QString& signal) {
    const Json row{{"SCRIPT CODE", "3045"},
                   {"SCRIPT NAME", "SBIN"},
                   {"EXCHANGE", "NSE"},
                   {"LTP", 812.5},
                   {"DIR2", to_std(signal)}};
    return Json::array({Json{{"tab_name", "Script 1"}, {"scripts", Json::array({row})}}});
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
    void silent_broker_fails_and_the_next_order_goes_through_data();
    void silent_broker_fails_and_the_next_order_goes_through();

private:
    std::unique_ptr<MainWindow> make_window();
    void open_session(MainWindow& w, const QString& broker_id);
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
void TestOrderWindow::open_session(MainWindow& w, const QString& broker_id) {
    const QString mobile = QStringLiteral("98765");
    const Json file{{"broker_config", record_of(broker_id)}};
    QVERIFY(test::WindowFixture::write_file(fx_->work_path("kova_data_" + mobile + ".json"),
                                            QByteArray::fromStdString(file.dump())));
    w.page_login->txt_mobile->setText(mobile);
    w.on_ws_msg(Json{{"type", "login_response"},
                     {"status", "success"},
                     {"name", "Asha"},
                     {"mobile", to_std(mobile)},
                     {"broker", to_std(broker_id)}});
    QCOMPARE(w.stack->currentWidget(), w.page_risk);
    QTest::mouseClick(w.page_risk->chk_risk, Qt::LeftButton);
    QTest::mouseClick(w.page_risk->btn_risk_proceed, Qt::LeftButton);
    QCOMPARE(w.stack->currentWidget(), w.page_dash);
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
        << "Order Placed (DELIVERY)\nID: 240611000000042";
    QTest::newRow("Sharekhan") << sharekhan
                               << Json{{"customerId", 12345},     {"scripCode", 3045},
                                       {"tradingSymbol", "SBIN"}, {"exchange", "NC"},
                                       {"transactionType", "B"},  {"quantity", 1},
                                       {"orderType", "NORMAL"},   {"channelUser", "LOGIN1"},
                                       {"requestType", "NEW"},    {"productType", "INVESTMENT"}}
                               << "Order Success"
                               << "Placed: SBIN\nID: 9042";
}

void TestOrderWindow::test_buy_reaches_the_broker() {
    QFETCH(QString, broker_id);
    QFETCH(Json, sent);
    broker_->set_reply("POST", order_path(broker_id), placed_reply(broker_id));
    auto w = make_window();
    open_session(*w, broker_id);
    QVERIFY(w->page_dash->btn_test_buy->isVisible());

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

    QTRY_COMPARE_WITH_TIMEOUT(fx_->presenter->boxes.size(), 1, 5000);
    QCOMPARE(fx_->presenter->boxes[0].kind, Kind::Information);
    // The portfolio polls that follow the login read the broker too; only orders count here.
    const auto requests = broker_->requests_to("POST", order_path(broker_id));
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests[0].path, order_path(broker_id));
    check_members(requests[0].json(), sent);
    check_credentials(requests[0], broker_id);
}

void TestOrderWindow::silent_broker_fails_and_the_next_order_goes_through_data() {
    QTest::addColumn<QString>("broker_id");
    QTest::addColumn<QString>("failed_title");
    QTest::addColumn<QString>("failed_text"); // ending with "*": a prefix
    QTest::newRow("Angel One") << angel << "Failed"
                               << "Order Failed: Broker request POST *";
    QTest::newRow("Sharekhan") << sharekhan << "Network Error"
                               << "No Response from Sharekhan";
}

void TestOrderWindow::silent_broker_fails_and_the_next_order_goes_through() {
    QFETCH(QString, broker_id);
    QFETCH(QString, failed_title);
    QFETCH(QString, failed_text);
    HttpTransport::set_default_timeout(300ms);
    broker_->set_reply("POST", order_path(broker_id), placed_reply(broker_id));
    SilentPeer silent;
    QVERIFY(silent.listen());
    point_roots_at(silent.root());
    // Once the first order hangs there, later orders go to the working broker.
    silent.on_connection = [this] { point_roots_at(broker_->root()); };
    auto w = make_window();
    open_session(*w, broker_id);

    QTest::mouseClick(w->page_dash->btn_test_buy, Qt::LeftButton);
    QTest::mouseClick(w->page_dash->btn_test_buy, Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(fx_->presenter->boxes.size(), 2, 5000);
    const auto& failed = fx_->presenter->boxes[0];
    QCOMPARE(failed.kind, Kind::Warning);
    QCOMPARE(failed.title, failed_title);
    if (failed_text.endsWith(QLatin1Char('*')))
        QVERIFY2(failed.text.startsWith(failed_text.chopped(1)) &&
                     failed.text.endsWith(QLatin1String("no answer within 300 ms")),
                 qPrintable(failed.text));
    else
        QCOMPARE(failed.text, failed_text);
    QCOMPARE(fx_->presenter->boxes[1].kind, Kind::Information);
    // The hung order is never sent again, to either address.
    QCOMPARE(silent.connections, 1);
    // The portfolio polls that follow the login read the broker too; only orders count here.
    const auto requests = broker_->requests_to("POST", order_path(broker_id));
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests[0].path, order_path(broker_id));
    check_credentials(requests[0], broker_id);
}

QTEST_MAIN(TestOrderWindow)
#include "tst_order_window.moc"
