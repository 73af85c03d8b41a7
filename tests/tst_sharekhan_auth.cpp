/*
 * Tests the exchange of a login token for a session string, and the HTTP request that sends an
 * encrypted token to a broker. The exchange is checked against precomputed vectors, on empty input
 * and on tokens damaged by a browser, all without a request being scripted. The request tests talk
 * to one fake broker that lives for the whole run, and read back either its recorded requests or
 * the JSON answer. Settings and the default HTTP timeout are process-wide, so a test that changes
 * them affects the ones after it unless they are put back.
 */
#include "broker/http_transport.h"
#include "broker/sharekhan_auth.h"
#include "storage/app_settings.h"
#include "tests/sharekhan_vectors.h"
#include "tests/support/fake_broker.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <chrono>
#include <cstring>
#include <memory>

using namespace std::chrono_literals;
using kova::AppSettings;
using kova::Json;
using kova::SharekhanAuth;
using kova::SharekhanAuthError;
using kova::test::FakeBroker;
using Reply = FakeBroker::Reply;

// Lets the columns of a test table carry these two types through addColumn and QFETCH.
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(Reply)

namespace {

const kova::test::SharekhanVector& vector_named(const char* name) {
    for (const auto& v : kova::test::sharekhan_vectors)
        if (std::strcmp(v.name, name) == 0)
            return v;
    // qFatal ends the program, so a misspelt name stops the whole run here instead of returning a
    // dangling reference.
    qFatal("no vector named %s", name);
}

// Starts from the defaults, not the current settings, so nothing an earlier test set survives the
// replacement.
void use_settings(const QString& root, const QByteArray& nonce = QByteArray(16, '\0')) {
    AppSettings s = AppSettings::defaults();
    s.sharekhan_api_root = root;
    s.sharekhan_nonce = nonce;
    AppSettings::replace_current(s);
}

} // namespace

class TstSharekhanAuth : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeBroker> broker;

private slots:
    void initTestCase() {
        broker = std::make_unique<FakeBroker>();
        QVERIFY(broker->start());
        kova::HttpTransport::set_default_timeout(2s);
    }
    // Runs before every row of a table as well as every plain test. Without it a scripted reply
    // would answer the next row, and the count of exactly one request in the request test would
    // include older ones.
    void init() {
        broker->reset_script();
        broker->clear_requests();
        use_settings(broker->root());
    }

    void session_matches_the_other_implementation_data() {
        QTest::addColumn<QString>("nonce_hex");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("failure"); // words of the error when there is no session
        // Keyed by vector name. A new vector that must fail needs an entry here: value() gives an
        // empty string for an unknown name, and every message contains that.
        const QMap<QString, QString> failures{{"wrong key", "tag verification failed"},
                                              {"15-byte key", "16, 24 or 32 bytes"},
                                              {"no bar", "no \"|\""},
                                              {"not utf-8", "not UTF-8"}};
        // A vector with a null expected value must fail; it becomes an empty string, which the
        // test reads as "no session".
        for (const auto& v : kova::test::sharekhan_vectors)
            QTest::newRow(v.name) << v.nonce_hex << v.key << v.token
                                  << (v.expected ? QString(v.expected) : QString())
                                  << failures.value(v.name);
    }
    void session_matches_the_other_implementation() {
        QFETCH(QString, nonce_hex);
        QFETCH(QString, key);
        QFETCH(QString, token);
        QFETCH(QString, expected);
        QFETCH(QString, failure);
        use_settings(broker->root(), QByteArray::fromHex(nonce_hex.toLatin1()));
        const SharekhanAuth auth(QStringLiteral("api-key-1"));
        try {
            const QString session = auth.generate_session(token, key);
            QVERIFY2(!expected.isEmpty(), "the exchange should have failed");
            QCOMPARE(session, expected);
        } catch (const SharekhanAuthError& e) {
            const QString text = QString::fromUtf8(e.what());
            QVERIFY2(expected.isEmpty(), qPrintable(text));
            QVERIFY2(text.contains(failure), qPrintable(text));
            // The error text may reach a log, so it must quote neither input. contains("") is
            // true, so a failing vector with an empty key or a blank token would fail here; empty
            // inputs have their own test.
            QVERIFY(!text.contains(key) && !text.contains(token.trimmed()));
        }
    }

    void empty_token_or_key_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("key");
        QTest::newRow("empty token") << ""
                                     << "kova-test-secret-key-of-32-bytes";
        QTest::newRow("empty key") << vector_named("standard").token << "";
    }
    void empty_token_or_key() {
        QFETCH(QString, token);
        QFETCH(QString, key);
        // Stays empty when nothing is thrown, so a missing exception fails the comparison too.
        QString failure;
        try {
            SharekhanAuth(QStringLiteral("k")).generate_session(token, key);
        } catch (const SharekhanAuthError& e) {
            failure = QString::fromUtf8(e.what());
        }
        QCOMPARE(failure, QString("Empty Token/Key"));
    }

    // A browser that turns "+" into blanks leaves a token starting or ending in "+" with a
    // blank there, which the paste's trimming takes away.
    void plus_at_an_end_turned_blank_is_restored_data() {
        QTest::addColumn<QString>("plus");
        QTest::addColumn<bool>("at_start");
        QTest::newRow("one + at the end") << "+" << false;
        QTest::newRow("two + at the end") << "++" << false;
        QTest::newRow("one + at the start") << "+" << true;
        QTest::newRow("two + at the start") << "++" << true;
    }
    void plus_at_an_end_turned_blank_is_restored() {
        QFETCH(QString, plus);
        QFETCH(bool, at_start);
        // Has to equal the nonce init() put into the settings, because generate_session takes none
        // as an argument.
        const QByteArray nonce(16, '\0');
        // Accepts a token with exactly the wanted number of "+" at the chosen end: for "+" at the
        // start, "+A" fits and "++A" does not.
        const auto fits = [&](const QString& token) {
            if (token.contains('='))
                return false;
            return at_start ? token.startsWith(plus) && !token.startsWith(plus + '+')
                            : token.endsWith(plus) && !token.endsWith('+' + plus);
        };
        // 27 bytes sealed: no padding. The key varies, so the token's first characters do.
        const QByteArray plain = "left|right0";
        QByteArray key;
        QString token;
        // Tries keys until a token fits. One given "+" turns up about once in 64 tokens and two
        // about once in 4096, so the loop is short. The key is always 21 + 11 = 32 bytes, whatever
        // i is.
        for (int i = 0; token.isEmpty() || !fits(token); ++i) {
            key = "kova-test-secret-key-" + QByteArray::number(i).rightJustified(11, '0');
            token = QString::fromLatin1(SharekhanAuth::encrypt_token(plain, key, nonce).toBase64());
        }
        QString pasted = token;
        // Blanks every "+", so those inside the token have to be restored as well as those at its
        // ends.
        pasted.replace(QLatin1Char('+'), QLatin1Char(' '));
        const QString session =
            SharekhanAuth(QStringLiteral("k")).generate_session(pasted, QString::fromLatin1(key));
        // The session holds the two halves exchanged: "left|right0" comes back as "right0|left".
        const QByteArray swapped = plain.mid(plain.indexOf('|') + 1) + "|left";
        QCOMPARE(SharekhanAuth::try_decrypt(session, key, nonce), swapped);
    }

    // The checked-in vectors are what python3-cryptography makes today.
    void vectors_are_the_other_implementations() {
        QProcess python;
        python.start(QStringLiteral(KOVA_TEST_PYTHON),
                     {QStringLiteral("-c"), QStringLiteral("import cryptography")});
        // waitForFinished is also false when the interpreter cannot be started, so that case skips
        // as well.
        if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit ||
            python.exitCode() != 0)
            QSKIP("python3-cryptography is missing: the vectors cannot be remade");
        python.start(QStringLiteral(KOVA_TEST_PYTHON),
                     {QStringLiteral(KOVA_TEST_SOURCE_DIR "/make_sharekhan_vectors.py")});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
        QFile checked_in(QStringLiteral(KOVA_TEST_SOURCE_DIR "/sharekhan_vectors.h"));
        QVERIFY(checked_in.open(QIODevice::ReadOnly));
        // Compared byte for byte, so the header has to be regenerated with the script; even a
        // change of layout by hand fails.
        QCOMPARE(python.readAllStandardOutput(), checked_in.readAll());
    }

    void access_token_request_reaches_the_broker() {
        // A path on the root is replaced by the route's.
        use_settings(broker->root() + QStringLiteral("/some/path?x=1"));
        const Json answer = SharekhanAuth(QStringLiteral("sk-api-key-9"))
                                .get_access_token(QStringLiteral("ENC+/="));
        QCOMPARE(answer["data"]["token"], Json("fake-sk-access-token"));
        const auto requests = broker->requests_to("POST", FakeBroker::sharekhan_access_token);
        QCOMPARE(requests.size(), std::size_t(1));
        const auto& r = requests.front();
        QCOMPARE(r.header("api-key"), std::string("sk-api-key-9"));
        QCOMPARE(r.header("Content-type"), std::string("application/json"));
        QCOMPARE(r.target, FakeBroker::sharekhan_access_token);
        // Compared as text, not as parsed JSON: key order, the blanks after colons and the
        // unescaped "+/=" all count. "12345" is the state sent when the caller gives none.
        QCOMPARE(r.body, std::string(R"({"apiKey": "sk-api-key-9", "requestToken": "ENC+/=", )"
                                     R"("state": "12345"})"));
        SharekhanAuth(QStringLiteral("k"))
            .get_access_token(QStringLiteral("E"), QStringLiteral("54321"));
        QCOMPARE(broker->requests().back().json()["state"], Json("54321"));
    }

    void every_answer_or_failure_comes_back_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<Json>("expected"); // null: the error record
        QTest::addColumn<QString>("message_words");
        const Json refused{
            {"status", 400}, {"message", "Request token is invalid"}, {"errorType", "input_error"}};
        // A JSON body is handed back unchanged even with status 400; the error record is made only
        // when there is no JSON to return.
        QTest::newRow("error status with JSON") << Reply::json(refused, 400) << refused << "";
        QTest::newRow("error status without JSON")
            << Reply::text("<html>Bad Gateway</html>", 502) << Json() << "HTTP 502";
        QTest::newRow("success without JSON") << Reply::text("OK", 200) << Json() << "not JSON";
        Reply late = Reply::json(Json{{"token", "late"}});
        late.delay = 5s;
        QTest::newRow("no answer in time") << late << Json() << "no answer within";
    }
    void every_answer_or_failure_comes_back() {
        QFETCH(Reply, reply);
        QFETCH(Json, expected);
        QFETCH(QString, message_words);
        broker->set_reply("POST", FakeBroker::sharekhan_access_token, reply);
        // The late reply takes 5 s, so 200 ms is enough to provoke the timeout without a long
        // wait.
        if (reply.delay.count() > 0)
            kova::HttpTransport::set_default_timeout(200ms);
        const Json answer = SharekhanAuth(QStringLiteral("k")).get_access_token("E");
        // Put back before the checks, since a failing check returns at once and init() does not
        // reset the timeout.
        kova::HttpTransport::set_default_timeout(2s);
        if (!expected.is_null()) {
            QCOMPARE(answer, expected);
            return;
        }
        QCOMPARE(answer["status"], Json("error"));
        const QString message = QString::fromStdString(answer["message"].get<std::string>());
        QVERIFY2(message.contains(message_words), qPrintable(message));
    }

    void no_connection_gives_the_error_record() {
        // Listening briefly obtains a free port from the system; once closed, nothing answers
        // there and the connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        use_settings(QStringLiteral("http://127.0.0.1:%1").arg(port));
        const Json answer = SharekhanAuth(QStringLiteral("k")).get_access_token("E");
        QCOMPARE(answer["status"], Json("error"));
        QVERIFY(!answer["message"].get<std::string>().empty());
        QVERIFY(!answer.contains("token"));
    }
};

QTEST_GUILESS_MAIN(TstSharekhanAuth)
#include "tst_sharekhan_auth.moc"
