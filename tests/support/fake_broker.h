#pragma once

#include "self_signed_cert.h"
#include "storage/json_text.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kova::test {

// Both brokers' REST APIs, as far as the client calls them, served on 127.0.0.1 from a
// thread of its own. It records every request and answers from a scripted table, falling
// back to built-in answers of the right shape (an accepted order, empty books). Shared by
// tests, benchmarks and the demo server, which grows it into a paper broker.
class FakeBroker {
public:
    struct Request {
        std::string method;
        std::string path;   // percent-decoded
        std::string target; // path and query as sent
        std::string query;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;

        // Case-insensitive; empty when absent.
        std::string header(const std::string& name) const;
        bool has_header(const std::string& name) const;
        // The body as JSON; null when it is not JSON.
        Json json() const;
    };

    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        // Held back this long before answering; cut short when the broker stops.
        std::chrono::milliseconds delay{0};
        // Sent in chunks instead of with a length.
        bool chunked = false;
        // Sent besides the content type, e.g. a Location of a redirect.
        std::vector<std::pair<std::string, std::string>> headers;

        static Reply json(const Json& value, int status = 200);
        static Reply text(const std::string& body, int status = 200);
    };

    using Handler = std::function<Reply(const Request&)>;

    // Plain http.
    FakeBroker();
    // https with the given certificate.
    explicit FakeBroker(const TlsIdentity& identity);
    ~FakeBroker();
    FakeBroker(const FakeBroker&) = delete;
    FakeBroker& operator=(const FakeBroker&) = delete;

    // Requests whose body is over `bytes` get 413 without the body being read, and a body
    // without a length (in chunks) gets 411: a peer cannot make the server hold a body of any
    // size. Set before start; none by default.
    void set_max_request_body(std::size_t bytes);

    // Listens on 127.0.0.1, on a free port when `port` is 0; false when it cannot.
    bool start(int port = 0);
    void stop();
    int port() const;
    // "http://127.0.0.1:<port>" or "https://...": the API root of either broker.
    QString root() const;

    // Requests whose method and whole path match (the path as an ECMAScript regular
    // expression) get this answer from now on; the newest matching entry wins.
    void set_reply(const std::string& method, const std::string& path_pattern, Reply reply);
    void set_handler(const std::string& method, const std::string& path_pattern, Handler handler);
    // Answers the next matching request only; queued answers go first, in order.
    void queue_reply(const std::string& method, const std::string& path_pattern, Reply reply);
    // Drops every scripted answer, back to the built-in ones.
    void reset_script();

    std::vector<Request> requests() const;
    std::vector<Request> requests_to(const std::string& method, const std::string& path) const;
    void clear_requests();
    // Waits until at least `count` requests have arrived; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Called on a server thread for every request as it arrives, before it is answered.
    void on_request(std::function<void(const Request&)> observer);
    // Every answer carries an HTTP Date, as real servers' do: this machine's clock moved by
    // `offset`, or none at all.
    void set_clock_offset(std::chrono::seconds offset);
    void send_date(bool send);

    // The paths the client calls.
    static const std::string angel_login;
    static const std::string angel_place_order;
    static const std::string angel_modify_order;
    static const std::string angel_cancel_order;
    static const std::string angel_order_book;
    static const std::string angel_rms;
    static const std::string angel_holding;
    static const std::string angel_position;
    static const std::string angel_candles;
    static const std::string sharekhan_orders;
    static const std::string sharekhan_funds;    // + "/{exchange}/{customerId}"
    static const std::string sharekhan_holdings; // + "/{customerId}"
    static const std::string sharekhan_trades;   // + "/{customerId}"
    static const std::string sharekhan_reports;  // + "/{customerId}"
    static const std::string sharekhan_candles;  // + "/{exchange}/{scripCode}/{interval}"
    static const std::string sharekhan_access_token;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kova::test
