// The portfolio poll against recorded broker answers served by the fake broker: rows, texts,
// emissions, failures and the session alert, without a window.
#include "broker/http_transport.h"
#include "broker/portfolio_poll.h"
#include "broker/sharekhan_connect.h"
#include "storage/app_settings.h"
#include "storage/json_store.h"
#include "storage/log.h"
#include "storage/money_text.h"
#include "tests/support/broker_test_data.h"
#include "tests/support/fake_broker.h"

#include <QtTest>

#include <chrono>
#include <memory>
#include <string>

using namespace std::chrono_literals;
using namespace kova;
using kova::test::angel_record;
using kova::test::FakeBroker;
using kova::test::sharekhan_record;
using Reply = FakeBroker::Reply;

namespace {

// These strings go into PollInputs::broker and are compared again when a test picks its record,
// request path and answer envelope. Any other text, such as the "None" used further down, belongs
// to neither broker.
const QString angel = QStringLiteral("ANGELONE");
const QString sharekhan = QStringLiteral("SHAREKHAN");

// Wraps data in the success envelope with a boolean status and an errorcode text. The data may be
// a list, an object or null; the totals test passes null to stand for an account without
// positions.
Json angel_ok(const Json& data) {
    return Json{{"status", true}, {"message", "SUCCESS"}, {"errorcode", ""}, {"data", data}};
}

// Unlike the Angel envelope, status is a number here. The data may be a list of records or one
// bare record, and the rows below use both shapes.
Json sharekhan_ok(const Json& data) {
    return Json{{"status", 200}, {"message", "ok"}, {"data", data}};
}

// Joins six cells with bars, so an empty cell shows as two bars side by side. Holdings have no
// Type, which is why their expected texts look like "SBIN-EQ||10|500.50|512.25|₹117.50".
QString row_text(const PortfolioRow& r) {
    return QStringList{r.Script, r.Type, r.Qty, r.Avg, r.LTP, r.PL}.join('|');
}

// The field order matters beyond the expected texts: order_price() splits this string and takes
// index 4 as the price. An empty SymbolToken leaves a trailing bar, as in the Sharekhan rows.
QString row_text(const OrderRow& r) {
    return QStringList{r.Time, r.Script, r.Type, r.Qty, r.Price, r.Status, r.OrderId, r.SymbolToken}
        .join('|');
}

// Overload resolution on the row type picks the matching row_text, so one helper serves both kinds
// of table. An empty table gives an empty list.
template <typename Rows> QStringList texts(const Rows& rows) {
    QStringList out;
    for (const auto& r : rows)
        out << row_text(r);
    return out;
}

// Everything a poll hands out, in order.
struct Recorded {
    // This keeps repeats and order, while the lists below are overwritten by each emission and so
    // hold the last one. Tests of sequence must compare this field, not those.
    QStringList emissions; // "funds a u", "holdings [rows]", ..., "expired", "send {...}"
    QString funds;
    QStringList holdings, pending, finished, positions;
    // A count and not a flag, so that a second alert in the same poll would make the comparison
    // with 1 fail.
    int expired = 0;
    QString failure; // what the poll's end said: empty when every section was read
    // Tells a poll that reported its end with an empty failure text from one that never reported
    // at all, since failure is empty in both cases.
    bool ended = false;
};

// The Investment tab with one row per (name, LTP) pair.
Json snapshot_of(const Json& rows) {
    // Each input row is a two-element array. The LTP is copied with its JSON type, so a text such
    // as "12.5" reaches the poll as text and its number parsing is exercised too.
    Json scripts = Json::array();
    for (const auto& r : rows)
        scripts.push_back(Json{{"SCRIPT NAME", r[0]}, {"LTP", r[1]}});
    return Json::array({Json{{"tab_name", "Script 1"}, {"scripts", scripts}}});
}

} // namespace

// Qt Test stores column values in QVariant, which needs the type declared. The macro specialises a
// Qt template and so must stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(std::string)

class TestPortfolioPoll : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs initTestCase() once before the first test and init() before each test and each
    // data row. Slots whose names end in _data are not tests; they fill the table for the slot of
    // the same name.
    void initTestCase();
    void init();

    void rows_from_answers_data();
    void rows_from_answers();
    void order_price_data();
    void order_price();
    void totals_data();
    void totals();
    void funds_texts_data();
    void funds_texts();
    void sharekhan_publishes_each_section_early_then_all_sorted();
    void angel_publishes_once_at_the_end();
    void other_broker_publishes_zeros_without_calling();
    void sharekhan_customer_id_data();
    void sharekhan_customer_id();
    void failures_data();
    void failures();
    void sharekhan_token_refusals_data();
    void sharekhan_token_refusals();
    void live_price_lookup_data();
    void live_price_lookup();
    void inputs_need_a_key_and_a_token_data();
    void inputs_need_a_key_and_a_token();

private:
    // A null record means the stored sample record of the broker. The default snapshot has no
    // tabs, so no live price is found and Sharekhan rows fall back to their average price.
    Recorded run(const QString& broker, const Json& record = Json(),
                 const Json& snapshot = Json::array());

    // Created in initTestCase() and shared by the tests, so scripted replies and the request list
    // would leak from one row to the next if init() did not clear them.
    std::unique_ptr<FakeBroker> broker_;
};

// Sends both brokers' traffic to the one fake server. The server is started before its root is
// read, and the settings are in place before the first poll runs.
void TestPortfolioPoll::initTestCase() {
    broker_ = std::make_unique<FakeBroker>();
    QVERIFY(broker_->start());
    AppSettings s = AppSettings::defaults();
    s.angelone_api_root = broker_->root();
    s.sharekhan_api_root = broker_->root();
    AppSettings::replace_current(s);
    // Bounds how long a call without an answer can hold up the run.
    HttpTransport::set_default_timeout(3s);
}

// Both resets are needed: a leftover reply would change the next row's answers, and leftover
// requests would break the exact counts, such as four calls per poll.
void TestPortfolioPoll::init() {
    broker_->reset_script();
    broker_->clear_requests();
}

// Builds the inputs from a record, runs one poll and returns what its sink received. The callbacks
// capture the local result by reference, so they must not be called after this method returns.
Recorded TestPortfolioPoll::run(const QString& broker, const Json& record, const Json& snapshot) {
    PollInputs in;
    // Every broker name other than Sharekhan falls to the Angel record, including "None"; the
    // broker field alone decides which broker the poll treats it as.
    const Json r =
        record.is_null() ? (broker == sharekhan ? sharekhan_record : angel_record) : record;
    in.broker = broker;
    in.api_key = QString::fromStdString(r.value("api_key_val", ""));
    in.access_token = QString::fromStdString(r.value("access_token", ""));
    in.login = QString::fromStdString(r.value("login", ""));
    // The JSON type is kept, so the number 12345 stays a number and " 0042 " stays a text. The
    // test is for presence, not content: an absent id becomes the login, while an empty one stays
    // empty.
    in.customer_id = r.contains("customer_id") ? r["customer_id"] : Json(r.value("login", ""));
    // Appears again in the client_fund_update message that the Sharekhan sequence test expects.
    in.mobile = QStringLiteral("98765");
    in.snapshot = std::make_shared<const Json>(snapshot);

    Recorded out;
    PollSink sink;
    // Shape shared by the table callbacks below: overwrite the latest value, then append a
    // labelled line. The label and the space after it matter, since failures() finds published
    // sections by that prefix.
    sink.funds = [&out](const QString& a, const QString& u) {
        out.funds = a + ' ' + u;
        out.emissions << "funds " + out.funds;
    };
    sink.holdings = [&out](const PortfolioRows& rows) {
        out.holdings = texts(rows);
        out.emissions << "holdings [" + out.holdings.join(", ") + "]";
    };
    sink.pending = [&out](const OrderRows& rows) {
        out.pending = texts(rows);
        out.emissions << "pending [" + out.pending.join(", ") + "]";
    };
    // What the poll calls rejected holds completed and cancelled orders as well, so the recorder
    // files it under "finished".
    sink.rejected = [&out](const OrderRows& rows) {
        out.finished = texts(rows);
        out.emissions << "finished [" + out.finished.join(", ") + "]";
    };
    sink.positions = [&out](const PortfolioRows& rows) {
        out.positions = texts(rows);
        out.emissions << "positions [" + out.positions.join(", ") + "]";
    };
    // Totals are recorded in the sequence alone, rounded to two decimals; the exact amounts are
    // compared in totals(), which reads them from the poll itself.
    sink.totals = [&out](const PortfolioTotals& t) {
        out.emissions << QString::asprintf("totals %.2f %.2f", t.day_pl, t.holdings_pl);
    };
    sink.session_expired = [&out] {
        ++out.expired;
        out.emissions << "expired";
    };
    // The message is kept as its serialised text, so a comparison covers the key order as well as
    // the values.
    sink.send_json = [&out](const Json& m) {
        out.emissions << "send " + QString::fromStdString(m.dump());
    };
    // Called for the poll's end, whether or not something failed. It adds no line to the
    // emissions, so the expected sequences do not list it.
    sink.read = [&out](const QString& failure) {
        out.failure = failure;
        out.ended = true;
    };
    // The result is returned right after run(), so the tests rely on the poll making its callbacks
    // before run() comes back.
    PortfolioPoll(in, sink).run();
    return out;
}

// Each row scripts one endpoint and names the one table to compare. The other three calls get the
// fake broker's default answers, so a row depends on its own answer and snapshot.
void TestPortfolioPoll::rows_from_answers_data() {
    QTest::addColumn<QString>("broker");
    QTest::addColumn<std::string>("path");
    QTest::addColumn<Json>("answer");
    QTest::addColumn<Json>("snapshot"); // [[name, LTP], ...]
    QTest::addColumn<QString>("section");
    QTest::addColumn<QStringList>("rows");

    // The customer id is the last part of these paths. The pattern accepts any id, because these
    // rows are about the answers; the id itself is tested in sharekhan_customer_id().
    const std::string sk_hold = FakeBroker::sharekhan_holdings + "/.*";
    const std::string sk_trades = FakeBroker::sharekhan_trades + "/.*";
    const std::string sk_reports = FakeBroker::sharekhan_reports + "/.*";
    const Json none = Json::array();

    // The first profit is (512.25 - 500.5) * 10 = 117.50. Numbers may arrive as text, even padded
    // with spaces, and absent prices count as 0. Quantity 0 keeps its row here, unlike a position
    // with net 0.
    QTest::newRow("angel holdings: quantity 0 listed, numbers and texts")
        << angel << FakeBroker::angel_holding
        << angel_ok(Json::array({Json{{"tradingsymbol", "SBIN-EQ"},
                                      {"quantity", 10},
                                      {"averageprice", 500.5},
                                      {"ltp", 512.25}},
                                 Json{{"tradingsymbol", "INFY-EQ"},
                                      {"quantity", 0},
                                      {"averageprice", "1400"},
                                      {"ltp", " 1390.5 "}},
                                 Json{{"tradingsymbol", "TCS-EQ"}, {"quantity", "-2"}}}))
        << none << "holdings"
        << QStringList{"SBIN-EQ||10|500.50|512.25|₹117.50", "INFY-EQ||0|1400.00|1390.50|₹0.00",
                       "TCS-EQ||-2|0.00|0.00|₹0.00"};
    // A step that fails part-way publishes none of its rows: the table keeps its last ones.
    QTest::newRow("angel holdings: a quantity that is no whole number ends the step")
        << angel << FakeBroker::angel_holding
        << angel_ok(Json::array({Json{{"tradingsymbol", "A"}, {"quantity", 1}},
                                 Json{{"tradingsymbol", "B"}, {"quantity", "1.5"}},
                                 Json{{"tradingsymbol", "C"}, {"quantity", 1}}}))
        << none << "holdings" << QStringList();
    // The profit is the broker's own pnl and is not worked out from the prices: (1400.456 - 1390)
    // * 3 would be 31.37, yet the cell shows 30.10. The sign of the net picks BUY or SELL and the
    // cell shows its size, and a pnl that is no number is shown as it came.
    QTest::newRow("angel positions: net 0 skipped, negative net, pnl in rupees")
        << angel << FakeBroker::angel_position
        << angel_ok(
               Json::array({Json{{"tradingsymbol", "SBIN-EQ"},
                                 {"netqty", "0"},
                                 {"avgnetprice", "500"},
                                 {"pnl", "1"}},
                            Json{{"tradingsymbol", "INFY-EQ"},
                                 {"netqty", "-3"},
                                 {"avgnetprice", "1400.456"},
                                 {"ltp", 1390},
                                 {"pnl", "30.1"}},
                            Json{{"tradingsymbol", "TCS-EQ"}, {"netqty", 2}},
                            Json{{"tradingsymbol", "WIPRO-EQ"}, {"netqty", 1}, {"pnl", "n/a"}}}))
        << none << "positions"
        << QStringList{"INFY-EQ|SELL|3|1400.46|1390.00|₹30.10", "TCS-EQ|BUY|2|0.00|0.00|₹0.00",
                       "WIPRO-EQ|BUY|1|0.00|0.00|n/a"};
    // Varies the three fields that decide the table, the time cell and the row's identity; the
    // rest is fixed so that the expected texts differ in those alone.
    const auto angel_order = [](const char* status, const char* time, const char* id) {
        return Json{{"orderstatus", status},
                    {"updatetime", time},
                    {"tradingsymbol", "SBIN-EQ"},
                    {"transactiontype", "BUY"},
                    {"quantity", "5"},
                    {"price", 512.5},
                    {"orderid", id},
                    {"symboltoken", "3045"},
                    {"exchange", "NSE"}};
    };
    // One book serves both rows below. Orders 1 and 2 are pending, 3 and 6 are finished, and 4 and
    // 5 must turn up in neither table, so each row also proves that nothing strays into the other.
    const Json angel_book = angel_ok(Json::array({
        angel_order("open", "20-Oct-2020 13:10:59", "1"),
        angel_order("trigger pending", "13:11:00", "2"),
        angel_order("complete", "20-Oct-2020 09:05:00 extra", "3"),
        angel_order("", "x", "4"),
        angel_order("after market order req received", "20-Oct-2020 10:00:00", "5"),
        angel_order("Rejected", "2020-10-20T10:00:00.000", "6"),
    }));
    // With a date in front, the part after the first space is the time; a bare time is kept whole.
    // Statuses are shown in capitals, and the later time comes first although the broker sent it
    // second.
    QTest::newRow("angel orders: pending by status, time from updatetime")
        << angel << FakeBroker::angel_order_book << angel_book << none << "pending"
        << QStringList{"13:11:00|SBIN-EQ|BUY|5|512.50|TRIGGER PENDING|2|3045",
                       "13:10:59|SBIN-EQ|BUY|5|512.50|OPEN|1|3045"};
    // A time without a space keeps its last eight characters, so "2020-10-20T10:00:00.000" becomes
    // "0:00.000". The order is by text, and a colon sorts after the digit 9, so this row stands
    // above "09:05:00".
    QTest::newRow("angel orders: finished; empty and unlisted statuses dropped")
        << angel << FakeBroker::angel_order_book << angel_book << none << "finished"
        << QStringList{"0:00.000|SBIN-EQ|BUY|5|512.50|REJECTED|6|3045",
                       "09:05:00|SBIN-EQ|BUY|5|512.50|COMPLETE|3|3045"};
    // A null name is treated like an absent one and becomes Unknown. Missing texts stay empty,
    // while the quantity and the pending price still show as numbers.
    QTest::newRow("angel orders: absent fields")
        << angel << FakeBroker::angel_order_book
        << angel_ok(Json::array({Json{{"orderstatus", "OPEN"}, {"tradingsymbol", nullptr}}}))
        << none << "pending" << QStringList{"|Unknown||0|0.00|OPEN||"};

    // SBIN is dropped because aval, when present, wins even at 0. INFY shows 2, but its profit
    // uses the full 2.5: (110 - 100) * 2.5 = 25. The name "tcs " finds TCS despite case and space,
    // giving (12.5 - 10) * 4 = 10. A live price of 0, as for WIPRO, counts as none and the average
    // stands in.
    QTest::newRow("sharekhan holdings: aval over quantity, 2.5, LTP from snapshot or average")
        << sharekhan << sk_hold
        << sharekhan_ok(Json::array(
               {Json{{"tradingSymbol", "SBIN"}, {"aval", 0}, {"quantity", 10}, {"holdPrice", 5}},
                Json{{"tradingSymbol", "INFY"}, {"aval", 2.5}, {"holdPrice", "100"}},
                Json{{"tradingSymbol", "tcs "}, {"quantity", "4"}, {"holdPrice", 10}},
                Json{{"tradingSymbol", "WIPRO"}, {"quantity", 1}, {"holdPrice", 7}},
                Json{{"quantity", 1}}}))
        << Json::array({Json::array({"INFY", 110}), Json::array({"TCS", "12.5"}),
                        Json::array({"WIPRO", 0})})
        << "holdings"
        << QStringList{"INFY||2|100.00|110.00|₹25.00", "tcs ||4|10.00|12.50|₹10.00",
                       "WIPRO||1|7.00|7.00|₹0.00", "Unknown||1|0.00|0.00|₹0.00"};
    // Casting a double this large to a 64-bit integer is undefined in C++, so the cell must be
    // written from the double itself. With no live price the average is used and the profit is 0.
    QTest::newRow("sharekhan holdings: a quantity beyond 64 bits is not wrapped")
        << sharekhan << sk_hold
        << sharekhan_ok(Json{{"tradingSymbol", "SBIN"}, {"quantity", 1e300}, {"holdPrice", 2}})
        << none << "holdings" << QStringList{"SBIN||1e+300|2.00|2.00|₹0.00"};
    // The same reading must work when data is the record itself and not a list around it.
    QTest::newRow("sharekhan holdings: one record for data")
        << sharekhan << sk_hold
        << sharekhan_ok(Json{{"tradingSymbol", "SBIN"}, {"quantity", 3}, {"holdPrice", 2}}) << none
        << "holdings" << QStringList{"SBIN||3|2.00|2.00|₹0.00"};
    // With the net signed, one formula covers both sides: (90 - 100) * -5 = 50 for the short. TCS
    // has no live price, so its average stands in and it shows no profit; its 2.5 is cut to 2 for
    // display.
    QTest::newRow("sharekhan positions: short gains when the price falls; net 0 skipped")
        << sharekhan << sk_trades
        << sharekhan_ok(
               Json::array({Json{{"tradingSymbol", "SBIN"}, {"netQty", -5}, {"avgPrice", 100}},
                            Json{{"tradingSymbol", "INFY"}, {"netQty", "0"}, {"avgPrice", 100}},
                            Json{{"tradingSymbol", "TCS"}, {"netQty", 2.5}, {"avgPrice", "10"}}}))
        << Json::array({Json::array({"SBIN", 90})}) << "positions"
        << QStringList{"SBIN|SELL|5|100.00|90.00|₹50.00", "TCS|BUY|2|10.00|10.00|₹0.00"};
    // A null argument leaves the key out altogether, which is a different case from an empty text
    // or a 0; the rows below need all of these forms.
    const auto sk_order = [](const Json& status, const Json& avg, const Json& side) {
        Json r{{"orderStatus", status}, {"orderDateTime", "02/01/2024 10:15:30.123"},
               {"orderPrice", 512.5},   {"tradingSymbol", "SBIN"},
               {"orderQty", 5},         {"orderId", 9042}};
        if (!avg.is_null())
            r["avgPrice"] = avg;
        if (!side.is_null())
            r["buySell"] = side;
        return r;
    };
    // Whatever average the broker sends, a waiting order shows 512.50, even the partly executed
    // one with 511.75. Only b or B reads as BUY here; "x" and an absent side both come out as
    // SELL. The fraction of the second is cut from the time, and equal times leave the rows in the
    // order received.
    QTest::newRow("sharekhan orders: pending ones show their limit; buySell, statuses")
        << sharekhan << sk_reports
        << sharekhan_ok(Json::array({sk_order(" open ", "0.00", "b"), sk_order("New", 0, "B"),
                                     sk_order("Pending", "", "S"), sk_order("HMS", "0", nullptr),
                                     sk_order("ATO", Json(), "x"),
                                     sk_order("partially_executed", "511.75", "B")}))
        << none << "pending" << QStringList{"10:15:30|SBIN|BUY|5|512.50|OPEN|9042|",
                                            "10:15:30|SBIN|BUY|5|512.50|NEW|9042|",
                                            "10:15:30|SBIN|SELL|5|512.50|PENDING|9042|",
                                            "10:15:30|SBIN|SELL|5|512.50|HMS|9042|",
                                            "10:15:30|SBIN|SELL|5|512.50|ATO|9042|",
                                            "10:15:30|SBIN|BUY|5|512.50|PARTIALLY_EXECUTED|9042|"};
    // An empty status lands in the finished table for this broker, whereas the Angel rows above
    // drop it. Its time is empty too, which sorts last, so the second record of the answer is the
    // first row shown.
    QTest::newRow("sharekhan orders: empty status finished; a fill of 0.0 shows the limit")
        << sharekhan << sk_reports
        << sharekhan_ok(
               Json::array({Json{{"orderStatus", ""}, {"avgPrice", "0.0"}, {"orderPrice", 512.5}},
                            Json{{"orderStatus", "Fully Executed"},
                                 {"orderDateTime", "09:05:00"},
                                 {"avgPrice", 512.5},
                                 {"orderQty", "7"},
                                 {"orderId", "A-1"}}}))
        << none << "finished"
        << QStringList{"09:05:00|Unknown|SELL|7|512.50|FULLY EXECUTED|A-1|",
                       "|Unknown|SELL|0|512.50|||"};
}

// Scripts one reply, runs a whole poll and compares one table. An empty table here may mean no
// rows or no publication at all; failures() is the test that tells these apart.
void TestPortfolioPoll::rows_from_answers() {
    QFETCH(QString, broker);
    QFETCH(std::string, path);
    QFETCH(Json, answer);
    QFETCH(Json, snapshot);
    QFETCH(QString, section);
    broker_->set_reply("GET", path, Reply::json(answer));

    const Recorded out = run(broker, Json(), snapshot_of(snapshot));

    // Any section name other than these three is taken as finished, so a misspelt one would
    // compare the wrong table without complaint.
    const QStringList got = section == "holdings"    ? out.holdings
                            : section == "positions" ? out.positions
                            : section == "pending"   ? out.pending
                                                     : out.finished;
    // QTEST reads the "rows" column itself, which is why it is not fetched above.
    QTEST(got, "rows");
    // Also holds for the row with quantity "1.5": an answer that cannot be read is a failure of
    // its step, not the end of the session.
    QCOMPARE(out.expired, 0);
}

// What an order's Price cell shows, by broker and status: what it filled at when it has
// finished, its limit while it waits.
void TestPortfolioPoll::order_price_data() {
    QTest::addColumn<QString>("broker");
    QTest::addColumn<Json>("record");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("price");
    // A null average leaves averageprice out. The exchange is part of the record because it
    // decides the number of decimals.
    const auto angel_row = [](const char* status, const Json& price, const Json& average,
                              const char* exchange = "NSE") {
        Json r{{"orderstatus", status}, {"price", price}, {"exchange", exchange}};
        if (!average.is_null())
            r["averageprice"] = average;
        return r;
    };
    QTest::newRow("angel complete market order: its average, not the price 0")
        << angel << angel_row("complete", 0, 2456.75) << "finished"
        << "2456.75";
    QTest::newRow("angel complete limit order filled better")
        << angel << angel_row("complete", "2460", "2455.5") << "finished"
        << "2455.50";
    QTest::newRow("angel cancelled limit order: its limit")
        << angel << angel_row("cancelled", 2400, 0) << "finished"
        << "2400.00";
    // A finished order tries its average, then its price, and shows this word when both are 0.
    QTest::newRow("angel rejected market order: no price at all")
        << angel << angel_row("rejected", 0, 0) << "finished"
        << "Market";
    QTest::newRow("angel average that is no number: the limit, and the row stays")
        << angel << angel_row("complete", 10, "n/a") << "finished"
        << "10.00";
    // The average of 2399 covers the filled part alone, so it must not replace the limit while the
    // order still waits.
    QTest::newRow("angel open order partly filled: its limit")
        << angel << angel_row("open", 2400, 2399) << "pending"
        << "2400.00";
    // The same zero price that reads "Market" on a finished order stays numeric here.
    QTest::newRow("angel pending market order: a number to modify from")
        << angel << angel_row("open", 0, Json()) << "pending"
        << "0.00";
    // At two decimals this would read 83.12 and lose part of the price; the exchange CDS asks for
    // four.
    QTest::newRow("angel currency order: four decimals")
        << angel << angel_row("complete", 0, 83.1225, "CDS") << "finished"
        << "83.1225";

    // The Sharekhan counterpart, with the fill price under execPrice. A null one leaves the key
    // out, so the row further down can supply avgPrice instead.
    const auto sk_row = [](const char* status, const Json& order_price, const Json& exec_price,
                           const char* exchange = "NC") {
        Json r{{"orderStatus", status}, {"orderPrice", order_price}, {"exchange", exchange}};
        if (!exec_price.is_null())
            r["execPrice"] = exec_price;
        return r;
    };
    QTest::newRow("sharekhan executed market order: execPrice")
        << sharekhan << sk_row("Fully Executed", "0", "25.20") << "finished"
        << "25.20";
    QTest::newRow("sharekhan executed limit order: execPrice")
        << sharekhan << sk_row("Fully Executed", "35.50", "35.14") << "finished"
        << "35.14";
    QTest::newRow("sharekhan cancelled limit order: its limit")
        << sharekhan << sk_row("Cancelled", "47.60", "0") << "finished"
        << "47.60";
    QTest::newRow("sharekhan rejected market order")
        << sharekhan << sk_row("Rejected", "0", "0") << "finished"
        << "Market";
    QTest::newRow("sharekhan pending limit order")
        << sharekhan << sk_row("Pending", "30.00", "0") << "pending"
        << "30.00";
    // Without execPrice in the record, avgPrice must be found as the fill; the order price of 0
    // cannot supply the expected 512.50.
    Json avg_only = sk_row("Fully Executed", 0, Json());
    avg_only["avgPrice"] = 512.5;
    QTest::newRow("sharekhan fill under avgPrice") << sharekhan << avg_only << "finished"
                                                   << "512.50";
    // RN plays the part for this broker that CDS plays for Angel, while the default NC gives two
    // decimals.
    QTest::newRow("sharekhan currency order: four decimals")
        << sharekhan << sk_row("Fully Executed", "0", "83.1225", "RN") << "finished"
        << "83.1225";
}

// Puts the single record in the matching broker's envelope, serves it as the order book and runs a
// full poll, so sorting into tables and price choice are tested together.
void TestPortfolioPoll::order_price() {
    QFETCH(QString, broker);
    QFETCH(Json, record);
    QFETCH(QString, section);
    const Json answer =
        broker == angel ? angel_ok(Json::array({record})) : sharekhan_ok(Json::array({record}));
    broker_->set_reply("GET",
                       broker == angel ? FakeBroker::angel_order_book
                                       : FakeBroker::sharekhan_reports + "/.*",
                       Reply::json(answer));
    const Recorded out = run(broker);
    const QStringList rows = section == "pending" ? out.pending : out.finished;
    // A failed QCOMPARE leaves the function, so the index below is not reached with an empty list.
    // It also catches a record that was filed in the wrong table.
    QCOMPARE(rows.size(), 1);
    // Index 4 is the Price cell in the order that row_text() joins the fields.
    QTEST(rows[0].split('|')[4], "price");
}

// The two figures above the tables, from recorded answers.
void TestPortfolioPoll::totals_data() {
    QTest::addColumn<QString>("broker");
    QTest::addColumn<Json>("holdings");
    QTest::addColumn<Json>("positions");
    // Kept apart from the day's figure because a closed position adds to the sum without having a
    // row.
    QTest::addColumn<int>("positions_shown");
    QTest::addColumn<double>("day_pl");
    QTest::addColumn<double>("holdings_pl");
    // An empty list and a null data both count as no rows, not as an error.
    QTest::newRow("angel: empty answers")
        << angel << angel_ok(Json::array()) << angel_ok(Json()) << 0 << 0.0 << 0.0;
    // Holdings: (111.75 - 100) * 10 = 117.5 and (40 - 50) * 3 = -30, together 87.5. Positions add
    // the broker's pnl: 1200.50 - 2000 = -799.5.
    QTest::newRow("angel: mixed signs")
        << angel
        << angel_ok(Json::array(
               {Json{{"tradingsymbol", "A"},
                     {"quantity", 10},
                     {"averageprice", 100},
                     {"ltp", 111.75}},
                Json{{"tradingsymbol", "B"}, {"quantity", 3}, {"averageprice", 50}, {"ltp", 40}}}))
        << angel_ok(Json::array({Json{{"tradingsymbol", "C"}, {"netqty", "5"}, {"pnl", "1200.50"}},
                                 Json{{"tradingsymbol", "D"}, {"netqty", "-2"}, {"pnl", "-2000"}}}))
        << 2 << -799.5 << 87.5;
    // C has net 0 and gets no row, yet its 350 is counted: 350 - 100.25 = 249.75 with one position
    // shown.
    QTest::newRow("angel: a position closed today counts, unlisted")
        << angel << angel_ok(Json::array())
        << angel_ok(
               Json::array({Json{{"tradingsymbol", "C"}, {"netqty", "0"}, {"pnl", "350"}},
                            Json{{"tradingsymbol", "D"}, {"netqty", "1"}, {"pnl", "-100.25"}}}))
        << 1 << 249.75 << 0.0;
    // The live prices are 90 and 3500, set in totals(). Holdings: (90 - 95) * 4 = -20 and (3500 -
    // 3600) * 1 = -100, together -120. Positions: (90 - 100) * -5 = 50 and (3500 - 3510) * 2 =
    // -20, together 30.
    QTest::newRow("sharekhan: mixed signs, a short gains when the price falls")
        << sharekhan
        << sharekhan_ok(
               Json::array({Json{{"tradingSymbol", "SBIN"}, {"aval", 4}, {"holdPrice", 95}},
                            Json{{"tradingSymbol", "TCS"}, {"aval", 1}, {"holdPrice", 3600}}}))
        << sharekhan_ok(
               Json::array({Json{{"tradingSymbol", "SBIN"}, {"netQty", -5}, {"avgPrice", 100}},
                            Json{{"tradingSymbol", "TCS"}, {"netQty", 2}, {"avgPrice", 3510}},
                            Json{{"tradingSymbol", "INFY"}, {"netQty", 0}, {"avgPrice", 1}}}))
        << 2 << 30.0 << -120.0;
}

// Feeds the answers straight to the reading methods and skips run(), so no request is made and no
// key or token is set. The snapshot serves the Sharekhan rows, as the Angel records bring their
// own prices and pnl.
void TestPortfolioPoll::totals() {
    QFETCH(QString, broker);
    QFETCH(Json, holdings);
    QFETCH(Json, positions);
    PollInputs in;
    in.broker = broker;
    in.snapshot = std::make_shared<const Json>(
        snapshot_of(Json::array({Json::array({"SBIN", 90}), Json::array({"TCS", 3500})})));
    // With an empty sink nothing is recorded; the results are read from the poll's own members
    // below.
    PortfolioPoll poll(in, {});
    if (broker == angel) {
        poll.read_angel_holdings(holdings);
        poll.read_angel_positions(positions);
    } else {
        poll.read_sharekhan_holdings(holdings);
        poll.read_sharekhan_positions(positions);
    }
    // The cast is needed because QTEST requires the value to have the column's exact type.
    QTEST(int(poll.positions.size()), "positions_shown");
    // Qt compares doubles with a small relative tolerance, so the sums need not match to the last
    // bit.
    QTEST(poll.totals.day_pl, "day_pl");
    QTEST(poll.totals.holdings_pl, "holdings_pl");
    // Each row carries the amount its P/L cell shows.
    for (const PortfolioRow& r : poll.holdings)
        QCOMPARE(r.PL, format_rupees(r.pl));
}

void TestPortfolioPoll::funds_texts_data() {
    QTest::addColumn<QString>("broker");
    QTest::addColumn<Json>("answer");
    QTest::addColumn<QString>("funds");
    QTest::newRow("angel: net and utilised")
        << angel << angel_ok(Json{{"net", "1234.567"}, {"utilised", 10}}) << "1234.57 10.00";
    // This key stands in when utilised is absent, and the minus sign is kept, unlike the Sharekhan
    // figure below.
    QTest::newRow("angel: used margin under utiliseddebits")
        << angel << angel_ok(Json{{"net", "100"}, {"utiliseddebits", "-2.5"}}) << "100.00 -2.50";
    // The readable net is withheld as well: both figures go out in one call or not at all. The
    // expected empty text is simply the recorder's untouched value.
    QTest::newRow("angel: a figure that is no number publishes none")
        << angel << angel_ok(Json{{"net", "5"}, {"utilised", "n/a"}}) << "";
    QTest::newRow("angel: empty data") << angel << angel_ok(Json::object()) << "0.00 0.00";
    // 250.126 is rounded to 250.13 and -40 loses its sign. The second record, with 1, must have no
    // effect.
    QTest::newRow("sharekhan: first record of a list, used as absolute")
        << sharekhan
        << sharekhan_ok(Json::array(
               {Json{{"cashPreviousSettlementExposure", "250.126"}, {"intradayMarginCash", -40}},
                Json{{"cashPreviousSettlementExposure", 1}}}))
        << "250.13 40.00";
    QTest::newRow("sharekhan: one record")
        << sharekhan << sharekhan_ok(Json{{"intradayMarginCash", 3}}) << "0.00 3.00";
}

// Replaces just the funds answer. Even the row that publishes no figures must raise no session
// alert.
void TestPortfolioPoll::funds_texts() {
    QFETCH(QString, broker);
    QFETCH(Json, answer);
    broker_->set_reply(
        "GET", broker == angel ? FakeBroker::angel_rms : FakeBroker::sharekhan_funds + "/NC/.*",
        Reply::json(answer));
    const Recorded out = run(broker);
    QTEST(out.funds, "funds");
    QCOMPARE(out.expired, 0);
}

// Checks the full sequence of one Sharekhan poll, including repeats. The paths carry the sample
// record's id 12345 in full, so a request for another id would not get these answers.
void TestPortfolioPoll::sharekhan_publishes_each_section_early_then_all_sorted() {
    broker_->set_reply("GET", FakeBroker::sharekhan_funds + "/NC/12345",
                       Reply::json(sharekhan_ok(Json{{"cashPreviousSettlementExposure", 10},
                                                     {"intradayMarginCash", 2}})));
    broker_->set_reply("GET", FakeBroker::sharekhan_holdings + "/12345",
                       Reply::json(sharekhan_ok(Json::array(
                           {Json{{"tradingSymbol", "A"}, {"aval", 2}, {"holdPrice", 10}},
                            Json{{"tradingSymbol", "B"}, {"aval", 1.5}, {"holdPrice", 3}}}))));
    broker_->set_reply("GET", FakeBroker::sharekhan_trades + "/12345",
                       Reply::json(sharekhan_ok(Json::array(
                           {Json{{"tradingSymbol", "A"}, {"netQty", 1}, {"avgPrice", 10}}}))));
    // 9:05:00 sorts above 10:15:00 as text; equal times keep the broker's order.
    Json reports = Json::array();
    // The "d " stands where the date would be and is cut off with it. There is an average but no
    // order price, so these waiting orders show 0.00 as their limit and not 1.
    for (const auto& [time, id] : std::vector<std::pair<std::string, std::string>>{
             {"d 10:15:00", "1"}, {"d 9:05:00", "2"}, {"d 10:15:00", "3"}, {"d 11:00:00", "4"}})
        reports.push_back(Json{{"orderStatus", "OPEN"},
                               {"orderDateTime", time},
                               {"tradingSymbol", "A"},
                               {"buySell", "B"},
                               {"orderQty", 1},
                               {"avgPrice", 1},
                               {"orderId", id}});
    broker_->set_reply("GET", FakeBroker::sharekhan_reports + "/12345",
                       Reply::json(sharekhan_ok(reports)));

    const Recorded out = run(sharekhan);

    const QString holdings = "holdings [A||2|10.00|10.00|₹0.00, B||1|3.00|3.00|₹0.00]";
    const QString positions = "positions [A|BUY|1|10.00|10.00|₹0.00]";
    const QString order = "%1|A|BUY|1|0.00|OPEN|%2|";
    // The early publication goes out before sorting, so the ids appear as sent: 1, 2, 3, 4.
    const QString broker_order = "pending [" +
                                 QStringList{order.arg("10:15:00", "1"), order.arg("9:05:00", "2"),
                                             order.arg("10:15:00", "3"), order.arg("11:00:00", "4")}
                                     .join(", ") +
                                 "]";
    // Descending by text: "9:05:00" beats the others on its first character, "11:00:00" beats
    // "10:15:00" on its second, and ids 1 and 3 tie and must not swap.
    const QString sorted = "pending [" +
                           QStringList{order.arg("9:05:00", "2"), order.arg("11:00:00", "4"),
                                       order.arg("10:15:00", "1"), order.arg("10:15:00", "3")}
                               .join(", ") +
                           "]";
    // The total is 2 * 10 + 1.5 * 3 = 24.50, so B counts with its full 1.5 although its cell shows
    // 1. The message needs this sum and therefore follows the holdings.
    const QString fund_update = "send {\"type\":\"client_fund_update\",\"mobile\":\"98765\","
                                "\"available\":\"10.00\",\"used\":\"2.00\","
                                "\"holding_total\":\"24.50\",\"broker\":\"SHAREKHAN\"}";
    // The first line of values is the early pass, one section at a time; the second is the closing
    // pass, which repeats the sections, adds the totals and sends no second fund message.
    // Positions come before orders early on and after them at the end.
    const QStringList expected{
        "funds 10.00 2.00", holdings, fund_update, positions,     broker_order, "finished []",
        "funds 10.00 2.00", holdings, sorted,      "finished []", positions,    "totals 0.00 0.00"};
    QCOMPARE(out.emissions, expected);
}

// Only the holdings answer is scripted; the funds figure and the empty tables come from the fake
// broker's defaults. No line is repeated, which is the difference from the Sharekhan sequence.
void TestPortfolioPoll::angel_publishes_once_at_the_end() {
    broker_->set_reply("GET", FakeBroker::angel_holding,
                       Reply::json(angel_ok(Json::array({Json{{"tradingsymbol", "A"}}}))));
    const Recorded out = run(angel);
    QCOMPARE(out.emissions,
             (QStringList{"funds 100000.00 0.00", "holdings [A||0|0.00|0.00|₹0.00]", "pending []",
                          "finished []", "positions []", "totals 0.00 0.00"}));
    // The four calls, one after the other, with the stored credentials.
    const auto requests = broker_->requests();
    // Checked before the indexing below, since a shorter list would make those reads invalid.
    QCOMPARE(requests.size(), size_t(4));
    QCOMPARE(requests[0].path, FakeBroker::angel_rms);
    QCOMPARE(requests[1].path, FakeBroker::angel_holding);
    QCOMPARE(requests[2].path, FakeBroker::angel_position);
    QCOMPARE(requests[3].path, FakeBroker::angel_order_book);
    QCOMPARE(requests[0].header("Authorization"), std::string("Bearer angel-jwt-token-1"));
}

// Credentials are present on purpose, so it is the broker name alone that keeps the poll from
// calling. The empty publications still go out, which clears tables filled earlier.
void TestPortfolioPoll::other_broker_publishes_zeros_without_calling() {
    const Recorded out = run(QStringLiteral("None"), angel_record);
    QCOMPARE(out.emissions, (QStringList{"funds 0.00 0.00", "holdings []", "pending []",
                                         "finished []", "positions []", "totals 0.00 0.00"}));
    QCOMPARE(broker_->requests().size(), size_t(0));
}

void TestPortfolioPoll::sharekhan_customer_id_data() {
    QTest::addColumn<Json>("record");
    QTest::addColumn<std::string>("path");
    QTest::newRow("a number") << sharekhan_record << FakeBroker::sharekhan_holdings + "/12345";
    Json text = sharekhan_record;
    // Expected as 42 in the path: the spaces and leading zeros go because the text is read as a
    // number, while "CUST-7" below is used as it stands.
    text["customer_id"] = " 0042 ";
    QTest::newRow("a text holding a whole number")
        << text << FakeBroker::sharekhan_holdings + "/42";
    text["customer_id"] = "CUST-7";
    QTest::newRow("a text") << text << FakeBroker::sharekhan_holdings + "/CUST-7";
    // Absent and empty are separate cases: without the key the login takes its place, but an empty
    // value is respected and leaves a path that ends in a slash.
    Json without = sharekhan_record;
    without.erase("customer_id");
    QTest::newRow("absent: the login") << without << FakeBroker::sharekhan_holdings + "/LOGIN1";
    Json empty = sharekhan_record;
    empty["customer_id"] = "";
    QTest::newRow("empty: stays empty") << empty << FakeBroker::sharekhan_holdings + "/";
}

// What matters is the request sent, not the answer, so the result of run() is ignored. The count
// of four shows that an odd or empty id does not make the poll skip a call.
void TestPortfolioPoll::sharekhan_customer_id() {
    QFETCH(Json, record);
    QFETCH(std::string, path);
    run(sharekhan, record);
    QCOMPARE(broker_->requests_to("GET", path).size(), size_t(1));
    QCOMPARE(broker_->requests().size(), size_t(4));
}

void TestPortfolioPoll::failures_data() {
    QTest::addColumn<QString>("broker");
    QTest::addColumn<std::string>("path");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("alerts");
    QTest::addColumn<QString>("log");             // the one line logged, a prefix; empty: none
    QTest::addColumn<QStringList>("unpublished"); // the sections the tables keep as they were

    // The keys success and errorCode differ from the status and errorcode of the normal envelope,
    // so the check has to recognise the code under this spelling too. The rows send this body with
    // HTTP 200 as well as 401.
    const Json invalid_token{
        {"success", false}, {"message", "Invalid Token"}, {"errorCode", "AG8001"}, {"data", ""}};
    const Reply not_json = Reply::text("<html>gateway</html>", 502);
    // Totals draw on holdings and positions, so losing either one holds them back. A single order
    // answer fills two tables, so they fail together.
    const QStringList funds{"funds"}, holdings{"holdings", "totals"},
        positions{"positions", "totals"}, orders{"pending", "finished"};

    // The session's end, judged by the answer's status or the broker's token codes.
    QTest::newRow("angel funds: Invalid Session answer")
        << angel << FakeBroker::angel_rms
        << Reply::json(Json{{"status", false}, {"message", "Invalid Session"}}) << 1 << "" << funds;
    QTest::newRow("angel funds: AG8001 at HTTP 200")
        << angel << FakeBroker::angel_rms << Reply::json(invalid_token) << 1 << "" << funds;
    QTest::newRow("angel funds: AG8001 at HTTP 401")
        << angel << FakeBroker::angel_rms << Reply::json(invalid_token, 401) << 1 << "" << funds;
    QTest::newRow("angel funds: plain Unauthorized at HTTP 401")
        << angel << FakeBroker::angel_rms << Reply::text("Unauthorized", 401) << 1 << "" << funds;
    QTest::newRow("angel holdings: token refused")
        << angel << FakeBroker::angel_holding << Reply::json(invalid_token, 401) << 1 << ""
        << holdings;
    QTest::newRow("angel positions: token refused")
        << angel << FakeBroker::angel_position << Reply::json(invalid_token, 401) << 1 << ""
        << positions;
    QTest::newRow("angel orders: token refused")
        << angel << FakeBroker::angel_order_book << Reply::json(invalid_token, 401) << 1 << ""
        << orders;
    QTest::newRow("sharekhan funds: 401 Session expired")
        << sharekhan << FakeBroker::sharekhan_funds + "/.*"
        << Reply::json(Json{{"status", 401}, {"message", "Session expired"}}, 401) << 1 << ""
        << funds;
    QTest::newRow("sharekhan funds: 401 Unauthorised")
        << sharekhan << FakeBroker::sharekhan_funds + "/.*"
        << Reply::json(Json{{"message", "Unauthorised"}}, 401) << 1 << "" << funds;
    QTest::newRow("sharekhan funds: 403 without words")
        << sharekhan << FakeBroker::sharekhan_funds + "/.*"
        << Reply::json(Json{{"status", 403}}, 403) << 1 << "" << funds;
    // The error type says nothing about a session; the word token in the message of a refused
    // request is what makes this an expiry.
    QTest::newRow("sharekhan funds: a word of a token")
        << sharekhan << FakeBroker::sharekhan_funds + "/.*"
        << Reply::json(Json{{"status", 400},
                            {"message", "Request token is invalid"},
                            {"errorType", "input_error"}},
                       400)
        << 1 << "" << funds;
    QTest::newRow("sharekhan holdings: 401, no log line")
        << sharekhan << FakeBroker::sharekhan_holdings + "/.*"
        << Reply::json(Json{{"status", 401}, {"message", "Session expired"}}, 401) << 1 << ""
        << holdings;
    // Refusals that are no expiry: the page keeps its rows, nothing is alerted.
    QTest::newRow("angel funds: gateway page")
        << angel << FakeBroker::angel_rms << not_json << 0 << "" << funds;
    // The words "Access denied" must not be mistaken for an ended session: a rate limit passes,
    // and the next poll may succeed.
    QTest::newRow("angel funds: rate limit")
        << angel << FakeBroker::angel_rms
        << Reply::text("Access denied because of exceeding access rate", 429) << 0 << "" << funds;
    QTest::newRow("angel holdings: broker error")
        << angel << FakeBroker::angel_holding
        << Reply::json(Json{{"status", false},
                            {"message", "Something Went Wrong"},
                            {"errorcode", "AB2001"}},
                       500)
        << 0 << "" << holdings;
    QTest::newRow("sharekhan funds: rate limit")
        << sharekhan << FakeBroker::sharekhan_funds + "/.*"
        << Reply::json(Json{{"status", 429}, {"message", "Too many requests"}}, 429) << 0 << ""
        << funds;
    // The same gateway page leaves no log line for the Angel funds but one for this step, so
    // logging differs by step and is stated row by row.
    QTest::newRow("sharekhan positions: gateway page")
        << sharekhan << FakeBroker::sharekhan_trades + "/.*" << not_json << 0
        << "SK NetPos Error: Broker request GET" << positions;
    // The envelope is a success at HTTP 200; the step fails later, while reading the rows, and
    // both order tables are held back.
    QTest::newRow("sharekhan orders: a row that is no record")
        << sharekhan << FakeBroker::sharekhan_reports + "/.*"
        << Reply::json(sharekhan_ok(Json::array({"not a record"}))) << 0
        << "SK Order Price Fix Error: a broker row is not a record" << orders;
}

// Breaks one endpoint and leaves the other three on their default answers, then checks alerts,
// calls, publications, the closing message and the log of the same poll.
void TestPortfolioPoll::failures() {
    QFETCH(QString, broker);
    QFETCH(std::string, path);
    QFETCH(Reply, reply);
    QFETCH(int, alerts);
    QFETCH(QString, log);
    QFETCH(QStringList, unpublished);
    broker_->set_reply("GET", path, reply);
    // Must exist before the poll runs, or the lines it is meant to catch would be missed.
    LogCapture capture;

    const Recorded out = run(broker);

    // One alert a poll at most, and every call is still made.
    QCOMPARE(out.expired, alerts);
    QCOMPARE(broker_->requests().size(), size_t(4));
    // The failed section publishes nothing, so its table keeps the last good rows; the others
    // are published as usual, and the poll's end says what failed.
    for (const char* section :
         {"funds", "holdings", "positions", "pending", "finished", "totals"}) {
        // Sharekhan publishes a section twice, and one match is enough to count, so a failed
        // section must be missing from the early pass and from the closing one.
        bool published = false;
        for (const QString& e : out.emissions)
            published = published || e.startsWith(QLatin1String(section) + QLatin1Char(' '));
        // Between two booleans, unequal means exactly one holds: a section is either published or
        // listed as withheld. The section name is the message, so a failure says which one broke
        // the rule.
        QVERIFY2(published != unpublished.contains(QLatin1String(section)), section);
    }
    QVERIFY(out.ended);
    // Holds even for the rows that log nothing; the closing message is then the one place where
    // the failure is told.
    QVERIFY(!out.failure.isEmpty());
    QVERIFY(!out.failure.contains("sk-access-token-1") && !out.failure.contains("angel-jwt"));
    const auto lines = capture.lines();
    if (log.isEmpty()) {
        // The message argument can be evaluated even when the check passes, so front() is guarded
        // against an empty list.
        QVERIFY2(lines.empty(), lines.empty() ? "" : lines.front().c_str());
    } else {
        QCOMPARE(lines.size(), size_t(1));
        QVERIFY2(QString::fromStdString(lines[0]).startsWith(log), lines[0].c_str());
        // Credentials never reach the log.
        QVERIFY(!QString::fromStdString(lines[0]).contains("sk-access-token-1"));
    }
}

// Calls the refusal check directly, without a server. The rows without a failure text matter as
// much as the others, since a false refusal would alert the user about a session that still works.
void TestPortfolioPoll::sharekhan_token_refusals_data() {
    QTest::addColumn<int>("http");
    QTest::addColumn<Json>("answer");
    QTest::addColumn<QString>("failure"); // empty: an answer, not a failure
    QTest::newRow("data") << 200 << sharekhan_ok(Json::array()) << "";
    QTest::newRow("no envelope") << 200 << Json::array() << "";
    QTest::newRow("other refusal")
        << 400 << Json{{"status", 400}, {"message", "Invalid quantity"}} << "";
    // A message that mentions a token is no refusal while the status says 200; the wording counts
    // only once the request has been turned down.
    QTest::newRow("200 that speaks of a token")
        << 200 << Json{{"status", 200}, {"message", "token ok"}, {"data", Json::array()}} << "";
    QTest::newRow("expired access token")
        << 401
        << Json{{"status", 401}, {"message", "Access token expired"}, {"errorType", "auth_error"}}
        << "Access token expired (auth_error) HTTP 401";
    // The status inside the body decides, even as the text "400" under HTTP 200. With no errorType
    // the status fills the brackets, and no HTTP suffix is added.
    QTest::newRow("refusal in a 200 answer")
        << 200 << Json{{"status", "400"}, {"message", "Invalid Session"}}
        << "Invalid Session (400)";
    // HTTP 403 is enough by itself; a fixed phrase takes the place of the missing message.
    QTest::newRow("forbidden without words")
        << 403 << Json{{"errorType", "forbidden"}} << "Access refused (forbidden) HTTP 403";
}

void TestPortfolioPoll::sharekhan_token_refusals() {
    QFETCH(int, http);
    QFETCH(Json, answer);
    const auto failure = SharekhanConnect::access_refusal(http, answer);
    // No refusal is turned into an empty text, so one column can describe both outcomes.
    QTEST(failure ? QString::fromStdString(*failure) : QString(), "failure");
}

void TestPortfolioPoll::live_price_lookup_data() {
    QTest::addColumn<Json>("snapshot");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("ltp");
    // The first tab has no scripts at all, and the lookup has to pass over it to reach the next.
    // INFY stands twice, first with a text that is no number and then with 1400.
    const Json tabs = Json::array(
        {Json{{"tab_name", "Script 1"}},
         Json{{"tab_name", "Script 1"},
              {"scripts", Json::array({Json{{"SCRIPT NAME", " sbin "}, {"LTP", "812.5"}},
                                       Json{{"SCRIPT NAME", "INFY"}, {"LTP", "n/a"}},
                                       Json{{"SCRIPT NAME", "INFY"}, {"LTP", 1400}}})}},
         Json{{"tab_name", "Script 2"},
              {"scripts", Json::array({Json{{"SCRIPT NAME", "TCS"}, {"LTP", 3500}}})}}});
    QTest::newRow("trimmed, any case") << tabs << "SBIN" << 812.5;
    QTest::newRow("in the second tab") << tabs << " tcs" << 3500.0;
    // The search stops at the first row with the name, so the later 1400 is not used. The 0
    // returned is the same as for an unknown name, and callers cannot tell the two apart.
    QTest::newRow("first match not a number: 0") << tabs << "INFY" << 0.0;
    QTest::newRow("no match") << tabs << "WIPRO" << 0.0;
    QTest::newRow("empty snapshot") << Json::array() << "SBIN" << 0.0;
}

// The snapshot is the one input set, which shows that the lookup needs neither a broker nor
// credentials.
void TestPortfolioPoll::live_price_lookup() {
    QFETCH(Json, snapshot);
    QFETCH(QString, name);
    PollInputs in;
    in.snapshot = std::make_shared<const Json>(snapshot);
    QTEST(PortfolioPoll(in, {}).get_live_ltp(name), "ltp");
}

void TestPortfolioPoll::inputs_need_a_key_and_a_token_data() {
    QTest::addColumn<Json>("record");
    QTest::addColumn<bool>("polls");
    QTest::addColumn<QString>("customer");
    QTest::newRow("no record") << Json() << false << "";
    QTest::newRow("complete") << sharekhan_record << true << "12345";
    // The record is copied afresh before each change, so every row departs from the complete one
    // in a single respect.
    Json r = sharekhan_record;
    r["api_key_val"] = "";
    QTest::newRow("empty api key") << r << false << "";
    r = sharekhan_record;
    r.erase("access_token");
    QTest::newRow("no access token") << r << false << "";
    r = sharekhan_record;
    // An empty id does not stop the poll and is not replaced by the login, in line with the path
    // test above.
    r["customer_id"] = "";
    QTest::newRow("empty customer id kept") << r << true << "";
}

// Walks through the ways to have no inputs: a session without a store, a store without a record,
// and a record lacking its key or token. Each gives an empty result and not half-filled inputs.
void TestPortfolioPoll::inputs_need_a_key_and_a_token() {
    QFETCH(Json, record);
    QFETCH(bool, polls);
    SessionState session;
    const auto no_store = read_poll_inputs(session);
    QVERIFY(!no_store);
    // Stays in memory, so the test leaves no file behind and finds none from an earlier run.
    auto store = JsonStore::in_memory();
    if (!record.is_null())
        store->put("broker_config", record);
    session.set_user_store(store);
    const auto in = read_poll_inputs(session);
    QCOMPARE(bool(in), polls);
    // The customer id is compared only where inputs exist. A text is taken out with get(), because
    // dump() would wrap it in quotes; the number 12345 is dumped to the digits expected.
    if (in)
        QTEST(QString::fromStdString(in->customer_id.is_string()
                                         ? in->customer_id.get<std::string>()
                                         : in->customer_id.dump()),
              "customer");
}

// Supplies main(). The class with Q_OBJECT is declared in a .cpp file, so the output of moc has to
// be included after it; without that line the meta-object code is missing and linking fails.
QTEST_MAIN(TestPortfolioPoll)
#include "tst_portfolio_poll.moc"
