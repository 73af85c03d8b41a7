/*
 * Runs WebSocketThread against local peers on the loopback address and checks what it delivers,
 * sends, logs and does when the peer fails. The link works on its own thread while the test plays
 * the UI thread, so its signals are queued and reach LinkRecorder only while the test runs its
 * event loop, which the recorder's wait calls do. A typical test opens a server, builds a
 * LinkUnderTest, starts it, waits for the connection and then acts. Tests that need the loop held
 * still spin on atomic counters instead. Log checks read either a LogCapture or the redirected
 * standard output.
 */
#include "link/web_socket_thread.h"
#include "storage/json_text.h"
#include "storage/log.h"
#include "tests/support/loopback_ws_server.h"
#include "tests/support/self_signed_cert.h"
#include "tests/support/silent_ws_peer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryFile>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

using kova::Json;
using kova::LinkTimings;
using kova::WebSocketThread;
using kova::test::LoopbackWsServer;
using kova::test::SilentWsPeer;

namespace {

// The wording is fixed: it says 3 seconds even when a test sets the pause to 50 ms. The line break
// at the end makes it match up to the end of a line.
const QString lost_line = QStringLiteral("CLIENT: Connection lost. Reconnecting in 3 seconds...\n");

// Shortens the pause before a reconnect and the wait for a close, so drops and stops take a
// fraction of a second. Pings go the other way: at 60 s they stay out of the tests that are not
// about them, and the ping tests set their own values.
LinkTimings fast_timings() {
    LinkTimings t;
    t.reconnect_pause_ms = 50;
    t.ping_interval_ms = 60000;
    t.pong_timeout_ms = 60000;
    t.connect_timeout_ms = 5000;
    t.close_timeout_ms = 300;
    return t;
}

// Records the link's signals as the UI thread receives them. QSignalSpy would record on the
// emitting thread and race the checks that read it here.
class LinkRecorder : public QObject {
    Q_OBJECT
public:
    // Passing this as the context object makes Qt run the lambdas on the recorder's thread, by a
    // queued call when the link emits from its own. Each handler stores its result before note(),
    // because note() wakes a wait() that reads it.
    explicit LinkRecorder(WebSocketThread* link) {
        connect(link, &WebSocketThread::sig_connected, this, [this] {
            ++connected;
            note();
        });
        connect(link, &WebSocketThread::sig_disconnected, this, [this] {
            ++disconnected;
            note();
        });
        connect(link, &WebSocketThread::sig_message, this, [this](const Json& message) {
            messages.append(message);
            note();
        });
    }

    // Runs the UI thread's loop until `done` holds; false if `ms` pass first.
    bool wait(const std::function<bool()>& done, int ms = 5000) {
        // The spy runs a nested event loop until changed fires or the remaining time is up. One
        // change may not be enough, so the condition is checked again after each: waiting for 3
        // messages can wake three times. The time left is worked out anew from the clock, so many
        // wake-ups do not stretch the total, and the condition gets a last look after a timeout.
        QSignalSpy spy(this, &LinkRecorder::changed);
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            const qint64 left = ms - clock.elapsed();
            if (left <= 0 || !spy.wait(static_cast<int>(left)))
                return done();
        }
        return true;
    }
    // The number is a total since the recorder was made, not a count of new connections. A test
    // that saw one connection waits for the next with 2.
    bool wait_connected(int n = 1) {
        return wait([=] { return connected >= n; });
    }
    bool wait_disconnected(int n = 1, int ms = 5000) {
        return wait([=] { return disconnected >= n; }, ms);
    }
    bool wait_messages(int n) {
        return wait([=] { return messages.size() >= n; });
    }

    int connected = 0;
    int disconnected = 0;
    QList<Json> messages;
    // Once false it stays false, since note() only combines into it with &=.
    bool all_on_ui_thread = true;

signals:
    void changed();

private:
    void note() {
        all_on_ui_thread &= QThread::currentThread() == thread();
        emit changed();
    }
};

// A link with a recorder; stopped (and so joined) when the test leaves.
struct LinkUnderTest {
    explicit LinkUnderTest(const QUrl& url, LinkTimings timings = fast_timings())
        : thread(url.toString(), timings), seen(&thread) {}

    // Declared before the recorder, which connects to it while being constructed. Members are
    // destroyed in reverse, so the recorder and its connections are gone before the thread is.
    WebSocketThread thread;
    LinkRecorder seen;
};

// Redirects the process's standard output into a file while alive. If a check fails before
// text() is called, the captured lines are replayed so the failure log keeps them.
class StdoutCapture {
public:
    // Works on the file descriptor and not on the stdout object, so output from the link's thread
    // is caught too. The flush must come before dup2, or text still buffered from earlier would
    // land in the file. saved_ keeps the real output for restore().
    StdoutCapture() {
        file_.open();
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        dup2(file_.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() {
        // restore() runs first, as the argument, so by the time fputs writes, stdout is the real
        // output again.
        if (saved_ >= 0)
            std::fputs(qPrintable(restore()), stdout);
    }
    // This also ends the capture, so a second call gives an empty string. Callers that need the
    // text twice keep it in a variable.
    QString text() { return saved_ >= 0 ? restore() : QString(); }

private:
    // The flush sends the buffered rest to the file while the descriptor still points there. The
    // file is then opened again by name, because the redirected descriptor shares its position
    // with file_ and stands at the end of what was written.
    QString restore() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
        QFile f(file_.fileName());
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

    QTemporaryFile file_;
    int saved_ = -1;
};

// A port that nothing listens on until the test opens it again.
quint16 free_port() {
    // The probe gives its port up when it is destroyed on return, so a connection made there is
    // refused until a test listens on it.
    LoopbackWsServer probe;
    probe.listen();
    return probe.port();
}

} // namespace

class TestLink : public QObject {
    Q_OBJECT

private slots:
    void handshake_carries_path_and_header();
    void object_reaches_ui_thread_unchanged_data();
    void object_reaches_ui_thread_unchanged();
    void non_object_is_dropped_and_link_carries_on_data();
    void non_object_is_dropped_and_link_carries_on();
    void message_size_is_capped_data();
    void message_size_is_capped();
    void lost_server_is_retried_until_back();
    void sends_from_many_threads_arrive_whole_and_in_order();
    void send_while_down_is_dropped();
    void stop_is_bounded_and_reports_no_loss_data();
    void stop_is_bounded_and_reports_no_loss();
    void emitted_messages_survive_stop();
    void snapshots_do_not_queue_behind_a_busy_ui_thread();
    void answered_pings_keep_link_up();
    void tls_link_checks_the_certificate_data();
    void tls_link_checks_the_certificate();
    void quiet_peer_is_given_up_and_retried_data();
    void quiet_peer_is_given_up_and_retried();
};

void TestLink::handshake_carries_path_and_header() {
    LoopbackWsServer server;
    QVERIFY(server.listen());
    LinkUnderTest link(server.url(QStringLiteral("/feed")));
    link.thread.start();
    QVERIFY(link.seen.wait_connected());

    QCOMPARE(server.handshakes().size(), 1);
    const QNetworkRequest request = server.handshakes().first();
    QCOMPARE(request.url().path(), QStringLiteral("/feed"));
    QCOMPARE(request.rawHeader("ngrok-skip-browser-warning"), QByteArray("true"));
}

void TestLink::object_reaches_ui_thread_unchanged_data() {
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("wire");

    const QString ordered =
        QStringLiteral(R"({"b": 1, "a": 2.0, "c": {"z": null, "y": [1, 2.5, "x", true]}})");
    QTest::newRow("member order, int and double kept") << ordered << ordered;
    QTest::newRow("UTF-8 text") << QStringLiteral(u"{\"name\": \"caf\u00e9 \u20b9\"}")
                                << QStringLiteral(R"({"name": "caf\u00e9 \u20b9"})");
    QTest::newRow("empty object") << QStringLiteral("{}") << QStringLiteral("{}");
}

void TestLink::object_reaches_ui_thread_unchanged() {
    QFETCH(QString, sent);
    QFETCH(QString, wire);
    LoopbackWsServer server;
    QVERIFY(server.listen());
    LinkUnderTest link(server.url());
    link.thread.start();
    QVERIFY(link.seen.wait_connected());

    server.send_text(sent);
    QVERIFY(link.seen.wait_messages(1));
    const Json message = link.seen.messages.first();
    QVERIFY(message.is_object());
    // Compared as text because Json equality treats 2 and 2.0 as the same number.
    QCOMPARE(QString::fromStdString(kova::to_wire_text(message)), wire);
    QVERIFY(link.seen.all_on_ui_thread);
}

void TestLink::non_object_is_dropped_and_link_carries_on_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("array") << QStringLiteral(R"([{"a": 1}])");
    QTest::newRow("string") << QStringLiteral(R"("text")");
    QTest::newRow("number") << QStringLiteral("42");
    QTest::newRow("true") << QStringLiteral("true");
    QTest::newRow("false") << QStringLiteral("false");
    QTest::newRow("null") << QStringLiteral("null");
    QTest::newRow("not JSON") << QStringLiteral("hello");
    QTest::newRow("cut-off object") << QStringLiteral(R"({"a": )");
    QTest::newRow("empty") << QString();
    // Parsed, it once overflowed the stack in the copy into the signal and in the encoders.
    QTest::newRow("300,000 arrays deep, 600 KB")
        << (QStringLiteral("{\"a\": ") + QString(300000, QLatin1Char('[')) +
            QString(300000, QLatin1Char(']')) + QStringLiteral("}"));
}

void TestLink::non_object_is_dropped_and_link_carries_on() {
    QFETCH(QString, text);
    LoopbackWsServer server;
    QVERIFY(server.listen());
    LinkUnderTest link(server.url());
    link.thread.start();
    QVERIFY(link.seen.wait_connected());

    kova::LogCapture log;
    server.send_text(text);
    // Messages on one connection arrive in order, so once this object is here the text before it
    // has been dealt with. That lets the test show that nothing was delivered without waiting a
    // fixed time.
    server.send_text(QStringLiteral(R"({"after": 1})"));
    QVERIFY(link.seen.wait_messages(1));
    QCOMPARE(link.seen.messages.size(), 1);
    QCOMPARE(link.seen.messages.first(), Json::parse(R"({"after": 1})"));
    QCOMPARE(link.seen.disconnected, 0);
    // Only the 300,000 deep row has more brackets than the limit. The other bad texts are dropped
    // without a refusal line.
    const bool deep = text.count(QLatin1Char('[')) > kova::max_json_depth;
    QCOMPARE(log.starting_with("JSON: refused").size(), size_t(deep ? 1 : 0));
}

void TestLink::message_size_is_capped_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("taken");
    // The largest real message: a script master of 100,000 "code|name" entries, about 3 MB.
    QTest::newRow("script master of 100,000 entries") << 0 << true;
    QTest::newRow("half the cap") << int(kova::link_max_incoming_bytes / 2) << true;
    QTest::newRow("one byte over the cap") << int(kova::link_max_incoming_bytes) + 1 << false;
}

void TestLink::message_size_is_capped() {
    QFETCH(int, size);
    QFETCH(bool, taken);
    QString text;
    // A size of 0 selects the generated script master; other values are exact lengths to build.
    if (size == 0) {
        Json items = Json::array();
        for (int i = 0; i < 100000; ++i)
            items.push_back(std::to_string(100000 + i) + "|HDFC BANK-" + std::to_string(i) +
                            (i % 3 ? "-EQ" : " 24JAN FUT"));
        text = QString::fromStdString(kova::to_wire_text(
            Json{{"type", "script_master_response"}, {"status", "success"}, {"data", items}}));
    } else {
        const QString head = QStringLiteral(R"({"pad": ")");
        // The head has 9 characters and the closing quote and brace 2, so size - 11 letters make
        // exactly size. The text is ASCII, which makes characters and bytes the same number.
        text = head + QString(size - head.size() - 2, QLatin1Char('x')) + QStringLiteral("\"}");
    }
    LoopbackWsServer server;
    QVERIFY(server.listen());
    LinkUnderTest link(server.url());
    kova::LogCapture log;
    link.thread.start();
    QVERIFY(link.seen.wait_connected());

    server.send_text(text);
    if (taken) {
        QVERIFY(link.seen.wait_messages(1));
        QCOMPARE(QString::fromStdString(kova::to_wire_text(link.seen.messages.first())).size(),
                 text.size());
        QCOMPARE(link.seen.disconnected, 0);
        return;
    }
    // Refused: the connection closes with one line saying why, and the link comes back.
    QVERIFY(link.seen.wait_connected(2));
    server.send_text(QStringLiteral(R"({"after": 1})"));
    QVERIFY(link.seen.wait_messages(1));
    QCOMPARE(link.seen.messages.first(), Json::parse(R"({"after": 1})"));
    QCOMPARE(log.count("WS Error: A message over 16777216 bytes was refused; connection closed"),
             1);
}

void TestLink::lost_server_is_retried_until_back() {
    LoopbackWsServer server;
    QVERIFY(server.listen());
    // Kept because the link retries the address it was given, so the server has to come back on
    // this port.
    const quint16 port = server.port();
    LinkUnderTest link(server.url());
    StdoutCapture out;
    link.thread.start();
    QVERIFY(link.seen.wait_connected());

    server.close();
    // The drop, then at least one refused attempt on the closed port.
    QVERIFY(link.seen.wait_disconnected(2));
    QVERIFY(server.listen(port));
    QVERIFY(link.seen.wait_connected(2));
    // The link is stopped before anything is counted, so no further attempt can add a line.
    // Signals it had already queued are then delivered, which lets the number of log lines and of
    // recorded losses be compared exactly.
    link.thread.stop();
    QCoreApplication::sendPostedEvents();

    const QString log = out.text();
    QVERIFY2(log.count(lost_line) >= 2, qPrintable(log));
    QCOMPARE(log.count(lost_line), link.seen.disconnected);
    QVERIFY2(log.contains(QStringLiteral("WS Error: ")), qPrintable(log));
    QCOMPARE(link.seen.connected, 2);
    QCOMPARE(server.handshakes().size(), 2);
}

void TestLink::sends_from_many_threads_arrive_whole_and_in_order() {
    constexpr int threads = 4;
    constexpr int per_thread = 200;
    LoopbackWsServer server;
    QVERIFY(server.listen());
    LinkUnderTest link(server.url());
    link.thread.start();
    QVERIFY(link.seen.wait_connected());

    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&link, t] {
            for (int n = 0; n < per_thread; ++n)
                link.thread.send_json(Json{{"t", t}, {"n", n}, {"pad", std::string(300, 'x')}});
        });
    for (std::thread& s : senders)
        s.join();

    QTRY_COMPARE_WITH_TIMEOUT(server.received_texts().size(), threads * per_thread, 10000);
    // A missing entry starts at 0, so each sender's messages must arrive as 0, 1, 2 and so on. The
    // order between senders is left free. Writes mixed into each other would fail the parse or the
    // text comparison instead.
    std::map<int, int> next;
    for (const QString& text : server.received_texts()) {
        const std::optional<Json> message = kova::parse_json(text.toStdString());
        QVERIFY2(message && message->is_object(), qPrintable(text));
        QCOMPARE(QString::fromStdString(kova::to_wire_text(*message)), text);
        const int t = message->at("t").get<int>();
        QCOMPARE(message->at("n").get<int>(), next[t]++);
    }
}

void TestLink::send_while_down_is_dropped() {
    const quint16 port = free_port();
    LoopbackWsServer server;
    LinkUnderTest link(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    link.thread.send_json(Json{{"before_start", 1}});
    link.thread.start();
    QVERIFY(link.seen.wait_disconnected());
    // Nothing listens on the port yet, so the link cannot be up here, whether it is pausing or
    // trying again. Only the object sent after the connection may arrive; a queue that kept the
    // earlier two would deliver three.
    link.thread.send_json(Json{{"while_down", 1}});

    QVERIFY(server.listen(port));
    QVERIFY(link.seen.wait_connected());
    link.thread.send_json(Json{{"kept", 1}});
    QTRY_COMPARE_WITH_TIMEOUT(server.received_texts().size(), 1, 5000);
    QCOMPARE(server.received_texts().first(), QStringLiteral(R"({"kept": 1})"));
}

enum class StopWhen { NeverStarted, Connected, CloseIgnored, ConnectingToBlackHole, Pausing };
// Lets the enum be used as a test data column.
Q_DECLARE_METATYPE(StopWhen)

void TestLink::stop_is_bounded_and_reports_no_loss_data() {
    QTest::addColumn<StopWhen>("when");
    QTest::newRow("never started") << StopWhen::NeverStarted;
    QTest::newRow("connected") << StopWhen::Connected;
    QTest::newRow("connected to a peer ignoring close") << StopWhen::CloseIgnored;
    QTest::newRow("connecting to a peer that never answers") << StopWhen::ConnectingToBlackHole;
    QTest::newRow("in the reconnect pause") << StopWhen::Pausing;
}

void TestLink::stop_is_bounded_and_reports_no_loss() {
    QFETCH(StopWhen, when);
    LoopbackWsServer server;
    SilentWsPeer quiet(when == StopWhen::CloseIgnored ? SilentWsPeer::Mode::HandshakeOnly
                                                      : SilentWsPeer::Mode::NeverAnswer);
    QVERIFY(server.listen());
    QVERIFY(quiet.listen());
    QUrl url = server.url();
    if (when == StopWhen::CloseIgnored || when == StopWhen::ConnectingToBlackHole)
        url = quiet.url();
    if (when == StopWhen::Pausing)
        url = QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(free_port()));

    LinkTimings timings = fast_timings();
    // Far longer than any bound below: a stop that waited the pause out would show.
    timings.reconnect_pause_ms = 60000;
    LinkUnderTest link(url, timings);
    if (when != StopWhen::NeverStarted)
        link.thread.start();
    // Waits for proof that the link is in the wanted state before stopping it. For the peer that
    // never answers, that proof is the handshake request it has received.
    switch (when) {
    case StopWhen::Connected:
    case StopWhen::CloseIgnored:
        QVERIFY(link.seen.wait_connected());
        break;
    case StopWhen::ConnectingToBlackHole:
        QTRY_COMPARE_WITH_TIMEOUT(quiet.requests().size(), 1, 5000);
        break;
    case StopWhen::Pausing:
        QVERIFY(link.seen.wait_disconnected());
        break;
    case StopWhen::NeverStarted:
        break;
    }
    // Delivers losses reported so far, such as the one that leads into the pause, so that the
    // count below is a true starting point.
    QCoreApplication::sendPostedEvents();
    const int disconnects_before_stop = link.seen.disconnected;

    // Begins only now, because the pausing case has already had its loss and the line for it must
    // not count against stop().
    StdoutCapture out;
    QElapsedTimer clock;
    clock.start();
    link.thread.stop();
    const qint64 elapsed = clock.elapsed();
    // The limit is 5000 ms, far below the 60000 ms pause. A peer that ignores the close should
    // cost about the 300 ms close timeout.
    QVERIFY2(elapsed < timings.connect_timeout_ms, qPrintable(QString::number(elapsed)));
    QVERIFY(!link.thread.isRunning());
    link.thread.stop(); // a second stop is harmless

    QCoreApplication::sendPostedEvents();
    QCOMPARE(link.seen.disconnected, disconnects_before_stop);
    const QString log = out.text();
    QVERIFY2(!log.contains(lost_line), qPrintable(log));
    if (when == StopWhen::Connected)
        QTRY_COMPARE_WITH_TIMEOUT(server.client_count(), 0, 5000);
}

void TestLink::emitted_messages_survive_stop() {
    constexpr int count = 20;
    LoopbackWsServer server;
    QVERIFY(server.listen());
    // Held by pointer and not in a LinkUnderTest, because here the link must be destroyed while
    // the recorder lives on.
    auto link = std::make_unique<WebSocketThread>(server.url().toString(), fast_timings());
    std::atomic<int> emitted{0};
    // A direct connection runs on the emitting thread, so it counts messages while the UI loop
    // stands still. That is why the counter is atomic.
    connect(
        link.get(), &WebSocketThread::sig_message, link.get(), [&] { ++emitted; },
        Qt::DirectConnection);
    LinkRecorder seen(link.get());
    link->start();
    QVERIFY(seen.wait_connected());

    for (int i = 0; i < count; ++i)
        server.send_text(QString::fromStdString(kova::to_wire_text(Json{{"i", i}})));
    server.flush();
    // The UI thread must not run its loop here, or the messages would arrive before stop().
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (emitted < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    QCOMPARE(emitted.load(), count);
    QVERIFY(seen.messages.isEmpty());

    link->stop();
    // The queued calls belong to the recorder and carry their own copies of the arguments, so
    // destroying the sender must not lose them. The wait that follows is the first to run the
    // loop.
    link.reset();
    QVERIFY(seen.wait_messages(count));
    for (int i = 0; i < count; ++i)
        QCOMPARE(seen.messages.at(i).at("i").get<int>(), i);
}

void TestLink::snapshots_do_not_queue_behind_a_busy_ui_thread() {
    constexpr int per_run = 50;
    LoopbackWsServer server;
    QVERIFY(server.listen());
    LinkUnderTest link(server.url());
    // Counts signals emitted on the link's thread. While the UI thread is busy a snapshot must not
    // raise one, so the expected value is 3 although 103 messages are sent.
    std::atomic<int> others_emitted{0};
    connect(
        &link.thread, &WebSocketThread::sig_message, &link.thread, [&] { ++others_emitted; },
        Qt::DirectConnection);
    // A receiver may keep a snapshot as a shared value, and only a snapshot.
    int shared_ok = 0;
    connect(&link.thread, &WebSocketThread::sig_message, &link.seen, [&](const Json& m) {
        shared_ok += (link.thread.shared_snapshot(m) != nullptr) == m.contains("script_data");
    });
    link.thread.start();
    QVERIFY(link.seen.wait_connected());

    // Two runs of snapshots between three other messages, as the server sends them.
    auto send = [&](const Json& message) {
        server.send_text(QString::fromStdString(kova::to_wire_text(message)));
    };
    int n = 0;
    // Sends other 0, snapshots 1 to 50, other 1, snapshots 51 to 100, other 2. The last notice has
    // no run after it.
    for (int other = 0; other < 3; ++other) {
        send(Json{{"type", "notice"}, {"other", other}});
        for (int i = 0; other < 2 && i < per_run; ++i)
            send(Json{{"script_data", Json::array({Json{{"n", ++n}}})}});
    }
    server.flush();
    // The UI thread runs no loop until the link thread has handled everything.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((others_emitted < 3 || link.thread.superseded_snapshots() < 2 * per_run - 1) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    QCOMPARE(others_emitted.load(), 3);
    QCOMPARE(link.thread.superseded_snapshots(), quint64(2 * per_run - 1));

    QVERIFY(link.seen.wait_messages(4));
    // The lambda that counts shared_ok is a second receiver with its own queued call, which may
    // still be pending when the recorder sees the fourth message. This also brings in surplus
    // messages, so the order check would show them.
    QCoreApplication::processEvents();
    QStringList order;
    for (const Json& m : link.seen.messages)
        order << (m.contains("other") ? QStringLiteral("other %1").arg(m.at("other").get<int>())
                                      : QStringLiteral("snapshot %1")
                                            .arg(m.at("script_data").at(0).at("n").get<int>()));
    // Of 100 snapshots 99 are superseded and only the last is delivered. The notice between the
    // runs does not save snapshot 50, and snapshot 100 keeps its place between the two notices
    // around it.
    QCOMPARE(order.join(QStringLiteral(", ")),
             QStringLiteral("other 0, other 1, snapshot %1, other 2").arg(2 * per_run));
    QCOMPARE(shared_ok, 4);
    QVERIFY(link.seen.all_on_ui_thread);
}

void TestLink::answered_pings_keep_link_up() {
    LoopbackWsServer server;
    QVERIFY(server.listen());
    LinkTimings timings = fast_timings();
    timings.ping_interval_ms = 100;
    timings.pong_timeout_ms = 100;
    LinkUnderTest link(server.url(), timings);
    link.thread.start();
    QVERIFY(link.seen.wait_connected());
    // Waits 600 ms for a loss that must not come. Without answers the link would give up after
    // about 200 ms, the interval plus the pong timeout.
    QVERIFY(!link.seen.wait_disconnected(1, 6 * timings.ping_interval_ms));
}

void TestLink::tls_link_checks_the_certificate_data() {
    QTest::addColumn<bool>("trusted");
    QTest::newRow("unknown authority refused") << false;
    QTest::newRow("trusted certificate connects") << true;
}

void TestLink::tls_link_checks_the_certificate() {
    QFETCH(bool, trusted);
    // A self-signed certificate is its own authority, so the same one serves the server and, in
    // the trusted row, joins the list of authorities.
    const kova::test::TlsIdentity id = kova::test::make_self_signed_identity();
    const QSslCertificate cert(QByteArray::fromStdString(id.cert_pem), QSsl::Pem);
    const QSslKey key(QByteArray::fromStdString(id.key_pem), QSsl::Ec, QSsl::Pem);
    QVERIFY(!cert.isNull() && !key.isNull());

    QWebSocketServer server(QStringLiteral("tls"), QWebSocketServer::SecureMode);
    QSslConfiguration server_tls = QSslConfiguration::defaultConfiguration();
    server_tls.setLocalCertificate(cert);
    server_tls.setPrivateKey(key);
    server.setSslConfiguration(server_tls);
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&server] {
        while (QWebSocket* peer = server.nextPendingConnection())
            peer->sendTextMessage(QStringLiteral(R"({"over": "tls"})"));
    });
    QVERIFY(server.listen(QHostAddress::LocalHost));

    // The link takes the process's default TLS settings, as the program does.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    // Puts the process-wide default back even when a failed check returns early, or later links
    // would go on accepting this certificate. Declared before the link, it is destroyed after it,
    // so the link has stopped by then.
    struct Restore {
        QSslConfiguration conf;
        ~Restore() { QSslConfiguration::setDefaultConfiguration(conf); }
    } restore{saved};
    if (trusted) {
        QSslConfiguration conf = saved;
        conf.setCaCertificates(conf.caCertificates() << cert);
        QSslConfiguration::setDefaultConfiguration(conf);
    }

    StdoutCapture out;
    LinkUnderTest link(QUrl(QStringLiteral("wss://127.0.0.1:%1/").arg(server.serverPort())));
    link.thread.start();
    if (trusted) {
        QVERIFY(link.seen.wait_messages(1));
        QCOMPARE(link.seen.messages.first(), Json({{"over", "tls"}}));
        QCOMPARE(link.seen.disconnected, 0);
    } else {
        QVERIFY(link.seen.wait_disconnected());
        // A failed certificate check counts as a loss without a connection ever having been
        // reported.
        QCOMPARE(link.seen.connected, 0);
    }
    link.thread.stop();
    const QString log = out.text();
    QCOMPARE(log.contains(QLatin1String("WS Error: ")), !trusted);
}

void TestLink::quiet_peer_is_given_up_and_retried_data() {
    QTest::addColumn<bool>("answers_handshake");
    QTest::newRow("handshake never answered") << false;
    QTest::newRow("pings never answered") << true;
}

void TestLink::quiet_peer_is_given_up_and_retried() {
    QFETCH(bool, answers_handshake);
    SilentWsPeer quiet(answers_handshake ? SilentWsPeer::Mode::HandshakeOnly
                                         : SilentWsPeer::Mode::NeverAnswer);
    QVERIFY(quiet.listen());
    LinkTimings timings = fast_timings();
    timings.connect_timeout_ms = 150;
    timings.ping_interval_ms = 100;
    timings.pong_timeout_ms = 100;
    LinkUnderTest link(quiet.url(), timings);
    StdoutCapture out;
    QElapsedTimer clock;
    clock.start();
    link.thread.start();
    if (answers_handshake) {
        QVERIFY(link.seen.wait_connected());
        // Starts again at the connection, since the ping times are not measured from the start of
        // the thread.
        clock.start();
    }

    QVERIFY(link.seen.wait_disconnected());
    // The pong wait starts with the first ping, not with the connection.
    const qint64 bound = answers_handshake ? timings.ping_interval_ms + timings.pong_timeout_ms
                                           : timings.connect_timeout_ms;
    // Giving up too early is the failure looked for: 200 ms is due for unanswered pings and 150 ms
    // for the handshake. The 50 ms of slack is needed because the clock starts when this thread
    // sees the connection, a little after the link did.
    QVERIFY2(clock.elapsed() >= bound - 50, qPrintable(QString::number(clock.elapsed())));
    // The second connection shows that the link tried again after giving the first one up.
    QTRY_COMPARE_WITH_TIMEOUT(quiet.connection_count(), 2, 5000);
    link.thread.stop();
    QVERIFY(out.text().contains(QStringLiteral("WS Error: ")));
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
