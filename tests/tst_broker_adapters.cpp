/*
 * Tests what the Angel One and Sharekhan wrappers send to a broker, what they return and what they
 * log, using a FakeBroker in place of the real services. The suite starts one fake broker and
 * points both API roots in the shared AppSettings at it; its script and recorded requests are
 * cleared before each row. A typical test scripts a reply, opens a LogCapture, calls a wrapper,
 * then compares the result, the log lines and the recorded request. Two Angel tests call static
 * functions only and need no broker. A test that changes the current settings has to put the fake
 * roots back, because later tests read the same settings.
 */
#include "broker/angel_one_wrapper.h"
#include "broker/broker_error.h"
#include "broker/sharekhan_wrapper.h"
#include "storage/app_settings.h"
#include "storage/log.h"
#include "tests/support/fake_broker.h"

#include <QtTest>

#include <memory>

using kova::AngelOneWrapper;
using kova::AppSettings;
using kova::BrokerError;
using kova::Json;
using kova::LogCapture;
using kova::SharekhanWrapper;
using kova::test::FakeBroker;
using Reply = FakeBroker::Reply;

// QtTest stores column values by meta-type, so addColumn and QFETCH accept Json and Reply only
// after these declarations. They have to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(Reply)

namespace {

// The masking row in angel_order_outcomes_data() puts this key into a broker message and expects
// **** in its place, so the wrapper under test and that row must use the same constant.
const QString api_key = QStringLiteral("api-key-123456");
const QString token = QStringLiteral("access-token-abcdef");

// Turns the captured lines into a QStringList, so that a test can compare a whole log with one
// QCOMPARE and a failure names the first line that differs.
QStringList lines_of(const LogCapture& log) {
    QStringList out;
    for (const auto& l : log.lines())
        out << QString::fromStdString(l);
    return out;
}

} // namespace

// The broker member outlives the single tests: it is created once in initTestCase() and serves all
// rows, which is why init() has to wipe what the row before left in it.
class TstBrokerAdapters : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeBroker> broker;

private slots:
    void initTestCase() {
        broker = std::make_unique<FakeBroker>();
        // The broker must be running before use_fake_roots() asks for its root. If the start
        // fails, QVERIFY leaves this function and QtTest runs none of the tests.
        QVERIFY(broker->start());
        use_fake_roots();
    }
    // QtTest calls this before each test function and, for tests with a table, before each row.
    // Without it a scripted reply would carry over into the next row, and checks such as "exactly
    // one order was sent" would count older requests too.
    void init() {
        broker->reset_script();
        broker->clear_requests();
    }

    // The first five columns are the arguments given to order_params(), the last five the fields
    // expected in the order. In the first row " sbin " is trimmed, put in upper case and given the
    // NSE suffix, which makes SBIN-EQ.
    void angel_order_fields_data() {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("trans_type");
        QTest::addColumn<QString>("qty");
        QTest::addColumn<QString>("exchange"); // a null text: absent
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("tradingsymbol");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("sent_qty");
        QTest::addColumn<QString>("sent_exchange");
        QTest::addColumn<QString>("sent_product");
        // symbol suffix by exchange
        QTest::newRow("NSE gets -EQ") << " sbin "
                                      << "BUY"
                                      << "1"
                                      << "NSE"
                                      << "DELIVERY"
                                      << "SBIN-EQ"
                                      << "BUY"
                                      << "1"
                                      << "NSE"
                                      << "DELIVERY";
        // A symbol that already ends in -EQ, -BE or -BZ gets no second suffix; otherwise this row
        // would send SBIN-EQ-EQ. The lower-case sbin-bz row shows that the ending is recognised
        // whatever the case of the input.
        QTest::newRow("-EQ kept") << "SBIN-EQ"
                                  << "BUY"
                                  << "1"
                                  << "NSE"
                                  << "DELIVERY"
                                  << "SBIN-EQ"
                                  << "BUY"
                                  << "1"
                                  << "NSE"
                                  << "DELIVERY";
        QTest::newRow("-BE kept") << "SBIN-BE"
                                  << "BUY"
                                  << "1"
                                  << "NSE"
                                  << "DELIVERY"
                                  << "SBIN-BE"
                                  << "BUY"
                                  << "1"
                                  << "NSE"
                                  << "DELIVERY";
        QTest::newRow("-BZ kept") << "sbin-bz"
                                  << "BUY"
                                  << "1"
                                  << "NSE"
                                  << "DELIVERY"
                                  << "SBIN-BZ"
                                  << "BUY"
                                  << "1"
                                  << "NSE"
                                  << "DELIVERY";
        // The suffix belongs to NSE only. BSE and NFO symbols go out as given, apart from the
        // upper case.
        QTest::newRow("BSE, no suffix") << "sbin"
                                        << "BUY"
                                        << "1"
                                        << "BSE"
                                        << "DELIVERY"
                                        << "SBIN"
                                        << "BUY"
                                        << "1"
                                        << "BSE"
                                        << "DELIVERY";
        QTest::newRow("NFO, no suffix") << "NIFTY24JANFUT"
                                        << "SELL"
                                        << "50"
                                        << "NFO"
                                        << "DELIVERY"
                                        << "NIFTY24JANFUT"
                                        << "SELL"
                                        << "50"
                                        << "NFO"
                                        << "DELIVERY";
        // exchange mapping
        QTest::newRow("NC is NSE") << "sbin"
                                   << "BUY"
                                   << "1"
                                   << "NC"
                                   << "DELIVERY"
                                   << "SBIN-EQ"
                                   << "BUY"
                                   << "1"
                                   << "NSE"
                                   << "DELIVERY";
        QTest::newRow("empty is NSE") << "sbin"
                                      << "BUY"
                                      << "1"
                                      << ""
                                      << "DELIVERY"
                                      << "SBIN-EQ"
                                      << "BUY"
                                      << "1"
                                      << "NSE"
                                      << "DELIVERY";
        // QString() is a null string while the row above passes an empty one that is not null.
        // Both have to end as NSE, and so does the word None in the next row.
        QTest::newRow("absent is NSE") << "sbin"
                                       << "BUY"
                                       << "1" << QString() << "DELIVERY"
                                       << "SBIN-EQ"
                                       << "BUY"
                                       << "1"
                                       << "NSE"
                                       << "DELIVERY";
        QTest::newRow("None is NSE") << "sbin"
                                     << "BUY"
                                     << "1"
                                     << "None"
                                     << "DELIVERY"
                                     << "SBIN-EQ"
                                     << "BUY"
                                     << "1"
                                     << "NSE"
                                     << "DELIVERY";
        // Exchange names are compared exactly. Lower-case nse is therefore not taken for NSE: it
        // passes through as it is, and the symbol stays SBIN without a suffix. Making the
        // comparison ignore case would change both sent fields.
        QTest::newRow("lower-case nse unchanged") << "sbin"
                                                  << "BUY"
                                                  << "1"
                                                  << "nse"
                                                  << "DELIVERY"
                                                  << "SBIN"
                                                  << "BUY"
                                                  << "1"
                                                  << "nse"
                                                  << "DELIVERY";
        // direction
        QTest::newRow("b") << "sbin"
                           << "b"
                           << "1"
                           << "NSE"
                           << "DELIVERY"
                           << "SBIN-EQ"
                           << "BUY"
                           << "1"
                           << "NSE"
                           << "DELIVERY";
        // The direction is trimmed and compared without regard to case, so " Buy " and b both
        // become BUY.
        QTest::newRow("Buy") << "sbin"
                             << " Buy "
                             << "1"
                             << "NSE"
                             << "DELIVERY"
                             << "SBIN-EQ"
                             << "BUY"
                             << "1"
                             << "NSE"
                             << "DELIVERY";
        QTest::newRow("S") << "sbin"
                           << "S"
                           << "1"
                           << "NSE"
                           << "DELIVERY"
                           << "SBIN-EQ"
                           << "SELL"
                           << "1"
                           << "NSE"
                           << "DELIVERY";
        // Text that is not recognised as a buy is sent as SELL and raises no error. This row and
        // the empty one below pin that, so callers must settle the direction before they come
        // here.
        QTest::newRow("X") << "sbin"
                           << "X"
                           << "1"
                           << "NSE"
                           << "DELIVERY"
                           << "SBIN-EQ"
                           << "SELL"
                           << "1"
                           << "NSE"
                           << "DELIVERY";
        QTest::newRow("empty direction") << "sbin"
                                         << ""
                                         << "1"
                                         << "NSE"
                                         << "DELIVERY"
                                         << "SBIN-EQ"
                                         << "SELL"
                                         << "1"
                                         << "NSE"
                                         << "DELIVERY";
        // quantity cut at "."
        QTest::newRow("10.0") << "sbin"
                              << "BUY"
                              << "10.0"
                              << "NSE"
                              << "DELIVERY"
                              << "SBIN-EQ"
                              << "BUY"
                              << "10"
                              << "NSE"
                              << "DELIVERY";
        // The text is cut at the dot and not rounded: 2.9 becomes 2, not 3.
        QTest::newRow("2.9") << "sbin"
                             << "BUY"
                             << "2.9"
                             << "NSE"
                             << "DELIVERY"
                             << "SBIN-EQ"
                             << "BUY"
                             << "2"
                             << "NSE"
                             << "DELIVERY";
        // The cut works on text and does not parse a number, so a value without a dot passes
        // unchanged, even when it is a word. Sharekhan orders differ: there the same input stops
        // the order.
        QTest::newRow("letters") << "sbin"
                                 << "BUY"
                                 << "ten"
                                 << "NSE"
                                 << "DELIVERY"
                                 << "SBIN-EQ"
                                 << "BUY"
                                 << "ten"
                                 << "NSE"
                                 << "DELIVERY";
        // product type
        QTest::newRow("CNC") << "sbin"
                             << "BUY"
                             << "1"
                             << "NSE"
                             << "CNC"
                             << "SBIN-EQ"
                             << "BUY"
                             << "1"
                             << "NSE"
                             << "DELIVERY";
        // CNC and INVESTMENT are other names for DELIVERY here. A product that is neither, such as
        // INTRADAY in the next row, is passed on as given.
        QTest::newRow("INVESTMENT") << "sbin"
                                    << "BUY"
                                    << "1"
                                    << "NSE"
                                    << "INVESTMENT"
                                    << "SBIN-EQ"
                                    << "BUY"
                                    << "1"
                                    << "NSE"
                                    << "DELIVERY";
        QTest::newRow("INTRADAY unchanged") << "sbin"
                                            << "BUY"
                                            << "1"
                                            << "NSE"
                                            << "INTRADAY"
                                            << "SBIN-EQ"
                                            << "BUY"
                                            << "1"
                                            << "NSE"
                                            << "INTRADAY";
    }
    // Builds the order without sending it. The token is given with blanks around it in each row,
    // so the expected 3045 also proves that it is trimmed.
    void angel_order_fields() {
        QFETCH(QString, symbol);
        QFETCH(QString, trans_type);
        QFETCH(QString, qty);
        QFETCH(QString, exchange);
        QFETCH(QString, product);
        const Json p =
            AngelOneWrapper::order_params(symbol, " 3045 ", trans_type, qty, exchange, product);
        QFETCH(QString, tradingsymbol);
        QFETCH(QString, direction);
        QFETCH(QString, sent_qty);
        QFETCH(QString, sent_exchange);
        QFETCH(QString, sent_product);
        const Json expected{{"variety", "NORMAL"},
                            {"tradingsymbol", tradingsymbol.toStdString()},
                            {"symboltoken", "3045"},
                            {"transactiontype", direction.toStdString()},
                            {"exchange", sent_exchange.toStdString()},
                            {"ordertype", "MARKET"},
                            {"producttype", sent_product.toStdString()},
                            {"duration", "DAY"},
                            {"quantity", sent_qty.toStdString()}};
        // Comparing the serialised text also checks the types: the quantity has to be the text
        // "1", and a bare number 1 would fail. Json keeps its keys in the order they were added,
        // so the order of the fields counts as well.
        QCOMPARE(p.dump(), expected.dump());
    }

    // Rows fall into two groups. An answer that has its own status field comes back untouched and
    // logs no error; a failure reply with success and errorCode is rebuilt into the status,
    // message, errorcode and data form, so callers read one shape in both cases.
    void angel_order_outcomes_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<Json>("result");
        QTest::addColumn<QString>("error_line"); // "": none
        const Json accepted{{"status", true}, {"data", {{"orderid", "2401"}}}};
        QTest::newRow("answer returned as it came") << Reply::json(accepted) << accepted << "";
        // HTTP 400 alone does not make this a failure. The body is a proper answer with status
        // false, so it is returned without an error line.
        QTest::newRow("refusal returned as it came")
            << Reply::json({{"status", false}, {"message", "no"}}, 400)
            << Json{{"status", false}, {"message", "no"}} << "";
        // The broker's code is added to the message in brackets, and for AB4036 it also goes into
        // errorcode, where a caller can test it without searching the text.
        QTest::newRow("failure naming AB4036")
            << Reply::json({{"success", false}, {"message", "ASM stock"}, {"errorCode", "AB4036"}},
                           403)
            << Json{{"status", false},
                    {"message", "ASM stock (AB4036)"},
                    {"errorcode", "AB4036"},
                    {"data", nullptr}}
            << "Angel Order Error: ASM stock (AB4036)";
        // A code other than AB4036 appears only in the message; errorcode becomes UNKNOWN. AG8001
        // is therefore still readable by a person but not by a test on errorcode.
        QTest::newRow("other failure")
            << Reply::json(
                   {{"success", false}, {"message", "Invalid Token"}, {"errorCode", "AG8001"}}, 403)
            << Json{{"status", false},
                    {"message", "Invalid Token (AG8001)"},
                    {"errorcode", "UNKNOWN"},
                    {"data", nullptr}}
            << "Angel Order Error: Invalid Token (AG8001)";
        // The broker repeats the API key in its message. It must be masked in both places the text
        // reaches, the returned message and the log line.
        QTest::newRow("echoed key masked")
            << Reply::json({{"success", false},
                            {"message", "Bad key " + api_key.toStdString()},
                            {"errorCode", "AG8004"}},
                           403)
            << Json{{"status", false},
                    {"message", "Bad key **** (AG8004)"},
                    {"errorcode", "UNKNOWN"},
                    {"data", nullptr}}
            << "Angel Order Error: Bad key **** (AG8004)";
    }
    void angel_order_outcomes() {
        QFETCH(Reply, reply);
        QFETCH(QString, error_line);
        broker->set_reply("POST", FakeBroker::angel_place_order, reply);
        LogCapture log;
        // Exchange and product are left to their defaults, and the expected log line shows what
        // these are in effect: the -EQ suffix comes from NSE, and the product is DELIVERY.
        const Json result = AngelOneWrapper(api_key, token).place_order("sbin", "3045", "BUY", "1");
        QTEST(result, "result");
        // This line is expected in each row, successful or not, because it tells what is about to
        // be sent. An error line can only follow it.
        QStringList expected{
            "ANGEL SENDING -> Sym: 'SBIN-EQ' | Tok: '3045' | Type: BUY | Prod: DELIVERY"};
        if (!error_line.isEmpty())
            expected << error_line;
        QCOMPARE(lines_of(log), expected);
    }

    // A failure that no broker reply caused must come back in the same form as a refused order,
    // with status false and errorcode UNKNOWN, and must not escape as an exception.
    void angel_failure_without_broker() {
        AppSettings s = AppSettings::current();
        s.angelone_api_root = QStringLiteral("http://192.0.2.10"); // plain http, not loopback
        AppSettings::replace_current(s);
        const Json result = AngelOneWrapper(api_key, token).place_order("sbin", "3045", "BUY", "1");
        // The fake roots are restored before the checks, since a failing QCOMPARE returns at once
        // and would leave the unusable root in place for the tests that follow.
        use_fake_roots();
        QCOMPARE(result["status"], Json(false));
        QCOMPARE(result["errorcode"], Json("UNKNOWN"));
        QVERIFY(result["message"].get<std::string>().find("http://") != std::string::npos);
    }

    // The window runs from 09:15 five calendar days back to 15:30 on the day itself: 11 March
    // gives 6 March. The first two rows, at 23:59 and 00:01, have the same result, so the time of
    // day plays no part and the end may lie later than now.
    void angel_candle_window_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("11th") << QDateTime(QDate(2024, 3, 11), QTime(23, 59)) << "2024-03-06 09:15"
                              << "2024-03-11 15:30";
        QTest::newRow("11th early")
            << QDateTime(QDate(2024, 3, 11), QTime(0, 1)) << "2024-03-06 09:15"
            << "2024-03-11 15:30";
        // Five days back from 2 March 2024 is 26 February because 29 February is counted; in a
        // common year it would be the 25th.
        QTest::newRow("across a month, leap year")
            << QDateTime(QDate(2024, 3, 2), QTime(10, 0)) << "2024-02-26 09:15"
            << "2024-03-02 15:30";
        QTest::newRow("across a year")
            << QDateTime(QDate(2025, 1, 3), QTime(10, 0)) << "2024-12-29 09:15"
            << "2025-01-03 15:30";
    }
    void angel_candle_window() {
        QFETCH(QDateTime, now);
        const auto [from, to] = AngelOneWrapper::candle_window(now);
        QTEST(from, "from");
        QTEST(to, "to");
    }

    // The last_line column holds the third log line. The two before it, the request and its
    // parameters, are the same in all rows and are built in the test.
    void angel_candles_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("returned");
        QTest::addColumn<QString>("last_line");
        QTest::newRow("counted") << Reply::json({{"status", true}, {"data", {{1, 2}, {3, 4}}}})
                                 << true << "DEBUG: Fetch Success. Count: 2";
        // An answer without data is logged as invalid and yet handed to the caller, who can then
        // read the broker's message in it.
        QTest::newRow("no data, still returned")
            << Reply::json({{"status", false}, {"message", "bad interval"}}) << true
            << "DEBUG: Fetch Response Invalid: {\"status\": false, \"message\": \"bad interval\"}";
        // Data that is present but null is treated differently from data that is absent: it cannot
        // be counted, so the call returns nothing and logs an error.
        QTest::newRow("null data is a failure")
            << Reply::json({{"status", false}, {"data", nullptr}}) << false
            << "Angel History Error: the answer's data (null) cannot be counted";
    }
    void angel_candles() {
        QFETCH(Reply, reply);
        QFETCH(bool, returned);
        QFETCH(QString, last_line);
        broker->set_reply("POST", FakeBroker::angel_candles, reply);
        LogCapture log;
        const auto answer =
            AngelOneWrapper(api_key, token).get_historical_data("NSE", "3045", "ONE_DAY");
        QCOMPARE(answer.has_value(), returned);
        // The fetched answer is not reshaped: it must equal the body the fake broker sent.
        if (returned)
            QCOMPARE(answer->dump(), Json::parse(reply.body).dump());

        // The window depends only on the date, so working it out again here gives the same text
        // that the call used on that day.
        const auto [from, to] = AngelOneWrapper::candle_window(QDateTime::currentDateTime());
        const Json params{{"exchange", "NSE"},
                          {"symboltoken", "3045"},
                          {"interval", "ONE_DAY"},
                          {"fromdate", from.toStdString()},
                          {"todate", to.toStdString()}};
        const QStringList expected{
            "DEBUG: Angel History Req -> Exch: NSE | Tok: 3045 | Int: ONE_DAY",
            "DEBUG: Angel Params -> " + QString::fromStdString(kova::to_wire_text(params)),
            last_line};
        QCOMPARE(lines_of(log), expected);
        // Ties the log to the wire: the parameters that were logged must be the very body that was
        // posted.
        QCOMPARE(broker->requests().back().json().dump(), params.dump());
    }

    // A rate-limit refusal is the one candle failure passed up, so a history batch slows down.
    void candle_rate_limit_is_passed_up_data() {
        QTest::addColumn<bool>("angel");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("error");
        // This refusal has status 403 and no JSON, so only its wording marks it as a rate limit.
        // The two rows below are recognised by HTTP 429, whatever their body holds, and name the
        // request instead of quoting the body.
        QTest::newRow("Angel One plain-text refusal")
            << true << Reply::text("Access denied because of exceeding access rate", 403)
            << "Too Many Requests: Access denied because of exceeding access rate (HTTP 403)";
        QTest::newRow("Angel One HTTP 429 with JSON")
            << true << Reply::json({{"message", "slow down"}}, 429)
            << "Too Many Requests (HTTP 429) from POST " + broker->root() +
                   QString::fromStdString(FakeBroker::angel_candles);
        // The expected address shows the mapping at work: the test asks for NSE, and the path
        // contains NC.
        QTest::newRow("Sharekhan HTTP 429")
            << false << Reply::text("", 429)
            << "Too Many Requests (HTTP 429) from GET " + broker->root() +
                   QString::fromStdString(FakeBroker::sharekhan_candles) + "/NC/3045/daily";
    }
    void candle_rate_limit_is_passed_up() {
        QFETCH(bool, angel);
        QFETCH(Reply, reply);
        QFETCH(QString, error);
        // Angel One posts its candle query to a fixed path. Sharekhan puts exchange, code and
        // interval in the path of a GET, so the reply is scripted for a pattern that matches
        // whatever follows.
        broker->set_reply(angel ? "POST" : "GET",
                          angel ? FakeBroker::angel_candles : FakeBroker::sharekhan_candles + "/.*",
                          reply);
        LogCapture log;
        // Stays empty when nothing is thrown, so a swallowed rate limit fails the comparison
        // below. Another type of exception is not caught here and fails the test too.
        QString thrown;
        try {
            if (angel)
                AngelOneWrapper(api_key, token).get_historical_data("NSE", "3045", "ONE_DAY");
            else
                SharekhanWrapper(api_key, token).get_historical_data("NSE", "3045", "daily");
        } catch (const kova::RateLimitError& e) {
            thrown = QString::fromStdString(e.what());
        }
        QCOMPARE(thrown, error);
        // Passing the error up does not replace logging it: the usual history error line must
        // still be written, and only once.
        QVERIFY(log.starting_with(angel ? "Angel History Error: " : "Sharekhan History Error: ")
                    .size() == 1);
    }

    // The changed column has three meanings. An empty object means the order equals the basic one,
    // an object with keys names the fields that differ, and null means that no order may be sent.
    void sharekhan_order_fields_data() {
        QTest::addColumn<QString>("scrip_code");
        QTest::addColumn<QString>("trans_type");
        QTest::addColumn<QString>("qty");
        QTest::addColumn<QString>("exchange");
        QTest::addColumn<Json>("customer_id");
        QTest::addColumn<Json>(
            "changed"); // the fields that differ from the first row; null: nothing
        QTest::newRow("test buy") << "3045"
                                  << "BUY"
                                  << "1"
                                  << "NSE" << Json(12345) << Json::object();
        // The customer id keeps the type it came with: 12345 goes out as a number and C-9 as text.
        QTest::newRow("text customer id") << "3045"
                                          << "BUY"
                                          << "1"
                                          << "NSE" << Json("C-9") << Json{{"customerId", "C-9"}};
        QTest::newRow("scrip code with blanks") << " 3045 "
                                                << "BUY"
                                                << "1"
                                                << "NSE" << Json(12345) << Json::object();
        // The scrip code must consist of digits once blanks are trimmed. A name, a decimal and a
        // negative number are each refused before anything is sent.
        QTest::newRow("SBIN is no scrip code") << "SBIN"
                                               << "BUY"
                                               << "1"
                                               << "NSE" << Json(12345) << Json();
        QTest::newRow("3045.0 is no scrip code") << "3045.0"
                                                 << "BUY"
                                                 << "1"
                                                 << "NSE" << Json(12345) << Json();
        QTest::newRow("negative scrip code") << "-3045"
                                             << "BUY"
                                             << "1"
                                             << "NSE" << Json(12345) << Json();
        // direction
        QTest::newRow("b") << "3045"
                           << "b"
                           << "1"
                           << "NSE" << Json(12345) << Json::object();
        QTest::newRow("Buy") << "3045"
                             << "Buy"
                             << "1"
                             << "NSE" << Json(12345) << Json::object();
        QTest::newRow("SELL") << "3045"
                              << "SELL"
                              << "1"
                              << "NSE" << Json(12345) << Json{{"transactionType", "S"}};
        // As with Angel One, text that is not recognised as a buy becomes a sale, here written S.
        QTest::newRow("X") << "3045"
                           << "X"
                           << "1"
                           << "NSE" << Json(12345) << Json{{"transactionType", "S"}};
        QTest::newRow("empty direction") << "3045"
                                         << ""
                                         << "1"
                                         << "NSE" << Json(12345) << Json{{"transactionType", "S"}};
        // quantity
        QTest::newRow("2.9") << "3045"
                             << "BUY"
                             << "2.9"
                             << "NSE" << Json(12345) << Json{{"quantity", 2}};
        // The quantity is sent as a number here, not as text: 10.0 becomes 10, and 2.9 in the row
        // above is cut to 2.
        QTest::newRow("10.0") << "3045"
                              << "BUY"
                              << "10.0"
                              << "NSE" << Json(12345) << Json{{"quantity", 10}};
        QTest::newRow("letters") << "3045"
                                 << "BUY"
                                 << "ten"
                                 << "NSE" << Json(12345) << Json();
        QTest::newRow("empty quantity") << "3045"
                                        << "BUY"
                                        << ""
                                        << "NSE" << Json(12345) << Json();
        // Number parsers commonly accept inf as a floating-point value, but it has no whole-number
        // form, so it needs a row of its own beside plain letters.
        QTest::newRow("inf") << "3045"
                             << "BUY"
                             << "inf"
                             << "NSE" << Json(12345) << Json();
        // exchange, compared exactly; only cash orders go out, F&O and commodity ones lack
        // the broker's fields for them and anything else is not placed at all
        QTest::newRow("NC") << "3045"
                            << "BUY"
                            << "1"
                            << "NC" << Json(12345) << Json::object();
        QTest::newRow("NSE") << "3045"
                             << "BUY"
                             << "1"
                             << "NSE" << Json(12345) << Json::object();
        QTest::newRow("BSE") << "3045"
                             << "BUY"
                             << "1"
                             << "BSE" << Json(12345) << Json{{"exchange", "BC"}};
        QTest::newRow("BC") << "3045"
                            << "BUY"
                            << "1"
                            << "BC" << Json(12345) << Json{{"exchange", "BC"}};
        // Lower-case bse is in this list because orders match the exchange exactly, while candle
        // requests accept other spellings. Each name gets its own row, so a failure tells which
        // exchange slipped through.
        for (const char* refused : {"bse", "NFO", "FO", "MCX", "MX", "CD", ""})
            QTest::newRow(qPrintable(QStringLiteral("%1 refused").arg(refused)))
                << "3045"
                << "BUY"
                << "1" << refused << Json(12345) << Json();
    }
    void sharekhan_order_fields() {
        QFETCH(QString, scrip_code);
        QFETCH(QString, trans_type);
        QFETCH(QString, qty);
        QFETCH(QString, exchange);
        QFETCH(Json, customer_id);
        QFETCH(Json, changed);
        // The order sent by the first row. Other rows state only their differences, so a new field
        // in the request has to be added here once.
        Json expected{
            {"customerId", 12345},        {"scripCode", 3045},      {"tradingSymbol", "SBIN"},
            {"exchange", "NC"},           {"transactionType", "B"}, {"quantity", 1},
            {"disclosedQty", 0},          {"price", "0"},           {"triggerPrice", "0"},
            {"rmsCode", "ANY"},           {"afterHour", "N"},       {"orderType", "NORMAL"},
            {"channelUser", "LOGIN1"},    {"validity", "GFD"},      {"requestType", "NEW"},
            {"productType", "INVESTMENT"}};
        LogCapture log;
        const auto answer =
            SharekhanWrapper(api_key, token)
                .place_order(scrip_code, trans_type, qty, "SBIN", exchange, customer_id, "LOGIN1");
        const auto sent = broker->requests_to("POST", FakeBroker::sharekhan_orders);
        if (changed.is_null()) {
            // A refused order must leave three traces: no answer, no request at the broker and a
            // single error line. The early return is needed because the checks further down read
            // the answer.
            QVERIFY(!answer);
            QCOMPARE(sent.size(), size_t(0));
            QCOMPARE(log.lines().size(), size_t(1));
            QVERIFY(log.lines()[0].rfind("Sharekhan Order Error: ", 0) == 0);
            return;
        }
        QVERIFY(answer);
        // This test scripts no reply, so the status 200 is the one the fake broker gives by itself
        // after init() has reset it.
        QCOMPARE((*answer)["status"], Json(200)); // the broker's answer unchanged
        // The keys named in changed already exist in expected, so each assignment replaces a value
        // in its place and the field order stays the one that is compared below.
        for (const auto& [key, value] : changed.items())
            expected[key] = value;
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(sent[0].json().dump(), expected.dump());
    }

    // Here the order is valid and the broker fails. The caller gets the same empty result as for a
    // refused order, and only the log line tells the two apart. Angel One returns a JSON failure
    // in such a case.
    void sharekhan_order_transport_failure_is_nothing() {
        broker->set_reply("POST", FakeBroker::sharekhan_orders, Reply::text("down", 503));
        LogCapture log;
        const auto answer =
            SharekhanWrapper(api_key, token).place_order("3045", "BUY", "1", "SBIN", "NC", 1, "L");
        QVERIFY(!answer);
        QCOMPARE(log.lines().size(), size_t(1));
        QVERIFY(QString::fromStdString(log.lines()[0])
                    .endsWith(QLatin1String("failed: HTTP 503 without a JSON body")));
    }

    // The sent column is the exchange code expected in the request path. The rows from NSE to
    // unknown share one reply with three entries, so they differ only in how the exchange name is
    // mapped.
    void sharekhan_candles_data() {
        QTest::addColumn<QString>("exchange");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("returned");
        QTest::addColumn<QString>("last_line");
        const Reply list = Reply::json({{"status", 200}, {"data", {1, 2, 3}}});
        const QString three = "DEBUG: Sharekhan Success. Count: 3";
        QTest::newRow("NSE") << "NSE"
                             << "NC" << list << true << three;
        QTest::newRow("CASH") << "CASH"
                              << "NC" << list << true << three;
        QTest::newRow("BSE") << "BSE"
                             << "BC" << list << true << three;
        // Candle requests trim the exchange and ignore its case, so " nfo " becomes FO. The same
        // text would be refused for an order.
        QTest::newRow("nfo with blanks") << " nfo "
                                         << "FO" << list << true << three;
        QTest::newRow("DERIVATIVES") << "DERIVATIVES"
                                     << "FO" << list << true << three;
        QTest::newRow("MCX") << "MCX"
                             << "MX" << list << true << three;
        QTest::newRow("COMMODITY") << "commodity"
                                   << "MX" << list << true << three;
        QTest::newRow("CDS") << "CDS"
                             << "CD" << list << true << three;
        QTest::newRow("CURRENCY") << "CURRENCY"
                                  << "CD" << list << true << three;
        // An unknown exchange falls back to NC for candles. That only reads data; an order with an
        // unknown exchange is not placed.
        QTest::newRow("unknown") << "LSE"
                                 << "NC" << list << true << three;
        // The answer may also be a list without an object around it; then the list itself is
        // counted.
        QTest::newRow("bare list")
            << "NC"
            << "NC" << Reply::json({1, 2}) << true << "DEBUG: Sharekhan Success. Count: 2";
        // An answer with no data is returned, and its text is logged only up to 50 characters,
        // followed by three dots. The cut here falls right after the word "for".
        QTest::newRow("other answer")
            << "NC"
            << "NC"
            << Reply::json(
                   {{"status", 400}, {"message", "Invalid scrip code for exchange NC given"}})
            << true
            << "DEBUG: Sharekhan Response Raw: {\"status\": 400, \"message\": \"Invalid scrip code "
               "for...";
        // An empty list is still an answer and reaches the caller, although the log calls it
        // None/Empty. Callers must be ready for a result without entries.
        QTest::newRow("empty") << "NC"
                               << "NC" << Reply::json(Json::array()) << true
                               << "DEBUG: Sharekhan returned None/Empty";
        QTest::newRow("null data") << "NC"
                                   << "NC" << Reply::json({{"data", nullptr}}) << false
                                   << "Sharekhan History Error: the answer's data (null) cannot be "
                                      "counted";
        // The star is not a log text: it tells the test to check only the start of the last line.
        QTest::newRow("failure") << "NC"
                                 << "NC" << Reply::text("down", 503) << false << "*";
    }
    void sharekhan_candles() {
        QFETCH(QString, exchange);
        QFETCH(QString, sent);
        QFETCH(Reply, reply);
        QFETCH(bool, returned);
        QFETCH(QString, last_line);
        broker->set_reply("GET", FakeBroker::sharekhan_candles + "/.*", reply);
        LogCapture log;
        const auto answer =
            SharekhanWrapper(api_key, token).get_historical_data(exchange, " 3045 ", "daily");
        QCOMPARE(answer.has_value(), returned);
        // The code was passed with blanks around it, and the path must contain it trimmed, next to
        // the mapped exchange.
        QCOMPARE(QString::fromStdString(broker->requests().back().path),
                 "/skapi/services/historical/" + sent + "/3045/daily");
        const QStringList lines = lines_of(log);
        // Success and failure both write three lines. Checking the count first also protects the
        // indexing below, since a failed QCOMPARE leaves the function.
        QCOMPARE(lines.size(), 3);
        // The first line logs the arguments as the caller gave them, blanks included, and the
        // second logs them as sent. Comparing the two shows what the mapping did.
        QCOMPARE(lines[0], "DEBUG: Sharekhan History Req -> Exch: " + exchange +
                               " | Scrip:  3045  | Int: daily");
        QCOMPARE(lines[1], "DEBUG: Sharekhan Params -> Exch: " + sent + ", Code: 3045, Int: daily");
        if (last_line == QLatin1String("*"))
            QVERIFY(lines[2].startsWith(QLatin1String("Sharekhan History Error: ")));
        else
            QCOMPARE(lines[2], last_line);
    }

    // A row with an empty failure text must send one request. In the others the text is a part of
    // the expected error, and no request may go out.
    void sharekhan_modify_data() {
        QTest::addColumn<QString>("order_id");
        QTest::addColumn<QString>("new_qty");
        QTest::addColumn<QString>("failure"); // "": sent
        QTest::newRow("listed order") << "5001"
                                      << " 25 "
                                      << "";
        // The order is looked up in the customer's report first, because the request needs fields
        // that the caller does not supply.
        QTest::newRow("unknown order") << "9999"
                                       << "25"
                                       << "is not in the broker's order report";
        // Changing an order is stricter than placing one: 2.5 is refused here, while place_order()
        // would cut it to 2. Blanks are still allowed, as " 25 " in the first row shows.
        QTest::newRow("quantity not whole") << "5001"
                                            << "2.5"
                                            << "is not a whole number";
        QTest::newRow("quantity emptied") << "5001"
                                          << ""
                                          << "is not a whole number";
    }
    void sharekhan_modify() {
        QFETCH(QString, order_id);
        QFETCH(QString, new_qty);
        QFETCH(QString, failure);
        // The order as the broker reports it. Its quantity of 10 and price of 2500.00 differ from
        // the new values on purpose, so a request that repeated the old ones would fail the
        // comparison.
        const Json row{{"orderId", "5001"}, {"scripCode", 500325},    {"tradingSymbol", "RELIANCE"},
                       {"exchange", "NC"},  {"buySell", "S"},         {"orderQty", 10},
                       {"execQty", 4},      {"orderPrice", "2500.00"}};
        broker->set_reply("GET", FakeBroker::sharekhan_reports + "/12345",
                          Reply::json({{"status", 200}, {"data", {row}}}));
        QString error;
        Json answer;
        // Unlike place_order(), modify_order() reports a problem by throwing BrokerError. The text
        // is kept, so that failing rows can be matched and an unexpected error is shown in the
        // test output.
        try {
            answer = SharekhanWrapper(api_key, token)
                         .modify_order(order_id, new_qty, "2490.5", Json(12345), "LOGIN1");
        } catch (const BrokerError& e) {
            error = QString::fromStdString(e.what());
        }
        const auto sent = broker->requests_to("POST", FakeBroker::sharekhan_orders);
        if (!failure.isEmpty()) {
            QVERIFY2(error.contains(failure), qPrintable(error));
            QCOMPARE(sent.size(), size_t(0));
            return;
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(answer["status"], Json(200));
        QCOMPARE(sent.size(), size_t(1));
        // The request joins two sources. Scrip code, symbol, exchange, side S and the 4 already
        // executed come from the report; quantity 25, price 2490.5, customer and channel user come
        // from the caller. The quantity is the new total given, not reduced by the executed 4.
        const Json expected{{"orderId", "5001"},       {"customerId", 12345},
                            {"scripCode", 500325},     {"tradingSymbol", "RELIANCE"},
                            {"exchange", "NC"},        {"transactionType", "S"},
                            {"quantity", 25},          {"disclosedQty", 0},
                            {"executedQty", 4},        {"price", "2490.5"},
                            {"triggerPrice", "0"},     {"rmsCode", "ANY"},
                            {"afterHour", "N"},        {"orderType", "NORMAL"},
                            {"channelUser", "LOGIN1"}, {"validity", "GFD"},
                            {"requestType", "MODIFY"}, {"productType", "INVESTMENT"}};
        QCOMPARE(sent[0].json().dump(), expected.dump());
    }

private:
    // Starts from the defaults and not from the current settings, so it also undoes whatever a
    // test changed. Both wrappers get the same root; the fake broker tells them apart by path. The
    // broker has to be started first.
    void use_fake_roots() {
        AppSettings s = AppSettings::defaults();
        s.angelone_api_root = broker->root();
        s.sharekhan_api_root = broker->root();
        AppSettings::replace_current(s);
    }
};

// The wrappers need no window, so a core application is enough. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstBrokerAdapters)
#include "tst_broker_adapters.moc"
