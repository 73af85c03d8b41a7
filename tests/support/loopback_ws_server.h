#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QStringList>
#include <QUrl>

class QWebSocket;
class QWebSocketServer;

namespace kova::test {

// A WebSocket peer on 127.0.0.1 for tests, benchmarks and the demo server. Answers pings
// (QWebSocketServer does so by itself), records what it receives and how each client asked.
class LoopbackWsServer : public QObject {
    Q_OBJECT
public:
    explicit LoopbackWsServer(QObject* parent = nullptr);
    ~LoopbackWsServer() override;

    // Port 0 picks a free one; the same port again works after close().
    bool listen(quint16 port = 0);
    // On another address of this machine, for a link the client must take for a remote one.
    bool listen_on(const QHostAddress& address, quint16 port = 0);
    // Stops listening and drops every client.
    void close();
    bool is_listening() const;
    quint16 port() const;
    QUrl url(const QString& path = QStringLiteral("/")) const;

    void send_text(const QString& text);
    // Pushes queued frames to the kernel now, without waiting for the event loop.
    void flush();
    void drop_clients();
    int client_count() const { return clients_.size(); }

    QStringList received_texts() const { return received_; }
    void clear_received() { received_.clear(); }
    // The opening request of every connection so far, in order: URL and raw headers.
    QList<QNetworkRequest> handshakes() const { return handshakes_; }

signals:
    void client_connected();
    void text_received(const QString& text);
    void client_disconnected();

private:
    void accept_pending();

    QWebSocketServer* server_;
    QList<QWebSocket*> clients_;
    QStringList received_;
    QList<QNetworkRequest> handshakes_;
};

} // namespace kova::test
