/*
 * Checks the HTTP client from the bytes up: first the parsing of answers given as plain byte
 * strings, then complete requests over real sockets to small local peers. Most tests are table
 * driven, a function ending in _data filling the rows for its namesake. Failing requests run
 * inside failure_of, which hands back the failure text, empty when nothing failed, and the tests
 * match parts of that text. The extra CA file and the default timeout are process-wide, so they
 * are reset before each row, and a test that changes them must do so before it sends.
 */
#include "broker/broker_error.h"
#include "broker/http_transport.h"
#include "storage/app_settings.h"
#include "tests/support/broker_test_data.h"
#include "tests/support/fake_broker.h"
#include "tests/support/hang_up_peer.h"
#include "tests/support/self_signed_cert.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;
using kova::AppSettings;
using kova::BrokerError;
using kova::HttpAnswerReader;
using kova::HttpParse;
using kova::HttpResponse;
using kova::HttpTransport;
using kova::test::failure_of;
using kova::test::FakeBroker;
using kova::test::HangUpPeer;
using kova::test::TlsIdentity;

// Lets the enum be stored in a QVariant, which test table columns and QFETCH rely on. It has to
// stand outside any namespace.
Q_DECLARE_METATYPE(HttpParse::State)

namespace {

const QByteArray chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// What a reader makes of the answer handed over in these pieces, as one line of text.
QString outcome(const QList<QByteArray>& pieces) {
    // Feeding goes on even after the reader has reached a verdict, so late bytes must neither
    // alter a finished answer nor revive a malformed one.
    HttpAnswerReader reader;
    for (const QByteArray& piece : pieces)
        reader.feed(piece);
    switch (reader.state()) {
    case HttpParse::State::Complete:
        // Latin-1 maps each byte to one character, so no body byte is lost or merged in the
        // comparison.
        return "complete: " + QString::fromLatin1(reader.take_response().body);
    case HttpParse::State::Malformed:
        return "malformed: " + reader.error();
    case HttpParse::State::Incomplete:
        break;
    }
    return QStringLiteral("incomplete");
}

// Starts from the defaults, so any other setting changed earlier is put back too. An empty path
// means no extra CA.
void use_extra_ca_file(const QString& path) {
    AppSettings s = AppSettings::defaults();
    s.tls_extra_ca_file = path;
    AppSettings::replace_current(s);
}

} // namespace

class TstHttpTransport : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every row of every test, which keeps a short timeout or a CA file
    // from leaking into the next one.
    void init() {
        use_extra_ca_file(QString());
        HttpTransport::set_default_timeout(10s);
    }

    void parses_answers_data() {
        QTest::addColumn<QByteArray>("bytes");
        // Tells the parser whether the peer has closed the connection, which decides how an answer
        // without a length ends.
        QTest::addColumn<bool>("closed");
        QTest::addColumn<HttpParse::State>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        using S = HttpParse::State;
        QTest::newRow("length, whole")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}") << false << S::Complete
            << 200 << QByteArray("{}");
        // Five bytes are announced and two are there. The 0 and the empty body are placeholders,
        // as only complete answers have them compared.
        QTest::newRow("length, part")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n{}") << false
            << S::Incomplete << 0 << QByteArray();
        // Closing does not make a short body whole: with a stated length, a cut answer must stay
        // recognisable as cut.
        QTest::newRow("length, cut by close")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n{}") << true << S::Incomplete
            << 0 << QByteArray();
        // The body is 4 plus 5 bytes. The extension after the semicolon and the trailer line must
        // leave no trace in it.
        QTest::newRow("chunks joined")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "4\r\nWiki\r\n5;x=1\r\npedia\r\n0\r\nX-Trailer: 1\r\n\r\n")
            << false << S::Complete << 200 << QByteArray("Wikipedia");
        QTest::newRow("chunks, last missing")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n")
            << false << S::Incomplete << 0 << QByteArray();
        QTest::newRow("bad chunk size")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nWiki\r\n")
            << false << S::Malformed << 0 << QByteArray();
        // A 100 answer has no body and is followed by the real one, so the status reported is 403.
        QTest::newRow("interim answer skipped")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 403 Forbidden\r\n"
                          "Content-Length: 1\r\n\r\nx")
            << false << S::Complete << 403 << QByteArray("x");
        // With neither a length nor chunks, only the close marks the end of the body. The same
        // bytes are therefore incomplete here and complete in the next row.
        QTest::newRow("until close, open") << QByteArray("HTTP/1.0 200 OK\r\n\r\nabc") << false
                                           << S::Incomplete << 0 << QByteArray();
        QTest::newRow("until close, closed") << QByteArray("HTTP/1.0 200 OK\r\n\r\nabc") << true
                                             << S::Complete << 200 << QByteArray("abc");
        // A 204 never has a body, so it is complete at the blank line. Waiting for a close would
        // stall on a connection kept open.
        QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false
                                    << S::Complete << 204 << QByteArray();
        QTest::newRow("head cut by close") << QByteArray("HTTP/1.1 200 OK\r\nContent-") << true
                                           << S::Incomplete << 0 << QByteArray();
        QTest::newRow("not http") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << false << S::Malformed
                                  << 0 << QByteArray();
        // A negative length must be rejected outright, not taken as "no length" or turned into a
        // huge unsigned number.
        QTest::newRow("bad length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n")
                                    << false << S::Malformed << 0 << QByteArray();
    }
    void parses_answers() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, closed);
        QFETCH(HttpParse::State, state);
        const HttpParse p = kova::parse_http_response(bytes, closed);
        QCOMPARE(p.state, state);
        if (state == HttpParse::State::Complete) {
            QTEST(p.response.status, "status");
            QTEST(p.response.body, "body");
        }
    }

    // The same outcome however the answer is cut into reads: whole, a byte at a time, and in
    // two pieces split at every place.
    void reads_chunks_split_anywhere_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("outcome");
        const QByteArray h = chunked_head;
        QTest::newRow("chunks") << h + "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n"
                                << "complete: Wikipedia";
        QTest::newRow("one-byte chunks") << h + "1\r\nW\r\n1\r\ni\r\n1\r\nk\r\n0\r\n\r\n"
                                         << "complete: Wik";
        // The size ends before the first semicolon, with a space allowed in front of it. The
        // quoted semicolon further on must not confuse the reader.
        QTest::newRow("extensions")
            << h + "4;name=value\r\nWiki\r\n5 ; q=\"a;b\"\r\npedia\r\n0;last\r\n\r\n"
            << "complete: Wikipedia";
        // 00A is ten, matching the ten digits that follow, and a size of several zeros still
        // counts as the last chunk.
        QTest::newRow("upper-case hex, leading zeros") << h + "00A\r\n0123456789\r\n0000\r\n\r\n"
                                                       << "complete: 0123456789";
        QTest::newRow("trailers") << h + "4\r\nWiki\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n"
                                  << "complete: Wiki";
        // The chunk's four bytes are themselves two line ends. The reader has to count bytes,
        // since searching for a line end would cut the chunk short.
        QTest::newRow("CRLF inside a chunk") << h + "4\r\n\r\n\r\n\r\n0\r\n\r\n"
                                             << "complete: \r\n\r\n";
        // What follows the final blank line belongs to no answer here and is left out of the body.
        QTest::newRow("bytes after the answer") << h + "2\r\nok\r\n0\r\n\r\nHTTP/1.1 500"
                                                << "complete: ok";
        QTest::newRow("interim answer first")
            << "HTTP/1.1 100 Continue\r\n\r\n" + h + "2\r\nok\r\n0\r\n\r\n"
            << "complete: ok";
        QTest::newRow("empty body") << h + "0\r\n\r\n"
                                    << "complete: ";
        QTest::newRow("last chunk still to come") << h + "4\r\nWiki\r\n"
                                                  << "incomplete";
        // The zero chunk alone does not finish the answer: the blank line after the trailers does.
        QTest::newRow("trailers still to come") << h + "4\r\nWiki\r\n0\r\nX-Sum: 1\r\n"
                                                << "incomplete";
        QTest::newRow("size not hex") << h + "zz\r\nWiki\r\n"
                                      << "malformed: bad chunk size";
        QTest::newRow("size empty") << h + "\r\nWiki\r\n"
                                    << "malformed: bad chunk size";
        // General number parsers such as strtol take a sign or an 0x prefix in base 16. This row
        // and the next two make sure that only bare hex digits pass.
        QTest::newRow("size negative") << h + "-1\r\nW\r\n"
                                       << "malformed: bad chunk size";
        QTest::newRow("size with a sign") << h + "+4\r\nWiki\r\n"
                                          << "malformed: bad chunk size";
        QTest::newRow("size with 0x") << h + "0x4\r\nWiki\r\n"
                                      << "malformed: bad chunk size";
        // Three bytes give "Wik", and then an "i" stands where the line end must be.
        QTest::newRow("data longer than its size") << h + "3\r\nWiki\r\n0\r\n\r\n"
                                                   << "malformed: chunk without its line end";
        // Hex 4000000 is 67108864, exactly 64 MiB, so the limit itself is allowed and the reader
        // just waits for more data.
        QTest::newRow("largest size accepted, data to come") << h + "4000000\r\nab"
                                                             << "incomplete";
        // No data follows the size line, so the refusal has to come from the announced size,
        // before anything is buffered for it.
        QTest::newRow("one byte over the limit") << h + "4000001\r\n"
                                                 << "malformed: answer larger than 64 MiB";
        // The limit holds for the whole body, not per chunk: 4 plus hex 3fffffd is 67108865, one
        // byte too many.
        QTest::newRow("over the limit after a chunk") << h + "4\r\nWiki\r\n3fffffd\r\n"
                                                      << "malformed: answer larger than 64 MiB";
        // The number does not fit in 64 bits. It must be reported as too large, not wrap round to
        // a small size that would be accepted.
        QTest::newRow("size beyond 64 bits") << h + "10000000000000000000\r\n"
                                             << "malformed: answer larger than 64 MiB";
        QTest::newRow("length, not chunked")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nWikipedia")
            << "complete: Wikipedia";
    }
    void reads_chunks_split_anywhere() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, outcome);
        // The leading colons are needed because the fetched column, also called outcome, hides the
        // function.
        QCOMPARE(::outcome({answer}), outcome);
        QList<QByteArray> bytes;
        for (const char c : answer)
            bytes << QByteArray(1, c);
        QCOMPARE(::outcome(bytes), outcome);
        // Running from 1 to size minus 1 keeps both pieces non-empty. The cuts fall inside size
        // lines, between CR and LF and within chunk data, so the reader must carry its state
        // across all of these.
        for (int at = 1; at < answer.size(); ++at)
            QVERIFY2(::outcome({answer.left(at), answer.mid(at)}) == outcome,
                     qPrintable(QStringLiteral("split at %1: %2")
                                    .arg(at)
                                    .arg(::outcome({answer.left(at), answer.mid(at)}))));
    }

    // The same limit through a real transport, with sizes near the top of a signed 64-bit number,
    // where careless sums overflow.
    void oversized_chunk_refused_data() {
        QTest::addColumn<QByteArray>("chunks");
        // The size is two below the signed 64-bit maximum, so adding the 4 bytes already read
        // would overflow. A check has to compare the size with the room left, not with a sum.
        QTest::newRow("largest size after a chunk")
            << QByteArray("4\r\nWiki\r\n7ffffffffffffffe\r\nx\r\n");
        QTest::newRow("largest size first") << QByteArray("7fffffffffffffff\r\nx\r\n");
        QTest::newRow("just over the limit after a chunk")
            << QByteArray("4\r\nWiki\r\n3fffffd\r\nx\r\n");
    }
    void oversized_chunk_refused() {
        QFETCH(QByteArray, chunks);
        HangUpPeer peer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks);
        const QString failure = failure_of([&] {
            HttpTransport(5s).send(
                "GET", QUrl(QStringLiteral("http://127.0.0.1:%1/book").arg(peer.port())), {});
        });
        // Only one data byte follows the announced size, so a transport that waited for the rest
        // would fail with some other text.
        QVERIFY2(failure.contains(QLatin1String("larger than 64 MiB")), qPrintable(failure));
    }

    // The broker's clock is read from its Date header; anything but an IMF date in GMT is
    // no reading at all.
    void date_header_data() {
        QTest::addColumn<QByteArray>("value"); // empty: no header
        QTest::addColumn<QString>("utc");      // ISO 8601; empty: invalid
        QTest::newRow("IMF date") << QByteArray("Tue, 15 Dec 2026 10:04:05 GMT")
                                  << "2026-12-15T10:04:05Z";
        // Blanks around the header value are trimmed before it is read.
        QTest::newRow("spaces around")
            << QByteArray("  Sun, 06 Nov 1994 08:49:37 GMT ") << "1994-11-06T08:49:37Z";
        QTest::newRow("no header") << QByteArray() << QString();
        // Another zone is turned down, not read as GMT, which would shift the clock by hours
        // without notice.
        QTest::newRow("another zone") << QByteArray("Tue, 15 Dec 2026 10:04:05 IST") << QString();
        // The text has the right form but names no real day. It must not roll over into March.
        QTest::newRow("no such day") << QByteArray("Tue, 31 Feb 2026 10:04:05 GMT") << QString();
        QTest::newRow("no such hour") << QByteArray("Tue, 15 Dec 2026 25:04:05 GMT") << QString();
        QTest::newRow("no such month") << QByteArray("Tue, 15 Dex 2026 10:04:05 GMT") << QString();
        QTest::newRow("time cut short") << QByteArray("Tue, 15 Dec 2026 10:04 GMT") << QString();
        QTest::newRow("not a date") << QByteArray("yesterday") << QString();
    }
    void date_header() {
        QFETCH(QByteArray, value);
        QFETCH(QString, utc);
        HttpResponse r;
        r.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
        if (!value.isEmpty())
            r.headers.append(qMakePair(QByteArray("date"), value));
        // http_date is found through the namespace of its argument, so it needs no using line. The
        // header name is stored in lower case above, the form in which it is looked up.
        const QDateTime when = http_date(r);
        QCOMPARE(when.isValid(), !utc.isEmpty());
        if (when.isValid())
            QCOMPARE(when.toString(Qt::ISODate), utc);
    }

    void loopback_hosts_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("127.200.1.9") << "127.200.1.9" << true;
        QTest::newRow("::1") << "::1" << true;
        QTest::newRow("localhost") << "localhost" << true;
        QTest::newRow("LocalHost") << "LocalHost" << true;
        QTest::newRow("128.0.0.1") << "128.0.0.1" << false;
        QTest::newRow("0.0.0.0") << "0.0.0.0" << false;
        QTest::newRow("10.0.0.1") << "10.0.0.1" << false;
        // This name and the next begin like loopback hosts but may resolve anywhere. The test must
        // be on the whole host, never on a prefix.
        QTest::newRow("localhost.example.com") << "localhost.example.com" << false;
        QTest::newRow("127.0.0.1.nip.io") << "127.0.0.1.nip.io" << false;
    }
    void loopback_hosts() {
        QFETCH(QString, host);
        QTEST(HttpTransport::is_loopback_host(host), "loopback");
    }

    void plain_http_refused_before_sending_data() {
        QTest::addColumn<QString>("url");
        // A non-routable address: were anything sent, the failure would be a time-out.
        QTest::newRow("private address") << "http://10.255.255.1:9/orders";
        QTest::newRow("host name") << "http://api.example.com/orders";
        // The host is loopback here, so it is the scheme alone that gets the request refused.
        QTest::newRow("other scheme") << "ftp://127.0.0.1/orders";
    }
    void plain_http_refused_before_sending() {
        QFETCH(QString, url);
        const HttpTransport transport(300ms);
        const QString failure = failure_of([&] { transport.send("POST", QUrl(url), {}, "{}"); });
        QVERIFY2(failure.contains(QLatin1String("refused")), qPrintable(failure));
        // "no answer" is the wording of a time-out, so its absence shows that the request was
        // refused before any waiting began.
        QVERIFY2(!failure.contains(QLatin1String("no answer")), qPrintable(failure));
    }

    void request_and_answer_over_loopback() {
        FakeBroker broker;
        QVERIFY(broker.start());
        broker.set_reply("POST", "/echo", FakeBroker::Reply::json({{"ok", true}}, 201));
        const HttpTransport transport;
        const HttpResponse r = transport.send(
            "POST", QUrl(broker.root() + "/echo?a=1&b=x%20y"),
            {{"X-Test", "yes"}, {"Content-Type", "application/json"}}, R"({"n": 1})");
        QCOMPARE(r.status, 201);
        QCOMPARE(kova::json_answer(r, "echo"), kova::Json({{"ok", true}}));

        const auto seen = broker.requests();
        QCOMPARE(seen.size(), size_t(1));
        // The query must arrive with its %20 intact, neither decoded nor encoded a second time.
        QCOMPARE(seen[0].query, std::string("a=1&b=x%20y"));
        QCOMPARE(seen[0].header("x-test"), std::string("yes"));
        QCOMPARE(seen[0].body, std::string(R"({"n": 1})"));
        // The Host header names the port as well, because it is not the default one for http.
        QCOMPARE(seen[0].header("Host"), "127.0.0.1:" + std::to_string(broker.port()));
    }

    // Here the chunks come from a real socket, and the joined body must parse as the original
    // JSON.
    void chunked_answer_is_joined() {
        FakeBroker broker;
        QVERIFY(broker.start());
        FakeBroker::Reply reply = FakeBroker::Reply::json({{"data", "0123456789abcdef"}});
        reply.chunked = true;
        broker.set_reply("GET", "/book", reply);
        const HttpResponse r = HttpTransport().send("GET", QUrl(broker.root() + "/book"), {});
        QCOMPARE(kova::json_answer(r, "book"), kova::Json({{"data", "0123456789abcdef"}}));
    }

    void header_with_line_break_refused() {
        FakeBroker broker;
        QVERIFY(broker.start());
        const QString failure = failure_of([&] {
            HttpTransport().send("GET", QUrl(broker.root() + "/x"),
                                 {{"access-token", "abc\r\nX-Injected: 1"}});
        });
        QVERIFY2(failure.contains(QLatin1String("line break")), qPrintable(failure));
        // The rejected value may be an access token, so the failure text must not repeat it.
        QVERIFY(!failure.contains(QLatin1String("abc")));
        // An empty request list proves that the header was checked before anything went out.
        QCOMPARE(broker.requests().size(), size_t(0));
    }

    void silent_peer_times_out() {
        FakeBroker broker;
        QVERIFY(broker.start());
        FakeBroker::Reply late = FakeBroker::Reply::json({{"late", true}});
        late.delay = 5s;
        broker.set_reply("POST", "/slow", late);
        // Must come before the transport below is made. The peer waits 5 s, twenty times this
        // limit, so the time-out is certain to win.
        HttpTransport::set_default_timeout(250ms);
        const QString failure = failure_of(
            [&] { HttpTransport().send("POST", QUrl(broker.root() + "/slow"), {}, "{}"); });
        QVERIFY2(failure.endsWith(QLatin1String("failed: no answer within 250 ms")),
                 qPrintable(failure));
    }

    void refused_connection() {
        int port = 0;
        {
            // A broker is started only to obtain a port that was free a moment ago. Leaving the
            // block destroys it, so nothing listens there when the request is made.
            FakeBroker gone;
            QVERIFY(gone.start());
            port = gone.port();
        }
        const QString failure = failure_of([&] {
            HttpTransport().send("GET", QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port)),
                                 {});
        });
        QVERIFY2(failure.endsWith(QLatin1String("failed: connection refused")),
                 qPrintable(failure));
    }

    // A peer that hangs up after reading an order may have placed it: it must not get it twice.
    void hang_up_is_not_answered_by_sending_again() {
        HangUpPeer peer;
        const QString failure = failure_of([&] {
            HttpTransport(2s).send(
                "POST", QUrl(QStringLiteral("http://127.0.0.1:%1/orders").arg(peer.port())), {},
                R"({"quantity": 1})");
        });
        QVERIFY2(failure.endsWith(QLatin1String("connection closed without an answer")),
                 qPrintable(failure));
        // The failure text would look the same after a silent second try, so the peer's own count
        // is what proves there was none.
        QCOMPARE(peer.requests(), 1);
    }

    // Whether a failed request may have reached the peer: what decides if an order that
    // failed must be looked up instead of being reported as not placed.
    void failures_tell_whether_the_request_may_have_arrived_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("maybe_sent");
        QTest::newRow("connection refused") << "refused" << false;
        // Plain http to a host outside loopback is refused before a connection is opened, so the
        // request certainly did not arrive.
        QTest::newRow("plain http to another host") << "remote" << false;
        QTest::newRow("no answer in time") << "silent" << true;
        QTest::newRow("hung up after reading") << "hang-up" << true;
        // The peer did answer, with a 502 and plain text. Since it had the request in hand, the
        // order may have gone through.
        QTest::newRow("answer that is not JSON") << "gateway" << true;
    }
    void failures_tell_whether_the_request_may_have_arrived() {
        QFETCH(QString, peer);
        QFETCH(bool, maybe_sent);
        FakeBroker broker;
        QVERIFY(broker.start());
        FakeBroker::Reply late = FakeBroker::Reply::json({{"late", true}});
        late.delay = 5s;
        broker.set_reply("POST", "/slow", late);
        broker.set_reply("POST", "/gateway", FakeBroker::Reply::text("Bad Gateway", 502));
        HangUpPeer hang_up;
        int gone_port = 0;
        {
            FakeBroker gone;
            QVERIFY(gone.start());
            gone_port = gone.port();
        }
        QUrl url;
        if (peer == "refused")
            url = QUrl(QStringLiteral("http://127.0.0.1:%1/orders").arg(gone_port));
        else if (peer == "remote")
            url = QUrl(QStringLiteral("http://192.0.2.1/orders"));
        else if (peer == "silent")
            url = QUrl(broker.root() + "/slow");
        else if (peer == "hang-up")
            url = QUrl(QStringLiteral("http://127.0.0.1:%1/orders").arg(hang_up.port()));
        else
            url = QUrl(broker.root() + "/gateway");
        try {
            // For the gateway row send succeeds and json_answer throws instead. Both calls are in
            // the try block because both kinds of failure must carry the flag.
            const HttpResponse r = HttpTransport(250ms).send("POST", url, {}, "{}");
            kova::json_answer(r, "POST /gateway");
            QFAIL("no failure");
        } catch (const BrokerError& e) {
            QCOMPARE(e.maybe_sent(), maybe_sent);
        }
    }

    // A failed check must stop the request before any of it reaches the server, and a faulty CA
    // file must be reported, not ignored.
    void certificate_checks_data() {
        QTest::addColumn<QString>("ca_file");      // "": none; "server", "other", "junk", "missing"
        QTest::addColumn<QStringList>("san");      // the server certificate's names
        QTest::addColumn<QString>("host");         // as the URL names the server
        QTest::addColumn<QString>("failure_part"); // "": the request succeeds
        // An address in the URL is matched against the IP entry and a name against the DNS entry,
        // so both are needed for the two hosts used below.
        const QStringList local{"IP:127.0.0.1", "DNS:localhost"};
        QTest::newRow("self-signed, no extra CA") << "" << local << "127.0.0.1"
                                                  << "TLS certificate of 127.0.0.1 refused";
        QTest::newRow("self-signed in extra CA file") << "server" << local << "127.0.0.1"
                                                      << "";
        QTest::newRow("by host name") << "server" << local << "localhost"
                                      << "";
        QTest::newRow("another certificate in the file") << "other" << local << "127.0.0.1"
                                                         << "TLS certificate of 127.0.0.1 refused";
        // The certificate itself is trusted here, but trust does not replace the name check: it
        // was issued for another host.
        QTest::newRow("trusted but for another name")
            << "server" << QStringList{"DNS:broker.example"} << "127.0.0.1"
            << "TLS certificate of 127.0.0.1 refused";
        QTest::newRow("file holds no certificate") << "junk" << local << "127.0.0.1"
                                                   << "holds no PEM certificate";
        QTest::newRow("file missing") << "missing" << local << "127.0.0.1"
                                      << "cannot be read";
    }
    void certificate_checks() {
        QFETCH(QString, ca_file);
        QFETCH(QStringList, san);
        QFETCH(QString, host);
        QFETCH(QString, failure_part);

        std::vector<std::string> names;
        for (const QString& n : san)
            names.push_back(n.toStdString());
        const TlsIdentity identity = kova::test::make_self_signed_identity(names);
        // An empty certificate means that none could be made, which would otherwise show up as a
        // puzzling TLS failure.
        QVERIFY(!identity.cert_pem.empty());
        FakeBroker broker(identity);
        QVERIFY(broker.start());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("extra_ca.pem"));
        QByteArray content;
        if (ca_file == QLatin1String("server"))
            content = QByteArray::fromStdString(identity.cert_pem);
        else if (ca_file == QLatin1String("other"))
            content = QByteArray::fromStdString(kova::test::make_self_signed_identity().cert_pem);
        else if (ca_file == QLatin1String("junk"))
            content = "not a certificate\n";
        // For "missing" the content stays empty and no file is written, yet its path is still put
        // into the settings. The file object closes at the end of this block, so the content is on
        // disk before the transport reads it.
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        use_extra_ca_file(ca_file.isEmpty() ? QString() : path);

        // The URL is built by hand because the host must vary between the address and the name,
        // while both reach the same broker.
        const QUrl url(QStringLiteral("https://%1:%2/rest/x").arg(host).arg(broker.port()));
        const QString failure =
            failure_of([&] { HttpTransport(5s).send("POST", url, {}, R"({"a": 1})"); });
        if (failure_part.isEmpty()) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(broker.requests().size(), size_t(1));
            QCOMPARE(broker.requests()[0].body, std::string(R"({"a": 1})"));
        } else {
            QVERIFY2(failure.contains(failure_part), qPrintable(failure));
            // The body must not have left this side when the certificate or the CA file was
            // refused.
            QCOMPARE(broker.requests().size(), size_t(0));
        }
    }
};

// The guiless variant runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TstHttpTransport)
#include "tst_http_transport.moc"
