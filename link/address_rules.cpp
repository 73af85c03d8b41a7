#include "address_rules.h"

#include <QHostAddress>
#include <QUrl>

namespace kova {

namespace {

const QLatin1String kSecureScheme("wss://");

bool goes_out_in_plain(const QString& url) {
    const QUrl parsed(url);
    if (parsed.scheme() != QLatin1String("ws"))
        return false;
    // An address with no host never connects, so nothing can leak through it.
    const QString host = parsed.host();
    return !host.isEmpty() && !is_loopback_host(host);
}

ServerTarget target(const QString& url, const QString& line_start) {
    return {url, line_start + url, goes_out_in_plain(url)};
}

} // namespace

ServerTarget resolve_server_address(const QString& typed, const QStringList& secure_markers) {
    QString clean = typed.trimmed();
    // A user who asks for TLS gets it; the other schemes say nothing about the server's.
    const bool typed_secure = clean.startsWith(kSecureScheme, Qt::CaseInsensitive);
    if (typed_secure)
        clean.remove(0, kSecureScheme.size());
    for (const char* scheme : {"https://", "http://", "wss://", "ws://"})
        clean.remove(QLatin1String(scheme), Qt::CaseSensitive);

    for (const QString& marker : secure_markers) {
        if (!marker.isEmpty() && clean.contains(marker, Qt::CaseSensitive))
            return target(QStringLiteral("wss://") + clean,
                          QStringLiteral("CLIENT: Detected Secure Cloud Domain. Connecting to: "));
    }
    if (typed_secure)
        // No port added: a TLS server without one listens on the standard port.
        return target(QStringLiteral("wss://") + clean,
                      QStringLiteral("CLIENT: Secure Address. Connecting to: "));
    if (!clean.contains(QLatin1Char(':')))
        return target(QStringLiteral("ws://") + clean + QStringLiteral(":9001"),
                      QStringLiteral("CLIENT: Detected Local IP. Connecting to: "));
    return target(QStringLiteral("ws://") + clean,
                  QStringLiteral("CLIENT: Custom Address. Connecting to: "));
}

bool is_loopback_host(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QString plain_link_warning(const QString& url) {
    return QStringLiteral("CLIENT: WARNING: The link to ") + url +
           QStringLiteral(" is not encrypted; the login and broker secrets sent over it can be "
                          "read on the network. Type the address with wss:// to use TLS.");
}

} // namespace kova
