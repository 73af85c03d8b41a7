/*
 * Starts the demo server from the command line and, unless its port is 0, a paper broker beside
 * it. Options are parsed and range-checked before anything listens. The broker works on the
 * server's catalog and takes new prices from its market after each tick. Signals reach the event
 * loop through a socket pair, where the server is closed before the loop ends. The exit code is 2
 * for a bad option value and 1 when the server or broker fails to start.
 */
#include "demo_server.h"
#include "paper_broker.h"
#include "storage/log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler writes to end 0 and the event loop watches end 1. It is at file scope because a
// signal handler gets no argument through which to pass it.
int signal_pipe[2] = {-1, -1};

void on_signal(int) {
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const auto n = ::write(signal_pipe[0], &byte, 1);
}

// Both bounds are inclusive, and `*out` is written only on success, so a rejected text leaves the
// caller's value as it was.
bool parse_int(const QString& text, int min, int max, int* out) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kova-demo-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Demo signal server for KOVA Client Pro on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption port_opt(QStringLiteral("port"),
                                      QStringLiteral("Port to listen on (default 9001)."),
                                      QStringLiteral("N"), QStringLiteral("9001"));
    const QCommandLineOption history_opt(
        QStringLiteral("history"),
        QStringLiteral("Send history requests and batches to logged-in clients."));
    const QCommandLineOption history_every_opt(
        QStringLiteral("history-every"),
        QStringLiteral("Seconds between history messages (default 30)."), QStringLiteral("S"),
        QStringLiteral("30"));
    const QCommandLineOption tick_opt(QStringLiteral("tick-ms"),
                                      QStringLiteral("Milliseconds between snapshots (default "
                                                     "1000)."),
                                      QStringLiteral("MS"), QStringLiteral("1000"));
    const QCommandLineOption flip_min_opt(
        QStringLiteral("flip-min"),
        QStringLiteral("Shortest seconds between two signal changes of a script (default 20)."),
        QStringLiteral("S"), QStringLiteral("20"));
    const QCommandLineOption flip_max_opt(
        QStringLiteral("flip-max"),
        QStringLiteral("Longest seconds between two signal changes of a script (default 90)."),
        QStringLiteral("S"), QStringLiteral("90"));
    const QCommandLineOption users_opt(
        QStringLiteral("users"),
        QStringLiteral("File of signed-up users (default kova_demo_users.json here)."),
        QStringLiteral("FILE"), QStringLiteral("kova_demo_users.json"));
    const QCommandLineOption seed_opt(QStringLiteral("seed"),
                                      QStringLiteral("Seed of the market, for a repeatable run."),
                                      QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption broker_port_opt(
        QStringLiteral("broker-port"),
        QStringLiteral("Port of the paper broker's REST APIs (default 9002; 0 turns it off)."),
        QStringLiteral("N"), QStringLiteral("9002"));
    const QCommandLineOption session_opt(
        QStringLiteral("broker-session-minutes"),
        QStringLiteral("Minutes a paper broker session token lives (default 480)."),
        QStringLiteral("M"), QStringLiteral("480"));
    const QCommandLineOption scripts_opt(
        QStringLiteral("scripts"),
        QStringLiteral("Rows in each list (default: the usual few dozen; for load runs)."),
        QStringLiteral("N"), QStringLiteral("0"));
    parser.addOptions({port_opt, history_opt, history_every_opt, tick_opt, flip_min_opt,
                       flip_max_opt, users_opt, seed_opt, broker_port_opt, session_opt,
                       scripts_opt});
    // Prints the help or a parse error and exits by itself, so the code below sees only options
    // that are known.
    parser.process(app);

    kova::demo::DemoOptions options;
    int port = 0, history_every = 0, flip_min = 0, flip_max = 0, seed = 0, broker_port = 0,
        session_minutes = 0;
    // The port must be at least 1 here, while 0 is let through for the broker port, the seed and
    // the scripts, where it has a meaning of its own. The last test runs only after both flip
    // values have been parsed; equal values pass and give a fixed interval setting.
    if (!parse_int(parser.value(port_opt), 1, 65535, &port) ||
        !parse_int(parser.value(history_every_opt), 1, 86400, &history_every) ||
        !parse_int(parser.value(tick_opt), 10, 600000, &options.tick_ms) ||
        !parse_int(parser.value(flip_min_opt), 1, 86400, &flip_min) ||
        !parse_int(parser.value(flip_max_opt), 1, 86400, &flip_max) ||
        !parse_int(parser.value(seed_opt), 0, 2147483647, &seed) ||
        !parse_int(parser.value(broker_port_opt), 0, 65535, &broker_port) ||
        !parse_int(parser.value(session_opt), 1, 7 * 24 * 60, &session_minutes) ||
        !parse_int(parser.value(scripts_opt), 0, 100000, &options.scripts_per_list) ||
        flip_min > flip_max) {
        kova::log_line(std::string("DEMO: Bad option value; see --help."));
        return 2;
    }
    options.port = quint16(port);
    options.history = parser.isSet(history_opt);
    // The upper limit of 86400 seconds keeps these products within an int: 86400 * 1000 is
    // 86,400,000.
    options.history_every_ms = history_every * 1000;
    options.flip_min_ms = flip_min * 1000;
    options.flip_max_ms = flip_max * 1000;
    options.users_file = parser.value(users_opt);
    options.seed = std::uint32_t(seed);

    kova::demo::DemoServer server(options);
    if (!server.listen())
        return 1;

    // Declared after the server whose catalog it is given, so it is destroyed first.
    std::unique_ptr<kova::demo::PaperBroker> broker;
    if (broker_port > 0) {
        kova::demo::PaperOptions paper;
        paper.port = broker_port;
        paper.session_life = std::chrono::minutes(session_minutes);
        // The sessions file goes into the directory of the users file: with "/tmp/a/users.json" it
        // is "/tmp/a/kova_paper_sessions.json". A bare file name resolves to the working
        // directory.
        paper.sessions_file = QFileInfo(options.users_file)
                                  .absoluteDir()
                                  .filePath(QStringLiteral("kova_paper_sessions.json"))
                                  .toStdString();
        broker = std::make_unique<kova::demo::PaperBroker>(server.catalog(), paper);
        if (!broker->start())
            return 1;
        // Gives the broker prices at once; the connection below brings none until the first tick,
        // which may be set as far off as 600000 ms.
        broker->update_prices(server.market().prices());
        // Fills follow the prices the snapshots have just shown.
        QObject::connect(&server, &kova::demo::DemoServer::snapshots_sent, &app,
                         [&server, &broker] { broker->update_prices(server.market().prices()); });
    }

    // SIGTERM and SIGINT end the event loop, so every client gets a close frame.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) == 0) {
        // Turns the handler's byte into an ordinary event, so the shutdown runs on the main
        // thread, where logging and Qt calls are allowed.
        auto* notifier = new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&server, notifier] {
            // Keeps a second signal from running the shutdown again while the first one is being
            // handled.
            notifier->setEnabled(false);
            char byte = 0;
            [[maybe_unused]] const auto n = ::read(signal_pipe[1], &byte, 1);
            kova::log_line(std::string("DEMO: Stopping on a signal."));
            // Comes before the quit, since the clients' goodbyes need a server that is still
            // alive.
            server.close();
            QCoreApplication::quit();
        });
        // Installed only once the pair and its notifier exist; if the pair can't be made, both
        // signals keep the action they had before.
        struct sigaction action = {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        // Lets system calls that a signal interrupts resume where the system supports it, instead
        // of failing with EINTR.
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    return app.exec();
}
