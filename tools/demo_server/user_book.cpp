/*
 * Keeps the demo's accounts in a JSON object keyed by mobile, read once at construction and
 * written back as a whole after each change. Signing up and logging in look at users_ under the
 * mutex, run the slow hash without it, then lock again and check once more before they change
 * anything, because another thread may have been there in between. A change that cannot be saved
 * is undone in memory, so users_ keeps matching what the last successful save wrote. The built-in
 * demo account is handled apart and never enters users_.
 */
#include "user_book.h"

#include "storage/log.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/stat.h>

#include <algorithm>
#include <limits>

namespace kova::demo {

namespace {

// Strips the ends only, so spaces inside a name survive; text of nothing but white space becomes
// empty, which sign_up() refuses.
std::string trimmed(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

// Constant time, so the time of a refusal tells nothing about the stored hash.
bool same_text(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The form of the first version of this file: SHA-256 over salt and password, once.
std::string legacy_sha256(const std::string& salt, const std::string& password) {
    // The salt goes in as the text the record holds, whereas the PBKDF2 form decodes it from hex
    // first. Mixing the two up would lock out the users of one form.
    return QCryptographicHash::hash(QByteArray::fromStdString(salt + password),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

} // namespace

UserBook::UserBook(QString path, int iterations, Hash hash)
    : path_(std::move(path)), iterations_(std::max(1, iterations)),
      hash_(hash ? std::move(hash) : Hash(&UserBook::password_hash)) {
    QFile f(path_);
    // No file yet is an ordinary first start: users_ stays an empty object and the first save
    // creates the file.
    if (!f.exists())
        return;
    if (!f.open(QIODevice::ReadOnly)) {
        log_line("DEMO: Cannot read the users file " + f.fileName() +
                 "; starting with no signed-up users.");
        return;
    }
    const QByteArray text = f.readAll();
    const auto parsed = parse_json(std::string_view(text.constData(), std::size_t(text.size())));
    // Later lookups by mobile need "users" to be an object. The single records are not checked
    // here; log_in() copes with malformed ones itself.
    if (!parsed || !parsed->is_object() || !parsed->contains("users") ||
        !parsed->at("users").is_object()) {
        log_line("DEMO: The users file " + f.fileName() +
                 " is not readable JSON; starting with no signed-up users.");
        return;
    }
    users_ = parsed->at("users");
}

std::string UserBook::password_hash(const std::string& salt, const std::string& password,
                                    int iterations) {
    unsigned char digest[32];
    // OpenSSL takes the lengths as int, so longer input is refused before the casts. Each failure
    // gives an empty text, which callers must treat as "no hash"; success gives 64 hex digits.
    if (iterations < 1 || password.size() > std::size_t(std::numeric_limits<int>::max()) ||
        salt.size() > std::size_t(std::numeric_limits<int>::max()) ||
        PKCS5_PBKDF2_HMAC(password.data(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), int(salt.size()),
                          iterations, EVP_sha256(), int(sizeof digest), digest) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), int(sizeof digest))
        .toHex()
        .toStdString();
}

// Takes no lock, since it reads only iterations_ and hash_, which are set once in the constructor.
// A null result means that the salt or the hash failed, and both callers test for it.
Json UserBook::new_record(const std::string& name, const std::string& broker,
                          const std::string& password) const {
    unsigned char salt[16];
    if (RAND_bytes(salt, int(sizeof salt)) != 1)
        return Json();
    const std::string salt_bytes(reinterpret_cast<const char*>(salt), sizeof salt);
    // Hashed with the 16 raw salt bytes, while the record stores them as 32 hex digits; log_in()
    // has to decode them to get the same hash.
    const std::string hash = hash_(salt_bytes, password, iterations_);
    if (hash.empty())
        return Json();
    Json record = Json::object();
    record["name"] = name;
    record["broker"] = broker;
    record["salt"] = QByteArray::fromStdString(salt_bytes).toHex().toStdString();
    record["iterations"] = iterations_;
    record["password_pbkdf2_sha256"] = hash;
    return record;
}

UserBook::Outcome UserBook::sign_up(const std::string& mobile_in, const std::string& name_in,
                                    const std::string& broker_in, const std::string& password) {
    const std::string mobile = trimmed(mobile_in);
    const std::string name = trimmed(name_in);
    const std::string broker = trimmed(broker_in);
    // The password is trimmed only for this test. It is hashed as typed, so spaces at its ends
    // count at login too.
    if (mobile.empty() || name.empty() || broker.empty() || trimmed(password).empty())
        return {false, "All fields are required.", {}};
    if (broker != "SHAREKHAN" && broker != "ANGELONE")
        return {false, "Unknown broker: " + broker + ".", {}};
    const Outcome taken{false, "Mobile number is already registered.", {}};
    const auto is_taken = [this, &mobile] {
        // Reads users_, so the caller must hold mutex_. The demo mobile counts as taken although
        // it has no record.
        return mobile == kDemoMobile || users_.contains(mobile);
    };
    {
        // An early look that spares the cost of the hash for a mobile already taken.
        std::lock_guard<std::mutex> lock(mutex_);
        if (is_taken())
            return taken;
    }

    Json record = new_record(name, broker, password);
    if (record.is_null())
        return {false, "The demo server could not store the account.", {}};
    std::lock_guard<std::mutex> lock(mutex_);
    // Someone else may have signed up with the mobile while this one was hashed.
    if (is_taken())
        return taken;
    users_[mobile] = std::move(record);
    if (!save_locked()) {
        // Without this the account would work until a restart and then be gone.
        users_.erase(mobile);
        return {false, "The demo server could not store the account.", {}};
    }
    return {true, "Registration successful. Please log in.", {mobile, name, broker}};
}

UserBook::Outcome UserBook::log_in(const std::string& mobile_in, const std::string& password) {
    const std::string mobile = trimmed(mobile_in);
    if (mobile == kDemoMobile) {
        if (password != kDemoPassword)
            return {false, "Incorrect password.", {}};
        return {true, "Login successful.", {mobile, kDemoName, kDemoBroker}};
    }
    // A copy, so the hash can run unlocked and the upgrade below can tell whether the record
    // changed meanwhile.
    Json record;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = users_.find(mobile);
        if (!mobile.empty() && it != users_.end())
            record = *it;
    }
    // Still null when the mobile was not found; an entry in the file that is no object ends here
    // too.
    if (!record.is_object())
        return {false, "Mobile number is not registered.", {}};
    const UserRecord user{mobile, text_member(record, "name"), text_member(record, "broker")};
    const std::string salt = text_member(record, "salt");
    const std::string stored = text_member(record, "password_pbkdf2_sha256");
    if (!stored.empty()) {
        const auto count = record.find("iterations");
        // The count comes from the file and is cast to int below, so it must be a whole number
        // from 1 to the largest int.
        if (count == record.end() || !count->is_number_integer() || count->get<long long>() < 1 ||
            count->get<long long>() > std::numeric_limits<int>::max())
            return {false, "Incorrect password.", {}};
        const std::string computed =
            hash_(QByteArray::fromHex(QByteArray::fromStdString(salt)).toStdString(), password,
                  int(count->get<long long>()));
        if (computed.empty() || !same_text(computed, stored))
            return {false, "Incorrect password.", {}};
        return {true, "Login successful.", user};
    }
    const std::string legacy = text_member(record, "password_sha256");
    // A record with neither kind of hash refuses every password.
    if (legacy.empty() || !same_text(legacy_sha256(salt, password), legacy))
        return {false, "Incorrect password.", {}};
    // The password is known only now, so this is the moment to move the record to the slow hash.
    Json upgraded = new_record(user.name, user.broker, password);
    // A failed upgrade does not fail the login: the old record stays, and the next login tries
    // again.
    if (!upgraded.is_null()) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Looked up afresh, because the iterator from the first lock may no longer be valid.
        const auto it = users_.find(mobile);
        // Left as it is when the record changed meanwhile.
        if (it != users_.end() && *it == record) {
            *it = std::move(upgraded);
            if (save_locked())
                log_line("DEMO: Upgraded the stored password hash of " + mobile + ".");
            else
                *it = std::move(record);
        }
    }
    return {true, "Login successful.", user};
}

// The caller holds mutex_. QSaveFile writes to a temporary file and renames it on commit(), so a
// failure leaves the previous file whole.
bool UserBook::save_locked() const {
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly)) {
        log_line("DEMO: Cannot write the users file " + path_ + ": " + f.errorString());
        return false;
    }
    // Owner only, before a byte is written; the rename keeps it for the file itself.
    if (::fchmod(f.handle(), S_IRUSR | S_IWUSR) != 0) {
        log_line("DEMO: Cannot restrict the users file " + path_ + " to its owner.");
        f.cancelWriting();
        return false;
    }
    const std::string text = to_file_text(Json{{"users", users_}});
    // The result needs no check here, as commit() fails after a write error.
    f.write(text.data(), qint64(text.size()));
    if (!f.commit()) {
        log_line("DEMO: Cannot write the users file " + path_ + ": " + f.errorString());
        return false;
    }
    return true;
}

} // namespace kova::demo
