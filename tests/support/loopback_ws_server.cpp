/*
 * Runs a plain WebSocket server whose accepted sockets land in one client list, which sending,
 * flushing and dropping all walk through. Each client's opening request and text messages are
 * recorded before the matching signal goes out, so a slot that reads the records already finds
 * them. Accepting and receiving hang on Qt signals and need a running event loop.
 */
#include "loopback_ws_server.h"

#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>

namespace kova::test {

LoopbackWsServer::LoopbackWsServer(QObject* parent)
    : QObject(parent), server_(new QWebSocketServer(QStringLiteral("kova-loopback"),
                                                    QWebSocketServer::NonSecureMode, this)) {
    connect(server_, &QWebSocketServer::newConnection, this, &LoopbackWsServer::accept_pending);
}

LoopbackWsServer::~LoopbackWsServer() {
    close();
}

bool LoopbackWsServer::listen(quint16 port) {
    return listen_on(QHostAddress::LocalHost, port);
}

bool LoopbackWsServer::listen_on(const QHostAddress& address, quint16 port) {
    return server_->listen(address, port);
}

void LoopbackWsServer::close() {
    server_->close();
    drop_clients();
}

bool LoopbackWsServer::is_listening() const {
    return server_->isListening();
}

quint16 LoopbackWsServer::port() const {
    return server_->serverPort();
}

QUrl LoopbackWsServer::url(const QString& path) const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port()).arg(path));
}

void LoopbackWsServer::send_text(const QString& text) {
    for (QWebSocket* client : qAsConst(clients_))
        client->sendTextMessage(text);
}

void LoopbackWsServer::flush() {
    for (QWebSocket* client : qAsConst(clients_))
        client->flush();
}

void LoopbackWsServer::drop_clients() {
    // The list is copied and emptied first, and each socket is disconnected from this object
    // before abort(), because abort() can emit disconnected at once: that handler would change the
    // list and report a client_disconnected. A client dropped here gives no such signal.
    const QList<QWebSocket*> clients = clients_;
    clients_.clear();
    for (QWebSocket* client : clients) {
        client->disconnect(this);
        client->abort();
        client->deleteLater();
    }
}

void LoopbackWsServer::accept_pending() {
    // One newConnection signal may stand for several waiting sockets, so the queue is drained.
    while (QWebSocket* client = server_->nextPendingConnection()) {
        client->setParent(this);
        clients_.append(client);
        handshakes_.append(client->request());
        connect(client, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            received_.append(text);
            emit text_received(text);
        });
        connect(client, &QWebSocket::disconnected, this, [this, client] {
            clients_.removeOne(client);
            client->deleteLater();
            emit client_disconnected();
        });
        emit client_connected();
    }
}

} // namespace kova::test
