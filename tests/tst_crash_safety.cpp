#include "storage/app_settings.h"
#include "storage/json_store.h"
#include "storage/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <random>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

using kova::Json;
using kova::JsonStore;

namespace {

// The n-th state the writer stores: sizes vary so that a torn write would show.
Json state(long n) {
    const auto size = static_cast<size_t>(2000 + (n * 7919) % 150000);
    return Json{{"n", n},
                {"pad", std::string(size, static_cast<char>('a' + n % 26))},
                {"list", Json::array({n, n * 2, std::to_string(n)})}};
}

constexpr int k_other_members = 200;

Json other_member(int i) {
    return Json{{"i", i}, {"text", std::string(static_cast<size_t>(50 + i), 'x')}};
}

// ---- Child process: the writer -----------------------------------------------------------
//   --save-loop <file> <first n> [<file-size limit in bytes>]
// Stores state n, n+1, ... in the file, saying "saved N" after each save that succeeded and
// "failed N" after each that did not, until it is killed (or, with a limit, after one failure).
int run_writer(const QStringList& args) {
    if (args.size() < 4)
        return 2;
    const QString file = args[2];
    long n = args[3].toLong();
    if (args.size() > 4) {
        // A full disk, for this process only; the signal would otherwise end it.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{args[4].toULong(), args[4].toULong()};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
    }
    JsonStore store(file);
    if (!store.exists("meta")) {
        store.put("meta", JsonStore::Fields{{"created", true}, {"mobile", "9000000000"}});
        // Many members make many writes per save: a wide window for a kill to land in.
        for (int i = 0; i < k_other_members; ++i)
            store.put("k" + std::to_string(i), other_member(i));
    }
    for (;; ++n) {
        const bool ok = store.put("state", state(n));
        std::cout << (ok ? "saved " : "failed ") << n << std::endl;
        if (!ok)
            return 0;
    }
}

// The last number the writer reported as saved, reading until `wanted` saves were seen or the
// writer ended.
long await_saves(QProcess& writer, int wanted, QByteArray& seen) {
    long last = -1;
    int count = 0;
    while (count < wanted) {
        while (!writer.canReadLine())
            if (!writer.waitForReadyRead(30000))
                return last;
        const QByteArray line = writer.readLine().trimmed();
        seen += line + '\n';
        if (line.startsWith("saved ")) {
            last = line.mid(6).toLong();
            ++count;
        }
    }
    return last;
}

} // namespace

class TstCrashSafety : public QObject {
    Q_OBJECT

private slots:
    void killed_writer_leaves_a_whole_state();
    void full_disk_keeps_the_old_file();
    void the_program_ends_with_workers_in_flight();

private:
    QProcess* start_writer(const QStringList& args) {
        auto* p = new QProcess(this);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationFilePath(), QStringList{"--save-loop"} + args);
        return p;
    }
};

void TstCrashSafety::killed_writer_leaves_a_whole_state() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("kova_data_9000000000.json");
    std::mt19937 random(std::random_device{}());
    long next = 0;
    for (int kill = 0; kill < 30; ++kill) {
        QProcess* writer = start_writer({file, QString::number(next)});
        QVERIFY(writer->waitForStarted(30000));
        // A random number of saves and a random fraction of one more, then the kill lands
        // wherever the writer is by then: the pause picks the moment, it awaits nothing.
        const int wanted = std::uniform_int_distribution<int>(1, 12)(random);
        QByteArray seen;
        long reported = await_saves(*writer, wanted, seen);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
        ::kill(static_cast<pid_t>(writer->processId()), SIGKILL);
        QVERIFY(writer->waitForFinished(30000));
        QVERIFY2(reported >= next, seen.constData());
        // Saves it reported while the kill was on its way.
        for (const QByteArray& line : writer->readAllStandardOutput().split('\n'))
            if (line.startsWith("saved "))
                reported = line.mid(6).toLong();
        delete writer;

        kova::LogCapture log;
        JsonStore reread(file);
        // Nothing set aside, and the temporary file of a save cut short is gone.
        for (const std::string& line : log.lines())
            QVERIFY2(line.rfind("CLIENT: Removed ", 0) == 0, line.c_str());
        QCOMPARE(QDir(dir.path()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
        const Json stored = reread.get("state");
        QVERIFY(stored.is_object() && stored["n"].is_number_integer());
        const long n = stored["n"].get<long>();
        // The last reported save, or the one after it that finished before the kill.
        QVERIFY2(n == reported || n == reported + 1,
                 qPrintable(QString("file holds %1, last reported %2").arg(n).arg(reported)));
        QVERIFY(stored == state(n));
        QCOMPARE(reread.get("meta"), Json({{"created", true}, {"mobile", "9000000000"}}));
        for (int i = 0; i < k_other_members; ++i)
            QVERIFY(reread.get("k" + std::to_string(i)) == other_member(i));
        next = n + 1;
    }
    QVERIFY(QDir(dir.path()).entryList({"*.unreadable-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

void TstCrashSafety::full_disk_keeps_the_old_file() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("kova_data_9000000000.json");
    {
        JsonStore store(file);
        store.put("meta", JsonStore::Fields{{"created", true}, {"mobile", "9000000000"}});
        QVERIFY(store.put("state", Json{{"n", -1}, {"small", true}}));
    }
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    // Every state is larger than the limit, so the first save fails partway.
    QProcess* writer = start_writer({file, "0", "1024"});
    QVERIFY(writer->waitForFinished(30000));
    QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer->exitCode(), 0);
    const QByteArray out = writer->readAllStandardOutput();
    QVERIFY2(out.contains("failed 0"), out.constData());
    const QByteArray logged = "CLIENT: " + QFile::encodeName(file) + " could not be saved (" +
                              QByteArray(std::strerror(EFBIG)) + ")";
    QVERIFY2(out.contains(logged), out.constData());
    delete writer;

    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"kova_data_9000000000.json"});
}

// Workers are never waited for: the process ends while they still read the settings, the
// store's field list and the log. Each run is a child whose main returns with them busy.
void TstCrashSafety::the_program_ends_with_workers_in_flight() {
    for (int run = 0; run < 20; ++run) {
        QProcess child;
        child.setStandardOutputFile(QProcess::nullDevice());
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(), {"--exit-with-workers"});
        QVERIFY(child.waitForFinished(30000));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(QString("run %1 %2")
                                .arg(run)
                                .arg(child.exitStatus() == QProcess::CrashExit
                                         ? QString("crashed")
                                         : QString("ended with code %1").arg(child.exitCode()))));
    }
}

int exit_with_workers() {
    constexpr int workers = 4;
    static std::atomic<int> started{0};
    for (int i = 0; i < workers; ++i)
        std::thread([] {
            bool counted = false;
            for (long n = 0;; ++n) {
                const kova::AppSettings settings = kova::AppSettings::current();
                if (settings.angelone_api_root.size() + JsonStore::secret_fields().size() == 0)
                    std::abort();
                if (n % 64 == 0)
                    kova::log_line(std::string("worker still running"));
                if (!counted) {
                    counted = true;
                    ++started;
                }
            }
        }).detach();
    while (started < workers)
        std::this_thread::yield();
    return 0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--save-loop") == 0)
        return run_writer(app.arguments());
    if (argc > 1 && std::strcmp(argv[1], "--exit-with-workers") == 0)
        return exit_with_workers();
    TstCrashSafety test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crash_safety.moc"
