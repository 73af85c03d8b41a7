/*
 * Fetches one user's funds, holdings, positions and orders from the broker on a background thread
 * and hands them as ready-to-show texts to the callbacks of a PollSink. read_poll_inputs collects
 * what a poll needs from the session, start_portfolio_poll moves it to a detached thread, and
 * PortfolioPoll::run picks the broker's steps. Those steps run through section(), so one failed
 * call does not stop the next; rows, totals and per-section success flags build up in the object
 * until publish delivers the sections that were read. PollGate, kept apart from the poll itself,
 * folds requests made during a running poll into one later poll.
 */
#include "portfolio_poll.h"

#include "broker_error.h"

#include "link/protocol.h"
#include "sharekhan_connect.h"
#include "smart_connect.h"
#include "storage/log.h"
#include "storage/money_text.h"
#include "stored_credentials.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kova {

// Qt has to know these types before a queued signal or call can carry them from one thread to
// another, so this must run before the first such use. Registering a type twice does no harm.
void register_portfolio_types() {
    qRegisterMetaType<PortfolioRow>();
    qRegisterMetaType<OrderRow>();
    qRegisterMetaType<PortfolioRows>();
    qRegisterMetaType<OrderRows>();
    qRegisterMetaType<PortfolioTotals>();
}

// Compares the whole status after trimming and upper-casing, so " complete " is a Gain. A status
// that is not listed, an open order's included, stays Neutral.
Tone status_tone(const QString& status) {
    const QString s = status.trimmed().toUpper();
    if (s == QLatin1String("COMPLETE") || s == QLatin1String("FULLY EXECUTED"))
        return Tone::Gain;
    if (s == QLatin1String("REJECTED"))
        return Tone::Loss;
    if (s == QLatin1String("CANCELLED") || s == QLatin1String("ABANDONED"))
        return Tone::Muted;
    return Tone::Neutral;
}

// Underscores become blanks before the loop looks for word starts, so "PARTIALLY_EXECUTED" turns
// into "Partially Executed".
QString status_text(const QString& status) {
    QString out = status.trimmed().toLower();
    out.replace(QLatin1Char('_'), QLatin1Char(' '));
    for (int i = 0; i < out.size(); ++i)
        if (i == 0 || out[i - 1] == QLatin1Char(' '))
            out[i] = out[i].toUpper();
    return out;
}

namespace {

const QString angel = QStringLiteral("ANGELONE");
const QString sharekhan = QStringLiteral("SHAREKHAN");

// True for a member that is there but null, which is where it differs from present(). Callers test
// it before record[key], because reading a missing key of a const Json is undefined.
bool has(const Json& record, const char* key) {
    return record.is_object() && record.contains(key);
}

// A broker value counts as present when it is there and not null.
bool present(const Json& record, const char* key) {
    return has(record, key) && !record[key].is_null();
}

// What a broker answer's `data` must be to count: non-empty, non-zero, true.
bool filled(const Json& v) {
    // Null has to go first and the scalar types before the last line, because empty() looks at the
    // size of lists and records and is false for a number or a boolean. A text such as "0" is
    // filled, since a text is judged by its length alone.
    if (v.is_null())
        return false;
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v != 0;
    if (v.is_string())
        return !v.get<std::string>().empty();
    return !v.empty();
}

// Gives null when the answer is no record or has no `data`, which filled() then turns down, so
// callers need no test of their own.
Json data_of(const Json& answer) {
    return answer.is_object() && answer.contains("data") ? answer["data"] : Json();
}

// A member shown as it came; the fallback when it is absent or null.
QString text_of(const Json& record, const char* key, const char* fallback) {
    // Throwing ends the whole section, so a list of stray values is reported as a failure rather
    // than shown as rows of fallback texts.
    if (!record.is_object())
        throw std::runtime_error("a broker row is not a record");
    return to_qstring(protocol::text_or(record, key, fallback));
}

// A JSON number, or a text holding a decimal number with blanks around.
double as_number(const Json& v, const char* key) {
    // An infinite or NaN number falls through to the throw at the end, so callers can calculate
    // with any result they get.
    if (v.is_number()) {
        const double d = v.get<double>();
        if (std::isfinite(d))
            return d;
    } else if (v.is_string()) {
        // Never destroyed, like every static here: the poll worker may still parse at exit.
        static const auto* decimal =
            new QRegularExpression(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
        const QString t = to_qstring(v.get<std::string>()).trimmed();
        bool ok = false;
        const double d = t.toDouble(&ok);
        if (ok && std::isfinite(d) && decimal->match(t).hasMatch())
            return d;
    }
    throw std::runtime_error(std::string(key) + " " + to_wire_text(v) + " is not a number");
}

// The fallback stands in for an absent member and nothing else: an explicit null counts as there
// for has(), goes to as_number and throws. text_of differs, as it uses its fallback for null too.
double number_of(const Json& record, const char* key, double fallback) {
    if (!record.is_object())
        throw std::runtime_error("a broker row is not a record");
    return has(record, key) ? as_number(record[key], key) : fallback;
}

// A JSON number cut toward zero, or a text holding an integer with a sign and blanks allowed.
long long as_whole(const Json& v, const char* key) {
    // An unsigned value may exceed what long long holds and would come out negative when cast, so
    // it is capped at 9'000'000'000'000'000'000 first. Signed values fit as they are.
    if (v.is_number_integer())
        return v.is_number_unsigned() ? static_cast<long long>(std::min<std::uint64_t>(
                                            v.get<std::uint64_t>(), 9'000'000'000'000'000'000ULL))
                                      : v.get<long long>();
    if (v.is_number_float()) {
        // The bound lies below 2^63, about 9.22e18, so the cast is defined. 12.9 gives 12 and
        // -12.9 gives -12; a larger or non-finite number ends in the throw below.
        const double d = v.get<double>();
        if (std::isfinite(d) && std::fabs(d) < 9.0e18)
            return static_cast<long long>(std::trunc(d));
    } else if (v.is_string()) {
        static const auto* integer = new QRegularExpression(QStringLiteral("^[+-]?\\d+$"));
        // Stricter than the number branch: the text "12" is taken but "12.0" throws, although the
        // JSON number 12.0 gives 12. toLongLong reports digits beyond 64 bits as a failure, so
        // they throw as well.
        const QString t = to_qstring(v.get<std::string>()).trimmed();
        bool ok = false;
        const long long n = t.toLongLong(&ok);
        if (ok && integer->match(t).hasMatch())
            return n;
    }
    throw std::runtime_error(std::string(key) + " " + to_wire_text(v) + " is not a whole number");
}

// Same rule as number_of: absent gives the fallback, while null or an unreadable value throws and
// so ends the section.
long long whole_of(const Json& record, const char* key, long long fallback) {
    if (!record.is_object())
        throw std::runtime_error("a broker row is not a record");
    return has(record, key) ? as_whole(record[key], key) : fallback;
}

// A member that holds a number, or nothing (absent, null or not a number): for values that only
// choose what a cell shows, where a stray text must not end the step.
std::optional<double> maybe_number(const Json& record, const char* key) {
    if (!present(record, key))
        return std::nullopt;
    try {
        return as_number(record[key], key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The price an order shows. A finished order shows what it filled at (a market order's own
// price is 0) and otherwise its limit; a pending one shows its limit, as a number the modify
// dialog can start from. A finished order with neither was a market order that never filled.
QString order_price(bool pending, std::optional<double> fill, std::optional<double> limit,
                    int decimals) {
    // A finished order with fill 101.5 and limit 100 shows 101.5. With fill 0 and limit 100, as
    // when it was cancelled untouched, it goes on to the limit.
    if (!pending && fill && *fill > 0)
        return format_price(*fill, decimals);
    // A pending order takes this way even without a limit and then shows a formatted 0, never the
    // word "Market".
    if (pending || (limit && *limit > 0))
        return format_price(limit.value_or(0.0), decimals);
    return QStringLiteral("Market");
}

QString two_decimals(double v) {
    // A zero reached through a negative factor is still zero, not "-0.00".
    return QString::asprintf("%.2f", v == 0.0 ? 0.0 : v);
}

// Cuts the fraction off rather than rounding, so 12.7 is shown as "12".
QString whole_text(double v) {
    const double whole = std::trunc(v);
    // No 64-bit integer holds it (or it is no number at all): shown as the broker sent it
    // rather than cast, which is undefined and wraps to a wrong quantity.
    if (!std::isfinite(whole) || std::fabs(whole) >= 9.0e18)
        return QString::number(whole);
    return QString::number(static_cast<long long>(whole));
}

// The rows of an answer's `data`: a list as it is, a record as a list of one (when allowed).
Json rows_of(const Json& data, bool record_is_a_row) {
    // With `record_is_a_row` false, a record gives no rows and the caller's loop does not run.
    // With it true, anything that is not a list is wrapped, so a stray scalar becomes a row that
    // the row readers then reject by throwing.
    if (data.is_array())
        return data;
    if (record_is_a_row)
        return Json::array({data});
    return Json::array();
}

bool angel_pending(const QString& s) {
    return s == QLatin1String("OPEN") || s == QLatin1String("PENDING") ||
           s == QLatin1String("TRIGGER PENDING");
}

// Together with angel_pending this decides which orders are listed: read_angel_orders drops a
// status that is in neither set. Both compare exact upper-case texts, so the caller upper-cases
// first.
bool angel_finished(const QString& s) {
    return s == QLatin1String("REJECTED") || s == QLatin1String("CANCELLED") ||
           s == QLatin1String("COMPLETE") || s == QLatin1String("ABANDONED");
}

// Sharekhan has no matching list of finished states: read_sharekhan_orders treats a status missing
// from this list as finished.
bool sharekhan_pending(const QString& s) {
    static const auto* pending =
        new QStringList{"OPEN", "PENDING", "NEW", "PARTIALLY_EXECUTED", "HMS", "ATO"};
    return pending->contains(s);
}

} // namespace

// Gathers all the poll needs from the session up front, so the poll object itself never reaches
// back into it. Returns nothing, and so no poll can be built, when no store is open, the stored
// record is unusable or does not fit the user's broker, or the key or token is empty.
std::optional<PollInputs> read_poll_inputs(const SessionState& session) {
    const auto store = session.user_store();
    if (!store)
        return std::nullopt;
    const Json record = store->get("broker_config");
    if (!record.is_object())
        return std::nullopt;
    if (!record_fits_broker(broker_values_from_record(record), session.user_broker()))
        return std::nullopt;
    PollInputs in;
    in.api_key = to_qstring(protocol::text_or(record, "api_key_val", ""));
    in.access_token = to_qstring(protocol::text_or(record, "access_token", ""));
    if (in.api_key.isEmpty() || in.access_token.isEmpty())
        return std::nullopt;
    in.login = to_qstring(protocol::text_or(record, "login", ""));
    // Kept as the JSON it was stored as, number or text; call_customer_id settles the form later.
    // The login stands in when the record has no such member.
    in.customer_id =
        record.contains("customer_id") ? record["customer_id"] : Json(to_std(in.login));
    in.broker = session.user_broker();
    in.mobile = session.user_mobile();
    in.snapshot = session.last_script_data();
    return in;
}

// Both secrets are registered with the mask before any call is made, because error texts that
// quote them go to the log and into `failure`. They are read from in_, since `inputs` has already
// been moved from.
PortfolioPoll::PortfolioPoll(PollInputs inputs, PollSink sink)
    : in_(std::move(inputs)), sink_(std::move(sink)) {
    mask_.add(in_.api_key);
    mask_.add(in_.access_token);
}

// Digits are sent as a JSON number and anything else as text: " 123 " becomes 123, "AB12" stays
// "AB12". A run of digits too long for 64 bits makes toLongLong fail and therefore stays text.
Json PortfolioPoll::call_customer_id(const Json& stored) {
    const QString text = SharekhanConnect::customer_text(stored);
    static const auto* integer = new QRegularExpression(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    bool ok = false;
    const long long n = text.trimmed().toLongLong(&ok);
    if (ok && integer->match(text).hasMatch())
        return Json(n);
    return Json(to_std(text));
}

// Standard exceptions from the broker reads are already caught in section(). The handlers here are
// for what is thrown outside it, such as by a callback in publish, and for things thrown that are
// no std::exception; nothing sorted or published follows such a failure.
void PortfolioPoll::run() {
    try {
        if (in_.broker == angel) {
            angel_steps();
        } else if (in_.broker == sharekhan) {
            sharekhan_steps();
        } else {
            // No broker to ask: the empty page is the answer.
            funds_read = holdings_read = positions_read = orders_read = true;
        }
        sort_orders();
        publish();
    } catch (const std::exception& e) {
        log_line("Fetch Error: " + mask_.apply(std::string(e.what())));
        fail(e.what());
    } catch (...) {
        log_line("Fetch Error: unknown failure");
        fail("unknown failure");
    }
    // Called last and after a failure too, so the receiver learns that the poll is over. An empty
    // `failure` means that none was recorded.
    if (sink_.read)
        sink_.read(failure);
}

// Keeps the first failure of the poll and drops later ones. The text is masked here, so callers
// pass it raw.
void PortfolioPoll::fail(const std::string& text) {
    if (failure.isEmpty())
        failure = mask_.apply(to_qstring(text));
}

// Runs one read and turns its exception into a recorded failure, so the next section still gets
// its turn. `words` says whether the failure's text may also be searched for signs of an expired
// session; a SessionExpiredError counts either way.
template <typename Read> void PortfolioPoll::section(bool& read_ok, bool words, Read read) {
    try {
        read();
        // Set after the read has returned, so a section that threw halfway through its rows stays
        // unread and publish leaves its partial rows out.
        read_ok = true;
    } catch (const SessionExpiredError& e) {
        fail(e.what());
        // Once a poll: the later calls meet the same refusal.
        if (!std::exchange(expired, true) && sink_.session_expired)
            sink_.session_expired();
    } catch (const std::exception& e) {
        fail(e.what());
        // check_expiry calls session_expired itself, so the test of `expired` keeps a second
        // section from raising it again.
        if (!expired && words)
            expired = check_expiry(e.what());
    }
}

// Each broker call sits inside its lambda, so an exception from the request is caught by section()
// just like one from reading the rows. The api object is local and the sections run at once, which
// keeps the captured references valid.
void PortfolioPoll::angel_steps() {
    QString token = in_.access_token;
    // The stored token may carry the "Bearer " prefix; the client is given the bare token, so
    // "Bearer abc" is passed as "abc".
    token = token.remove(QStringLiteral("Bearer ")).trimmed();
    SmartConnect api(in_.api_key, token);
    api.setUserId(in_.login);

    section(funds_read, true, [&] { read_angel_funds(api.rmsLimit()); });
    section(holdings_read, true, [&] { read_angel_holdings(api.holding()); });
    section(positions_read, false, [&] { read_angel_positions(api.position()); });
    section(orders_read, false, [&] { read_angel_orders(api.orderBook()); });
}

void PortfolioPoll::sharekhan_steps() {
    SharekhanConnect sk(in_.api_key, in_.access_token);
    const Json customer = call_customer_id(in_.customer_id);
    // Each failure of these three is logged, whatever it is.
    const auto logged = [this](const char* tag, auto read) {
        // `read` is copied into the wrapper, but what it captured by reference is local to this
        // method. That holds because section() calls the wrapper before it returns; it must not be
        // stored for later.
        return [this, tag, read] {
            try {
                read();
            } catch (const SessionExpiredError&) {
                // Passed on without a log line; section() records it and raises session_expired.
                throw;
            } catch (const std::exception& e) {
                log_line(tag + mask_.apply(std::string(e.what())));
                // Thrown on after logging, since section() needs the exception to record the
                // failure and leave the section unread.
                throw;
            }
        };
    };

    section(funds_read, true,
            [&] { read_sharekhan_funds(sk.funds(QStringLiteral("NC"), customer)); });
    section(holdings_read, false,
            logged("SK Holdings Error: ", [&] { read_sharekhan_holdings(sk.holdings(customer)); }));
    // Has to follow the funds and holdings sections, which fill `available`, `used` and
    // `holding_total`. Nothing is sent without a mobile to name the user, or once the session is
    // known to have expired.
    if (sink_.send_json && !in_.mobile.isEmpty() && !expired)
        sink_.send_json(protocol::build_client_fund_update(in_.mobile, available, used,
                                                           two_decimals(holding_total)));
    section(positions_read, false,
            logged("SK NetPos Error: ", [&] { read_sharekhan_positions(sk.trades(customer)); }));
    section(orders_read, false, logged("SK Order Price Fix Error: ", [&] {
                read_sharekhan_orders(sk.reports(customer));
            }));
}

// An answer without usable data leaves `available` and `used` as they were and still counts as
// read, apart from the one message tested at the end.
void PortfolioPoll::read_angel_funds(const Json& answer) {
    const Json data = data_of(answer);
    if (filled(answer) && filled(data)) {
        available = two_decimals(number_of(data, "net", 0));
        // The funds answer names the used margin `utiliseddebits`; `utilised` wins when sent.
        const char* used_key = has(data, "utilised") ? "utilised" : "utiliseddebits";
        used = two_decimals(number_of(data, used_key, 0));
        return;
    }
    // The broker can report a dead session in an ordinary answer instead of an error. Throwing
    // turns it into a failure whose text check_expiry recognises, since the funds section is run
    // with `words` true.
    if (filled(answer) && answer.is_object() && answer.contains("message") &&
        answer["message"] == "Invalid Session")
        throw std::runtime_error("Invalid Session");
}

void PortfolioPoll::read_angel_holdings(const Json& answer) {
    const Json data = data_of(answer);
    if (!filled(answer) || !filled(data))
        return;
    for (const Json& r : rows_of(data, false)) {
        const double ltp = number_of(r, "ltp", 0);
        const double avg = number_of(r, "averageprice", 0);
        const long long qty = whole_of(r, "quantity", 0);
        const int decimals = price_decimals(text_of(r, "exchange", ""));
        // Per-share gain times quantity: bought at 100, now 110, quantity 5 gives 50. The number
        // goes into the row beside its text and into the running total, so no text has to be
        // parsed back.
        const double pl = (ltp - avg) * static_cast<double>(qty);
        // The empty second cell is the one where positions carry BUY or SELL.
        holdings.push_back({text_of(r, "tradingsymbol", "Unknown"), QString(), QString::number(qty),
                            format_price(avg, decimals), format_price(ltp, decimals),
                            format_rupees(pl), pl});
        totals.holdings_pl += pl;
    }
}

void PortfolioPoll::read_angel_positions(const Json& answer) {
    const Json data = data_of(answer);
    if (!filled(answer) || !filled(data))
        return;
    for (const Json& r : rows_of(data, false)) {
        const long long qty = whole_of(r, "netqty", 0);
        // The broker's own P/L; a text that is no number is shown as sent and counts as none.
        const std::optional<double> pnl = maybe_number(r, "pnl");
        // A position closed today is not listed, but what it made counts for the day.
        totals.day_pl += pnl.value_or(0.0);
        if (qty == 0)
            continue;
        const double ltp = number_of(r, "ltp", 0);
        const double avg = number_of(r, "avgnetprice", 0);
        const int decimals = price_decimals(text_of(r, "exchange", ""));
        // The sign of the quantity moves into the side: -5 becomes SELL with quantity 5. For the
        // P/L, a `pnl` of "n/a" is shown as "n/a" with 0 as its number, while an absent or null
        // one shows a formatted zero.
        positions.push_back(
            {text_of(r, "tradingsymbol", "Unknown"),
             qty > 0 ? QStringLiteral("BUY") : QStringLiteral("SELL"),
             QString::number(qty < 0 ? -qty : qty), format_price(avg, decimals),
             format_price(ltp, decimals),
             !pnl && present(r, "pnl") ? text_of(r, "pnl", "") : format_rupees(pnl.value_or(0.0)),
             pnl.value_or(0.0)});
    }
}

void PortfolioPoll::read_angel_orders(const Json& answer) {
    const Json data = data_of(answer);
    if (!filled(answer) || !filled(data))
        return;
    for (const Json& r : rows_of(data, false)) {
        const QString status = text_of(r, "orderstatus", "").toUpper();
        const QString raw = text_of(r, "updatetime", "");
        QString time;
        // Takes the second word as the time: in "date 10:15:30 zone" the blanks are at 4 and 13,
        // so 8 characters from position 5 give "10:15:30". With one blank, the length -1 takes all
        // that follows it. With none, the last eight characters are used, the length of hh:mm:ss.
        const int space = raw.indexOf(QLatin1Char(' '));
        if (space >= 0) {
            const int next = raw.indexOf(QLatin1Char(' '), space + 1);
            time = raw.mid(space + 1, next < 0 ? -1 : next - space - 1);
        } else {
            time = raw.right(8);
        }
        const bool is_pending = angel_pending(status);
        if (!is_pending && !angel_finished(status))
            continue;
        const QString exchange = text_of(r, "exchange", "");
        // The values are matched to OrderRow's members by position, so a member added or moved
        // there needs the same change here. The Sharekhan reader assigns by name and leaves out
        // the token, exchange and product type.
        OrderRow row{time,
                     text_of(r, "tradingsymbol", "Unknown"),
                     text_of(r, "transactiontype", ""),
                     text_of(r, "quantity", "0"),
                     order_price(is_pending, maybe_number(r, "averageprice"),
                                 maybe_number(r, "price"), price_decimals(exchange)),
                     status,
                     text_of(r, "orderid", ""),
                     text_of(r, "symboltoken", ""),
                     exchange,
                     text_of(r, "producttype", "")};
        (is_pending ? pending : finished).push_back(std::move(row));
    }
}

void PortfolioPoll::read_sharekhan_funds(const Json& answer) {
    const Json data = data_of(answer);
    if (!filled(answer) || !filled(data))
        return;
    // A list's first record is the one read. at(0) cannot fail here, because filled() has already
    // turned an empty list away.
    const Json r = data.is_array() ? data.at(0) : data;
    available = two_decimals(number_of(r, "cashPreviousSettlementExposure", 0));
    // The sign is dropped, so a margin of -250 is shown as "250.00".
    used = two_decimals(std::fabs(number_of(r, "intradayMarginCash", 0)));
    // Handed over at once, so the funds need not wait for the remaining calls; publish delivers
    // them again at the end.
    if (sink_.funds)
        sink_.funds(available, used);
}

void PortfolioPoll::read_sharekhan_holdings(const Json& answer) {
    const Json data = data_of(answer);
    if (!filled(answer) || !filled(data))
        return;
    for (const Json& r : rows_of(data, true)) {
        // `aval` wins over `quantity` whenever it is there, even as 0, and a null `aval` throws.
        // Holdings of zero or less are then skipped.
        const double qty =
            has(r, "aval") ? as_number(r["aval"], "aval") : number_of(r, "quantity", 0);
        if (!(qty > 0))
            continue;
        const QString name = text_of(r, "tradingSymbol", "Unknown");
        const double avg = number_of(r, "holdPrice", 0);
        // The answer's own price is not used here; it comes from the snapshot, where 0 means none
        // was found. Falling back to the cost price makes the P/L 0 instead of showing the whole
        // holding as lost.
        double ltp = get_live_ltp(name);
        if (ltp == 0.0)
            ltp = avg;
        // Summed at cost, not at the live price: 10 shares held at 50 add 500 whatever they trade
        // at. This is the holdings figure that the fund update carries.
        holding_total += qty * avg;
        const double pl = (ltp - avg) * qty;
        holdings.push_back({name, QString(), whole_text(qty), format_price(avg), format_price(ltp),
                            format_rupees(pl), pl});
        totals.holdings_pl += pl;
    }
    if (sink_.holdings)
        sink_.holdings(holdings);
}

void PortfolioPoll::read_sharekhan_positions(const Json& answer) {
    const Json data = data_of(answer);
    if (!filled(answer) || !filled(data))
        return;
    for (const Json& r : rows_of(data, false)) {
        const double qty = number_of(r, "netQty", 0);
        if (qty == 0)
            continue;
        const QString name = text_of(r, "tradingSymbol", "Unknown");
        const double avg = number_of(r, "avgPrice", 0);
        double ltp = get_live_ltp(name);
        if (ltp == 0.0)
            ltp = avg;
        // The signed quantity makes this right for shorts as well: -10 sold at 100 and now at 95
        // gives (95 - 100) * -10 = 50, a gain. The row then shows the quantity without its sign.
        const double pl = (ltp - avg) * qty;
        positions.push_back({name, qty > 0 ? QStringLiteral("BUY") : QStringLiteral("SELL"),
                             whole_text(std::fabs(qty)), format_price(avg), format_price(ltp),
                             format_rupees(pl), pl});
        totals.day_pl += pl;
    }
    if (sink_.positions)
        sink_.positions(positions);
}

void PortfolioPoll::read_sharekhan_orders(const Json& answer) {
    const Json data = data_of(answer);
    if (!filled(answer) || !filled(data))
        return;
    for (const Json& r : rows_of(data, false)) {
        const QString status = text_of(r, "orderStatus", "").toUpper().trimmed();
        QString time = text_of(r, "orderDateTime", "");
        // Keeps what follows the last blank; without a blank lastIndexOf gives -1 and the whole
        // text stays. Cutting at the dot drops fractions, so "date 10:15:30.0" becomes "10:15:30".
        time = time.mid(time.lastIndexOf(QLatin1Char(' ')) + 1);
        const int dot = time.indexOf(QLatin1Char('.'));
        if (dot >= 0)
            time.truncate(dot);

        const bool is_pending = sharekhan_pending(status);
        // The report names the fill `execPrice` ("0" until something fills); `avgPrice` is
        // read too, for answers that carry that name instead.
        std::optional<double> fill = maybe_number(r, "execPrice");
        // An `execPrice` of "0" or one that is no number leads on to `avgPrice`. If that is
        // missing too, `fill` is empty and order_price turns to the limit.
        if (!fill || *fill <= 0)
            fill = maybe_number(r, "avgPrice");

        OrderRow row;
        row.Time = time;
        row.Script = text_of(r, "tradingSymbol", "Unknown");
        row.Type = text_of(r, "buySell", "").toUpper() == QLatin1String("B")
                       ? QStringLiteral("BUY")
                       : QStringLiteral("SELL");
        row.Qty = text_of(r, "orderQty", "0");
        row.Price = order_price(is_pending, fill, maybe_number(r, "orderPrice"),
                                price_decimals(text_of(r, "exchange", "")));
        row.Status = status;
        row.OrderId = text_of(r, "orderId", "");
        (is_pending ? pending : finished).push_back(std::move(row));
    }
    // These early lists are still in the broker's order; run sorts them afterwards and publish
    // sends them again.
    if (sink_.pending)
        sink_.pending(pending);
    if (sink_.rejected)
        sink_.rejected(finished);
}

// Compares the times as text, which matches clock order because hours, minutes and seconds have a
// fixed width: "10:15:30" comes before "09:59:59". The stable sort keeps the broker's order for
// equal times, and rows without a time end up last.
void PortfolioPoll::sort_orders() {
    const auto newest_first = [](const OrderRow& a, const OrderRow& b) { return a.Time > b.Time; };
    std::stable_sort(pending.begin(), pending.end(), newest_first);
    std::stable_sort(finished.begin(), finished.end(), newest_first);
}

// A section that was read is delivered even when empty, so an empty table can replace old rows;
// one that failed is held back. The totals need both holdings and positions, as either one alone
// would give a wrong sum.
void PortfolioPoll::publish() const {
    if (sink_.funds && funds_read)
        sink_.funds(available, used);
    if (sink_.holdings && holdings_read)
        sink_.holdings(holdings);
    if (sink_.pending && orders_read)
        sink_.pending(pending);
    if (sink_.rejected && orders_read)
        sink_.rejected(finished);
    if (sink_.positions && positions_read)
        sink_.positions(positions);
    if (sink_.totals && holdings_read && positions_read)
        sink_.totals(totals);
}

// Looks the script up by name, ignoring case and outer blanks, through the tabs of the snapshot
// taken when the poll was prepared. 0.0 means no price, and callers replace it with the cost
// price.
double PortfolioPoll::get_live_ltp(const QString& script_name) const {
    if (!in_.snapshot || !in_.snapshot->is_array() || in_.snapshot->empty())
        return 0.0;
    const QString key = script_name.trimmed().toUpper();
    for (const Json& tab : *in_.snapshot) {
        if (!has(tab, "scripts") || !tab["scripts"].is_array())
            continue;
        for (const Json& row : tab["scripts"]) {
            if (!row.is_object())
                continue;
            if (to_qstring(protocol::text_or(row, "SCRIPT NAME", "")).trimmed().toUpper() != key)
                continue;
            // The first row with the name decides, even if its price is 0 or unreadable; later
            // tabs are not searched. The exception is swallowed because a bad cell in the snapshot
            // should not fail a broker section.
            try {
                return number_of(row, "LTP", 0);
            } catch (const std::exception&) {
                return 0.0;
            }
        }
    }
    return 0.0;
}

// Searches the lower-cased text for any of the signs, so "Invalid Token" matches through "token".
// Such a wide word also matches unrelated messages that mention a token, so section() calls this
// just where `words` allows it.
bool PortfolioPoll::check_expiry(const std::string& failure_text) const {
    const QString text = to_qstring(failure_text).toLower();
    for (const char* sign : {"ab1004", "unauthorized", "invalid session", "token"})
        if (text.contains(QLatin1String(sign))) {
            if (sink_.session_expired)
                sink_.session_expired();
            // True even without a callback, so the caller still marks the poll as expired.
            return true;
        }
    return false;
}

// The thread owns its inputs and callbacks, and nobody joins it, so whatever the callbacks refer
// to must outlive the poll. They run on this thread, and one that touches the UI has to pass the
// work on itself.
void start_portfolio_poll(PollInputs inputs, PollSink sink, std::function<void()> finished) {
    std::thread([inputs = std::move(inputs), sink = std::move(sink),
                 finished = std::move(finished)]() mutable {
        // The poll is a temporary and is gone, with its inputs and sink, before `finished` is
        // called. The lambda is mutable so that its captures can be moved out.
        PortfolioPoll(std::move(inputs), std::move(sink)).run();
        if (finished)
            finished();
    }).detach();
}

// True means the caller may start a poll and owes a finish() when it ends. A refused request is
// remembered as a single flag, so three requests during one poll lead to one more poll, not three.
bool PollGate::try_start() {
    if (running_) {
        again_ = true;
        return false;
    }
    running_ = true;
    return true;
}

// Opens the gate before answering, so a caller told true can go straight back to try_start. The
// remembered request is cleared as it is reported and is therefore answered once.
bool PollGate::finish() {
    running_ = false;
    return std::exchange(again_, false);
}

} // namespace kova
