#include "web_socket_thread.h"

#include "protocol.h"
#include "storage/log.h"
#include "storage/queue_handoff.h"

#include <QEventLoop>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <chrono>
#include <exception>

namespace kova {

// Everything one connection attempt needs; built and destroyed on the link thread.
struct WebSocketThread::Attempt {
    QWebSocket ws;
    QEventLoop loop;
    QTimer connect_timer;
    QTimer ping_timer;
    QTimer pong_timer;
    QTimer close_timer;
    bool done = false;

    void finish() {
        done = true;
        loop.quit();
    }
};

WebSocketThread::WebSocketThread(const QString& url, LinkTimings timings, QObject* parent)
    : QThread(parent), url_(url), timings_(timings) {
    qRegisterMetaType<kova::Json>("kova::Json");
    connect(this, &WebSocketThread::sig_snapshot_waiting, this, &WebSocketThread::deliver_snapshot,
            Qt::QueuedConnection);
    // QThread starts and joins through QMutex, which ThreadSanitizer cannot see; taking
    // emit_mutex_ here, at the start and end of run() and after wait() makes both edges visible.
    std::lock_guard<std::mutex> lock(emit_mutex_);
}

WebSocketThread::~WebSocketThread() {
    stop();
}

#if defined(__SANITIZE_THREAD__)
namespace {
// Held across every emit and taken by receipt(); never destroyed, as queued slots may run late.
std::mutex& signal_handoff_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
} // namespace
#endif

template <typename Emit> void WebSocketThread::emit_if_running(Emit emit_signal) {
    std::lock_guard<std::mutex> lock(emit_mutex_);
#if defined(__SANITIZE_THREAD__)
    std::lock_guard<std::mutex> handoff(signal_handoff_mutex());
#endif
    if (keep_running_)
        emit_signal();
}

void WebSocketThread::receipt() {
#if defined(__SANITIZE_THREAD__)
    std::lock_guard<std::mutex> received(signal_handoff_mutex());
#endif
}

void WebSocketThread::run() {
    { std::lock_guard<std::mutex> lock(emit_mutex_); }
    while (keep_running_) {
        try {
            run_attempt();
        } catch (const std::exception& e) {
            log_line(std::string("CLIENT: Connection Exception: ") + e.what());
        } catch (...) {
            log_line(std::string("CLIENT: Connection Exception: unknown error"));
        }
        {
            std::lock_guard<std::mutex> lock(emit_mutex_);
            if (!keep_running_)
                break;
            log_line(std::string("CLIENT: Connection lost. Reconnecting in 3 seconds..."));
            emit sig_disconnected();
        }
        // stop() wakes this at once: closing the window or reconnecting must not hang on it.
        std::unique_lock<std::mutex> pause(pause_mutex_);
        pause_cv_.wait_for(pause, std::chrono::milliseconds(timings_.reconnect_pause_ms),
                           [this] { return !keep_running_; });
    }
    { std::lock_guard<std::mutex> lock(emit_mutex_); }
}

void WebSocketThread::run_attempt() {
    Attempt a;
    QWebSocket& ws = a.ws;
    attempt_ = &a;
    struct Clear {
        WebSocketThread* self;
        ~Clear() {
            self->open_ = false;
            {
                std::lock_guard<std::mutex> lock(self->ws_mutex_);
                self->ws_ = nullptr;
            }
            self->attempt_->ws.disconnect();
            self->attempt_->ws.abort();
            self->attempt_ = nullptr;
        }
    } clear{this};

    a.connect_timer.setSingleShot(true);
    a.pong_timer.setSingleShot(true);
    a.close_timer.setSingleShot(true);
    a.ping_timer.setInterval(timings_.ping_interval_ms);
    a.pong_timer.setInterval(timings_.pong_timeout_ms);

    QObject::connect(&ws, &QWebSocket::connected, &ws, [this, &a] {
        a.connect_timer.stop();
        a.ping_timer.start();
        open_ = true;
        on_open();
    });
    QObject::connect(&ws, &QWebSocket::textMessageReceived, &ws,
                     [this](const QString& text) { on_message(text); });
    QObject::connect(&ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &ws,
                     [this, &a] {
                         on_error(a.ws.errorString());
                         // Some failures leave the socket unconnected without a disconnect.
                         QTimer::singleShot(0, &a.ws, [&a] {
                             if (a.ws.state() == QAbstractSocket::UnconnectedState)
                                 a.finish();
                         });
                     });
    ws.setMaxAllowedIncomingMessageSize(static_cast<quint64>(link_max_incoming_bytes));
    ws.setMaxAllowedIncomingFrameSize(static_cast<quint64>(link_max_incoming_bytes));
    QObject::connect(&ws, &QWebSocket::disconnected, &ws, [this, &a] {
        if (a.ws.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            on_error(QStringLiteral("A message over %1 bytes was refused; connection closed")
                         .arg(link_max_incoming_bytes));
        open_ = false;
        on_close();
        a.finish();
    });
    QObject::connect(&ws, &QWebSocket::pong, &ws, [&a] { a.pong_timer.stop(); });
    QObject::connect(&a.ping_timer, &QTimer::timeout, &ws, [&a] {
        a.ws.ping();
        if (!a.pong_timer.isActive())
            a.pong_timer.start();
    });
    QObject::connect(&a.pong_timer, &QTimer::timeout, &ws, [this, &a] {
        on_error(QStringLiteral("No pong received in time"));
        a.ws.abort();
        a.finish();
    });
    QObject::connect(&a.connect_timer, &QTimer::timeout, &ws, [this, &a] {
        on_error(QStringLiteral("Connection attempt timed out"));
        a.ws.abort();
        a.finish();
    });
    QObject::connect(&a.close_timer, &QTimer::timeout, &ws, [&a] {
        a.ws.abort();
        a.finish();
    });

    {
        // Publishing under the lock pairs with stop(): either stop() sees this socket and
        // asks it to close, or this check sees that stop() has begun.
        std::lock_guard<std::mutex> lock(ws_mutex_);
        if (!keep_running_)
            return;
        ws_ = &ws;
    }

    QNetworkRequest request{QUrl(url_)};
    request.setRawHeader("ngrok-skip-browser-warning", "true");
    a.connect_timer.start(timings_.connect_timeout_ms);
    ws.open(request);
    // open() can fail at once (bad URL or scheme) and then reports no disconnect.
    if (!a.done && ws.state() != QAbstractSocket::UnconnectedState)
        a.loop.exec();
}

void WebSocketThread::close_attempt() {
    if (!attempt_)
        return;
    Attempt& a = *attempt_;
    if (a.ws.state() == QAbstractSocket::ConnectedState) {
        a.ping_timer.stop();
        a.pong_timer.stop();
        a.close_timer.start(timings_.close_timeout_ms);
        a.ws.close();
    } else {
        a.ws.abort();
        a.finish();
    }
}

void WebSocketThread::on_open() {
    emit_if_running([this] { emit sig_connected(); });
}

void WebSocketThread::on_message(const QString& text) {
    try {
        std::optional<Json> value = parse_json(to_std(text));
        if (!value || !value->is_object())
            return;
        if (protocol::classify_message(*value) == protocol::MessageKind::Snapshot) {
            const quint64 token = snapshots_.offer(std::move(*value));
            if (token)
                emit_if_running([this, token] { emit sig_snapshot_waiting(token); });
            return;
        }
        emit_if_running([this, &value] { emit sig_message(*value); });
        snapshots_.note_other_posted();
    } catch (const std::exception& e) {
        on_error(QString::fromStdString(e.what()));
    }
}

void WebSocketThread::deliver_snapshot(quint64 token) {
    std::optional<Json> snapshot = snapshots_.take(token);
    if (!snapshot)
        return;
    const auto message = std::make_shared<const Json>(std::move(*snapshot));
    delivering_ = message;
    struct Clear {
        std::shared_ptr<const Json>& delivering;
        ~Clear() { delivering.reset(); }
    } clear{delivering_};
    emit sig_message(*message);
}

void WebSocketThread::on_error(const QString& error) {
    log_line(QStringLiteral("WS Error: ") + error);
}

// The loss is reported by run(), once per pass, and only while running.
void WebSocketThread::on_close() {}

bool WebSocketThread::send_json(const Json& message) {
    if (!open_)
        return false;
    QString text;
    try {
        text = to_qstring(to_wire_text(message));
    } catch (const std::exception&) {
        return false;
    }
    std::lock_guard<std::mutex> lock(ws_mutex_);
    if (!ws_ || !open_)
        return false;
    // QWebSocket belongs to the link thread; events posted to one object run in posting
    // order, so each caller's messages keep their order and go out whole.
    QWebSocket* ws = ws_;
    queue_call(ws, [ws, text] {
        if (ws->state() == QAbstractSocket::ConnectedState)
            ws->sendTextMessage(text);
    });
    return true;
}

void WebSocketThread::stop() {
    const bool on_link_thread = QThread::currentThread() == this;
    if (on_link_thread) {
        // Called from a direct slot while emit_mutex_ may be held by this very thread.
        keep_running_ = false;
    } else {
        std::lock_guard<std::mutex> emit_lock(emit_mutex_);
        keep_running_ = false;
    }
    {
        // Taken so the wake-up cannot fall between the pause's check and its wait.
        std::lock_guard<std::mutex> lock(pause_mutex_);
    }
    pause_cv_.notify_all();
    {
        std::lock_guard<std::mutex> lock(ws_mutex_);
        if (ws_)
            queue_call(ws_, [this] { close_attempt(); });
    }
    if (!on_link_thread) {
        wait();
        std::lock_guard<std::mutex> lock(emit_mutex_);
    }
}

} // namespace kova
