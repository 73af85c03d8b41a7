/*
 * Builds the confirmation text for a manual order and finds the last price used in its estimate.
 */
#include "order_question.h"

#include "storage/money_text.h"

#include <cmath>

namespace kova {

QString manual_order_question(const QString& trans_type, const QString& name, const QString& code,
                              const QString& qty, const QString& exch,
                              std::optional<double> last_price) {
    QString value = QStringLiteral("not known (no last price for this script)");
    bool whole = false;
    // The flag tells whether the text is a number, not whether it is an integer: "2.5" passes.
    // Other text leaves the value as not known.
    const double quantity = qty.toDouble(&whole);
    if (last_price && whole)
        value = QStringLiteral("%1 (%2 \u00D7 %3 last price)")
                    .arg(format_rupees(quantity * *last_price), qty, format_rupees(*last_price));
    // Given all texts in one call, so a "%1" inside a script name is not itself replaced.
    return QStringLiteral("Place a MARKET %1 order?\n\nScript: %2 (%3)\nSide: %1\nQuantity: %4\n"
                          "Product: DELIVERY\nExchange: %5\nEstimated value: %6")
        .arg(trans_type, name, code, qty, exch, value);
}

std::optional<double> shown_last_price(const std::vector<SignalDisplayRow>& rows,
                                       const QString& code, const QString& exch) {
    for (const SignalDisplayRow& d : rows) {
        if (d.script_code != code || d.text_exch != exch)
            continue;
        bool ok = false;
        const double price = d.text_ltp.toDouble(&ok);
        // An unusable price does not end the search; a later row of the same script may have one.
        if (ok && std::isfinite(price) && price > 0)
            return price;
    }
    return std::nullopt;
}

} // namespace kova
