#include "address_rules.h"

namespace kova {

ServerTarget resolve_server_address(const QString& typed, const QStringList& secure_markers) {
    QString clean = typed.trimmed();
    for (const char* scheme : {"https://", "http://", "wss://", "ws://"})
        clean.remove(QLatin1String(scheme), Qt::CaseSensitive);

    for (const QString& marker : secure_markers) {
        if (!marker.isEmpty() && clean.contains(marker, Qt::CaseSensitive)) {
            const QString url = QStringLiteral("wss://") + clean;
            return {url,
                    QStringLiteral("CLIENT: Detected Secure Cloud Domain. Connecting to: ") + url};
        }
    }
    if (!clean.contains(QLatin1Char(':'))) {
        const QString url = QStringLiteral("ws://") + clean + QStringLiteral(":9001");
        return {url, QStringLiteral("CLIENT: Detected Local IP. Connecting to: ") + url};
    }
    const QString url = QStringLiteral("ws://") + clean;
    return {url, QStringLiteral("CLIENT: Custom Address. Connecting to: ") + url};
}

} // namespace kova
