/*
 * Checks a typed quantity as text and returns either plain digits or a reason for refusal. The
 * text is trimmed, split at its first dot and checked character by character; only then are
 * leading zeros dropped and the number compared with the maximum.
 */
#include "order_quantity.h"

namespace kova {

namespace {

QuantityCheck refused(const QString& reason) {
    QuantityCheck c;
    c.reason = reason;
    return c;
}

bool all_digits(const QString& s) {
    if (s.isEmpty())
        return false;
    for (const QChar ch : s)
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

QuantityCheck check_order_quantity(const QString& text, qint64 max_quantity) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return refused(QStringLiteral("Qty Required"));
    const int dot = t.indexOf(QLatin1Char('.'));
    const QString whole = dot < 0 ? t : t.left(dot);
    const QString fraction = dot < 0 ? QString() : t.mid(dot + 1);
    // An empty fraction passes, so "10." gives "10"; "10.0.0" leaves "0.0", two zeros in three
    // characters, and is refused.
    const bool zero_fraction = fraction.count(QLatin1Char('0')) == fraction.size();
    if (!all_digits(whole) || !zero_fraction)
        return refused(QStringLiteral("Quantity '%1' is not a positive whole number.").arg(text));

    // Leading zeros and more digits than any real order are cut down before reading.
    QString digits = whole;
    // The last digit stays, so "000" becomes "0" and is refused below as missing.
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    if (digits == QLatin1String("0"))
        return refused(QStringLiteral("Qty Required"));
    bool ok = false;
    // Eighteen digits always fit in a qint64. A longer number leaves `ok` false and is refused as
    // above the maximum.
    const qint64 value = digits.size() > 18 ? -1 : digits.toLongLong(&ok);
    if (!ok || value > max_quantity)
        return refused(QStringLiteral("Quantity %1 is above the maximum of %2 "
                                      "(trading/max_quantity).")
                           .arg(digits)
                           .arg(max_quantity));
    QuantityCheck c;
    c.ok = true;
    c.qty = digits;
    return c;
}

} // namespace kova
