#include "desktop_notifier.h"

#include "storage/log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace kova {

bool DbusDesktopNotifier::session_bus_available() {
    return QDBusConnection::sessionBus().isConnected();
}

void DbusDesktopNotifier::notify(const QString& title, const QString& text) {
    last_sent_ = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app name, replaces id, icon, summary, body, actions, hints, timeout (-1: the server's).
    message << QStringLiteral("KOVA Client Pro") << 0u << QString() << title << text
            << QStringList() << QVariantMap() << -1;
    // Sent without waiting for the answer: a slow or absent service must not stall trading.
    last_sent_ = bus.send(message);
    if (!last_sent_)
        log_line(std::string("CLIENT: desktop notification not sent"));
}

} // namespace kova
