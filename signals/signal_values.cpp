/*
 * Turns loosely typed snapshot values and feed text into the strings and colours the signal table
 * shows and acts on. Row members pass through member_text to value_text, which picks a conversion
 * by JSON type. The remaining functions take plain text, normalise case or blanks, and map it to
 * an exchange code, an action or a colour pair. The functions share no state, so the calls may
 * come in any order.
 */
#include "signal_values.h"

#include <charconv>

namespace kova {

namespace {

QString double_text(double v) {
    // Shortest fixed form that reads back to the same double; the widest double fits.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc())
        return QString::number(v, 'g', 17);
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

} // namespace

QString value_text(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string:
        return to_qstring(value.get_ref<const std::string&>());
    // Signed and unsigned integers take separate branches, so an unsigned value above the qint64
    // maximum keeps its digits.
    case Json::value_t::number_integer:
        return QString::number(value.get<qint64>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case Json::value_t::number_float:
        return double_text(value.get<double>());
    default:
        return QString();
    }
}

QString member_text(const Json& row, const char* key, const QString& fallback) {
    if (!row.is_object())
        return fallback;
    const auto it = row.find(key);
    // A member that is present but null gives "", not the fallback, because value_text decides
    // once the key is found.
    return it == row.end() ? fallback : value_text(*it);
}

QString map_exchange(const QString& value, const QString& user_broker) {
    const QString v = value.toUpper().trimmed();
    // The two brokers map in opposite directions: for ANGELONE "nc" becomes "NSE", for SHAREKHAN
    // "nse" becomes "NC".
    if (user_broker == QLatin1String("ANGELONE")) {
        if (v == QLatin1String("NC"))
            return QStringLiteral("NSE");
        if (v == QLatin1String("BC"))
            return QStringLiteral("BSE");
        if (v == QLatin1String("FO") || v == QLatin1String("NF"))
            return QStringLiteral("NFO");
        if (v == QLatin1String("MX") || v == QLatin1String("MC"))
            return QStringLiteral("MCX");
    } else if (user_broker == QLatin1String("SHAREKHAN")) {
        if (v == QLatin1String("NSE"))
            return QStringLiteral("NC");
        if (v == QLatin1String("BSE"))
            return QStringLiteral("BC");
        if (v == QLatin1String("NFO"))
            return QStringLiteral("FO");
        if (v == QLatin1String("MCX"))
            return QStringLiteral("MX");
    }
    return v;
}

QColor parse_signal_color(const QString& text) {
    QString t = text.trimmed();
    if (t.isEmpty() || t == QLatin1String("#00000000"))
        return QColor();
    if (!t.startsWith(QLatin1Char('#')))
        t.prepend(QLatin1Char('#'));
    // Nine characters are '#' and eight digits; keeping seven turns "#11223344" into "#112233". Qt
    // would read the long form with alpha first, so the cut must come before QColor parses it.
    if (t.size() == 9)
        t.truncate(7);
    // With the '#' in front, colour names never parse; only the hex forms do.
    return QColor(t);
}

QString signal_action(const QString& signal) {
    const QString s = signal.trimmed().toUpper();
    // The letter must be the whole text, while the word may sit anywhere in it; a text holding
    // both words counts as BUY because this test runs first.
    if (s.contains(QLatin1String("BUY")) || s == QLatin1String("B"))
        return QStringLiteral("BUY");
    if (s.contains(QLatin1String("SELL")) || s == QLatin1String("S"))
        return QStringLiteral("SELL");
    return QString();
}

SignalColors signal_cell_colors(const QString& color_text, const QString& signal) {
    const QColor c = parse_signal_color(color_text);
    if (c.isValid())
        return {c, c.lightness() > 128 ? QColor(Qt::black) : QColor(Qt::white)};
    const QString s = signal.toUpper();
    if (s.contains(QLatin1String("BUY")))
        return {QColor(QStringLiteral("green")), QColor(Qt::white)};
    if (s.contains(QLatin1String("SELL")))
        return {QColor(QStringLiteral("red")), QColor(Qt::white)};
    return {QColor(Qt::transparent), QColor(Qt::white)};
}

} // namespace kova
