/*
 * Pins down how server messages are classified and decoded, and the exact JSON text of outgoing
 * ones. The larger checks are table-driven: a function ending in _data fills the rows, then Qt
 * Test runs the function of the same name once per row, and QFETCH reads the columns by name. Many
 * results are compared as text from to_wire_text, so key order, number form and escaping count as
 * much as the values. The tests share no state, so each can run alone.
 */
#include "link/protocol.h"

#include <QtTest>

#include <memory>

using namespace kova;
using namespace kova::protocol;

// Lets MessageKind be a column type for addColumn and QFETCH. The macro specialises a Qt template,
// so it must stay outside any namespace and spell out the full name.
Q_DECLARE_METATYPE(kova::protocol::MessageKind)

class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    void dispatch_order_data();
    void dispatch_order();
    void snapshot_source_data();
    void snapshot_source();
    void outbound_text_data();
    void outbound_text();
    void inbound_defaults();
    void history_task_fields_data();
    void history_task_fields();
    void script_master_items();
};

// Unwraps the parse result without checking it, so callers must pass well-formed JSON. A bare
// value such as 7.0 works as well as an object, and the history rows rely on that.
static Json parse(const char* text) {
    return *parse_json(text);
}

void TestProtocol::dispatch_order_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<MessageKind>("kind");
    // Both markers are present here, a known type and script_data, to fix their order: the
    // script_data test has to come before the type is looked at.
    QTest::newRow("script_data wins over any type")
        << R"({"type": "login_response", "status": "success", "script_data": []})"
        << MessageKind::Snapshot;
    QTest::newRow("SCRIPT_DATA type")
        << R"({"type": "SCRIPT_DATA", "payload": []})" << MessageKind::Snapshot;
    // Presence of the key decides, not its value, so null and no type at all still give a
    // snapshot.
    QTest::newRow("null script_data still a snapshot")
        << R"({"script_data": null})" << MessageKind::Snapshot;
    QTest::newRow("login") << R"({"type": "login_response"})" << MessageKind::LoginResponse;
    QTest::newRow("signup") << R"({"type": "signup_response"})" << MessageKind::SignupResponse;
    // Here the status counts too: "success" gives BrokerLoginSuccess, while "error" and a missing
    // status both end as Ignored.
    QTest::newRow("broker login ok") << R"({"type": "broker_login_response", "status": "success"})"
                                     << MessageKind::BrokerLoginSuccess;
    QTest::newRow("broker login refused")
        << R"({"type": "broker_login_response", "status": "error"})" << MessageKind::Ignored;
    QTest::newRow("broker login without status")
        << R"({"type": "broker_login_response"})" << MessageKind::Ignored;
    QTest::newRow("history request")
        << R"({"type": "fetch_history_request"})" << MessageKind::FetchHistoryRequest;
    QTest::newRow("history batch")
        << R"({"type": "process_history_tasks"})" << MessageKind::ProcessHistoryTasks;
    QTest::newRow("master") << R"({"type": "script_master_response"})"
                            << MessageKind::ScriptMasterResponse;
    QTest::newRow("type compared with case")
        << R"({"type": "Login_Response"})" << MessageKind::Ignored;
    QTest::newRow("unknown type") << R"({"type": "hello"})" << MessageKind::Ignored;
    QTest::newRow("no type") << R"({"status": "success"})" << MessageKind::Ignored;
    // A numeric type must fall through to Ignored like an unknown one, rather than raise a type
    // error.
    QTest::newRow("type not a text") << R"({"type": 7})" << MessageKind::Ignored;
}

void TestProtocol::dispatch_order() {
    QFETCH(QString, message);
    QFETCH(MessageKind, kind);
    // The temporary byte array from toUtf8 lives until the end of the full expression, so the
    // pointer stays valid while the text is parsed.
    QCOMPARE(classify_message(parse(message.toUtf8().constData())), kind);
}

void TestProtocol::snapshot_source_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("snapshot");
    // With both keys present script_data is taken and payload is dropped, so [1] must not appear
    // in the result.
    QTest::newRow("script_data") << R"({"script_data": [{"tab_name": "Script 1"}], "payload": [1]})"
                                 << R"([{"tab_name": "Script 1"}])";
    QTest::newRow("payload") << R"({"type": "SCRIPT_DATA", "payload": [1, 2]})"
                             << "[1, 2]";
    // A missing source becomes an empty array, whereas an explicit null in the next row stays
    // null. Callers can tell the two apart.
    QTest::newRow("neither empties it") << R"({"type": "SCRIPT_DATA"})"
                                        << "[]";
    QTest::newRow("null kept as null") << R"({"script_data": null})"
                                       << "null";
}

void TestProtocol::snapshot_source() {
    QFETCH(QString, message);
    QFETCH(QString, snapshot);
    QCOMPARE(QString::fromStdString(to_wire_text(snapshot_of(parse(message.toUtf8().constData())))),
             snapshot);
    // The shared form reads the same and points into the message instead of copying it.
    const auto shared = std::make_shared<const Json>(parse(message.toUtf8().constData()));
    const auto in_place = kova::protocol::shared_snapshot_of(shared);
    QCOMPARE(QString::fromStdString(to_wire_text(*in_place)), snapshot);
    // Identity can be checked only when the message holds the value; with neither key, the empty
    // array has no place inside it. The choice of key repeats the precedence of script_data over
    // payload.
    if (shared->contains("script_data") || shared->contains("payload"))
        QVERIFY(in_place.get() ==
                &shared->at(shared->contains("script_data") ? "script_data" : "payload"));
}

void TestProtocol::outbound_text_data() {
    QTest::addColumn<QString>("built");
    QTest::addColumn<QString>("expected");
    // Turns each message into text while the table is filled, so the test itself is left with a
    // plain string comparison.
    auto row = [](const char* name, const Json& m, const char* expected) {
        QTest::newRow(name) << QString::fromStdString(to_wire_text(m)) << QString(expected);
    };

    row("login", build_login("98765", "p\"w"),
        R"({"type": "login", "mobile": "98765", "password": "p\"w"})");
    row("login empty fields", build_login("", ""),
        R"({"type": "login", "mobile": "", "password": ""})");
    row("signup with accented name",
        build_signup(" 98 ", QString::fromUtf8("Jos\u00e9"), "ANGELONE", "x"),
        R"({"type": "signup", "mobile": " 98 ", "name": "Jos\u00e9", "broker": "ANGELONE", "password": "x"})");
    // Single-digit parts are padded: 4 March 2026, 7:08:09 becomes "2026-03-04 07:08:09".
    row("audit log", build_audit_log("98765", QDateTime(QDate(2026, 3, 4), QTime(7, 8, 9))),
        R"({"type": "audit_log", "mobile": "98765", "action": "Accepted Risk", "time": "2026-03-04 07:08:09"})");

    // The secret " " and the TOTP secret "" count as blank, so their keys are left out altogether
    // instead of being sent empty.
    StoredBrokerLogin stored{"98765", "SHAREKHAN", "tok", "AB12", "key", " ", "", "CUST9"};
    row("broker login auto skips blanks", build_broker_login_auto(stored),
        R"({"type": "broker_login", "mobile": "98765", "broker": "SHAREKHAN", "access_token": "tok", "login_id": "AB12", "api_key": "key", "customer_id": "CUST9"})");
    // Blankness only decides whether a key is sent. The value " k " passes that test and keeps its
    // blanks.
    StoredBrokerLogin full{"1", "ANGELONE", "t", "L", " k ", "s", "T", "C"};
    row("broker login auto sends values untrimmed", build_broker_login_auto(full),
        R"({"type": "broker_login", "mobile": "1", "broker": "ANGELONE", "access_token": "t", "login_id": "L", "api_key": " k ", "secret_key": "s", "totp_secret": "T", "customer_id": "C"})");

    // Unlike the automatic login, the dialog form sends an empty totp_secret as "". The customer
    // id is a Json value, so the number 12345 goes out without quotes.
    DialogBrokerLogin dialog{"1", "SHAREKHAN", "L", "pw", "k", "s", "", "tok", Json(12345)};
    row("broker login dialog", build_broker_login_dialog(dialog),
        R"({"type": "broker_login", "mobile": "1", "broker": "SHAREKHAN", "login_id": "L", "broker_password": "pw", "api_key": "k", "secret_key": "s", "totp_secret": "", "access_token": "tok", "customer_id": 12345})");
    row("fetch master", build_fetch_script_master(), R"({"type": "fetch_script_master"})");
    row("add script", build_client_add_script("3045", "SBIN", "NSE", "INTRADAY"),
        R"({"type": "client_add_script", "script_code": "3045", "script_name": "SBIN", "exchange": "NSE", "tab_type": "INTRADAY"})");
    row("payment", build_client_payment_info("1", "REF/1"),
        R"({"type": "client_payment_info", "mobile": "1", "ref_no": "REF/1"})");

    // Mixes doubles and an integer on purpose: 100.0 must keep its decimal and 1200 must not gain
    // one.
    Json candles =
        Json::array({Json::array({"2026-01-01T09:15:00", 100.0, 101.5, 99.25, 100.0, 1200})});
    // The index is returned in the form it came in: 7.0 must not turn into 7. The last argument
    // selects the status, true for "success" and false for "error".
    row("history success keeps the echoed index form",
        build_history_task_response(parse("7.0"), candles, true),
        R"({"type": "history_task_response", "results": [{"server_row_index": 7.0, "result_data": [["2026-01-01T09:15:00", 100.0, 101.5, 99.25, 100.0, 1200]], "status": "success"}]})");
    row("history error with null index",
        build_history_task_response(Json(), "No Data / Null", false),
        R"({"type": "history_task_response", "results": [{"server_row_index": null, "result_data": "No Data / Null", "status": "error"}]})");
    // The broker is not an argument; the builder adds it. The amounts are texts, so "10.00" keeps
    // both decimals.
    row("fund update", build_client_fund_update("1", "10.00", "0.50", "3.00"),
        R"({"type": "client_fund_update", "mobile": "1", "available": "10.00", "used": "0.50", "holding_total": "3.00", "broker": "SHAREKHAN"})");
}

void TestProtocol::outbound_text() {
    QFETCH(QString, built);
    QFETCH(QString, expected);
    QCOMPARE(built, expected);
}

void TestProtocol::inbound_defaults() {
    // A failure without a message gets a default text, and each response decoder has its own.
    const auto login =
        decode_login_response(parse(R"({"type": "login_response", "status": "fail"})"));
    QVERIFY(!login.success);
    QCOMPARE(login.message, std::string("Invalid Credentials"));

    const auto ok = decode_login_response(parse(
        R"({"type": "login_response", "status": "success", "name": "A", "mobile": 98, "broker": "ANGELONE"})"));
    QVERIFY(ok.success);
    // The mobile arrives as the number 98 and must be decoded as text.
    QCOMPARE(ok.mobile, std::string("98"));
    QCOMPARE(ok.broker, std::string("ANGELONE"));

    QCOMPARE(decode_signup_response(parse(R"({"status": "error"})")).message,
             std::string("Registration could not be completed."));
    // An explicit null message is treated like a missing one.
    QCOMPARE(decode_signup_response(parse(R"({"status": "error", "message": null})")).message,
             std::string("Registration could not be completed."));
    QCOMPARE(decode_script_master_response(parse(R"({"status": "error"})")).message,
             std::string("Unknown Server Error"));

    // A missing list and one of the wrong type, here an object, both decode to an empty batch.
    QVERIFY(decode_history_batch(parse(R"({"type": "process_history_tasks"})")).empty());
    QVERIFY(
        decode_history_batch(parse(R"({"type": "process_history_tasks", "data": {}})")).empty());
    // An empty object still counts as a task, since its fields all have defaults, so two entries
    // give two tasks.
    QCOMPARE(decode_history_batch(parse(R"({"data": [{}, {"list_id": "a/b"}]})")).size(),
             size_t(2));
}

void TestProtocol::history_task_fields_data() {
    QTest::addColumn<QString>("task");
    QTest::addColumn<QString>("decoded"); // index|list_id|exchange|interval|synthesis|target
    QTest::newRow("all defaults") << "{}"
                                  << "null||NSE|1|FALSE|";
    QTest::newRow("given")
        << R"({"server_row_index": 12, "list_id": "a/b/c/d/500325", "exchange": "BC", "interval": "5", "synthesis": "on", "target_interval": "15"})"
        << "12|a/b/c/d/500325|BC|5|on|15";
    // JSON booleans do not share one letter case: true reads as "TRUE", false as "false", and a
    // missing value as "FALSE". Text such as "on" passes through unchanged.
    QTest::newRow("json true synthesis") << R"({"synthesis": true})"
                                         << "null||NSE|1|TRUE|";
    QTest::newRow("json false synthesis") << R"({"synthesis": false})"
                                          << "null||NSE|1|false|";
    // The index keeps its JSON form, 3.0, while the numeric interval 15 becomes text.
    QTest::newRow("double index and numeric interval")
        << R"({"server_row_index": 3.0, "interval": 15})"
        << "3.0||NSE|15|FALSE|";
    QTest::newRow("text index") << R"({"server_row_index": "r-1"})"
                                << "\"r-1\"||NSE|1|FALSE|";
}

void TestProtocol::history_task_fields() {
    QFETCH(QString, task);
    QFETCH(QString, decoded);
    const HistoryTask t = decode_history_task(parse(task.toUtf8().constData()));
    // The index is written as JSON, which is why a text index shows its quotes and a missing one
    // reads "null".
    const QString got = QString::fromStdString(to_wire_text(t.server_row_index) + "|" + t.list_id +
                                               "|" + t.exchange + "|" + t.interval + "|" +
                                               t.synthesis + "|" + t.target_interval);
    QCOMPARE(got, decoded);
}

void TestProtocol::script_master_items() {
    // Seven entries go in and four come out. Those without a pipe or that are not text are
    // skipped, parts after the second are dropped, and an empty code or name is kept.
    const auto r = decode_script_master_response(parse(
        R"({"status": "success", "data": ["3045|SBIN", "500325|RELIANCE|extra|more", "nopipe", 17, null, "|EMPTYCODE", "X|"]})"));
    QVERIFY(r.success);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"3045", "SBIN"}, {"500325", "RELIANCE"}, {"", "EMPTYCODE"}, {"X", ""}};
    QCOMPARE(r.items, expected);
}

// Runs without creating an application object. The include below supplies the meta-object code
// that a Q_OBJECT class defined in a source file needs to link.
QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
