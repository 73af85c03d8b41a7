/*
 * Supplies two broker records as JSON objects, plus a helper that turns an expected BrokerError
 * into text a test can compare. The records are const, so a test that needs a variant changes a
 * copy.
 */
#pragma once

#include "broker/broker_error.h"
#include "storage/json_text.h"

#include <QString>

#include <functional>

// Stored broker records and helpers shared by the broker tests.
namespace kova::test {

inline const Json angel_record{{"broker", "ANGELONE"},
                               {"login", "A123"},
                               {"password", "1234"},
                               {"api_key_val", "angel-api-key-1"},
                               {"secret", ""},
                               {"totp_secret", "JBFHX9CSUMMI2IFV"},
                               {"access_token", "angel-jwt-token-1"},
                               {"customer_id", "A123"}};

// Here customer_id is a number, while angel_record holds it as a string, so code that reads both
// has to cope with either type.
inline const Json sharekhan_record{{"broker", "SHAREKHAN"},
                                   {"login", "LOGIN1"},
                                   {"password", "secret-password"},
                                   {"api_key_val", "sk-api-key-1"},
                                   {"secret", "sk-secret-key-0123456789abcdef0123"},
                                   {"totp_secret", ""},
                                   {"access_token", "sk-access-token-1"},
                                   {"customer_id", 12345}};

// The text of the BrokerError that `call` raises, or "" when it raises none.
inline QString failure_of(const std::function<void()>& call) {
    // Only BrokerError is caught; another exception passes on to the caller. An error with an
    // empty message looks the same as no error.
    try {
        call();
    } catch (const BrokerError& e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

} // namespace kova::test
