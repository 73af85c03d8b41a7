/*
 * Sends notifications to the desktop's service over the session D-Bus without waiting for a reply.
 * The first call that finds a connected bus also asks the service what it can do. That answer
 * arrives later through the event loop, in state shared between the notifier and the reply
 * handler, and from then on decides whether body text is escaped.
 */
#include "desktop_notifier.h"

#include "storage/log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace kova {

namespace {

QDBusMessage service_call(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                          QStringLiteral("/org/freedesktop/Notifications"),
                                          QStringLiteral("org.freedesktop.Notifications"), method);
}

} // namespace

QString notification_body(const QString& text, bool service_reads_markup) {
    if (!service_reads_markup)
        return text;
    QString out;
    out.reserve(text.size());
    // One pass over the source, so the & of an entity just added is not escaped again: "P&L < 0"
    // becomes "P&amp;L &lt; 0".
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

DbusDesktopNotifier::DbusDesktopNotifier() : capabilities_(std::make_shared<Capabilities>()) {}

bool DbusDesktopNotifier::session_bus_available() {
    return QDBusConnection::sessionBus().isConnected();
}

void DbusDesktopNotifier::notify(const QString& title, const QString& text) {
    // Cleared first, so that returning early without a bus does not leave the previous call's
    // result standing.
    last_sent_ = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    if (!capabilities_->asked) {
        // Set before the answer comes, so that further notifications in the meantime do not ask
        // again.
        capabilities_->asked = true;
        auto* watcher = new QDBusPendingCallWatcher(
            bus.asyncCall(service_call(QStringLiteral("GetCapabilities"))));
        // The handler holds its own share of the capabilities rather than the notifier, so a late
        // answer still has somewhere to go after the notifier is destroyed.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                         [capabilities = capabilities_](QDBusPendingCallWatcher* w) {
                             const QDBusPendingReply<QStringList> reply = *w;
                             // An error reply leaves `markup` empty, and bodies go on being
                             // escaped.
                             if (reply.isValid())
                                 capabilities->markup =
                                     reply.value().contains(QStringLiteral("body-markup"));
                             // The watcher has no parent to free it, and it cannot be deleted
                             // directly while its own signal is running.
                             w->deleteLater();
                         });
    }
    // The C++ types below fix the D-Bus signature: 0u travels as unsigned and -1 as signed, so
    // changing a literal's type changes the call.
    QDBusMessage message = service_call(QStringLiteral("Notify"));
    // app name, replaces id, icon, summary (never markup), body, actions, hints, timeout (-1:
    // the server's).
    message << QStringLiteral("KOVA Client Pro") << 0u << QString() << title
            << notification_body(text, capabilities_->markup.value_or(true)) << QStringList()
            << QVariantMap() << -1;
    // Sent without waiting for the answer: a slow or absent service must not stall trading.
    last_sent_ = bus.send(message);
    if (!last_sent_)
        log_line(std::string("CLIENT: desktop notification not sent"));
}

} // namespace kova
