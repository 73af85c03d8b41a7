/*
 * Speaks just enough raw TCP to pose as a WebSocket server: it gathers bytes until the blank line
 * that ends the HTTP head, records the head, then writes a 101 reply or nothing, depending on the
 * mode. The partial head and the completed flag are dynamic properties of the socket, so each
 * connection has its own and they go away with it.
 */
#include "silent_ws_peer.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace kova::test {

namespace {

QByteArray header_value(const QByteArray& head, const QByteArray& name) {
    for (const QByteArray& line : head.split('\n')) {
        const int colon = line.indexOf(':');
        // Only the first colon splits the line, so a value may contain colons; trimming also
        // removes the carriage return that splitting at the line feed leaves behind.
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// The client checks this value against the key it sent and refuses the upgrade if they differ.
QByteArray accept_key(const QByteArray& key) {
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                    QCryptographicHash::Sha1)
        .toBase64();
}

} // namespace

SilentWsPeer::SilentWsPeer(Mode mode, QObject* parent)
    : QObject(parent), mode_(mode), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &SilentWsPeer::accept_pending);
}

SilentWsPeer::~SilentWsPeer() = default;

bool SilentWsPeer::listen(quint16 port) {
    return server_->listen(QHostAddress::LocalHost, port);
}

quint16 SilentWsPeer::port() const {
    return server_->serverPort();
}

QUrl SilentWsPeer::url(const QString& path) const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port()).arg(path));
}

void SilentWsPeer::accept_pending() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        ++connections_;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read_request(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        emit connection_accepted();
    }
}

void SilentWsPeer::read_request(QTcpSocket* socket) {
    if (socket->property("request_complete").toBool()) {
        socket->readAll(); // frames after the handshake are ignored
        return;
    }
    // A head may come in several pieces, so what arrived earlier is put in front of the new bytes.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n"))
        return;
    socket->setProperty("request_complete", true);
    requests_.append(head);
    if (mode_ == Mode::NeverAnswer)
        return;
    socket->write("HTTP/1.1 101 Switching Protocols\r\n"
                  "Upgrade: websocket\r\n"
                  "Connection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                  accept_key(header_value(head, "Sec-WebSocket-Key")) + "\r\n\r\n");
    emit handshake_answered();
}

} // namespace kova::test
