/*
 * Sends order, portfolio and price history requests to Sharekhan and returns the broker's JSON.
 * The endpoint methods build a path or body and choose how refusals are treated; call does the
 * sending, records last_answer, and then throws or returns. Portfolio reads throw when refused,
 * history throws for a rate limit, and order posts hand the refusal back. Cancelling takes two
 * requests, because its body is built from the order's row in the report.
 */
#include "sharekhan_connect.h"

#include "broker_error.h"
#include "link/protocol.h"
#include "storage/app_settings.h"

namespace kova {

namespace {

const QString services = QStringLiteral("/skapi/services");

// Percent-encodes a value before it enters the path, so a "/" inside it becomes "%2F" and cannot
// start another segment.
QString segment(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Goes through customer_text, so the number 123 and the text "123" give the same path.
QString segment(const Json& customer_id) {
    return segment(SharekhanConnect::customer_text(customer_id));
}

// A null member counts as missing. The value keeps its JSON type, so a number from the report is
// sent back as a number.
Json member_or(const Json& row, const char* key, const Json& fallback) {
    if (row.is_object() && row.contains(key) && !row[key].is_null())
        return row[key];
    return fallback;
}

} // namespace

SharekhanConnect::SharekhanConnect(const QString& api_key, const QString& access_token)
    : root_(AppSettings::current().sharekhan_api_root), api_key_(api_key),
      access_token_(access_token) {}

// A null body sends an empty payload. `refusals` decides which broker refusals become exceptions;
// the checks run from the most specific to the most general.
Json SharekhanConnect::call(const QByteArray& method, const QString& path, const Json* body,
                            Refusals refusals) {
    const QUrl url = api_url(root_, services + path);
    // The token goes in both headers the broker's clients are known to send.
    const HttpHeaders headers{
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"api-key", api_key_.toUtf8()},
        {"access-token", access_token_.toUtf8()},
        {"Authorization", access_token_.toUtf8()},
    };
    const QByteArray payload = body ? QByteArray::fromStdString(to_wire_text(*body)) : QByteArray();
    // Cleared before sending, so a failed send does not leave the previous call's details behind.
    // It is filled again before the checks below, so it can be read after they throw.
    last_answer = AnswerInfo();
    const HttpResponse response = transport_.send(method, url, headers, payload);
    last_answer = answer_info(response);
    const std::string what = method.toStdString() + ' ' + url.toDisplayString().toStdString();
    // Tested before the body is parsed, because a 429 answer need not hold JSON.
    if (refusals == Refusals::RateFails && response.status == 429)
        throw RateLimitError(std::string(too_many_requests) + " (HTTP 429) from " + what);
    Json answer = json_answer(response, what);
    if (answer.is_object()) {
        // The body's own timestamp replaces the broker time only when it parses as an ISO date;
        // otherwise the value from answer_info stays.
        const QDateTime stamp = QDateTime::fromString(
            to_qstring(protocol::text_or(answer, "timestamp", "")), Qt::ISODate);
        if (stamp.isValid())
            last_answer.broker_time = stamp;
    }
    // A portfolio read refused for its access token must fail, so the caller can tell the
    // user; an order call hands the refusal back as the answer the user reads.
    if (refusals != Refusals::AccessFails)
        return answer;
    // The body has a status of its own: an HTTP 200 answer whose status is "403" still counts as
    // an ended session.
    const std::string status = answer.is_object() ? protocol::text_or(answer, "status", "") : "";
    if (const auto refusal = access_refusal(response.status, answer)) {
        // By its status the session has ended, whatever the words say.
        if (response.status == 401 || response.status == 403 || status == "401" || status == "403")
            throw SessionExpiredError(*refusal);
        // Only the wording pointed to access here, so the general error is thrown, with the
        // broker's text kept for the caller to judge.
        throw BrokerError(*refusal);
    }
    // Any other refusal is no answer either; "no data" is an empty list.
    const QString words = to_qstring(protocol::text_or(answer, "message", "")).toLower();
    // An HTTP 404 saying "No data found" is returned as an answer, while an HTTP 500 saying
    // "Server busy" throws.
    const bool nothing_found =
        words.contains(QLatin1String("no data")) || words.contains(QLatin1String("not found"));
    if (!nothing_found && (response.status >= 400 || (!status.empty() && status != "200")))
        throw BrokerError("Refused: " + protocol::text_or(answer, "message", "no reason") +
                          " (HTTP " + std::to_string(response.status) + ") from " + what);
    return answer;
}

// Returns a readable text when the answer refuses access, and nothing for a success or another
// kind of refusal. Either a 401 or 403, in HTTP or in the body, or a telling word is enough.
std::optional<std::string> SharekhanConnect::access_refusal(int http_status, const Json& answer) {
    if (!answer.is_object())
        return std::nullopt;
    const std::string status = protocol::text_or(answer, "status", "");
    // Successes leave before the word search, so a good answer that merely mentions a token is not
    // taken for a refusal. A body status of "200" outweighs the HTTP status.
    if (status == "200" || (status.empty() && http_status < 300 && !answer.contains("errorType")))
        return std::nullopt;
    const std::string message = protocol::text_or(answer, "message", "");
    const std::string kind = protocol::text_or(answer, "errorType", "");
    const QString words = to_qstring(message + ' ' + kind).toLower();
    const bool auth_status =
        http_status == 401 || http_status == 403 || status == "401" || status == "403";
    bool auth_words = false;
    // Compared with lower-cased text; "unauthori" is cut short to match both spellings.
    for (const char* w : {"token", "session", "unauthori", "expired", "not logged in"})
        auth_words = auth_words || words.contains(QLatin1String(w));
    if (!auth_status && !auth_words)
        return std::nullopt;
    // The error type is preferred over the status as the code. Message "Invalid session" with
    // status "401" and HTTP 401 gives "Invalid session (401) HTTP 401".
    std::string text = message.empty() ? "Access refused" : message;
    const std::string code = !kind.empty() ? kind : status;
    if (!code.empty())
        text += " (" + code + ')';
    if (http_status >= 300)
        text += " HTTP " + std::to_string(http_status);
    return text;
}

Json SharekhanConnect::historicaldata(const QString& exchange, const QString& scrip_code,
                                      const QString& interval) {
    return call("GET",
                QStringLiteral("/historical/") + segment(exchange) + QLatin1Char('/') +
                    segment(scrip_code) + QLatin1Char('/') + segment(interval),
                nullptr, Refusals::RateFails);
}

Json SharekhanConnect::placeOrder(const Json& params) {
    return call("POST", QStringLiteral("/orders"), &params);
}

// Uses the same route as a new order or a cancel. Nothing is added to the body here, so `params`
// must already say which request it is.
Json SharekhanConnect::modifyOrder(const Json& params) {
    return call("POST", QStringLiteral("/orders"), &params);
}

// Text is taken as it is, because writing it out as JSON would put quotes around it. Null gives an
// empty text.
QString SharekhanConnect::customer_text(const Json& customer_id) {
    if (customer_id.is_null())
        return QString();
    return to_qstring(customer_id.is_string() ? customer_id.get<std::string>()
                                              : to_wire_text(customer_id));
}

// A failed report read or an unknown order throws before any cancel is sent; a refusal of the
// cancel itself is returned. The caller's exchange is only a fallback for a row without one, and
// it must be filled in before order_change, which would otherwise use "NC".
Json SharekhanConnect::cancelOrder(const QString& order_id, const QString& exchange,
                                   const Json& customer_id) {
    Json row = find_report_row(reports(customer_id), order_id);
    if (row.is_null())
        throw BrokerError("Order " + to_std(order_id) +
                          " is not in the broker's order report; nothing was sent");
    // The order's own exchange wins: a cancel sent to another exchange cannot succeed.
    if (!row.contains("exchange") || row["exchange"].is_null())
        row["exchange"] = to_std(exchange);
    const Json body =
        order_change(row, customer_id, QStringLiteral("CANCEL"), customer_text(customer_id));
    return call("POST", QStringLiteral("/orders"), &body);
}

Json SharekhanConnect::funds(const QString& exchange, const Json& customer_id) {
    return call("GET",
                QStringLiteral("/limitstmt/") + segment(exchange) + QLatin1Char('/') +
                    segment(customer_id),
                nullptr, Refusals::AccessFails);
}

Json SharekhanConnect::holdings(const Json& customer_id) {
    return call("GET", QStringLiteral("/holdings/") + segment(customer_id), nullptr,
                Refusals::AccessFails);
}

Json SharekhanConnect::trades(const Json& customer_id) {
    return call("GET", QStringLiteral("/trades/") + segment(customer_id), nullptr,
                Refusals::AccessFails);
}

// cancelOrder reads this too, so a cancel can throw for an ended session although its own post
// would not.
Json SharekhanConnect::reports(const Json& customer_id) {
    return call("GET", QStringLiteral("/reports/") + segment(customer_id), nullptr,
                Refusals::AccessFails);
}

// Accepts a bare list, an object with the list under "data", or a single order there. Returns null
// when the shape is different or no row matches.
Json SharekhanConnect::find_report_row(const Json& report_answer, const QString& order_id) {
    Json rows = report_answer;
    if (rows.is_object())
        rows = rows.value("data", Json());
    // A lone order becomes a list of one, so the search below handles both shapes.
    if (rows.is_object())
        rows = Json::array({rows});
    if (!rows.is_array())
        return Json();
    // Ids are compared as text and the first match wins. Only the wanted id is trimmed.
    const std::string wanted = to_std(order_id.trimmed());
    for (const Json& row : rows)
        if (row.is_object() && protocol::text_or(row, "orderId", "") == wanted)
            return row;
    return Json();
}

// Turns a report row into a request body, renaming fields on the way: buySell becomes
// transactionType, orderQty quantity, execQty executedQty and orderPrice price. Quantities keep
// their JSON type and default to 0, while prices go as text and default to "0".
Json SharekhanConnect::order_change(const Json& row, const Json& customer_id,
                                    const QString& request_type, const QString& channel_user) {
    auto text = [&row](const char* key, const char* fallback) {
        return protocol::text_or(row, key, fallback);
    };
    return Json{
        {"orderId", text("orderId", "")},
        {"customerId", customer_id},
        {"scripCode", member_or(row, "scripCode", 0)},
        {"tradingSymbol", text("tradingSymbol", "")},
        {"exchange", text("exchange", "NC")},
        {"transactionType", text("buySell", "")},
        {"quantity", member_or(row, "orderQty", 0)},
        {"disclosedQty", member_or(row, "disclosedQty", 0)},
        {"executedQty", member_or(row, "execQty", 0)},
        {"price", text("orderPrice", "0")},
        {"triggerPrice", text("triggerPrice", "0")},
        {"rmsCode", "ANY"},
        {"afterHour", "N"},
        {"orderType", "NORMAL"},
        {"channelUser", to_std(channel_user)},
        {"validity", "GFD"},
        {"requestType", to_std(request_type)},
        {"productType", "INVESTMENT"},
    };
}

} // namespace kova
