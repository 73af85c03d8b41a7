// The demo's paper broker, driven by the client's own broker classes: what the client sends
// must be understood, and what comes back must be what the client reads.
#include "broker/broker_connect.h"
#include "broker/broker_error.h"
#include "broker/sharekhan_connect.h"
#include "broker/smart_connect.h"
#include "broker/totp.h"
#include "storage/app_settings.h"
#include "tests/support/fake_broker.h"
#include "tools/demo_server/paper_broker.h"
#include "tools/demo_server/script_catalog.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>

using namespace kova;
using namespace kova::demo;
using kova::test::FakeBroker;
using namespace std::chrono_literals;

// QTest keeps row values by their meta type, so the BrokerForm column in angel_login_data needs
// this. The macro must stand outside any namespace.
Q_DECLARE_METATYPE(kova::BrokerForm)

namespace {

// A fixed moment, so TOTP codes and session expiry do not depend on the machine's clock.
std::atomic<std::int64_t> fake_now{1767225600}; // 2026-01-01 00:00 UTC

// Given to the brokers as their clock. The login helpers pass the same `fake_now` to the client,
// so both sides work out TOTP codes for the same second.
std::chrono::system_clock::time_point clock_now() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(fake_now.load()));
}

// A form the paper broker accepts as it stands. Tests copy it and change a field to get a
// particular refusal.
BrokerForm angel_form() {
    BrokerForm f;
    f.login_id = QString::fromLatin1(kPaperLoginId);
    f.password = QString::fromLatin1(kPaperPassword);
    f.api_key = QString::fromLatin1(kPaperApiKey);
    f.totp_secret = QString::fromLatin1(kPaperTotpSecret);
    return f;
}

// Reads a number that may arrive as JSON text or as a JSON number: "97.0" and 97.0 give the same
// value. Text that is no number, or a null, throws and fails the test.
double num(const Json& v) {
    return v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>();
}

} // namespace

// Compared as text: QCOMPARE cannot take the JSON type itself.
QString j(const Json& v) {
    // The dump keeps the JSON type visible: the text "10" comes out with quotes and the number 10
    // without, so comparing through j() checks the type along with the value.
    return QString::fromStdString(v.dump());
}

class TstPaperBroker : public QObject {
    Q_OBJECT

    ScriptCatalog catalog{QDate(2026, 1, 1)};
    // One broker serves nearly the whole class, so its prices and accounts carry over from test to
    // test. Tests therefore set the price they need first and use login ids of their own.
    std::unique_ptr<PaperBroker> broker;
    // The first investment pick of the catalog, set in initTestCase. Its code identifies it in
    // price updates and orders.
    CatalogScript script; // a script with a known price

    // Logs in through the client's own connect_broker under the given login id, with the other
    // values from angel_form. It shares its name with a test below, but it is not declared as a
    // slot, so QTest does not run it.
    BrokerConnectResult angel_login(const QString& client) {
        BrokerForm f = angel_form();
        f.login_id = client;
        return connect_broker(QStringLiteral("ANGELONE"), QStringLiteral("9999900000"), f, nullptr,
                              [] { return fake_now.load(); });
    }

    // QVERIFY cannot be used here, because it returns without a value from a function that must
    // return one. A refused login is therefore printed as a warning, which explains the failure
    // that follows in the test.
    SmartConnect angel_session(const QString& client) {
        const BrokerConnectResult r = angel_login(client);
        if (!r.connected)
            qWarning() << r.box.text;
        return SmartConnect(QString::fromLatin1(kPaperApiKey), r.access_token);
    }

    // Builds an order the way the client sends it, with price and quantity as text: a price of 95
    // becomes "95.000000". Market orders pass 0 as their price.
    Json order_params(const std::string& side, const std::string& type, double price,
                      const std::string& qty) const {
        return Json{{"variety", "NORMAL"},
                    {"tradingsymbol", script.name + "-EQ"},
                    {"symboltoken", script.code},
                    {"transactiontype", side},
                    {"exchange", "NSE"},
                    {"ordertype", type},
                    {"producttype", "DELIVERY"},
                    {"duration", "DAY"},
                    {"price", std::to_string(price)},
                    {"quantity", qty}};
    }

    // Finds an order by its id under either spelling of the key. When there is none it returns a
    // null value, and a field taken from that dumps as null, so the caller's comparison fails with
    // a readable message.
    static Json row_of(const Json& book, const std::string& id) {
        for (const Json& r : book["data"])
            if (r.value("orderid", "") == id || r.value("orderId", "") == id)
                return r;
        return Json();
    }

    // The Location a browser would follow from the Sharekhan login form.
    QString submit_login_form(const QString& password) {
        // Posts the login form as a browser would and returns the full address of the redirect, or
        // an empty string when the broker sends none, as for a wrong password.
        QNetworkAccessManager net;
        QNetworkRequest request(QUrl(broker->root() + QStringLiteral("/skapi/auth/login.html")));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-www-form-urlencoded"));
        // The redirect must not be followed: the address in its Location header is the result
        // wanted here.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        // The password is percent-encoded so that a character such as & cannot end the field
        // early.
        const QByteArray form =
            "api_key=" + QByteArray(kPaperApiKey) +
            "&state=12345&login_id=SK1&password=" + QUrl::toPercentEncoding(password);
        QNetworkReply* reply = net.post(request, form);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Ends the wait after five seconds if no answer comes. The timer belongs to `loop`, so
        // when the answer is quicker the pending shot disappears along with the loop.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        const QString location = QString::fromLatin1(reply->rawHeader("Location"));
        reply->deleteLater();
        // The Location is a path on the broker, so the root is put in front to give the complete
        // address.
        return location.isEmpty() ? QString() : broker->root() + location;
    }

    // Posts a form to the paper broker's order terminal; the HTTP status.
    int submit_terminal_form(const QByteArray& form) {
        // The caller has to encode the field values itself. When no answer arrives within five
        // seconds, the status attribute is missing and the result is 0, which matches no expected
        // status.
        QNetworkAccessManager net;
        QNetworkRequest request(QUrl(broker->root() + QStringLiteral("/paper/order")));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-www-form-urlencoded"));
        QNetworkReply* reply = net.post(request, form);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }

    // Sends `bytes` over a connection of its own and reads until the broker hangs up.
    QByteArray exchange(const QByteArray& bytes) {
        // A raw socket, because QNetworkAccessManager would work out the Content-Length itself,
        // and the limit tests need heads that announce something other than what is sent.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(broker->port()));
        if (!socket.waitForConnected(5000))
            return QByteArray();
        socket.write(bytes);
        QByteArray answer;
        // Ends when the broker closes the connection, or after ten seconds without new data.
        // Requests that get a normal answer should therefore ask for "Connection: close", or the
        // call waits out that time.
        while (socket.waitForReadyRead(10000))
            answer += socket.readAll();
        // Picks up bytes that arrived together with the end of the connection.
        return answer + socket.readAll();
    }

private slots:
    void initTestCase() {
        script = catalog.investment_picks().front();
        PaperOptions options;
        // Port 0 lets the system choose, so root() is useful only once start() has succeeded.
        options.port = 0;
        // Tests let a session run out by moving the clock 3601 seconds, one more than this.
        options.session_life = 3600s;
        // The starting cash of a new login; the expected balances below are worked out from it.
        options.opening_cash = 100000;
        broker = std::make_unique<PaperBroker>(catalog, options, clock_now);
        QVERIFY(broker->start());
        // Gives the script a known last price, which market orders fill at.
        broker->update_prices({{script.code, 100.0}});
        // The settings apply to the whole process, and the client's broker classes take their
        // addresses from them. Both APIs are served by the one paper broker, hence the same root
        // twice.
        AppSettings s = AppSettings::defaults();
        s.angelone_api_root = broker->root();
        s.sharekhan_api_root = broker->root();
        AppSettings::replace_current(s);
    }

    void angel_login_data() {
        QTest::addColumn<BrokerForm>("form");
        // A piece of the message the user must see.
        QTest::addColumn<QString>("refusal"); // empty: connected
        QTest::newRow("demo values") << angel_form() << QString();
        // The refused rows start from the accepted form and change a single field, so the refusal
        // can come from that field alone.
        BrokerForm wrong_password = angel_form();
        wrong_password.password = QStringLiteral("9999");
        QTest::newRow("wrong password") << wrong_password << "Login Id or password is invalid";
        // Another secret gives another code for the same fixed second.
        BrokerForm wrong_secret = angel_form();
        wrong_secret.totp_secret = QStringLiteral("GEZDGNBVGY3TQOJQ");
        QTest::newRow("wrong TOTP") << wrong_secret << "Invalid totp";
        BrokerForm wrong_key = angel_form();
        wrong_key.api_key = QStringLiteral("someone-elses-key");
        QTest::newRow("wrong API key") << wrong_key << "Invalid API Key";
    }
    void angel_login() {
        QFETCH(BrokerForm, form);
        QFETCH(QString, refusal);
        const BrokerConnectResult r =
            connect_broker(QStringLiteral("ANGELONE"), QStringLiteral("9999900000"), form, nullptr,
                           [] { return fake_now.load(); });
        // A row without a refusal text must connect, and a row with one must not.
        QCOMPARE(r.connected, refusal.isEmpty());
        if (!refusal.isEmpty())
            QVERIFY2(r.box.text.contains(refusal), qPrintable(r.box.text));
        else
            QVERIFY(!r.access_token.isEmpty());
    }

    // Market orders fill at the last price and move funds and positions; a limit order waits
    // for the price, can be modified and cancelled, and fills at its limit when crossed.
    void angel_orders() {
        // The price is set again because the broker is shared and another test may have left it
        // elsewhere. The login id is used by this test alone, so its cash begins at 100000.
        broker->update_prices({{script.code, 100.0}});
        SmartConnect api = angel_session(QStringLiteral("ORDERS1"));

        const Json market = api.placeOrder(order_params("BUY", "MARKET", 0, "10"));
        QCOMPARE(j(market["status"]), j(Json(true)));
        const std::string market_id = market["data"]["orderid"];
        Json book = api.orderBook();
        QCOMPARE(j(row_of(book, market_id)["orderstatus"]), j(Json("complete")));
        QCOMPARE(num(row_of(book, market_id)["averageprice"]), 100.0);
        // Ten shares at 100 cost 1000, which leaves 99000.
        QCOMPARE(num(api.rmsLimit()["data"]["availablecash"]), 100000.0 - 1000.0);
        const Json positions = api.position()["data"];
        QCOMPARE(positions.size(), std::size_t(1));
        // The position gives its quantity as text, while the holding below gives a number; the
        // client reads both forms, so the types are checked too.
        QCOMPARE(j(positions[0]["netqty"]), j(Json("10")));
        QCOMPARE(j(api.holding()["data"][0]["quantity"]), j(Json(10)));

        // A buy at 95 has to wait while the last price is 100, and it still waits at 96.
        const Json limit = api.placeOrder(order_params("BUY", "LIMIT", 95, "5"));
        const std::string limit_id = limit["data"]["orderid"];
        QCOMPARE(j(row_of(api.orderBook(), limit_id)["orderstatus"]), j(Json("open")));
        broker->update_prices({{script.code, 96.0}});
        QCOMPARE(j(row_of(api.orderBook(), limit_id)["orderstatus"]), j(Json("open")));

        // Raising the limit to 97 puts it above the last price of 96, so the change alone fills
        // the order, with no new price. It fills at 97, its own limit, and for the new quantity of
        // 4.
        Json change = order_params("BUY", "LIMIT", 97, "4");
        change["orderid"] = limit_id;
        QCOMPARE(j(api.modifyOrder(change)["status"]), j(Json(true)));
        book = api.orderBook();
        QCOMPARE(j(row_of(book, limit_id)["orderstatus"]), j(Json("complete")));
        QCOMPARE(num(row_of(book, limit_id)["averageprice"]), 97.0);
        QCOMPARE(j(row_of(book, limit_id)["quantity"]), j(Json("4")));

        // A sell at 120 is far above the last price of 96, so it is still waiting when it is
        // cancelled.
        const std::string pending =
            api.placeOrder(order_params("SELL", "LIMIT", 120, "2"))["data"]["orderid"];
        QCOMPARE(
            j(api.cancelOrder(QString::fromStdString(pending), QStringLiteral("NORMAL"))["status"]),
            j(Json(true)));
        QCOMPARE(j(row_of(api.orderBook(), pending)["orderstatus"]), j(Json("cancelled")));
        // A price of 130 would have filled the sell at 120, so this shows that cancelling really
        // took the order out of play.
        broker->update_prices({{script.code, 130.0}});
        QCOMPARE(j(row_of(api.orderBook(), pending)["orderstatus"]), j(Json("cancelled")));
        // Neither a filled nor a cancelled order can change any more.
        QCOMPARE(
            j(api.cancelOrder(QString::fromStdString(pending), QStringLiteral("NORMAL"))["status"]),
            j(Json(false)));
    }

    void angel_rejections_data() {
        // Empty means the known script's own code.
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("quantity");
        // Tells two kinds of refusal apart. A malformed order gets a false status and a message at
        // once; one that the account cannot pay for is accepted, gets an id and then appears in
        // the book as rejected.
        QTest::addColumn<bool>("refused_at_once");
        QTest::addColumn<QString>("words");
        QTest::newRow("unknown script") << "0000000"
                                        << "1" << true << "Invalid symboltoken";
        QTest::newRow("quantity 0") << QString() << "0" << true << "Invalid quantity";
        // 100000 shares at 100 would cost 10,000,000, against the 100,000 in the account.
        QTest::newRow("funds short") << QString() << "100000" << false << "Insufficient Funds";
    }
    void angel_rejections() {
        QFETCH(QString, token);
        QFETCH(QString, quantity);
        QFETCH(bool, refused_at_once);
        QFETCH(QString, words);
        broker->update_prices({{script.code, 100.0}});
        SmartConnect api = angel_session(QStringLiteral("REJECT1"));
        // Read before the order and compared at the end: a refused order of either kind must not
        // touch the cash.
        const double cash = num(api.rmsLimit()["data"]["availablecash"]);
        Json params = order_params("BUY", "MARKET", 0, quantity.toStdString());
        if (!token.isEmpty())
            params["symboltoken"] = token.toStdString();
        const Json answer = api.placeOrder(params);
        if (refused_at_once) {
            QCOMPARE(j(answer["status"]), j(Json(false)));
            // The message may go on after these words, whereas the text in a rejected row below
            // must match them exactly.
            QVERIFY(QString::fromStdString(answer["message"]).startsWith(words));
        } else {
            const Json row = row_of(api.orderBook(), answer["data"]["orderid"]);
            QCOMPARE(j(row["orderstatus"]), j(Json("rejected")));
            QCOMPARE(j(row["text"]), j(Json(words.toStdString())));
        }
        QCOMPARE(num(api.rmsLimit()["data"]["availablecash"]), cash);
    }

    void angel_candles() {
        // The candles are expected to end at the last price, so it is set to a value no other test
        // uses.
        broker->update_prices({{script.code, 250.0}});
        SmartConnect api = angel_session(QStringLiteral("CANDLES1"));
        const Json answer = api.getCandleData(Json{{"exchange", "NSE"},
                                                   {"symboltoken", script.code},
                                                   {"interval", "FIFTEEN_MINUTE"},
                                                   {"fromdate", "2026-01-05 09:15"},
                                                   {"todate", "2026-01-06 15:30"}});
        QCOMPARE(j(answer["status"]), j(Json(true)));
        const Json& rows = answer["data"];
        // From 09:15 to 15:30 is 375 minutes, or 25 bars of 15 minutes, and both dates are
        // weekdays: 50 rows in all.
        QCOMPARE(rows.size(), std::size_t(2 * 25)); // two weekdays of 15-minute bars
        QCOMPARE(j(rows[0][0]), j(Json("2026-01-05T09:15:00+05:30")));
        // A row holds time, open, high, low and close in that order, so index 4 is the close. The
        // last bar has to close at the price set above.
        QCOMPARE(rows.back()[4].get<double>(), 250.0);
        for (const Json& r : rows) {
            // The high may not lie below the open or the close, nor the low above either of them.
            QVERIFY(r[2].get<double>() >= std::max(r[1].get<double>(), r[4].get<double>()));
            QVERIFY(r[3].get<double>() <= std::min(r[1].get<double>(), r[4].get<double>()));
        }
    }

    void angel_session_expires() {
        SmartConnect api = angel_session(QStringLiteral("EXPIRY1"));
        QCOMPARE(j(api.rmsLimit()["status"]), j(Json(true)));
        // One second past the session's life. The clock is not set back, so sessions opened by
        // earlier tests have ended too; later tests log in for themselves.
        fake_now += 3601;
        // The client reports a refused token by throwing, not through the status in the answer.
        // Without an exception, QFAIL ends the test.
        try {
            api.rmsLimit();
            QFAIL("an expired token was accepted");
        } catch (const BrokerError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("Invalid Token")),
                     e.what());
        }
    }

    // A demo restarted with a sessions file still knows the sessions it gave out (books start
    // fresh); one that ended meanwhile is refused, and a damaged file only costs the sessions.
    void sessions_outlive_a_restart() {
        QTemporaryDir dir;
        PaperOptions options;
        // This test restarts a broker of its own, so the shared one and its accounts are left
        // alone.
        options.port = 0;
        options.session_life = 3600s;
        options.sessions_file = dir.filePath("kova_paper_sessions.json").toStdString();
        // Kept so that the settings can point at the shared broker again at the end.
        const AppSettings before = AppSettings::current();
        // Replaces the broker with a new one that uses the same sessions file, then points the
        // client at its new address.
        const auto restart = [&](std::unique_ptr<PaperBroker>& b) {
            // The old broker must be gone before the new one is built. Assigning directly would
            // construct the second while the first still existed, with both using one sessions
            // file.
            b.reset();
            b = std::make_unique<PaperBroker>(catalog, options, clock_now);
            QVERIFY(b->start());
            // Prices are not carried over from the old broker, and the market order below needs
            // one.
            b->update_prices({{script.code, 100.0}});
            AppSettings s = before;
            s.angelone_api_root = b->root();
            AppSettings::replace_current(s);
        };
        std::unique_ptr<PaperBroker> b;
        restart(b);
        // The client's calls read the broker's address when made: each restart has a new port.
        const auto with = [](const QString& token) {
            return SmartConnect(QString::fromLatin1(kPaperApiKey), token);
        };
        // A login id that appears in no other test, used for the logins of this test.
        const QString token = angel_login(QStringLiteral("RESTART1")).access_token;
        QCOMPARE(j(with(token).placeOrder(order_params("BUY", "MARKET", 0, "1"))["status"]),
                 j(Json(true)));

        restart(b);
        // The share bought before the restart cost 100, yet the full opening cash is back: the
        // token was kept and the book was not.
        QCOMPARE(num(with(token).rmsLimit()["data"]["availablecash"]), options.opening_cash);

        // The clock moves before the restart, so the session has already ended when the new broker
        // reads the file.
        fake_now += 3601;
        restart(b);
        QVERIFY_EXCEPTION_THROWN(with(token).rmsLimit(), BrokerError);
        // By this clock the token would be within its hour again. That it is still refused shows
        // that the earlier restart dropped it for good.
        fake_now -= 3601;
        restart(b); // an ended session stays ended, whatever the clock does next
        QVERIFY_EXCEPTION_THROWN(with(token).rmsLimit(), BrokerError);

        const QString again = angel_login(QStringLiteral("RESTART1")).access_token;
        QFile file(dir.filePath("kova_paper_sessions.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The JSON breaks off in the middle of an object and cannot be parsed. The broker must
        // still start.
        file.write("{\"sessions\": {\"paper-x\": 5");
        file.close();
        restart(b);
        QVERIFY_EXCEPTION_THROWN(with(again).rmsLimit(), BrokerError);
        // A new login has to work after the damage, not just the start.
        const QString fresh = angel_login(QStringLiteral("RESTART1")).access_token;
        QCOMPARE(j(with(fresh).rmsLimit()["status"]), j(Json(true)));
        // The tests that follow talk to the shared broker again.
        AppSettings::replace_current(before);
    }

    // The browser login's redirect carries a request token that the client's exchange turns
    // into a session; the token works once.
    void sharekhan_login_and_orders() {
        // A wrong password must give no redirect, and so no request token.
        QVERIFY(submit_login_form(QStringLiteral("wrong")).isEmpty());
        const QString landing = submit_login_form(QString::fromLatin1(kPaperPassword));
        QVERIFY2(landing.contains(QStringLiteral("request_token=")), qPrintable(landing));

        BrokerForm form;
        form.login_id = QStringLiteral("SK1");
        form.password = QString::fromLatin1(kPaperPassword);
        form.api_key = QString::fromLatin1(kPaperApiKey);
        form.secret_key = QString::fromLatin1(kPaperSecretKey);
        // The whole landing address goes into the field, as a user would paste it from the
        // browser; the token is taken out of it on the client's side.
        form.request_token = landing;
        // The client's clock again follows `fake_now`, which an earlier test may have moved.
        auto now = [] { return fake_now.load(); };
        const BrokerConnectResult r = connect_broker(
            QStringLiteral("SHAREKHAN"), QStringLiteral("9000000001"), form, nullptr, now);
        QVERIFY2(r.connected, qPrintable(r.box.text));
        // The same form a second time. Nothing but the used-up token differs from the first call,
        // so the refusal must come from it.
        const BrokerConnectResult again = connect_broker(
            QStringLiteral("SHAREKHAN"), QStringLiteral("9000000001"), form, nullptr, now);
        QVERIFY(!again.connected);
        QVERIFY2(again.box.text.contains(QStringLiteral("Request token is invalid")),
                 qPrintable(again.box.text));

        // Sets the last price for both orders below: the first is to stay under it, the second is
        // to fill at it.
        broker->update_prices({{script.code, 100.0}});
        SharekhanConnect api(form.api_key, r.access_token);
        // The customer id comes from the login as text, while the API calls take it as a JSON
        // number.
        const Json cust = Json(r.customer_id.toLongLong());
        // A buy of 3 at 90, under the last price of 100, so it waits. The script code is a number
        // here, where the other API sends it as text.
        Json order{{"customerId", cust},
                   {"scripCode", std::stoll(script.code)},
                   {"tradingSymbol", script.name},
                   {"exchange", "NC"},
                   {"transactionType", "B"},
                   {"quantity", 3},
                   {"disclosedQty", 0},
                   {"price", "90"},
                   {"triggerPrice", "0"},
                   {"rmsCode", "ANY"},
                   {"afterHour", "N"},
                   {"orderType", "NORMAL"},
                   {"channelUser", "SK1"},
                   {"validity", "GFD"},
                   {"requestType", "NEW"},
                   {"productType", "INVESTMENT"}};
        const Json placed = api.placeOrder(order);
        QCOMPARE(j(placed["status"]), j(Json(200)));
        const QString id = QString::fromStdString(placed["data"]["orderId"]);
        // The client's own lookup is used, so the report must also have the shape which that
        // function reads.
        Json row = SharekhanConnect::find_report_row(api.reports(cust), id);
        QCOMPARE(j(row["orderStatus"]), j(Json("Pending")));
        QCOMPARE(j(api.cancelOrder(id, QStringLiteral("NC"), cust)["status"]), j(Json(200)));
        row = SharekhanConnect::find_report_row(api.reports(cust), id);
        QCOMPARE(j(row["orderStatus"]), j(Json("Cancelled")));

        // A price of "0" asks for the last price, so the same order now fills at once. Three
        // shares at 100 take 300 from the cash; the cancelled order took nothing.
        order["price"] = "0";
        QCOMPARE(j(api.placeOrder(order)["status"]), j(Json(200)));
        QCOMPARE(j(api.trades(cust)["data"][0]["netQty"]), j(Json(3)));
        QCOMPARE(num(api.funds(QStringLiteral("NC"), cust)["data"][0]["currentCashBalance"]),
                 100000.0 - 300.0);
        const Json candles = api.historicaldata(
            QStringLiteral("NC"), QString::fromStdString(script.code), QStringLiteral("daily"));
        // Checked first, because back() on an empty array is undefined.
        QVERIFY(!candles["data"].empty());
        QCOMPARE(candles["data"].back()["close"].get<double>(), 100.0);
    }

    // A body over the limit is turned away from its head alone: the body is not sent here
    // (or only a little of it), so an answer at all shows it was not waited for, let alone held.
    void request_body_limit_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status"); // 0: answered by the broker's own handler
        // Request line and host, shared by the rows. Each row adds its length headers and the
        // blank line that ends the head.
        const QByteArray post = "POST " + QByteArray::fromStdString(FakeBroker::angel_login) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // Asks for the connection to be closed after the answer, which is what ends the reading in
        // exchange(). One row leaves it out on purpose.
        const QByteArray close = "Connection: close\r\n";
        QTest::newRow("300 MB announced") << post + close + "Content-Length: 300000000\r\n\r\n"
                                          << QByteArray() << 413;
        // The limit is 1048576 bytes, which is 1024 times 1024; this announces one more.
        QTest::newRow("one byte over") << post + close + "Content-Length: 1048577\r\n\r\n"
                                       << QByteArray() << 413;
        // The client asks for permission before sending. The refusal must be the first thing it
        // gets, with no "100 Continue" ahead of it.
        QTest::newRow("asks before sending")
            << post + close + "Content-Length: 300000000\r\nExpect: 100-continue\r\n\r\n"
            << QByteArray() << 413;
        // The number does not fit into 64 bits. It has to count as too large, and must not wrap
        // around to a small length that would be let in.
        QTest::newRow("length beyond 64 bits")
            << post + close + "Content-Length: 99999999999999999999999\r\n\r\n"
            << QByteArray() << 413;
        // A chunked body announces no size, so it cannot be judged from the head and is refused
        // with 411, length required.
        QTest::newRow("chunks, no length") << post + close + "Transfer-Encoding: chunked\r\n\r\n"
                                           << QByteArray() << 411;
        // The unread body, past what the server reads ahead with the head, must not be taken
        // for the next request on the connection (nor read whole in search of its line end).
        QTest::newRow("refused body holding a request")
            << post + "Content-Length: 2000000\r\n\r\n"
            << QByteArray(16 * 1024, ' ') + "GET " +
                   QByteArray::fromStdString(FakeBroker::angel_rms) +
                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
            << 413;
        // Exactly the limit must pass. The body is just spaces, so the handler may answer with an
        // error; what matters is that it received the request whole.
        QTest::newRow("at the limit") << post + close + "Content-Length: 1048576\r\n\r\n"
                                      << QByteArray(1048576, ' ') << 0;
    }
    void request_body_limit() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // Earlier rows and tests have left requests in the record, among them the login at the end
        // of this function, so the counts below need a fresh start.
        broker->http().clear_requests();
        const QByteArray answer = exchange(head + body);
        // Without an answer this is empty, and either branch below then fails.
        const QByteArray status_line = answer.left(answer.indexOf("\r\n"));
        if (status != 0) {
            QVERIFY2(status_line.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '),
                     status_line.constData());
            QCOMPARE(answer.count("HTTP/1.1 "), 1); // one answer, then the connection ends
            // The record stays empty because the request was turned away before it reached the
            // handler.
            QCOMPARE(broker->http().requests().size(), std::size_t(0));
        } else {
            QVERIFY2(status_line.startsWith("HTTP/1.1 "), answer.left(200).constData());
            QCOMPARE(broker->http().requests().size(), std::size_t(1));
            // The handler must have been given the full body and not a shortened one.
            QCOMPARE(broker->http().requests()[0].body.size(), std::size_t(body.size()));
        }
        // Still serving.
        QVERIFY(angel_login(QStringLiteral("LIMIT1")).connected);
    }

    // The browser's order terminal puts a limit order into the book of the login id it names,
    // only with that account's password, and refuses what the REST API refuses.
    void order_terminal_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("quantity");
        QTest::addColumn<QString>("price");
        // The status of the answer to the browser. A refused form gives 400 whether or not it left
        // an order in the book.
        QTest::addColumn<int>("http_status");
        QTest::addColumn<QString>("book_status"); // of the order placed; empty: none placed
        const QString pw = QString::fromLatin1(kPaperPassword);
        // The rows are built after initTestCase has run, so the script is already chosen.
        const QString code = QString::fromStdString(script.code);
        // In lower case, to show that the name is found whatever its case.
        const QString name = QString::fromStdString(script.name).toLower();
        QTest::newRow("pending buy by code") << pw << code << "2"
                                             << "90" << 200 << "open";
        QTest::newRow("by name, any case") << pw << name << "1"
                                           << "80.5" << 200 << "open";
        // A buy at 110 is above the last price of 100, so it fills as soon as it is placed.
        QTest::newRow("crossed at once") << pw << code << "1"
                                         << "110" << 200 << "complete";
        // 100000 shares at 90 would cost 9,000,000, against the opening 100,000. Unlike the
        // refusals below, this one leaves a rejected order in the book.
        QTest::newRow("funds short") << pw << code << "100000"
                                     << "90" << 400 << "rejected";
        QTest::newRow("wrong password") << "nope" << code << "1"
                                        << "90" << 400 << "";
        QTest::newRow("unknown script") << pw << "NOSUCH"
                                        << "1"
                                        << "90" << 400 << "";
        QTest::newRow("no price") << pw << code << "1"
                                  << "" << 400 << "";
        QTest::newRow("quantity 0") << pw << code << "0"
                                    << "90" << 400 << "";
    }

    void order_terminal() {
        QFETCH(QString, password);
        QFETCH(QString, script);
        QFETCH(QString, quantity);
        QFETCH(QString, price);
        // The fetched column `script` hides the member of the same name, so the member has to be
        // reached through `this`.
        broker->update_prices({{this->script.code, 100.0}});
        // The counter gives each row a login id of its own, TERM1, TERM2 and so on. The book then
        // holds at most that row's order, and the cash is untouched by earlier rows.
        static int next_login = 0;
        const QString login = QStringLiteral("TERM%1").arg(++next_login);
        SmartConnect api = angel_session(login);
        // Script and password are encoded because they are free text.
        const QByteArray form =
            "login_id=" + login.toLatin1() + "&password=" + QUrl::toPercentEncoding(password) +
            "&script=" + QUrl::toPercentEncoding(script) +
            "&side=BUY&quantity=" + quantity.toLatin1() + "&price=" + price.toLatin1();
        // QTEST compares the result with the column of that name in the current row.
        QTEST(submit_terminal_form(form), "http_status");
        // The order came in through the browser form but is read back through the client's API,
        // which shows that both work on the same book.
        const Json book = api.orderBook();
        QFETCH(QString, book_status);
        if (book_status.isEmpty()) {
            // An empty book is answered with a false status and not with an empty list, so this
            // proves that the refused form left nothing behind.
            QCOMPARE(j(book["status"]), j(Json(false))); // nothing in the book
            return;
        }
        QCOMPARE(book["data"].size(), std::size_t(1));
        const Json& row = book["data"][0];
        QCOMPARE(j(row["orderstatus"]), j(Json(book_status.toStdString())));
        // The form names no order type; the terminal has to make it a limit order.
        QCOMPARE(j(row["ordertype"]), j(Json("LIMIT")));
        // The code must be in the row even when the form gave the script by name.
        QCOMPARE(j(row["symboltoken"]), j(Json(this->script.code)));
        // Compared as numbers, since the broker may write the price with other decimals than the
        // form did.
        QCOMPARE(num(row["price"]), price.toDouble());
        QCOMPARE(j(row["quantity"]), j(Json(quantity.toStdString())));
    }
};

// The moc output is included below because the class with Q_OBJECT is defined in this .cpp file
// and not in a header.
QTEST_MAIN(TstPaperBroker)
#include "tst_paper_broker.moc"
