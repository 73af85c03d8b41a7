#pragma once

#include <QString>
#include <QStringList>

namespace kova {

struct ServerTarget {
    QString url;
    QString log_line; // the line that announces the connection
};

// Turns the typed server address into the link's URL. Any typed scheme is dropped: only a
// secure-cloud marker in the address makes the link use TLS.
ServerTarget resolve_server_address(const QString& typed, const QStringList& secure_markers);

} // namespace kova
