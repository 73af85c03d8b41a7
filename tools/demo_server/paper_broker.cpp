/*
 * Answers the HTTP calls of two broker APIs, a browser login and an order form out of one
 * in-memory book per login. Handlers set by install() turn a session token, or a login id with its
 * password, into an account, act on it, and shape the same orders and positions into each API's
 * replies. New orders pass through place(), while fill() and try_limit() settle them against the
 * last prices; update_prices() brings new prices and retries pending limits. One mutex guards this
 * shared state, and most helpers expect the handler to hold it. Sessions can survive a restart
 * through a JSON file, but orders and positions do not.
 */
#include "paper_broker.h"

#include "broker/sharekhan_auth.h"
#include "broker/totp.h"
#include "log_mask.h"
#include "storage/json_store.h"
#include "storage/log.h"
#include "tests/support/fake_broker.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>

namespace kova::demo {

using test::FakeBroker;
using Request = FakeBroker::Request;
using Reply = FakeBroker::Reply;

namespace {

const std::string kAngelSecure = "/rest/secure/angelbroking/";
const std::string kLoginPage = "/skapi/auth/login.html";
const std::string kLandingPage = "/skapi/auth/landing.html";
const std::string kTerminalPage = "/paper/order";

// A fixed offset of 19800 seconds is enough because India has no daylight saving time, and it
// needs no time zone database on the machine.
QTimeZone india() {
    return QTimeZone(5 * 3600 + 30 * 60);
}

Json angel_ok(Json data) {
    return Json{{"status", true}, {"message", "SUCCESS"}, {"errorcode", ""}, {"data", data}};
}

// The refusal is told by the body, with "status" false and an error code; no HTTP status is passed
// here, unlike in angel_bad_token(), which passes 403.
Reply angel_refusal(const std::string& message, const std::string& code) {
    log_line("PAPER: Refused: " + message + " (" + code + ").");
    return Reply::json(
        Json{{"status", false}, {"message", message}, {"errorcode", code}, {"data", nullptr}});
}

// The broker's answer to a list with nothing in it: a refusal in form, but nothing went wrong,
// so it is not logged at every poll.
Reply angel_empty(const std::string& code) {
    return Reply::json(Json{{"status", false},
                            {"message", "No Data Available"},
                            {"errorcode", code},
                            {"data", nullptr}});
}

// The keys differ from the other Angel One refusals: "success" and "errorCode" stand here in place
// of "status" and "errorcode", so code that reads this reply must look for both spellings.
Reply angel_bad_token() {
    log_line(std::string("PAPER: Refused: unknown or expired session token."));
    return Reply::json(Json{{"success", false},
                            {"message", "Invalid Token"},
                            {"errorCode", "AG8001"},
                            {"data", ""}},
                       403);
}

std::string iso_now(const QDateTime& now) {
    return now.toTimeZone(india()).toString(Qt::ISODate).toStdString();
}

Json sharekhan_ok(const QDateTime& now, const std::string& message, Json data) {
    return Json{{"status", 200}, {"message", message}, {"timestamp", iso_now(now)}, {"data", data}};
}

// The same status goes into the body and onto the HTTP reply, so the two agree whichever one the
// client looks at.
Reply sharekhan_refusal(const std::string& message, int status = 400,
                        const std::string& type = "input_error") {
    log_line("PAPER: Refused: " + message + '.');
    return Reply::json(Json{{"status", status}, {"message", message}, {"errorType", type}}, status);
}

// Clients may send a field as text or as a number, and both come out alike: 10 and "10" give "10".
// A missing field, a null, a boolean, a list or an object gives an empty text. Integers are tested
// before numbers in general, because is_number() is true for them too.
std::string text_of(const Json& body, const char* key) {
    if (!body.is_object() || !body.contains(key))
        return {};
    const Json& v = body[key];
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_number_integer())
        return std::to_string(v.get<long long>());
    if (v.is_number())
        return to_wire_text(v);
    return {};
}

double number_of(const Json& body, const char* key, double fallback = 0) {
    const std::string t = text_of(body, key);
    if (t.empty())
        return fallback;
    bool ok = false;
    const double v = QString::fromStdString(t).trimmed().toDouble(&ok);
    return ok ? v : fallback;
}

std::string money(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f", std::abs(v) < 0.005 ? 0.0 : v);
    return buf;
}

double cents(double v) {
    return std::round(v * 100) / 100;
}

// Text that came with a request passes through here before it is put into a page. The double quote
// is escaped along with the angle brackets and the ampersand, which matters where the text sits
// inside a value attribute.
std::string html_escape(const std::string& s) {
    return QString::fromStdString(s).toHtmlEscaped().toStdString();
}

Reply html(const std::string& body, int status = 200) {
    Reply r = Reply::text("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Paper broker"
                          "</title></head><body style=\"font-family:sans-serif;max-width:36em;"
                          "margin:3em auto\">" +
                              body + "</body></html>",
                          status);
    // Set after Reply::text() so that the browser renders the page instead of showing its source.
    r.content_type = "text/html; charset=utf-8";
    return r;
}

// Each byte gives two digits, its high half first, so 0xa7 becomes "a7" and 24 bytes become 48
// characters. The generator is shared state, so callers hold the mutex.
std::string random_hex(std::mt19937_64& rng, int bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        const auto b = static_cast<unsigned>(rng() & 0xff);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Gives the length of a bar in minutes, 0 for daily bars and -1 for an interval it does not know.
// Callers must test for -1 before they pass the value to candles(), where 0 has its own meaning.
int interval_minutes(const std::string& interval) {
    static const std::map<std::string, int> angel{
        {"ONE_MINUTE", 1},      {"THREE_MINUTE", 3},   {"FIVE_MINUTE", 5}, {"TEN_MINUTE", 10},
        {"FIFTEEN_MINUTE", 15}, {"THIRTY_MINUTE", 30}, {"ONE_HOUR", 60},   {"ONE_DAY", 0}};
    const auto it = angel.find(interval);
    if (it != angel.end())
        return it->second;
    const QString s = QString::fromStdString(interval).toLower();
    if (s == QLatin1String("daily") || s == QLatin1String("day"))
        return 0;
    if (s.endsWith(QLatin1String("minute"))) {
        bool ok = false;
        // Cutting the six letters of "minute" leaves the number: "15minute" gives 15, and a bare
        // "minute" leaves nothing to convert and ends as -1. The upper bound of 375 is the length
        // in minutes of the 9:15 to 15:30 session that candles() uses.
        const int n = s.left(s.size() - 6).toInt(&ok);
        if (ok && n > 0 && n <= 375)
            return n;
    }
    return -1;
}

} // namespace

struct PaperBroker::Impl {
    enum class Side { Buy, Sell };

    // An order starts as open and moves once, to complete, cancelled or rejected, after which
    // nothing changes it. Fills take the whole quantity at once, so there is no state for a
    // partial fill and the reports work out filled quantities from the status.
    struct Order {
        std::string id;
        std::string unique_id;
        bool sharekhan = false;
        std::string login;
        std::string code;
        std::string symbol;
        std::string exchange;
        std::string product;
        Side side = Side::Buy;
        bool limit = false;
        long long quantity = 0;
        double price = 0;   // the limit, 0 for a market order
        double average = 0; // the fill price
        std::string status; // open, complete, cancelled, rejected
        std::string text;
        std::string tag; // Angel One's ordertag, kept as the client gave it
        QDateTime placed;
        QDateTime updated;
    };

    // Buys and sells are summed apart and never netted off, so the net quantity and the profit can
    // be worked out at any time. Buying 10 at 100 and selling 4 at 110 with the last price at 105
    // gives 440 - 1000 + 6 * 105 = 70, which is 40 from the sold part and 30 from the rest.
    struct Position {
        std::string code, symbol, exchange, product;
        long long buy_qty = 0, sell_qty = 0;
        double buy_value = 0, sell_value = 0;
    };

    struct Account {
        std::string login;
        long long customer_id = 0;
        double cash = 0;
        // Orders live by value in a vector, so a pointer to one lasts only until the next order is
        // added to the same account.
        std::vector<Order> orders;
        // The product is part of the key, so the same script held for delivery and for intraday
        // makes two separate positions.
        std::map<std::pair<std::string, std::string>, Position> positions; // (code, product)
    };

    struct Session {
        std::string login;
        std::chrono::system_clock::time_point expires;
    };

    // Links a browser login to the token exchange that follows it. login_submit() creates the
    // entry and access_token() erases it on success, so it serves for one session only.
    struct RequestToken {
        std::string login;
        std::chrono::system_clock::time_point expires;
    };

    // Held by reference, so the catalog must outlive the broker.
    const ScriptCatalog& catalog;
    PaperOptions options;
    Clock clock;
    FakeBroker http;

    // Guards the maps, the order counter and the generator below. It is not recursive: handlers
    // and update_prices() lock it once, and a helper that locked it again while they hold it would
    // break that rule.
    std::mutex mutex;
    std::mt19937_64 rng{std::random_device{}()};
    // Holds the last price pushed for each code; price_of() turns to the catalog for codes that
    // are not in here.
    std::map<std::string, double> prices;
    std::map<std::string, Account> accounts; // by login id
    std::map<long long, std::string> customers;
    std::map<std::string, Session> sessions; // by token
    std::map<std::string, RequestToken> request_ids;
    // Shared by all accounts, so an order id is unique in the whole broker and not just within one
    // login.
    long long next_order = 1;

    // Stays null when no sessions file is configured, which makes save_sessions() do nothing.
    std::unique_ptr<JsonStore> session_store;

    Impl(const ScriptCatalog& c, PaperOptions o, Clock k)
        : catalog(c), options(o),
          clock(k ? std::move(k) : [] { return std::chrono::system_clock::now(); }) {
        // The options and the clock are already set at this point, and loading needs both. No lock
        // is taken, because no other thread can know the object yet.
        if (!options.sessions_file.empty())
            load_sessions();
    }

    static qint64 ms_of(std::chrono::system_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    }

    // The live sessions of an earlier run, each with its login's customer id; an entry that is
    // not one is skipped.
    void load_sessions() {
        session_store = std::make_unique<JsonStore>(QString::fromStdString(options.sessions_file));
        session_store->load();
        const Json kept = session_store->get("sessions", Json::object());
        if (!kept.is_object())
            return;
        const qint64 now_ms = ms_of(clock());
        bool dropped = false;
        for (const auto& [token, entry] : kept.items()) {
            // Presence and type are tested before any value is read, because get() throws on a
            // value of the wrong type and one bad entry would then stop the others from loading.
            if (!entry.is_object() || !entry.contains("login") || !entry["login"].is_string() ||
                !entry.contains("expires_ms") || !entry["expires_ms"].is_number_integer() ||
                !entry.contains("customer_id") || !entry["customer_id"].is_number_integer()) {
                dropped = true;
                continue;
            }
            const qint64 expires_ms = entry["expires_ms"].get<qint64>();
            // A session that ends exactly now counts as ended, by the same rule that
            // session_login() applies.
            if (expires_ms <= now_ms) {
                dropped = true;
                continue;
            }
            const std::string login = entry["login"].get<std::string>();
            Account& a = account(login);
            const long long customer_id = entry["customer_id"].get<long long>();
            // account() has just given the login a fresh customer id, while the client may still
            // hold the stored one next to its token. The stored id is put back and the fresh
            // mapping removed, for example 100001 replaced by 100003. An id that already belongs
            // to another login is left where it is.
            if (a.customer_id != customer_id && !customers.count(customer_id)) {
                customers.erase(a.customer_id);
                a.customer_id = customer_id;
                customers[customer_id] = login;
            }
            sessions[token] = {login, std::chrono::system_clock::time_point(
                                          std::chrono::milliseconds(expires_ms))};
        }
        if (dropped) // ended ones stay ended, whatever the clock does next
            save_sessions();
        if (!sessions.empty())
            log_line("PAPER: " + std::to_string(sessions.size()) +
                     " session(s) of the last run still live; their books start fresh.");
    }

    // Callers hold the mutex.
    void save_sessions() {
        if (!session_store)
            return;
        // The whole set is written anew each time, so erased sessions vanish from the file without
        // a step of their own. account() may add to the accounts but not to the sessions, so the
        // map being walked stays as it is.
        Json kept = Json::object();
        for (const auto& [token, session] : sessions)
            kept[token] = Json{{"login", session.login},
                               {"expires_ms", ms_of(session.expires)},
                               {"customer_id", account(session.login).customer_id}};
        // A failed write is only logged. The sessions go on working in memory and are merely
        // missing after a restart.
        if (!session_store->put("sessions", std::move(kept)))
            log_line("PAPER: Could not keep the sessions in " + options.sessions_file + '.');
    }

    // The time comes from the injected clock and is expressed in India time, so the stamps on
    // orders and the date used for historical bars do not depend on the zone of the machine.
    QDateTime now() const {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock().time_since_epoch())
                .count();
        return QDateTime::fromMSecsSinceEpoch(ms, india());
    }

    // Callers hold the mutex.
    Account& account(const std::string& login) {
        auto it = accounts.find(login);
        if (it != accounts.end())
            return it->second;
        // The first use of a login opens its account with the opening cash. The id counts the
        // accounts that exist before this one is added, so the first gets 100001 and the second
        // 100002. The reference returned stays valid when more accounts come, as a map does not
        // move its entries.
        Account a;
        a.login = login;
        a.cash = options.opening_cash;
        a.customer_id = 100001 + static_cast<long long>(accounts.size());
        customers[a.customer_id] = login;
        return accounts.emplace(login, std::move(a)).first->second;
    }

    // An empty result means that neither the pushed prices nor the catalog know the code, which
    // place() and the candle routes take as the sign to refuse it.
    std::optional<double> price_of(const std::string& code) const {
        const auto it = prices.find(code);
        if (it != prices.end())
            return it->second;
        if (const CatalogScript* s = catalog.find_code(code))
            return s->price;
        return std::nullopt;
    }

    std::string new_session(const std::string& login) {
        // Each login gets a further token and earlier ones of the same login stay valid until they
        // expire, so several clients can share an account. The session is saved at once, so a
        // restart right after the login does not lose it.
        const std::string token = "paper-" + random_hex(rng, 24);
        sessions[token] = {login, clock() + options.session_life};
        save_sessions();
        return token;
    }

    // The login of a live session, or empty.
    std::string session_login(const std::string& token) {
        const auto it = sessions.find(token);
        if (it == sessions.end())
            return {};
        // Sessions are not swept by a timer; an old one is noticed when its token is next
        // presented. It is then erased and the file rewritten, so that a restart cannot bring it
        // back.
        if (clock() >= it->second.expires) {
            log_line("PAPER: A session token expired; the client must log in again.");
            sessions.erase(it);
            save_sessions();
            return {};
        }
        return it->second.login;
    }

    bool totp_matches(const std::string& given, std::int64_t unix_seconds) const {
        // The codes of the previous, the current and the next 30-second step are accepted, which
        // allows for clocks that differ a little and for typing time. At second 1000 the codes for
        // 970, 1000 and 1030 would match.
        for (int step : {-1, 0, 1})
            if (totp_code(QString::fromStdString(options.totp_secret), unix_seconds + step * 30)
                    .toStdString() == given)
                return true;
        return false;
    }

    // ---- the book ----

    void fill(Account& a, Order& o, double at) {
        const double value = at * double(o.quantity);
        // Only buys are checked against the cash; a sell may go below zero quantity and open a
        // short position. The small margin lets a buy that costs exactly all the cash through in
        // spite of floating-point rounding.
        if (o.side == Side::Buy && value > a.cash + 1e-6) {
            o.status = "rejected";
            o.text = "Insufficient Funds";
            o.updated = now();
            log_line("PAPER: Order " + o.id + " rejected: funds " + money(a.cash) + " < " +
                     money(value) + ".");
            return;
        }
        a.cash += o.side == Side::Buy ? -value : value;
        // Creates an empty position on the first fill of this code and product, and finds the
        // running one on later fills. The names are then written again each time, so they follow
        // the latest order.
        Position& p = a.positions[{o.code, o.product}];
        p.code = o.code;
        p.symbol = o.symbol;
        p.exchange = o.exchange;
        p.product = o.product;
        if (o.side == Side::Buy) {
            p.buy_qty += o.quantity;
            p.buy_value += value;
        } else {
            p.sell_qty += o.quantity;
            p.sell_value += value;
        }
        o.average = at;
        o.status = "complete";
        o.updated = now();
        log_line("PAPER: Order " + o.id + ' ' + (o.side == Side::Buy ? "BUY " : "SELL ") +
                 std::to_string(o.quantity) + ' ' + o.symbol + " filled at " + money(at) + '.');
    }

    // Either the error is set and nothing was stored, or the order points to the stored entry. An
    // order rejected for lack of funds belongs to the second case: it exists, has an id and
    // appears in the book with its reason. The pointer must be used before another order is added
    // and while the mutex is held.
    struct Placed {
        std::string error; // a refusal before the order exists
        Order* order = nullptr;
    };

    Placed place(Account& a, Order o) {
        // These refusals come before an id is drawn or anything is stored, so they leave no trace
        // in the book.
        if (o.quantity <= 0)
            return {"Invalid quantity: it must be greater than zero", nullptr};
        const std::optional<double> ltp = price_of(o.code);
        if (!ltp)
            return {"Invalid symboltoken", nullptr};
        if (o.symbol.empty())
            o.symbol = catalog.find_code(o.code)->name;
        // The counter is added to a fixed base, so ids rise in the order of placing: the first is
        // 260000000000001.
        o.id = std::to_string(260000000000000LL + next_order++);
        o.unique_id = "paper-" + random_hex(rng, 8);
        o.placed = o.updated = now();
        o.status = "open";
        // The order is stored before it is settled, so that a rejected one is also listed. The
        // reference is taken from the vector afterwards, since adding an element may move the
        // others, and from here on only the stored copy is changed.
        a.orders.push_back(o);
        Order& stored = a.orders.back();
        if (!stored.limit)
            fill(a, stored, *ltp);
        else if (stored.side == Side::Buy && stored.price * double(stored.quantity) > a.cash) {
            // A limit buy that would cost more than the cash is rejected at once rather than left
            // pending. Other pending buys are not counted here; fill() checks the cash again when
            // the order's turn comes.
            stored.status = "rejected";
            stored.text = "Insufficient Funds";
        } else {
            // A limit that the last price already meets is filled right away and does not wait for
            // the next price update.
            try_limit(a, stored, *ltp);
            if (stored.status == "open")
                log_line("PAPER: Order " + stored.id + " pending: limit " + money(stored.price) +
                         ", last " + money(*ltp) + '.');
        }
        return {{}, &stored};
    }

    void try_limit(Account& a, Order& o, double ltp) {
        if (o.status != "open" || !o.limit)
            return;
        // A fill takes place at the limit and not at the last price: a buy limited to 105 while
        // the last price is 100 fills at 105. A sell waits until the last price is at or above its
        // limit.
        if ((o.side == Side::Buy && ltp <= o.price) || (o.side == Side::Sell && ltp >= o.price))
            fill(a, o, o.price);
    }

    Order* find_order(Account& a, const std::string& id) {
        for (Order& o : a.orders)
            if (o.id == id)
                return &o;
        return nullptr;
    }

    // An empty text when it worked, else the refusal.
    std::string modify(Account& a, const std::string& id, long long quantity, double price,
                       bool limit) {
        Order* o = find_order(a, id);
        if (!o)
            return "Order not found";
        // Completed, cancelled and rejected orders are final. Changing one would make the book
        // disagree with cash and positions that were already booked.
        if (o->status != "open")
            return "Order is not pending: it is " + o->status;
        if (quantity <= 0)
            return "Invalid quantity: it must be greater than zero";
        o->quantity = quantity;
        o->limit = limit;
        // Orders turned into market orders carry a price of 0, as the reports and the log expect
        // no limit on them.
        o->price = limit ? price : 0;
        o->updated = now();
        log_line("PAPER: Order " + id + " modified: " + std::to_string(quantity) + " at " +
                 (limit ? money(price) : std::string("market")) + '.');
        // The new terms are tried against the last price at once, so the order may be complete or
        // rejected when this returns. The result is still an empty text, because the change itself
        // was accepted; the outcome shows in the order's status.
        if (const auto ltp = price_of(o->code)) {
            if (!limit)
                fill(a, *o, *ltp);
            else
                try_limit(a, *o, *ltp);
        }
        return {};
    }

    std::string cancel(Account& a, const std::string& id) {
        Order* o = find_order(a, id);
        if (!o)
            return "Order not found";
        if (o->status != "open")
            return "Order is not pending: it is " + o->status;
        // There is nothing to pay back, because cash moves only in fill(). The amount set aside
        // for a pending buy disappears by itself, as used_margin() counts open orders only.
        o->status = "cancelled";
        o->updated = now();
        log_line("PAPER: Order " + id + " cancelled.");
        return {};
    }

    // Worked out anew from the open orders instead of being kept as a balance, so it cannot drift
    // from the book. Pending buys of 10 at 50 and 4 at 25 give 600; pending sells set nothing
    // aside.
    double used_margin(const Account& a) const {
        double used = 0;
        for (const Order& o : a.orders)
            if (o.status == "open" && o.side == Side::Buy)
                used += o.price * double(o.quantity);
        return used;
    }

    // ---- Angel One ----

    std::string angel_login(const Request& req) {
        // Callers hold the mutex, since session_login() may erase an expired session. The seven
        // characters of "Bearer " are cut off before the lookup, and a header without them is
        // treated like an unknown token.
        const std::string bearer = req.header("Authorization");
        if (bearer.rfind("Bearer ", 0) != 0)
            return {};
        return session_login(bearer.substr(7));
    }

    Reply angel_login_reply(const Request& req) {
        const Json body = req.json();
        const std::string client = text_of(body, "clientcode");
        std::lock_guard<std::mutex> lock(mutex);
        // The checks run in the order API key, then client code and password, then one-time code,
        // so the first one that fails decides the error code. No account is opened before all of
        // them pass.
        if (req.header("X-PrivateKey") != options.api_key)
            return angel_refusal("Invalid API Key", "AG8004");
        if (client.empty() || text_of(body, "password") != options.password)
            return angel_refusal("Login Id or password is invalid", "AB1007");
        const auto unix_seconds =
            std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count();
        if (!totp_matches(text_of(body, "totp"), unix_seconds))
            return angel_refusal("Invalid totp", "AB1050");
        // Any client code that is not empty is accepted with the right password, and its first
        // login opens the account with the opening cash.
        account(client);
        const std::string jwt = new_session(client);
        log_line("PAPER: Angel One login of " + client + '.');
        return Reply::json(angel_ok(Json{{"jwtToken", jwt},
                                         {"refreshToken", "paper-refresh-" + random_hex(rng, 8)},
                                         {"feedToken", "paper-feed-" + random_hex(rng, 8)}}));
    }

    Json angel_order_row(const Order& o) const {
        // Follows from the status, as there are no partial fills. For a cancelled or rejected
        // order both the filled and the unfilled quantity in the row are 0.
        const long long filled = o.status == "complete" ? o.quantity : 0;
        const std::string status = o.status == "open" ? "open" : o.status;
        return Json{
            {"variety", "NORMAL"},
            {"ordertype", o.limit ? "LIMIT" : "MARKET"},
            {"producttype", o.product},
            {"duration", "DAY"},
            {"price", o.limit ? cents(o.price) : 0.0},
            {"triggerprice", 0.0},
            {"quantity", std::to_string(o.quantity)},
            {"disclosedquantity", "0"},
            {"tradingsymbol", o.symbol},
            {"transactiontype", o.side == Side::Buy ? "BUY" : "SELL"},
            {"exchange", o.exchange},
            {"symboltoken", o.code},
            {"ordertag", o.tag},
            {"averageprice", cents(o.average)},
            {"filledshares", std::to_string(filled)},
            {"unfilledshares", std::to_string(o.status == "open" ? o.quantity : 0)},
            {"orderid", o.id},
            {"text", o.text},
            {"status", status},
            {"orderstatus", status},
            {"updatetime",
             o.updated.toString(QStringLiteral("dd-MMM-yyyy HH:mm:ss")).toStdString()},
            {"exchtime", o.placed.toString(QStringLiteral("dd-MMM-yyyy HH:mm:ss")).toStdString()},
            {"exchorderupdatetime",
             o.updated.toString(QStringLiteral("dd-MMM-yyyy HH:mm:ss")).toStdString()},
            {"expirydate", ""},
            {"parentorderid", ""},
            {"uniqueorderid", o.unique_id}};
    }

    Reply angel_secure(const Request& req) {
        // Held for the whole request, so each reply shows one consistent state of the book even
        // while new prices arrive. The token is checked before the path, so without a session a
        // path that does not exist also gets the token refusal.
        std::lock_guard<std::mutex> lock(mutex);
        const std::string login = angel_login(req);
        if (login.empty())
            return angel_bad_token();
        Account& a = account(login);
        const std::string& path = req.path;
        const Json body = req.json();

        if (path == FakeBroker::angel_place_order) {
            Order o;
            o.code = text_of(body, "symboltoken");
            o.symbol = text_of(body, "tradingsymbol");
            o.exchange = text_of(body, "exchange");
            o.product = text_of(body, "producttype");
            // Only the exact word "SELL" sells and only "LIMIT" makes a limit order; other values,
            // and missing ones, mean a market buy.
            o.side = text_of(body, "transactiontype") == "SELL" ? Side::Sell : Side::Buy;
            o.limit = text_of(body, "ordertype") == "LIMIT";
            o.price = number_of(body, "price");
            // The fraction is cut off, so "2.9" becomes 2 and "0.5" becomes 0, which place()
            // refuses.
            o.quantity = static_cast<long long>(number_of(body, "quantity"));
            o.tag = text_of(body, "ordertag");
            // Tested before place(), so a refused order leaves nothing in the book. A tag of 19
            // characters is the longest that passes.
            if (o.tag.size() >= 20)
                return angel_refusal("ordertag length should be less than 20", "AB4008");
            if (o.limit && o.price <= 0)
                return angel_refusal("Invalid price for a limit order", "AB1007");
            // A buy that the cash does not cover still gets the success reply with its order id.
            // The client learns of the rejection from the order book, not from this answer.
            const Placed p = place(a, o);
            if (!p.order)
                return angel_refusal(p.error,
                                     p.error == "Invalid symboltoken" ? "AB4006" : "AB1007");
            return Reply::json(angel_ok(Json{{"script", p.order->symbol},
                                             {"orderid", p.order->id},
                                             {"uniqueorderid", p.order->unique_id}}));
        }
        if (path == FakeBroker::angel_modify_order) {
            const std::string id = text_of(body, "orderid");
            // For a change the default is the other way round than for a new order: anything but
            // "MARKET" keeps the order a limit order, including a missing order type.
            const std::string error =
                modify(a, id, static_cast<long long>(number_of(body, "quantity")),
                       number_of(body, "price"), text_of(body, "ordertype") != "MARKET");
            if (!error.empty())
                return angel_refusal(error, "AB1007");
            return Reply::json(angel_ok(Json{{"orderid", id}}));
        }
        if (path == FakeBroker::angel_cancel_order) {
            const std::string id = text_of(body, "orderid");
            const std::string error = cancel(a, id);
            if (!error.empty())
                return angel_refusal(error, "AB1007");
            return Reply::json(angel_ok(Json{{"orderid", id}}));
        }
        if (path == FakeBroker::angel_order_book) {
            if (a.orders.empty())
                return angel_empty("AB1013");
            Json rows = Json::array();
            for (const Order& o : a.orders)
                rows.push_back(angel_order_row(o));
            return Reply::json(angel_ok(rows));
        }
        // This route carries the id in the path, so it is matched by its beginning. Either the
        // unique id or the plain order id finds the order, and only within the caller's own
        // account.
        const std::string details = "/rest/secure/angelbroking/order/v1/details/";
        if (path.rfind(details, 0) == 0) {
            const std::string unique = path.substr(details.size());
            for (const Order& o : a.orders)
                if (o.unique_id == unique || o.id == unique)
                    return Reply::json(angel_ok(angel_order_row(o)));
            return angel_refusal("Order not found", "AB1013");
        }
        if (path == FakeBroker::angel_rms) {
            // The amount set aside by pending buys lowers "net" but not "availablecash". With
            // 100000 in cash and 600 set aside, net is 99400 and the cash is still 100000.
            const double used = used_margin(a);
            const double m2m = unrealised(a);
            return Reply::json(angel_ok(Json{{"net", money(a.cash - used)},
                                             {"availablecash", money(a.cash)},
                                             {"availableintradaypayin", "0.00"},
                                             {"availablelimitmargin", "0.00"},
                                             {"collateral", "0.00"},
                                             {"m2munrealized", money(m2m)},
                                             {"m2mrealized", "0.00"},
                                             {"utiliseddebits", money(used)},
                                             {"utilisedspan", "0.00"},
                                             {"utilisedoptionpremium", "0.00"},
                                             {"utilisedholdingsales", "0.00"},
                                             {"utilisedexposure", "0.00"},
                                             {"utilisedturnover", "0.00"},
                                             {"utilisedpayout", "0.00"}}));
        }
        if (path == FakeBroker::angel_position) {
            Json rows = Json::array();
            // Positions that were closed again stay in the list with a net quantity of 0, because
            // their profit is still part of the day. Their average net price is given as 0, which
            // also avoids a division by zero.
            for (const auto& [key, p] : a.positions) {
                const long long net = p.buy_qty - p.sell_qty;
                const double ltp = price_of(p.code).value_or(0);
                // A position may have only buys or only sells, so each average is guarded by its
                // own quantity.
                const double buy_avg = p.buy_qty ? p.buy_value / double(p.buy_qty) : 0;
                const double sell_avg = p.sell_qty ? p.sell_value / double(p.sell_qty) : 0;
                const double pnl = p.sell_value - p.buy_value + double(net) * ltp;
                rows.push_back(Json{
                    {"exchange", p.exchange},
                    {"symboltoken", p.code},
                    {"producttype", p.product},
                    {"tradingsymbol", p.symbol},
                    {"symbolname", p.symbol},
                    {"buyqty", std::to_string(p.buy_qty)},
                    {"sellqty", std::to_string(p.sell_qty)},
                    {"buyamount", money(p.buy_value)},
                    {"sellamount", money(p.sell_value)},
                    {"buyavgprice", money(buy_avg)},
                    {"sellavgprice", money(sell_avg)},
                    {"avgnetprice", money(net ? (p.buy_value - p.sell_value) / double(net) : 0)},
                    {"netvalue", money(p.sell_value - p.buy_value)},
                    {"netqty", std::to_string(net)},
                    {"ltp", money(ltp)},
                    {"pnl", money(pnl)}});
            }
            if (rows.empty())
                return angel_empty("AB1016");
            return Reply::json(angel_ok(rows));
        }
        if (path == FakeBroker::angel_holding) {
            Json rows = Json::array();
            for (const Position* p : held(a)) {
                const long long qty = p->buy_qty - p->sell_qty;
                // held() returns only positions with more bought than sold, so the bought quantity
                // is above zero here. The average covers all buys and is not changed by partial
                // sales.
                const double avg = p->buy_value / double(p->buy_qty);
                const double ltp = price_of(p->code).value_or(0);
                rows.push_back(Json{{"tradingsymbol", p->symbol},
                                    {"exchange", p->exchange},
                                    {"isin", ""},
                                    {"t1quantity", 0},
                                    {"realisedquantity", qty},
                                    {"quantity", qty},
                                    {"authorisedquantity", 0},
                                    {"product", "DELIVERY"},
                                    {"collateralquantity", nullptr},
                                    {"collateraltype", nullptr},
                                    {"haircut", 0},
                                    {"averageprice", cents(avg)},
                                    {"ltp", cents(ltp)},
                                    {"symboltoken", p->code},
                                    {"close", cents(ltp)},
                                    {"profitandloss", cents((ltp - avg) * double(qty))},
                                    {"pnlpercentage", cents((ltp / avg - 1) * 100)}});
            }
            if (rows.empty())
                return angel_empty("AB1015");
            return Reply::json(angel_ok(rows));
        }
        if (path == FakeBroker::angel_candles) {
            // The texts carry no zone, so these values count as local time of the machine.
            // candles() compares them with times built in the same way.
            const QDateTime from =
                QDateTime::fromString(QString::fromStdString(text_of(body, "fromdate")),
                                      QStringLiteral("yyyy-MM-dd HH:mm"));
            const QDateTime to =
                QDateTime::fromString(QString::fromStdString(text_of(body, "todate")),
                                      QStringLiteral("yyyy-MM-dd HH:mm"));
            const int minutes = interval_minutes(text_of(body, "interval"));
            const std::string code = text_of(body, "symboltoken");
            // Each input is checked before candles() runs, since that function neither tests the
            // interval for -1 nor refuses a code without a price.
            if (minutes < 0)
                return angel_refusal("Invalid interval", "AB1007");
            if (!from.isValid() || !to.isValid() || from > to)
                return angel_refusal("Invalid date or time format", "AB1007");
            if (!price_of(code))
                return angel_refusal("Invalid symboltoken", "AB4006");
            Json rows = Json::array();
            // Each bar is an array, so the order of time, open, high, low, close and volume is the
            // format itself and must not change.
            for (const Candle& c : candles(code, from, to, minutes))
                rows.push_back(Json::array({c.at.toString(Qt::ISODate).toStdString(), c.open,
                                            c.high, c.low, c.close, c.volume}));
            return Reply::json(angel_ok(rows));
        }
        return Reply::json(Json{{"status", false}, {"message", "No such route"}}, 404);
    }

    // Sums the whole profit of each position, so what was gained on quantity already sold is
    // included along with the part still held. A position without a known price is valued at 0 for
    // its open quantity.
    double unrealised(const Account& a) const {
        double m2m = 0;
        for (const auto& [key, p] : a.positions)
            m2m += p.sell_value - p.buy_value +
                   double(p.buy_qty - p.sell_qty) * price_of(p.code).value_or(0);
        return m2m;
    }

    // Delivery positions still long: what a holdings page shows.
    std::vector<const Position*> held(const Account& a) const {
        // Both product names count, as the two APIs bring in their own words. The pointers lead
        // into the account's map and are used while the caller still holds the mutex.
        std::vector<const Position*> out;
        for (const auto& [key, p] : a.positions)
            if ((p.product == "DELIVERY" || p.product == "INVESTMENT") && p.buy_qty > p.sell_qty)
                out.push_back(&p);
        return out;
    }

    // ---- candles, from the same walk the snapshots show ----

    struct Candle {
        QDateTime at;
        double open, high, low, close;
        long long volume;
    };

    // Bars of the trading days in [from, to] that end at the script's last price; the same
    // request gives the same bars while the price stands.
    std::vector<Candle> candles(const std::string& code, const QDateTime& from, const QDateTime& to,
                                int minutes) const {
        // The times of the bars are collected first and the prices filled in afterwards, because
        // the walk runs backwards from the last bar and has to know where the end is.
        std::vector<QDateTime> times;
        const QTime open_time(9, 15), close_time(15, 30);
        for (QDate d = from.date(); d <= to.date() && times.size() < 5000; d = d.addDays(1)) {
            // Days 6 and 7 are Saturday and Sunday. Exchange holidays are not known here and get
            // bars like other weekdays.
            if (d.dayOfWeek() >= 6)
                continue;
            if (minutes == 0) {
                times.emplace_back(d, QTime(0, 0), india());
                continue;
            }
            // Bars start at 9:15 and the last one starts before 15:30. With 15 minutes that makes
            // 25 bars a day, from 9:15 to 15:15.
            for (QTime t = open_time; t < close_time && t.isValid(); t = t.addSecs(minutes * 60)) {
                const QDateTime at(d, t, india());
                // The same clock time without the India zone, used only for the comparison. The
                // bounds carry no zone either, and comparing them with `at` would shift the range
                // wherever the machine is not set to India time.
                const QDateTime local(d, t);
                if (local >= from && local <= to)
                    times.push_back(at);
                // QTime starts again at midnight, and a wrapped time would be below close_time
                // once more and keep the loop running.
                if (t.addSecs(minutes * 60) < t)
                    break; // wrapped past midnight
            }
        }
        const std::size_t keep = 2000;
        // The oldest bars are dropped, so the series still ends at the newest time and its last
        // bar at the last price.
        if (times.size() > keep)
            times.erase(times.begin(), times.end() - keep);

        std::vector<Candle> out(times.size());
        // Seeded from the code, the end of the range and the interval, so a repeated request gives
        // the same shape. The start is left out on purpose of the walk's direction: a wider range
        // with the same end draws further older bars and keeps the newer ones.
        std::mt19937_64 walk(std::hash<std::string>{}(code + to.toString().toStdString()) ^
                             std::uint64_t(minutes));
        std::normal_distribution<double> z(0, 1);
        // One bar moves by about 1.5 percent for a day and 0.09 percent for a minute, growing with
        // the square root of the length: 15 minutes give about 0.35 percent.
        const double sigma = minutes == 0 ? 0.015 : 0.0009 * std::sqrt(double(minutes) * 60 / 60);
        double close = price_of(code).value_or(100);
        // The index is unsigned, so it is tested before it is lowered; a test for i >= 0 would
        // never fail. The newest bar comes first and closes at the last price.
        for (std::size_t i = out.size(); i-- > 0;) {
            Candle& c = out[i];
            c.at = times[i];
            c.close = round_to_tick(close);
            c.open = round_to_tick(close * std::exp(-sigma * z(walk)));
            // The factor is never below 1 here and never above 1 in the next line, so the high
            // lies at or above both open and close, and the low at or below them.
            c.high = round_to_tick(std::max(c.open, c.close) * (1 + std::abs(z(walk)) * sigma / 2));
            c.low = round_to_tick(std::min(c.open, c.close) * (1 - std::abs(z(walk)) * sigma / 2));
            c.volume = 1000 + static_cast<long long>(walk() % 200000);
            // The open of this bar becomes the close of the one before it, so the finished series
            // has no gaps between bars.
            close = c.open;
        }
        return out;
    }

    // ---- Sharekhan ----

    Reply login_page(const Request& req) {
        // Touches no shared state and needs no lock. The API key is only passed on to the form
        // here; it is checked when the form comes back.
        const QUrlQuery q(QString::fromStdString(req.query));
        const std::string api_key = q.queryItemValue(QStringLiteral("api_key")).toStdString();
        const std::string state = q.queryItemValue(QStringLiteral("state")).toStdString();
        return login_form(api_key, state, {});
    }

    // The API key and the state travel as hidden fields, because the broker remembers nothing
    // between showing the page and receiving the form. With a refusal the page comes back with
    // status 401, otherwise with 200.
    static Reply login_form(const std::string& api_key, const std::string& state,
                            const std::string& refusal) {
        std::string body = "<h2>Paper broker: Sharekhan login</h2>";
        if (!refusal.empty())
            body += "<p style=\"color:#b00\">" + html_escape(refusal) + "</p>";
        body += "<form method=\"post\" action=\"" + kLoginPage +
                "\"><input type=\"hidden\" name=\"api_key\" value=\"" + html_escape(api_key) +
                "\"><input type=\"hidden\" name=\"state\" value=\"" + html_escape(state) +
                "\"><p>Login id<br><input name=\"login_id\" autofocus></p>"
                "<p>Password<br><input name=\"password\" type=\"password\"></p>"
                "<p><button type=\"submit\">Login</button></p></form>"
                "<p>Demo values: the README's broker credentials.</p>";
        return html(body, refusal.empty() ? 200 : 401);
    }

    Reply login_submit(const Request& req) {
        QString form = QString::fromStdString(req.body);
        // Forms send a space as a plus sign, which QUrlQuery leaves alone. The replacement has to
        // come before decoding: a real plus arrives as %2B and becomes a plus only in field(), so
        // it is kept.
        form.replace(QLatin1Char('+'), QLatin1Char(' '));
        const QUrlQuery q(form);
        auto field = [&q](const char* name) {
            return q.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded).toStdString();
        };
        const std::string api_key = field("api_key");
        const std::string state = field("state");
        const std::string login = QString::fromStdString(field("login_id")).trimmed().toStdString();
        if (api_key != options.api_key)
            return login_form(api_key, state, "Invalid API key");
        if (login.empty() || field("password") != options.password)
            return login_form(api_key, state, "Invalid login id or password");

        // The checks above read only the request and the options, so the lock is taken just for
        // the accounts, the generator and the request ids.
        std::lock_guard<std::mutex> lock(mutex);
        const Account& a = account(login);
        const std::string request_id = random_hex(rng, 16);
        // The browser login has ten minutes to be turned into a session. An id that is never used
        // stays in the map, but its time stamp makes access_token() refuse it.
        request_ids[request_id] = {login, clock() + std::chrono::minutes(10)};
        // The text is the request id, a bar and the customer id. The client has to decrypt it with
        // the secret key, swap the two halves and encrypt it again, and access_token() checks for
        // exactly that.
        const QByteArray plain =
            QByteArray::fromStdString(request_id + '|' + std::to_string(a.customer_id));
        const QByteArray sealed = SharekhanAuth::encrypt_token(
            plain, QByteArray::fromStdString(options.secret_key), QByteArray(16, '\0'));
        // The URL form of Base64 avoids plus and slash but can still end in equals signs, so the
        // token is percent-encoded as well when it goes into the address.
        const QString token = QString::fromLatin1(sealed.toBase64(QByteArray::Base64UrlEncoding));
        log_line("PAPER: Sharekhan browser login of " + login + "; request token issued.");
        Reply r = Reply::text("", 302);
        r.headers.emplace_back(
            "Location",
            kLandingPage + "?request_token=" + QUrl::toPercentEncoding(token).toStdString() +
                "&state=" + QUrl::toPercentEncoding(QString::fromStdString(state)).toStdString());
        return r;
    }

    static Reply landing_page() {
        // The page does not need to read the request token, because it is in the address that the
        // user is asked to copy.
        return html("<h2>Logged in</h2><p>Copy this page's whole address (or its request_token "
                    "value) into the client's \"Paste Request Token:\" box, then press "
                    "\"Save &amp; Connect\".</p>");
    }

    Reply access_token(const Request& req) {
        const Json body = req.json();
        if (text_of(body, "apiKey") != options.api_key)
            return sharekhan_refusal("Invalid API key");
        QByteArray plain;
        // A token that cannot be decrypted leaves the text empty, so it ends in the same refusal
        // as one with the wrong content and no exception leaves the handler.
        try {
            plain = SharekhanAuth::try_decrypt(
                QString::fromStdString(text_of(body, "requestToken")),
                QByteArray::fromStdString(options.secret_key), QByteArray(16, '\0'));
        } catch (const std::exception&) {
            plain.clear();
        }
        const int bar = plain.indexOf('|');
        std::lock_guard<std::mutex> lock(mutex);
        // Covers both a missing bar, where the index is -1, and an empty customer id, where it is
        // 0.
        if (bar <= 0)
            return sharekhan_refusal("Request token is invalid");
        // The client swaps the two parts: customer id first.
        const std::string customer = plain.left(bar).toStdString();
        const std::string request_id = plain.mid(bar + 1).toStdString();
        const auto it = request_ids.find(request_id);
        // The request must exist, be within its ten minutes and belong to the customer named in
        // the token. The test for a missing entry has to come first, because the others read the
        // entry.
        if (it == request_ids.end() || clock() >= it->second.expires ||
            std::to_string(account(it->second.login).customer_id) != customer) {
            log_line("PAPER: A token exchange was refused: unknown, used or expired request.");
            return sharekhan_refusal("Request token is invalid");
        }
        // Copied before the entry is erased, since the iterator is invalid afterwards. Erasing it
        // makes the request good for one exchange; a refused attempt leaves it in place.
        const std::string login = it->second.login;
        request_ids.erase(it);
        const std::string token = new_session(login);
        log_line("PAPER: Sharekhan session of " + login + '.');
        return Reply::json(
            sharekhan_ok(now(), "access_token",
                         Json{{"token", token}, {"customerId", account(login).customer_id}}));
    }

    Json sharekhan_report_row(const Account& a, const Order& o) const {
        const auto when = [](const QDateTime& t) {
            // 21 characters are the date and time with seconds, which take 19, then the point and
            // one digit of the fraction.
            return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.z")).left(21).toStdString();
        };
        // Translates the broker's own status words; whatever is not one of the three final states
        // is shown as pending.
        const std::string status = o.status == "complete"    ? "Fully Executed"
                                   : o.status == "cancelled" ? "Cancelled"
                                   : o.status == "rejected"  ? "Rejected"
                                                             : "Pending";
        long long code = 0;
        // std::stoll throws when the code does not begin with a number or is too large. The row
        // then goes out with code 0 instead of the whole report failing.
        try {
            code = std::stoll(o.code);
        } catch (...) {
        }
        return Json{{"orderId", o.id},
                    {"customerId", a.customer_id},
                    {"tradingSymbol", o.symbol},
                    {"scripCode", code},
                    {"exchange", o.exchange},
                    {"buySell", o.side == Side::Buy ? "B" : "S"},
                    {"orderQty", o.quantity},
                    {"openQty", o.status == "open" ? o.quantity : 0},
                    {"execQty", o.status == "complete" ? o.quantity : 0},
                    {"orderPrice", money(o.limit ? o.price : 0)},
                    {"execPrice", money(o.average)},
                    {"triggerPrice", "0.00"},
                    {"orderStatus", status},
                    {"requestStatus", o.status == "cancelled" ? "CANCEL" : "NEW"},
                    {"priceType", o.limit ? "L" : "M"},
                    {"productCode", o.product},
                    {"exchOrderId", "X" + o.id},
                    {"errorMsg", o.text},
                    {"orderDateTime", when(o.placed)},
                    {"lastModTime", when(o.updated)},
                    {"exchDateTime", when(o.updated)},
                    {"expiryDate", ""}};
    }

    std::string sharekhan_login(const Request& req) {
        // The "access-token" header comes first and "Authorization" is the substitute. The value
        // is used as it stands, without cutting off a "Bearer " prefix as angel_login() does.
        std::string token = req.header("access-token");
        if (token.empty())
            token = req.header("Authorization");
        return session_login(token);
    }

    Reply sharekhan_secure(const Request& req) {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string login = sharekhan_login(req);
        if (login.empty())
            return sharekhan_refusal("Access token is invalid or expired", 401, "token_error");
        Account& a = account(login);
        // Taken once, so the time stamp of the reply and the date used for historical bars belong
        // to the same moment.
        const QDateTime t = now();
        const QStringList parts =
            QString::fromStdString(req.path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // parts: skapi services <what> ...
        const QString what = parts.value(2);
        const Json body = req.json();

        if (req.method == "POST" && what == QLatin1String("orders") && parts.size() == 3) {
            const std::string type = text_of(body, "requestType");
            const double price = number_of(body, "price");
            const long long quantity = static_cast<long long>(number_of(body, "quantity"));
            if (type == "NEW") {
                Order o;
                o.sharekhan = true;
                o.code = text_of(body, "scripCode");
                o.symbol = text_of(body, "tradingSymbol");
                o.exchange = text_of(body, "exchange");
                o.product = text_of(body, "productType");
                const std::string side = text_of(body, "transactionType");
                // Only the first letter counts, so each type that begins with S sells; an empty
                // type buys.
                o.side = !side.empty() && side[0] == 'S' ? Side::Sell : Side::Buy;
                // No order type is read from the request: a price above 0 makes a limit order and
                // anything else a market order. MODIFY below follows the same rule, so changing
                // the price to 0 sends a pending order to the market.
                o.limit = price > 0;
                o.price = price;
                o.quantity = quantity;
                const Placed p = place(a, o);
                if (!p.order)
                    return sharekhan_refusal(p.error);
                return Reply::json(sharekhan_ok(t, "order", Json{{"orderId", p.order->id}}));
            }
            const std::string id = text_of(body, "orderId");
            std::string error;
            if (type == "MODIFY")
                error = modify(a, id, quantity, price, price > 0);
            else if (type == "CANCEL")
                error = cancel(a, id);
            else
                error = "Invalid requestType";
            if (!error.empty())
                return sharekhan_refusal(error);
            return Reply::json(sharekhan_ok(t, "order", Json{{"orderId", id}}));
        }
        // Orders have been dealt with above, and the routes that remain only read the book.
        if (req.method != "GET")
            return sharekhan_refusal("No such route", 404);
        if (what == QLatin1String("reports")) {
            // An account without orders gives a successful reply with an empty list, where the
            // Angel One routes answer with angel_empty().
            Json rows = Json::array();
            for (const Order& o : a.orders)
                rows.push_back(sharekhan_report_row(a, o));
            return Reply::json(sharekhan_ok(t, "orders_history", rows));
        }
        if (what == QLatin1String("limitstmt")) {
            const double used = used_margin(a);
            return Reply::json(sharekhan_ok(
                t, "limit_statement",
                Json::array({Json{{"currentCashBalance", cents(a.cash)},
                                  {"pendingWithdrawalRequest", 0.0},
                                  {"nonCashLimit", 0.0},
                                  {"limitAgainstShares", 0.0},
                                  {"cashBpl", cents(unrealised(a))},
                                  {"fnoBpl", 0.0},
                                  {"cashPreviousSettlementExposure", cents(a.cash - used)},
                                  {"intradayMarginCash", cents(used)},
                                  {"fnoPremium", 0.0},
                                  {"intradayMarginFno", 0.0},
                                  {"holdFunds", 0.0}}})));
        }
        if (what == QLatin1String("trades")) {
            Json rows = Json::array();
            for (const auto& [key, p] : a.positions) {
                const long long net = p.buy_qty - p.sell_qty;
                const double ltp = price_of(p.code).value_or(0);
                long long code = 0;
                try {
                    code = std::stoll(p.code);
                } catch (...) {
                }
                // The profit is the same sum as in the Angel One position row, but amounts go out
                // as numbers rounded to two places rather than as texts.
                rows.push_back(
                    Json{{"scripCode", code},
                         {"tradingSymbol", p.symbol},
                         {"exchange", p.exchange},
                         {"productType", p.product},
                         {"netQty", net},
                         {"buyQty", p.buy_qty},
                         {"sellQty", p.sell_qty},
                         {"avgPrice", cents(net ? (p.buy_value - p.sell_value) / double(net) : 0)},
                         {"ltp", cents(ltp)},
                         {"bpl", cents(p.sell_value - p.buy_value + double(net) * ltp)},
                         {"mtm", cents(p.sell_value - p.buy_value + double(net) * ltp)}});
            }
            return Reply::json(sharekhan_ok(t, "trades_history", rows));
        }
        if (what == QLatin1String("holdings")) {
            Json rows = Json::array();
            for (const Position* p : held(a)) {
                const long long qty = p->buy_qty - p->sell_qty;
                rows.push_back(Json{{"customerId", a.customer_id},
                                    {"exchange", "NSE"},
                                    {"tradingSymbol", p->symbol},
                                    {"aval", qty},
                                    {"dp", qty},
                                    {"pledge", 0},
                                    {"receivable", 0},
                                    {"cncqty", qty},
                                    {"invstQty", qty},
                                    {"marginQty", 0},
                                    {"dpmarginQty", 0},
                                    {"dpmarginValue", 0},
                                    {"holdPrice", cents(p->buy_value / double(p->buy_qty))},
                                    {"tradingAllowed", "Y"}});
            }
            return Reply::json(sharekhan_ok(t, "holdings", rows));
        }
        // A path such as /skapi/services/historical/NC/2885/15minute has six parts, with the code
        // at index 4 and the interval at index 5. The exchange at index 3 is not used.
        if (what == QLatin1String("historical") && parts.size() == 6) {
            const std::string code = parts[4].toStdString();
            const int minutes = interval_minutes(parts[5].toStdString());
            if (minutes < 0)
                return sharekhan_refusal("Invalid interval");
            if (!price_of(code))
                return sharekhan_refusal("Invalid scrip code");
            // Built without a zone, as candles() expects of its bounds. The start lies 140
            // calendar days back for daily bars and 5 for shorter ones, so weekends inside the
            // range reduce the number of days with bars.
            const QDateTime to(t.date(), QTime(15, 30));
            const QDateTime from = to.addDays(minutes == 0 ? -140 : -5);
            Json rows = Json::array();
            for (const Candle& c : candles(code, QDateTime(from.date(), QTime(0, 0)), to, minutes))
                rows.push_back(
                    Json{{"tradeDate",
                          c.at.toString(minutes == 0 ? QStringLiteral("dd/MM/yyyy")
                                                     : QStringLiteral("dd/MM/yyyy HH:mm:ss"))
                              .toStdString()},
                         {"open", c.open},
                         {"high", c.high},
                         {"low", c.low},
                         {"close", c.close},
                         {"qty", c.volume}});
            return Reply::json(sharekhan_ok(t, "historical", rows));
        }
        return sharekhan_refusal("No such route", 404);
    }

    // ---- the order terminal: a second terminal of an account, in the browser ----

    static Reply terminal_form(const std::string& note, bool refused) {
        // Serves as the empty form, as the confirmation and as the refusal. The note is shown in
        // red with status 400 when refused, and in green with status 200 otherwise.
        std::string body = "<h2>Paper broker: order terminal</h2>"
                           "<p>Places an order in a login id's book, as a second terminal of "
                           "that account would; the client shows it at its next poll.</p>";
        if (!note.empty())
            body += std::string("<p style=\"color:") + (refused ? "#b00" : "#070") + "\">" +
                    html_escape(note) + "</p>";
        body += "<form method=\"post\" action=\"" + kTerminalPage +
                "\"><p>Login id<br><input name=\"login_id\" autofocus></p>"
                "<p>Password<br><input name=\"password\" type=\"password\"></p>"
                "<p>Script (name or code)<br><input name=\"script\"></p>"
                "<p><select name=\"side\"><option>BUY</option><option>SELL</option></select>"
                " Quantity <input name=\"quantity\" value=\"1\" size=\"6\">"
                " Limit price <input name=\"price\" size=\"10\"></p>"
                "<p><button type=\"submit\">Place limit order</button></p></form>"
                "<p>Demo values: the README's broker credentials.</p>";
        return html(body, refused ? 400 : 200);
    }

    Reply terminal_submit(const Request& req) {
        QString text = QString::fromStdString(req.body);
        text.replace(QLatin1Char('+'), QLatin1Char(' '));
        const QUrlQuery q(text);
        auto field = [&q](const char* name) {
            return q.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded).trimmed();
        };
        const std::string login = field("login_id").toStdString();
        if (login.empty() || field("password").toStdString() != options.password)
            return terminal_form("Login Id or password is invalid", true);
        // Put in capitals so that lower-case input can match codes and names kept in capitals. A
        // code takes precedence over a name.
        const std::string wanted = field("script").toUpper().toStdString();
        const CatalogScript* script = catalog.find_code(wanted);
        if (!script)
            script = catalog.find_name(wanted);
        if (!script)
            return terminal_form("Unknown script: " + wanted, true);
        bool qty_ok = false, price_ok = false;
        const long long quantity = field("quantity").toLongLong(&qty_ok);
        const double price = field("price").toDouble(&price_ok);
        if (!price_ok || price <= 0)
            return terminal_form("A limit order needs a price above 0", true);

        Order o;
        o.code = script->code;
        o.symbol = script->exchange == "NSE" ? script->name + "-EQ" : script->name;
        o.exchange = script->exchange;
        // A filled buy from this form therefore counts in held() and shows up among the holdings.
        o.product = "DELIVERY";
        o.side = field("side") == QLatin1String("SELL") ? Side::Sell : Side::Buy;
        o.limit = true;
        o.price = cents(price);
        // An unreadable quantity becomes 0, so place() refuses it with its own message and no
        // second text is needed here.
        o.quantity = qty_ok ? quantity : 0;
        std::lock_guard<std::mutex> lock(mutex);
        log_line("PAPER: Order terminal: a limit order for " + login + '.');
        // An account is opened here if the login id has not been used before. The order lands in
        // the same book that the API routes read, which is how a connected client comes to see it.
        const Placed p = place(account(login), o);
        if (!p.order)
            return terminal_form(p.error, true);
        // A stored order can be pending, rejected or already complete. Only a rejection carries a
        // reason and turns the page into a refusal.
        const std::string state = p.order->status == "open"       ? "pending"
                                  : p.order->status == "rejected" ? "rejected, " + p.order->text
                                                                  : p.order->status;
        return terminal_form("Order " + p.order->id + " for " + login + ": " + state + '.',
                             p.order->status == "rejected");
    }

    void install() {
        // The handlers keep a bare pointer to this object, so they must not run once it is being
        // destroyed.
        const auto self = this;
        // Every request the client sends, and the terminal's form, is a few hundred bytes; a
        // peer must not make the demo hold hundreds of megabytes.
        http.set_max_request_body(1024 * 1024);
        http.on_request([](const Request& req) {
            const Json body = req.json();
            std::string line = "PAPER: " + req.method + ' ' + req.path;
            // JSON bodies go through masked_for_log() before they are written. The browser forms
            // carry a password in plain text, so only their size is logged.
            if (!body.is_null())
                line += ' ' + to_wire_text(masked_for_log(body));
            else if (!req.body.empty())
                line += " (" + std::to_string(req.body.size()) + " bytes of form)";
            log_line(line);
        });
        http.set_handler("POST", FakeBroker::angel_login,
                         [self](const Request& r) { return self->angel_login_reply(r); });
        for (const char* method : {"GET", "POST"})
            http.set_handler(method, kAngelSecure + ".*",
                             [self](const Request& r) { return self->angel_secure(r); });
        http.set_handler("GET", kLoginPage,
                         [self](const Request& r) { return self->login_page(r); });
        http.set_handler("POST", kLoginPage,
                         [self](const Request& r) { return self->login_submit(r); });
        http.set_handler("GET", kLandingPage, [](const Request&) { return landing_page(); });
        http.set_handler("GET", kTerminalPage,
                         [](const Request&) { return terminal_form({}, false); });
        http.set_handler("POST", kTerminalPage,
                         [self](const Request& r) { return self->terminal_submit(r); });
        for (const char* method : {"GET", "POST"})
            http.set_handler(method, "/skapi/services/.*",
                             [self](const Request& r) { return self->sharekhan_secure(r); });
        http.set_handler("POST", FakeBroker::sharekhan_access_token,
                         [self](const Request& r) { return self->access_token(r); });
    }
};

PaperBroker::PaperBroker(const ScriptCatalog& catalog, PaperOptions options, Clock clock)
    : impl_(std::make_unique<Impl>(catalog, options, std::move(clock))) {
    // The handlers are in place before start() can open the port, so the first request already
    // finds its route.
    impl_->install();
}

PaperBroker::~PaperBroker() {
    // The server has to stop before impl_ goes, because its handlers use the mutex and the maps,
    // which are destroyed earlier than the server member itself.
    stop();
}

bool PaperBroker::start() {
    // Failing to listen is reported to the caller and logged, and nothing is thrown; the book and
    // the sessions stay usable.
    if (!impl_->http.start(impl_->options.port)) {
        log_line("PAPER: Cannot listen on 127.0.0.1:" + std::to_string(impl_->options.port) + '.');
        return false;
    }
    log_line("PAPER: Paper broker on " + root().toStdString() + '.');
    return true;
}

void PaperBroker::stop() {
    impl_->http.stop();
}

int PaperBroker::port() const {
    return impl_->http.port();
}

QString PaperBroker::root() const {
    return impl_->http.root();
}

void PaperBroker::update_prices(const std::vector<std::pair<std::string, double>>& prices) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // All prices are stored before any order is tried. Codes missing from the list keep their last
    // price, and a code that appears twice ends with the later one.
    for (const auto& [code, ltp] : prices)
        impl_->prices[code] = ltp;
    // Pending limits of each account are tried here, which is how they fill without a request from
    // the client. A fill changes the order in place and may add a position, but it adds no order,
    // so the loop over the orders stays valid.
    for (auto& [login, account] : impl_->accounts)
        for (Impl::Order& o : account.orders)
            if (o.status == "open")
                if (const auto ltp = impl_->price_of(o.code))
                    impl_->try_limit(account, o, *ltp);
}

kova::test::FakeBroker& PaperBroker::http() {
    return impl_->http;
}

} // namespace kova::demo
