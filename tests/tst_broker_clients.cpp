/*
 * Runs the two broker REST clients against a fake HTTP broker and checks both the requests they
 * send and what they make of the replies. The fake is started once and the shared settings are
 * pointed at it; its scripted replies and request log are wiped before each test and each data
 * row. Table rows carry the client call as a function, so one test body can run it and then
 * compare the single logged request. Later tests script replies to separate those that come back
 * as JSON from those that raise an error, and follow a cancel through the order report it relies
 * on.
 */
#include "broker/broker_error.h"
#include "broker/sharekhan_connect.h"
#include "broker/smart_connect.h"
#include "storage/app_settings.h"
#include "tests/support/broker_test_data.h"
#include "tests/support/fake_broker.h"

#include <QtTest>

#include <functional>
#include <memory>

using kova::AppSettings;
using kova::BrokerError;
using kova::Json;
using kova::SharekhanConnect;
using kova::SmartConnect;
using kova::test::failure_of;
using kova::test::FakeBroker;
using Reply = FakeBroker::Reply;

using ClientCall = std::function<Json()>;
// Qt Test stores table cells by meta-type, so the types used with addColumn and QFETCH that Qt
// does not know must be declared here.
Q_DECLARE_METATYPE(ClientCall)
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(Reply)

namespace {

// Key and token differ on purpose: a client that put one in the other's header would fail the
// header checks.
const QString api_key = QStringLiteral("api-key-123456");
const QString token = QStringLiteral("access-token-abcdef");

// Serves as both argument and expected body in the place and modify rows, since these calls must
// post the caller's object unchanged.
const Json order_params{{"variety", "NORMAL"}, {"tradingsymbol", "SBIN-EQ"}, {"quantity", "1"}};

// One order of the broker's report, as the order changes look it up.
const Json report_row{{"orderId", "5001"},       {"customerId", 12345},
                      {"scripCode", 500325},     {"tradingSymbol", "RELIANCE"},
                      {"exchange", "BC"},        {"buySell", "B"},
                      {"orderQty", 10},          {"execQty", 0},
                      {"orderPrice", "2500.00"}, {"triggerPrice", "0"},
                      {"orderStatus", "Pending"}};

} // namespace

// Qt Test runs the private slots in order of declaration and pairs a slot X_data with X, calling X
// once per row. A new table needs both names to match.
class TstBrokerClients : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeBroker> broker;

private slots:
    // The server must be up before root() is read. If it fails to start, QVERIFY leaves this slot
    // early and Qt Test runs none of the tests.
    void initTestCase() {
        broker = std::make_unique<FakeBroker>();
        QVERIFY(broker->start());
        AppSettings s = AppSettings::defaults();
        // A trailing slash on a root must not double the path's.
        s.angelone_api_root = broker->root() + QLatin1Char('/');
        // This root stays without a slash, so the two clients together cover both spellings of the
        // setting.
        s.sharekhan_api_root = broker->root();
        // The client constructors take no address, so this replacement is what leads them to the
        // fake.
        AppSettings::replace_current(s);
    }
    // Without this, a reply scripted by one row would answer the next, and tests that expect
    // exactly one request would also count those of earlier rows.
    void init() {
        broker->reset_script();
        broker->clear_requests();
    }

    void calls_reach_the_broker_data() {
        QTest::addColumn<ClientCall>("call");
        QTest::addColumn<QString>("headers"); // "angel", "angel login", "sharekhan"
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Json>("body"); // null: none
        // The factories are copied into each row's function and run only when the row does.
        // Building the table therefore sends nothing, and each row gets a fresh client that lives
        // until its call has returned.
        auto angel = [] { return std::make_shared<SmartConnect>(api_key, token); };
        auto sk = [] { return std::make_shared<SharekhanConnect>(api_key, token); };
        // Addition binds tighter than <<, so a prefix and its tail are joined into one QString
        // before they enter the path column.
        const QString secure = "/rest/secure/angelbroking";
        const QString services = "/skapi/services";

        // This client is built without a token, which is why the row is marked "angel login": no
        // Authorization header may go out with it.
        QTest::newRow("generateSession")
            << ClientCall(
                   [] { return SmartConnect(api_key).generateSession("A123", "1234", "654321"); })
            << "angel login"
            << "POST"
            << "/rest/auth/angelbroking/user/v1/loginByPassword"
            << Json{{"clientcode", "A123"}, {"password", "1234"}, {"totp", "654321"}};
        QTest::newRow("placeOrder")
            << ClientCall([=] { return angel()->placeOrder(order_params); }) << "angel"
            << "POST" << secure + "/order/v1/placeOrder" << order_params;
        QTest::newRow("modifyOrder")
            << ClientCall([=] { return angel()->modifyOrder(order_params); }) << "angel"
            << "POST" << secure + "/order/v1/modifyOrder" << order_params;
        // The arguments come id first, while the expected body starts with the variety.
        QTest::newRow("cancelOrder")
            << ClientCall([=] { return angel()->cancelOrder("2401", "NORMAL"); }) << "angel"
            << "POST" << secure + "/order/v1/cancelOrder"
            << Json{{"variety", "NORMAL"}, {"orderid", "2401"}};
        const Json candles{{"exchange", "NSE"},
                           {"symboltoken", "3045"},
                           {"interval", "ONE_DAY"},
                           {"fromdate", "2024-01-01 09:15"},
                           {"todate", "2024-01-06 15:30"}};
        QTest::newRow("getCandleData")
            << ClientCall([=] { return angel()->getCandleData(candles); }) << "angel"
            << "POST" << secure + "/historical/v1/getCandleData" << candles;
        // The null Json marks a request that must go out with an empty body.
        QTest::newRow("rmsLimit") << ClientCall([=] { return angel()->rmsLimit(); }) << "angel"
                                  << "GET" << secure + "/user/v1/getRMS" << Json();
        QTest::newRow("holding") << ClientCall([=] { return angel()->holding(); }) << "angel"
                                 << "GET" << secure + "/portfolio/v1/getHolding" << Json();
        QTest::newRow("position") << ClientCall([=] { return angel()->position(); }) << "angel"
                                  << "GET" << secure + "/order/v1/getPosition" << Json();
        QTest::newRow("orderBook") << ClientCall([=] { return angel()->orderBook(); }) << "angel"
                                   << "GET" << secure + "/order/v1/getOrderBook" << Json();

        // The three arguments become path segments in the order given: "NC", "3045", "5minute" end
        // up as /NC/3045/5minute.
        QTest::newRow("historicaldata")
            << ClientCall([=] { return sk()->historicaldata("NC", "3045", "5minute"); })
            << "sharekhan"
            << "GET" << services + "/historical/NC/3045/5minute" << Json();
        QTest::newRow("sk placeOrder")
            << ClientCall([=] { return sk()->placeOrder(order_params); }) << "sharekhan"
            << "POST" << services + "/orders" << order_params;
        // Placing and changing an order share one address and method here, so the row differs from
        // the one above only in the client function called.
        QTest::newRow("sk modifyOrder")
            << ClientCall([=] { return sk()->modifyOrder(order_params); }) << "sharekhan"
            << "POST" << services + "/orders" << order_params;
        QTest::newRow("funds, numeric customer")
            << ClientCall([=] { return sk()->funds("NC", 12345); }) << "sharekhan"
            << "GET" << services + "/limitstmt/NC/12345" << Json();
        // A text id must be escaped as a single path segment: in "AB 1/2" the blank becomes %20
        // and the slash %2F. A bare slash would split the id into two segments and address
        // something else.
        QTest::newRow("funds, text customer")
            << ClientCall([=] { return sk()->funds("NC", "AB 1/2"); }) << "sharekhan"
            << "GET" << services + "/limitstmt/NC/AB%201%2F2" << Json();
        QTest::newRow("holdings") << ClientCall([=] { return sk()->holdings(12345); })
                                  << "sharekhan"
                                  << "GET" << services + "/holdings/12345" << Json();
        QTest::newRow("trades") << ClientCall([=] { return sk()->trades("12345"); }) << "sharekhan"
                                << "GET" << services + "/trades/12345" << Json();
        QTest::newRow("reports") << ClientCall([=] { return sk()->reports(12345); }) << "sharekhan"
                                 << "GET" << services + "/reports/12345" << Json();
    }
    void calls_reach_the_broker() {
        QFETCH(ClientCall, call);
        QFETCH(QString, headers);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(Json, body);

        // No reply is scripted in this test, so the answer is the fake's built-in one for that
        // address, an object with a "status" member.
        const Json answer = call();
        QVERIFY(answer.is_object());
        QCOMPARE(answer.contains("status"), true);

        const auto seen = broker->requests();
        // Exactly one request may go out per call. The check also stops the test before seen[0] is
        // read from an empty list.
        QCOMPARE(seen.size(), size_t(1));
        const FakeBroker::Request& r = seen[0];
        QCOMPARE(QString::fromStdString(r.method), method);
        QCOMPARE(QString::fromStdString(r.target), path);
        // A null column asks for no bytes at all; a body of "null" or "{}" would fail.
        if (body.is_null())
            QVERIFY(r.body.empty());
        else
            QCOMPARE(r.json().dump(), body.dump()); // member order included

        QCOMPARE(r.header("Content-Type"), std::string("application/json"));
        // The prefix matches both "angel" and "angel login", so the shared headers are checked for
        // both and only Authorization is split below.
        if (headers.startsWith(QLatin1String("angel"))) {
            QCOMPARE(r.header("X-PrivateKey"), api_key.toStdString());
            QCOMPARE(r.header("X-UserType"), std::string("USER"));
            QCOMPARE(r.header("X-SourceID"), std::string("WEB"));
            QCOMPARE(r.header("Accept"), std::string("application/json"));
            // Only presence is checked for these three, not their values. The header name doubles
            // as the failure message, as the loop would otherwise not tell which one was empty.
            for (const char* h : {"X-ClientLocalIP", "X-ClientPublicIP", "X-MACAddress"})
                QVERIFY2(!r.header(h).empty(), h);
            // The login must leave the header out entirely, not send "Bearer " with nothing behind
            // it.
            if (headers == QLatin1String("angel login"))
                QVERIFY(!r.has_header("Authorization"));
            else
                QCOMPARE(r.header("Authorization"), "Bearer " + token.toStdString());
        } else {
            // Here the token travels bare, without "Bearer ", and the other broker's key header
            // must be absent.
            QCOMPARE(r.header("api-key"), api_key.toStdString());
            QCOMPARE(r.header("access-token"), token.toStdString());
            QVERIFY(!r.has_header("X-PrivateKey"));
        }
    }

    // One object makes both calls, starting without a token. The fake's login answer supplies
    // "fake-jwt", which the client must keep and send as "Bearer fake-jwt" with the order. Two
    // requests are logged, so the order is picked out by its path.
    void session_token_serves_later_calls() {
        SmartConnect api(api_key);
        api.generateSession("A123", "1234", "654321");
        api.placeOrder(order_params);
        const auto placed = broker->requests_to("POST", FakeBroker::angel_place_order);
        QCOMPARE(placed.size(), size_t(1));
        QCOMPARE(placed[0].header("Authorization"), std::string("Bearer fake-jwt"));
    }

    // A token may be handed in with its prefix already on it. "Bearer tok-123" must go out as it
    // is, not as "Bearer Bearer tok-123".
    void bearer_prefix_is_not_doubled() {
        SmartConnect("k", "Bearer tok-123").orderBook();
        QCOMPARE(broker->requests()[0].header("Authorization"), std::string("Bearer tok-123"));
    }

    // Each row expects one of two outcomes: an empty failure means the call returns the given
    // answer, a filled one means it raises an error ending in that text.
    void broker_answers_data() {
        QTest::addColumn<bool>("angel");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<Json>("answer");     // when the call comes back
        QTest::addColumn<QString>("failure"); // else: the error text ends so
        const Json refusal{{"status", false},
                           {"message", "Invalid Symbol"},
                           {"errorcode", "AB1009"},
                           {"data", nullptr}};
        // This envelope says "success" and "errorCode" where the refusal above says "status" and
        // "errorcode". The first client must raise it as an error, the second must hand it back,
        // so both use the same object.
        const Json expired{{"success", false},
                           {"message", "Invalid Token"},
                           {"errorCode", "AG8001"},
                           {"data", ""}};
        QTest::newRow("angel accepted")
            << true << Reply::json({{"status", true}, {"data", {{"orderid", "1"}}}})
            << Json{{"status", true}, {"data", {{"orderid", "1"}}}} << "";
        QTest::newRow("angel refusal with HTTP 400 is an answer")
            << true << Reply::json(refusal, 400) << refusal << "";
        // A bare JSON string is still valid JSON and is returned as it is, although it is not an
        // object.
        QTest::newRow("angel order id as text")
            << true << Reply::json("2401ABC") << Json("2401ABC") << "";
        QTest::newRow("angel token refused")
            << true << Reply::json(expired, 403) << Json() << "Invalid Token (AG8001)";
        // The plain text of this 403 is quoted in the error, unlike the 502 text below, which is
        // replaced by a general sentence.
        QTest::newRow("angel access rate")
            << true << Reply::text("Access denied because of exceeding access rate", 403) << Json()
            << "Access denied because of exceeding access rate (HTTP 403)";
        // The HTTP status alone does not make a success: a 200 whose body is not JSON raises an
        // error, and so does the empty body further down.
        QTest::newRow("angel text body") << true << Reply::text("<html>maintenance</html>", 200)
                                         << Json() << "the answer (HTTP 200) is not JSON";
        QTest::newRow("angel gateway error")
            << true << Reply::text("Bad Gateway", 502) << Json() << "HTTP 502 without a JSON body";
        QTest::newRow("angel empty body")
            << true << Reply::text("", 200) << Json() << "the answer (HTTP 200) is not JSON";

        const Json sk_refusal{{"status", 400}, {"message", "Request token is invalid"}};
        // The body decides, not the HTTP status: a 400 with JSON comes back as an answer, while
        // the 500 with plain text raises an error.
        QTest::newRow("sharekhan refusal is an answer")
            << false << Reply::json(sk_refusal, 400) << sk_refusal << "";
        QTest::newRow("sharekhan token envelope is an answer")
            << false << Reply::json(expired, 401) << expired << "";
        QTest::newRow("sharekhan server error")
            << false << Reply::text("oops", 500) << Json() << "HTTP 500 without a JSON body";
    }
    void broker_answers() {
        QFETCH(bool, angel);
        QFETCH(Reply, reply);
        QFETCH(QString, failure);
        // Both clients are driven through placeOrder, so the reply is scripted only for the order
        // address of the one under test.
        broker->set_reply(
            "POST", angel ? FakeBroker::angel_place_order : FakeBroker::sharekhan_orders, reply);
        Json answer;
        // The text stays empty when the call returns normally, which is how the two outcomes are
        // told apart below.
        const QString text = failure_of([&] {
            answer = angel ? SmartConnect(api_key, token).placeOrder(order_params)
                           : SharekhanConnect(api_key, token).placeOrder(order_params);
        });
        if (failure.isEmpty()) {
            QVERIFY2(text.isEmpty(), qPrintable(text));
            QTEST(answer, "answer");
        } else {
            // Only the end is compared, which leaves the error free to open with details of the
            // request.
            QVERIFY2(text.endsWith(failure), qPrintable(text));
        }
    }

    void sharekhan_cancel_uses_the_reported_order_data() {
        QTest::addColumn<QString>("order_id");
        QTest::addColumn<Json>("reports");
        QTest::newRow("listed") << "5001" << Json{{"status", 200}, {"data", {report_row}}};
        // The report gives the id as the number 5001 while the caller passes text, and the two
        // must still match. The row has no customerId, scripCode or price, so the cancel must go
        // through without them.
        QTest::newRow("numeric id in report")
            << "5001" << Json{{"status", 200}, {"data", {{{"orderId", 5001}, {"exchange", "BC"}}}}};
        QTest::newRow("not listed") << "9999" << Json{{"status", 200}, {"data", {report_row}}};
        // A null in place of the list must count as "not listed".
        QTest::newRow("no report") << "5001" << Json{{"status", 200}, {"data", nullptr}};
    }
    // A cancel takes two steps: the client reads the customer's report, finds the order there,
    // then posts a CANCEL filled from that row. The reply below scripts the first step and the
    // posted list shows the second.
    void sharekhan_cancel_uses_the_reported_order() {
        QFETCH(QString, order_id);
        QFETCH(Json, reports);
        broker->set_reply("GET", FakeBroker::sharekhan_reports + "/12345", Reply::json(reports));
        Json answer;
        const QString failure = failure_of(
            [&] { answer = SharekhanConnect(api_key, token).cancelOrder(order_id, "NC", 12345); });
        const auto posted = broker->requests_to("POST", FakeBroker::sharekhan_orders);
        // The class's own lookup decides which outcome is due, so the table needs no column for
        // it.
        const Json row = SharekhanConnect::find_report_row(reports, order_id);
        if (row.is_null()) {
            QVERIFY2(failure.contains(QLatin1String("is not in the broker's order report")),
                     qPrintable(failure));
            // An order that is not in the report must stop the cancel before anything is posted.
            QCOMPARE(posted.size(), size_t(0));
            return;
        }
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(posted.size(), size_t(1));
        const Json body = posted[0].json();
        QCOMPARE(body["requestType"], Json("CANCEL"));
        QCOMPARE(body["orderId"], Json("5001"));
        // The customer comes from the argument: the short report row has none, yet 12345 is
        // expected as a number here and as text in channelUser.
        QCOMPARE(body["customerId"], Json(12345));
        QCOMPARE(body["exchange"], Json("BC")); // the order's own exchange, not the "NC" passed
        QCOMPARE(body["channelUser"], Json("12345"));
        // The row's names change on the way: buySell "B" goes out as transactionType, orderQty 10
        // as quantity, orderPrice "2500.00" as price. The short row lacks these members, so they
        // are checked only for the full one.
        if (row.contains("scripCode")) {
            QCOMPARE(body["scripCode"], Json(500325));
            QCOMPARE(body["tradingSymbol"], Json("RELIANCE"));
            QCOMPARE(body["transactionType"], Json("B"));
            QCOMPARE(body["quantity"], Json(10));
            QCOMPARE(body["price"], Json("2500.00"));
        }
    }
};

// The guiless form builds a core application, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstBrokerClients)
#include "tst_broker_clients.moc"
