#pragma once

#include "script_catalog.h"
#include "storage/json_text.h"

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kova::test {
class FakeBroker;
}

namespace kova::demo {

// The broker values of the demo; the README gives the same. Any login id works with them,
// and each login id has a book of its own.
inline constexpr const char* kPaperLoginId = "DEMO1";
inline constexpr const char* kPaperPassword = "1234";
inline constexpr const char* kPaperApiKey = "kova-demo-api-key";
inline constexpr const char* kPaperTotpSecret = "JBSWY3DPEHPK3PXP";
// Sharekhan's secret key must be 32 bytes: it is the cipher key of the token exchange.
inline constexpr const char* kPaperSecretKey = "kova-demo-secret-key-32-bytes-00";

struct PaperOptions {
    int port = 9002; // 0 picks a free one
    std::chrono::seconds session_life{8 * 3600};
    double opening_cash = 1000000.0;
    // The broker values it accepts: the demo's own unless a caller needs others.
    std::string password = kPaperPassword;
    std::string api_key = kPaperApiKey;
    std::string totp_secret = kPaperTotpSecret;
    std::string secret_key = kPaperSecretKey; // 32 bytes
    // Where the session tokens are kept, so that a restarted demo still knows the sessions it
    // gave out, as a broker back from an outage does; empty keeps them in memory only.
    std::string sessions_file;
};

// Both brokers' REST APIs on 127.0.0.1, trading against the demo market: market orders fill at
// once at the script's last price, limit orders wait until the price crosses them. Books,
// positions, holdings and funds live in memory per login id; a restart starts them fresh
// (sessions are kept across it when `sessions_file` is set).
class PaperBroker {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    PaperBroker(const ScriptCatalog& catalog, PaperOptions options, Clock clock = {});
    ~PaperBroker();
    PaperBroker(const PaperBroker&) = delete;
    PaperBroker& operator=(const PaperBroker&) = delete;

    bool start();
    void stop();
    int port() const;
    QString root() const;

    // New last prices by script code; limit orders that the move crosses fill at their price.
    void update_prices(const std::vector<std::pair<std::string, double>>& prices);

    // The served HTTP side, for tests that read what arrived.
    kova::test::FakeBroker& http();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kova::demo
