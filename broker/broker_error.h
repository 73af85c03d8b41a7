#pragma once

#include <stdexcept>
#include <string>

namespace kova {

// A broker call that did not come back with the broker's answer: no connection, no answer in
// time, a refused certificate, a body that is not JSON, or one of the broker refusals that
// must stop the caller (an expired session, a rate limit). The text says which.
class BrokerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The broker refused because its request rate was exceeded.
class RateLimitError : public BrokerError {
public:
    using BrokerError::BrokerError;
};

// The words a rate-limit failure carries once a candle fetch passes it up.
inline constexpr const char* too_many_requests = "Too Many Requests";

} // namespace kova
