#pragma once

#include "log_text.h"
#include "smart_connect.h"
#include "storage/json_text.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>

namespace kova {

// Turns the client's own order and candle requests into Angel One's fields. Made for one
// operation; its operations log what they send and never let a failure escape.
class AngelOneWrapper {
public:
    // The access token without "Bearer ".
    AngelOneWrapper(const QString& api_key, const QString& access_token);

    // The broker's whole answer, or nothing when the request failed or its data is null.
    std::optional<Json> get_historical_data(const QString& exchange, const QString& token,
                                            const QString& interval_str);

    // The broker's answer (an order id text or a record), or the error record on a failure.
    // `tag`, when given, goes with the order as its `ordertag`.
    Json place_order(const QString& symbol, const QString& token, const QString& trans_type,
                     const QString& qty, const QString& exchange = QStringLiteral("NSE"),
                     const QString& product_type = QStringLiteral("DELIVERY"),
                     const QString& tag = QString());

    // The nine order fields, in the broker's order, and the tag when there is one. A null
    // exchange counts as absent.
    static Json order_params(const QString& symbol, const QString& token, const QString& trans_type,
                             const QString& qty, const QString& exchange,
                             const QString& product_type, const QString& tag = QString());
    // What a failed order returns: {status false, message, errorcode, data null}.
    static Json error_record(const std::string& error_text);
    // `fromdate` and `todate` of a candle request made at `now`.
    static std::pair<QString, QString> candle_window(const QDateTime& now);

    SmartConnect api;
    // Set by place_order when its request failed after it may have reached the broker: the
    // error record then does not mean that no order was placed.
    bool order_outcome_unknown = false;

private:
    SecretMask mask_;
};

} // namespace kova
