/*
 * Turns the automatic trading stop into JSON, back again and into banner text, and decides whether
 * a daily cap bars the next automatic order. Reading leans towards stopped: only a null record or
 * an explicit false gives a running state. The two cap functions share one decision, as the
 * journal version just counts entries and passes the counts on.
 */
#include "trading_stop.h"

namespace kova {

Json TradingStop::to_json() const {
    Json record = Json::object();
    record["stopped"] = stopped;
    // An invalid time is stored as an empty text. The ISO format used has no fraction, so
    // milliseconds are lost.
    record["since"] = to_std(since.isValid() ? india_time(since).toString(Qt::ISODate) : QString());
    record["reason"] = to_std(reason);
    return record;
}

TradingStop TradingStop::from_json(const Json& record) {
    TradingStop stop;
    if (record.is_null())
        return stop;
    // Set before any field is looked at, so an object without a boolean "stopped" still reads as
    // stopped, and {"stopped": false} reads as running.
    stop.stopped = true;
    if (!record.is_object()) {
        stop.reason = QStringLiteral("the stored stop could not be read");
        return stop;
    }
    const auto flag = record.find("stopped");
    if (flag != record.end() && flag->is_boolean())
        stop.stopped = flag->get<bool>();
    const auto since = record.find("since");
    // Text that does not parse gives an invalid time, which banner_text() leaves out while the
    // stop itself holds.
    if (since != record.end() && since->is_string())
        stop.since = QDateTime::fromString(to_qstring(since->get<std::string>()), Qt::ISODate);
    const auto reason = record.find("reason");
    if (reason != record.end() && reason->is_string())
        stop.reason = to_qstring(reason->get<std::string>());
    return stop;
}

QString TradingStop::banner_text() const {
    if (!stopped)
        return QString();
    QString text = QStringLiteral("AUTOMATIC TRADING IS STOPPED");
    if (since.isValid())
        text += QStringLiteral(" since ") +
                india_time(since).toString(QStringLiteral("dd MMM yyyy HH:mm:ss")) +
                QStringLiteral(" IST");
    if (!reason.isEmpty())
        text += QStringLiteral(" (") + reason + QLatin1Char(')');
    return text + QStringLiteral(". No automatic orders are placed; orders by hand still are.");
}

QString daily_limit_reached(const std::vector<JournalEntry>& entries, const QDate& day,
                            const QString& code, const QString& name, const DailyLimits& limits) {
    return daily_limit_reached(
        OrderJournal::AutomaticCounts{automatic_orders_on(entries, day),
                                      automatic_orders_on(entries, day, code)},
        code, name, limits);
}

QString daily_limit_reached(const OrderJournal::AutomaticCounts& queued, const QString& code,
                            const QString& name, const DailyLimits& limits) {
    const int total = queued.total;
    // A cap of zero or less is off. With a cap of 10, nine queued orders let the next one through
    // and ten refuse it. This cap is tested first, so its message wins when both are reached.
    if (limits.max_total > 0 && total >= limits.max_total)
        return QStringLiteral("The daily limit of %1 automatic orders in all "
                              "(trading/max_auto_orders_per_day) is reached: %2 automatic "
                              "orders were queued today.")
            .arg(limits.max_total)
            .arg(total);
    const int for_script = queued.for_code;
    if (limits.max_per_script > 0 && for_script >= limits.max_per_script)
        return QStringLiteral("The daily limit of %1 automatic orders per script "
                              "(trading/max_orders_per_script_per_day) is reached for %2 (%3): "
                              "%4 automatic orders were queued for it today.")
            .arg(limits.max_per_script)
            .arg(name, code)
            .arg(for_script);
    return QString();
}

} // namespace kova
