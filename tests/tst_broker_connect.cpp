/*
 * Drives connect_broker from a typed form to its results: the box shown to the user, the record
 * stored under "broker_config" and the login message meant for the server. A fake broker plays the
 * remote side, and the settings are pointed at it before each row, or at a closed port when a row
 * wants an unreachable broker. The clock is fixed so that one-time codes can be compared, and the
 * log is captured to check that no typed secret leaks into it. The last tests cover filling the
 * form from a record, the login page address and logins that cannot be kept on disk.
 */
#include "broker/broker_connect.h"
#include "broker/http_transport.h"
#include "broker/totp.h"
#include "storage/app_settings.h"
#include "storage/json_store.h"
#include "storage/log.h"
#include "storage/secret_sealer.h"
#include "tests/sharekhan_vectors.h"
#include "tests/support/fake_broker.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using namespace kova;
using kova::test::FakeBroker;
using Reply = FakeBroker::Reply;
using Kind = BoxKind;

Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(BrokerForm)
Q_DECLARE_METATYPE(Kind)

namespace {

const QString angel = QStringLiteral("ANGELONE");
const QString sharekhan = QStringLiteral("SHAREKHAN");
// A fixed clock makes the time-based code in the login repeatable, so a test can compute the same
// code and compare.
const std::int64_t now_seconds = 1'717'000'123;
// Token, key, nonce and expected result belong together; taking one of them from another vector
// would break the match.
const auto& sk_vector = kova::test::sharekhan_vectors[0]; // "standard"

const QString totp_secret = QStringLiteral("JBDUJ6KNLOQU7WGFHDTLU1RE");

// The blanks and lower case are deliberate. "  a123x " must be stored and sent as "A123X" and "
// 4321 " as "4321", while the TOTP secret only loses its blank and keeps its lower case in the
// record.
BrokerForm angel_form() {
    BrokerForm f;
    f.login_id = QStringLiteral("  a123x ");
    f.password = QStringLiteral(" 4321 ");
    f.api_key = QStringLiteral(" angel-api-key-77 ");
    f.totp_secret = QStringLiteral(" ") + totp_secret.toLower();
    return f;
}

// By default the pasted token and the secret key come from the same vector, so the form connects;
// rows that want a failure change one field.
BrokerForm sharekhan_form(const QString& pasted = QString::fromLatin1(sk_vector.token)) {
    BrokerForm f;
    f.login_id = QStringLiteral("sk-login");
    f.password = QStringLiteral("sk-password-1");
    f.api_key = QStringLiteral("sk-api-key-77");
    f.secret_key = QString::fromLatin1(sk_vector.key);
    f.request_token = pasted;
    return f;
}

// Every typed secret, for the check that none reaches a box.
QStringList secrets_of(const BrokerForm& f) {
    QStringList s;
    // Values are trimmed because they are used that way, and a search with the blanks would miss a
    // leak. The limit of six characters drops "4321", which could turn up by chance in a log line,
    // and empty fields, since every text contains the empty string.
    for (const QString& v : {f.password, f.api_key, f.secret_key, f.totp_secret, f.request_token})
        if (v.trimmed().size() >= 6)
            s << v.trimmed();
    return s;
}

} // namespace

class TstBrokerConnect : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeBroker> broker;
    // The address of a port that nothing listens on, used to make connections fail.
    QString closed_root;

    // Starts from the defaults each time, so nothing set for one row carries over to the next. The
    // nonce has to be the vector's, or the Sharekhan token would not match its expected value.
    void use_root(const QString& root) {
        AppSettings s = AppSettings::defaults();
        s.angelone_api_root = root;
        s.sharekhan_api_root = root;
        s.sharekhan_nonce = QByteArray::fromHex(sk_vector.nonce_hex);
        AppSettings::replace_current(s);
    }
    // Fixes the mobile number and the clock, so a test varies only the broker, the form and the
    // store. The store may be null.
    static BrokerConnectResult run(const QString& broker_id, const BrokerForm& form,
                                   const std::shared_ptr<JsonStore>& store) {
        return connect_broker(broker_id, QStringLiteral("9876500000"), form, store,
                              [] { return now_seconds; });
    }

private slots:
    void initTestCase() {
        broker = std::make_unique<FakeBroker>();
        QVERIFY(broker->start());
        // Listening reserves a free port whose number is read while the server is still open. The
        // server is destroyed at the end of this slot, so later connections to that address are
        // refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        closed_root = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        // Keeps a request that gets no answer from holding up the run for longer than three
        // seconds.
        HttpTransport::set_default_timeout(3s);
    }
    // The root is set again for each row because an unreachable row leaves the settings on the
    // closed port.
    void init() {
        broker->reset_script();
        broker->clear_requests();
        use_root(broker->root());
    }

    // The rows cover each way a connect can end. A null record means that nothing may be stored,
    // and the request count tells failures found locally (0) from those the broker answered (1).
    void outcomes_data() {
        QTest::addColumn<QString>("broker_id");
        QTest::addColumn<BrokerForm>("form");
        QTest::addColumn<Reply>("reply"); // status 0: the broker cannot be reached
        QTest::addColumn<bool>("connected");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text"); // the box text starts with it
        QTest::addColumn<Json>("record");  // stored on a connect
        QTest::addColumn<int>("requests");

        const Reply angel_ok = Reply::json(
            Json{{"status", true}, {"message", "SUCCESS"}, {"data", {{"jwtToken", "jwt-77"}}}});
        // What angel_form() becomes once stored: the token is taken from data.jwtToken, the login
        // id doubles as the customer id, and the secret key this broker does not use is stored
        // empty.
        const Json angel_record{{"broker", "ANGELONE"},
                                {"login", "A123X"},
                                {"password", "4321"},
                                {"api_key_val", "angel-api-key-77"},
                                {"secret", ""},
                                {"totp_secret", to_std(totp_secret.toLower())},
                                {"access_token", "jwt-77"},
                                {"customer_id", "A123X"}};
        // Status 0 is only a marker for the test body; it is never sent as a reply.
        Reply unreachable;
        unreachable.status = 0;

        QTest::newRow("angel success")
            << angel << angel_form() << angel_ok << true << Kind::Information << "Success"
            << "Broker Connected & Saved!" << angel_record << 1;
        QTest::newRow("angel refusal") << angel << angel_form()
                                       << Reply::json(Json{{"status", false},
                                                           {"message", "Invalid totp"},
                                                           {"errorcode", "AB1050"},
                                                           {"data", nullptr}})
                                       << false << Kind::Warning << "Login Failed"
                                       << "Invalid totp" << Json() << 1;
        // The broker's message repeats the typed key, and the box must mask it: "Bad key
        // angel-api-key-77" is shown as "Bad key ****".
        QTest::newRow("angel refusal echoing the key")
            << angel << angel_form()
            << Reply::json(Json{{"status", false}, {"message", "Bad key angel-api-key-77"}})
            << false << Kind::Warning << "Login Failed"
            << "Bad key ****" << Json() << 1;
        // A true status is not enough: without a jwtToken the login counts as failed and nothing
        // is stored.
        QTest::newRow("angel answer without a session token")
            << angel << angel_form()
            << Reply::json(Json{{"status", true}, {"message", "SUCCESS"}, {"data", nullptr}})
            << false << Kind::Warning << "Login Failed"
            << "Angel One accepted the login but sent no session token" << Json() << 1;
        // A missing status is neither acceptance nor refusal, so the box is Critical, unlike the
        // Warning for a plain refusal.
        QTest::newRow("angel answer without status")
            << angel << angel_form() << Reply::json(Json{{"message", "?"}}) << false
            << Kind::Critical << "Angel Error"
            << "Angel One's login answer has no status" << Json() << 1;
        // This envelope has "success" instead of "status" and surfaces as an error with its code
        // appended, so it gets the Critical box too.
        QTest::newRow("angel expired-token envelope")
            << angel << angel_form()
            << Reply::json(Json{{"success", false},
                                {"message", "Invalid Token"},
                                {"errorCode", "AG8001"},
                                {"data", ""}},
                           401)
            << false << Kind::Critical << "Angel Error"
            << "Invalid Token (AG8001)" << Json() << 1;
        // The digit 1 is not in the Base32 alphabet, so no code can be computed. The count of 0
        // shows that the login stops before anything is sent, even though a good reply is
        // scripted.
        BrokerForm bad_totp = angel_form();
        bad_totp.totp_secret = QStringLiteral("JBIL3JWZYID6DKZ5");
        QTest::newRow("angel secret not base32")
            << angel << bad_totp << angel_ok << false << Kind::Critical << "Angel Error"
            << "TOTP secret is not valid Base32" << Json() << 0;
        // Only the start of the text is fixed. The fake logs nothing, as the request goes to the
        // closed port.
        QTest::newRow("angel network failure")
            << angel << angel_form() << unreachable << false << Kind::Critical << "Angel Error"
            << "Broker request POST" << Json() << 0;

        // The customer id keeps the JSON type the broker used: the number 998877 here, the text
        // "C998877" in a row below. The login id is upper-cased as for the other broker.
        const Json sk_record{{"broker", "SHAREKHAN"},         {"login", "SK-LOGIN"},
                             {"password", "sk-password-1"},   {"api_key_val", "sk-api-key-77"},
                             {"secret", sk_vector.key},       {"totp_secret", ""},
                             {"access_token", "sk-access-1"}, {"customer_id", 998877}};
        QTest::newRow("sharekhan token at the top")
            << sharekhan << sharekhan_form()
            << Reply::json(Json{{"token", "sk-access-1"}, {"customerId", 998877}}) << true
            << Kind::Information << "Success"
            << "Broker Connected & Saved!" << sk_record << 1;
        // The token and id may also sit inside "data"; apart from the type of the id, the record
        // must come out the same.
        Json text_id = sk_record;
        text_id["customer_id"] = "C998877";
        QTest::newRow("sharekhan token inside data")
            << sharekhan << sharekhan_form()
            << Reply::json(Json{{"status", 200},
                                {"data", {{"token", "sk-access-1"}, {"customerId", "C998877"}}}})
            << true << Kind::Information << "Success"
            << "Broker Connected & Saved!" << text_id << 1;
        // The token alone is enough to connect; a missing customer id is stored as an empty text.
        Json no_id = sk_record;
        no_id["customer_id"] = "";
        QTest::newRow("sharekhan token without customer id")
            << sharekhan << sharekhan_form()
            << Reply::json(Json{{"data", {{"token", "sk-access-1"}}}}) << true << Kind::Information
            << "Success"
            << "Broker Connected & Saved!" << no_id << 1;
        QTest::newRow("sharekhan refusal")
            << sharekhan << sharekhan_form()
            << Reply::json(Json{{"status", 400},
                                {"message", "Request token is invalid"},
                                {"errorType", "input_error"}},
                           400)
            << false << Kind::Warning << "Failed"
            << "API Error: Request token is invalid" << Json() << 1;
        // With neither a token nor a message there is nothing to quote, so the box falls back to
        // "Unknown".
        QTest::newRow("sharekhan answer without token or message")
            << sharekhan << sharekhan_form() << Reply::json(Json{{"status", 200}}) << false
            << Kind::Warning << "Failed"
            << "API Error: Unknown" << Json() << 1;
        // Shares its title and opening text with the network failure below; only the count
        // differs, as this request did reach the broker.
        QTest::newRow("sharekhan answer not JSON")
            << sharekhan << sharekhan_form() << Reply::text("Bad Gateway", 502) << false
            << Kind::Warning << "Failed"
            << "API Error: Broker request POST" << Json() << 1;
        QTest::newRow("sharekhan network failure")
            << sharekhan << sharekhan_form() << unreachable << false << Kind::Warning << "Failed"
            << "API Error: Broker request POST" << Json() << 0;
        for (const char* missing : {"api key", "secret key", "request token"}) {
            // Each pass blanks one of the three required fields. The conditional yields the field
            // itself, not a copy, so the assignment changes the form. Two spaces are used to show
            // that a field of blanks counts as missing.
            BrokerForm f = sharekhan_form();
            (QByteArray(missing) == "api key"      ? f.api_key
             : QByteArray(missing) == "secret key" ? f.secret_key
                                                   : f.request_token) = QStringLiteral("  ");
            QTest::addRow("sharekhan missing %s", missing)
                << sharekhan << f << Reply() << false << Kind::Warning << "Error"
                << "Missing Credentials" << Json() << 0;
        }
        // The pasted token belongs to the vector's key, so another key fails at decryption, which
        // happens here before any request.
        BrokerForm wrong_key = sharekhan_form();
        wrong_key.secret_key = QStringLiteral("another-secret-key-of-32-bytes!!");
        QTest::newRow("sharekhan wrong secret key")
            << sharekhan << wrong_key << Reply() << false << Kind::Critical << "Login Error"
            << "Request token could not be decrypted" << Json() << 0;
        // The pasted field is not blank, so it gets past the "Missing Credentials" check; the
        // empty request_token inside the address is found only afterwards and gives a different
        // box.
        QTest::newRow("sharekhan address with an empty token")
            << sharekhan << sharekhan_form("https://example.in/cb?request_token=&state=12345")
            << Reply() << false << Kind::Critical << "Login Error"
            << "Empty Token/Key" << Json() << 0;

        // With no broker chosen the login counts as connected without a request. The password and
        // API key are stored, but the typed secret key and TOTP secret are dropped, as are the
        // token and customer id.
        BrokerForm other = angel_form();
        other.secret_key = QStringLiteral("ignored-secret");
        QTest::newRow("no broker chosen")
            << "None" << other << Reply() << true << Kind::Information << "Success"
            << "Broker Connected & Saved!"
            << Json{{"broker", "None"},   {"login", "A123X"},
                    {"password", "4321"}, {"api_key_val", "angel-api-key-77"},
                    {"secret", ""},       {"totp_secret", ""},
                    {"access_token", ""}, {"customer_id", ""}}
            << 0;
    }
    void outcomes() {
        QFETCH(QString, broker_id);
        QFETCH(BrokerForm, form);
        QFETCH(Reply, reply);
        QFETCH(bool, connected);
        QFETCH(Kind, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(Json, record);
        QFETCH(int, requests);

        // A row for "None" also lands on the Sharekhan path; that does no harm, because it expects
        // no requests.
        const std::string path =
            broker_id == angel ? FakeBroker::angel_login : FakeBroker::sharekhan_access_token;
        if (reply.status == 0)
            use_root(closed_root);
        else
            broker->set_reply("POST", path, reply);
        const auto store = JsonStore::in_memory();
        // The capture has to exist before the connect runs, or the lines written meanwhile would
        // not be searched below.
        LogCapture log;

        const BrokerConnectResult r = run(broker_id, form, store);

        QCOMPARE(r.connected, connected);
        QCOMPARE(r.box.kind, kind);
        QCOMPARE(r.box.title, title);
        QVERIFY2(r.box.text.startsWith(text), qPrintable(r.box.text));
        QCOMPARE(broker->requests().size(), std::size_t(requests));
        // A key that was never stored reads as null, so this one comparison covers both cases: the
        // full record after a connect and nothing after a failure.
        QCOMPARE(store->get("broker_config"), record);
        if (connected) {
            // The same record must turn up in three places: the store, the result and, under other
            // member names, the message to the server.
            QCOMPARE(r.record, record);
            QCOMPARE(r.login_id, to_qstring(record["login"].get<std::string>()));
            QCOMPARE(r.access_token, to_qstring(record["access_token"].get<std::string>()));
            // The server gets every member, the same values as the record.
            const Json& m = r.broker_login;
            QCOMPARE(m["type"], Json("broker_login"));
            QCOMPARE(m["mobile"], Json("9876500000"));
            QCOMPARE(m["broker"], record["broker"]);
            QCOMPARE(m["login_id"], record["login"]);
            QCOMPARE(m["broker_password"], record["password"]);
            QCOMPARE(m["api_key"], record["api_key_val"]);
            QCOMPARE(m["secret_key"], record["secret"]);
            QCOMPARE(m["totp_secret"], record["totp_secret"]);
            QCOMPARE(m["access_token"], record["access_token"]);
            QCOMPARE(m["customer_id"], record["customer_id"]);
            // Type, mobile and the eight values of the record make ten, so a member added to the
            // message fails here until it is checked too.
            QCOMPARE(m.size(), std::size_t(10));
        }
        // Runs for failed connects as well, where error texts are the likeliest place for a secret
        // to show up.
        for (const QString& secret : secrets_of(form))
            QVERIFY2(!r.box.text.contains(secret), qPrintable(r.box.text));
        for (const std::string& line : log.lines())
            for (const QString& secret : secrets_of(form))
                QVERIFY2(!to_qstring(line).contains(secret), line.c_str());
    }

    // No reply is scripted, so the fake's built-in login answer makes the connect succeed and the
    // test can look at what was sent.
    void angel_login_carries_the_code_of_the_moment() {
        const BrokerConnectResult r = run(angel, angel_form(), JsonStore::in_memory());
        QVERIFY(r.connected);
        const auto sent = broker->requests_to("POST", FakeBroker::angel_login);
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(sent[0].header("X-PrivateKey"), std::string("angel-api-key-77"));
        const Json body = sent[0].json();
        QCOMPARE(body["clientcode"], Json("A123X"));
        QCOMPARE(body["password"], Json("4321"));
        // The expected code is computed from the upper-case secret, while the form holds it in
        // lower case behind a blank. The codes agree only if the login normalises the secret and
        // uses the clock it was given.
        QCOMPARE(body["totp"], Json(to_std(totp_code(totp_secret, now_seconds))));
    }

    void pasted_forms_give_the_same_token_data() {
        QTest::addColumn<QString>("pasted");
        const QString token = QString::fromLatin1(sk_vector.token);
        // A token inside an address must be percent-escaped, since characters such as "&" or "+"
        // would change the meaning of the query.
        const QString escaped = QString::fromLatin1(QUrl::toPercentEncoding(token));
        QTest::newRow("token") << token;
        QTest::newRow("token with blanks around") << "  " + token + "  ";
        QTest::newRow("redirect address")
            << "https://example.in/callback?request_token=" + escaped + "&state=12345";
        // Here no "&" follows the token, so reading it must also stop at the end of the text.
        QTest::newRow("address ending in the token")
            << "https://example.in/callback?state=12345&request_token=" + escaped;
        // The escaped token is pasted without an address around it, so unescaping cannot depend on
        // finding request_token= first.
        QTest::newRow("percent-escaped token") << escaped;
    }
    void pasted_forms_give_the_same_token() {
        QFETCH(QString, pasted);
        // Passing no store shows that a connect does not need one: the result still carries the
        // token and the customer id.
        const BrokerConnectResult r = run(sharekhan, sharekhan_form(pasted), nullptr);
        QVERIFY2(r.connected, qPrintable(r.box.text));
        const auto sent = broker->requests_to("POST", FakeBroker::sharekhan_access_token);
        QCOMPARE(sent.size(), std::size_t(1));
        // Whatever form was pasted, the same vector result must be sent. A stray blank or a
        // leftover escape would already break the decryption.
        QCOMPARE(sent[0].json()["requestToken"], Json(sk_vector.expected));
        QCOMPARE(sent[0].header("api-key"), std::string("sk-api-key-77"));
        // The built-in answer's numeric id becomes the in-memory text.
        QCOMPARE(r.customer_id, QString("12345"));
        QCOMPARE(r.access_token, QString("fake-sk-access-token"));
    }

    void older_keys_prefill_the_form() {
        // A record may hold the keys under the older names api_key and secret_key; these are read
        // when the newer names are absent.
        const BrokerForm f = broker_form_from_record(
            Json{{"login", "L1"}, {"api_key", "old-api"}, {"secret_key", "old-secret"}});
        QCOMPARE(f.api_key, QString("old-api"));
        QCOMPARE(f.secret_key, QString("old-secret"));
        // A newer name wins as soon as it is present, even when empty: api_key_val "" gives an
        // empty field rather than "old-api", and "s" is taken over "o".
        const BrokerForm newer = broker_form_from_record(Json{
            {"api_key_val", ""}, {"api_key", "old-api"}, {"secret", "s"}, {"secret_key", "o"}});
        QCOMPARE(newer.api_key, QString());
        QCOMPARE(newer.secret_key, QString("s"));
        // A null record, as read from a store without a saved login, must give an empty form.
        QCOMPARE(broker_form_from_record(Json()).login_id, QString());
    }

    // The page address is built on the same root setting as the API calls. Left unescaped, the key
    // "k&state=1" would put state=1 ahead of the real parameter, and queryItemValue, which returns
    // the first match, would give "1".
    void login_page_address() {
        QCOMPARE(sharekhan_login_url(QStringLiteral("key123")).toString(),
                 broker->root() +
                     QStringLiteral("/skapi/auth/login.html?api_key=key123&state=12345"));
        // A stray "&" cannot add a parameter of its own.
        QCOMPARE(
            QUrlQuery(sharekhan_login_url(QStringLiteral("k&state=1"))).queryItemValue("state"),
            QString("12345"));
    }

    // The folder "missing" is never created, so the file cannot be opened for writing. The login
    // itself still stands, and only the box changes from "Success" to a warning.
    void unwritable_file_is_not_reported_as_saved() {
        QTemporaryDir dir;
        const auto store =
            std::make_shared<JsonStore>(dir.filePath(QStringLiteral("missing/kova_data_1.json")));
        LogCapture log;
        const BrokerConnectResult r = run("None", angel_form(), store);
        QVERIFY(r.connected);
        QCOMPARE(r.box.kind, Kind::Warning);
        QCOMPARE(r.box.title, QString("Not Saved"));
        // Exactly one line is expected, so the failed write is neither silent nor logged twice.
        QCOMPARE(log.starting_with("CLIENT: Broker credentials could not be written").size(),
                 std::size_t(1));
    }

    // Without a key the secrets are written empty: the login is not reported as saved.
    void login_without_a_sealing_key_holds_for_this_run_only() {
        // Stands for a machine without a key: sealing any text gives an empty one, and can_seal()
        // reports this so that the caller can tell.
        struct Keyless : SecretSealer {
            std::string seal(const std::string&) override { return std::string(); }
            std::string open(const std::string&, const std::string&) override {
                return std::string();
            }
            bool can_seal() const override { return false; }
        };
        QTemporaryDir dir;
        // This folder exists and can be written, so the warning can only come from the missing
        // key. That also explains a different title from the one in the test above.
        const auto store = std::make_shared<JsonStore>(
            dir.filePath(QStringLiteral("kova_data_1.json")), std::make_shared<Keyless>());
        LogCapture log;
        const BrokerConnectResult r = run("None", angel_form(), store);
        QVERIFY(r.connected);
        QCOMPARE(r.box.kind, Kind::Warning);
        QCOMPARE(r.box.title, QString("Connected for This Run"));
        QVERIFY(r.box.text.contains("holds until the program ends"));
        QVERIFY(log.contains("CLIENT: No key protects the broker secrets at rest; the broker "
                             "login holds for this run only."));
    }
};

// The boxes are plain values in the result, not windows, so a core application is enough to run
// these tests.
QTEST_GUILESS_MAIN(TstBrokerConnect)
#include "tst_broker_connect.moc"
