/*
 * Runs the sealer, the vault and the JSON store against real files in a throw-away folder and
 * checks what ends up on disk, in memory and in the log. A vault settles on a key from a
 * credential store or a key file, makes a sealer from it, and the store uses that sealer when it
 * writes and reads its secret fields. A new vault or store object on the same folder stands for a
 * later run of the program. Where the process environment matters, the test binary starts itself
 * again with --vault-child, and main sends that process to run_child instead of the tests. Log
 * captures are opened after the set-up steps, because many checks count lines exactly.
 */
#include "storage/aes_gcm_sealer.h"
#include "storage/json_store.h"
#include "storage/log.h"
#include "storage/secret_vault.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using kova::AesGcmSealer;
using kova::Json;
using kova::JsonStore;
using kova::LogCapture;
using kova::SecretVault;

namespace {

// Both keys have the 32 bytes the sealer accepts; lengths 31 and 33 are refused in a later test.
// The second key plays the wrong key, or one planted in a key file.
const std::string k_key_a(32, 'a');
const std::string k_key_b(32, 'b');
// Shared by the child, which seals it, and the parent, which searches the sealed file for it, so
// both must be built from the same constant.
const std::string k_child_secret = "child-secret-7Qx";

// A file that is missing or cannot be opened reads as empty, the same as an empty file. Comparing
// the result with a 32-byte key therefore also proves that the file exists.
QByteArray read_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content and counts a short write as a failure. The mode of a newly created
// file is left to the umask, so tests that depend on permissions call chmod afterwards.
bool write_bytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Uses lstat, so a symbolic link is judged itself and not through its target. A failure gives 0,
// which cannot equal the 0600 or 0700 that the tests expect, so a missing file fails the check.
mode_t mode_of(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The full log line, repeated here word for word: tests compare whole lines with it, so a change
// of wording in the sealer must be made here too.
std::string unopenable_line(const std::string& field) {
    return "CLIENT: Stored secret '" + field + "' could not be opened; it loads empty.";
}

// The sealed text with its decoded payload changed by `edit`.
std::string edit_payload(const std::string& sealed, const std::function<void(QByteArray&)>& edit) {
    // The edit works on the decoded bytes and the result is encoded again. The text stays
    // well-formed base64, so a refusal comes from the payload and not from the decoding.
    const std::size_t n = std::strlen(AesGcmSealer::prefix);
    QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(sealed.substr(n)));
    edit(raw);
    return sealed.substr(0, n) + raw.toBase64().toStdString();
}

// Matches anywhere inside a line, since its main use is to prove absence: a secret in the middle
// of a longer message must count as a leak. An empty text would match the first line there is.
bool any_line_contains(const LogCapture& log, const std::string& text) {
    for (const auto& line : log.lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// With the credential store switched off, the key can come only from the file in dir. Two vaults
// made for one dir share nothing but that file.
SecretVault file_vault(const QString& dir) {
    SecretVault::Options options;
    options.use_credential_store = false;
    options.config_dir = dir;
    return SecretVault(options);
}

// ---- Child process: one vault, as a fresh run of the program would make it ----------------
//   --vault-child store <config dir> <timeout ms> <sealed file>
//   --vault-child default <sealed file>
// Seals a known value into the file, or, when the file exists, reports whether it opens.
int run_child(const QStringList& args) {
    // Stays null until one of the two argument forms matches; any other form returns before it is
    // used.
    std::shared_ptr<kova::SecretSealer> sealer;
    QString sealed_file;
    // Index 0 is the program and 1 the --vault-child switch, so the mode is at 2. value() gives an
    // empty string when the list is too short, which leads to the exit code 2 below instead of an
    // out-of-range access.
    if (args.value(2) == "store" && args.size() == 6) {
        SecretVault::Options options;
        options.config_dir = args[3];
        options.timeout_ms = args[4].toInt();
        SecretVault vault(options);
        // Asking for the source makes the vault settle on its key, so its log line and this output
        // exist even if sealing later fails.
        const auto source = vault.source();
        std::cout << "source="
                  << (source == SecretVault::Source::credential_store ? "credential_store"
                      : source == SecretVault::Source::key_file       ? "key_file"
                                                                      : "none")
                  << std::endl;
        sealer = vault.make_sealer();
        sealed_file = args[5];
    } else if (args.value(2) == "default" && args.size() == 4) {
        sealer = kova::default_secret_sealer();
        sealed_file = args[3];
    } else {
        return 2;
    }
    // Whether the file exists decides the role: a first run finds none and seals, a second run
    // with the same arguments finds it and opens. The caller must pass a path that does not exist
    // yet.
    if (QFile::exists(sealed_file)) {
        // A value that cannot be opened comes back empty, so it is reported as "different" just
        // like a wrong value.
        const std::string plain = sealer->open("password", read_bytes(sealed_file).toStdString());
        std::cout << "opened=" << (plain == k_child_secret ? "same" : "different") << std::endl;
    } else if (!write_bytes(sealed_file, QByteArray::fromStdString(sealer->seal(k_child_secret)))) {
        // Differs from the 2 for bad arguments, so a failed write can be told from a wrong call.
        return 3;
    }
    return 0;
}

// Holds standard output only. finished means more than an end in time: the child must also have
// exited normally with code 0.
struct ChildRun {
    QString out;
    bool finished = false;
};

// Blocks until the child ends or 30 seconds pass. The output is returned even after a failure, so
// that a test can show it in its message.
ChildRun run_child_process(const QString& program, const QStringList& args,
                           const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    // Keeps the channels apart: the tests search standard output for results and log lines, while
    // standard error is printed only when the child fails.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    ChildRun run;
    run.finished =
        p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    // A child that outlived the wait is killed and waited for before its output is read, so no
    // process stays behind and what it printed so far is still collected.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(2000);
    }
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    if (!run.finished)
        qWarning().noquote() << "child failed:" << run.out << p.readAllStandardError();
    return run;
}

// A child environment with no desktop, so the credential store is chosen as on a bare session.
QProcessEnvironment bare_environment(const QString& home) {
    // Begins with the real environment so that things such as PATH and library paths still work in
    // the child, then takes out what would tie it to the user's session.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries while walking it is sound. Dropping
    // the DBUS_ names matters most: with them the child could reach the real session bus and the
    // keyring of whoever runs the tests.
    for (const QString& name : env.keys())
        if (name.startsWith("DBUS_") || name.startsWith("XDG_") || name.startsWith("KDE_") ||
            name.startsWith("GNOME_") || name == "DESKTOP_SESSION" || name == "DISPLAY" ||
            name == "WAYLAND_DISPLAY")
            env.remove(name);
    // Home, configuration and data all point below the given folder, so a vault with default
    // options writes there and not into the real user's settings.
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// A credential store that answers as the test says and keeps what it is given.
class ScriptedStore : public SecretVault::CredentialStore {
public:
    using Kind = SecretVault::StoreAnswer::Kind;
    std::optional<Kind> read_fails; // else: the key held, or "not found"
    // When false, a write is turned down and held keeps its old value, as with a store that can be
    // asked but does not accept a new key.
    bool keeps_writes = true;
    // Outlives the single vaults, because the test keeps the store in a shared pointer and hands
    // it to one vault after another. That is how a key lasts from run to run.
    std::string held;
    int reads = 0;

    // A scripted failure wins over a held key, so the store can have the key and still not give
    // it. The time limit is ignored: even a scripted time-out answers at once, which keeps these
    // tests fast.
    SecretVault::StoreAnswer read(int) override {
        ++reads;
        SecretVault::StoreAnswer a;
        if (read_fails) {
            a.kind = *read_fails;
            a.reason = "scripted failure";
        } else if (held.empty()) {
            a.kind = Kind::not_found;
        } else {
            a.kind = Kind::ok;
            a.data = held;
        }
        return a;
    }
    // A refusal sets only the reason and leaves kind as StoreAnswer initialises it; success has to
    // be stated with Kind::ok.
    SecretVault::StoreAnswer write(const std::string& key, int) override {
        SecretVault::StoreAnswer a;
        if (!keeps_writes) {
            a.reason = "scripted refusal";
            return a;
        }
        held = key;
        a.kind = Kind::ok;
        return a;
    }
};

// Passing the same store to several calls plays several runs of the program with one keyring. The
// folder must stay the same too, because the vault keeps a mark and possibly a key file there.
SecretVault store_vault(const QString& dir, const std::shared_ptr<ScriptedStore>& store) {
    SecretVault::Options options;
    options.config_dir = dir;
    options.credential_store = store;
    return SecretVault(options);
}

} // namespace

// Qt Test calls each private slot as a test and takes the matching _data slot as its table of
// rows. init runs again before each row, so rows cannot see each other's files.
class TstSecretVault : public QObject {
    Q_OBJECT

private slots:
    void init();

    void round_trip_data();
    void round_trip();
    void same_value_seals_differently_each_time();
    void plain_value_from_older_file_passes_through_data();
    void plain_value_from_older_file_passes_through();
    void unopenable_value_loads_empty_data();
    void unopenable_value_loads_empty();
    void sealer_without_key_never_writes_plain_text();

    void key_file_is_private_and_reused();
    void damaged_key_file_is_kept_aside_and_replaced_data();
    void damaged_key_file_is_kept_aside_and_replaced();
    void key_file_open_to_others_is_refused_and_replaced();
    void unreadable_key_file_is_never_replaced_data();
    void unreadable_key_file_is_never_replaced();
    void no_place_for_a_key_means_nothing_is_written();
    void concurrent_first_uses_agree_on_one_key();

    void data_file_holds_no_secret_and_reads_back();
    void older_plain_data_file_is_sealed_at_next_write();
    void tampered_member_loads_empty_and_the_rest_survive();

    void credential_store_out_of_reach_data();
    void credential_store_out_of_reach();
    void credential_store_keeps_the_key_across_runs();
    void credential_store_answers_data();
    void credential_store_answers();
    void store_had_the_key_then_failed_data();
    void store_had_the_key_then_failed();
    void sealed_secrets_survive_a_run_without_the_key();
    void older_member_names_are_sealed_too();

private:
    // Gives a path inside the current test folder without creating anything there.
    QString path(const QString& name) const { return dir_->filePath(name); }
    // Deletes its folder when destroyed or replaced, so it has to live as long as any file of the
    // running test is in use.
    std::unique_ptr<QTemporaryDir> dir_;
};

// Assigning a new folder destroys the previous one with its content. If none could be created the
// check fails here, and Qt Test does not go on to the test body.
void TstSecretVault::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

// ---- The sealed form --------------------------------------------------------------------

void TstSecretVault::round_trip_data() {
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("ascii") << QByteArray("Hunter2!");
    QTest::newRow("non-ascii") << QByteArray("पासवर्ड-é-€-😀");
    // The length is given because the constructor would otherwise stop at the first NUL. The six
    // characters a, NUL, quote, b, backslash and newline plus the literal's own terminator make 7,
    // so the value also ends in a NUL.
    QTest::newRow("nul and quotes") << QByteArray("a\0\"b\\\n", 7);
    QTest::newRow("long") << QByteArray(200000, 'x');
    // A value that resembles sealed text must be sealed like any other and not be taken for
    // something already sealed.
    QTest::newRow("looks like the prefix") << QByteArray("kova-sealed");
}

void TstSecretVault::round_trip() {
    QFETCH(QByteArray, plain);
    const std::string value = plain.toStdString();
    AesGcmSealer sealer(k_key_a);
    LogCapture log;

    const std::string sealed = sealer.seal(value);
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    QVERIFY(sealed.rfind(AesGcmSealer::prefix, 0) == 0);
    // The empty value is left out because an empty string is found in any text. The search begins
    // behind the prefix, since the value "kova-sealed" would otherwise be found in the prefix
    // itself.
    if (value.size() >= 4)
        QVERIFY(sealed.find(value, std::strlen(AesGcmSealer::prefix)) == std::string::npos);
    QVERIFY(sealer.open("password", sealed) == value);
    // Any sealer with the same key opens it: nothing but the key is kept between runs.
    QVERIFY(AesGcmSealer(k_key_a).open("password", sealed) == value);
    // Successful sealing and opening must be silent; a line for each value would drown the
    // warnings other tests look for.
    QVERIFY(log.lines().empty());
}

// AES-GCM loses its protection when a nonce is used twice with one key, so each call to seal needs
// a new one. As a side effect, equal secrets cannot be recognised by equal sealed texts.
void TstSecretVault::same_value_seals_differently_each_time() {
    AesGcmSealer sealer(k_key_a);
    const std::string first = sealer.seal("same");
    const std::string second = sealer.seal("same");
    QVERIFY(first != second);
    // The nonce, the payload's first 12 bytes, is what differs.
    const std::size_t n = std::strlen(AesGcmSealer::prefix);
    // Compares the nonces themselves and not just the whole texts, so the test fails if the
    // difference came from elsewhere while the nonce was repeated.
    QVERIFY(QByteArray::fromBase64(QByteArray::fromStdString(first.substr(n))).left(12) !=
            QByteArray::fromBase64(QByteArray::fromStdString(second.substr(n))).left(12));
    // Both open although their nonces differ, because each sealed text carries its own.
    QCOMPARE(sealer.open("secret", first), std::string("same"));
    QCOMPARE(sealer.open("secret", second), std::string("same"));
}

// The last three rows come close to the prefix without matching it: no colon, other case, a
// leading space. Only an exact match at the very start may count as sealed, or an old plain value
// would load as empty.
void TstSecretVault::plain_value_from_older_file_passes_through_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("plain") << QByteArray("JBSWY3DPEHPK3PXP");
    QTest::newRow("prefix without its colon") << QByteArray("kova-sealed");
    QTest::newRow("prefix in other case") << QByteArray("KOVA-SEALED:v1:AAAA");
    QTest::newRow("prefix not at the start") << QByteArray(" kova-sealed:v1:AAAA");
}

void TstSecretVault::plain_value_from_older_file_passes_through() {
    QFETCH(QByteArray, stored);
    LogCapture log;
    QCOMPARE(AesGcmSealer(k_key_a).open("totp_secret", stored.toStdString()), stored.toStdString());
    // A sealer without a key must still read older plain files.
    QCOMPARE(AesGcmSealer("").open("totp_secret", stored.toStdString()), stored.toStdString());
    QVERIFY(log.lines().empty());
}

// Each row spoils one sealed value in one way. The secret has 16 bytes, so its payload is 12 bytes
// of nonce, 16 of ciphertext and 16 of tag, 44 in all.
void TstSecretVault::unopenable_value_loads_empty_data() {
    QTest::addColumn<QByteArray>("stored");
    const std::string secret = "TopSecretValue42";
    const std::string sealed = AesGcmSealer(k_key_a).seal(secret);
    // A negative position counts from the end: -1 with 44 bytes becomes 43, the last byte of the
    // tag. XOR with 1 turns over one bit, so the byte is certain to change.
    auto flip = [&](int at) {
        return edit_payload(sealed, [at](QByteArray& raw) {
            const int i = at < 0 ? raw.size() + at : at;
            raw[i] = static_cast<char>(raw[i] ^ 0x01);
        });
    };
    auto row = [](const char* name, const std::string& text) {
        QTest::newRow(name) << QByteArray::fromStdString(text);
    };
    row("nonce byte flipped", flip(0));
    // Byte 12 is the first one behind the 12-byte nonce, so this hits the encrypted text itself.
    row("ciphertext byte flipped", flip(12));
    row("tag byte flipped", flip(-1));
    row("truncated", edit_payload(sealed, [](QByteArray& raw) { raw.chop(1); }));
    row("byte appended", edit_payload(sealed, [](QByteArray& raw) { raw.append('\0'); }));
    // Nonce and tag need 12 + 16 = 28 bytes, so 27 is the longest payload that cannot hold both.
    // Its length has to be checked before it is split, or the split would reach outside the data.
    row("shorter than nonce and tag",
        edit_payload(sealed, [](QByteArray& raw) { raw.truncate(27); }));
    row("no payload", AesGcmSealer::prefix);
    row("bad base64", std::string(AesGcmSealer::prefix) + "!!not*base64!!");
    // Qt's default base64 decoding skips characters that do not belong, so a lenient decoder would
    // restore the good payload here. The row demands that the stored text be decoded strictly.
    row("base64 with a space", sealed.substr(0, 20) + " " + sealed.substr(20));
    // The payload is still good for this key and only the version differs. It must neither be
    // opened as if it were the known version nor be passed through as an old plain value.
    row("unknown version", "kova-sealed:v9:" + sealed.substr(std::strlen(AesGcmSealer::prefix)));
    row("another key", AesGcmSealer(k_key_b).seal(secret));
}

void TstSecretVault::unopenable_value_loads_empty() {
    QFETCH(QByteArray, stored);
    LogCapture log;
    QCOMPARE(AesGcmSealer(k_key_a).open("access_token", stored.toStdString()), std::string());
    // Compares the whole log, so exactly one line may appear, and it names the field but not its
    // content.
    QCOMPARE(log.lines(), std::vector<std::string>{unopenable_line("access_token")});
    QVERIFY(!any_line_contains(log, "TopSecretValue42"));
    // The slice takes 12 characters from position 20, so the text must reach to 32. Without the
    // condition a short row would give an empty slice, which is found in any line and would fail
    // the check.
    if (stored.size() > 32)
        QVERIFY(!any_line_contains(log, stored.mid(20, 12).toStdString()));
}

void TstSecretVault::sealer_without_key_never_writes_plain_text() {
    const std::string secret = "NoKeyNoPlainText";
    const std::string sealed = AesGcmSealer(k_key_a).seal(secret);
    // No key at all, one byte too few and one too many. A wrong length must not be padded or cut
    // to 32; the sealer counts as having no key.
    for (const std::string& bad_key : {std::string(), std::string(31, 'k'), std::string(33, 'k')}) {
        AesGcmSealer sealer(bad_key);
        QVERIFY(!sealer.has_key());
        LogCapture log;
        // With no key the answer is an empty string, so a caller that stores the result as it is
        // loses the value and does not write it in plain text.
        QCOMPARE(sealer.seal(secret), std::string());
        QCOMPARE(sealer.seal(secret), std::string());
        QCOMPARE(log.lines().size(), size_t(1)); // said once, not at every write
        // This text is intact and sealed with a good key, yet a sealer without one treats it like
        // a damaged value: empty result and the usual log line.
        QCOMPARE(sealer.open("password", sealed), std::string());
        QVERIFY(log.contains(unopenable_line("password")));
        QVERIFY(!any_line_contains(log, secret));
    }
}

// ---- The key file -----------------------------------------------------------------------

void TstSecretVault::key_file_is_private_and_reused() {
    // Neither folder exists yet, and the name contains spaces, so the vault has to create the
    // whole path itself on first use.
    const QString dir = path("config/KOVA Client Pro");
    std::string key;
    {
        LogCapture log;
        SecretVault vault = file_vault(dir);
        key = vault.key();
        QCOMPARE(key.size(), AesGcmSealer::key_size);
        QVERIFY(vault.source() == SecretVault::Source::key_file);
        QCOMPARE(vault.key(), key); // cached
        // One line in spite of three calls on the vault: the key is chosen at the first call and
        // later calls reuse the outcome.
        QCOMPARE(log.lines().size(), size_t(1));
        QVERIFY(any_line_contains(log, vault.key_file_path().toStdString()));
        // The log may name the path but not the key, so the key is searched for as raw bytes and
        // then in its two usual text forms, base64 and hex.
        QVERIFY(!any_line_contains(log, key));
        QVERIFY(!any_line_contains(log, QByteArray::fromStdString(key).toBase64().toStdString()));
        QVERIFY(!any_line_contains(log, QByteArray::fromStdString(key).toHex().toStdString()));
        QCOMPARE(vault.key_file_path(), dir + "/data-file-key");
    }
    // The comparison is exact, so the result may not vary with the umask: 0600 for the file and
    // 0700 for its folder keep other users out.
    QCOMPARE(mode_of(dir + "/data-file-key"), mode_t(0600));
    QCOMPARE(mode_of(dir), mode_t(0700));
    // The file holds the 32 raw key bytes with no encoding, header or line end, which is why its
    // size alone can show damage.
    QCOMPARE(read_bytes(dir + "/data-file-key"), QByteArray::fromStdString(key));
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"data-file-key"}); // no temporary left behind

    // The next run of the program.
    SecretVault again = file_vault(dir);
    // A separate vault object has no cached key, so an equal key proves that it was read back from
    // the file.
    QCOMPARE(again.key(), key);
    const std::string sealed = AesGcmSealer(key).seal("carried over");
    QCOMPARE(again.make_sealer()->open("secret", sealed), std::string("carried over"));
}

void TstSecretVault::damaged_key_file_is_kept_aside_and_replaced_data() {
    QTest::addColumn<QByteArray>("content"); // null: a directory in its place
    // QByteArray("") is empty but not null, while the default-constructed QByteArray() is null.
    // The test tells an empty file from a directory by this difference alone.
    QTest::newRow("empty") << QByteArray("");
    // Lengths 31 and 33 sit on both sides of the valid 32, so a check for "at least" or "at most"
    // would let one of them through.
    QTest::newRow("one byte short") << QByteArray(31, 'k');
    QTest::newRow("one byte long") << QByteArray(33, 'k');
    QTest::newRow("a directory") << QByteArray();
}

void TstSecretVault::damaged_key_file_is_kept_aside_and_replaced() {
    QFETCH(QByteArray, content);
    const QString dir = path("cfg");
    QVERIFY(QDir().mkpath(dir));
    const QString key_file = dir + "/data-file-key";
    if (content.isNull())
        QVERIFY(QDir().mkdir(key_file));
    else
        QVERIFY(write_bytes(key_file, content));

    LogCapture log;
    SecretVault vault = file_vault(dir);
    const std::string key = vault.key();
    QCOMPARE(key.size(), AesGcmSealer::key_size);
    // The returned key has to be the one on disk; otherwise values sealed in this run could not be
    // opened in the next.
    QCOMPARE(read_bytes(key_file), QByteArray::fromStdString(key));
    QCOMPARE(mode_of(key_file), mode_t(0600));

    // The end of the name is chosen by the vault, hence the wildcard. All entry types are listed
    // because in one row a directory was moved aside.
    const QStringList aside =
        QDir(dir).entryList({"data-file-key.broken-*"}, QDir::AllEntries | QDir::Hidden);
    QCOMPARE(aside.size(), 1);
    // The damaged bytes are kept unchanged, so whatever can still be recovered from them is not
    // lost.
    if (!content.isNull())
        QCOMPARE(read_bytes(dir + "/" + aside[0]), content);
    QCOMPARE(log.starting_with("CLIENT: The key file " + key_file.toStdString() +
                               " is damaged; it is kept as ")
                 .size(),
             size_t(1));
}

void TstSecretVault::key_file_open_to_others_is_refused_and_replaced() {
    const QString dir = path("cfg");
    QVERIFY(QDir().mkpath(dir));
    const QString key_file = dir + "/data-file-key";
    QVERIFY(write_bytes(key_file, QByteArray::fromStdString(k_key_b)));
    // Set explicitly, because the mode write_bytes leaves depends on the umask. The key itself has
    // the right length, so its permissions are the sole ground for refusing it.
    QVERIFY(::chmod(QFile::encodeName(key_file).constData(), 0644) == 0);

    LogCapture log;
    SecretVault vault = file_vault(dir);
    const std::string key = vault.key();
    QCOMPARE(key.size(), AesGcmSealer::key_size);
    QVERIFY(key != k_key_b); // others could have read it: it protects nothing any more
    QCOMPARE(read_bytes(key_file), QByteArray::fromStdString(key));
    QCOMPARE(mode_of(key_file), mode_t(0600));

    const QStringList aside = QDir(dir).entryList({"data-file-key.exposed-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(read_bytes(dir + "/" + aside[0]), QByteArray::fromStdString(k_key_b));
    // The old key is moved aside and also narrowed from 0644 to 0600, so the copy does not stay
    // readable for others.
    QCOMPARE(mode_of(dir + "/" + aside[0]), mode_t(0600));
    QCOMPARE(log.starting_with("CLIENT: The key file " + key_file.toStdString() +
                               " was readable by other users; it is kept as " +
                               (dir + "/" + aside[0]).toStdString())
                 .size(),
             size_t(1));
}

// The counterpart to the damaged files: here the vault cannot or must not read what is there, so
// it does not know whether a valid key exists. A new key in its place could make values sealed
// earlier impossible to open.
void TstSecretVault::unreadable_key_file_is_never_replaced_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("reason");
    // A link to itself exists, yet cannot be opened, as behind a lost mount.
    QTest::newRow("link to itself") << 0 << QByteArray("it is a symbolic link");
    // A planted link must not choose the key, however good the key it points at.
    QTest::newRow("link to a good key file") << 1 << QByteArray("it is a symbolic link");
    QTest::newRow("file of another user") << 2 << QByteArray("it belongs to another user");
}

void TstSecretVault::unreadable_key_file_is_never_replaced() {
    QFETCH(int, kind);
    QFETCH(QByteArray, reason);
    // chown to a foreign user needs root, so without it this one row is skipped while the two link
    // rows still run.
    if (kind == 2 && ::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    const QString dir = path("cfg");
    QVERIFY(QDir().mkpath(dir));
    const QString key_file = dir + "/data-file-key";
    const QString elsewhere = path("planted-key");
    // Written for every row: row 0 leaves it unused, row 1 links to it and row 2 moves it into
    // place. Length and mode are both valid, so neither can be the reason for the refusal.
    QVERIFY(write_bytes(elsewhere, QByteArray::fromStdString(k_key_b)));
    QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0600) == 0);
    // The target is relative and so resolves in the link's own folder, back to the link itself.
    // Opening it through the link can only fail, though lstat sees it.
    if (kind == 0)
        QVERIFY(::symlink("data-file-key", QFile::encodeName(key_file).constData()) == 0);
    else if (kind == 1)
        QVERIFY(::symlink(QFile::encodeName(elsewhere).constData(),
                          QFile::encodeName(key_file).constData()) == 0);
    else
        QVERIFY(QFile::rename(elsewhere, key_file) &&
                ::chown(QFile::encodeName(key_file).constData(), 54321, 54321) == 0);

    LogCapture log;
    SecretVault vault = file_vault(dir);
    QCOMPARE(vault.key(), std::string());
    QVERIFY(vault.source() == SecretVault::Source::none);
    // The entry must still be what it was: a link in rows 0 and 1, an ordinary file in row 2.
    QCOMPARE(QFileInfo(key_file).isSymLink(), kind != 2);
    // QDir::System is needed because Qt lists links that lead nowhere only with it. Exactly one
    // entry means that nothing was moved aside and no new file was made.
    QCOMPARE(QDir(dir)
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                 .size(),
             1);
    QCOMPARE(log.starting_with("CLIENT: The key file " + key_file.toStdString() +
                               " cannot be read (" + reason.toStdString() + ")")
                 .size(),
             size_t(1));
}

void TstSecretVault::no_place_for_a_key_means_nothing_is_written() {
    // A regular file where a parent folder is needed makes creation fail for root as well, which a
    // folder without write permission would not.
    QVERIFY(write_bytes(path("a-file"), "not a folder"));
    LogCapture log;
    SecretVault vault = file_vault(path("a-file/KOVA Client Pro"));
    QCOMPARE(vault.key(), std::string());
    QVERIFY(vault.source() == SecretVault::Source::none);
    QCOMPARE(log.starting_with("CLIENT: No credential store is used and the key file").size(),
             size_t(1));

    // make_sealer still returns a usable object when there is no key, so callers need no special
    // case; sealing with it just gives an empty string.
    const auto sealer = vault.make_sealer();
    QCOMPARE(sealer->seal("PlainMustNotLeak"), std::string());
    QVERIFY(!any_line_contains(log, "PlainMustNotLeak"));
}

void TstSecretVault::concurrent_first_uses_agree_on_one_key() {
    // Several threads on one vault, and several vaults on one folder as several instances of
    // the program would be: all end with the one key in the file.
    const QString dir = path("cfg");
    SecretVault shared = file_vault(dir);
    constexpr int n = 8;
    // Sized before the threads start, so the vector never moves and each thread writes to a slot
    // of its own without a lock. With n = 8 the slots 0 to 7 belong to the shared vault and 8 to
    // 15 to the separate ones.
    std::vector<std::string> keys(2 * n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] { keys[i] = shared.key(); });
        // Each of these threads makes its own vault, so a lock inside one vault object cannot
        // order them. They have to agree through the file system, as separate processes would.
        threads.emplace_back([&, i] { keys[n + i] = file_vault(dir).key(); });
    }
    // No thread may still be running when the keys and the file are read; joining also makes their
    // writes visible here.
    for (auto& t : threads)
        t.join();
    const QByteArray in_file = read_bytes(dir + "/data-file-key");
    QCOMPARE(in_file.size(), int(AesGcmSealer::key_size));
    for (const auto& key : keys)
        QCOMPARE(QByteArray::fromStdString(key), in_file);
    // Any further entry would be a temporary left by a thread that lost the race, or a key file
    // moved aside because it was seen half-written.
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"data-file-key"});
}

// ---- With the data file -----------------------------------------------------------------

namespace {

// Five of the values are secrets, each with distinctive text that can be searched for in a file.
// Broker, login and customer_id are not secret, and the last two share a value on purpose.
const JsonStore::Fields k_record = {{"broker", "ANGELONE"},
                                    {"login", "A123"},
                                    {"password", "PwPlain-1"},
                                    {"api_key_val", "ApiKeyPlain-2"},
                                    {"secret", "SecretPlain-3"},
                                    {"totp_secret", "TotpPlain4JBSWY3DP"},
                                    {"access_token", "eyJTokenPlain-5"},
                                    {"customer_id", "A123"}};

// The same record as a Json object, because that is what get returns and what the comparisons
// need.
Json record_json() {
    Json record = Json::object();
    for (const auto& [name, value] : k_record)
        record[name] = value;
    return record;
}

// Searches the raw bytes for the value of each secret field the record has; fields that are absent
// are skipped. A failing QVERIFY2 leaves only this helper, so the calling test is marked as failed
// but runs on.
void verify_no_secret_in(const QByteArray& bytes, const Json& record = record_json()) {
    for (const auto& field : JsonStore::secret_fields()) {
        if (!record.contains(field))
            continue;
        const std::string value = record[field].get<std::string>();
        QVERIFY2(!bytes.contains(QByteArray::fromStdString(value)), value.c_str());
    }
}

} // namespace

void TstSecretVault::data_file_holds_no_secret_and_reads_back() {
    const auto sealer = std::make_shared<AesGcmSealer>(k_key_a);
    const QString file = path("kova_data_9000000000.json");
    LogCapture log;
    {
        JsonStore store(file, sealer);
        store.put("broker_config", k_record);
        store.put("auto_trade", Json(true));
        // Sealing takes place on the way to the file. The store's own copy stays readable, so the
        // running program does not have to open values again.
        QCOMPARE(store.get("broker_config"), record_json()); // memory stays plain
    }
    const QByteArray raw = read_bytes(file);
    verify_no_secret_in(raw);
    // One prefix for each of password, api_key_val, secret, totp_secret and access_token. The
    // count also catches a secret that was simply left out of the file, which the search for plain
    // text would not notice.
    QCOMPARE(raw.count(AesGcmSealer::prefix), 5);
    QVERIFY(raw.contains("\"A123\"")); // login and customer id stay plain

    // A new store with a new sealer has only the file and the key to work from, so equality proves
    // the full way to disk and back.
    JsonStore again(file, std::make_shared<AesGcmSealer>(k_key_a));
    QCOMPARE(again.get("broker_config"), record_json());
    QCOMPARE(again.get("auto_trade"), Json(true));
    QVERIFY(log.lines().empty());
}

void TstSecretVault::older_plain_data_file_is_sealed_at_next_write() {
    const QString file = path("kova_data_9000000001.json");
    Json doc = Json::object();
    doc["auto_trade"] = false;
    doc["broker_config"] = record_json();
    // Written past the store, so no sealer has touched the values and the file looks like one from
    // before sealing.
    QVERIFY(write_bytes(file, QByteArray::fromStdString(kova::to_file_text(doc))));

    JsonStore store(file, std::make_shared<AesGcmSealer>(k_key_a));
    QCOMPARE(store.get("broker_config"), record_json());
    // A write of any other entry rewrites the whole file, sealed.
    store.put("auto_trade", Json(true));
    verify_no_secret_in(read_bytes(file));

    JsonStore again(file, std::make_shared<AesGcmSealer>(k_key_a));
    QCOMPARE(again.get("broker_config"), record_json());
}

void TstSecretVault::tampered_member_loads_empty_and_the_rest_survive() {
    const QString file = path("kova_data_9000000002.json");
    {
        JsonStore store(file, std::make_shared<AesGcmSealer>(k_key_a));
        store.put("broker_config", k_record);
        store.put("auto_trade", Json(true));
    }
    // The file is edited as a document and not as text, so one member changes while the rest stays
    // as the store wrote it.
    auto doc = kova::parse_json(read_bytes(file).toStdString());
    QVERIFY(doc && doc->is_object());
    // A reference into doc, so the changed text is what gets written below and can still be read
    // from it later in the test.
    Json& member = (*doc)["broker_config"]["api_key_val"];
    // The plain value has 13 characters, so its ciphertext fills bytes 12 to 24 of the payload.
    // Byte 14 is the third of them, and the tag no longer fits.
    member = edit_payload(member.get<std::string>(),
                          [](QByteArray& raw) { raw[14] = static_cast<char>(raw[14] ^ 0x20); });
    QVERIFY(write_bytes(file, QByteArray::fromStdString(kova::to_file_text(*doc))));

    LogCapture log;
    JsonStore store(file, std::make_shared<AesGcmSealer>(k_key_a));
    Json expected = record_json();
    expected["api_key_val"] = "";
    QCOMPARE(store.get("broker_config"), expected);
    QCOMPARE(store.get("auto_trade"), Json(true));
    // Exactly one line: each secret is sealed on its own, so damage to one field does not affect
    // or report the others.
    QCOMPARE(log.lines(), std::vector<std::string>{unopenable_line("api_key_val")});
    for (const auto& [name, value] : k_record)
        QVERIFY(!any_line_contains(log, value.get<std::string>()));

    // A later write of another entry keeps the unopenable text as it was, so a key that
    // comes back can still open it; replacing the record drops it.
    const std::string tampered = member.get<std::string>();
    // The store has to remember the sealed text it could not open and write that back. Writing
    // what memory holds, an empty string, would destroy the value for good.
    store.put("auto_trade", Json(false));
    auto after = kova::parse_json(read_bytes(file).toStdString());
    QCOMPARE((*after)["broker_config"]["api_key_val"].get<std::string>(), tampered);
    // This put names the record itself with an empty api_key_val, and with a working key that
    // counts as the user's decision, so the old text is not carried over.
    store.put("broker_config", expected);
    after = kova::parse_json(read_bytes(file).toStdString());
    QVERIFY((*after)["broker_config"]["api_key_val"].get<std::string>() != tampered);
    QCOMPARE(JsonStore(file, std::make_shared<AesGcmSealer>(k_key_a)).get("broker_config"),
             expected);
}

// ---- The credential store ---------------------------------------------------------------

void TstSecretVault::credential_store_out_of_reach_data() {
    QTest::addColumn<bool>("silent_bus"); // a bus that takes the connection and never answers
    QTest::addColumn<int>("timeout_ms");
    // A missing socket fails at once, so 5000 ms is only an upper limit here. The silent bus uses
    // its limit up entirely, and 300 ms keeps that row short.
    QTest::newRow("no session bus") << false << 5000;
    QTest::newRow("session bus never answers") << true << 300;
}

void TstSecretVault::credential_store_out_of_reach() {
    QFETCH(bool, silent_bus);
    QFETCH(int, timeout_ms);
    const QString bus = path("bus");
    int listener = -1;
    // The socket listens but accept is never called. The kernel completes the connection by
    // itself, so the child connects, sends its request and waits for an answer that does not come.
    if (silent_bus) {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(bus);
        // sun_path is a small fixed array. The strict comparison leaves room for the final zero,
        // which is already there because addr starts zeroed.
        QVERIFY(name.size() < int(sizeof addr.sun_path));
        std::memcpy(addr.sun_path, name.constData(), name.size());
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        QVERIFY(::listen(listener, 4) == 0);
    }
    QProcessEnvironment env = bare_environment(path("home"));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus);

    const QString config = path("cfg");
    // A separate process is used because the bus address comes from the environment, which can be
    // set cleanly for a new process but not for one that is already running.
    const ChildRun run = run_child_process(
        QCoreApplication::applicationFilePath(),
        {"--vault-child", "store", config, QString::number(timeout_ms), path("sealed")}, env);
    // Closed only after the child has ended: closing earlier would break the connection, and the
    // child would see an error in place of silence.
    if (listener >= 0)
        ::close(listener);
    QVERIFY(run.finished);
    if (!silent_bus) {
        // Nothing there to ask, and it never held a key: the key file takes its place.
        QVERIFY2(run.out.contains("source=key_file"), qPrintable(run.out));
        QVERIFY2(run.out.contains("CLIENT: The credential store gave no key ("),
                 qPrintable(run.out));
        QVERIFY(run.out.contains("; stored secrets are protected by the key file " + config +
                                 "/data-file-key."));
        QCOMPARE(mode_of(config + "/data-file-key"), mode_t(0600));
    } else {
        // A store that is there but silent may hold the key: no other key is made. The vault
        // stopped waiting at its own deadline: had the bus library's much later one come
        // first, the store would have answered with its error instead of "no answer".
        QVERIFY2(run.out.contains("source=none"), qPrintable(run.out));
        QVERIFY2(run.out.contains(QString("CLIENT: The credential store gave no key (no answer "
                                          "within %1 ms); stored secrets stay sealed as they are")
                                      .arg(timeout_ms)),
                 qPrintable(run.out));
        QVERIFY(!QFileInfo::exists(config + "/data-file-key"));
    }
}

void TstSecretVault::credential_store_keeps_the_key_across_runs() {
    // Both tools are optional on a test machine, so the test is skipped, not failed, when either
    // is absent.
    const QString daemon = QStandardPaths::findExecutable("gnome-keyring-daemon");
    const QString session = QStandardPaths::findExecutable("dbus-run-session");
    if (daemon.isEmpty() || session.isEmpty())
        QSKIP("needs gnome-keyring-daemon and dbus-run-session (packages gnome-keyring, dbus-bin)");

    // A private bus and an unlocked keyring in a throw-away home; two runs of the program.
    const QString home = path("home");
    const QString runtime = path("run");
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(runtime));
    // A runtime folder is expected to be accessible to its owner alone, and programs that keep
    // sockets there may refuse it otherwise.
    QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
    QProcessEnvironment env = bare_environment(home);
    env.insert("XDG_RUNTIME_DIR", runtime);
    const QString self = QCoreApplication::applicationFilePath();
    const QString sealed = path("sealed");
    // $0 is this binary, $1 the daemon and $2 the sealed file. The daemon reads the keyring
    // password from its input; if it fails, the script stops with 90. The && chain starts the
    // second run only after the first succeeded, and "run-end" separates their output.
    const QString script =
        "printf %s test-keyring-password | \"$1\" --unlock --components=secrets >/dev/null "
        "|| exit 90; "
        "\"$0\" --vault-child default \"$2\" && echo run-end && "
        "\"$0\" --vault-child default \"$2\"";
    // The "--" ends the options of dbus-run-session. The arguments after the script become its $0,
    // $1 and $2, so paths are passed without being quoted into the script text.
    const ChildRun run =
        run_child_process(session, {"--", "sh", "-c", script, self, daemon, sealed}, env);
    QVERIFY(run.finished);

    const QStringList runs = run.out.split("run-end\n");
    QCOMPARE(runs.size(), 2);
    QVERIFY2(runs[0].contains(
                 "CLIENT: Stored secrets are protected by a new key in the credential store."),
             qPrintable(run.out));
    // The first run speaks of "a new key" and the second of "a key". That wording is the proof
    // that the second found the stored key and did not make another.
    QVERIFY2(runs[1].contains("CLIENT: Stored secrets are protected by a key in the credential "
                              "store."),
             qPrintable(run.out));
    QVERIFY2(runs[1].contains("opened=same"), qPrintable(run.out));
    QVERIFY(!QFileInfo::exists(home + "/.config/KOVA Client Pro/data-file-key"));
    QVERIFY(read_bytes(sealed).startsWith(AesGcmSealer::prefix));
    QVERIFY(!read_bytes(sealed).contains(QByteArray::fromStdString(k_child_secret)));
}

void TstSecretVault::credential_store_answers_data() {
    using Kind = SecretVault::StoreAnswer::Kind;
    QTest::addColumn<bool>("held_before"); // an earlier run kept the key in the store
    QTest::addColumn<int>("read_fails");   // -1: the store answers
    QTest::addColumn<bool>("keeps_writes");
    QTest::addColumn<int>("source");
    QTest::addColumn<QByteArray>("log_start");
    // The enums travel through the table as plain int, which Qt Test can store in a column without
    // registering a type.
    const int none = int(SecretVault::Source::none);
    const int store = int(SecretVault::Source::credential_store);
    const int file = int(SecretVault::Source::key_file);
    const QByteArray gave_none = "CLIENT: The credential store gave no key (scripted failure); "
                                 "stored secrets stay sealed as they are";
    QTest::newRow("store holds the key") << true << -1 << true << store
                                         << QByteArray("CLIENT: Stored secrets are protected by "
                                                       "a key in the credential store.");
    QTest::newRow("store has no key: a new one goes there")
        << false << -1 << true << store
        << QByteArray("CLIENT: Stored secrets are protected by a new key in the credential store.");
    QTest::newRow("store has no key and keeps none: key file")
        << false << -1 << false << file
        << QByteArray("CLIENT: The credential store gave no key (it did not keep a new key: "
                      "scripted refusal); stored secrets are protected by the key file");
    // Never reached, and never held a key: a platform without a store.
    QTest::newRow("unreachable store that never held a key: key file")
        << false << int(Kind::failed) << true << file
        << QByteArray("CLIENT: The credential store gave no key (scripted failure); stored "
                      "secrets are protected by the key file");
    QTest::newRow("unreachable store that held the key")
        << true << int(Kind::failed) << true << none << gave_none;
    // A time-out or a refusal means that a store is there and may have a key this folder knows
    // nothing of, so even without an earlier success no other key is made.
    QTest::newRow("slow store, never held a key")
        << false << int(Kind::timed_out) << true << none << gave_none;
    QTest::newRow("locked store, never held a key")
        << false << int(Kind::denied) << true << none << gave_none;
}

void TstSecretVault::credential_store_answers() {
    QFETCH(bool, held_before);
    QFETCH(int, read_fails);
    QFETCH(bool, keeps_writes);
    QFETCH(int, source);
    QFETCH(QByteArray, log_start);
    const QString dir = path("cfg");
    auto store = std::make_shared<ScriptedStore>();
    // The past is made by a real earlier run: its vault puts a key into the store and leaves a
    // mark in the folder. The mark is a file, so later vaults can know of the key even when the
    // store does not answer.
    if (held_before) {
        QCOMPARE(store_vault(dir, store).key().size(), AesGcmSealer::key_size);
        QVERIFY(QFileInfo::exists(store_vault(dir, store).store_mark_path()));
    }
    const std::string before = store->held;
    // Applied after the earlier run, which needs a working store. The value -1 leaves the store
    // answering.
    if (read_fails >= 0)
        store->read_fails = static_cast<ScriptedStore::Kind>(read_fails);
    store->keeps_writes = keeps_writes;

    LogCapture log;
    SecretVault vault = store_vault(dir, store);
    // This first call makes the vault choose, so it has to come before the log is examined.
    QCOMPARE(int(vault.source()), source);
    QCOMPARE(log.lines().size(), size_t(1));
    QVERIFY2(log.lines()[0].rfind(log_start.toStdString(), 0) == 0, log.lines()[0].c_str());
    // The key file may exist only when it is the source; one left beside a working store would be
    // a second key.
    QCOMPARE(QFileInfo::exists(vault.key_file_path()),
             source == int(SecretVault::Source::key_file));
    if (source == int(SecretVault::Source::none))
        QCOMPARE(vault.key(), std::string());
    else if (source == int(SecretVault::Source::key_file))
        QCOMPARE(read_bytes(vault.key_file_path()), QByteArray::fromStdString(vault.key()));
    else
        QCOMPARE(vault.key(), store->held);
    if (held_before)
        QCOMPARE(store->held, before); // a store that may hold the key is never overwritten
}

void TstSecretVault::store_had_the_key_then_failed_data() {
    using Kind = SecretVault::StoreAnswer::Kind;
    QTest::addColumn<int>("failure");
    QTest::newRow("time-out") << int(Kind::timed_out);
    QTest::newRow("locked") << int(Kind::denied);
    QTest::newRow("other error") << int(Kind::failed);
}

// Plays three starts with one store, one folder and one data file: the key works, then is
// withheld, then works again. The middle start must not do anything that makes the last one fail.
void TstSecretVault::store_had_the_key_then_failed() {
    QFETCH(int, failure);
    const QString dir = path("cfg");
    const QString file = path("kova_data_9000000003.json");
    auto store = std::make_shared<ScriptedStore>();
    {
        SecretVault vault = store_vault(dir, store);
        JsonStore data(file, vault.make_sealer());
        QVERIFY(data.put("broker_config", k_record));
    }
    // Parses the file again at each call, so it shows what is on disk and not what a store has in
    // memory. A file that cannot be parsed gives a null value, which differs from any real record.
    const auto sealed_record = [&] {
        const auto doc = kova::parse_json(read_bytes(file).toStdString());
        return doc ? doc->value("broker_config", Json()) : Json();
    };
    const Json sealed_first = sealed_record();
    QVERIFY(sealed_first["password"].get<std::string>().rfind(AesGcmSealer::prefix, 0) == 0);

    // The next start: the store does not give the key.
    store->read_fails = static_cast<ScriptedStore::Kind>(failure);
    {
        LogCapture log;
        SecretVault vault = store_vault(dir, store);
        QVERIFY(vault.source() == SecretVault::Source::none);
        QCOMPARE(log.starting_with("CLIENT: The credential store gave no key (scripted failure); "
                                   "stored secrets stay sealed as they are, new ones are kept in "
                                   "memory only, and the store is asked again at the next start.")
                     .size(),
                 size_t(1));
        JsonStore data(file, vault.make_sealer());
        // What a run without the key should see: the plain fields as they were and each secret
        // field empty.
        Json expected = record_json();
        for (const auto& field : JsonStore::secret_fields())
            if (expected.contains(field))
                expected[field] = "";
        QCOMPARE(data.get("broker_config"), expected);

        // Other writes, and even new credentials typed this run, leave the sealed ones as read.
        QVERIFY(data.put("auto_trade", Json(true)));
        // Equality here means the very same sealed text. Sealing again would use a new nonce and
        // give other text, so this proves that the old values were written back untouched.
        QCOMPARE(sealed_record(), sealed_first);
        Json typed = record_json();
        typed["password"] = "TypedThisRun-6";
        QVERIFY(data.put("broker_config", typed));
        QCOMPARE(data.get("broker_config"), typed); // memory holds them for this run
        // The typed password cannot be sealed in this run, so it may not replace the sealed one on
        // disk. This differs from a run with a working key, where a put of the record does replace
        // it.
        QCOMPARE(sealed_record(), sealed_first);
        QVERIFY(!read_bytes(file).contains("TypedThisRun-6"));
    }
    QVERIFY(!QFileInfo::exists(dir + "/data-file-key"));

    // The store answers again: everything opens.
    store->read_fails.reset();
    SecretVault vault = store_vault(dir, store);
    QVERIFY(vault.source() == SecretVault::Source::credential_store);
    // The record from the first start returns, not the one typed in the second, because that was
    // kept only in memory.
    QCOMPARE(JsonStore(file, vault.make_sealer()).get("broker_config"), record_json());
}

void TstSecretVault::sealed_secrets_survive_a_run_without_the_key() {
    // Sealed values and values still plain from an older file, in a run that cannot seal.
    const QString file = path("kova_data_9000000004.json");
    {
        JsonStore store(file, std::make_shared<AesGcmSealer>(k_key_a));
        QVERIFY(store.put("broker_config", k_record));
    }
    auto doc = kova::parse_json(read_bytes(file).toStdString());
    (*doc)["broker_config"]["totp_secret"] = "OlderPlainTotp";
    QVERIFY(write_bytes(file, QByteArray::fromStdString(kova::to_file_text(*doc))));
    {
        // An empty key gives a sealer that can neither seal nor open, yet still passes old plain
        // values through.
        JsonStore keyless(file, std::make_shared<AesGcmSealer>(std::string()));
        QCOMPARE(keyless.get("broker_config")["totp_secret"], Json("OlderPlainTotp"));
        QVERIFY(keyless.put("meta", Json(1)));
    }
    auto after = kova::parse_json(read_bytes(file).toStdString());
    // Covers both kinds at once: sealed fields keep their text, and the old plain totp_secret is
    // neither emptied nor dropped. Blanking what cannot be sealed would lose the only copy.
    QCOMPARE((*after)["broker_config"], (*doc)["broker_config"]);

    Json expected = record_json();
    expected["totp_secret"] = "OlderPlainTotp";
    QCOMPARE(JsonStore(file, std::make_shared<AesGcmSealer>(k_key_a)).get("broker_config"),
             expected);
}

void TstSecretVault::older_member_names_are_sealed_too() {
    const QString file = path("kova_data_9000000005.json");
    // Uses the names api_key and secret_key where the current record has api_key_val and secret;
    // both pairs have to be treated as secret.
    const Json older = Json{{"broker", "SHAREKHAN"},
                            {"login", "L1"},
                            {"api_key", "OlderApiKey-7"},
                            {"secret_key", "OlderSecretKey-8"}};
    QVERIFY(write_bytes(
        file, QByteArray::fromStdString(kova::to_file_text(Json{{"broker_config", older}}))));
    JsonStore store(file, std::make_shared<AesGcmSealer>(k_key_a));
    QCOMPARE(store.get("broker_config"), older); // read as plain, for the broker dialog
    QVERIFY(store.put("auto_trade", Json(true)));
    const QByteArray raw = read_bytes(file);
    QVERIFY(!raw.contains("OlderApiKey-7"));
    QVERIFY(!raw.contains("OlderSecretKey-8"));
    // Two secrets, two prefixes: broker and login stay plain, and both values are still present in
    // sealed form.
    QCOMPARE(raw.count(AesGcmSealer::prefix), 2);
    QCOMPARE(JsonStore(file, std::make_shared<AesGcmSealer>(k_key_a)).get("broker_config"), older);
}

// The switch is examined before Qt Test sees the arguments, which it would reject as unknown. Both
// paths need the application object, which also supplies the argument list for run_child.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--vault-child") == 0)
        return run_child(app.arguments());
    TstSecretVault test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_secret_vault.moc"
