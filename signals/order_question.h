#pragma once

#include "signal_display_row.h"

#include <QString>

#include <optional>
#include <vector>

namespace kova {

// The question asked before an order made by hand: script, side, quantity, product, exchange
// and, when the script's last price is known, the estimated value (quantity × last price).
QString manual_order_question(const QString& trans_type, const QString& name, const QString& code,
                              const QString& qty, const QString& exch,
                              std::optional<double> last_price);

// The last price a list shows for the script (its code on its exchange); none when no row
// shows one.
std::optional<double> shown_last_price(const std::vector<SignalDisplayRow>& rows,
                                       const QString& code, const QString& exch);

} // namespace kova
