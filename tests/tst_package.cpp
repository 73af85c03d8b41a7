// The Debian package that scripts/package built: checked as Debian checks packages, then
// unpacked into a temporary root and run from there, offscreen, with a temporary HOME, against
// the demo server it ships. Skipped (with a message) when there is no package or no tool,
// unless KOVA_REQUIRE_PACKAGE=1, as in CI, where either is a failure.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// KOVA_TEST_APP_ID and KOVA_TEST_VERSION must expand to string literals, because QStringLiteral
// builds its text at compile time and takes no runtime value.
const QString app_id = QStringLiteral(KOVA_TEST_APP_ID);
const QString version = QStringLiteral(KOVA_TEST_VERSION);
// The account that the first start logs in with. The number also forms part of two file names
// expected in the data folder.
const QString demo_mobile = QStringLiteral("9999900000");
const QString demo_password = QStringLiteral("demo123");

// Unset, or set to something that is not a number, the variable reads as 0, so a missing package
// or tool then skips the test.
bool required() {
    return qEnvironmentVariableIntValue("KOVA_REQUIRE_PACKAGE") == 1;
}

// This has to be a macro: QFAIL and QSKIP work by returning from the function they stand in, so
// inside a helper function they would leave the helper and let the test carry on. QFAIL returns
// first, so QSKIP is reached just when nothing is required.
#define SKIP_UNLESS_REQUIRED(why)                                                                  \
    do {                                                                                           \
        if (required())                                                                            \
            QFAIL(qPrintable(QString(why)));                                                       \
        QSKIP(qPrintable(QString(why)));                                                           \
    } while (false)

// Uses lstat, so a symbolic link gives its own mode and not its target's. A path that cannot be
// read gives 0, which equals none of the modes the tests expect.
mode_t mode_of(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a program
    // installed as 04755 does not pass for 0755.
    return st.st_mode & 07777;
}

struct Run {
    // Stays -1 when the program did not start, was killed at the time limit or crashed. A value of
    // 0 or more is the exit code of a program that ended by itself.
    int code = -1;
    QString output; // standard output and error together
};

// Runs a program to its end and blocks meanwhile. Failures come back in the result, with the
// reason in `output`, so callers can print that text whatever went wrong. An empty `work_dir`
// leaves the program in the test's own working directory.
Run run(const QString& program, const QStringList& args, int timeout_ms = 60000,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
        const QString& work_dir = QString()) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProcessEnvironment(env);
    if (!work_dir.isEmpty())
        p.setWorkingDirectory(work_dir);
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(10000)) {
        r.output = program + QStringLiteral(" did not start: ") + p.errorString();
        return r;
    }
    if (!p.waitForFinished(timeout_ms)) {
        // After the kill the process is waited for again, so that it is gone and what it printed
        // until then can still be read into the message.
        p.kill();
        p.waitForFinished(5000);
        r.output = QString::fromLocal8Bit(p.readAll()) + QStringLiteral("\n(killed after ") +
                   QString::number(timeout_ms) + QStringLiteral(" ms)");
        return r;
    }
    r.output = QString::fromLocal8Bit(p.readAll());
    // After a crash exitCode() has no meaning, so it is replaced by -1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Every file below `dir`, as paths relative to it.
QStringList files_below(const QString& dir) {
    QStringList out;
    // Hidden and System are needed to see dot files, broken links and special files, which a plain
    // listing leaves out. Folders are listed as entries too, so the callers' expected lists must
    // allow for them.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    // The iterator promises no order; sorted, the list can be compared directly with an expected
    // one.
    out.sort();
    return out;
}

} // namespace

class TestPackage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void control_fields();
    void contents_data();
    void contents();
    void version_option();
    void debian_checks_data();
    void debian_checks();
    void installed_copy_keeps_its_files_in_the_data_folder();

private:
    // Takes a path as the package lists it, without a leading slash. An absolute path would be
    // returned unchanged by filePath and would point at the real system.
    QString in_root(const QString& path) const { return QDir(root_.path()).filePath(path); }
    Run run_client(const QString& plan, const QStringList& args) const;

    // Set by initTestCase and read by control_fields and debian_checks.
    QString deb_;
    QTemporaryDir root_;
    // Shared by both client starts, since the second has to find what the first one saved.
    QTemporaryDir home_;
    QTemporaryDir work_; // the client's working directory
    QString demo_address_;
};

void TestPackage::initTestCase() {
    QDir dir(QStringLiteral(KOVA_TEST_SOURCE_DIR "/../build-package"));
    // The star stands for the architecture part of the name. The version is spelled out, so a
    // package of another version left in the folder is not picked up.
    const QStringList debs =
        dir.entryList({QStringLiteral("kova-client_") + version + QStringLiteral("_*.deb")});
    // A skip or failure here, in initTestCase, also keeps the other tests from running, so they
    // can rely on `deb_` and the unpacked root.
    if (debs.isEmpty())
        SKIP_UNLESS_REQUIRED("no kova-client_" + version + "_*.deb in " + dir.absolutePath() +
                             ": run scripts/package first");
    if (QStandardPaths::findExecutable("dpkg-deb").isEmpty())
        SKIP_UNLESS_REQUIRED("dpkg-deb is missing");
    deb_ = dir.filePath(debs.first());
    // The -x option just extracts the files: nothing is installed, no maintainer script runs and
    // no root rights are needed.
    const Run unpacked =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, root_.path()});
    QVERIFY2(unpacked.code == 0, qPrintable(unpacked.output));
}

void TestPackage::control_fields() {
    // With several fields requested, dpkg-deb puts the name before each value; the checks below
    // look for that form. A single field would be printed as a bare value.
    const Run fields =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb_, QStringLiteral("Package"),
                                         QStringLiteral("Version"), QStringLiteral("Depends")});
    QCOMPARE(fields.code, 0);
    QVERIFY2(fields.output.contains("Package: kova-client\n"), qPrintable(fields.output));
    // The line end is part of the match, so a longer version that merely begins with the expected
    // one does not pass.
    QVERIFY2(fields.output.contains("Version: " + version + "\n"), qPrintable(fields.output));
    // Found by dpkg-shlibdeps from the programs' own libraries, not typed by hand.
    for (const char* library :
         {"libqt5widgets5", "libqt5websockets5", "libssl3", "libqt5keychain1"})
        QVERIFY2(fields.output.contains(QLatin1String(library)), qPrintable(fields.output));
}

// Each row: a path in the package and what must be there.
void TestPackage::contents_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expect"); // "program", "link:TARGET", "png:SIZE" or "text:PART"

    QTest::newRow("client") << "usr/lib/kova-client/kova-client"
                            << "program";
    QTest::newRow("client on the path") << "usr/bin/kova-client"
                                        << "link:../lib/kova-client/kova-client";
    // The leading line break ties the key to the start of a line, so a commented-out setting does
    // not match. The variable is expected unexpanded, since it differs from user to user.
    QTest::newRow("settings beside the client")
        << "usr/lib/kova-client/kova_client.ini"
        << "text:\ndata_dir=${XDG_DATA_HOME:-~/.local/share}/kova-client\n";
    QTest::newRow("demo server") << "usr/bin/kova-demo-server"
                                 << "program";
    QTest::newRow("menu entry") << "usr/share/applications/" + app_id + ".desktop"
                                << "text:\nIcon=" + app_id + "\n";
    // The tag is left open in the expected text so that further attributes may follow the version.
    QTest::newRow("metainfo") << "usr/share/metainfo/" + app_id + ".metainfo.xml"
                              << "text:<release version=\"" + version + "\"";
    QTest::newRow("icon svg") << "usr/share/icons/hicolor/scalable/apps/" + app_id + ".svg"
                              << "text:<svg";
    // Size 48, for example, gives the path .../hicolor/48x48/apps/ID.png, with ID the application
    // id, and the expectation "png:48".
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString s = QString::number(size);
        QTest::newRow(qPrintable("icon " + s))
            << "usr/share/icons/hicolor/" + s + "x" + s + "/apps/" + app_id + ".png"
            << "png:" + s;
    }
    QTest::newRow("man page of the client") << "usr/share/man/man1/kova-client.1.gz"
                                            << "gzip";
    QTest::newRow("man page of the demo") << "usr/share/man/man1/kova-demo-server.1.gz"
                                          << "gzip";
    QTest::newRow("copyright") << "usr/share/doc/kova-client/copyright"
                               << "text:Format: https://www.debian.org/doc/packaging-manuals/";
    QTest::newRow("readme") << "usr/share/doc/kova-client/README.md"
                            << "text:## Install";
    QTest::newRow("changelog") << "usr/share/doc/kova-client/changelog.gz"
                               << "gzip";
}

void TestPackage::contents() {
    QFETCH(QString, path);
    QFETCH(QString, expect);
    const QString file = in_root(path);
    const QFileInfo info(file);
    // exists() follows links and is false for a broken one. The isSymLink() part lets such a link
    // through to the link branch, which tells a wrong target from a missing file.
    QVERIFY2(info.exists() || info.isSymLink(), qPrintable(path + " is missing"));
    if (expect == "program") {
        QVERIFY(info.isFile());
        QCOMPARE(mode_of(file), mode_t(0755));
    } else if (expect.startsWith("link:")) {
        QVERIFY(info.isSymLink());
        // symLinkTarget returns an absolute path, so the relative target from the row is resolved
        // against the link's own folder before the two are compared.
        QCOMPARE(QFile::symLinkTarget(file),
                 QFileInfo(info.dir(), expect.mid(5)).absoluteFilePath());
        // The canonical path is empty when the target does not exist, so this also fails for a
        // link that leads nowhere.
        QVERIFY(QFileInfo(info.canonicalFilePath()).isExecutable());
    } else {
        QCOMPARE(mode_of(file), mode_t(0644));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        if (expect.startsWith("png:")) {
            // The four characters of "png:" are skipped: "png:48" gives 48. The size is read from
            // the image itself, so an icon stored under the wrong size's folder is found.
            const int size = expect.mid(4).toInt();
            QCOMPARE(QImageReader(file).size(), QSize(size, size));
        } else if (expect == "gzip") {
            // These two bytes open a gzip file. The content is not unpacked.
            QVERIFY(bytes.startsWith("\x1f\x8b"));
        } else {
            QVERIFY2(bytes.contains(expect.mid(5).toUtf8()), qPrintable(bytes.left(400)));
        }
    }
}

void TestPackage::version_option() {
    // No display and no data folder are needed to answer it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.insert("HOME", "/nonexistent");
    // Started through the link in usr/bin, as a user would start it, and given ten seconds instead
    // of the default minute.
    const Run r = run(in_root("usr/bin/kova-client"), {"--version"}, 10000, env, work_.path());
    QCOMPARE(r.code, 0);
    // An exact match on merged output: one extra line, even a warning on standard error, fails the
    // test.
    QCOMPARE(r.output, "KOVA Client Pro " + version + "\n");
}

// Each row: a tool, its arguments (ROOT stands for the unpacked package, DEB for the file), and
// how it marks an error.
void TestPackage::debian_checks_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error_line");

    QTest::newRow("lintian") << "lintian" << QStringList{"--info", "DEB"} << "^E: ";
    // This tool puts the file name before the word "error", so the pattern is not tied to the
    // start of the line as the other two are.
    QTest::newRow("desktop-file-validate")
        << "desktop-file-validate"
        << QStringList{"ROOT/usr/share/applications/" + app_id + ".desktop"} << "error: ";
    QTest::newRow("appstreamcli validate")
        << "appstreamcli"
        << QStringList{"validate", "--no-net", "--pedantic",
                       "ROOT/usr/share/metainfo/" + app_id + ".metainfo.xml"}
        << "^E: ";
}

void TestPackage::debian_checks() {
    QFETCH(QString, tool);
    QFETCH(QStringList, args);
    QFETCH(QString, error_line);
    if (QStandardPaths::findExecutable(tool).isEmpty())
        SKIP_UNLESS_REQUIRED(tool + " is missing (scripts/setup installs it)");
    // Changes the fetched copy of the arguments, so the rows themselves keep their placeholders.
    for (QString& a : args) {
        a.replace("ROOT", root_.path());
        a.replace("DEB", deb_);
    }
    const Run r = run(tool, args, 100000);
    // Shown in full, so the warnings that the README explains can be seen.
    qInfo().noquote() << tool << "said:\n" << (r.output.isEmpty() ? "(nothing)" : r.output);
    // A non-zero exit code is not held against the tool; the pattern below decides. Just -1 fails
    // here, meaning that it did not start, crashed or ran past the limit.
    QVERIFY2(r.code >= 0, qPrintable(tool + " did not finish"));
    // With MultilineOption, ^ matches at the start of every line. Without it, an error would be
    // noticed only on the first line of output.
    const QRegularExpression error(error_line, QRegularExpression::MultilineOption);
    QVERIFY2(!error.match(r.output).hasMatch(), qPrintable(tool + " found errors"));
}

// Starts the installed client with a plan for the test driver, a plugin loaded into the client's
// own process. Both starts go through here, so they share the home folder and working directory.
Run TestPackage::run_client(const QString& plan, const QStringList& args) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries inside the loop does not disturb it.
    // Without XDG_DATA_HOME, the packaged setting falls back to ~/.local/share, which is below the
    // temporary HOME.
    for (const QString& name : env.keys())
        if (name.startsWith("XDG_") || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
            name.startsWith("DBUS_"))
            env.remove(name); // the user's own desktop, keyring and folders stay out of it
    env.insert("HOME", home_.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_PLUGIN_PATH", KOVA_TEST_PLUGIN_DIR);
    // Qt takes the text before the first colon as the plugin's name and hands it the rest, so the
    // colon in the plan's address does no harm. A comma would, as it separates plugins in this
    // variable.
    env.insert("QT_QPA_GENERIC_PLUGINS", "kovainstalldriver:" + plan);
    return run(in_root("usr/bin/kova-client"), args, 60000, env, work_.path());
}

// A first start logs in and out and is remembered; a second start restores that user. Every
// file lands in the user's data folder, private, and nowhere else.
void TestPackage::installed_copy_keeps_its_files_in_the_data_folder() {
    // Listening without a port number makes the system choose a free one. The probe is closed
    // before the demo starts, because the demo has to bind that same port.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    // The demo gets a folder of its own, so files it writes to its working directory cannot show
    // up in `work_`, which must stay empty.
    QTemporaryDir demo_dir;
    // Declared after its folder and so destroyed before it: when a check below returns early, the
    // destructor kills the server first and the folder is removed afterwards.
    QProcess demo;
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.setWorkingDirectory(demo_dir.path());
    demo.start(in_root("usr/bin/kova-demo-server"),
               {"--port", QString::number(port), "--broker-port", "0"});
    QVERIFY(demo.waitForStarted(10000));
    QByteArray demo_log;
    // The expression is evaluated again and again, and readAll() empties the buffer, so the output
    // has to be collected in `demo_log`. Watching the state as well ends the wait early if the
    // server dies; the next check then tells the two cases apart.
    QTRY_VERIFY_WITH_TIMEOUT((demo_log += demo.readAll()).contains("DEMO: Listening on") ||
                                 demo.state() != QProcess::Running,
                             10000);
    QVERIFY2(demo.state() == QProcess::Running, demo_log.constData());
    const QString address = "127.0.0.1:" + QString::number(port);
    // Taken before the first start, to show later that the client added nothing beside its
    // program.
    const QStringList beside_before = files_below(in_root("usr/lib/kova-client"));

    // The two stray arguments must be reported and must not stop the start.
    const Run first = run_client("first " + address + " " + demo_mobile + " " + demo_password,
                                 {"--unknown-option", "file.txt"});
    QVERIFY2(first.code == 0 && first.output.contains("DRIVER: done"), qPrintable(first.output));
    QVERIFY2(first.output.contains("CLIENT: Arguments ignored (the only option is --version): "
                                   "--unknown-option file.txt\n"),
             qPrintable(first.output));

    const QString data = QDir(home_.path()).filePath(".local/share/kova-client");
    QVERIFY2(first.output.contains("CLIENT: Data folder -> " + data + "\n"),
             qPrintable(first.output));
    QCOMPARE(mode_of(data), mode_t(0700));
    // Written in the order in which files_below sorts, since the two lists are compared position
    // by position.
    const QStringList expected{"data-file-key", "kova_data_" + demo_mobile + ".json",
                               "kova_loader.json", "kova_settings_" + demo_mobile + ".json"};
    QCOMPARE(files_below(data), expected);
    for (const QString& name : expected)
        QCOMPARE(mode_of(QDir(data).filePath(name)), mode_t(0600));

    // Nothing anywhere else: not in the working directory, not beside the program, not in the
    // configuration folder a build-tree copy would use.
    QCOMPARE(files_below(work_.path()), QStringList());
    QCOMPARE(files_below(in_root("usr/lib/kova-client")), beside_before);
    // The parent folders are accepted by their exact names because files_below lists folders too.
    // Anything else directly under .local would fail.
    for (const QString& path : files_below(home_.path()))
        QVERIFY2(path.startsWith(".local/share/kova-client") || path.startsWith(".cache/") ||
                     path == ".cache" || path == ".local" || path == ".local/share",
                 qPrintable("written outside the data folder: " + path));

    // The plan carries no password this time, so the start depends on what the first one stored in
    // the same home folder. The demo must still be running.
    const Run second = run_client("second " + address + " " + demo_mobile, {});
    QVERIFY2(second.code == 0 && second.output.contains("DRIVER: done"), qPrintable(second.output));
    QVERIFY2(!second.output.contains("CLIENT: Arguments ignored"), qPrintable(second.output));
    // The same four files again: the second start neither adds one nor loses one.
    QCOMPARE(files_below(data), expected);
    QCOMPARE(files_below(work_.path()), QStringList());

    // The demo is asked to end and must do so within ten seconds; its exit code is not looked at.
    demo.terminate();
    QVERIFY(demo.waitForFinished(10000));
}

QTEST_MAIN(TestPackage)
#include "tst_package.moc"
