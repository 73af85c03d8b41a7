/*
 * Copies a JSON message for the log with its secrets starred out. The copy is made recursively:
 * arrays and objects are rebuilt member by member, other values are returned unchanged, and the
 * message passed in is not altered.
 */
#include "log_mask.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace kova::demo {

namespace {

// The match is exact and case-sensitive, which is why both "api_key" and "apiKey" are listed.
bool is_secret_key(const std::string& key) {
    static const char* const secrets[] = {"password",      "broker_password", "access_token",
                                          "api_key",       "secret_key",      "totp_secret",
                                          "totp",          "jwtToken",        "refreshToken",
                                          "feedToken",     "token",           "requestToken",
                                          "request_token", "apiKey"};
    return std::any_of(std::begin(secrets), std::end(secrets),
                       [&key](const char* s) { return key == s; });
}

bool is_blank(const Json& v) {
    return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
}

} // namespace

Json masked_for_log(const Json& message) {
    if (message.is_array()) {
        Json out = Json::array();
        for (const Json& v : message)
            out.push_back(masked_for_log(v));
        return out;
    }
    if (!message.is_object())
        return message;
    Json out = Json::object();
    for (auto it = message.begin(); it != message.end(); ++it) {
        // A secret member that holds an object or array is replaced whole, not searched; a blank
        // one falls through and is copied as it is.
        if (is_secret_key(it.key()) && !is_blank(it.value()))
            out[it.key()] = "****";
        else
            out[it.key()] = masked_for_log(it.value());
    }
    return out;
}

} // namespace kova::demo
