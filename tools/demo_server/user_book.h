#pragma once

#include "storage/json_text.h"

#include <QString>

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

// Signed-up users in a JSON file of the demo's own, plus the built-in demo account.
// Passwords are kept as salted hashes, never as typed.
class UserBook {
public:
    struct Outcome {
        bool ok = false;
        std::string message; // the refusal the client shows, or a greeting
        UserRecord user;
    };

    explicit UserBook(QString path);

    Outcome sign_up(const std::string& mobile, const std::string& name, const std::string& broker,
                    const std::string& password);
    Outcome log_in(const std::string& mobile, const std::string& password) const;

    static std::string password_hash(const std::string& salt, const std::string& password);

private:
    bool save() const;

    QString path_;
    Json users_ = Json::object(); // mobile -> {name, broker, salt, password_sha256}
};

} // namespace kova::demo
