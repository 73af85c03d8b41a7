#pragma once

#include "http_transport.h"
#include "storage/json_text.h"

#include <QString>

#include <optional>
#include <string>

namespace kova {

// Sharekhan's API over HTTPS, at the API root of the settings. Every call hands back the
// broker's JSON answer as it came, a refusal included; BrokerError when no answer came back,
// and when a portfolio read (funds, holdings, trades, reports) is refused for its access token
// (text: the broker's message and error type, e.g. "Access token is expired (auth_error)").
// A customer id is passed as stored: a number or a text.
class SharekhanConnect {
public:
    SharekhanConnect(const QString& api_key, const QString& access_token);

    Json historicaldata(const QString& exchange, const QString& scrip_code,
                        const QString& interval);
    Json placeOrder(const Json& params);
    // The whole order record with `orderId` and `requestType` "MODIFY".
    Json modifyOrder(const Json& params);
    // Cancels the order as the broker's order report describes it; BrokerError when the
    // report does not list it.
    Json cancelOrder(const QString& order_id, const QString& exchange, const Json& customer_id);
    Json funds(const QString& exchange, const Json& customer_id);
    Json holdings(const Json& customer_id);
    Json trades(const Json& customer_id);
    Json reports(const Json& customer_id);

    // The row of a `reports` answer whose `orderId` is `order_id`; null when there is none.
    static Json find_report_row(const Json& report_answer, const QString& order_id);
    // The order record that changes the order of a report row: every field the broker
    // needs, taken from the row, with `requestType` set.
    static Json order_change(const Json& row, const Json& customer_id, const QString& request_type,
                             const QString& channel_user);

    // A customer id as the text a path or a field of text carries.
    static QString customer_text(const Json& customer_id);

    // The failure text of an answer that refuses the access token (an HTTP or envelope status
    // 401 or 403, or a status other than 200 whose message or error type speaks of a token, a
    // session or an authorisation); nothing for any other answer.
    static std::optional<std::string> access_refusal(int http_status, const Json& answer);

    // The status and clock of the last call's answer; the clock from the envelope's
    // `timestamp` where it has one, else from the HTTP date.
    AnswerInfo last_answer;

private:
    // Which refusals fail instead of coming back as the answer.
    enum class Refusals {
        Answer,      // order calls: the user reads the broker's reason
        AccessFails, // portfolio reads: a refused access token fails
        RateFails,   // candles: an HTTP 429 throws RateLimitError
    };
    Json call(const QByteArray& method, const QString& path, const Json* body,
              Refusals refusals = Refusals::Answer);

    QString root_;
    QString api_key_;
    QString access_token_;
    HttpTransport transport_;
};

} // namespace kova
