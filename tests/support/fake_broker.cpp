/*
 * Serves canned broker answers over HTTP or HTTPS on the loopback address and keeps a record of
 * what was asked. Server threads enter Impl::serve, which stores the request, wakes waiters, calls
 * the observer, gets a Reply from Impl::answer and writes it out. An answer is looked for among
 * the queued entries first, then the scripted ones, then the built-ins. Test threads change the
 * script and read the record while the server runs, so that state sits behind one mutex, and
 * handlers and the observer are called with it released. The body limit must be set before start,
 * and stop joins the listening thread.
 */
#include "fake_broker.h"

#include <QDateTime>
#include <QLocale>

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <regex>
#include <thread>

namespace kova::test {

// These strings also serve as regular expressions in install_built_ins, so a path with a special
// character such as a dot would need escaping there.
const std::string FakeBroker::angel_login = "/rest/auth/angelbroking/user/v1/loginByPassword";
const std::string FakeBroker::angel_place_order = "/rest/secure/angelbroking/order/v1/placeOrder";
const std::string FakeBroker::angel_modify_order = "/rest/secure/angelbroking/order/v1/modifyOrder";
const std::string FakeBroker::angel_cancel_order = "/rest/secure/angelbroking/order/v1/cancelOrder";
const std::string FakeBroker::angel_order_book = "/rest/secure/angelbroking/order/v1/getOrderBook";
const std::string FakeBroker::angel_rms = "/rest/secure/angelbroking/user/v1/getRMS";
const std::string FakeBroker::angel_holding = "/rest/secure/angelbroking/portfolio/v1/getHolding";
const std::string FakeBroker::angel_position = "/rest/secure/angelbroking/order/v1/getPosition";
const std::string FakeBroker::angel_candles =
    "/rest/secure/angelbroking/historical/v1/getCandleData";
// Apart from the orders and token paths these are prefixes: the built-in routes add patterns for
// the segments that follow.
const std::string FakeBroker::sharekhan_orders = "/skapi/services/orders";
const std::string FakeBroker::sharekhan_funds = "/skapi/services/limitstmt";
const std::string FakeBroker::sharekhan_holdings = "/skapi/services/holdings";
const std::string FakeBroker::sharekhan_trades = "/skapi/services/trades";
const std::string FakeBroker::sharekhan_reports = "/skapi/services/reports";
const std::string FakeBroker::sharekhan_candles = "/skapi/services/historical";
const std::string FakeBroker::sharekhan_access_token = "/skapi/services/access/token";

namespace {

// The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
// char may hold.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The status is a boolean here but the number 200 in sharekhan_ok, so the two envelopes cannot be
// swapped.
Json angel_ok(Json data) {
    return Json{{"status", true}, {"message", "SUCCESS"}, {"errorcode", ""}, {"data", data}};
}

Json sharekhan_ok(const std::string& message, Json data) {
    return Json{{"status", 200},
                {"message", message},
                {"timestamp", "2024-01-02T10:00:00+05:30"},
                {"data", data}};
}

// The answer to a request whose body is not taken, or none (0) when it may be read. Decided
// from the head alone, before a byte of the body is read.
int body_refusal(const httplib::Request& req, std::size_t max_body) {
    // A chunked body has no size to judge beforehand, so it is refused even when a Content-Length
    // comes with it.
    if (req.has_header("Transfer-Encoding"))
        return 411;
    // The order of the tests below matters: std::stoull throws on text without digits and on
    // overflow, so it only sees 1 to 18 digits, which fit in 64 bits. With a limit of 1000, "1000"
    // passes while "1001" and "abc" get 413.
    const std::string length = req.get_header_value("Content-Length");
    if (length.empty())
        return 0;
    // More digits than the limit has, or a value over it.
    if (length.find_first_not_of("0123456789") != std::string::npos || length.size() > 18 ||
        std::stoull(length) > max_body)
        return 413;
    return 0;
}

void refuse_large_bodies(httplib::Server& server, std::size_t max_body) {
    // Captures nothing and is copied into both handlers, which are called long after this function
    // has returned.
    const auto refuse = [](int status, httplib::Response& res) {
        res.status = status;
        res.set_content(status == 411 ? "A request body needs a Content-Length.\n"
                                      : "The request body is too large.\n",
                        "text/plain");
    };
    server.set_pre_routing_handler(
        [max_body, refuse](const httplib::Request& req, httplib::Response& res) {
            // Unhandled lets routing go on to serve. A refused request ends here, so it is neither
            // recorded nor shown to the observer.
            const int status = body_refusal(req, max_body);
            if (status == 0)
                return httplib::Server::HandlerResponse::Unhandled;
            refuse(status, res);
            return httplib::Server::HandlerResponse::Handled;
        });
    // A client that asks first is told before it sends the body at all.
    server.set_expect_100_continue_handler(
        [max_body, refuse](const httplib::Request& req, httplib::Response& res) {
            const int status = body_refusal(req, max_body);
            if (status == 0)
                return 100;
            refuse(status, res);
            return status;
        });
    // A second guard, should a body ever reach the reader.
    server.set_payload_max_length(max_body);
    // The body of a refused request is left unread, where the server would take it for the
    // next request's head (and read it whole to find a line end): one request a connection.
    server.set_keep_alive_max_count(1);
}

} // namespace

// The server's handler and some built-ins hold a raw pointer to this object, so the server thread
// must be joined before it is destroyed.
struct FakeBroker::Impl {
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };

    bool tls = false;
    TlsIdentity identity;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;

    // Guards the members from stopping to send_date, except that built_ins is filled in the
    // constructor, before a second thread exists. Mutable so that const readers such as requests()
    // can lock it.
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    // Wakes replies that are being held back, so that stop need not sit out their delays.
    std::condition_variable stop_signal;
    bool stopping = false;
    std::vector<Request> requests;
    std::vector<Route> script;    // newest last
    std::deque<Route> queued;     // one answer each, oldest first
    std::vector<Route> built_ins; // the last resort
    std::function<void(const Request&)> observer;
    long long next_order = 1;
    std::chrono::seconds clock_offset{0};
    bool send_date = true;
    // Read by start without the lock; a change made while the server runs has no effect on it.
    std::size_t max_body = 0; // 0: no limit

    // regex_match needs the whole path to fit, so "/a" does not match "/a/b". The query takes no
    // part.
    static bool matches(const Route& r, const Request& req) {
        return r.method == req.method && std::regex_match(req.path, r.pattern);
    }

    // Gives 240000000000001 first and counts up. It takes the mutex itself, so the caller must not
    // hold it.
    std::string next_order_id() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::to_string(240000000000000LL + next_order++);
    }

    // Finds the handler under the lock but runs a copy of it after the lock is released.
    Reply answer(const Request& req) {
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Takes the oldest match and leaves entries for other routes in place. The erase makes
            // the iterator invalid, so the loop must end right there.
            for (auto it = queued.begin(); it != queued.end(); ++it)
                if (matches(*it, req)) {
                    handler = it->handler;
                    queued.erase(it);
                    break;
                }
            // Searched backwards so the newest entry wins: a path scripted with 500 and later with
            // 200 answers 200.
            if (!handler)
                for (auto it = script.rbegin(); it != script.rend(); ++it)
                    if (matches(*it, req)) {
                        handler = it->handler;
                        break;
                    }
            // Searched forwards, so among built-ins the first one installed wins, unlike in the
            // script.
            if (!handler)
                for (const Route& r : built_ins)
                    if (matches(r, req)) {
                        handler = r.handler;
                        break;
                    }
        }
        if (!handler)
            return Reply::json(Json{{"status", false}, {"message", "No such route"}}, 404);
        // Holding the mutex here would deadlock handlers that call next_order_id or change the
        // script. Requests on different connections can run a handler at the same time, so it must
        // guard any state of its own.
        return handler(req);
    }

    void add_built_in(const std::string& method, const std::string& pattern, Handler h) {
        built_ins.push_back({method, std::regex(pattern), std::move(h)});
    }

    // Orders are not remembered: placing one hands out an id, and the book stays empty until a
    // test scripts something else.
    void install_built_ins() {
        add_built_in("POST", angel_login, [](const Request&) {
            return Reply::json(angel_ok(Json{{"jwtToken", "fake-jwt"},
                                             {"refreshToken", "fake-refresh"},
                                             {"feedToken", "fake-feed"}}));
        });
        add_built_in("POST", angel_place_order, [this](const Request& req) {
            const Json body = req.json();
            const std::string id = next_order_id();
            return Reply::json(angel_ok(Json{{"script", body.value("tradingsymbol", "")},
                                             {"orderid", id},
                                             {"uniqueorderid", "u-" + id}}));
        });
        // Echoes the id it was sent without checking that such an order was ever placed.
        for (const std::string& path : {angel_modify_order, angel_cancel_order})
            add_built_in("POST", path, [](const Request& req) {
                return Reply::json(angel_ok(Json{{"orderid", req.json().value("orderid", "")}}));
            });
        add_built_in("GET", angel_rms, [](const Request&) {
            return Reply::json(angel_ok(Json{
                {"net", "100000.00"}, {"availablecash", "100000.00"}, {"utiliseddebits", "0.00"}}));
        });
        for (const std::string& path : {angel_holding, angel_position, angel_order_book})
            add_built_in("GET", path,
                         [](const Request&) { return Reply::json(angel_ok(Json::array())); });
        // One row inside an outer array, with the same prices and quantity as the Sharekhan candle
        // below, where they have names.
        add_built_in("POST", angel_candles, [](const Request&) {
            return Reply::json(angel_ok(Json::array(
                {Json::array({"2024-01-02T09:15:00+05:30", 100.0, 101.5, 99.5, 101.0, 1200})})));
        });

        // New, changed and cancelled orders share this path, and requestType tells them apart.
        // Only "NEW" draws a fresh id; other requests get their own orderId back, or an empty one
        // if they sent none.
        add_built_in("POST", sharekhan_orders, [this](const Request& req) {
            const Json body = req.json();
            const std::string id = body.value("requestType", "") == "NEW"
                                       ? next_order_id()
                                       : body.value("orderId", std::string());
            return Reply::json(sharekhan_ok("order", Json{{"orderId", id}}));
        });
        // The customer id may hold an encoded slash: the path is matched decoded.
        add_built_in("GET", sharekhan_funds + "/[^/]+/.+", [](const Request&) {
            // The amounts are JSON numbers here, while the Angel funds answer gives them as
            // strings.
            return Reply::json(sharekhan_ok(
                "limit_statement", Json::array({Json{{"cashPreviousSettlementExposure", 100000.0},
                                                     {"intradayMarginCash", 0.0}}})));
        });
        // The message is copied into each handler by an init-capture, because the list of pairs is
        // gone once the loop ends and the handlers live on.
        for (const auto& [path, message] :
             {std::pair<std::string, std::string>{sharekhan_holdings, "holdings"},
              {sharekhan_trades, "trades_history"},
              {sharekhan_reports, "orders_history"}})
            add_built_in("GET", path + "/[^/]+", [message = message](const Request&) {
                return Reply::json(sharekhan_ok(message, Json::array()));
            });
        add_built_in("GET", sharekhan_candles + "/[^/]+/[^/]+/[^/]+", [](const Request&) {
            return Reply::json(
                sharekhan_ok("historical", Json::array({Json{{"tradeDate", "02/01/2024"},
                                                             {"open", 100.0},
                                                             {"high", 101.5},
                                                             {"low", 99.5},
                                                             {"close", 101.0},
                                                             {"qty", 1200}}})));
        });
        // Takes any request token; tests that check the exchange script their own answer.
        add_built_in("POST", sharekhan_access_token, [](const Request&) {
            return Reply::json(sharekhan_ok(
                "access_token", Json{{"token", "fake-sk-access-token"}, {"customerId", 12345}}));
        });
    }

    // Runs on a server thread, possibly several at once; what it shares with other threads is
    // copied in or out under the mutex.
    void serve(const httplib::Request& in, httplib::Response& out) {
        Request req;
        req.method = in.method;
        req.path = in.path;
        req.target = in.target;
        // For the target "/a?x=1" the query is "x=1"; without a question mark it stays empty.
        const auto q = in.target.find('?');
        if (q != std::string::npos)
            req.query = in.target.substr(q + 1);
        // httplib adds these four entries to the headers itself; they are left out so the record
        // shows what the client sent.
        for (const auto& [name, value] : in.headers)
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                name != "LOCAL_PORT")
                req.headers.emplace_back(name, value);
        req.body = in.body;

        std::function<void(const Request&)> watch;
        {
            // Recorded before the answer is worked out, so a waiting test sees the request even
            // while its reply is held back. The observer is copied to be called without the lock,
            // which lets it call requests() itself.
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(req);
            watch = observer;
        }
        arrived.notify_all();
        if (watch)
            watch(req);

        const Reply reply = answer(req);
        // The wait releases the mutex, so other requests proceed meanwhile. If stopping is already
        // set it returns at once, and the reply is still written afterwards.
        if (reply.delay.count() > 0) {
            std::unique_lock<std::mutex> lock(mutex);
            stop_signal.wait_for(lock, reply.delay, [this] { return stopping; });
        }
        out.status = reply.status;
        // A Date among the reply's own headers, in any letter case, takes the place of the
        // generated one.
        bool dated = false;
        for (const auto& [name, value] : reply.headers) {
            out.set_header(name, value);
            dated = dated || lower(name) == "date";
        }
        std::chrono::seconds offset;
        bool date_wanted;
        {
            std::lock_guard<std::mutex> lock(mutex);
            offset = clock_offset;
            date_wanted = send_date;
        }
        // HTTP wants English day and month names in GMT, hence the C locale whatever the system
        // uses. With an offset of 90 seconds, 10:00:00 goes out as 10:01:30.
        if (!dated && date_wanted)
            out.set_header("Date",
                           QLocale::c()
                               .toString(QDateTime::currentDateTimeUtc().addSecs(offset.count()),
                                         QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                               .toStdString());
        if (!reply.chunked) {
            out.set_content(reply.body, reply.content_type.c_str());
            return;
        }
        // The provider is called after serve has returned and the reply is gone, so it owns a copy
        // of the body. Its offset is the count of bytes already written: a 9-byte body goes out as
        // 4 bytes, then 5 and the end mark. With 0 or 1 bytes half is 0, and the first call
        // finishes the body.
        out.set_chunked_content_provider(
            reply.content_type, [body = reply.body](size_t offset, httplib::DataSink& sink) {
                // Two pieces, so the reader has to join chunks.
                const size_t half = body.size() / 2;
                if (offset == 0 && half > 0)
                    sink.write(body.data(), half);
                else {
                    sink.write(body.data() + offset, body.size() - offset);
                    sink.done();
                }
                return true;
            });
    }
};

// When a header was sent more than once, the first one is returned.
std::string FakeBroker::Request::header(const std::string& name) const {
    const std::string want = lower(name);
    for (const auto& [n, v] : headers)
        if (lower(n) == want)
            return v;
    return {};
}

// Tells a header sent with an empty value from an absent one, which header() cannot.
bool FakeBroker::Request::has_header(const std::string& name) const {
    const std::string want = lower(name);
    return std::any_of(headers.begin(), headers.end(),
                       [&want](const auto& h) { return lower(h.first) == want; });
}

Json FakeBroker::Request::json() const {
    auto parsed = parse_json(body);
    return parsed ? *parsed : Json();
}

FakeBroker::Reply FakeBroker::Reply::json(const Json& value, int status) {
    Reply r;
    r.status = status;
    r.body = value.dump();
    return r;
}

FakeBroker::Reply FakeBroker::Reply::text(const std::string& body, int status) {
    Reply r;
    r.status = status;
    r.body = body;
    r.content_type = "text/plain";
    return r;
}

// Built-ins are installed once, here; reset_script does not touch them.
FakeBroker::FakeBroker() : impl_(std::make_unique<Impl>()) {
    impl_->install_built_ins();
}

// Delegates so the built-ins are there for https too. The PEM text is only parsed in start, so a
// bad certificate shows up as start returning false.
FakeBroker::FakeBroker(const TlsIdentity& identity) : FakeBroker() {
    impl_->tls = true;
    impl_->identity = identity;
}

// The thread must be joined before impl_ goes: destroying a joinable std::thread ends the program.
FakeBroker::~FakeBroker() {
    stop();
}

// Binds before the thread is started, so port() and root() are valid as soon as this returns true.
// SIGPIPE is ignored for the whole process and stays so after stop. A start after a stop builds a
// new server but keeps the script, the record and the order counter.
bool FakeBroker::start(int port) {
    // A client that gives up early closes its end; writing the late answer must not end the
    // test program.
    std::signal(SIGPIPE, SIG_IGN);
    if (impl_->tls) {
        // The BIOs read straight from the identity's strings without copying them, so those must
        // stay unchanged until the BIOs are freed.
        BIO* cert_bio = BIO_new_mem_buf(impl_->identity.cert_pem.data(),
                                        static_cast<int>(impl_->identity.cert_pem.size()));
        BIO* key_bio = BIO_new_mem_buf(impl_->identity.key_pem.data(),
                                       static_cast<int>(impl_->identity.key_pem.size()));
        X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
        if (cert && key)
            impl_->server = std::make_unique<httplib::SSLServer>(cert, key);
        // The server's TLS context holds its own references, so ours are released here. These
        // calls accept null, which covers PEM text that did not parse.
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(cert_bio);
        BIO_free(key_bio);
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    // The server is still null here when the certificate or key could not be read.
    if (!impl_->server || !impl_->server->is_valid())
        return false;
    // Limits how long an idle connection can occupy a worker, which stop would have to wait for.
    impl_->server->set_keep_alive_timeout(1);
    if (impl_->max_body > 0)
        refuse_large_bodies(*impl_->server, impl_->max_body);
    auto handler = [impl = impl_.get()](const httplib::Request& in, httplib::Response& out) {
        impl->serve(in, out);
    };
    // The patterns take any path, so unknown ones are recorded too and get the 404 from answer. A
    // method without a route, such as PATCH, does not reach serve.
    impl_->server->Get(".*", handler);
    impl_->server->Post(".*", handler);
    impl_->server->Put(".*", handler);
    impl_->server->Delete(".*", handler);
    if (port > 0)
        impl_->port = impl_->server->bind_to_port("127.0.0.1", port) ? port : 0;
    else
        impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0)
        return false;
    {
        // Clears the flag an earlier stop left set; otherwise delayed replies would go out at
        // once.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = false;
    }
    impl_->thread = std::thread([server = impl_->server.get()] { server->listen_after_bind(); });
    // A stop before the server runs would be lost and leave its thread serving for ever.
    for (int i = 0; i < 5000 && !impl_->server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return impl_->server->is_running();
}

// The order matters: held-back replies are woken first, because the listening thread only ends
// once its workers are done, and the join waits for that thread. Calling this from a handler or
// the observer would therefore wait for itself. Without a start, or a second time, there is no
// thread to join.
void FakeBroker::stop() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stop_signal.notify_all();
    if (impl_->server)
        impl_->server->stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

void FakeBroker::set_max_request_body(std::size_t bytes) {
    impl_->max_body = bytes;
}

int FakeBroker::port() const {
    return impl_->port;
}

QString FakeBroker::root() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(impl_->tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(impl_->port);
}

// The handler keeps a copy of the reply and gives it to each matching request.
void FakeBroker::set_reply(const std::string& method, const std::string& path_pattern,
                           Reply reply) {
    set_handler(method, path_pattern, [reply](const Request&) { return reply; });
}

// std::regex throws on a malformed pattern, and the script is then unchanged.
void FakeBroker::set_handler(const std::string& method, const std::string& path_pattern,
                             Handler handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->script.push_back({method, std::regex(path_pattern), std::move(handler)});
}

// With two replies queued for a path, the third request falls through to the script or the
// built-ins.
void FakeBroker::queue_reply(const std::string& method, const std::string& path_pattern,
                             Reply reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->queued.push_back(
        {method, std::regex(path_pattern), [reply](const Request&) { return reply; }});
}

// Also puts the Date header back to the real clock. Recorded requests, the observer and the order
// counter are kept.
void FakeBroker::reset_script() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->script.clear();
    impl_->queued.clear();
    impl_->clock_offset = std::chrono::seconds(0);
    impl_->send_date = true;
}

// Returns a copy, so the caller can walk through it while more requests arrive.
std::vector<FakeBroker::Request> FakeBroker::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

// Compares the path literally, not as a pattern. The lock is taken inside requests(), so it must
// not be held here.
std::vector<FakeBroker::Request> FakeBroker::requests_to(const std::string& method,
                                                         const std::string& path) const {
    std::vector<Request> out;
    for (const Request& r : requests())
        if (r.method == method && r.path == path)
            out.push_back(r);
    return out;
}

void FakeBroker::clear_requests() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->requests.clear();
}

// Counts what is already recorded since the last clear_requests, so it may return at once. To wait
// for a further request, clear first or ask for one more than the current size.
bool FakeBroker::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

// A negative offset moves the date back. It is read as the answer is written, so a reply still
// being delayed picks it up too.
void FakeBroker::set_clock_offset(std::chrono::seconds offset) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->clock_offset = offset;
}

void FakeBroker::send_date(bool send) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->send_date = send;
}

// An empty function removes the observer. A request that has already copied the old one may still
// call it after this returns, so what it captures must live on.
void FakeBroker::on_request(std::function<void(const Request&)> observer) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->observer = std::move(observer);
}

} // namespace kova::test
