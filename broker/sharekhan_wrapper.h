#pragma once

#include "log_text.h"
#include "sharekhan_connect.h"
#include "storage/json_text.h"

#include <QString>

#include <optional>

namespace kova {

// Turns the client's own order and candle requests into Sharekhan's fields. Made for one
// operation; its candle and order operations never let a failure escape.
class SharekhanWrapper {
public:
    SharekhanWrapper(const QString& api_key, const QString& access_token);

    // The broker's answer unchanged, or nothing when the request failed.
    std::optional<Json> get_historical_data(const QString& exchange, const QString& scrip_code,
                                            const QString& interval_str);

    // The broker's answer unchanged, or nothing when the fields could not be built (a scrip
    // code that is not a whole number, a quantity that is not a number) or the request failed.
    std::optional<Json> place_order(const QString& scrip_code, const QString& trans_type,
                                    const QString& qty, const QString& trading_symbol,
                                    const QString& exchange = QStringLiteral("NC"),
                                    const Json& customer_id = Json(""),
                                    const QString& login_id = QString());

    // Changes quantity and price of a pending order, which the broker's order report must
    // list; the rest of the order is taken from there. Failures reach the caller.
    Json modify_order(const QString& order_id, const QString& new_qty, const QString& new_price,
                      const Json& customer_id, const QString& login_id = QString());

    // The sixteen order fields, in the broker's order; BrokerError when they cannot be built.
    static Json order_params(const QString& scrip_code, const QString& trans_type,
                             const QString& qty, const QString& trading_symbol,
                             const QString& exchange, const Json& customer_id,
                             const QString& login_id);
    static QString order_exchange(const QString& exchange);
    static QString candle_exchange(const QString& exchange);
    // Digits only, blanks around allowed; nothing for anything else.
    static std::optional<long long> whole_number(const QString& text);

    // Exchanges whose orders the fields above place correctly: cash on NSE and BSE. F&O and
    // commodity orders need fields these orders do not carry.
    static bool order_exchange_supported(const QString& exchange);

    SharekhanConnect sk;
    // Set by place_order when its request failed after it may have reached the broker: the
    // empty result then does not mean that no order was placed.
    bool order_outcome_unknown = false;

private:
    SecretMask mask_;
};

} // namespace kova
