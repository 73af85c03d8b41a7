#pragma once

#include "snapshot_slot.h"
#include "storage/json_text.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class QWebSocket;

namespace kova {

// The link's durations; tests shrink them so nothing waits for real seconds.
struct LinkTimings {
    int reconnect_pause_ms = 3000;
    int ping_interval_ms = 30000;
    int pong_timeout_ms = 10000;
    // Bounds on how long stop() can block the UI thread.
    int connect_timeout_ms = 5000;
    int close_timeout_ms = 2000;
};

// The largest message and frame the link takes; a 100,000-entry script master is about 3 MB.
// Anything larger closes the connection, which then reconnects as after any loss.
inline constexpr qint64 link_max_incoming_bytes = 16 * 1024 * 1024;

// Owns the server connection on its own thread: connects, hands every received JSON object
// to the UI thread, and after any end waits and connects again until stopped.
//
// Signal snapshots come many times a second and are complete each, so they do not queue: when
// the UI thread falls behind, only the newest waiting one is delivered (see SnapshotSlot), and
// it is emitted on the thread that made the link. Every other message is delivered, in order.
// Receivers belong on that same thread, where both paths share one event queue.
class WebSocketThread : public QThread {
    Q_OBJECT
public:
    explicit WebSocketThread(const QString& url, LinkTimings timings = {},
                             QObject* parent = nullptr);
    ~WebSocketThread() override;

    QString url() const { return url_; }

    // Safe from any thread: each message goes out whole, in the caller's order. Dropped
    // unless a connection is open; true when it was handed to an open connection.
    bool send_json(const Json& message);

    // Returns once the thread has ended, cutting a reconnect pause short. A stopped link
    // reports no loss.
    void stop();

    // While a snapshot is being emitted, its message as a shared value when `message` is it, so
    // a receiver may keep it without copying megabytes; otherwise null. Thread that made the
    // link only.
    std::shared_ptr<const Json> shared_snapshot(const Json& message) const {
        return delivering_ && delivering_.get() == &message ? delivering_ : nullptr;
    }

    // Snapshots replaced by a newer one before the UI thread took them.
    quint64 superseded_snapshots() const { return snapshots_.superseded(); }

    // The first call of a slot queued from this thread's signals. Qt's queue orders the
    // signal's arguments before the slot by a futex ThreadSanitizer cannot see; in its builds
    // this shows the same order (a lock the emit held). Nothing in other builds.
    static void receipt();

signals:
    void sig_connected();
    void sig_disconnected();
    void sig_message(const kova::Json& message);
    // Link thread to the link's own thread: a snapshot waits in the slot under `token`.
    void sig_snapshot_waiting(quint64 token);

protected:
    void run() override;

private:
    struct Attempt;

    void run_attempt();
    void close_attempt(); // link thread only
    void on_open();
    void on_message(const QString& text);
    void on_error(const QString& error);
    void on_close();
    void deliver_snapshot(quint64 token); // thread that made the link
    // Emits only while running, so nothing is reported once stop() has begun.
    template <typename Emit> void emit_if_running(Emit emit_signal);

    const QString url_;
    const LinkTimings timings_;
    std::atomic<bool> keep_running_{true};
    // The reconnect pause waits on this, so stop() can cut it short.
    std::mutex pause_mutex_;
    std::condition_variable pause_cv_;
    // Makes "still running?" and the emission one step with respect to stop().
    std::mutex emit_mutex_;
    std::mutex ws_mutex_;
    QWebSocket* ws_ = nullptr; // lives on the link thread; guarded by ws_mutex_
    std::atomic<bool> open_{false};
    Attempt* attempt_ = nullptr; // link thread only
    SnapshotSlot snapshots_;
    std::shared_ptr<const Json> delivering_; // thread that made the link
};

} // namespace kova

Q_DECLARE_METATYPE(kova::Json)
