/*
 * Runs UserBook on a users file in a temporary directory and checks both its answers and the JSON
 * it leaves on disk. Tests that need records either sign users up or write the file by hand, then
 * read it back to see what was stored. A second UserBook on the same path plays a restarted
 * server, which has only the file to go by. A file changed by hand is written before the book that
 * has to read it is made.
 */
#include "storage/json_text.h"
#include "tools/demo_server/user_book.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace kova;
using namespace kova::demo;

namespace {

constexpr int kFewIterations = 1000; // the work factor is stored per record; tests keep it low

// Returns the "users" member, or a null Json when the file cannot be opened, does not parse, is
// not an object or has no such member.
Json read_users(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return Json();
    const QByteArray text = f.readAll();
    // The view borrows the bytes of text, which must stay alive until parsing is done.
    const auto parsed = parse_json(std::string_view(text.constData(), std::size_t(text.size())));
    return parsed && parsed->is_object() ? parsed->value("users", Json()) : Json();
}

// Replaces the whole file. A failed QVERIFY in here marks the test as failed but returns only from
// this helper, so the calling test runs on.
void write_users(const QString& path, const Json& users) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const std::string text = to_file_text(Json{{"users", users}});
    f.write(text.data(), qint64(text.size()));
}

// Compares for equality instead of testing single bits, so one extra group, other or execute
// permission is enough to fail. Qt reports the owner's rights a second time as those of the
// current user, which is why both sets are listed.
bool owner_only(const QString& path) {
    return QFileInfo(path).permissions() == (QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadUser | QFileDevice::WriteUser);
}

} // namespace

class TestUserBook : public QObject {
    Q_OBJECT
private slots:
    // A new directory for each test removes the old one with its users file, so every test starts
    // without users.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        path_ = dir_->filePath("users.json");
    }

    // Guards against a hash that is something else under the same name.
    void hash_is_pbkdf2_hmac_sha256() {
        // The salt is the first argument and the password the second; swapping them changes the
        // digest. One iteration keeps the expected value independent of the work factor used
        // elsewhere.
        QCOMPARE(UserBook::password_hash("salt", "passwd", 1),
                 std::string("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"));
    }

    void signed_up_user_is_stored_slowly_hashed_and_private() {
        UserBook book(path_, kFewIterations);
        QVERIFY(book.sign_up("9123456780", "Asha Rao", "SHAREKHAN", "s3cret!").ok);
        QVERIFY(owner_only(path_));

        const Json record = read_users(path_).value("9123456780", Json());
        QCOMPARE(record.value("iterations", 0), kFewIterations);
        QCOMPARE(record.value("salt", std::string()).size(), std::size_t(32));
        QVERIFY(!record.contains("password_sha256"));
        // Searches the raw bytes of the file, so the password is found under whatever member name
        // it might be stored.
        const QByteArray file = [&] {
            QFile f(path_);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(!file.contains("s3cret!"));

        // Two users with one password get different salts and hashes.
        QVERIFY(book.sign_up("9123456781", "Ravi", "ANGELONE", "s3cret!").ok);
        const Json other = read_users(path_).value("9123456781", Json());
        QVERIFY(other.value("salt", std::string()) != record.value("salt", std::string()));

        // A fresh book (a restart) logs in with the stored record, and only with its password.
        UserBook again(path_);
        // This book was made without kFewIterations, so the login works only if the count of 1000
        // comes from the record and not from the book.
        QVERIFY(again.log_in("9123456780", "s3cret!").ok);
        QCOMPARE(again.log_in("9123456780", "s3cret").message, std::string("Incorrect password."));
    }

    void file_written_through_a_wider_mode_becomes_private() {
        write_users(path_, Json::object());
        // Starts from a file that group and others can read. A book that wrote into it and kept
        // its mode would leave it so; signing up has to narrow it.
        QVERIFY(QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadGroup | QFileDevice::ReadOther));
        UserBook book(path_, kFewIterations);
        QVERIFY(book.sign_up("9123456780", "Asha Rao", "SHAREKHAN", "pw").ok);
        QVERIFY(owner_only(path_));
    }

    void older_record_logs_in_and_is_upgraded() {
        // Salted SHA-256 of "salt-1" + "old pass", the form of earlier users files.
        const std::string legacy =
            QCryptographicHash::hash("salt-1old pass", QCryptographicHash::Sha256)
                .toHex()
                .toStdString();
        write_users(path_, {{"9000000001",
                             {{"name", "Old User"},
                              {"broker", "ANGELONE"},
                              {"salt", "salt-1"},
                              {"password_sha256", legacy}}}});

        UserBook book(path_, kFewIterations);
        QCOMPARE(book.log_in("9000000001", "wrong").message, std::string("Incorrect password."));
        // A failed login must leave the old hash alone. Upgrading at that point would store a hash
        // of the wrong password.
        QVERIFY(read_users(path_)["9000000001"].contains("password_sha256"));

        // The new hash needs the plain password, which is known only during a login that matches,
        // so the upgrade happens here.
        const auto ok = book.log_in("9000000001", "old pass");
        QVERIFY(ok.ok);
        QCOMPARE(ok.user.name, std::string("Old User"));
        const Json record = read_users(path_)["9000000001"];
        QVERIFY(!record.contains("password_sha256"));
        QVERIFY(record.contains("password_pbkdf2_sha256"));
        // The upgrade replaces the hash members only; the rest of the record has to survive the
        // rewrite.
        QCOMPARE(record.value("name", std::string()), std::string("Old User"));
        QCOMPARE(record.value("broker", std::string()), std::string("ANGELONE"));
        QVERIFY(owner_only(path_));

        // The old hash is gone by now, so this login rests on the upgraded record alone.
        UserBook restarted(path_);
        QVERIFY(restarted.log_in("9000000001", "old pass").ok);
        QVERIFY(!restarted.log_in("9000000001", "wrong").ok);
    }

    // Qt Test runs the function of the same name without "_data" once for each of these rows.
    void damaged_work_factor_refuses_data() {
        QTest::addColumn<QString>("iterations"); // JSON text of the stored member
        QTest::newRow("zero") << "0";
        QTest::newRow("negative") << "-5";
        // The right number in the wrong type: text must not be converted.
        QTest::newRow("text") << "\"1000\"";
        // Larger than a 32-bit int can hold, so a careless conversion could turn it into some
        // other count.
        QTest::newRow("too large") << "99999999999";
        // An empty string is not JSON; the test takes it as a request to erase the member.
        QTest::newRow("missing") << "";
    }
    void damaged_work_factor_refuses() {
        QFETCH(QString, iterations);
        UserBook book(path_, kFewIterations);
        QVERIFY(book.sign_up("9123456780", "Asha Rao", "SHAREKHAN", "pw").ok);
        Json users = read_users(path_);
        if (iterations.isEmpty())
            users["9123456780"].erase("iterations");
        else
            users["9123456780"]["iterations"] = *parse_json(iterations.toStdString());
        write_users(path_, users);
        UserBook damaged(path_, kFewIterations);
        // The password is the right one, so the refusal can come only from the damaged count. The
        // user sees the same message as for a wrong password.
        QCOMPARE(damaged.log_in("9123456780", "pw").message, std::string("Incorrect password."));
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

QTEST_GUILESS_MAIN(TestUserBook)
#include "tst_user_book.moc"
