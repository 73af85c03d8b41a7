#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include "storage/json_text.h"

#include <chrono>
#include <string>

namespace kova {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpResponse {
    int status = 0;
    HttpHeaders headers; // names in lower case
    QByteArray body;
};

// The state of an answer read so far; the answer is whole once `state` is Complete.
struct HttpParse {
    enum class State { Incomplete, Complete, Malformed };
    State state = State::Incomplete;
    HttpResponse response;
    QString error;
};

// Reads one HTTP/1.1 answer as its bytes arrive, however they are split into reads: each byte
// is looked at once, and the body is taken out as it comes, so a long answer in many small
// pieces costs no more than one in a single read.
class HttpAnswerReader {
public:
    // The next bytes of the connection; the state of the answer so far.
    HttpParse::State feed(const QByteArray& bytes);
    // The peer has closed the connection, which ends an answer that has neither a length nor
    // chunks.
    HttpParse::State close();

    HttpParse::State state() const { return state_; }
    // Why the answer is Malformed.
    QString error() const { return error_; }
    // The whole answer once the state is Complete.
    HttpResponse take_response() { return std::move(response_); }

private:
    enum class Stage {
        head,
        length,
        chunk_size,
        chunk_data,
        chunk_end,
        trailer,
        until_close,
        done
    };

    void advance();
    bool read_head();
    // The next line ending in CRLF, as offsets into `pending_` without the CRLF; false while it
    // has not all arrived.
    bool next_line(int& begin, int& end);
    void take_body(qint64 most);
    void fail(const QString& why);

    HttpParse::State state_ = HttpParse::State::Incomplete;
    QString error_;
    HttpResponse response_;
    Stage stage_ = Stage::head;
    QByteArray pending_; // received, not yet used; the used part ends at `used_`
    int used_ = 0;
    int searched_ = 0;     // where the search for the current line or head end goes on
    qint64 remaining_ = 0; // of the body with a length, or of the current chunk
};

// Reads one HTTP/1.1 answer from the bytes received so far. `closed` tells that the peer has
// closed the connection, which ends an answer that has neither a length nor chunks.
HttpParse parse_http_response(const QByteArray& bytes, bool closed);

// One HTTPS request at a time, made on the calling thread and waited for there with a local
// event loop, so broker clients can run on plain worker threads. Each request has a
// connection of its own and a deadline for the whole exchange, and is never sent again:
// a request that may have placed an order must not be repeated behind the caller's back.
class HttpTransport {
public:
    explicit HttpTransport(std::chrono::milliseconds timeout = default_timeout());

    // Throws BrokerError when no whole answer came back; any HTTP status is an answer.
    HttpResponse send(const QByteArray& method, const QUrl& url, const HttpHeaders& headers,
                      const QByteArray& body = QByteArray()) const;

    std::chrono::milliseconds timeout() const { return timeout_; }

    // 10 s unless a test shortened it; read when a transport is made.
    static std::chrono::milliseconds default_timeout();
    static void set_default_timeout(std::chrono::milliseconds timeout);

    // Plain http is only for a peer on this machine.
    static bool is_loopback_host(const QString& host);

private:
    std::chrono::milliseconds timeout_;
};

// The JSON an answer carries, whatever its status; BrokerError when the body is not JSON.
// `what` names the request in the error text.
Json json_answer(const HttpResponse& response, const std::string& what);

// Root and path joined; every segment of `path` is already percent-encoded.
QUrl api_url(const QString& root, const QString& path);

// What a broker client's last answer said besides its body.
struct AnswerInfo {
    int http_status = 0;   // 0: no answer came back
    QDateTime broker_time; // the broker's clock when it answered; invalid when it did not say
    QDateTime local_time;  // this machine's clock when the answer arrived

    // The broker's clock reading at `local` by this machine's clock; invalid when unknown.
    QDateTime broker_clock_at(const QDateTime& local) const;
};
// The answer's HTTP `Date` header; invalid when there is none or it cannot be read.
QDateTime http_date(const HttpResponse& response);
AnswerInfo answer_info(const HttpResponse& response);

} // namespace kova
