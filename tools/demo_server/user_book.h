#pragma once

#include "storage/json_text.h"

#include <QString>

#include <functional>
#include <mutex>
#include <string>

namespace kova::demo {

// The account that works without signing up; the README gives the same values.
inline constexpr const char* kDemoMobile = "9999900000";
inline constexpr const char* kDemoPassword = "demo123";
inline constexpr const char* kDemoName = "Demo Trader";
inline constexpr const char* kDemoBroker = "ANGELONE";

struct UserRecord {
    std::string mobile;
    std::string name;
    std::string broker;
};

// Signed-up users in a JSON file of the demo's own (readable by its owner only), plus the
// built-in demo account. Passwords are kept as salted PBKDF2-HMAC-SHA256 hashes, never as typed;
// a record of the older salted-SHA-256 form still logs in and is rewritten in the new form then.
// Safe for several threads; the slow hash runs outside the book's lock, so logins hash side by
// side.
class UserBook {
public:
    struct Outcome {
        bool ok = false;
        std::string message; // the refusal the client shows, or a greeting
        UserRecord user;
    };

    // The work factor of new hashes; each record keeps its own, so it can be raised later.
    static constexpr int kDefaultIterations = 600000;

    // Lower-case hex of the hash of the password with the given salt bytes and work factor.
    using Hash = std::function<std::string(const std::string& salt, const std::string& password,
                                           int iterations)>;

    // Null `hash`: password_hash.
    explicit UserBook(QString path, int iterations = kDefaultIterations, Hash hash = {});

    Outcome sign_up(const std::string& mobile, const std::string& name, const std::string& broker,
                    const std::string& password);
    // Not const: a record in the older form is upgraded on its first successful login.
    Outcome log_in(const std::string& mobile, const std::string& password);

    // Lower-case hex of PBKDF2-HMAC-SHA256 over the password with the given salt bytes.
    static std::string password_hash(const std::string& salt, const std::string& password,
                                     int iterations);

private:
    bool save_locked() const;
    Json new_record(const std::string& name, const std::string& broker,
                    const std::string& password) const;

    QString path_;
    int iterations_;
    Hash hash_;
    mutable std::mutex mutex_; // guards users_ and the file
    // mobile -> {name, broker, salt (hex), iterations, password_pbkdf2_sha256}; older records
    // hold {name, broker, salt, password_sha256}.
    Json users_ = Json::object();
};

} // namespace kova::demo
