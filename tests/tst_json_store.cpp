/*
 * Exercises JsonStore against real files in a temporary directory, covering loading, changing,
 * saving, reloading, refused paths, sealed secrets and cleanup after killed saves. Before a test
 * row runs, init makes a new directory; the test then plants raw bytes at data.json, drives a
 * store over it, and compares both the store's answers and the bytes left on disk. Slots ending in
 * _data fill a table, and QtTest runs the slot of the same name once for each of its rows.
 * Expected text comes from kova's own encoder, so the few comparisons with literal bytes are what
 * pin the layout itself.
 */
#include "storage/json_store.h"
#include "storage/log.h"
#include "storage/secret_sealer.h"
#include "storage/user_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using kova::Json;
using kova::JsonStore;
using kova::LogCapture;

namespace {

// A file that cannot be opened gives the same result as an empty one, and a null QByteArray
// compares equal to an empty one. Tests that care about the difference ask QFile::exists as well.
QByteArray read_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates in place, so an existing file keeps its inode and mode; put and file_mode rely on that
// when they look at what the store changed. A failed check marks the test as failed but returns
// from this helper alone.
void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Text that does not parse becomes a JSON string naming it, so a typo in a test row shows up as a
// readable mismatch instead of dereferencing an empty result.
Json json(const QByteArray& text) {
    const auto parsed = kova::parse_json(text.toStdString());
    return parsed ? *parsed : Json("unparsable test text: " + text.toStdString());
}

// Gives the text expected on disk for a document, letting tests state contents in compact form
// without repeating the indentation.
QByteArray file_text(const Json& doc) {
    return QByteArray::fromStdString(kova::to_file_text(doc));
}

// Returns 0 when the path cannot be examined. A changed number tells a replaced file from one
// rewritten in place, even if the bytes are the same.
ino_t inode_of(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The mask drops the file type bits and keeps the permissions: a regular file's 0100600 becomes
// 0600. A path that cannot be examined gives 0.
mode_t mode_of(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Reversible and recognisable; values not in the sealed form pass through as older plain text.
class FakeSealer : public kova::SecretSealer {
public:
    // Reverses the text inside a marker, so "pw" becomes "SEALED[wp]". Reversal makes it visible
    // if a value was marked without being transformed.
    std::string seal(const std::string& plain) override {
        return "SEALED[" + std::string(plain.rbegin(), plain.rend()) + "]";
    }
    // The first argument is ignored, so a value opens the same way whatever is passed there. An
    // empty stored value fails the prefix test first, which keeps back() from being called on an
    // empty string.
    std::string open(const std::string&, const std::string& stored) override {
        if (stored.rfind("SEALED[", 0) != 0 || stored.back() != ']')
            return stored;
        // Seven is the length of "SEALED[", and eight adds the closing bracket: "SEALED[wp]" has
        // 10 characters, so 2 are taken from position 7. "SEALED[]" has 8 and gives empty text.
        const std::string inner = stored.substr(7, stored.size() - 8);
        return std::string(inner.rbegin(), inner.rend());
    }
};

// The pid of a process that has ended and been reaped.
pid_t ended_pid() {
    // The child leaves through _exit so that it runs none of the exit handlers and flushes none of
    // the buffers copied from the test process.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    // Waiting is what frees the process entry. Until then the child would remain as a zombie,
    // whose pid still counts as existing.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

} // namespace

namespace QTest {
// QCOMPARE calls this to print both sides of a mismatch. QtTest releases the result with delete[],
// so the text must be a qstrdup copy and not a pointer into the temporary string.
template <> char* toString(const Json& value) {
    return qstrdup(kova::to_wire_text(value).c_str());
}
} // namespace QTest

// QtTest finds the tests through the private slots, so a new test has to be declared there to run.
// Helpers stay outside that section, or they would be run as tests too.
class TstJsonStore : public QObject {
    Q_OBJECT

private slots:
    void init();
    void load_at_construction_data();
    void load_at_construction();
    void unreadable_files_never_replace_one_another();
    void load_again_data();
    void load_again();
    void put_data();
    void put();
    void file_is_whole_document_after_puts();
    void path_resolution_data();
    void path_resolution();
    void get_hands_back_a_copy();
    void failed_write_midway_keeps_old_file_and_memory();
    void missing_directory_then_next_put_writes();
    void file_mode_data();
    void file_mode();
    void foreign_path_is_neither_read_nor_replaced_data();
    void foreign_path_is_neither_read_nor_replaced();
    void sealing_secret_fields();
    void concurrent_readers_never_see_half_a_record();
    void in_memory_store_touches_no_file();
    void members_loaded_are_written_back_as_encoded_data();
    void members_loaded_are_written_back_as_encoded();
    void matches_file_follows_the_file();
    void read_hands_the_value_in_place();
    void killed_saves_leave_no_temporary_data();
    void killed_saves_leave_no_temporary();

private:
    QString path(const QString& name) const { return dir_->filePath(name); }
    // Finds copies by name prefix, regular files only. The result has names without a directory,
    // so callers pass them through path() before reading.
    QStringList unreadable_copies() const {
        return QDir(dir_->path()).entryList({"data.json.unreadable-*"}, QDir::Files | QDir::Hidden);
    }
    // Owns the current row's directory; replacing or destroying it deletes the directory with its
    // contents.
    std::unique_ptr<QTemporaryDir> dir_;
};

// QtTest calls this before each row, not just once for a test function, so no row sees files left
// by another. The new directory is created before the assignment destroys the previous one.
void TstJsonStore::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TstJsonStore::load_at_construction_data() {
    QTest::addColumn<QByteArray>("content"); // empty QByteArray(): no file at all
    QTest::addColumn<int>("obstacle");       // 1: a directory at the path, 2: a FIFO
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("set_aside"); // the file gives no data and is moved out of the way

    const QByteArray empty_store("{}");
    // A null QByteArray means no file is created, whereas the "zero bytes" row below passes
    // QByteArray(""), which is empty but not null and so creates a file of length 0.
    QTest::newRow("missing") << QByteArray() << 0 << empty_store << false;
    QTest::newRow("unreadable: a directory") << QByteArray() << 1 << empty_store << false;
    // A plain blocking open of a FIFO for reading waits until a writer appears, so a store that
    // did that would hang on this row.
    QTest::newRow("unreadable: a FIFO nobody writes") << QByteArray() << 2 << empty_store << false;
    QTest::newRow("malformed") << QByteArray(R"({"a": 1)") << 0 << empty_store << true;
    QTest::newRow("top-level array") << QByteArray("[1, 2]") << 0 << empty_store << true;
    QTest::newRow("top-level string") << QByteArray(R"("x")") << 0 << empty_store << true;
    QTest::newRow("top-level null") << QByteArray("null") << 0 << empty_store << true;
    // An empty file is not an empty store: it is no JSON document, so it is moved aside like other
    // malformed text.
    QTest::newRow("zero bytes") << QByteArray("") << 0 << empty_store << true;
    // The byte 0xff cannot occur in UTF-8, so the text is rejected although its JSON structure is
    // complete.
    QTest::newRow("broken utf-8") << QByteArray("{\"a\": \"\xff\"}") << 0 << empty_store << true;
    QTest::newRow("valid, order kept")
        << QByteArray(R"({"z":{"b":1,"a":[true,null]},"m":"\u00e9","a":1.0})") << 0
        << QByteArray(R"({"z": {"b": 1, "a": [true, null]}, "m": "\u00e9", "a": 1.0})") << false;
    // Dropping an editor's byte order mark beats wiping the user's credentials on the next save.
    QTest::newRow("valid after a byte order mark")
        << QByteArray("\xef\xbb\xbf{\"a\": 1}") << 0 << QByteArray(R"({"a": 1})") << false;
    // NaN and Infinity are not standard JSON, but they have to load and be written back unchanged.
    QTest::newRow("non-finite numbers read back")
        << QByteArray(R"({"a": NaN, "b": [-Infinity]})") << 0
        << QByteArray(R"({"a": NaN, "b": [-Infinity]})") << false;
}

// Sets up the path, opens a store, then checks three things in order: what happened to the file,
// what was logged, and what was loaded. The loaded content is seen by saving it and reading the
// result.
void TstJsonStore::load_at_construction() {
    QFETCH(QByteArray, content);
    QFETCH(int, obstacle);
    QFETCH(QByteArray, expected);
    QFETCH(bool, set_aside);
    const QString file = path("data.json");
    if (obstacle == 1)
        QVERIFY(QDir().mkdir(file));
    else if (obstacle == 2)
        QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0644) == 0);
    else if (!content.isNull())
        write_bytes(file, content);

    // The capture has to exist before the store, because the messages checked below are logged
    // during construction.
    LogCapture log;
    JsonStore store(file);

    // Loading never writes over the file: a good one stays, a broken one is moved aside whole.
    const QStringList aside = unreadable_copies();
    if (set_aside) {
        // A mismatch returns from the test at once, which makes aside[0] safe to read from here
        // on. The count of log lines below guards lines()[0] in the same way.
        QCOMPARE(aside.size(), 1);
        QVERIFY2(QRegularExpression(R"(^data\.json\.unreadable-\d{8}-\d{6}$)")
                     .match(aside[0])
                     .hasMatch(),
                 qPrintable(aside[0]));
        // The broken file has been moved, not copied, so nothing is left at the path until the
        // next save.
        QVERIFY(!QFile::exists(file));
        QCOMPARE(log.lines().size(), size_t(1));
        QVERIFY(log.lines()[0].rfind("CLIENT: " + file.toStdString() + " cannot be read (", 0) ==
                0);
        QVERIFY(log.lines()[0].find(" it is kept as " + path(aside[0]).toStdString() + " ") !=
                std::string::npos);
    } else {
        QVERIFY(aside.isEmpty());
        if (obstacle == 0)
            QCOMPARE(read_bytes(file), content);
        // The byte comparison cannot tell a missing file from an empty one, so existence is
        // checked separately. An obstacle must still be there after loading.
        QCOMPARE(QFile::exists(file), obstacle != 0 || !content.isNull());
    }
    QCOMPARE(store.exists("a"), json(expected).contains("a"));
    if (obstacle == 1) {
        // A directory in the way makes the save fail and must be cleared by hand. The FIFO is left
        // in place, so for that row the save below has to replace it itself.
        QVERIFY(!store.save());
        QVERIFY(QDir(file).removeRecursively());
    }
    // Saving shows the whole content that was loaded.
    QVERIFY(store.save());
    QCOMPARE(read_bytes(file), file_text(json(expected)));
    // Checked after the save, to show that the copy set aside keeps its original bytes once a new
    // file has been written.
    if (set_aside)
        QCOMPARE(read_bytes(path(aside[0])), content);
}

// The names of the copies carry a time in whole seconds, so files broken in quick succession
// compete for one name. Both load() on an open store and construction of a new one are tried.
void TstJsonStore::unreadable_files_never_replace_one_another() {
    // Broken twice within the same second: the first copy must survive the second.
    const QString file = path("data.json");
    write_bytes(file, "{first");
    JsonStore store(file);
    QVERIFY(store.put("k", Json(1)));
    write_bytes(file, "{second");
    store.load();
    // Loading a broken file empties memory too, so the key put earlier is gone.
    QVERIFY(!store.exists("k"));
    write_bytes(file, "{third");
    // A new store meets the third broken file and moves it aside while loading; the save then
    // writes an empty document at the freed path.
    JsonStore(file).save();

    QStringList contents;
    for (const QString& name : unreadable_copies())
        contents << QString::fromLatin1(read_bytes(path(name)));
    // Sorted by content, because the order of the file names need not be the order in which the
    // copies were made.
    contents.sort();
    QCOMPARE(contents, (QStringList{"{first", "{second", "{third"}));
    QCOMPARE(read_bytes(file), QByteArray("{}"));
}

// A missing file and a broken one are treated differently by load(): the first leaves memory as it
// was, the second empties it.
void TstJsonStore::load_again_data() {
    QTest::addColumn<QByteArray>("replacement"); // null: the file is deleted
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("file deleted: memory unchanged")
        << QByteArray() << QByteArray(R"({"keep": 1, "x": [1]})");
    QTest::newRow("file malformed: empty") << QByteArray("{oops") << QByteArray("{}");
    QTest::newRow("file not an object: empty") << QByteArray("[]") << QByteArray("{}");
    QTest::newRow("other content replaces, not merges")
        << QByteArray(R"({"x": 2, "new": true})") << QByteArray(R"({"x": 2, "new": true})");
}

void TstJsonStore::load_again() {
    QFETCH(QByteArray, replacement);
    QFETCH(QByteArray, expected);
    const QString file = path("data.json");
    JsonStore store(file);
    store.put("keep", Json(1));
    store.put("x", json("[1]"));
    if (replacement.isNull())
        QVERIFY(QFile::remove(file));
    else
        write_bytes(file, replacement);

    store.load();

    // With the file out of the way, what is read next can only come from memory through save().
    // The result of remove is ignored because the deleted and malformed rows have no file here any
    // more.
    QFile::remove(file);
    QVERIFY(store.save());
    QCOMPARE(read_bytes(file), file_text(json(expected)));
}

// Rows cover both forms of put, a single value and a list of fields. Null as the whole value or an
// empty field list means no change, while false, 0, "" and [] are ordinary values.
void TstJsonStore::put_data() {
    QTest::addColumn<bool>("as_fields");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("argument"); // a value, or an array of [name, value] pairs
    QTest::addColumn<QByteArray>("expected");

    const QByteArray start = R"({"a": 1, "b": {"c": 2}})";
    QTest::newRow("null value: unchanged")
        << false << QByteArray("a") << QByteArray("null") << start;
    QTest::newRow("null value for a new key: unchanged")
        << false << QByteArray("n") << QByteArray("null") << start;
    QTest::newRow("no fields: unchanged") << true << QByteArray("a") << QByteArray("[]") << start;
    QTest::newRow("false is a value") << false << QByteArray("f") << QByteArray("false")
                                      << QByteArray(R"({"a": 1, "b": {"c": 2}, "f": false})");
    QTest::newRow("zero is a value")
        << false << QByteArray("a") << QByteArray("0") << QByteArray(R"({"a": 0, "b": {"c": 2}})");
    QTest::newRow("empty text is a value")
        << false << QByteArray("b") << QByteArray(R"("")") << QByteArray(R"({"a": 1, "b": ""})");
    QTest::newRow("empty list is a value") << false << QByteArray("l") << QByteArray("[]")
                                           << QByteArray(R"({"a": 1, "b": {"c": 2}, "l": []})");
    QTest::newRow("replacing keeps the place")
        << false << QByteArray("a") << QByteArray(R"({"new": [1, 2]})")
        << QByteArray(R"({"a": {"new": [1, 2]}, "b": {"c": 2}})");
    // A null inside a field is stored, unlike a null given as the whole value. The fields keep the
    // order z, a, m and are not sorted.
    QTest::newRow("fields make a record in their order")
        << true << QByteArray("r") << QByteArray(R"([["z", 1], ["a", null], ["m", false]])")
        << QByteArray(R"({"a": 1, "b": {"c": 2}, "r": {"z": 1, "a": null, "m": false}})");
    QTest::newRow("fields replace the whole record in place")
        << true << QByteArray("b") << QByteArray(R"([["d", 3]])")
        << QByteArray(R"({"a": 1, "b": {"d": 3}})");
    // The second x overwrites the first but does not move it: x=1, y=2, x=3 gives {"x": 3, "y":
    // 2}.
    QTest::newRow("repeated field: first place, last value")
        << true << QByteArray("r") << QByteArray(R"([["x", 1], ["y", 2], ["x", 3]])")
        << QByteArray(R"({"a": 1, "b": {"c": 2}, "r": {"x": 3, "y": 2}})");
}

void TstJsonStore::put() {
    QFETCH(bool, as_fields);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, argument);
    QFETCH(QByteArray, expected);
    const QString file = path("data.json");
    write_bytes(file, R"({"a": 1, "b": {"c": 2}})");
    JsonStore store(file);
    // Taken after the load and before the put. A new file put in place of the old one shows as a
    // different inode, which also catches a skipped write in the rows whose text does not change.
    const ino_t before = inode_of(file);

    if (as_fields) {
        JsonStore::Fields fields;
        // Pairs are carried as arrays because a JSON object could not hold the repeated field name
        // that one row needs.
        for (const auto& pair : json(argument))
            fields.emplace_back(pair[0].get<std::string>(), pair[1]);
        store.put(key.toStdString(), fields);
    } else {
        store.put(key.toStdString(), json(argument));
    }

    QVERIFY2(inode_of(file) != before, "every put rewrites the file");
    const Json doc = json(expected);
    QCOMPARE(read_bytes(file), file_text(doc));
    for (const auto& [k, v] : doc.items())
        QCOMPARE(store.get(k), v);
}

// Applies the same changes to a store and to a plain Json model, comparing the whole file after
// each step. An error in reusing or placing one member then shows at the step that caused it.
void TstJsonStore::file_is_whole_document_after_puts() {
    const QString file = path("data.json");
    // Loaded members written in another layout must come out in the store's own.
    write_bytes(file, R"({"meta":{"created":true,"mobile":" 98 "},"x":[1,{"y":{}}]})");
    JsonStore store(file);
    Json model = json(R"({"meta": {"created": true, "mobile": " 98 "}, "x": [1, {"y": {}}]})");

    // The step name is the failure message. A failed check returns from the lambda only, so later
    // steps still run and report.
    const auto check = [&](const char* step) {
        QVERIFY2(read_bytes(file) == file_text(model), step);
    };
    // Builds 50 records that need escaping: accented and Chinese letters, quotes and a backslash.
    // The Lot values mix fractions such as 0.25 with whole floating-point numbers such as 1.0 at i
    // = 4.
    Json master = {{"data", Json::array()}};
    for (int i = 0; i < 50; ++i)
        master["data"].push_back({{"ScripCode", std::to_string(i)},
                                  {"ScripName", u8"N\u00e9\u4e2d \"q\" \\ " + std::to_string(i)},
                                  {"Lot", i * 0.25}});
    store.put("master_db", master);
    model["master_db"] = master;
    check("master_db added");
    store.put("auto_trade", JsonStore::Fields{{"123", {{"INV", {{"on", false}}}}}});
    model["auto_trade"] = {{"123", {{"INV", {{"on", false}}}}}};
    check("auto_trade added");
    store.put("meta", Json{{"mobile", "1"}});
    model["meta"] = {{"mobile", "1"}};
    check("first key replaced in place");
    // The model is left alone on purpose here and after the empty fields below: neither put may
    // alter the document.
    store.put("x", Json());
    check("null put");
    store.put("auto_trade", JsonStore::Fields{});
    check("empty fields put");
    store.put("x", Json::object());
    model["x"] = Json::object();
    check("nested member emptied");
    store.put("tail", Json(u8"\U0001F600\x7f"));
    model["tail"] = u8"\U0001F600\x7f";
    check("astral and DEL");

    // A second store reads the finished file, so these values have been through both encoding and
    // parsing.
    JsonStore reread(file);
    for (const auto& [k, v] : model.items())
        QCOMPARE(reread.get(k), v);
}

void TstJsonStore::path_resolution_data() {
    QTest::addColumn<int>("form");
    QTest::newRow("relative: application directory") << 0;
    QTest::newRow("absolute: unchanged") << 1;
    QTest::newRow("working directory path: working directory") << 2;
}

// The working directory is moved to the temporary one, so that a relative name resolved there and
// one resolved beside the application end in different places.
void TstJsonStore::path_resolution() {
    QFETCH(int, form);
    // The pid keeps test processes running at the same time from sharing a file in the application
    // directory, which is not temporary.
    const QString name =
        QStringLiteral("tst_json_store_%1.json").arg(QCoreApplication::applicationPid());
    const QString app_dir_file =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(name);
    const QString before_cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_->path()));
    const QString given = form == 0 ? name : form == 1 ? path(name) : kova::get_json_path(name);
    const QString expected = form == 0 ? app_dir_file : path(name);
    // Clears a leftover from an earlier run, which would otherwise be loaded or upset the
    // existence checks.
    QFile::remove(app_dir_file);
    {
        JsonStore store(given);
        QCOMPARE(store.filename(), expected);
        store.put("k", Json("v"));
    }
    // Restored before the remaining comparisons, since a failing one returns at once and would
    // leave later tests in this directory.
    QVERIFY(QDir::setCurrent(before_cwd));
    // Written out literally to pin the layout: four spaces of indent, a space after the colon and
    // no final line break.
    QCOMPARE(read_bytes(expected), QByteArray("{\n    \"k\": \"v\"\n}"));
    QCOMPARE(QFile::exists(app_dir_file), form == 0);
    QCOMPARE(QFile::exists(path(name)), form != 0);
    QFile::remove(app_dir_file);
}

// Changing the returned value, even deep inside its list, must not reach the store. The fallback
// argument counts only when the key is absent; without one, an absent key gives null.
void TstJsonStore::get_hands_back_a_copy() {
    JsonStore store(path("data.json"));
    store.put("rec", json(R"({"list": [1], "n": 1})"));
    Json copy = store.get("rec");
    copy["list"].push_back(2);
    copy["n"] = 5;
    QCOMPARE(store.get("rec"), json(R"({"list": [1], "n": 1})"));

    QVERIFY(!store.exists("missing"));
    QVERIFY(store.get("missing").is_null());
    QCOMPARE(store.get("missing", Json(7)), Json(7));
    QCOMPARE(store.get("rec", Json(7)), json(R"({"list": [1], "n": 1})"));
}

void TstJsonStore::failed_write_midway_keeps_old_file_and_memory() {
    const QString file = path("data.json");
    JsonStore store(file);
    store.put("creds", json(R"({"login": "u1"})"));
    const QByteArray old = read_bytes(file);

    // A file-size limit makes the write fail partway, as a full disk would, even for root.
    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
    rlimit small = saved;
    // 4096 bytes leave room for the small document already saved but not for the 100000-character
    // value below. Only the soft limit is lowered, so raising it again needs no privilege.
    small.rlim_cur = 4096;
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write fails with EFBIG instead, the cause expected in the log.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    LogCapture log;
    store.put("master_db", Json{{"data", std::string(100000, 'x')}});
    // The put above has already tried to save, so this is the second failure in a row. The result
    // is kept and checked after the limit and handler are restored, because a failed check would
    // return and leave both in force.
    const bool saved_despite_limit = store.save();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    QVERIFY(!saved_despite_limit);
    // One line for the run of failures, naming the file and the cause.
    QCOMPARE(log.lines(), std::vector<std::string>{"CLIENT: " + file.toStdString() +
                                                   " could not be saved (" + std::strerror(EFBIG) +
                                                   "); the changes are kept in memory and "
                                                   "written at the next change."});
    QCOMPARE(read_bytes(file), old);
    // A listing with hidden files shows that the partly written temporary was removed as well.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("data.json")});
    QCOMPARE(store.get("master_db")["data"].get<std::string>().size(), size_t(100000));

    // The put after the failure writes the complete document, including master_db, which had
    // existed in memory alone.
    store.put("other", Json(1));
    QCOMPARE(read_bytes(file),
             file_text(json(R"({"creds": {"login": "u1"}, "master_db": {"data": ")" +
                            QByteArray(100000, 'x') + R"("}, "other": 1})")));
}

// The store must not create the lost directory itself: saves fail until it is back. The next put
// then writes a, b and c, although the file that held a was deleted with the directory.
void TstJsonStore::missing_directory_then_next_put_writes() {
    const QString sub = path("sub");
    QVERIFY(QDir().mkdir(sub));
    const QString file = sub + "/data.json";
    JsonStore store(file);
    store.put("a", Json(1));
    QVERIFY(QDir(sub).removeRecursively());

    store.put("b", Json(2));
    QVERIFY(!store.save());
    QCOMPARE(store.get("b"), Json(2));

    QVERIFY(QDir().mkdir(sub));
    store.put("c", Json(3));
    QCOMPARE(read_bytes(file), file_text(json(R"({"a": 1, "b": 2, "c": 3})")));
}

void TstJsonStore::file_mode_data() {
    QTest::addColumn<int>("existing_mode"); // 0: no file yet
    QTest::newRow("new file") << 0;
    QTest::newRow("owner-only file") << 0600;
    QTest::newRow("group-readable file") << 0640;
    QTest::newRow("world-readable file") << 0644;
}

// With the umask cleared, the resulting mode is the one the store asks for and not one narrowed by
// the environment. Existing 0640 and 0644 files are tightened to 0600 by the save.
void TstJsonStore::file_mode() {
    QFETCH(int, existing_mode);
    const QString file = path("data.json");
    if (existing_mode != 0) {
        write_bytes(file, "{}");
        QVERIFY(::chmod(QFile::encodeName(file).constData(), existing_mode) == 0);
    }
    // Whatever the umask allows, the user's data is never readable by others.
    const mode_t saved_umask = ::umask(0);
    JsonStore store(file);
    store.put("k", Json(1));
    ::umask(saved_umask);
    // Both sides of QCOMPARE need the same type, hence the cast.
    QCOMPARE(static_cast<int>(mode_of(file)), 0600);
}

void TstJsonStore::foreign_path_is_neither_read_nor_replaced_data() {
    // The value picks the setup in the test: 0, 1 and 2 plant a link, with 1 leaving out its
    // target and 2 planting it after the load, and 3 changes the file's owner.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("reason");
    const QByteArray link("it is a symbolic link");
    QTest::newRow("link to a file of the user's") << 0 << link;
    QTest::newRow("dangling link") << 1 << link;
    QTest::newRow("link planted after the load") << 2 << link;
    QTest::newRow("file of another user") << 3 << QByteArray("it belongs to another user");
}

void TstJsonStore::foreign_path_is_neither_read_nor_replaced() {
    QFETCH(int, kind);
    QFETCH(QByteArray, reason);
    // Changing a file's owner to another user takes root, so this row is skipped otherwise.
    if (kind == 3 && ::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    const QString file = path("data.json");
    const QString target = path("elsewhere.json");
    const QByteArray target_content = R"({"a": "the target's own"})";
    if (kind != 1)
        write_bytes(target, target_content);
    // Used before the store opens for kinds 0 and 1, and after its first save for kind 2.
    const auto plant = [&] {
        QVERIFY(::symlink(QFile::encodeName(target).constData(),
                          QFile::encodeName(file).constData()) == 0);
    };
    if (kind == 0 || kind == 1)
        plant();
    if (kind == 3) {
        write_bytes(file, target_content);
        QVERIFY(::chown(QFile::encodeName(file).constData(), 54321, 54321) == 0);
    }

    LogCapture log;
    JsonStore store(file);
    // The store starts with no file and saves normally once, so the path is its own regular file
    // before a link takes its place. The refusal must therefore be decided again at the time of
    // saving.
    if (kind == 2) {
        QVERIFY(store.put("mine", Json(1)));
        QVERIFY(QFile::remove(file));
        plant();
    }
    QVERIFY(!store.exists("a"));
    QVERIFY(!store.put("b", Json(2)));
    QVERIFY(!store.put("c", Json(3)));
    QCOMPARE(store.get("c"), Json(3)); // memory keeps what could not be written

    if (kind != 3)
        QVERIFY(QFileInfo(file).isSymLink());
    // For the dangling link, empty bytes show that no file was created through it at the target.
    // In the other rows, the foreign content must be untouched.
    QCOMPARE(read_bytes(kind == 3 ? file : target), kind == 1 ? QByteArray() : target_content);
    // QDir::System is needed to list a link whose target does not exist; without it the dangling
    // row would seem to have an empty directory.
    QStringList names =
        QDir(dir_->path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    const QStringList expected_names =
        kind == 1 ? QStringList{"data.json"} : QStringList{"data.json", "elsewhere.json"};
    QCOMPARE(names, expected_names); // no temporary left behind
    std::vector<std::string> expected;
    // With kind 2 there was nothing foreign at the path during loading, so the refusal to read is
    // not logged and just the failed save is.
    if (kind != 2)
        expected.push_back("CLIENT: " + file.toStdString() +
                           " is neither read nor replaced: " + reason.toStdString() + ".");
    // Said once, not at every change.
    expected.push_back("CLIENT: " + file.toStdString() +
                       " could not be saved (it is not replaced: " + reason.toStdString() +
                       "); the changes are kept in memory and written at the next change.");
    QCOMPARE(log.lines(), expected);
}

// Shows that sealing applies to string values of certain fields under broker_config. The number 5
// and null are stored as they are, an empty string is sealed, and a password under meta stays
// plain.
void TstJsonStore::sealing_secret_fields() {
    const QString file = path("data.json");
    auto sealer = std::make_shared<FakeSealer>();
    const Json plain = json(R"({"broker": "X", "login": "me", "password": "pw", "api_key_val": "k",
        "secret": 5, "totp_secret": "", "access_token": null, "customer_id": "c1"})");
    {
        JsonStore store(file, sealer);
        store.put("meta", json(R"({"password": "not a broker secret"})"));
        store.put("broker_config", plain);
        // The caller gets the plain values back after the put; the sealed form is found in the
        // file.
        QCOMPARE(store.get("broker_config"), plain);
    }
    const Json sealed_doc = json(R"({"meta": {"password": "not a broker secret"},
        "broker_config": {"broker": "X", "login": "me", "password": "SEALED[wp]",
        "api_key_val": "SEALED[k]", "secret": 5, "totp_secret": "SEALED[]",
        "access_token": null, "customer_id": "c1"}})");
    QCOMPARE(read_bytes(file), file_text(sealed_doc));

    JsonStore reopened(file, sealer);
    QCOMPARE(reopened.get("broker_config"), plain);
    // Without a sealer the stored text is handed out as it stands, which also proves that the file
    // really holds the sealed form.
    JsonStore without_sealer(file);
    QCOMPARE(without_sealer.get("broker_config"), sealed_doc["broker_config"]);

    // A file from before sealing reads as plain and is sealed by the next write.
    write_bytes(file, R"({"broker_config": {"password": "old", "login": "me"}})");
    JsonStore older(file, sealer);
    QCOMPARE(older.get("broker_config"), json(R"({"password": "old", "login": "me"})"));
    // Putting an unrelated key is enough to seal the old password: "old" is written as
    // "SEALED[dlo]".
    older.put("other", Json(1));
    QCOMPARE(read_bytes(file),
             file_text(json(R"({"broker_config": {"password": "SEALED[dlo]", "login": "me"},
                                "other": 1})")));
}

// Two writers, three readers and a reloading thread share one store. Each version of rec repeats
// one number in three places, so a reader that saw parts of two versions would find them
// disagreeing.
void TstJsonStore::concurrent_readers_never_see_half_a_record() {
    const QString file = path("data.json");
    JsonStore store(file);
    store.put("rec", Json{{"a", 0}, {"b", {0, 0}}, {"c", "0"}});
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};

    // The bases keep the writers' numbers apart, 1001 to 1040 and 2001 to 2040. Both replace rec,
    // while each has an "other" key of its own.
    const auto writer = [&](int base) {
        for (int i = 1; i <= 40; ++i) {
            const int n = base + i;
            store.put("rec", Json{{"a", n}, {"b", {n, n}}, {"c", std::to_string(n)}});
            store.put("other" + std::to_string(base), JsonStore::Fields{{"n", n}});
        }
    };
    // The checks run in order and stop at the first failure, so get<int>() is reached only for an
    // integer. Failures are counted here and compared on the main thread after the joins.
    const auto reader = [&] {
        while (!done) {
            const Json rec = store.get("rec");
            const Json a = rec.is_object() ? rec.value("a", Json()) : Json();
            if (!a.is_number_integer() || rec["b"] != Json{a, a} ||
                rec["c"] != std::to_string(a.get<int>()) || !store.exists("rec"))
                ++torn;
            ++reads;
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back(reader);
    // Reloading during the puts must neither expose a partial document nor bring back an older one
    // over a newer put.
    readers.emplace_back([&] {
        while (!done)
            store.load(); // the file always holds what memory holds
    });
    std::thread w1(writer, 1000);
    std::thread w2(writer, 2000);
    w1.join();
    w2.join();
    // Set after both writers have finished, so the readers overlap with the writing; it is what
    // ends their loops, and joining them earlier would wait forever.
    done = true;
    for (auto& t : readers)
        t.join();

    QCOMPARE(torn.load(), 0);
    // Guards against a run in which no read took place and the zero above would mean nothing.
    QVERIFY(reads.load() > 0);
    const auto on_disk = kova::parse_json(read_bytes(file).toStdString());
    QVERIFY(on_disk.has_value());
    for (const auto& [k, v] : on_disk->items())
        QCOMPARE(store.get(k), v);
    // The three members are rec, other1000 and other2000; a lost update of either writer's key
    // would change the count.
    QCOMPARE(on_disk->size(), size_t(3));
}

// save() reports success and load() keeps the contents, although there is no file behind the
// store. The working directory is the empty temporary one, so a stray file written there would be
// noticed.
void TstJsonStore::in_memory_store_touches_no_file() {
    const QString before_cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_->path()));
    auto store = JsonStore::in_memory();
    store->put("meta", JsonStore::Fields{{"created", true}});
    store->put("x", Json(1));
    QVERIFY(store->save());
    store->load();
    QCOMPARE(store->get("meta"), json(R"({"created": true})"));
    QVERIFY(store->exists("x"));
    QVERIFY(store->filename().isEmpty());
    QVERIFY(QDir::setCurrent(before_cwd));
    QVERIFY(QDir(dir_->path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                .isEmpty());
}

void TstJsonStore::members_loaded_are_written_back_as_encoded_data() {
    QTest::addColumn<QByteArray>("content");
    // Parses the source and encodes it again, giving bytes in the same layout as the store's own
    // files.
    const auto canonical = [](const char* source) { return file_text(json(source)); };
    // The writer's own files: each member is taken as it was read.
    QTest::newRow("own file, tricky values") << canonical(
        R"({"s": "caf\u00e9 \ud83d\ude00 \u0000\"\\/", "n": [0, -7, 18446744073709551615,)"
        R"( 100.0, 1e-05, 1e+16, -0.0, NaN, -Infinity], "e": {"o": {}, "l": []},)"
        R"( "t": [true, false, null]})");
    QTest::newRow("own file, master") << canonical(
        R"({"meta": {"created": true, "mobile": "9000000000"}, "master_db": {"data": [)"
        R"({"ScripCode": "500325", "ScripName": "RELIANCE", "Exchange": "NSE"}, "ACC"]}})");
    // Files written by other hands: re-encoded, exactly as they always were.
    QTest::newRow("one line") << QByteArray(R"({"a": {"b": [1, 2]}, "c": "d"})");
    QTest::newRow("two-space indent") << QByteArray("{\n  \"a\": [\n    1\n  ]\n}");
    // 10000000000000000000 is above the signed 64-bit maximum of 9223372036854775807 but fits an
    // unsigned one, so it must not turn negative or lose digits.
    QTest::newRow("other number forms")
        << QByteArray(R"({"a": [1E5, 1.50, -0, 10000000000000000000]})");
    QTest::newRow("other escapes") << QByteArray(R"({"a": "\u00E9\u0041\/"})");
    QTest::newRow("raw non-ascii") << QByteArray("{\n    \"a\": \"caf\xc3\xa9\"\n}");
    // The indentation is the store's own, yet copying members as read would write "a" twice. The
    // expected document has what the parser makes of the repetition.
    QTest::newRow("repeated top-level key")
        << QByteArray("{\n    \"a\": 1,\n    \"b\": 2,\n    \"a\": 3\n}");
    // Here the repetition is inside a member, so looking at top-level keys alone would not reveal
    // that the text has to be encoded again.
    QTest::newRow("repeated nested key")
        << QByteArray("{\n    \"a\": {\n        \"k\": 1,\n        \"k\": 2\n    }\n}");
    QTest::newRow("own file plus a line break") << canonical(R"({"a": [1]})") + "\n";
}

void TstJsonStore::members_loaded_are_written_back_as_encoded() {
    QFETCH(QByteArray, content);
    const QString file = path("data.json");
    write_bytes(file, content);
    Json expected = json(content);
    QVERIFY(expected.is_object());

    JsonStore store(file);
    // Putting an unrelated key forces a save while the loaded members stay untouched, so the file
    // shows how those are written back.
    store.put("zz", Json(1));
    expected["zz"] = 1;
    QCOMPARE(read_bytes(file), file_text(expected));
    // Rows without an "a" compare null with null, as an absent key reads as null on both sides.
    QCOMPARE(store.get("a"), expected.value("a", Json()));

    // Replacing a member that was taken as read re-encodes only that one.
    if (expected.contains("a")) {
        store.put("a", Json("new"));
        expected["a"] = "new";
        QCOMPARE(read_bytes(file), file_text(expected));
    }
}

// matches_file() is true only while memory and the file are known to agree. A successful save or
// load establishes that; another writer, a change in place or a failed save ends it.
void TstJsonStore::matches_file_follows_the_file() {
    const QString file = path("data.json");
    JsonStore missing(file);
    QVERIFY(!missing.matches_file()); // no file yet: memory is all there is

    write_bytes(file, R"({"a": 1})");
    JsonStore store(file);
    QVERIFY(store.matches_file());
    QVERIFY(store.put("b", Json(2)));
    QVERIFY(store.matches_file());

    // Another writer replacing the file, or changing it in place.
    JsonStore other(file);
    QVERIFY(other.put("c", Json(3)));
    QVERIFY(!store.matches_file());
    store.load();
    QVERIFY(store.matches_file());
    {
        QFile f(file);
        // Appending one space leaves the same file and still valid JSON but changes its size, so a
        // check for a replaced file alone would miss it.
        QVERIFY(f.open(QIODevice::Append));
        f.write(" ");
    }
    QVERIFY(!store.matches_file());
    store.load();
    QVERIFY(store.matches_file());

    // A failed save leaves memory ahead of the file, even once the file is back.
    const QString aside = dir_->path() + "-aside";
    // Renaming the whole directory makes the put fail without touching the file. Once it is
    // renamed back, the file is just as it was, but memory also holds d.
    QVERIFY(QDir().rename(dir_->path(), aside));
    QVERIFY(!store.put("d", Json(4)));
    QVERIFY(QDir().rename(aside, dir_->path()));
    QVERIFY(!store.matches_file());
    // A plain save with no further change is enough to bring the two together again.
    QVERIFY(store.save());
    QVERIFY(store.matches_file());

    QVERIFY(!JsonStore::in_memory()->matches_file());
}

// The callback runs for an absent key too and receives a null pointer, so callers must test it
// before use.
void TstJsonStore::read_hands_the_value_in_place() {
    const QString file = path("data.json");
    JsonStore store(file);
    store.put("list", json("[1, 2.5, \"x\"]"));
    bool seen_missing = false;
    store.read("absent", [&](const Json* value) { seen_missing = value == nullptr; });
    QVERIFY(seen_missing);
    // Copied out and compared afterwards, since a failed check inside the callback returns from
    // the callback only. If it were not called, seen would stay null and the comparison would
    // fail.
    Json seen;
    store.read("list", [&](const Json* value) {
        QVERIFY(value);
        seen = *value;
    });
    QCOMPARE(seen, json("[1, 2.5, \"x\"]"));
}

// What a save that was killed leaves beside the file is removed when the store is opened
// again, and nothing else is: not a running save's file, not another file's, not a link.
void TstJsonStore::killed_saves_leave_no_temporary_data() {
    QTest::addColumn<QString>("name"); // %1: the pid of the row's process
    QTest::addColumn<int>("process");  // 0: ended, 1: this one, 2: the parent (running)
    QTest::addColumn<int>("kind");     // 0: file, 1: link to a file outside, 2: directory
    QTest::addColumn<bool>("removed");

    // The name is made of a dot, the store's file name, a pid, a counter and .tmp. The rows below
    // change one part at a time to show that a near match is left alone.
    const QString temp = ".data.json.%1.7.tmp";
    QTest::newRow("ended process") << temp << 0 << 0 << true;
    QTest::newRow("ended process, first save") << ".data.json.%1.0.tmp" << 0 << 0 << true;
    QTest::newRow("running process") << temp << 2 << 0 << false;
    // A temporary with the test's own pid may belong to a save in progress in this process, so it
    // counts as running.
    QTest::newRow("this process") << temp << 1 << 0 << false;
    QTest::newRow("another file's") << ".other.json.%1.7.tmp" << 0 << 0 << false;
    // This begins with ".data.json." as well, so matching the prefix and suffix alone would delete
    // the temporary of a different file, data.json.bak.
    QTest::newRow("a longer name's") << ".data.json.bak.%1.7.tmp" << 0 << 0 << false;
    QTest::newRow("no counter") << ".data.json.%1.tmp" << 0 << 0 << false;
    QTest::newRow("counter not a number") << ".data.json.%1.x.tmp" << 0 << 0 << false;
    QTest::newRow("more after the suffix") << ".data.json.%1.7.tmp.old" << 0 << 0 << false;
    QTest::newRow("not hidden") << "data.json.%1.7.tmp" << 0 << 0 << false;
    QTest::newRow("link") << temp << 0 << 1 << false;
    QTest::newRow("directory") << temp << 0 << 2 << false;
}

void TstJsonStore::killed_saves_leave_no_temporary() {
    QFETCH(QString, name);
    QFETCH(int, process);
    QFETCH(int, kind);
    QFETCH(bool, removed);
    // The parent serves as a running process other than this one; the ended child gives a pid that
    // no longer belongs to a process.
    const pid_t pid = process == 0 ? ended_pid() : process == 1 ? ::getpid() : ::getppid();
    const QString file = path("data.json");
    write_bytes(file, R"({"a": 1})");
    const QString temp = path(name.arg(pid));
    const QString outside = path("outside.json");
    // Cut off in the middle of a key, and with a different value for a, so mistaking it for the
    // real file would be noticed.
    const QByteArray half_written = R"({"a": 2, "b)";
    if (kind == 0) {
        write_bytes(temp, half_written);
    } else if (kind == 1) {
        write_bytes(outside, half_written);
        QVERIFY(::symlink(QFile::encodeName(outside).constData(),
                          QFile::encodeName(temp).constData()) == 0);
    } else {
        QVERIFY(QDir().mkdir(temp));
    }

    LogCapture log;
    JsonStore store(file);
    QCOMPARE(store.get("a"), Json(1));
    // exists() follows links, so isSymLink() is asked too in order to count the link itself as
    // present.
    QCOMPARE(QFileInfo(temp).exists() || QFileInfo(temp).isSymLink(), !removed);
    if (kind == 1) {
        QVERIFY(QFileInfo(temp).isSymLink());
        // Neither the link nor the file it points to may be touched, even though the name and the
        // ended pid match.
        QCOMPARE(read_bytes(outside), half_written);
    }
    const std::vector<std::string> expected =
        removed ? std::vector<std::string>{"CLIENT: Removed " + temp.toStdString() +
                                           ", left by a save that did not finish."}
                : std::vector<std::string>{};
    QCOMPARE(log.lines(), expected);
    // The store's own saves still work beside whatever was left alone.
    QVERIFY(store.put("b", Json(2)));
    // A second store reads the value, so it comes from the file and not from the first store's
    // memory.
    QCOMPARE(JsonStore(file).get("b"), Json(2));
}

// Provides a QCoreApplication without a GUI, which path_resolution needs for the application
// directory. The moc output is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TstJsonStore)
#include "tst_json_store.moc"
