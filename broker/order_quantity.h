#pragma once

#include <QString>

namespace kova {

// The verdict on an order quantity as the user typed it.
struct QuantityCheck {
    bool ok = false;
    QString qty;    // when ok: the whole number as plain digits ("10.0" gives "10")
    QString reason; // when refused: what the user is told
};

// A positive whole number, written with digits and at most a fraction of zeros ("10",
// "10.0", blanks around), no larger than `max_quantity`. Signs, exponents, fractions and any
// other text are refused, so nothing the broker might read differently is ever queued.
QuantityCheck check_order_quantity(const QString& text, qint64 max_quantity);

} // namespace kova
