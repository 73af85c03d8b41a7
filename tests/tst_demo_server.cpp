/*
 * Runs a DemoServer on a local port and talks to it over a real WebSocket through WireClient,
 * which stores each parsed message and reads through them with a cursor. Most cases start a server
 * from fast_options(), log in or send raw text, and then check the answers, the snapshots or the
 * captured log. Others leave out the network and drive MarketModel, masked_for_log or
 * check_history_answer directly. The server's users file lies in a temporary folder made afresh
 * for each run, so the server has to be gone before that folder is. Messages reach the client only
 * while an event loop runs, which is what the waiting helpers provide.
 */
#include "link/protocol.h"
#include "storage/json_text.h"
#include "storage/log.h"
#include "tools/demo_server/demo_server.h"
#include "tools/demo_server/history_traffic.h"
#include "tools/demo_server/log_mask.h"
#include "tools/demo_server/market_model.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

using namespace kova;
using namespace kova::demo;

namespace {

// A protocol peer on the client's side of the wire: sends wire text, keeps every message.
class WireClient {
public:
    // The receive handler is connected before the socket opens, so a message sent right after the
    // handshake is not lost. Text that does not parse as JSON is dropped without a trace. Returns
    // false if there is no connection within five seconds.
    bool open(quint16 port) {
        QObject::connect(&ws, &QWebSocket::textMessageReceived, [this](const QString& text) {
            if (auto parsed = parse_json(text.toStdString()))
                got.push_back(*parsed);
        });
        // The spy has to exist before open() is called, or it could miss the signal.
        QSignalSpy connected(&ws, &QWebSocket::connected);
        ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        return connected.wait(5000);
    }

    void send(const Json& message) { send_text(to_wire_text(message)); }
    // Sends the text as it stands, so a test can put broken JSON or wrong types on the wire.
    void send_text(const std::string& text) { ws.sendTextMessage(QString::fromStdString(text)); }

    // The first message from `from` on that passes `want`; null after the timeout.
    template <typename Pred> Json wait_for(Pred want, std::size_t* from, int timeout_ms = 5000) {
        // One clock covers the whole call. With 5000 ms allowed and 1200 ms gone, the next wait
        // gets 3800 ms, so a steady stream of unwanted messages cannot extend the timeout.
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            // Stored messages are looked at first. The index moves past those that do not match as
            // well as the one returned, so a later call with the same index does not see skipped
            // messages again.
            for (; *from < got.size(); ++*from)
                if (want(got[*from]))
                    return got[(*from)++];
            const int left = timeout_ms - int(clock.elapsed());
            if (left <= 0)
                return nullptr;
            // No event loop runs between the scan above and this spy, so no message can slip in
            // between unnoticed.
            QSignalSpy more(&ws, &QWebSocket::textMessageReceived);
            // The result is not needed: after a message or a timeout the loop scans again and then
            // checks the time left.
            more.wait(left);
        }
    }

    // Shares the cursor with next_snapshot(), so waiting for an answer passes over the snapshots
    // that came before it, and the other way round.
    Json next_of_type(const std::string& type, int timeout_ms = 5000) {
        return wait_for([&type](const Json& m) { return text_member(m, "type") == type; }, &cursor,
                        timeout_ms);
    }
    // Snapshots are recognised through classify_message and not by a type text, as next_of_type()
    // does for answers.
    Json next_snapshot(int timeout_ms = 5000) {
        return wait_for(
            [](const Json& m) {
                return protocol::classify_message(m) == protocol::MessageKind::Snapshot;
            },
            &cursor, timeout_ms);
    }

    // Sends a message and waits for the answer of the given type.
    Json ask(const Json& message, const std::string& answer_type) {
        // The cursor is not moved before sending, so an unread message of that type that is
        // already stored would be taken as the answer.
        send(message);
        return next_of_type(answer_type);
    }

    bool log_in_demo() {
        const Json r = ask(login(kDemoMobile, kDemoPassword), "login_response");
        return protocol::decode_login_response(r).success;
    }

    static Json login(const std::string& mobile, const std::string& password) {
        return protocol::build_login(QString::fromStdString(mobile),
                                     QString::fromStdString(password));
    }

    QWebSocket ws;
    std::vector<Json> got;
    // Index of the first stored message not yet looked at. Tests may pass its address to
    // wait_for() or set it back to search again.
    std::size_t cursor = 0;
};

// The pointer leads into the given tabs and is valid only as long as they are alive and unchanged.
// Null when no tab has the name.
const Json* find_tab(const Json& tabs, const std::string& name) {
    for (const Json& tab : tabs)
        if (text_member(tab, "tab_name") == name)
            return &tab;
    return nullptr;
}

// The value is wrapped in a small object because text_or looks a member up by its key. This lets
// codes sent as numbers and codes sent as text be compared as text.
std::string text_of(const Json& v) {
    return protocol::text_or(Json{{"v", v}}, "v", "");
}

// Accepts a JSON number or a text that converts as a whole: "12.5" passes, while "12x" and the
// empty text do not.
bool is_number_text(const Json& v) {
    if (v.is_number())
        return true;
    if (!v.is_string() || v.get<std::string>().empty())
        return false;
    bool ok = false;
    QString::fromStdString(v.get<std::string>()).toDouble(&ok);
    return ok;
}

// A text that is not a number gives 0, so an empty price reads as 0. Use is_number_text() first
// where that difference matters.
double number_of(const Json& v) {
    return v.is_number() ? v.get<double>() : QString::fromStdString(text_of(v)).toDouble();
}

// A missing tab gives an empty set, and a code listed twice is held once, so this cannot show
// duplicates.
std::set<std::string> codes_of(const Json& snapshot, const std::string& tab) {
    std::set<std::string> codes;
    if (const Json* t = find_tab(snapshot, tab))
        for (const Json& row : t->at("scripts"))
            codes.insert(text_of(row.at("SCRIPT CODE")));
    return codes;
}

// The keys each snapshot row has to carry. The DIR2 trade columns have no suffix and the DIR3 ones
// end in _3, but the P/L columns carry the strategy in front instead.
const char* const kEngineKeys[] = {
    "SCRIPT CODE",   "SCRIPT NAME",   "EXCHANGE",     "LTP",      "DIR2", "DIR2_BG",
    "TRADE COUNT",   "ENTRY PRICE",   "EXIT PRICE",   "DIR2 P/L", "DIR3", "DIR3_BG",
    "TRADE COUNT_3", "ENTRY PRICE_3", "EXIT PRICE_3", "DIR3 P/L",
};

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and for data-driven tests
// around each row, so no row sees the server or the accounts of another.
class TestDemoServer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void signup_then_login();
    void refusals_data();
    void refusals();
    void snapshots_only_after_login();
    void snapshots_flow_while_a_password_is_hashed();
    void snapshot_shape();
    void trades_follow_signal_changes();
    void flip_schedule();
    void same_seed_same_market();
    void list_size_data();
    void list_size();
    void add_script_data();
    void add_script();
    void script_master();
    void broker_login_answered_and_secrets_masked();
    void masking_data();
    void masking();
    void bad_input_data();
    void bad_input();
    void history_traffic();
    void history_answer_shape_data();
    void history_answer_shape();
    void close_says_goodbye();

private:
    DemoServer& start() { return start(fast_options()); }
    // Puts a new server into server_ and returns it. The reference is valid until the next start()
    // or reset.
    DemoServer& start(const DemoOptions& options);
    // Short ticks and signal changes, a fixed seed and a users file of the case's own.
    DemoOptions fast_options() const;

    // Declared before server_, so that even without cleanup() the server would be destroyed first.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<DemoServer> server_;
};

void TestDemoServer::init() {
    dir_ = std::make_unique<QTemporaryDir>();
}

void TestDemoServer::cleanup() {
    // The server goes first because its users file lies in the folder removed next.
    server_.reset();
    dir_.reset();
}

DemoOptions TestDemoServer::fast_options() const {
    DemoOptions o;
    // Port 0 lets the system pick a free one, so runs side by side do not collide. Tests ask the
    // server for the real number through port().
    o.port = 0;
    o.tick_ms = 20;
    // Signals change after 60 to 200 ms, which is 3 to 10 ticks of 20 ms, so a test sees changes
    // soon.
    o.flip_min_ms = 60;
    o.flip_max_ms = 200;
    o.seed = 7;
    o.users_file = dir_->filePath("users.json");
    return o;
}

DemoServer& TestDemoServer::start(const DemoOptions& options) {
    // The new server is built before the assignment destroys the old one. A test that restarts on
    // the same users file therefore resets server_ itself first.
    server_ = std::make_unique<DemoServer>(options);
    // QVERIFY cannot be used here because it returns without a value. qFatal ends the whole run
    // instead.
    if (!server_->listen())
        qFatal("demo server does not listen");
    return *server_;
}

void TestDemoServer::signup_then_login() {
    start();
    WireClient c;
    QVERIFY(c.open(server_->port()));
    const Json signup = protocol::build_signup("9123456780", "Asha Rao", "SHAREKHAN", "s3cret!");
    // Compares the full wire text, so the order of the members and the spacing are part of what is
    // checked.
    QCOMPARE(to_wire_text(c.ask(signup, "signup_response")),
             std::string(R"({"type": "signup_response", "status": "success", )"
                         R"("message": "Registration successful. Please log in."})"));
    // The same request again has to be refused, since the first one took the number.
    const auto again = protocol::decode_signup_response(c.ask(signup, "signup_response"));
    QVERIFY(!again.success);
    QCOMPARE(again.message, std::string("Mobile number is already registered."));

    // Blanks around the number are ignored: " 9123456780 " logs in, and the answer carries the
    // number without them.
    const auto ok = protocol::decode_login_response(
        c.ask(WireClient::login(" 9123456780 ", "s3cret!"), "login_response"));
    QVERIFY(ok.success);
    QCOMPARE(ok.name, std::string("Asha Rao"));
    QCOMPARE(ok.mobile, std::string("9123456780"));
    QCOMPARE(ok.broker, std::string("SHAREKHAN"));

    // The account survives a restart, and the file never holds the password itself.
    server_.reset();
    const QString users = dir_->filePath("users.json");
    QFile f(users);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(!f.readAll().contains("s3cret!"));
    // The temporary folder is unchanged, so this server reads the same users file. Its port may
    // differ, which is why a new client connects.
    start();
    WireClient d;
    QVERIFY(d.open(server_->port()));
    QVERIFY(protocol::decode_login_response(
                d.ask(WireClient::login("9123456780", "s3cret!"), "login_response"))
                .success);
}

// Requests are written as raw JSON so that missing members and wrong types reach the server as
// they are.
void TestDemoServer::refusals_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer_type");
    QTest::addColumn<QString>("message");
    const QString login = "login_response";
    const QString signup = "signup_response";
    QTest::newRow("unknown mobile")
        << R"({"type": "login", "mobile": "9000000001", "password": "x"})" << login
        << "Mobile number is not registered.";
    QTest::newRow("wrong password")
        << R"({"type": "login", "mobile": "9999900000", "password": "x"})" << login
        << "Incorrect password.";
    // An empty number is treated like any unknown one and gets no message of its own.
    QTest::newRow("empty login") << R"({"type": "login", "mobile": "", "password": ""})" << login
                                 << "Mobile number is not registered.";
    // An object in place of the number has to end in an ordinary refusal, not in an exception or
    // silence.
    QTest::newRow("mobile of the wrong type")
        << R"({"type": "login", "mobile": {"n": 1}, "password": "x"})" << login
        << "Invalid Credentials";
    // The demo account's number is taken from the start, even though the users file of this run is
    // new.
    QTest::newRow("demo mobile taken")
        << R"({"type": "signup", "mobile": "9999900000", "name": "A", "broker": "ANGELONE", "password": "p"})"
        << signup << "Mobile number is already registered.";
    QTest::newRow("empty name")
        << R"({"type": "signup", "mobile": "9111111111", "name": "", "broker": "ANGELONE", "password": "p"})"
        << signup << "All fields are required.";
    // A password of blanks only counts as empty.
    QTest::newRow("blank password")
        << R"({"type": "signup", "mobile": "9111111111", "name": "A", "broker": "ANGELONE", "password": "  "})"
        << signup << "All fields are required.";
    QTest::newRow("missing broker")
        << R"({"type": "signup", "mobile": "9111111111", "name": "A", "password": "p"})" << signup
        << "All fields are required.";
    QTest::newRow("unknown broker")
        << R"({"type": "signup", "mobile": "9111111111", "name": "A", "broker": "XYZ", "password": "p"})"
        << signup << "Unknown broker: XYZ.";
    QTest::newRow("name of the wrong type")
        << R"({"type": "signup", "mobile": "9111111111", "name": ["A"], "broker": "ANGELONE", "password": "p"})"
        << signup << "Invalid sign-up details.";
}

void TestDemoServer::refusals() {
    QFETCH(QString, request);
    QFETCH(QString, answer_type);
    QFETCH(QString, message);
    start();
    WireClient c;
    QVERIFY(c.open(server_->port()));
    c.send_text(request.toStdString());
    const Json r = c.next_of_type(answer_type.toStdString());
    QCOMPARE(text_member(r, "status"), std::string("error"));
    QCOMPARE(QString::fromStdString(text_member(r, "message")), message);
    // None of the refused requests may leave the connection logged in.
    QCOMPARE(server_->logged_in_count(), 0);
}

void TestDemoServer::snapshots_only_after_login() {
    start();
    // idle connects but does not log in; member shows that snapshots were going out in the
    // meantime.
    WireClient idle, member;
    QVERIFY(idle.open(server_->port()));
    QVERIFY(member.open(server_->port()));
    QVERIFY(member.log_in_demo());
    // The lists come right after the login answer, not a tick later.
    const Json first = member.wait_for([](const Json&) { return true; }, &member.cursor);
    QCOMPARE(protocol::classify_message(first), protocol::MessageKind::Snapshot);
    for (int i = 0; i < 3; ++i)
        QVERIFY(!member.next_snapshot().is_null());
    // By now member has received at least four snapshots, and idle must have received nothing at
    // all.
    QVERIFY(idle.got.empty());
}

// A login's slow hash runs off the thread that sends the snapshots: a hash held up here does
// not hold up anyone's lists, and the client's later messages are answered after its login.
void TestDemoServer::snapshots_flow_while_a_password_is_hashed() {
    // Shared by the test and the thread that runs the hash, with the mutex guarding all the
    // fields. waiting only counts up, so it tells how many hashes have reached the gate, not how
    // many are still there.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        bool gave_up = false; // a hang guard ran out before the case opened it
        int waiting = 0;
        void release() {
            // The flag is set under the lock, so a hash about to wait either sees it or gets the
            // notification.
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
            changed.notify_all();
        }
        int held() {
            std::lock_guard<std::mutex> lock(mutex);
            // The value -1 differs from the expected 1, so a guard that ran out fails the
            // comparison instead of passing as a held hash.
            return gave_up ? -1 : waiting;
        }
    };
    // The hash function keeps a share of the gate, so the gate outlives this function's locals for
    // as long as the server may still call it.
    auto gate = std::make_shared<Gate>();
    DemoOptions o = fast_options();
    o.password_hash = [gate](const std::string& salt, const std::string& password, int) {
        // Only this one password is held up. The sign-up with "right" and the demo login pass
        // straight through.
        if (password == "held") {
            std::unique_lock<std::mutex> lock(gate->mutex);
            ++gate->waiting;
            // wait_for gives the final value of the condition, so gave_up becomes true only when
            // ten seconds pass without the gate being opened.
            gate->gave_up =
                !gate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->open; });
        }
        // The third argument the server passes is ignored and 1 is used for each call, so the
        // stored hash and the later check are made the same way.
        return UserBook::password_hash(salt, password, 1);
    };
    start(o);
    // Opened however the case ends: the server waits for its hashes when it goes.
    struct OpenAtEnd {
        Gate& gate;
        // Also runs when a failed QVERIFY returns early, and in each case before cleanup()
        // destroys the server.
        ~OpenAtEnd() { gate.release(); }
    } open_at_end{*gate};

    WireClient watcher, slow;
    QVERIFY(watcher.open(server_->port()));
    QVERIFY(slow.open(server_->port()));
    QVERIFY(protocol::decode_signup_response(
                slow.ask(protocol::build_signup("9123456780", "Asha Rao", "SHAREKHAN", "right"),
                         "signup_response"))
                .success);
    QVERIFY(watcher.log_in_demo());

    slow.send(WireClient::login("9123456780", "held"));
    // Sent while the login is still pending, to see that its answer does not overtake the login
    // answer.
    slow.send(Json{{"type", "fetch_script_master"}});
    // Polls with the event loop running until the hash has reached the gate. Before that, the
    // checks below would prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(gate->held(), 1, 5000);
    for (int i = 0; i < 3; ++i)
        QVERIFY(!watcher.next_snapshot().is_null());
    QCOMPARE(gate->held(), 1);               // the snapshots came while the hash was still held
    QVERIFY(slow.got.size() == slow.cursor); // nothing for the client whose hash is held

    // From here the held login can finish, and its refusal has to come before the answer to the
    // second request.
    gate->release();
    const auto refused = protocol::decode_login_response(slow.next_of_type("login_response"));
    QVERIFY(!refused.success);
    QCOMPARE(refused.message, std::string("Incorrect password."));
    // Takes whatever comes next, so an extra message in between would fail the test. This client
    // is not logged in and so gets no snapshots that could intervene.
    QCOMPARE(text_member(slow.wait_for([](const Json&) { return true; }, &slow.cursor), "type"),
             std::string("script_master_response"));
}

void TestDemoServer::snapshot_shape() {
    start();
    WireClient c;
    QVERIFY(c.open(server_->port()));
    QVERIFY(c.log_in_demo());
    const Json message = c.next_snapshot();
    const Json tabs = protocol::snapshot_of(message);
    QVERIFY(tabs.is_array());
    QCOMPARE(tabs.size(), std::size_t(2));
    QCOMPARE(text_member(tabs[0], "tab_name"), std::string("Script 1"));
    QCOMPARE(text_member(tabs[1], "tab_name"), std::string("Script 2"));

    const std::set<std::string> exchanges = {"NSE", "NC", "NFO", "FO", "MCX", "MX"};
    const std::set<std::string> known_signals = {"BUY", "SELL", "EXIT", ""};
    // An optional #, six hex digits and optionally two more: "#00FF00", "00FF00" and "#8000FF00"
    // all match.
    const QRegularExpression colour("^#?[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?$");
    std::map<std::string, int> forms; // how often each way of sending a value was seen
    for (const Json& tab : tabs) {
        const Json& rows = tab.at("scripts");
        // Stated as a range because the usual list length is not a fixed promise of this test.
        QVERIFY(rows.size() >= 25 && rows.size() <= 35);
        std::set<std::string> codes;
        for (const Json& row : rows) {
            const std::string code = text_of(row.value("SCRIPT CODE", Json()));
            // insert() reports false for a code already in the set, so this checks for empty and
            // repeated codes in one go. The set is new for each tab, so the two lists may share
            // codes.
            QVERIFY2(!code.empty() && codes.insert(code).second, code.c_str());
            for (const char* key : kEngineKeys) {
                QVERIFY2(row.contains(key), key);
                QVERIFY2(row.at(key).is_string() || row.at(key).is_number(), key);
                // Counts under keys such as "LTP#num" and "LTP#text", which are read again after
                // the loops.
                ++forms[std::string(key) + (row.at(key).is_number() ? "#num" : "#text")];
            }
            QVERIFY(!text_member(row, "SCRIPT NAME").empty());
            QVERIFY(exchanges.count(text_member(row, "EXCHANGE")));
            QVERIFY(number_of(row.at("LTP")) > 0);
            for (const std::string s : {"DIR2", "DIR3"}) {
                // DIR3 turns "TRADE COUNT" into "TRADE COUNT_3", while DIR2 uses the plain name.
                const std::string suffix = s == "DIR3" ? "_3" : "";
                const std::string signal = text_member(row, s.c_str());
                QVERIFY2(known_signals.count(signal), signal.c_str());
                const std::string bg = text_member(row, (s + "_BG").c_str());
                QVERIFY2(bg.empty() || colour.match(QString::fromStdString(bg)).hasMatch(),
                         bg.c_str());
                // A row without a signal must not carry a colour either.
                if (signal.empty())
                    QCOMPARE(bg, std::string());
                // Nine characters are a # with eight digits, counted as alpha. Otherwise a leading
                // # gives hash, and the rest is bare. "#00000000" is left out so that it cannot
                // satisfy the alpha form by itself.
                if (!bg.empty() && bg != "#00000000")
                    ++forms[bg.size() == 9 ? "alpha" : bg[0] == '#' ? "hash" : "bare"];
                const Json& count = row.at("TRADE COUNT" + suffix);
                QVERIFY(is_number_text(count) && number_of(count) >= 0);
                for (const std::string key : {"ENTRY PRICE", "EXIT PRICE"}) {
                    const Json& v = row.at(key + suffix);
                    // Entry and exit prices may be empty, unlike the trade count and the P/L,
                    // which have to be numbers in each row.
                    QVERIFY2(v == "" || is_number_text(v), (key + suffix).c_str());
                }
                QVERIFY(is_number_text(row.at(s + " P/L")));
            }
        }
    }
    // A real feed mixes the two forms; both must reach the client.
    for (const char* key : {"SCRIPT CODE", "LTP", "TRADE COUNT", "ENTRY PRICE", "DIR2 P/L"}) {
        // Looking up a key that was not counted gives 0, so a form that did not occur fails here
        // with the column's name. The fixed seed keeps the mix of forms repeatable.
        QVERIFY2(forms[std::string(key) + "#num"] > 0, key);
        QVERIFY2(forms[std::string(key) + "#text"] > 0, key);
    }
    for (const char* form : {"alpha", "hash", "bare"})
        QVERIFY2(forms[form] > 0, form);
}

// Compares each snapshot with the one before it and looks for DIR2 going straight from BUY to SELL
// or back.
void TestDemoServer::trades_follow_signal_changes() {
    start();
    WireClient c;
    QVERIFY(c.open(server_->port()));
    QVERIFY(c.log_in_demo());
    Json before = protocol::snapshot_of(c.next_snapshot());
    int checked = 0;
    bool price_moved = false;
    QElapsedTimer clock;
    clock.start();
    // Stops after five reversals or ten seconds. The check after the loop tells the two endings
    // apart.
    while (checked < 5 && clock.elapsed() < 10000) {
        const Json after = protocol::snapshot_of(c.next_snapshot());
        QVERIFY(after.is_array());
        for (std::size_t t = 0; t < 2; ++t) {
            const Json& old_rows = before[t]["scripts"];
            const Json& new_rows = after[t]["scripts"];
            // Rows are paired by position, and the shorter list sets the limit. This relies on
            // scripts keeping their places between snapshots.
            for (std::size_t i = 0; i < old_rows.size() && i < new_rows.size(); ++i) {
                const Json& o = old_rows[i];
                const Json& n = new_rows[i];
                // Both values go through number_of(), so a price sent once as a number and once as
                // text does not count as a move.
                price_moved = price_moved || number_of(o["LTP"]) != number_of(n["LTP"]);
                const std::string from = text_member(o, "DIR2");
                const std::string to = text_member(n, "DIR2");
                // A reversal opens a new trade at the current price.
                if ((from == "BUY" && to == "SELL") || (from == "SELL" && to == "BUY")) {
                    // The shortest gap between changes is three ticks, so one step should hold a
                    // single change and the count rises by exactly one, for example from 4 to 5.
                    // Entry and exit both equal the current price because the old trade closes
                    // where the new one opens.
                    QCOMPARE(number_of(n["TRADE COUNT"]), number_of(o["TRADE COUNT"]) + 1);
                    QCOMPARE(number_of(n["ENTRY PRICE"]), number_of(n["LTP"]));
                    QCOMPARE(number_of(n["EXIT PRICE"]), number_of(n["LTP"]));
                    ++checked;
                }
            }
        }
        before = after;
    }
    QVERIFY(checked >= 5);
    QVERIFY(price_moved);
}

// Time here is only what advance() is given, so a minute of market runs without waiting.
void TestDemoServer::flip_schedule() {
    ScriptCatalog catalog;
    // The first two numbers are the shortest and longest gap between changes in milliseconds, as
    // checked below, and the third is the seed.
    MarketModel market(catalog, {300, 900, 11});
    std::map<std::string, std::vector<Flip>> by_series;
    // Steps of 7 ms make 8572 calls and 60004 ms. Neither 300 nor 900 is a multiple of 7, so the
    // limits do not line up with the steps and at_ms still has to keep to them.
    for (int t = 0; t < 60000; t += 7)
        for (const Flip& f : market.advance(7))
            by_series[f.tab_name + "/" + f.code + "/" + f.strategy].push_back(f);

    // A series enters the map only with its first change, so a total of 120 proves that each one
    // changed at least once.
    QCOMPARE(by_series.size(), std::size_t(2 * 30 * 2)); // every script, both strategies
    std::map<std::string, int> targets;
    for (const auto& [series, flips] : by_series) {
        // The first change is also due within the longest gap, counted from the start.
        QVERIFY(flips.front().at_ms <= 900);
        for (std::size_t i = 1; i < flips.size(); ++i) {
            const auto gap = flips[i].at_ms - flips[i - 1].at_ms;
            QVERIFY2(gap >= 300 && gap <= 900, series.c_str());
            // The changes form a chain: each starts from the signal the previous one ended on, and
            // none leaves the signal as it was.
            QCOMPARE(flips[i].from, flips[i - 1].to);
            QVERIFY(flips[i].from != flips[i].to);
        }
        for (const Flip& f : flips)
            ++targets[f.to];
    }
    // Mostly reversals, now and then an exit or a withdrawn signal.
    QVERIFY(targets["EXIT"] > 0);
    QVERIFY(targets[""] > 0);
    // With 9000 changes to BUY or SELL, those to EXIT or to no signal would have to stay below
    // 3000 together.
    QVERIFY(targets["EXIT"] + targets[""] < (targets["BUY"] + targets["SELL"]) / 3);
}

// Two models with equal options and one with another seed take the same steps, so a difference can
// only come from the seed.
void TestDemoServer::same_seed_same_market() {
    ScriptCatalog catalog;
    MarketModel a(catalog, {20000, 90000, 5});
    MarketModel b(catalog, {20000, 90000, 5});
    MarketModel other(catalog, {20000, 90000, 6});
    // Thirty seconds reach past the shortest gap of 20 seconds, so signal changes can be part of
    // what is compared, not only prices.
    for (int i = 0; i < 30; ++i) {
        a.advance(1000);
        b.advance(1000);
        other.advance(1000);
    }
    // Comparing wire text covers the member order and the form of each number as well as the
    // values.
    QCOMPARE(to_wire_text(a.snapshot()), to_wire_text(b.snapshot()));
    QVERIFY(to_wire_text(a.snapshot()) != to_wire_text(other.snapshot()));
}

void TestDemoServer::list_size_data() {
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("rows"); // 0: the usual few dozen
    QTest::newRow("usual") << 0 << 0;
    QTest::newRow("cut") << 10 << 10;
    QTest::newRow("load run") << 1000 << 1000;
}

// Load runs ask for long lists: each list has that many rows, every code once.
void TestDemoServer::list_size() {
    QFETCH(int, asked);
    QFETCH(int, rows);
    ScriptCatalog catalog;
    MarketOptions options{20000, 90000, 5};
    // Set by name on top of the three leading options. 0 keeps the usual length.
    options.scripts_per_list = asked;
    MarketModel market(catalog, options);
    const Json tabs = market.snapshot();
    QCOMPARE(tabs.size(), std::size_t(2));
    std::set<std::string> lists[2];
    for (int t = 0; t < 2; ++t) {
        const Json& scripts = tabs[t].at("scripts");
        if (rows > 0)
            QCOMPARE(int(scripts.size()), rows);
        else
            QVERIFY(scripts.size() >= 25 && scripts.size() <= 35);
        // Codes have to be unique within a list. The same code may still appear in both.
        for (const Json& row : scripts)
            QVERIFY(lists[t].insert(text_of(row.value("SCRIPT CODE", Json()))).second);
    }
    // The two lists must differ as sets, even when each holds 1000 codes.
    QVERIFY(lists[0] != lists[1]);
}

// The catalog is built here to find real codes, which relies on the server's own catalog holding
// the same ones.
void TestDemoServer::add_script_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tab_type");
    QTest::addColumn<QString>("expected_code"); // empty: no list changes
    QTest::addColumn<QString>("expected_tab");
    QTest::addColumn<QString>("log_part");
    ScriptCatalog catalog;
    const CatalogScript& deep = catalog.scripts()[150]; // in neither list
    const QString code = QString::fromStdString(deep.code);
    const QString name = QString::fromStdString(deep.name);
    QTest::newRow("investment") << code << name << "INVESTMENT" << code << "Script 1"
                                << "added " + name;
    QTest::newRow("intraday") << code << name << "INTRADAY" << code << "Script 2"
                              << "added " + name;
    // A script missing from the catalog is still added, under the code and name that were sent.
    QTest::newRow("name not in the master") << "NEWLISTCO"
                                            << "NEWLISTCO"
                                            << "INTRADAY"
                                            << "NEWLISTCO"
                                            << "Script 2"
                                            << "added NEWLISTCO";
    // The first investment pick is in that list from the start, so adding it again must leave both
    // lists alone and only log a line.
    const QString listed = QString::fromStdString(catalog.investment_picks()[0].code);
    QTest::newRow("already listed") << listed << "RELIANCE"
                                    << "INVESTMENT"
                                    << ""
                                    << ""
                                    << "is already in INVESTMENT";
    QTest::newRow("unknown list") << code << name << "WATCHLIST"
                                  << ""
                                  << ""
                                  << "unknown list \"WATCHLIST\"";
}

void TestDemoServer::add_script() {
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(QString, tab_type);
    QFETCH(QString, expected_code);
    QFETCH(QString, expected_tab);
    QFETCH(QString, log_part);
    // Made before the server starts, so the capture covers its whole run.
    LogCapture log;
    start();
    WireClient c;
    QVERIFY(c.open(server_->port()));
    QVERIFY(c.log_in_demo());
    const Json first = protocol::snapshot_of(c.next_snapshot());
    // The name goes out in lower case, and further down the new row must show it in upper case.
    c.send(protocol::build_client_add_script(code, name.toLower(), "NSE", tab_type));
    // Every snapshot after this answer was made after the add was handled.
    QVERIFY(!c.ask(Json{{"type", "broker_login"}}, "broker_login_response").is_null());
    // ask() moved the cursor past its answer, so this reads the first snapshot that came after it.
    const Json next = protocol::snapshot_of(c.next_snapshot());

    // Both lists are compared as whole sets, so a script added to the wrong list, or one lost on
    // the way, fails too.
    for (const std::string tab : {"Script 1", "Script 2"}) {
        std::set<std::string> want = codes_of(first, tab);
        if (tab == expected_tab.toStdString())
            want.insert(expected_code.toStdString());
        QCOMPARE(codes_of(next, tab), want);
    }
    if (!expected_code.isEmpty()) {
        const Json& rows = find_tab(next, expected_tab.toStdString())->at("scripts");
        // A new script goes to the end of its list.
        const Json& added = rows.back();
        QCOMPARE(text_of(added["SCRIPT CODE"]), expected_code.toStdString());
        QCOMPARE(text_member(added, "SCRIPT NAME"), name.toUpper().toStdString());
        QCOMPARE(text_member(added, "EXCHANGE"), std::string("NSE"));
        QVERIFY(number_of(added["LTP"]) > 0);
    }
    // [1] is the number the log gives to the first connection, and here there is only one.
    const auto lines = log.starting_with("DEMO: [1] ");
    QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return QString::fromStdString(l).contains(log_part);
    }));
}

void TestDemoServer::script_master() {
    start();
    WireClient c;
    QVERIFY(c.open(server_->port()));
    QVERIFY(c.log_in_demo());
    const Json tabs = protocol::snapshot_of(c.next_snapshot());
    const Json answer = c.ask(protocol::build_fetch_script_master(), "script_master_response");
    const auto decoded = protocol::decode_script_master_response(answer);
    QVERIFY(decoded.success);
    QVERIFY(decoded.items.size() >= 2000 && decoded.items.size() <= 9000);
    // Equal sizes show that the decoder accepted each item the server sent.
    QCOMPARE(decoded.items.size(), answer.at("data").size()); // no item is dropped
    std::set<std::string> codes, names, items;
    for (const auto& [code, name] : decoded.items) {
        QVERIFY(codes.insert(code).second);
        // Names are unique as well as codes, which is stricter than the list check in
        // snapshot_shape().
        QVERIFY(names.insert(name).second); // a name search finds one code
        items.insert(code + "|" + name);
        // A bar inside a name would make the joined "code|name" text ambiguous.
        QVERIFY(name.find('|') == std::string::npos);
    }
    // Every listed script can be found by a master search.
    for (const Json& tab : tabs)
        for (const Json& row : tab.at("scripts")) {
            // Code and name must match as a pair, so a right code with another script's name
            // fails. text_of() is needed because rows may send the code as a number.
            const std::string item =
                text_of(row.at("SCRIPT CODE")) + "|" + text_member(row, "SCRIPT NAME");
            QVERIFY2(items.count(item), item.c_str());
        }
}

void TestDemoServer::broker_login_answered_and_secrets_masked() {
    LogCapture log;
    start();
    WireClient c;
    QVERIFY(c.open(server_->port()));
    // The outcome of this login is not checked. It is sent so that its password passes through the
    // log.
    c.ask(WireClient::login(kDemoMobile, "pw-LOGIN-1"), "login_response");
    // Each secret has its own text, so a failure shows which field reached the log.
    protocol::DialogBrokerLogin values;
    values.mobile = kDemoMobile;
    values.broker = "ANGELONE";
    values.login_id = "A123";
    values.broker_password = "pw-BROKER-2";
    values.api_key = "key-API-3";
    values.secret_key = "key-SECRET-4";
    values.totp_secret = "totp-SECRET-5";
    values.access_token = "token-ACCESS-6";
    values.customer_id = "C77";
    // The helper also gives the log time to fill: once the answer is here, the request has been
    // handled.
    const Json answer = c.ask(protocol::build_broker_login_dialog(values), "broker_login_response");
    QCOMPARE(text_member(answer, "status"), std::string("success"));

    const auto lines = log.lines();
    // Searches each captured line, not just those for incoming messages, so a secret repeated
    // elsewhere is found too.
    for (const char* secret : {"pw-LOGIN-1", "pw-BROKER-2", "key-API-3", "key-SECRET-4",
                               "totp-SECRET-5", "token-ACCESS-6"})
        for (const std::string& line : lines)
            QVERIFY2(line.find(secret) == std::string::npos, line.c_str());
    // Exactly one line may record the request. The login and customer ids stay readable in it, so
    // masking is limited to the secret fields.
    const auto in = log.starting_with("DEMO IN  [1] <- {\"type\": \"broker_login\"");
    QCOMPARE(in.size(), std::size_t(1));
    QVERIFY(in[0].find(R"("login_id": "A123", "broker_password": "****")") != std::string::npos);
    QVERIFY(in[0].find(R"("customer_id": "C77")") != std::string::npos);
    QCOMPARE(log.starting_with("DEMO OUT [1] -> {\"type\": \"broker_login_response\"").size(),
             std::size_t(1));
}

void TestDemoServer::masking_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logged");
    // A secret that is a number is replaced by the text "****" as well, so the type does not show
    // either.
    QTest::newRow("secrets")
        << R"({"type": "x", "api_key": "k", "secret_key": 5, "user": "u"})"
        << R"({"type": "x", "api_key": "****", "secret_key": "****", "user": "u"})";
    // An empty text or null is left as it is, so the log still tells a field left blank from one
    // filled in.
    QTest::newRow("empty values stay visible") << R"({"totp_secret": "", "access_token": null})"
                                               << R"({"totp_secret": "", "access_token": null})";
    // Masking reaches into lists and the objects inside them.
    QTest::newRow("nested") << R"({"data": [{"password": "p"}, {"broker_password": "b"}]})"
                            << R"({"data": [{"password": "****"}, {"broker_password": "****"}]})";
    // Keys have to match as a whole: "passwords" and "api_key_val" only resemble secret names.
    QTest::newRow("similar keys untouched") << R"({"passwords": "p", "api_key_val": "v"})"
                                            << R"({"passwords": "p", "api_key_val": "v"})";
}

void TestDemoServer::masking() {
    QFETCH(QString, message);
    QFETCH(QString, logged);
    const auto parsed = parse_json(message.toStdString());
    QVERIFY(parsed);
    // Compared as wire text, so masking must also keep the order of the members.
    QCOMPARE(QString::fromStdString(to_wire_text(demo::masked_for_log(*parsed))), logged);
}

void TestDemoServer::bad_input_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("log_part");
    // The closing brace is missing. The log gives only the length, 22 characters, because text
    // that cannot be parsed cannot be masked by key.
    QTest::newRow("not JSON, with a password") << R"({"password": "hunter2")"
                                               << "unreadable message of 22 characters";
    // Valid JSON, but a list at the top. The password inside must stay out of the log here too.
    QTest::newRow("a list") << R"([1, {"password": "hunter2"}])"
                            << "(not an object, ignored)";
    QTest::newRow("no type") << R"({"mobile": "1"})"
                             << "message without a type";
    QTest::newRow("type not a text") << R"({"type": 5})"
                                     << "message without a type";
    QTest::newRow("unknown type") << R"({"type": "subscribe"})"
                                  << "unknown message type";
    QTest::newRow("add with wrong types")
        << R"({"type": "client_add_script", "script_code": [1], "tab_type": {}})"
        << "add request without a script";
    QTest::newRow("history answer without results")
        << R"({"type": "history_task_response", "results": "x"})"
        << "no results list";
    // The empty text is the sign for bad_input() to send the three bytes "abc" as a binary message
    // instead.
    QTest::newRow("binary") << ""
                            << "binary message of 3 bytes";
}

void TestDemoServer::bad_input() {
    QFETCH(QString, text);
    QFETCH(QString, log_part);
    LogCapture log;
    start();
    WireClient c;
    QVERIFY(c.open(server_->port()));
    if (text.isEmpty())
        c.ws.sendBinaryMessage("abc");
    else
        c.send_text(text.toStdString());
    // Still serving after the bad message.
    QVERIFY(c.log_in_demo());
    // Read after the login was answered. Messages on one connection arrive in order, so the bad
    // one has been dealt with by then.
    const auto lines = log.lines();
    QVERIFY(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return QString::fromStdString(l).contains(log_part);
    }));
    // Only two of the rows contain this word; for the others the check passes trivially.
    for (const std::string& line : lines)
        QVERIFY2(line.find("hunter2") == std::string::npos, line.c_str());
}

void TestDemoServer::history_traffic() {
    DemoOptions o = fast_options();
    o.history = true;
    // A task every 30 ms keeps the waits short.
    o.history_every_ms = 30;
    start(o);
    // Listens before the client connects, so no checked answer is missed.
    QSignalSpy checked(server_.get(), &DemoServer::history_answer_checked);
    WireClient c;
    QVERIFY(c.open(server_->port()));
    QVERIFY(c.log_in_demo());

    // The position is kept and restored so that both kinds of request are found whichever came
    // first.
    std::size_t from = c.cursor;
    const Json single = c.next_of_type("fetch_history_request");
    c.cursor = from;
    const Json batch = c.next_of_type("process_history_tasks");
    QVERIFY(single.is_object() && batch.is_object());

    // What the client reads from a task: the code from the list id, the exchange, the interval.
    auto scrip_code = [](const protocol::HistoryTask& t) {
        // With five or more parts the code is the fifth, with exactly four it is the fourth:
        // "a/b/c/123" and "a/b/c/d/123" both give 123. Fewer parts give an empty text, which the
        // checks below reject.
        const QStringList parts = QString::fromStdString(t.list_id).split('/');
        return parts.size() >= 5 ? parts[4] : parts.size() == 4 ? parts[3] : QString();
    };
    const auto task = protocol::decode_history_task(single);
    QVERIFY(task.server_row_index.is_number_integer());
    QVERIFY(!scrip_code(task).isEmpty());
    QCOMPARE(task.interval, std::string("ONE_MINUTE")); // the demo account's broker
    QCOMPARE(task.synthesis, std::string("ON"));
    const auto tasks = protocol::decode_history_batch(batch);
    QCOMPARE(tasks.size(), std::size_t(3));
    std::set<int> part_counts;
    for (const auto& t : tasks) {
        QVERIFY(!scrip_code(t).isEmpty());
        // The code must belong to a script the server's catalog knows.
        QVERIFY(server_->catalog().find_code(scrip_code(t).toStdString()));
        part_counts.insert(QString::fromStdString(t.list_id).split('/').size());
    }
    // The batch has to contain both forms of the list id, so a client is exercised on each of
    // them.
    QCOMPARE(part_counts, (std::set<int>{4, 5}));

    // One candle with a volume and one without, since both lengths are allowed.
    const Json candles =
        Json::array({Json::array({"2024-05-02 09:15:00", 10.0, 11.0, 9.5, 10.5, 100}),
                     Json::array({"2024-05-02 09:16:00", 10.5, 12.0, 10.0, 11.0})});
    c.send(protocol::build_history_task_response(task.server_row_index, candles, true));
    QVERIFY(checked.wait(5000));
    // The signal's first argument tells whether the answer was accepted, the second is its
    // summary.
    QCOMPARE(checked.last().at(0).toBool(), true);
    QCOMPARE(checked.last().at(1).toString(), QString("success, 2 candles"));

    // Answers another task, one from the batch, with an error text in place of candles.
    c.send(
        protocol::build_history_task_response(tasks[1].server_row_index, "No Broker Login", false));
    QVERIFY(checked.wait(5000));
    QCOMPARE(checked.last().at(1).toString(), QString("error: No Broker Login"));

    // A second answer for a task already answered is not taken.
    c.send(protocol::build_history_task_response(task.server_row_index, candles, true));
    QVERIFY(checked.wait(5000));
    QCOMPARE(checked.last().at(0).toBool(), false);
    QVERIFY(checked.last().at(1).toString().contains("which was not asked"));
}

void TestDemoServer::history_answer_shape_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("well_formed");
    QTest::addColumn<QString>("summary");
    // Left open on purpose: each row adds the results list and the closing brace.
    const QString head = R"({"type": "history_task_response", "results": )";
    // A price may be sent as text, here "1". This candle has five entries, so it carries no
    // volume.
    QTest::newRow("success")
        << head +
               R"([{"server_row_index": 3, "result_data": [["t", "1", 2, 0.5, 1]], "status": "success"}]})"
        << true << "success, 1 candles";
    // A null row index is accepted because the member is there. Leaving it out, as two rows
    // further down, is an error.
    QTest::newRow("error")
        << head + R"([{"server_row_index": null, "result_data": "Invalid ID", "status": "error"}]})"
        << true << "error: Invalid ID";
    QTest::newRow("two records") << head + R"([{}, {}]})" << false
                                 << "results holds 2 records instead of one";
    QTest::newRow("no row index") << head + R"([{"result_data": "x", "status": "error"}]})" << false
                                  << "server_row_index is missing";
    QTest::newRow("unknown status")
        << head + R"([{"server_row_index": 1, "result_data": [], "status": "ok"}]})" << false
        << "unknown status \"ok\"";
    QTest::newRow("success without candles")
        << head + R"([{"server_row_index": 1, "result_data": [], "status": "success"}]})" << false
        << "success without candles";
    // Four entries are one too few: the time and four prices are the minimum.
    QTest::newRow("short candle")
        << head +
               R"([{"server_row_index": 1, "result_data": [["t", 1, 2, 3]], "status": "success"}]})"
        << false << "a candle is not [time, open, high, low, close(, volume)]";
    QTest::newRow("price not a number")
        << head +
               R"([{"server_row_index": 1, "result_data": [["t", 1, "x", 3, 4]], "status": "success"}]})"
        << false << "a candle with a price or volume that is not a number";
    // The status says error, so result_data has to be a text; a list is refused even when empty.
    QTest::newRow("error without text")
        << head + R"([{"server_row_index": 1, "result_data": [], "status": "error"}]})" << false
        << "an error without an error text";
}

void TestDemoServer::history_answer_shape() {
    QFETCH(QString, message);
    QFETCH(bool, well_formed);
    QFETCH(QString, summary);
    const auto parsed = parse_json(message.toStdString());
    QVERIFY(parsed);
    // Judges the message on its own, without a server. Whether the task was asked for at all is
    // tested in history_traffic().
    const HistoryAnswer a = check_history_answer(*parsed);
    QCOMPARE(a.well_formed, well_formed);
    QCOMPARE(QString::fromStdString(a.summary), summary);
}

void TestDemoServer::close_says_goodbye() {
    start();
    WireClient c;
    QVERIFY(c.open(server_->port()));
    QVERIFY(c.log_in_demo());
    // Created before close() so the signal cannot be missed.
    QSignalSpy gone(&c.ws, &QWebSocket::disconnected);
    server_->close();
    QVERIFY(gone.wait(5000));
    // The code is read after the disconnect, when it is known. Going away is the standard code for
    // a server shutting down, so the client can tell this from a broken connection.
    QCOMPARE(c.ws.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
}

// The guiless main sets up an event loop without needing a display, which is enough for sockets
// and timers.
QTEST_GUILESS_MAIN(TestDemoServer)
#include "tst_demo_server.moc"
