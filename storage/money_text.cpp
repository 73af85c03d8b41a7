/*
 * Formats amounts and prices for display and classes amounts as gain or loss. Values are first
 * rounded to text, and the sign is decided from that text, so nothing that shows as zero carries a
 * minus.
 */
#include "money_text.h"

#include <cmath>

namespace kova {

namespace {

const QChar minus_sign(0x2212);
const QChar rupee_sign(0x20B9);

// "1234567" -> "12,34,567": the last three digits, then groups of two.
QString indian_grouping(const QString& digits) {
    // Expects bare digits, without sign or point. For "1234567" head is 4, so a comma goes in
    // before index 2, and the last three digits follow after another.
    const int n = digits.size();
    if (n <= 3)
        return digits;
    QString out;
    out.reserve(n + n / 2);
    const int head = n - 3; // digits before the last group of three
    for (int i = 0; i < head; ++i) {
        if (i > 0 && (head - i) % 2 == 0)
            out += QLatin1Char(',');
        out += digits[i];
    }
    out += QLatin1Char(',');
    out += digits.midRef(head);
    return out;
}

} // namespace

QString format_rupees(double amount) {
    if (!std::isfinite(amount))
        return QStringLiteral("\u2014");
    // Formatting the absolute value keeps the sign out of the grouping.
    const QString fixed = QString::asprintf("%.2f", std::fabs(amount));
    const int point = fixed.indexOf(QLatin1Char('.'));
    QString out;
    // Rounded to nothing, an amount has no sign: -0.004 is "₹0.00".
    if (amount < 0 && fixed != QLatin1String("0.00"))
        out += minus_sign;
    out += rupee_sign;
    out += indian_grouping(fixed.left(point));
    out += fixed.midRef(point);
    return out;
}

QString format_price(double price, int decimals) {
    if (!std::isfinite(price))
        return QStringLiteral("\u2014");
    // With two decimals, -0.001 gives "-0.00"; its absolute value reads like zero, so the minus is
    // cut off.
    const QString text = QString::number(price, 'f', decimals);
    // A price that rounds to zero from below is no negative price.
    return text.startsWith(QLatin1Char('-')) && QString::number(std::fabs(price), 'f', decimals) ==
                                                    QString::number(0.0, 'f', decimals)
               ? text.mid(1)
               : text;
}

int price_decimals(const QString& exchange) {
    const QString e = exchange.trimmed().toUpper();
    return e == QLatin1String("CDS") || e == QLatin1String("BCD") || e == QLatin1String("RN") ||
                   e == QLatin1String("CD")
               ? 4
               : 2;
}

QString rupees_from_text(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? format_rupees(v) : text;
}

Tone amount_tone(double amount) {
    // Half of the last shown decimal, so the tone is neutral where format_rupees shows zero; NaN
    // and infinities are neutral too.
    if (!std::isfinite(amount) || std::fabs(amount) < 0.005)
        return Tone::Neutral;
    return amount > 0 ? Tone::Gain : Tone::Loss;
}

} // namespace kova
