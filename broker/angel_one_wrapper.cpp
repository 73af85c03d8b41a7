/*
 * Sends candle and order requests to Angel One through SmartConnect, after turning the caller's
 * loose texts into the fields that go out. Candle requests take their dates from candle_window;
 * orders take their fields from order_params. Failures are caught in each operation, logged, and
 * returned as an empty value or an error_record. The one exception is a rate limit during a candle
 * request, which is thrown again. Both operations share the mask filled by the constructor, which
 * error texts pass through before they are logged or returned.
 */
#include "angel_one_wrapper.h"

#include "broker_error.h"
#include "storage/log.h"

#include <cstdio>
#include <exception>

namespace kova {

AngelOneWrapper::AngelOneWrapper(const QString& api_key, const QString& access_token)
    : api(api_key) {
    api.setAccessToken(access_token);
    mask_.add(api_key);
    mask_.add(access_token);
}

// The window runs from the calendar day five days back, at 09:15, to today at 15:30. A request
// made on the 10th at noon asks for the 5th 09:15 to the 10th 15:30; the time of day in `now`
// appears in neither text.
std::pair<QString, QString> AngelOneWrapper::candle_window(const QDateTime& now) {
    const QString from = now.addSecs(-5 * 24 * 3600).date().toString(QStringLiteral("yyyy-MM-dd"));
    const QString to = now.date().toString(QStringLiteral("yyyy-MM-dd"));
    return {from + QStringLiteral(" 09:15"), to + QStringLiteral(" 15:30")};
}

std::optional<Json> AngelOneWrapper::get_historical_data(const QString& exchange,
                                                         const QString& token,
                                                         const QString& interval_str) {
    try {
        log_line(QStringLiteral("DEBUG: Angel History Req -> Exch: ") + exchange +
                 QStringLiteral(" | Tok: ") + token + QStringLiteral(" | Int: ") + interval_str);
        const auto [from, to] = candle_window(QDateTime::currentDateTime());
        const Json params{{"exchange", to_std(exchange)},
                          {"symboltoken", to_std(token)},
                          {"interval", to_std(interval_str)},
                          {"fromdate", to_std(from)},
                          {"todate", to_std(to)}};
        log_line("DEBUG: Angel Params -> " + to_wire_text(params));
        Json answer = api.getCandleData(params);
        // The check for "data" has to come before the subscript: on a non-const Json, operator[]
        // would insert a null "data" into the answer that is returned. An answer that fails the
        // check is logged but still returned, so the caller must test its shape.
        if (answer.is_object() && !answer.empty() && answer.contains("data"))
            log_line("DEBUG: Fetch Success. Count: " + std::to_string(count_items(answer["data"])));
        else
            log_line(QStringLiteral("DEBUG: Fetch Response Invalid: ") +
                     mask_.apply(log_text(answer)));
        return answer;
    } catch (const RateLimitError& e) {
        // Passed up so that a batch slows down; every other failure is an empty answer.
        const std::string text = mask_.apply(std::string(e.what()));
        log_line("Angel History Error: " + text);
        // The thrown text is certain to contain too_many_requests, added in front when the
        // original lacks it, so a caller can recognise the case by text as well as by type. A
        // throw from here is not caught by the handlers below.
        if (text.find(too_many_requests) != std::string::npos)
            throw RateLimitError(text);
        throw RateLimitError(std::string(too_many_requests) + ": " + text);
    } catch (const std::exception& e) {
        const std::string text = mask_.apply(std::string(e.what()));
        log_line("Angel History Error: " + text);
        std::fprintf(stderr, "Angel History Error details: %s\n", text.c_str());
    } catch (...) {
        log_line("Angel History Error: unknown failure");
    }
    return std::nullopt;
}

Json AngelOneWrapper::order_params(const QString& symbol, const QString& token,
                                   const QString& trans_type, const QString& qty,
                                   const QString& exchange, const QString& product_type,
                                   const QString& tag) {
    // Upper case comes first because the suffix tests below are case-sensitive: " sbin-eq "
    // becomes "SBIN-EQ" and gets no second suffix.
    const QString sym = symbol.trimmed().toUpper();
    const QString direction =
        trans_type.trimmed().toUpper().startsWith(QLatin1Char('B')) ? "BUY" : "SELL";

    // Settled before the symbol, since the "-EQ" rule depends on the final exchange: an empty
    // exchange with "SBIN" gives NSE and "SBIN-EQ".
    QString exch = exchange;
    if (exch.isEmpty() || exch == QLatin1String("NC") || exch == QLatin1String("None"))
        exch = QStringLiteral("NSE");

    // Only NSE symbols get a suffix, and one already ending in -EQ, -BE or -BZ keeps it. On
    // another exchange the symbol goes out as typed, trimmed and in upper case.
    QString trading_symbol = sym;
    if (exch == QLatin1String("NSE") && !sym.endsWith(QLatin1String("-EQ")) &&
        !sym.endsWith(QLatin1String("-BE")) && !sym.endsWith(QLatin1String("-BZ")))
        trading_symbol += QStringLiteral("-EQ");

    // The match is exact; a product other than these three passes through unchanged.
    QString product = product_type;
    if (product == QLatin1String("DELIVERY") || product == QLatin1String("CNC") ||
        product == QLatin1String("INVESTMENT"))
        product = QStringLiteral("DELIVERY");

    // Cuts at the dot and does not round: "10.0" and "10.9" both give "10".
    const int dot = qty.indexOf(QLatin1Char('.'));
    const QString quantity = dot >= 0 ? qty.left(dot) : qty;

    Json params{{"variety", "NORMAL"},
                {"tradingsymbol", to_std(trading_symbol)},
                {"symboltoken", to_std(token.trimmed())},
                {"transactiontype", to_std(direction)},
                {"exchange", to_std(exch)},
                {"ordertype", "MARKET"},
                {"producttype", to_std(product)},
                {"duration", "DAY"},
                {"quantity", to_std(quantity)}};
    // Without a tag the key is left out altogether, not sent empty.
    if (!tag.isEmpty())
        params["ordertag"] = to_std(tag);
    return params;
}

Json AngelOneWrapper::error_record(const std::string& error_text) {
    // The code is searched for in the text because a caught exception is passed here only as its
    // message.
    const bool asm_refusal = error_text.find("AB4036") != std::string::npos;
    return Json{{"status", false},
                {"message", error_text},
                {"errorcode", asm_refusal ? "AB4036" : "UNKNOWN"},
                {"data", nullptr}};
}

Json AngelOneWrapper::place_order(const QString& symbol, const QString& token,
                                  const QString& trans_type, const QString& qty,
                                  const QString& exchange, const QString& product_type,
                                  const QString& tag) {
    const Json params = order_params(symbol, token, trans_type, qty, exchange, product_type, tag);
    log_line("ANGEL SENDING -> Sym: '" + params["tradingsymbol"].get<std::string>() + "' | Tok: '" +
             params["symboltoken"].get<std::string>() +
             "' | Type: " + params["transactiontype"].get<std::string>() +
             " | Prod: " + params["producttype"].get<std::string>());
    // Cleared on each call, so the flag speaks only for the latest order; read it before placing
    // another.
    order_outcome_unknown = false;
    try {
        return api.placeOrder(params);
    } catch (const RateLimitError& e) {
        // A gateway's refusal, not the broker's word on the order.
        order_outcome_unknown = true;
        const std::string text = mask_.apply(std::string(e.what()));
        log_line("Angel Order Error: " + text);
        return error_record(text);
    } catch (const BrokerError& e) {
        // The exception itself tells whether the request may have gone out. The two handlers after
        // this one leave the flag false.
        order_outcome_unknown = e.maybe_sent();
        const std::string text = mask_.apply(std::string(e.what()));
        log_line("Angel Order Error: " + text);
        return error_record(text);
    } catch (const std::exception& e) {
        const std::string text = mask_.apply(std::string(e.what()));
        log_line("Angel Order Error: " + text);
        return error_record(text);
    } catch (...) {
        log_line("Angel Order Error: unknown failure");
        return error_record("unknown failure");
    }
}

} // namespace kova
