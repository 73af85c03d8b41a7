#pragma once

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

namespace kova {

// Qt's event queue orders a post before its delivery with a futex of its own, which
// ThreadSanitizer cannot see when Qt itself is not built for it: every callable handed to
// another thread through the queue would be reported as a race. In those builds a lock held
// across the post and taken again when the callable starts shows the same order; elsewhere the
// call is a plain queued invokeMethod.
#if defined(__SANITIZE_THREAD__)
inline std::mutex& queue_handoff_mutex() {
    static std::mutex m;
    return m;
}
#endif

// Runs `fn` on `target`'s thread through its event queue. Returns at once; the lock above is
// never held while anyone waits for the callable.
template <typename Fn> void queue_call(QObject* target, Fn fn) {
#if defined(__SANITIZE_THREAD__)
    std::lock_guard<std::mutex> handoff(queue_handoff_mutex());
    QMetaObject::invokeMethod(
        target,
        [fn = std::move(fn)]() mutable {
            { std::lock_guard<std::mutex> received(queue_handoff_mutex()); }
            fn();
        },
        Qt::QueuedConnection);
#else
    QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
#endif
}

// The same for a job handed to a pool of threads: `start` hands what it is given to the pool
// (QThreadPool's queue is ordered by a QMutex ThreadSanitizer cannot see either).
template <typename Start, typename Fn> void start_handed_over(Start start, Fn fn) {
#if defined(__SANITIZE_THREAD__)
    std::lock_guard<std::mutex> handoff(queue_handoff_mutex());
    start([fn = std::move(fn)]() mutable {
        { std::lock_guard<std::mutex> received(queue_handoff_mutex()); }
        fn();
    });
#else
    start(std::move(fn));
#endif
}

} // namespace kova
