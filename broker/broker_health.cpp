/*
 * Keeps two first-failure times, one for an unreachable broker and one for an expired session, and
 * derives the dashboard's banner and lamp from them. An invalid time means that trouble is absent.
 * Failures set the times, while a complete poll or a new login clears both. The texts are computed
 * on request, so a caller has to ask again after a change.
 */
#include "broker_health.h"

#include "storage/order_journal.h"

namespace kova {

namespace {

QString ist_clock(const QDateTime& when) {
    return india_time(when).toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" IST");
}

} // namespace

void BrokerHealth::poll_failed(const QDateTime& at) {
    if (!unreachable_since_.isValid())
        unreachable_since_ = at;
}

void BrokerHealth::poll_read() {
    unreachable_since_ = QDateTime();
    // A session that answers again is alive, whatever refused it before.
    expired_at_ = QDateTime();
}

void BrokerHealth::session_expired(const QDateTime& at) {
    if (!expired_at_.isValid())
        expired_at_ = at;
}

void BrokerHealth::session_renewed() {
    unreachable_since_ = QDateTime();
    expired_at_ = QDateTime();
    waiting_ = 0;
}

QString BrokerHealth::banner_text() const {
    // Tested before the unreachable time: both can be set at once, and the expired session is the
    // one that needs a login.
    if (session_dead()) {
        QString text = QStringLiteral("Broker session expired at ") + ist_clock(expired_at_) +
                       QStringLiteral("; showing the last data. Automatic trading waits for the "
                                      "next broker login (\"Broker Login\")");
        if (waiting_ > 0)
            text += waiting_ == 1
                        ? QStringLiteral(": 1 signal change is waiting.")
                        : QStringLiteral(": %1 signal changes are waiting.").arg(waiting_);
        else
            text += QLatin1Char('.');
        return text;
    }
    if (unreachable_since_.isValid())
        return QStringLiteral("Broker not reachable since ") + ist_clock(unreachable_since_) +
               QStringLiteral("; showing the last data");
    return QString();
}

QString BrokerHealth::lamp_colour() const {
    if (session_dead())
        return QStringLiteral("red");
    if (unreachable_since_.isValid())
        return QStringLiteral("#FFA500");
    return QStringLiteral("green");
}

} // namespace kova
