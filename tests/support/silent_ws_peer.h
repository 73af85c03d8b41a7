#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

namespace kova::test {

// A peer on 127.0.0.1 that goes quiet: it either never answers the opening handshake
// (a black hole for connect timeouts) or completes it and then ignores every frame,
// pings and close requests included.
class SilentWsPeer : public QObject {
    Q_OBJECT
public:
    enum class Mode { NeverAnswer, HandshakeOnly };

    explicit SilentWsPeer(Mode mode, QObject* parent = nullptr);
    ~SilentWsPeer() override;

    bool listen(quint16 port = 0);
    quint16 port() const;
    QUrl url(const QString& path = QStringLiteral("/")) const;
    int connection_count() const { return connections_; }
    // The raw opening request of every connection that sent a complete one.
    QList<QByteArray> requests() const { return requests_; }

signals:
    void connection_accepted();
    void handshake_answered();

private:
    void accept_pending();
    void read_request(QTcpSocket* socket);

    const Mode mode_;
    QTcpServer* server_;
    int connections_ = 0;
    QList<QByteArray> requests_;
};

} // namespace kova::test
