#include "link_freshness.h"

#include "storage/order_journal.h"

#include <QDateTime>

namespace kova {

namespace {

// Indian time to the second, with the date when it is not the day of `now`.
QString ist_text(double when, double now) {
    const auto at = [](double t) {
        return india_time(QDateTime::fromMSecsSinceEpoch(qint64(t * 1000), Qt::UTC));
    };
    const QDateTime t = at(when);
    const QString format =
        t.date() == at(now).date() ? QStringLiteral("HH:mm:ss") : QStringLiteral("dd MMM HH:mm:ss");
    return t.toString(format) + QStringLiteral(" IST");
}

} // namespace

void LinkFreshness::connected(double now) {
    up_ = true;
    changed_at_ = now;
    snapshot_since_up_ = false;
}

void LinkFreshness::disconnected(double now) {
    // A link that fails to come up again reports again; the drop is the first report.
    if (up_ || changed_at_ < 0)
        changed_at_ = now;
    up_ = false;
}

void LinkFreshness::snapshot_received(double now) {
    last_snapshot_ = now;
    snapshot_since_up_ = true;
}

bool LinkFreshness::live(double now) const {
    return up_ && snapshot_since_up_ && now - last_snapshot_ <= stale_after_seconds;
}

QString LinkFreshness::banner(double now) const {
    if (live(now))
        return QString();
    if (!up_) {
        if (changed_at_ < 0)
            return QStringLiteral("Not connected to the signal server \u2014 prices are not live");
        return QStringLiteral("Signal server disconnected since %1 \u2014 prices are not live; "
                              "reconnecting\u2026")
            .arg(ist_text(changed_at_, now));
    }
    const double since = last_snapshot_ >= 0 ? last_snapshot_ : changed_at_;
    return QStringLiteral("No prices from the signal server since %1 \u2014 prices are not live")
        .arg(ist_text(since, now));
}

} // namespace kova
