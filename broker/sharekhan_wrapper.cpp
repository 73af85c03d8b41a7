/*
 * Builds Sharekhan order and candle requests from the program's texts and sends them through `sk`.
 * The candle and place-order calls catch what goes wrong, log it with the key and token masked,
 * and give back nothing, save that a rate limit on candles is thrown on; modify_order lets its
 * failures through. The fields of a new order are built and checked before anything is sent, while
 * a changed order starts from its row in the broker's order report. `order_outcome_unknown` is
 * rewritten by each place_order, so it has to be read before the next one.
 */
#include "sharekhan_wrapper.h"

#include "broker_error.h"
#include "storage/log.h"

#include <cmath>
#include <cstdio>
#include <exception>

namespace kova {

namespace {

// Decides only what get_historical_data logs. Null, false, 0, an empty array or object and an
// empty text count as empty; the text has a test of its own because empty() is false for a JSON
// string.
bool is_empty_answer(const Json& answer) {
    if (answer.is_null())
        return true;
    if (answer.is_boolean())
        return !answer.get<bool>();
    if (answer.is_number())
        return answer == 0;
    return answer.empty() || (answer.is_string() && answer.get<std::string>().empty());
}

// A quantity read as a decimal number with its fraction dropped: 2.9 gives 2.
long long truncated_quantity(const QString& qty) {
    bool ok = false;
    const double value = qty.trimmed().toDouble(&ok);
    // The bound of 9.0e15 lies below 2^53 (about 9.007e15), up to which a double holds whole
    // numbers exactly, so the cast below neither overflows nor rounds.
    if (!ok || !std::isfinite(value) || std::fabs(value) >= 9.0e15)
        throw BrokerError("quantity '" + to_std(qty) + "' is not a number");
    return static_cast<long long>(std::trunc(value));
}

} // namespace

SharekhanWrapper::SharekhanWrapper(const QString& api_key, const QString& access_token)
    : sk(api_key, access_token) {
    // The mask must know both values before the first call, as error texts are logged through it.
    mask_.add(api_key);
    mask_.add(access_token);
}

std::optional<long long> SharekhanWrapper::whole_number(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // toLongLong alone would also accept a sign. Here "-5", "1.0" and "1 2" give nothing, while "
    // 2885 " gives 2885.
    for (const QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    // Digits alone can still be too large for a long long; `ok` is then false and the result is
    // nothing.
    const long long value = t.toLongLong(&ok);
    return ok ? std::optional<long long>(value) : std::nullopt;
}

// Case and outer blanks do not matter, so " nfo " gives "FO". Whatever matches no group, an empty
// text included, falls through to "NC".
QString SharekhanWrapper::candle_exchange(const QString& exchange) {
    const QString e = exchange.trimmed().toUpper();
    if (e == QLatin1String("BSE") || e == QLatin1String("BC"))
        return QStringLiteral("BC");
    if (e == QLatin1String("NFO") || e == QLatin1String("FO") || e == QLatin1String("DERIVATIVES"))
        return QStringLiteral("FO");
    if (e == QLatin1String("MCX") || e == QLatin1String("MX") || e == QLatin1String("COMMODITY"))
        return QStringLiteral("MX");
    if (e == QLatin1String("CDS") || e == QLatin1String("CD") || e == QLatin1String("CURRENCY"))
        return QStringLiteral("CD");
    return QStringLiteral("NC");
}

// Compares the exact text, unlike candle_exchange, and also ends in "NC" for a name it does not
// know. order_params therefore asks order_exchange_supported first.
QString SharekhanWrapper::order_exchange(const QString& exchange) {
    if (exchange == QLatin1String("NFO") || exchange == QLatin1String("MCX") ||
        exchange == QLatin1String("FO"))
        return QStringLiteral("FO");
    if (exchange == QLatin1String("BSE") || exchange == QLatin1String("BC"))
        return QStringLiteral("BC");
    return QStringLiteral("NC");
}

bool SharekhanWrapper::order_exchange_supported(const QString& exchange) {
    return exchange == QLatin1String("NC") || exchange == QLatin1String("NSE") ||
           exchange == QLatin1String("BC") || exchange == QLatin1String("BSE");
}

std::optional<Json> SharekhanWrapper::get_historical_data(const QString& exchange,
                                                          const QString& scrip_code,
                                                          const QString& interval_str) {
    try {
        log_line(QStringLiteral("DEBUG: Sharekhan History Req -> Exch: ") + exchange +
                 QStringLiteral(" | Scrip: ") + scrip_code + QStringLiteral(" | Int: ") +
                 interval_str);
        const QString sent = candle_exchange(exchange);
        const QString code = scrip_code.trimmed();
        log_line(QStringLiteral("DEBUG: Sharekhan Params -> Exch: ") + sent +
                 QStringLiteral(", Code: ") + code + QStringLiteral(", Int: ") + interval_str);
        Json answer = sk.historicaldata(sent, code, interval_str);
        // These branches only log: an empty answer is still returned, so a result of nothing means
        // that the request failed. The raw text is masked before it is cut to 50 characters, since
        // a secret cut in two might no longer be found.
        if (is_empty_answer(answer))
            log_line("DEBUG: Sharekhan returned None/Empty");
        else if (answer.is_object() && answer.contains("data"))
            log_line("DEBUG: Sharekhan Success. Count: " +
                     std::to_string(count_items(answer["data"])));
        else if (answer.is_array())
            log_line("DEBUG: Sharekhan Success. Count: " + std::to_string(answer.size()));
        else
            log_line(QStringLiteral("DEBUG: Sharekhan Response Raw: ") +
                     mask_.apply(log_text(answer)).left(50) + QStringLiteral("..."));
        return answer;
    } catch (const RateLimitError& e) {
        // Passed up so that a batch slows down; every other failure is an empty answer.
        const std::string text = mask_.apply(std::string(e.what()));
        log_line("Sharekhan History Error: " + text);
        // The rethrown text carries `too_many_requests` in either case; it is put in front only
        // where it is missing.
        if (text.find(too_many_requests) != std::string::npos)
            throw RateLimitError(text);
        throw RateLimitError(std::string(too_many_requests) + ": " + text);
    } catch (const std::exception& e) {
        const std::string text = mask_.apply(std::string(e.what()));
        log_line("Sharekhan History Error: " + text);
        std::fprintf(stderr, "Sharekhan History Error details: %s\n", text.c_str());
    } catch (...) {
        log_line("Sharekhan History Error: unknown failure");
    }
    return std::nullopt;
}

Json SharekhanWrapper::order_params(const QString& scrip_code, const QString& trans_type,
                                    const QString& qty, const QString& trading_symbol,
                                    const QString& exchange, const Json& customer_id,
                                    const QString& login_id) {
    const auto code = whole_number(scrip_code);
    if (!code)
        throw BrokerError("scrip code '" + to_std(scrip_code) + "' is not a whole number");
    // Without this check the fallback of order_exchange would turn an unknown exchange into an
    // order on "NC". After it only "NC" or "BC" can come out.
    if (!order_exchange_supported(exchange))
        throw BrokerError("exchange '" + to_std(exchange) +
                          "' is not one whose orders can be placed here (NC, BC)");
    const QString direction =
        trans_type.trimmed().toUpper().startsWith(QLatin1Char('B')) ? "B" : "S";
    // For example, quantity "2.9", type " buy " and exchange "NSE" become 2, "B" and "NC". Scrip
    // code and quantity go as JSON numbers, the two prices as texts.
    return Json{{"customerId", customer_id},
                {"scripCode", *code},
                {"tradingSymbol", to_std(trading_symbol)},
                {"exchange", to_std(order_exchange(exchange))},
                {"transactionType", to_std(direction)},
                {"quantity", truncated_quantity(qty)},
                {"disclosedQty", 0},
                {"price", "0"},
                {"triggerPrice", "0"},
                {"rmsCode", "ANY"},
                {"afterHour", "N"},
                {"orderType", "NORMAL"},
                {"channelUser", to_std(login_id)},
                {"validity", "GFD"},
                {"requestType", "NEW"},
                {"productType", "INVESTMENT"}};
}

std::optional<Json> SharekhanWrapper::place_order(const QString& scrip_code,
                                                  const QString& trans_type, const QString& qty,
                                                  const QString& trading_symbol,
                                                  const QString& exchange, const Json& customer_id,
                                                  const QString& login_id) {
    // Cleared first, so that the flag of an earlier order cannot be taken for this one's.
    order_outcome_unknown = false;
    try {
        // The fields are built inside the try as well, so a bad scrip code or quantity also ends
        // in an empty result.
        return sk.placeOrder(order_params(scrip_code, trans_type, qty, trading_symbol, exchange,
                                          customer_id, login_id));
    } catch (const BrokerError& e) {
        // This handler has to come before the general one, because only a BrokerError tells
        // whether the request may have gone out.
        order_outcome_unknown = e.maybe_sent();
        log_line("Sharekhan Order Error: " + mask_.apply(std::string(e.what())));
    } catch (const std::exception& e) {
        log_line("Sharekhan Order Error: " + mask_.apply(std::string(e.what())));
    } catch (...) {
        log_line("Sharekhan Order Error: unknown failure");
    }
    return std::nullopt;
}

Json SharekhanWrapper::modify_order(const QString& order_id, const QString& new_qty,
                                    const QString& new_price, const Json& customer_id,
                                    const QString& login_id) {
    // Checked before the report is fetched, so a bad quantity costs no request. It is stricter
    // than a new order: "2.5" is refused here, where order_params would send 2.
    const auto quantity = whole_number(new_qty);
    if (!quantity)
        throw BrokerError("New quantity '" + to_std(new_qty) + "' is not a whole number");
    const Json row = SharekhanConnect::find_report_row(sk.reports(customer_id), order_id);
    if (row.is_null())
        throw BrokerError("Order " + to_std(order_id) +
                          " is not in the broker's order report; nothing was sent");
    const QString channel =
        login_id.isEmpty() ? SharekhanConnect::customer_text(customer_id) : login_id;
    // The row supplies the old quantity and price, so the new ones must be written after this
    // step.
    Json body = SharekhanConnect::order_change(row, customer_id, QStringLiteral("MODIFY"), channel);
    body["quantity"] = *quantity;
    body["price"] = to_std(new_price.trimmed());
    return sk.modifyOrder(body);
}

} // namespace kova
