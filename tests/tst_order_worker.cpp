#include "broker/http_transport.h"
#include "broker/order_worker.h"
#include "storage/app_settings.h"
#include "storage/json_store.h"
#include "storage/log.h"
#include "storage/order_journal.h"
#include "tests/support/broker_test_data.h"
#include "tests/support/fake_broker.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;
using kova::AppSettings;
using kova::HttpTransport;
using kova::Json;
using kova::JsonStore;
using kova::LogCapture;
using kova::OrderTask;
using kova::OrderWorkerTimings;
using kova::SessionState;
using kova::ShowOrderBox;
using kova::to_std;
using kova::TradeQueue;
using kova::test::angel_record;
using kova::test::FakeBroker;
using kova::test::sharekhan_record;
using Kind = kova::BoxKind;
using Reply = FakeBroker::Reply;

Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(Kind)

namespace {

struct Box {
    Kind kind;
    QString title;
    QString text;
};
using Boxes = std::shared_ptr<QList<Box>>; // written on the UI thread only

ShowOrderBox recorder(const Boxes& boxes) {
    return [boxes](Kind kind, const QString& title, const QString& text) {
        boxes->append({kind, title, text});
    };
}

Json with(Json record, const char* key, const Json& value) {
    if (value.is_null())
        record.erase(key);
    else
        record[key] = value;
    return record;
}

// The test order of the dashboard, as each broker must receive it.
const Json angel_test_buy{
    {"variety", "NORMAL"},       {"tradingsymbol", "SBIN-EQ"}, {"symboltoken", "3045"},
    {"transactiontype", "BUY"},  {"exchange", "NSE"},          {"ordertype", "MARKET"},
    {"producttype", "DELIVERY"}, {"duration", "DAY"},          {"quantity", "1"}};
Json sharekhan_test_buy(const Json& customer_id = 12345) {
    return Json{{"customerId", customer_id},  {"scripCode", 3045},      {"tradingSymbol", "SBIN"},
                {"exchange", "NC"},           {"transactionType", "B"}, {"quantity", 1},
                {"disclosedQty", 0},          {"price", "0"},           {"triggerPrice", "0"},
                {"rmsCode", "ANY"},           {"afterHour", "N"},       {"orderType", "NORMAL"},
                {"channelUser", "LOGIN1"},    {"validity", "GFD"},      {"requestType", "NEW"},
                {"productType", "INVESTMENT"}};
}

std::shared_ptr<SessionState> session_for(const QString& broker, const Json& record) {
    auto session = std::make_shared<SessionState>();
    session->set_user_broker(broker);
    auto store = JsonStore::in_memory();
    if (!record.is_null())
        store->put("broker_config", record);
    session->set_user_store(store);
    return session;
}

const QString start_line =
    QStringLiteral(">>> EXECUTION START: SBIN | Type: BUY | Prod: DELIVERY <<<");
const QString angel_sending =
    QStringLiteral("ANGEL SENDING -> Sym: 'SBIN-EQ' | Tok: '3045' | Type: BUY | Prod: DELIVERY");

// Expected lines; one that ends with "*" stands for any line that begins with the rest.
bool lines_match(const QStringList& actual, const QStringList& expected) {
    if (actual.size() != expected.size())
        return false;
    for (int i = 0; i < actual.size(); ++i) {
        const QString& e = expected[i];
        if (e.endsWith(QLatin1Char('*')) ? !actual[i].startsWith(e.chopped(1)) : actual[i] != e)
            return false;
    }
    return true;
}

QStringList lines_of(const LogCapture& log) {
    QStringList out;
    for (const auto& l : log.lines())
        out << QString::fromStdString(l);
    return out;
}

void check_headers(const FakeBroker::Request& r, const QString& broker, const Json& record) {
    const std::string key = record["api_key_val"].get<std::string>();
    if (broker == QLatin1String("ANGELONE")) {
        QCOMPARE(r.header("X-PrivateKey"), key);
        QCOMPARE(r.header("Authorization"), std::string("Bearer angel-jwt-token-1"));
        QCOMPARE(r.header("X-UserType"), std::string("USER"));
        QCOMPARE(r.header("X-SourceID"), std::string("WEB"));
        QCOMPARE(r.header("Content-Type"), std::string("application/json"));
    } else {
        QCOMPARE(r.header("api-key"), key);
        QCOMPARE(r.header("access-token"), record["access_token"].get<std::string>());
        QCOMPARE(r.header("Content-Type"), std::string("application/json"));
    }
}

// A journal in a directory of its own for the user "98765", set on the session.
struct JournalFixture {
    QTemporaryDir dir;
    std::shared_ptr<kova::OrderJournal> journal = std::make_shared<kova::OrderJournal>(dir.path());

    void attach(SessionState& session) {
        session.set_user_mobile(QStringLiteral("98765"));
        session.set_journal(journal);
    }
    // "event|detail|order id" per line.
    QStringList events() const {
        QStringList out;
        for (const auto& e : journal->read(QStringLiteral("98765")))
            out << e.event + QLatin1Char('|') + e.detail + QLatin1Char('|') + e.order_id;
        return out;
    }
};

} // namespace

class TstOrderWorker : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeBroker> broker;

    static std::string order_path(const QString& broker_id) {
        return broker_id == QLatin1String("ANGELONE") ? FakeBroker::angel_place_order
                                                      : FakeBroker::sharekhan_orders;
    }

private slots:
    void initTestCase() {
        broker = std::make_unique<FakeBroker>();
        QVERIFY(broker->start());
        AppSettings s = AppSettings::defaults();
        s.angelone_api_root = broker->root();
        s.sharekhan_api_root = broker->root();
        AppSettings::replace_current(s);
    }
    void init() {
        broker->reset_script();
        broker->on_request(nullptr);
        broker->clear_requests();
        HttpTransport::set_default_timeout(10s);
    }

    void execute_order_outcomes_data() {
        QTest::addColumn<QString>("broker_id");
        QTest::addColumn<Json>("record"); // null: no stored record
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("qty");
        QTest::addColumn<Reply>("reply"); // status 0: the fake's own answer
        QTest::addColumn<Json>("sent");   // the order the broker must get; null: none
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("title"); // "": no box
        QTest::addColumn<QString>("text");
        const Reply builtin{0, {}, {}, {}, false, {}};
        const QStringList start{"", start_line};
        const QStringList angel_start = start + QStringList{angel_sending};
        const Json no_order;
        const QString A = "ANGELONE";
        const QString S = "SHAREKHAN";

        QTest::newRow("angel: order id text of 3")
            << A << angel_record << "3045"
            << "1" << Reply::json("ABC") << angel_test_buy
            << angel_start + QStringList{"ANGEL RESP: ABC", "SUCCESS: Order ABC"}
            << Kind::Information << "Success"
            << "BUY 1 SBIN (DELIVERY) at market: placed, order ABC";
        // Neither the broker's success nor its refusal: the order book tells (the fake's is
        // empty).
        const QStringList not_found{"ORDER UNKNOWN: *", "ORDER NOT FOUND: *"};
        const QString not_found_text =
            "BUY 1 SBIN (DELIVERY) at market: no clear answer from %1 (%2). The broker's order "
            "book shows no such order: it was not placed.";
        QTest::newRow("angel: order id text of 2")
            << A << angel_record << "3045"
            << "1" << Reply::json("AB") << angel_test_buy
            << angel_start + QStringList{"ANGEL RESP: AB"} + not_found << Kind::Warning
            << "Order Not Found"
            << not_found_text.arg("Angel One", "an answer that is no order answer");
        const Json accepted{{"status", true},
                            {"message", "SUCCESS"},
                            {"errorcode", ""},
                            {"data", {{"script", "SBIN-EQ"}, {"orderid", "240101000123"}}}};
        QTest::newRow("angel: status true with orderid")
            << A << angel_record << "3045"
            << "1" << Reply::json(accepted) << angel_test_buy
            << angel_start + QStringList{"ANGEL RESP: " +
                                             QString::fromStdString(kova::to_wire_text(accepted)),
                                         "SUCCESS: Order 240101000123"}
            << Kind::Information << "Success"
            << "BUY 1 SBIN (DELIVERY) at market: placed, order 240101000123";
        QTest::newRow("angel: status true without orderid")
            << A << angel_record << "3045"
            << "1" << Reply::json({{"status", true}, {"message", "SUCCESS"}, {"data", nullptr}})
            << angel_test_buy
            << angel_start + QStringList{"ANGEL RESP: *", "SUCCESS: Order Unknown"}
            << Kind::Information << "Success"
            << "BUY 1 SBIN (DELIVERY) at market: placed, order Unknown";
        QTest::newRow("angel: status as the text true")
            << A << angel_record << "3045"
            << "1" << Reply::json({{"status", "true"}, {"message", "odd answer"}}) << angel_test_buy
            << angel_start + QStringList{"ANGEL RESP: *"} + not_found << Kind::Warning
            << "Order Not Found" << not_found_text.arg("Angel One", "odd answer");
        QTest::newRow("angel: broker refusal")
            << A << angel_record << "3045"
            << "1"
            << Reply::json({{"status", false},
                            {"message", "Invalid symboltoken"},
                            {"errorcode", "AB4006"},
                            {"data", nullptr}})
            << angel_test_buy
            << angel_start + QStringList{"ANGEL RESP: *", "FAILED: Invalid symboltoken"}
            << Kind::Warning << "Failed"
            << "BUY 1 SBIN (DELIVERY) at market refused: Invalid symboltoken";
        QTest::newRow("angel: error record")
            << A << angel_record << "3045"
            << "1"
            << Reply::json(
                   {{"success", false}, {"message", "Invalid Token"}, {"errorCode", "AG8001"}}, 403)
            << angel_test_buy
            << angel_start + QStringList{"Angel Order Error: Invalid Token (AG8001)",
                                         "ANGEL RESP: {\"status\": false, \"message\": \"Invalid "
                                         "Token (AG8001)\", \"errorcode\": \"UNKNOWN\", \"data\": "
                                         "null}",
                                         "FAILED: Invalid Token (AG8001)"}
            << Kind::Warning << "Failed"
            << "BUY 1 SBIN (DELIVERY) at market refused: Invalid Token (AG8001)";
        QTest::newRow("angel: echoed key masked")
            << A << angel_record << "3045"
            << "1"
            << Reply::json({{"status", false}, {"message", "Invalid API key angel-api-key-1"}})
            << angel_test_buy
            << angel_start + QStringList{"ANGEL RESP: {\"status\": false, \"message\": \"Invalid "
                                         "API key ****\"}",
                                         "FAILED: Invalid API key ****"}
            << Kind::Warning << "Failed"
            << "BUY 1 SBIN (DELIVERY) at market refused: Invalid API key ****";
        QTest::newRow("angel: stored token with Bearer")
            << A << with(angel_record, "access_token", " Bearer angel-jwt-token-1 ") << "3045"
            << "1" << Reply::json("ABC") << angel_test_buy
            << angel_start + QStringList{"ANGEL RESP: ABC", "SUCCESS: Order ABC"}
            << Kind::Information << "Success"
            << "BUY 1 SBIN (DELIVERY) at market: placed, order ABC";
        QTest::newRow("angel: missing credentials")
            << A << with(angel_record, "access_token", "") << "3045"
            << "1" << builtin << no_order << start + QStringList{"ORDER ERROR: Missing Credentials"}
            << Kind::Warning << "Order Not Placed"
            << "BUY 1 SBIN (DELIVERY) at market not placed: No broker API key or access "
               "token is stored. "
               "Log in to the broker first.";
        QTest::newRow("no stored record")
            << A << Json() << "3045"
            << "1" << builtin << no_order << start + QStringList{"ORDER ERROR: Missing Credentials"}
            << Kind::Warning << "Order Not Placed"
            << "BUY 1 SBIN (DELIVERY) at market not placed: No broker API key or access "
               "token is stored. "
               "Log in to the broker first.";
        QTest::newRow("broker None")
            << "None" << angel_record << "3045"
            << "1" << builtin << no_order
            << start + QStringList{"ORDER ERROR: No broker selected (None)"} << Kind::Warning
            << "Order Not Placed"
            << "BUY 1 SBIN (DELIVERY) at market not placed: No broker is selected for this "
               "account.";

        const auto sk_resp = [](const Json& answer) {
            return "SK RAW RESP: " + QString::fromStdString(kova::to_wire_text(answer));
        };
        const Json placed{{"status", 200}, {"message", "order"}, {"data", {{"orderId", "SK1001"}}}};
        QTest::newRow("sharekhan: 200 with id")
            << S << sharekhan_record << "3045"
            << "1" << Reply::json(placed) << sharekhan_test_buy()
            << start + QStringList{sk_resp(placed), "SUCCESS: Order Placed SK1001"}
            << Kind::Information << "Order Success"
            << "BUY 1 SBIN (DELIVERY) at market: placed, order SK1001";
        const Json refused{{"status", 200},
                           {"message", "order"},
                           {"data", {{"orderId", "0"}, {"errormsg", "RMS: Margin Exceeds"}}}};
        QTest::newRow("sharekhan: 200 with id 0")
            << S << sharekhan_record << "3045"
            << "1" << Reply::json(refused) << sharekhan_test_buy()
            << start + QStringList{sk_resp(refused), "FAILED: RMS: Margin Exceeds"} << Kind::Warning
            << "Order Rejected"
            << "BUY 1 SBIN (DELIVERY) at market refused: RMS: Margin Exceeds";
        const Json zero{{"status", 200}, {"message", "Order rejected"}, {"data", {{"orderId", 0}}}};
        QTest::newRow("sharekhan: numeric id 0, message only")
            << S << sharekhan_record << "3045"
            << "1" << Reply::json(zero) << sharekhan_test_buy()
            << start + QStringList{sk_resp(zero), "FAILED: Order rejected"} << Kind::Warning
            << "Order Rejected"
            << "BUY 1 SBIN (DELIVERY) at market refused: Order rejected";
        const Json code_only{{"responseCode", "200"}, {"data", {{"orderId", "SK1002"}}}};
        QTest::newRow("sharekhan: responseCode without status")
            << S << sharekhan_record << "3045"
            << "1" << Reply::json(code_only) << sharekhan_test_buy()
            << start + QStringList{sk_resp(code_only), "SUCCESS: Order Placed SK1002"}
            << Kind::Information << "Order Success"
            << "BUY 1 SBIN (DELIVERY) at market: placed, order SK1002";
        const Json text_data{
            {"status", 200}, {"message", "Invalid quantity"}, {"data", "rejected"}};
        QTest::newRow("sharekhan: data as text")
            << S << sharekhan_record << "3045"
            << "1" << Reply::json(text_data) << sharekhan_test_buy()
            << start + QStringList{sk_resp(text_data), "FAILED: Invalid quantity"} << Kind::Warning
            << "Order Rejected"
            << "BUY 1 SBIN (DELIVERY) at market refused: Invalid quantity";
        const Json http_400{{"status", 400}, {"message", "Invalid access token"}};
        QTest::newRow("sharekhan: refusal with HTTP 400")
            << S << sharekhan_record << "3045"
            << "1" << Reply::json(http_400, 400) << sharekhan_test_buy()
            << start + QStringList{sk_resp(http_400), "FAILED: Invalid access token"}
            << Kind::Warning << "Order Rejected"
            << "BUY 1 SBIN (DELIVERY) at market refused: Invalid access token";
        // A gateway's page instead of the broker's answer: the order may have gone through,
        // so the order book is read; the fake's is empty.
        QTest::newRow("sharekhan: gateway page instead of an answer")
            << S << sharekhan_record << "3045"
            << "1" << Reply::text("Bad Gateway", 502) << sharekhan_test_buy()
            << start +
                   QStringList{"Sharekhan Order Error: Broker request POST *",
                               "SK RAW RESP: None"} +
                   not_found
            << Kind::Warning << "Order Not Found" << not_found_text.arg("Sharekhan", "no answer");
        QTest::newRow("sharekhan: quantity of letters")
            << S << sharekhan_record << "3045"
            << "ten" << builtin << no_order
            << start + QStringList{"Sharekhan Order Error: quantity 'ten' is not a number",
                                   "SK RAW RESP: None"}
            << Kind::Warning << "Network Error"
            << "BUY ten SBIN (DELIVERY) at market not placed: No Response from Sharekhan";
        QTest::newRow("sharekhan: scrip code not a number")
            << S << sharekhan_record << "SBIN"
            << "1" << builtin << no_order
            << start + QStringList{"ORDER ERROR: Sharekhan scrip code 'SBIN' is not a number"}
            << Kind::Warning << "Order Not Placed"
            << "BUY 1 SBIN (DELIVERY) at market not placed: The Sharekhan scrip code 'SBIN' "
               "is not a "
               "number. Nothing was sent.";
        QTest::newRow("sharekhan: empty record")
            << S << sharekhan_record << "3045"
            << "1" << Reply::json(Json::object()) << sharekhan_test_buy()
            << start + QStringList{"SK RAW RESP: {}"} + not_found << Kind::Warning
            << "Order Not Found" << not_found_text.arg("Sharekhan", "an answer without an order");
        QTest::newRow("sharekhan: list")
            << S << sharekhan_record << "3045"
            << "1" << Reply::json(Json::array()) << sharekhan_test_buy()
            << start + QStringList{"SK RAW RESP: []"} + not_found << Kind::Warning
            << "Order Not Found" << not_found_text.arg("Sharekhan", "an answer without an order");
        QTest::newRow("sharekhan: no customer id stored")
            << S << with(sharekhan_record, "customer_id", nullptr) << "3045"
            << "1" << Reply::json(placed) << sharekhan_test_buy("LOGIN1")
            << start + QStringList{sk_resp(placed), "SUCCESS: Order Placed SK1001"}
            << Kind::Information << "Order Success"
            << "BUY 1 SBIN (DELIVERY) at market: placed, order SK1001";
        QTest::newRow("sharekhan: missing api key")
            << S << with(sharekhan_record, "api_key_val", "") << "3045"
            << "1" << builtin << no_order << start + QStringList{"ORDER ERROR: Missing Credentials"}
            << Kind::Warning << "Order Not Placed"
            << "BUY 1 SBIN (DELIVERY) at market not placed: No broker API key or access "
               "token is stored. "
               "Log in to the broker first.";
    }
    void execute_order_outcomes() {
        QFETCH(QString, broker_id);
        QFETCH(Json, record);
        QFETCH(QString, code);
        QFETCH(QString, qty);
        QFETCH(Reply, reply);
        QFETCH(Json, sent);
        QFETCH(QStringList, log);
        QFETCH(QString, title);
        if (reply.status != 0)
            broker->set_reply("POST", order_path(broker_id), reply);

        const auto session = session_for(broker_id, record);
        const Boxes boxes = std::make_shared<QList<Box>>();
        LogCapture capture;
        OrderWorkerTimings timings;
        timings.sleep = [](std::chrono::milliseconds) {}; // the wait for a lookup's deadline
        kova::execute_order(*session, recorder(boxes),
                            OrderTask{code, "SBIN", "BUY", qty, "NSE", QString(), QString()}, {},
                            "DELIVERY", timings);
        QCoreApplication::processEvents(); // delivers what the order posted to the UI thread

        const QStringList lines = lines_of(capture);
        QVERIFY2(lines_match(lines, log), qPrintable(lines.join(QLatin1Char('\n'))));

        const auto requests = broker->requests_to("POST", order_path(broker_id));
        if (sent.is_null()) {
            QCOMPARE(broker->requests().size(), size_t(0));
        } else {
            QCOMPARE(requests.size(), size_t(1));
            QCOMPARE(requests[0].path, order_path(broker_id));
            QCOMPARE(requests[0].json().dump(), sent.dump());
            check_headers(requests[0], broker_id, record);
        }

        if (title.isEmpty()) {
            QCOMPARE(boxes->size(), 0);
            return;
        }
        QCOMPARE(boxes->size(), 1);
        QTEST(boxes->at(0).kind, "kind");
        QCOMPARE(boxes->at(0).title, title);
        QTEST(boxes->at(0).text, "text");
    }

    // Each outcome leaves its events, in order, with the broker's words and secrets masked.
    void journal_follows_each_outcome_data() {
        QTest::addColumn<QString>("broker_id");
        QTest::addColumn<Json>("record");
        QTest::addColumn<QString>("exch");
        QTest::addColumn<Reply>("reply"); // status 0: the fake's own answer
        QTest::addColumn<QStringList>("events");
        const Reply builtin{0, {}, {}, {}, false, {}};
        QTest::newRow("Angel One placed")
            << "ANGELONE" << angel_record << "NSE"
            << Reply::json({{"status", true}, {"data", {{"orderid", "240611000000042"}}}})
            << QStringList{"sent||", "placed||240611000000042"};
        QTest::newRow("Angel One refused")
            << "ANGELONE" << angel_record << "NSE"
            << Reply::json({{"status", false}, {"message", "Invalid symboltoken"}})
            << QStringList{"sent||", "failed|Invalid symboltoken|"};
        QTest::newRow("echoed key masked")
            << "ANGELONE" << angel_record << "NSE"
            << Reply::json({{"status", false}, {"message", "Invalid API key angel-api-key-1"}})
            << QStringList{"sent||", "failed|Invalid API key ****|"};
        QTest::newRow("missing credentials")
            << "ANGELONE" << with(angel_record, "access_token", "") << "NSE" << builtin
            << QStringList{"refused|No broker API key or access token is stored. Log in to the "
                           "broker first.|"};
        QTest::newRow("Sharekhan placed")
            << "SHAREKHAN" << sharekhan_record << "NSE"
            << Reply::json({{"status", 200}, {"data", {{"orderId", "9042"}}}})
            << QStringList{"sent||", "placed||9042"};
        QTest::newRow("Sharekhan derivatives refused before sending")
            << "SHAREKHAN" << sharekhan_record << "NFO" << builtin
            << QStringList{"refused|Sharekhan orders on exchange 'NFO' cannot be placed from here "
                           "(only NSE and BSE cash). Nothing was sent.|"};
    }
    void journal_follows_each_outcome() {
        QFETCH(QString, broker_id);
        QFETCH(Json, record);
        QFETCH(QString, exch);
        QFETCH(Reply, reply);
        if (reply.status != 0)
            broker->set_reply("POST", order_path(broker_id), reply);
        const auto session = session_for(broker_id, record);
        JournalFixture jf;
        jf.attach(*session);
        kova::execute_order(*session, {}, "3045", "SBIN", "BUY", "1", exch);

        QTEST(jf.events(), "events");
        for (const auto& e : jf.journal->read("98765")) {
            QCOMPARE(e.source, QString("manual"));
            QCOMPARE(e.code + e.name + e.side + e.quantity + e.exchange, "3045SBINBUY1" + exch);
            QCOMPARE(e.broker, broker_id);
            QCOMPARE(e.product, QString("DELIVERY"));
        }
    }

    void test_buy_reaches_the_broker_data() {
        QTest::addColumn<QString>("broker_id");
        QTest::addColumn<Json>("record");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<Json>("sent");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("Angel One")
            << "ANGELONE" << angel_record
            << Reply::json({{"status", true},
                            {"message", "SUCCESS"},
                            {"errorcode", ""},
                            {"data", {{"orderid", "240611000000042"}}}})
            << angel_test_buy << "Success"
            << "BUY 1 SBIN (DELIVERY) at market: placed, order 240611000000042";
        QTest::newRow("Sharekhan")
            << "SHAREKHAN" << sharekhan_record
            << Reply::json({{"status", 200}, {"data", {{"orderId", "9042"}}}})
            << sharekhan_test_buy() << "Order Success"
            << "BUY 1 SBIN (DELIVERY) at market: placed, order 9042";
    }
    void test_buy_reaches_the_broker() {
        QFETCH(QString, broker_id);
        QFETCH(Json, record);
        QFETCH(Reply, reply);
        QFETCH(Json, sent);
        broker->set_reply("POST", order_path(broker_id), reply);

        auto queue = std::make_shared<TradeQueue>();
        const Boxes boxes = std::make_shared<QList<Box>>();
        OrderWorkerTimings timings;
        timings.sleep = [](std::chrono::milliseconds) {};
        kova::start_order_worker(queue, session_for(broker_id, record), recorder(boxes), timings);
        // What the dashboard's "Test Buy" queues.
        queue->put(OrderTask{"3045", "SBIN", "BUY", "1", "NSE", QString(), QString()});

        QTRY_COMPARE_WITH_TIMEOUT(boxes->size(), 1, 5000);
        QCOMPARE(boxes->at(0).kind, Kind::Information);
        QTEST(boxes->at(0).title, "title");
        QTEST(boxes->at(0).text, "text");
        const auto requests = broker->requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].json().dump(), sent.dump());
        check_headers(requests[0], broker_id, record);
    }

    void orders_go_one_at_a_time_with_a_pause() {
        struct Trace {
            std::mutex mutex;
            std::vector<std::chrono::milliseconds> pauses;
            std::vector<size_t> requests_before_pause;
            std::vector<int> outcomes_before_pause;
            std::vector<size_t> pauses_before_request;
        };
        auto trace = std::make_shared<Trace>();
        auto capture = std::make_shared<LogCapture>();
        broker->on_request([trace](const FakeBroker::Request&) {
            std::lock_guard<std::mutex> lock(trace->mutex);
            trace->pauses_before_request.push_back(trace->pauses.size());
        });

        OrderWorkerTimings timings; // the real 1 s, recorded instead of slept
        timings.sleep = [trace, capture, b = broker.get()](std::chrono::milliseconds pause) {
            int outcomes = 0;
            for (const auto& l : capture->lines())
                outcomes += l.rfind("SUCCESS: Order ", 0) == 0 ? 1 : 0;
            std::lock_guard<std::mutex> lock(trace->mutex);
            trace->pauses.push_back(pause);
            trace->requests_before_pause.push_back(b->requests().size());
            trace->outcomes_before_pause.push_back(outcomes);
        };
        auto queue = std::make_shared<TradeQueue>();
        const Boxes boxes = std::make_shared<QList<Box>>();
        queue->put(OrderTask{"3045", "SBIN", "BUY", "1", "NSE", "INV_DIR2", QString()});
        queue->put(OrderTask{"1594", "INFY", "SELL", "2", "NSE", "INV_DIR2", QString()});
        kova::start_order_worker(queue, session_for("ANGELONE", angel_record), recorder(boxes),
                                 timings);

        QTRY_COMPARE_WITH_TIMEOUT(boxes->size(), 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(
            [&] {
                std::lock_guard<std::mutex> lock(trace->mutex);
                return trace->pauses.size();
            }(),
            size_t(2), 5000);
        broker->on_request(nullptr);

        const auto requests = broker->requests();
        QCOMPARE(requests.size(), size_t(2));
        QCOMPARE(requests[0].json()["tradingsymbol"], Json("SBIN-EQ"));
        QCOMPARE(requests[1].json()["tradingsymbol"], Json("INFY-EQ"));
        QCOMPARE(requests[1].json()["transactiontype"], Json("SELL"));
        std::lock_guard<std::mutex> lock(trace->mutex);
        QCOMPARE(trace->pauses, (std::vector<std::chrono::milliseconds>{1000ms, 1000ms}));
        // The first order's outcome is logged before its pause, the second starts after it.
        QCOMPARE(trace->requests_before_pause, (std::vector<size_t>{1, 2}));
        QCOMPARE(trace->outcomes_before_pause, (std::vector<int>{1, 2}));
        QCOMPARE(trace->pauses_before_request, (std::vector<size_t>{0, 1}));
    }

    // An order answered only after the deadline may have been placed: the order book says.
    void unanswered_order_is_looked_up_data() {
        QTest::addColumn<QString>("broker_id");
        QTest::addColumn<Json>("record");
        QTest::addColumn<Reply>("book");
        QTest::addColumn<int>("skew");       // the broker's clock ahead of ours, seconds
        QTest::addColumn<bool>("journaled"); // the newest row's id is another order's
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("tail");       // the end of the box's text
        QTest::addColumn<QStringList>("events"); // of the unanswered order
        auto angel_row = [](const char* id, const char* side, const char* token,
                            const QDateTime& when) {
            return Json{
                {"orderid", id},
                {"symboltoken", token},
                {"transactiontype", side},
                {"orderstatus", "complete"},
                {"updatetime", to_std(QLocale::c().toString(when, "dd-MMM-yyyy HH:mm:ss"))}};
        };
        auto sk_row = [](const char* id, const char* side, int code, const QDateTime& when) {
            return Json{{"orderId", id},
                        {"scripCode", code},
                        {"buySell", side},
                        {"orderStatus", "Fully Executed"},
                        {"orderDateTime", to_std(when.toString("yyyy-MM-dd HH:mm:ss.0"))}};
        };
        // The books as the broker's clock, `skew` seconds off ours, dates them: an order of an
        // hour ago and one of each side and script now.
        auto books = [&](int skew) {
            const QDateTime now =
                QDateTime::currentDateTimeUtc().addSecs(skew).toOffsetFromUtc(19800);
            const QDateTime old = now.addSecs(-3600);
            return std::pair<Json, Json>{
                Json{
                    {"status", true},
                    {"message", "SUCCESS"},
                    {"data",
                     {angel_row("111", "BUY", "3045", old), angel_row("222", "SELL", "3045", now),
                      angel_row("333", "BUY", "1594", now), angel_row("444", "BUY", "3045", now)}}},
                Json{{"status", 200},
                     {"message", "orders_history"},
                     {"data",
                      {sk_row("SK1", "B", 3045, old), sk_row("SK2", "S", 3045, now),
                       sk_row("SK3", "B", 1594, now), sk_row("SK4", "B", 3045, now)}}}};
        };
        const Json angel_empty{
            {"status", false}, {"message", "No Data"}, {"errorcode", "AB1013"}, {"data", nullptr}};
        const QString check = "Outcome unknown: check the order book before placing it again.";
        const QString found_angel = "shows it placed, order 444 (status: complete).";
        const QString found_sk = "shows it placed, order SK4 (status: Fully Executed).";
        const QString not_found = "shows no such order: it was not placed.";
        const QStringList found{"sent", "unknown", "found"};

        QTest::newRow("Angel One: found")
            << "ANGELONE" << angel_record << Reply::json(books(0).first) << 0 << false
            << "Order Found" << found_angel << found;
        for (int skew : {120, -120}) {
            QTest::addRow("Angel One: found, the broker's clock %+d s", skew)
                << "ANGELONE" << angel_record << Reply::json(books(skew).first) << skew << false
                << "Order Found" << found_angel << found;
            QTest::addRow("Sharekhan: found, the broker's clock %+d s", skew)
                << "SHAREKHAN" << sharekhan_record << Reply::json(books(skew).second) << skew
                << false << "Order Found" << found_sk << found;
        }
        QTest::newRow("Angel One: the only candidate is another order's")
            << "ANGELONE" << angel_record << Reply::json(books(0).first) << 0 << true
            << "Order Not Found" << not_found << QStringList{"sent", "unknown", "not_found"};
        QTest::newRow("Angel One: not found")
            << "ANGELONE" << angel_record << Reply::json(angel_empty) << 0 << false
            << "Order Not Found" << not_found << QStringList{"sent", "unknown", "not_found"};
        QTest::newRow("Angel One: order book fails too")
            << "ANGELONE" << angel_record << Reply::text("down", 503) << 0 << false
            << "Order Status Unknown" << check << QStringList{"sent", "unknown", "unresolved"};
        QTest::newRow("Sharekhan: found")
            << "SHAREKHAN" << sharekhan_record << Reply::json(books(0).second) << 0 << false
            << "Order Found" << found_sk << found;
        QTest::newRow("Sharekhan: not found")
            << "SHAREKHAN" << sharekhan_record
            << Reply::json({{"status", 200}, {"data", Json::array()}}) << 0 << false
            << "Order Not Found" << not_found << QStringList{"sent", "unknown", "not_found"};
        QTest::newRow("Sharekhan: order report refused")
            << "SHAREKHAN" << sharekhan_record
            << Reply::json({{"status", 401}, {"message", "Invalid access token"}}) << 0 << false
            << "Order Status Unknown" << check << QStringList{"sent", "unknown", "unresolved"};
    }
    void unanswered_order_is_looked_up() {
        QFETCH(QString, broker_id);
        QFETCH(Json, record);
        QFETCH(Reply, book);
        QFETCH(QString, title);
        QFETCH(QString, tail);
        QFETCH(int, skew);
        QFETCH(bool, journaled);
        HttpTransport::set_default_timeout(300ms);
        broker->set_clock_offset(std::chrono::seconds(skew));
        Reply late = Reply::json({{"status", true}});
        late.delay = 1500ms; // past the deadline, and a server thread free again soon
        broker->queue_reply("POST", order_path(broker_id), late);
        const bool angel = broker_id == QLatin1String("ANGELONE");
        broker->set_reply(
            "GET", angel ? FakeBroker::angel_order_book : FakeBroker::sharekhan_reports + "/[^/]+",
            book);

        auto queue = std::make_shared<TradeQueue>();
        const Boxes boxes = std::make_shared<QList<Box>>();
        OrderWorkerTimings timings;
        timings.sleep = [](std::chrono::milliseconds) {};
        const auto session = session_for(broker_id, record);
        JournalFixture jf;
        jf.attach(*session);
        if (journaled) {
            kova::JournalEntry other;
            other.source = QStringLiteral("INV_DIR2");
            other.code = QStringLiteral("3045");
            other.event = QStringLiteral("placed");
            other.order_id = QStringLiteral("444");
            QVERIFY(jf.journal->append("98765", other));
        }
        kova::start_order_worker(queue, session, recorder(boxes), timings);
        queue->put(OrderTask{"3045", "SBIN", "BUY", "1", "NSE", QString(), "98765"});
        queue->put(OrderTask{"1594", "INFY", "BUY", "1", "NSE", QString(), "98765"});

        QTRY_COMPARE_WITH_TIMEOUT(boxes->size(), 2, 5000);
        QCOMPARE(boxes->at(0).title, title);
        const QString broker_name = angel ? "Angel One" : "Sharekhan";
        QVERIFY2(boxes->at(0).text.startsWith("BUY 1 SBIN (DELIVERY) at market: no clear answer "
                                              "from " +
                                              broker_name) &&
                     boxes->at(0).text.endsWith(tail),
                 qPrintable(boxes->at(0).text));
        // The worker goes on with the next order; the unanswered one is never sent again.
        QCOMPARE(boxes->at(1).kind, Kind::Information);
        QVERIFY(boxes->at(1).text.startsWith("BUY 1 INFY (DELIVERY) at market: placed, order "));
        QCOMPARE(broker->requests_to("POST", order_path(broker_id)).size(), size_t(2));
        QStringList sbin;
        for (const auto& e : jf.journal->read("98765"))
            if (e.code == QLatin1String("3045") && e.source == QLatin1String("manual"))
                sbin << e.event;
        QTEST(sbin, "events");
    }

    // Only the broker's own success or refusal settles an order; any other answer may hide a
    // placed order, so the worker reads the order book (the fake's is empty).
    void answers_that_are_no_outcome_are_looked_up_data() {
        QTest::addColumn<QString>("broker_id");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QStringList>("events");
        const QStringList placed{"sent", "placed"}, failed{"sent", "failed"},
            looked_up{"sent", "unknown", "not_found"};
        const Json gateway{{"message", "Endpoint request timed out"}};
        Reply silent = Reply::json(Json{{"status", true}});
        silent.delay = 1500ms;
        for (const QString b : {"ANGELONE", "SHAREKHAN"}) {
            const bool angel = b == QLatin1String("ANGELONE");
            const Json refusal = angel ? Json{{"status", false}, {"message", "Insufficient funds"}}
                                       : Json{{"status", 400}, {"message", "Insufficient funds"}};
            const Json success = angel ? Json{{"status", true}, {"data", {{"orderid", "2406"}}}}
                                       : Json{{"status", 200}, {"data", {{"orderId", "9042"}}}};
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s: %s", angel ? "Angel One" : "Sharekhan", name) << b;
            };
            row("200 success") << Reply::json(success) << placed;
            row("200 refusal") << Reply::json(refusal) << failed;
            row("401 without the envelope")
                << Reply::json({{"message", "Unauthorized"}}, 401) << looked_up;
            row("401 text") << Reply::text("Unauthorized", 401) << looked_up;
            row("408 with a refusal's body") << Reply::json(refusal, 408) << looked_up;
            row("429 text") << Reply::text("Access denied because of exceeding access rate", 429)
                            << looked_up;
            row("500 with a refusal's body") << Reply::json(refusal, 500) << looked_up;
            row("502 text") << Reply::text("Bad Gateway", 502) << looked_up;
            row("504 with a gateway's JSON") << Reply::json(gateway, 504) << looked_up;
            row("504 text") << Reply::text("Gateway Timeout", 504) << looked_up;
            row("garbled JSON") << Reply::text("{\"status\": tr", 200) << looked_up;
            row("no answer in time") << silent << looked_up;
        }
    }
    void answers_that_are_no_outcome_are_looked_up() {
        QFETCH(QString, broker_id);
        QFETCH(Reply, reply);
        HttpTransport::set_default_timeout(500ms);
        broker->set_reply("POST", order_path(broker_id), reply);
        const auto session = session_for(
            broker_id, broker_id == QLatin1String("ANGELONE") ? angel_record : sharekhan_record);
        JournalFixture jf;
        jf.attach(*session);
        OrderWorkerTimings timings;
        timings.sleep = [](std::chrono::milliseconds) {};
        kova::execute_order(*session, {},
                            OrderTask{"3045", "SBIN", "BUY", "1", "NSE", QString(), "98765"}, {},
                            "DELIVERY", timings);
        QStringList events;
        for (const auto& e : jf.journal->read("98765"))
            events << e.event;
        QTEST(events, "events");
        const bool looked_up = events.contains("unknown");
        const bool angel = broker_id == QLatin1String("ANGELONE");
        const auto books =
            angel ? broker->requests_to("GET", FakeBroker::angel_order_book)
                  : broker->requests_to("GET", FakeBroker::sharekhan_reports + "/12345");
        QCOMPARE(books.size(), size_t(looked_up ? 1 : 0));
        QCOMPARE(broker->requests_to("POST", order_path(broker_id)).size(), size_t(1));
    }

    // A slow worker must not turn a signal into an order long after it: an automatic order
    // that waited too long is not sent; one made by hand is the user's own wish and goes.
    void automatic_order_that_waited_too_long_is_not_sent() {
        auto now = std::make_shared<std::atomic<long long>>(0);
        auto queue = std::make_shared<TradeQueue>([now] {
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->load()));
        });
        queue->put(OrderTask{"3045", "SBIN", "BUY", "1", "NSE", "INV_DIR2", "98765"});
        queue->put(OrderTask{"1594", "INFY", "BUY", "1", "NSE", QString(), "98765"});
        now->store(61'000); // both waited 61 s for the worker
        const auto session = session_for("ANGELONE", angel_record);
        JournalFixture jf;
        jf.attach(*session);
        const Boxes boxes = std::make_shared<QList<Box>>();
        const Boxes notices = std::make_shared<QList<Box>>();
        OrderWorkerTimings timings;
        timings.sleep = [](std::chrono::milliseconds) {};
        kova::start_order_worker(queue, session, recorder(boxes), timings, recorder(notices));

        QTRY_COMPARE_WITH_TIMEOUT(boxes->size(), 1, 5000);
        QCOMPARE(notices->size(), 1);
        QCOMPARE(notices->at(0).title, QString("Order Not Placed"));
        QCOMPARE(notices->at(0).text,
                 QString("BUY 1 SBIN (DELIVERY) at market not placed: It waited 61 s to be "
                         "sent, longer than the 60 s an automatic order may wait "
                         "(trading/max_order_age_seconds), so it was not sent."));
        const auto requests = broker->requests_to("POST", FakeBroker::angel_place_order);
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests[0].json()["tradingsymbol"], Json("INFY-EQ"));
        QCOMPARE(jf.events().first(),
                 QString("expired|It waited 61 s to be sent, longer than the 60 s an automatic "
                         "order may wait (trading/max_order_age_seconds), so it was not sent.|"));
    }

    // A request that never left refuses nothing to look up: it failed before sending.
    void order_refused_before_sending_is_a_failure() {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close(); // nothing listens there now
        AppSettings s = AppSettings::current();
        s.angelone_api_root = QStringLiteral("http://127.0.0.1:%1").arg(port);
        AppSettings::replace_current(s);
        const Boxes boxes = std::make_shared<QList<Box>>();
        LogCapture capture;
        kova::execute_order(*session_for("ANGELONE", angel_record), recorder(boxes), "3045", "SBIN",
                            "BUY", "1", "NSE");
        QCoreApplication::processEvents();
        s.angelone_api_root = broker->root();
        AppSettings::replace_current(s);
        QCOMPARE(boxes->size(), 1);
        QCOMPARE(boxes->at(0).title, QStringLiteral("Failed"));
        QVERIFY2(boxes->at(0).text.endsWith("connection refused"), qPrintable(boxes->at(0).text));
        for (const auto& l : capture.lines())
            QVERIFY2(l.rfind("ORDER UNKNOWN", 0) != 0, l.c_str());
    }
};

QTEST_GUILESS_MAIN(TstOrderWorker)
#include "tst_order_worker.moc"
