#pragma once

#include <stdexcept>
#include <string>

namespace kova {

// A broker call that did not come back with the broker's answer: no connection, no answer in
// time, a refused certificate, a body that is not JSON, or one of the broker refusals that
// must stop the caller (an expired session, a rate limit). The text says which.
class BrokerError : public std::runtime_error {
public:
    // Whether the request may have reached the broker: it was written out before the
    // connection failed or the time ran out, or something answered that was not the broker's
    // answer. An order that failed so may have been placed.
    enum class Delivery { NotSent, MaybeSent };

    explicit BrokerError(const std::string& what, Delivery delivery = Delivery::NotSent)
        : std::runtime_error(what), delivery_(delivery) {}

    Delivery delivery() const { return delivery_; }
    bool maybe_sent() const { return delivery_ == Delivery::MaybeSent; }

private:
    Delivery delivery_;
};

// The broker refused because its request rate was exceeded.
class RateLimitError : public BrokerError {
public:
    using BrokerError::BrokerError;
};

// The broker refused the session's access token (HTTP 401 or 403, or its token codes): the
// session has ended, whatever the words.
class SessionExpiredError : public BrokerError {
public:
    using BrokerError::BrokerError;
};

// The words a rate-limit failure carries once a candle fetch passes it up.
inline constexpr const char* too_many_requests = "Too Many Requests";

} // namespace kova
