/*
 * Sends one HTTP/1.1 request over a fresh socket, waits for the outcome in a nested event loop,
 * and returns the answer or throws a BrokerError that tells whether the request may have gone out.
 * Received bytes go to an incremental reader, which moves through head, body and end stages and
 * keeps its place between calls, so an answer may arrive in pieces of any size. The remaining
 * functions turn a finished answer into JSON or into the broker's clock. Size limits apply while
 * reading, so an endless answer cannot fill the memory.
 */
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

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace kova {

namespace {

// Far above any broker answer the client reads; a peer that sends more is not a broker.
constexpr qint64 max_answer_bytes = 64 * 1024 * 1024;

// Atomic because one thread may set the default while another reads it.
std::atomic<long long>& default_timeout_ms() {
    static std::atomic<long long> ms{10000};
    return ms;
}

// Names are compared exactly, so ask in lower case, the form read_head stores. With duplicates the
// first one wins. A null result means the header is absent, which read_head uses to tell a missing
// Content-Length from a bad one.
QByteArray header(const HttpHeaders& headers, const QByteArray& name) {
    for (const auto& h : headers)
        if (h.first == name)
            return h.second;
    return QByteArray();
}

// The size on a chunk's line: hex digits, perhaps followed by extensions after ';'. -1 when it
// is not a size; any size above the limit counts as one past it, so none can overflow.
qint64 chunk_size_of(const char* begin, const char* end) {
    const char* ext = static_cast<const char*>(std::memchr(begin, ';', size_t(end - begin)));
    // The extension is cut off first, then the blanks around the digits: "1A ;x=y" leaves "1A",
    // which gives 26.
    if (ext)
        end = ext;
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    if (begin == end)
        return -1;
    qint64 size = 0;
    for (const char* c = begin; c != end; ++c) {
        int digit = -1;
        if (*c >= '0' && *c <= '9')
            digit = *c - '0';
        else if (*c >= 'a' && *c <= 'f')
            digit = *c - 'a' + 10;
        else if (*c >= 'A' && *c <= 'F')
            digit = *c - 'A' + 10;
        if (digit < 0)
            return -1;
        // Past the limit the number stops growing, but the remaining characters are still checked,
        // so a long size with a bad digit gives -1 rather than "too large".
        if (size <= max_answer_bytes)
            size = size * 16 + digit;
    }
    return std::min(size, max_answer_bytes + 1);
}

QString timeout_text(std::chrono::milliseconds t) {
    // 10000 ms reads "10 s", 1500 ms reads "1500 ms".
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
    // Loaded once per process, at the first TLS request. An authority added to the system later is
    // not seen until a restart, unlike the extra file, which is read for each configuration.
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
        // A readable file without a certificate is an error too. Ignored, it would show up later
        // as a refused broker certificate, far from its cause.
        if (added.isEmpty())
            throw BrokerError("The extra CA file " + extra.toStdString() +
                              " holds no PEM certificate");
        cas += added;
    }
    // This replaces the configuration's list, which is why the system's authorities were copied in
    // first.
    conf.setCaCertificates(cas);
    return conf;
}

QByteArray host_header(const QUrl& url, bool tls) {
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // A colon inside the host means an IPv6 address, which needs brackets to keep it apart from
    // the port: host ::1 with port 8080 becomes "[::1]:8080". A scheme's default port is left out.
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
    // The request line needs a path, so an address with only a query x=1 asks for "/?x=1".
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
    // A POST or PUT with an empty body still announces length 0; otherwise a server could wait for
    // a body or turn the request away.
    if (!body.isEmpty() || method == "POST" || method == "PUT")
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // One socket serves one request. Asking the peer to close also gives an end to answers that
    // carry no length.
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

} // namespace

HttpParse::State HttpAnswerReader::feed(const QByteArray& bytes) {
    // Once complete or malformed, the reader ignores further bytes, so anything after the end of
    // an answer is dropped.
    if (state_ != HttpParse::State::Incomplete)
        return state_;
    pending_ += bytes;
    advance();
    // What was used goes, so the bytes kept are only a line or a head still arriving.
    if (used_ > 0) {
        pending_.remove(0, used_);
        // searched_ is an index into pending_, so it moves back by the bytes just removed.
        searched_ = std::max(0, searched_ - used_);
        used_ = 0;
    }
    return state_;
}

HttpParse::State HttpAnswerReader::close() {
    // The close is a valid end only for a body without a stated length. In the other unfinished
    // stages the state stays Incomplete, and send reports the answer as cut short.
    if (state_ == HttpParse::State::Incomplete && stage_ == Stage::until_close)
        state_ = HttpParse::State::Complete;
    return state_;
}

void HttpAnswerReader::fail(const QString& why) {
    state_ = HttpParse::State::Malformed;
    error_ = why;
}

void HttpAnswerReader::take_body(qint64 most) {
    // Takes what has arrived, up to `most`; the caller looks at remaining_ to see whether more is
    // due. In the until_close stage remaining_ has no meaning.
    const qint64 n = std::min<qint64>(most, pending_.size() - used_);
    response_.body.append(pending_.constData() + used_, int(n));
    used_ += int(n);
    remaining_ -= n;
}

bool HttpAnswerReader::next_line(int& begin, int& end) {
    const int found = pending_.indexOf("\r\n", std::max(used_, searched_));
    if (found < 0) {
        // The last byte may be a '\r' whose '\n' is still to come, so the next search starts on
        // it. With "1A\r" pending from index 0, searched_ becomes 2. Earlier bytes are not scanned
        // again.
        searched_ = std::max(used_, pending_.size() - 1);
        return false;
    }
    begin = used_;
    end = found;
    used_ = searched_ = found + 2;
    return true;
}

bool HttpAnswerReader::read_head() {
    // False means either that more bytes are needed or that fail() was called; state_ tells which.
    // In both cases advance has to stop.
    const int head_end = pending_.indexOf("\r\n\r\n", std::max(used_, searched_));
    if (head_end < 0) {
        if (pending_.size() - used_ > 64 * 1024)
            fail(QStringLiteral("header too long"));
        // Up to three bytes of the four-byte end mark may already be here, so the next search
        // steps back by three.
        searched_ = std::max(used_, pending_.size() - 3);
        return false;
    }
    // Splitting at '\n' leaves a '\r' at the line ends; the trimming below removes it.
    const QList<QByteArray> lines = pending_.mid(used_, head_end - used_).split('\n');
    used_ = searched_ = head_end + 4;
    const QByteArray status_line = lines.front().trimmed();
    const QList<QByteArray> parts = status_line.split(' ');
    bool ok = false;
    const int status = parts.size() >= 2 ? parts[1].toInt(&ok) : 0;
    // The order matters: with fewer than two parts `ok` is still false, so parts[1] is not
    // touched. The length test turns away numbers such as "0200" that toInt would accept.
    if (!status_line.startsWith("HTTP/1.") || !ok || parts[1].size() != 3 || status < 100) {
        fail(QStringLiteral("not an HTTP answer"));
        return false;
    }
    // stage_ stays at head, so advance reads the next head from the bytes that follow.
    if (status < 200)
        return true; // an interim answer; the real one follows

    response_ = HttpResponse();
    response_.status = status;
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // Rejects a line without a colon as well as one with an empty name.
        if (colon <= 0) {
            fail(QStringLiteral("bad header line"));
            return false;
        }
        response_.headers.append(
            {lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    // These statuses have no body, even if a Content-Length is present. Waiting for one would end
    // in a timeout.
    if (status == 204 || status == 304) {
        stage_ = Stage::done;
        return true;
    }
    // Tested before Content-Length because chunked framing overrides a length when both are sent.
    if (header(response_.headers, "transfer-encoding").toLower().contains("chunked")) {
        stage_ = Stage::chunk_size;
        return true;
    }
    const QByteArray length_text = header(response_.headers, "content-length");
    if (length_text.isNull()) {
        stage_ = Stage::until_close;
        return true;
    }
    const qint64 length = length_text.toLongLong(&ok);
    if (!ok || length < 0) {
        fail(QStringLiteral("bad Content-Length"));
        return false;
    }
    // Refused from the head alone, before any of the body is stored.
    if (length > max_answer_bytes) {
        fail(QStringLiteral("answer larger than 64 MiB"));
        return false;
    }
    remaining_ = length;
    stage_ = Stage::length;
    return true;
}

void HttpAnswerReader::advance() {
    // Runs stage after stage until bytes run out or the answer ends. The chunked body
    // "4\r\nabcd\r\n0\r\n\r\n" goes through chunk_size (4), chunk_data, chunk_end, chunk_size (0),
    // trailer and done. A new stage must use up bytes, change stage_ or return, or this loop would
    // never end.
    while (state_ == HttpParse::State::Incomplete) {
        int begin = 0;
        int end = 0;
        switch (stage_) {
        case Stage::head:
            if (!read_head())
                return;
            break;
        case Stage::length:
        case Stage::chunk_data:
            // A length of 0 takes nothing and moves straight on, so an empty body completes
            // without another byte.
            take_body(remaining_);
            if (remaining_ > 0)
                return;
            stage_ = stage_ == Stage::length ? Stage::done : Stage::chunk_end;
            break;
        case Stage::chunk_end:
            // Both bytes must be here before they are compared, since the pair can be split
            // between two reads.
            if (pending_.size() - used_ < 2)
                return;
            if (pending_[used_] != '\r' || pending_[used_ + 1] != '\n')
                return fail(QStringLiteral("chunk without its line end"));
            used_ += 2;
            stage_ = Stage::chunk_size;
            break;
        case Stage::chunk_size: {
            if (!next_line(begin, end))
                return;
            const qint64 size =
                chunk_size_of(pending_.constData() + begin, pending_.constData() + end);
            if (size < 0)
                return fail(QStringLiteral("bad chunk size"));
            // Compared without adding, so no size can wrap around.
            if (size > max_answer_bytes - response_.body.size())
                return fail(QStringLiteral("answer larger than 64 MiB"));
            remaining_ = size;
            // A chunk of size 0 marks the end of the body and has no data or line end of its own;
            // trailer lines or the closing empty line follow.
            stage_ = size == 0 ? Stage::trailer : Stage::chunk_data;
            break;
        }
        case Stage::trailer: // lines up to an empty one
            if (!next_line(begin, end))
                return;
            // Trailer lines before the empty one are skipped and do not join the headers.
            if (begin == end)
                stage_ = Stage::done;
            break;
        case Stage::until_close:
            // Takes everything and stays Incomplete; close() is what completes this kind of
            // answer.
            take_body(pending_.size() - used_);
            return;
        case Stage::done:
            state_ = HttpParse::State::Complete;
            return;
        }
    }
}

HttpParse parse_http_response(const QByteArray& bytes, bool closed) {
    HttpAnswerReader reader;
    reader.feed(bytes);
    // `closed` matters for a body without a length: the same bytes are Incomplete while the
    // connection is open and Complete once it has ended.
    if (closed)
        reader.close();
    HttpParse p;
    p.state = reader.state();
    if (p.state == HttpParse::State::Complete)
        p.response = reader.take_response();
    else if (p.state == HttpParse::State::Malformed)
        p.error = reader.error();
    return p;
}

Json json_answer(const HttpResponse& response, const std::string& what) {
    // A JSON body is returned whatever the HTTP status, so a broker's own error message reaches
    // the caller, who has to check for a refusal.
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
    // The path brings its own leading slash, so those at the root's end are dropped to avoid a
    // double one.
    while (r.endsWith(QLatin1Char('/')))
        r.chop(1);
    return QUrl(r + path, QUrl::TolerantMode);
}

HttpTransport::HttpTransport(std::chrono::milliseconds timeout) : timeout_(timeout) {}

std::chrono::milliseconds HttpTransport::default_timeout() {
    return std::chrono::milliseconds(default_timeout_ms().load());
}

void HttpTransport::set_default_timeout(std::chrono::milliseconds timeout) {
    // Transports already built keep the timeout they were given.
    default_timeout_ms().store(timeout.count());
}

bool HttpTransport::is_loopback_host(const QString& host) {
    // The qualified name reaches the free function; without it this method would call itself.
    return kova::is_loopback_host(host);
}

HttpResponse HttpTransport::send(const QByteArray& method, const QUrl& url,
                                 const HttpHeaders& headers, const QByteArray& body) const {
    const std::string what = method.toStdString() + ' ' + url.toDisplayString().toStdString();
    const QString scheme = url.scheme().toLower();
    // The checks from here to the TLS setup run before a socket exists, so their errors carry the
    // default NotSent.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        throw BrokerError("Broker request " + what + " refused: not an http(s) address");
    const bool tls = scheme == QLatin1String("https");
    if (!tls && !is_loopback_host(url.host()))
        throw BrokerError("Broker request " + what +
                          " refused: plain http:// is allowed only for a loopback host "
                          "(127.0.0.0/8, ::1, localhost); use https://");
    // A line break inside a header would end it early, and the peer would read the rest as further
    // headers or as the body.
    for (const auto& h : headers)
        if (h.first.isEmpty() || h.first.contains(':') || h.first.contains('\r') ||
            h.first.contains('\n') || h.second.contains('\r') || h.second.contains('\n') ||
            h.second.contains('\0'))
            // The value is left out of the text: it may be a credential.
            throw BrokerError("Broker request " + what + " refused: header " +
                              h.first.toStdString() + " holds a line break or a NUL");
    // Built ahead of the socket, so a missing TLS library or a bad CA file stops the request
    // before it connects.
    const QSslConfiguration tls_conf = tls ? tls_configuration() : QSslConfiguration();

    // The loop comes first: on a plain worker thread it brings the event dispatcher that
    // the socket and the timer need.
    QEventLoop loop;
    std::unique_ptr<QTcpSocket> socket(tls ? new QSslSocket : new QTcpSocket);
    QTimer deadline;
    deadline.setSingleShot(true);

    HttpAnswerReader reader;
    qint64 received = 0;
    HttpResponse answer;
    // `finished` makes the first outcome final, as several signals can report the same end.
    // `answered` says whether that outcome is a usable answer.
    bool finished = false;
    bool answered = false;
    QString failure;
    QStringList certificate_errors;

    auto finish = [&](const QString& why) {
        if (finished)
            return;
        finished = true;
        // Never left empty: an empty `failure` after the loop means that no outcome was reached.
        failure = why.isEmpty() ? QStringLiteral("unknown socket failure") : why;
        loop.quit();
    };
    auto take_answer = [&](const QByteArray& bytes, bool closed) {
        if (finished)
            return;
        received += bytes.size();
        // Counts every byte, with 64 KiB of room for the head and framing. This is also the bound
        // for a body that runs until the close, for which the reader has no limit.
        if (received > max_answer_bytes + 64 * 1024)
            return finish(QStringLiteral("answer larger than 64 MiB"));
        reader.feed(bytes);
        // Fed before closing, because the last bytes and the close can arrive in one signal.
        if (closed)
            reader.close();
        // A complete answer ends the wait at once, even if the peer keeps the connection open.
        if (reader.state() == HttpParse::State::Complete) {
            answer = reader.take_response();
            answered = true;
            finished = true;
            loop.quit();
        } else if (reader.state() == HttpParse::State::Malformed) {
            finish(QStringLiteral("malformed HTTP answer: ") + reader.error());
        } else if (closed) {
            finish(received == 0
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
    QObject::connect(socket.get(), &QTcpSocket::readyRead,
                     [&] { take_answer(socket->readAll(), false); });
    QObject::connect(socket.get(), &QTcpSocket::disconnected,
                     [&] { take_answer(socket->readAll(), true); });
    QObject::connect(
        socket.get(), &QAbstractSocket::errorOccurred, [&](QAbstractSocket::SocketError error) {
            // The peer closing is not a failure in itself, as the request asked for it.
            // take_answer decides whether the answer was whole.
            if (error == QAbstractSocket::RemoteHostClosedError)
                return take_answer(socket->readAll(), true);
            // The collected certificate reasons say more than the general handshake error that
            // follows them, so they come first.
            if (!certificate_errors.isEmpty())
                return finish(QStringLiteral("TLS certificate of ") + url.host() +
                              QStringLiteral(" refused (") +
                              certificate_errors.join(QStringLiteral("; ")) + QLatin1Char(')'));
            finish(socket_failure(error, socket->errorString()));
        });

    // Started once and not restarted by arriving data, so it covers name lookup, connection,
    // handshake and the whole answer together.
    deadline.start(timeout_);
    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(socket.get());
        ssl->setSslConfiguration(tls_conf);
        QObject::connect(ssl, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors),
                         [&](const QList<QSslError>& errors) {
                             // The errors are only noted. As nothing tells the socket to ignore
                             // them, the handshake then fails and the error handler reports them.
                             for (const QSslError& e : errors)
                                 certificate_errors << e.errorString();
                         });
        // Written after the handshake, so no header or body leaves before the certificate was
        // accepted.
        QObject::connect(ssl, &QSslSocket::encrypted, write_request);
        ssl->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
    } else {
        QObject::connect(socket.get(), &QTcpSocket::connected, write_request);
        socket->connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    }
    // A connection can fail before the loop starts. A quit() given before exec() has no effect,
    // and finish() ignores later calls, so without this test the wait would never end. User input
    // is held back during the wait, but timers and other sockets still run.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    // Unhooks the lambdas first, since abort() or the socket's destruction could emit signals that
    // reach them when their locals are already gone.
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
        // The first Date header decides; if it cannot be read, the result is an invalid time.
        if (name != "date")
            continue;
        // IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT"; the week day is not checked.
        const QString text = QString::fromLatin1(value).trimmed();
        // Without a comma the index is -1, so the cut below starts at 0 and keeps the whole text.
        const int comma = text.indexOf(QLatin1Char(','));
        // Read field by field: Qt's date and time parsers go through local time, and local time
        // through the C library's time zone state, which every thread shares.
        const QStringList parts =
            text.mid(comma + 1).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() != 5 || parts[4] != QLatin1String("GMT"))
            return QDateTime();
        static const QStringList months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const QStringList hms = parts[3].split(QLatin1Char(':'));
        bool ok[5] = {};
        // An unknown month has index -1 and becomes month 0, which makes the date invalid; "Nov"
        // has index 10 and becomes 11.
        const QDate day(parts[2].toInt(&ok[0]), int(months.indexOf(parts[1])) + 1,
                        parts[0].toInt(&ok[1]));
        // Without exactly three fields the time is invalid and its flags stay false, so the test
        // below rejects it.
        const QTime time = hms.size() == 3 ? QTime(hms[0].toInt(&ok[2]), hms[1].toInt(&ok[3]),
                                                   hms[2].toInt(&ok[4]))
                                           : QTime();
        if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) ||
            !day.isValid() || !time.isValid())
            return QDateTime();
        return QDateTime(day, time, Qt::UTC);
    }
    return QDateTime();
}

AnswerInfo answer_info(const HttpResponse& response) {
    // The local time is taken here, so call this right after the answer arrives; a delay would
    // count as clock difference.
    return AnswerInfo{response.status, http_date(response), QDateTime::currentDateTimeUtc()};
}

QDateTime AnswerInfo::broker_clock_at(const QDateTime& local) const {
    if (!broker_time.isValid() || !local_time.isValid() || !local.isValid())
        return QDateTime();
    // Shifts `local` by the difference seen at the answer: with the broker at 10:00:05 and this
    // machine at 10:00:00, a local 10:01:00 gives 10:01:05.
    return local.addMSecs(local_time.msecsTo(broker_time));
}

} // namespace kova
