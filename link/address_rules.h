#pragma once

#include <QString>
#include <QStringList>

namespace kova {

struct ServerTarget {
    QString url;
    QString log_line; // the line that announces the connection
    // ws:// to a host other than this machine: the login and broker secrets cross the
    // network unencrypted, which the window says.
    bool plain_remote = false;
};

// Turns the typed server address into the link's URL. A secure-cloud marker in the address, or
// an address typed with "wss://", makes the link use TLS; any other typed scheme is dropped.
ServerTarget resolve_server_address(const QString& typed, const QStringList& secure_markers);

// localhost, 127.0.0.0/8 or ::1: a peer on this machine.
bool is_loopback_host(const QString& host);

// The one line that says a link runs without encryption, naming where it goes.
QString plain_link_warning(const QString& url);

} // namespace kova
