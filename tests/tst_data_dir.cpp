/*
 * Checks how the text naming a data folder turns into a usable path, and that the main window
 * keeps its files in that folder. Two data-driven tests pass rows through expand_data_dir and
 * prepare_data_dir and compare the returned DataDir, whose error text is empty on success.
 * Variables come from a map wrapped as an Environment, so the rows do not depend on the real
 * environment. The last test seeds a prepared folder, selects it with set_data_dir before the
 * window is made, saves through the window, and looks at which files exist, where, and with which
 * modes.
 */
#include "app/main_window.h"
#include "storage/data_dir.h"
#include "storage/user_files.h"
#include "tests/support/window_fixture.h"
#include "tests/support/window_test_main.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using kova::DataDir;
using kova::Environment;

namespace {

// Unset variables are missing from the map; an empty text is set but empty.
Environment env_of(const QMap<QString, QString>& vars) {
    // The map is copied into the lambda, so the returned function stays valid after the argument
    // is gone.
    return [vars](const QString& name) { return vars.value(name, QString()); };
}

// Uses lstat, so for a link it reports the link itself and not its target. A failed call gives 0,
// which matches none of the modes expected below, so a missing path fails the comparison.
mode_t mode_of(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so a folder with mode
    // 02700 does not pass as 0700.
    return st.st_mode & 07777;
}

constexpr uid_t other_user = 65534; // nobody

} // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot of the same name. Q_OBJECT in a .cpp file is why the .moc file is included at the
// end.
class TestDataDir : public QObject {
    Q_OBJECT
private slots:
    void expansion_data();
    void expansion();
    void folder_checks_data();
    void folder_checks();
    void window_keeps_every_file_there();
};

// Each row: the value, the variables, then the path expected or a part of the error.
void TestDataDir::expansion_data() {
    // Column names and types must match the QFETCH calls in expansion(), or the fetch fails at run
    // time.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("vars"); // NAME=value pairs
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");

    const QStringList home{"HOME=/home/u"};
    // A default that itself needs expanding: without XDG_DATA_HOME the tilde becomes HOME, giving
    // /home/u/.local/share and then /kova-client.
    const QString packaged = "${XDG_DATA_HOME:-~/.local/share}/kova-client";
    QTest::newRow("tilde") << "~/.local/share/kova-client" << home
                           << "/home/u/.local/share/kova-client"
                           << "";
    QTest::newRow("tilde alone") << "~" << home << "/home/u"
                                 << "";
    QTest::newRow("packaged value, XDG unset")
        << packaged << home << "/home/u/.local/share/kova-client"
        << "";
    QTest::newRow("packaged value, XDG set")
        << packaged << (home + QStringList{"XDG_DATA_HOME=/data/x"}) << "/data/x/kova-client"
        << "";
    // An empty variable counts as unset for the :- operator, so the default is taken.
    QTest::newRow("packaged value, XDG empty")
        << packaged << (home + QStringList{"XDG_DATA_HOME="}) << "/home/u/.local/share/kova-client"
        << "";
    // The XDG rules say that relative paths are to be ignored, so the default applies here. An
    // ordinary variable with a relative value is an error instead, as the REL row shows.
    QTest::newRow("packaged value, XDG relative is ignored")
        << packaged << (home + QStringList{"XDG_DATA_HOME=rel/share"})
        << "/home/u/.local/share/kova-client"
        << "";
    // The braces end the name, so the text after them joins on directly: /home/u and data give
    // /home/udata.
    QTest::newRow("braces") << "${HOME}data" << home << "/home/udata"
                            << "";
    // The first closing brace belongs to the inner expression. B falls back to ~/d, that becomes
    // the value of A, and /e follows.
    QTest::newRow("default of a default") << "${A:-${B:-~/d}}/e" << home << "/home/u/d/e"
                                          << "";
    // Outer blanks, the doubled slash, the dot parts and the trailing slash all go: x/../ cancels
    // out and /srv/kova/data is left.
    QTest::newRow("cleaned") << "  /srv//kova/./x/../data/  " << QStringList() << "/srv/kova/data"
                             << "";
    QTest::newRow("unset variable, no default") << "$XDG_DATA_HOME/kova-client" << home << ""
                                                << "$XDG_DATA_HOME is not set";
    QTest::newRow("empty variable, no default")
        << "${EMPTY}/kova" << (home + QStringList{"EMPTY="}) << ""
        << "$EMPTY is not set";
    QTest::newRow("tilde without HOME") << "~/kova" << QStringList() << ""
                                        << "$HOME is not set";
    QTest::newRow("another user's tilde") << "~bob/kova" << home << ""
                                          << "not \"~bob/kova\"";
    QTest::newRow("relative") << "kova-data" << home << ""
                              << "not an absolute path";
    // The absolute path rule applies to the expanded text, here "here/x", not to the value as
    // written.
    QTest::newRow("relative after expansion") << "${REL}/x" << QStringList{"REL=here"} << ""
                                              << "not an absolute path";
    QTest::newRow("open brace") << "${HOME/kova" << home << ""
                                << "is not closed";
    QTest::newRow("not a name") << "${1X}/kova" << home << ""
                                << "neither ${NAME}";
    QTest::newRow("other operator") << "${HOME:=x}/kova" << home << ""
                                    << "neither ${NAME}";
    QTest::newRow("bare dollar") << "/srv/$/kova" << home << ""
                                 << "names no variable";
}

void TestDataDir::expansion() {
    QFETCH(QString, value);
    QFETCH(QStringList, vars);
    QFETCH(QString, path);
    QFETCH(QString, error);
    QMap<QString, QString> map;
    // Splits at the first equals sign only, so a value may hold more of them. "XDG_DATA_HOME="
    // gives the name with an empty value.
    for (const QString& v : vars)
        map.insert(v.section('=', 0, 0), v.section('=', 1));

    const DataDir dir = kova::expand_data_dir(value, env_of(map));
    // Rows with an error compare only a part of the message and leave the path unchecked.
    if (error.isEmpty()) {
        QCOMPARE(dir.error, QString());
        QCOMPARE(dir.path, path);
    } else {
        QVERIFY2(dir.error.contains(error), qPrintable(dir.error));
    }
}

// Each row: what is at the place before the check, the folder named (below a fresh temporary
// folder), and a part of the error expected ("" for a usable folder).
void TestDataDir::folder_checks_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");

    QTest::newRow("missing, parents too") << "nothing"
                                          << "a/b/data"
                                          << "";
    QTest::newRow("own folder") << "folder 0750"
                                << "data"
                                << "";
    QTest::newRow("own link to own folder") << "link to folder"
                                            << "data"
                                            << "";
    QTest::newRow("a file") << "file"
                            << "data"
                            << "it is not a folder";
    QTest::newRow("link to a file") << "link to file"
                                    << "data"
                                    << "it is not a folder";
    QTest::newRow("link to nothing") << "dangling link"
                                     << "data"
                                     << "leads nowhere";
    QTest::newRow("not writable") << "folder 0500"
                                  << "data"
                                  << "it is not writable";
    // The file stands at data while the folder asked for is data/inner, so a parent is what blocks
    // the way.
    QTest::newRow("below a file") << "file"
                                  << "data/inner"
                                  << "it cannot be reached";
    QTest::newRow("folder of another user") << "folder of another user"
                                            << "data"
                                            << "it belongs to another user";
    // Only the link changes owner; its target folder still belongs to the user running the test,
    // so the error has to come from the check of the link.
    QTest::newRow("link of another user") << "link of another user"
                                          << "data"
                                          << "a link that belongs to another user";
}

void TestDataDir::folder_checks() {
    QFETCH(QString, setup);
    QFETCH(QString, name);
    QFETCH(QString, error);
    // Changing the owner needs superuser rights, so both "another user" rows are skipped in an
    // ordinary run.
    if (setup.contains("another user") && ::geteuid() != 0)
        QSKIP("only the superuser can give a file to another user");

    QTemporaryDir tmp;
    const QString place = tmp.filePath("data");
    const QString target = tmp.filePath("target");
    const QByteArray p = QFile::encodeName(place);
    if (setup.startsWith("folder")) {
        QVERIFY(QDir().mkdir(place));
        // The mode is set explicitly because the one mkdir gives depends on the umask.
        QVERIFY(::chmod(p.constData(), setup.endsWith("0500") ? 0500 : 0750) == 0);
        if (setup.contains("another user"))
            QVERIFY(::chown(p.constData(), other_user, other_user) == 0);
    } else if (setup == "file") {
        QFile f(place);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (setup.contains("link")) {
        if (setup == "link to file") {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (setup != "dangling link") {
            QVERIFY(QDir().mkdir(target));
        }
        // For the dangling row no target was made, so the link points at a name that does not
        // exist.
        QVERIFY(QFile::link(target, place));
        // lchown changes the link itself, where chown would follow it to the target.
        if (setup.contains("another user"))
            QVERIFY(::lchown(p.constData(), other_user, other_user) == 0);
    }

    const DataDir dir = kova::prepare_data_dir(tmp.filePath(name), env_of({}));
    if (!error.isEmpty()) {
        QVERIFY2(dir.error.contains(error), qPrintable(dir.error));
        // Nothing was made in its place.
        if (setup == "file")
            QVERIFY(QFileInfo(place).isFile());
        return;
    }
    QCOMPARE(dir.error, QString());
    // For the link row this also requires the path to stay the link's own, not the resolved
    // target.
    QCOMPARE(dir.path, tmp.filePath(name));
    QVERIFY(QFileInfo(dir.path).isDir());
    if (setup == "nothing") {
        // Folders made on the way get the same private mode as the last one.
        QCOMPARE(mode_of(dir.path), mode_t(0700));
        QCOMPARE(mode_of(tmp.filePath("a")), mode_t(0700));
    } else if (setup == "folder 0750") {
        QCOMPARE(mode_of(place), mode_t(0750)); // a folder already there keeps its mode
    }
}

// With the folder set, what a session writes is what the next start reads: the loader, the
// settings, the data file, the key file and the journal all live there, and neither the working
// directory nor the application directory gets a file.
void TestDataDir::window_keeps_every_file_there() {
    kova::test::WindowFixture fx;
    QTemporaryDir tmp;
    const DataDir dir = kova::prepare_data_dir(tmp.filePath("data"), env_of({}));
    QCOMPARE(dir.error, QString());
    const auto in_folder = [&dir](const QString& name) { return QDir(dir.path).filePath(name); };
    // The number in the loader file selects the settings file: "55" leads to
    // kova_settings_55.json, whose address must then show in the login page.
    QVERIFY(fx.write_file(in_folder("kova_loader.json"), R"({"meta": {"last_mobile": "55"}})"));
    QVERIFY(
        fx.write_file(in_folder("kova_settings_55.json"), R"({"config": {"ip": "127.0.0.1:1"}})"));
    kova::set_data_dir(dir.path);

    auto w = fx.make_window();
    QCOMPARE(w->page_login->txt_mobile->text(), QString("55"));
    QCOMPARE(w->page_login->txt_ip->text(), QString("127.0.0.1:1"));
    // The store may appear only after the event loop has run, so it is polled for up to five
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(w->user_store() != nullptr, 5000);
    QCOMPARE(w->user_store()->filename(), in_folder("kova_data_55.json"));
    QVERIFY(QFile::exists(in_folder("kova_data_55.json")));
    QVERIFY(QFile::exists(in_folder("data-file-key")));
    QCOMPARE(w->journal()->path_for("55"), in_folder("kova_orders_55.jsonl"));

    w->page_login->txt_ip->setText("127.0.0.1:2");
    w->save_settings();
    // The saves have to be finished before the files are read back.
    w->wait_for_saves();
    QVERIFY(fx.read_file(in_folder("kova_settings_55.json")).contains("127.0.0.1:2"));
    QVERIFY(fx.read_file(in_folder("kova_loader.json")).contains("\"last_mobile\": \"55\""));
    // The window goes before the folder is unset, so whatever it still does while closing sees the
    // same folder. The setting is global and would otherwise leak into later code.
    w.reset();
    kova::set_data_dir(QString());

    // Hidden entries are listed too, so a stray dot file also fails the test.
    QCOMPARE(QDir(fx.work_path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    for (const char* name : {"kova_settings_55.json", "kova_data_55.json"})
        QVERIFY(!QFile::exists(fx.app_file(name)));
    // Covers the two seeded files as well as those the window made.
    for (const QString& name : QDir(dir.path).entryList(QDir::Files))
        QCOMPARE(mode_of(in_folder(name)), mode_t(0600));
}

KOVA_WINDOW_TEST_MAIN(TestDataDir)
#include "tst_data_dir.moc"
