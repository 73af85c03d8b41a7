/*
 * Turns an amount into rupee text by formatting its magnitude, grouping the digits before the
 * point, then putting the sign and symbol in front.
 */
#include "rupees_text.h"

#include <cmath>

namespace kova {

QString rupees_text(double amount) {
    const QString plain = QString::number(std::fabs(amount), 'f', 2);
    const int dot = plain.indexOf(QLatin1Char('.'));
    const QString whole = plain.left(dot);
    // The last three digits, then pairs: 12,34,567.
    QString grouped = whole.right(3);
    for (int end = whole.size() - 3; end > 0; end -= 2)
        grouped.prepend(whole.mid(std::max(0, end - 2), end - std::max(0, end - 2)) +
                        QLatin1Char(','));
    // An amount such as -0.004 formats as 0.00 and so gets no minus sign.
    const bool negative = amount < 0 && plain != QLatin1String("0.00");
    return (negative ? QStringLiteral("\u2212\u20B9") : QStringLiteral("\u20B9")) + grouped +
           plain.mid(dot);
}

} // namespace kova
