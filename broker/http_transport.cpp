#include "http_transport.h"

#include "broker_error.h"
#include "link/address_rules.h"
#include "storage/app_settings.h"

#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <memory>

namespace kova {

namespace {

// Far above any broker answer the client reads; a peer that sends more is not a broker.
constexpr qint64 max_answer_bytes = 64 * 1024 * 1024;

std::atomic<long long>& default_timeout_ms() {
    static std::atomic<long long> ms{10000};
    return ms;
}

HttpParse incomplete() {
    return HttpParse{};
}

HttpParse malformed(const QString& why) {
    HttpParse p;
    p.state = HttpParse::State::Malformed;
    p.error = why;
    return p;
}

HttpParse complete(HttpResponse response) {
    HttpParse p;
    p.state = HttpParse::State::Complete;
    p.response = std::move(response);
    return p;
}

QByteArray header(const HttpHeaders& headers, const QByteArray& name) {
    for (const auto& h : headers)
        if (h.first == name)
            return h.second;
    return QByteArray();
}

// The body of a chunked answer that starts at `at`.
HttpParse read_chunked(const QByteArray& bytes, int at, HttpResponse response) {
    qint64 p = at;
    for (;;) {
        const int line_end = bytes.indexOf("\r\n", static_cast<int>(p));
        if (line_end < 0)
            return incomplete();
        QByteArray size_text = bytes.mid(static_cast<int>(p), line_end - static_cast<int>(p));
        const int ext = size_text.indexOf(';');
        if (ext >= 0)
            size_text.truncate(ext);
        bool ok = false;
        const qint64 size = size_text.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return malformed(QStringLiteral("bad chunk size"));
        // Compared without adding, so a size near the top of the range cannot wrap around.
        if (size > max_answer_bytes - response.body.size())
            return malformed(QStringLiteral("answer larger than 64 MiB"));
        p = line_end + 2;
        if (size == 0) {
            for (;;) { // trailer lines up to an empty one
                const int end = bytes.indexOf("\r\n", static_cast<int>(p));
                if (end < 0)
                    return incomplete();
                if (end == p)
                    return complete(std::move(response));
                p = end + 2;
            }
        }
        if (bytes.size() - p < size + 2)
            return incomplete();
        response.body += bytes.mid(static_cast<int>(p), static_cast<int>(size));
        if (bytes.mid(static_cast<int>(p + size), 2) != "\r\n")
            return malformed(QStringLiteral("chunk without its line end"));
        p += size + 2;
    }
}

QString timeout_text(std::chrono::milliseconds t) {
    if (t.count() % 1000 == 0)
        return QStringLiteral("%1 s").arg(t.count() / 1000);
    return QStringLiteral("%1 ms").arg(t.count());
}

QString socket_failure(QAbstractSocket::SocketError error, const QString& detail) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("host not found");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("network unreachable (") + detail + QLatin1Char(')');
    case QAbstractSocket::SslHandshakeFailedError:
        return QStringLiteral("TLS handshake failed (") + detail + QLatin1Char(')');
    default:
        return detail;
    }
}

const QList<QSslCertificate>& system_ca_certificates() {
    static const QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    return cas;
}

// The system's authorities plus the optional extra file of the settings, read afresh each
// time so a changed setting takes effect at the next request.
QSslConfiguration tls_configuration() {
    if (!QSslSocket::supportsSsl())
        throw BrokerError("TLS is not available: the OpenSSL library could not be loaded");
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    QList<QSslCertificate> cas = system_ca_certificates();
    const QString extra = AppSettings::current().tls_extra_ca_file;
    if (!extra.isEmpty()) {
        QFile file(extra);
        if (!file.open(QIODevice::ReadOnly))
            throw BrokerError("The extra CA file " + extra.toStdString() + " cannot be read");
        const QList<QSslCertificate> added = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (added.isEmpty())
            throw BrokerError("The extra CA file " + extra.toStdString() +
                              " holds no PEM certificate");
        cas += added;
    }
    conf.setCaCertificates(cas);
    return conf;
}

QByteArray host_header(const QUrl& url, bool tls) {
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int port = url.port();
    if (port >= 0 && port != (tls ? 443 : 80))
        host += ':' + QByteArray::number(port);
    return host;
}

QByteArray request_bytes(const QByteArray& method, const QUrl& url, bool tls,
                         const HttpHeaders& headers, const QByteArray& body) {
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\n";
    out += "Host: " + host_header(url, tls) + "\r\n";
    // Gateways in front of broker APIs tend to turn away requests that carry no agent.
    out += "User-Agent: KovaClientPro/0.1\r\n";
    for (const auto& h : headers)
        out += h.first + ": " + h.second + "\r\n";
    if (!body.isEmpty() || method == "POST" || method == "PUT")
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

} // namespace

HttpParse parse_http_response(const QByteArray& bytes, bool closed) {
    int at = 0;
    for (;;) {
        const int head_end = bytes.indexOf("\r\n\r\n", at);
        if (head_end < 0)
            return bytes.size() - at > 64 * 1024 ? malformed(QStringLiteral("header too long"))
                                                 : incomplete();
        const QList<QByteArray> lines = bytes.mid(at, head_end - at).split('\n');
        const QByteArray status_line = lines.front().trimmed();
        const QList<QByteArray> parts = status_line.split(' ');
        bool ok = false;
        const int status = parts.size() >= 2 ? parts[1].toInt(&ok) : 0;
        if (!status_line.startsWith("HTTP/1.") || !ok || parts[1].size() != 3 || status < 100)
            return malformed(QStringLiteral("not an HTTP answer"));
        at = head_end + 4;
        if (status < 200)
            continue; // an interim answer; the real one follows

        HttpResponse response;
        response.status = status;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon <= 0)
                return malformed(QStringLiteral("bad header line"));
            response.headers.append(
                {lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
        }
        if (status == 204 || status == 304)
            return complete(std::move(response));
        if (header(response.headers, "transfer-encoding").toLower().contains("chunked"))
            return read_chunked(bytes, at, std::move(response));
        const QByteArray length_text = header(response.headers, "content-length");
        if (!length_text.isNull()) {
            const qint64 length = length_text.toLongLong(&ok);
            if (!ok || length < 0)
                return malformed(QStringLiteral("bad Content-Length"));
            if (length > max_answer_bytes)
                return malformed(QStringLiteral("answer larger than 64 MiB"));
            if (bytes.size() - at < length)
                return incomplete();
            response.body = bytes.mid(at, static_cast<int>(length));
            return complete(std::move(response));
        }
        if (!closed)
            return incomplete();
        response.body = bytes.mid(at);
        return complete(std::move(response));
    }
}

Json json_answer(const HttpResponse& response, const std::string& what) {
    if (auto json = parse_json(response.body.toStdString()))
        return *std::move(json);
    const std::string status = std::to_string(response.status);
    // Something answered, so the request arrived; a gateway's page says nothing of whether
    // the broker behind it acted on it.
    if (response.status >= 300)
        throw BrokerError("Broker request " + what + " failed: HTTP " + status +
                              " without a JSON body",
                          BrokerError::Delivery::MaybeSent);
    throw BrokerError("Broker request " + what + " failed: the answer (HTTP " + status +
                          ") is not JSON",
                      BrokerError::Delivery::MaybeSent);
}

QUrl api_url(const QString& root, const QString& path) {
    QString r = root.trimmed();
    while (r.endsWith(QLatin1Char('/')))
        r.chop(1);
    return QUrl(r + path, QUrl::TolerantMode);
}

HttpTransport::HttpTransport(std::chrono::milliseconds timeout) : timeout_(timeout) {}

std::chrono::milliseconds HttpTransport::default_timeout() {
    return std::chrono::milliseconds(default_timeout_ms().load());
}

void HttpTransport::set_default_timeout(std::chrono::milliseconds timeout) {
    default_timeout_ms().store(timeout.count());
}

bool HttpTransport::is_loopback_host(const QString& host) {
    return kova::is_loopback_host(host);
}

HttpResponse HttpTransport::send(const QByteArray& method, const QUrl& url,
                                 const HttpHeaders& headers, const QByteArray& body) const {
    const std::string what = method.toStdString() + ' ' + url.toDisplayString().toStdString();
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        throw BrokerError("Broker request " + what + " refused: not an http(s) address");
    const bool tls = scheme == QLatin1String("https");
    if (!tls && !is_loopback_host(url.host()))
        throw BrokerError("Broker request " + what +
                          " refused: plain http:// is allowed only for a loopback host "
                          "(127.0.0.0/8, ::1, localhost); use https://");
    for (const auto& h : headers)
        if (h.first.isEmpty() || h.first.contains(':') || h.first.contains('\r') ||
            h.first.contains('\n') || h.second.contains('\r') || h.second.contains('\n') ||
            h.second.contains('\0'))
            // The value is left out of the text: it may be a credential.
            throw BrokerError("Broker request " + what + " refused: header " +
                              h.first.toStdString() + " holds a line break or a NUL");
    const QSslConfiguration tls_conf = tls ? tls_configuration() : QSslConfiguration();

    // The loop comes first: on a plain worker thread it brings the event dispatcher that
    // the socket and the timer need.
    QEventLoop loop;
    std::unique_ptr<QTcpSocket> socket(tls ? new QSslSocket : new QTcpSocket);
    QTimer deadline;
    deadline.setSingleShot(true);

    QByteArray received;
    HttpResponse answer;
    bool finished = false;
    bool answered = false;
    QString failure;
    QStringList certificate_errors;

    auto finish = [&](const QString& why) {
        if (finished)
            return;
        finished = true;
        failure = why.isEmpty() ? QStringLiteral("unknown socket failure") : why;
        loop.quit();
    };
    auto take_answer = [&](bool closed) {
        if (finished)
            return;
        if (received.size() > max_answer_bytes + 64 * 1024)
            return finish(QStringLiteral("answer larger than 64 MiB"));
        HttpParse p = parse_http_response(received, closed);
        if (p.state == HttpParse::State::Complete) {
            answer = std::move(p.response);
            answered = true;
            finished = true;
            loop.quit();
        } else if (p.state == HttpParse::State::Malformed) {
            finish(QStringLiteral("malformed HTTP answer: ") + p.error);
        } else if (closed) {
            finish(received.isEmpty()
                       ? QStringLiteral("connection closed without an answer")
                       : QStringLiteral("connection closed before the whole answer arrived"));
        }
    };
    const QByteArray request = request_bytes(method, url, tls, headers, body);
    // From the first byte handed to the socket on, the peer may act on the request whatever
    // happens next, so a failure after it leaves the outcome open.
    bool written = false;
    auto write_request = [&] {
        written = true;
        socket->write(request);
    };

    QObject::connect(&deadline, &QTimer::timeout,
                     [&] { finish(QStringLiteral("no answer within ") + timeout_text(timeout_)); });
    QObject::connect(socket.get(), &QTcpSocket::readyRead, [&] {
        received += socket->readAll();
        take_answer(false);
    });
    QObject::connect(socket.get(), &QTcpSocket::disconnected, [&] {
        received += socket->readAll();
        take_answer(true);
    });
    QObject::connect(
        socket.get(), &QAbstractSocket::errorOccurred, [&](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError) {
                received += socket->readAll();
                return take_answer(true);
            }
            if (!certificate_errors.isEmpty())
                return finish(QStringLiteral("TLS certificate of ") + url.host() +
                              QStringLiteral(" refused (") +
                              certificate_errors.join(QStringLiteral("; ")) + QLatin1Char(')'));
            finish(socket_failure(error, socket->errorString()));
        });

    deadline.start(timeout_);
    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(socket.get());
        ssl->setSslConfiguration(tls_conf);
        QObject::connect(ssl, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors),
                         [&](const QList<QSslError>& errors) {
                             for (const QSslError& e : errors)
                                 certificate_errors << e.errorString();
                         });
        QObject::connect(ssl, &QSslSocket::encrypted, write_request);
        ssl->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
    } else {
        QObject::connect(socket.get(), &QTcpSocket::connected, write_request);
        socket->connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    }
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    socket->disconnect();
    socket->abort();
    if (!answered && failure.isEmpty())
        failure = QStringLiteral("it could not run without the application's event loop");
    if (!answered)
        throw BrokerError("Broker request " + what + " failed: " + failure.toStdString(),
                          written ? BrokerError::Delivery::MaybeSent
                                  : BrokerError::Delivery::NotSent);
    return answer;
}

QDateTime http_date(const HttpResponse& response) {
    for (const auto& [name, value] : response.headers) {
        if (name != "date")
            continue;
        // IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT"; the week day is not checked.
        const QString text = QString::fromLatin1(value).trimmed();
        const int comma = text.indexOf(QLatin1Char(','));
        QDateTime when = QLocale::c().toDateTime(text.mid(comma + 1).trimmed(),
                                                 QStringLiteral("dd MMM yyyy HH:mm:ss 'GMT'"));
        if (!when.isValid())
            return QDateTime();
        when.setTimeSpec(Qt::UTC);
        return when;
    }
    return QDateTime();
}

AnswerInfo answer_info(const HttpResponse& response) {
    return AnswerInfo{response.status, http_date(response), QDateTime::currentDateTimeUtc()};
}

QDateTime AnswerInfo::broker_clock_at(const QDateTime& local) const {
    if (!broker_time.isValid() || !local_time.isValid() || !local.isValid())
        return QDateTime();
    return local.addMSecs(local_time.msecsTo(broker_time));
}

} // namespace kova
