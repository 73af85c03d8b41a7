/*
 * Hands a callable to the application's thread through queue_call, or straight to a timer when the
 * caller is already there and wants a delay. Without an application or a callable nothing happens.
 */
#include "post_to_ui.h"
#include "queue_handoff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace kova {

void post_to_ui(std::function<void()> fn, int delay_ms) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !fn)
        return;
    if (delay_ms > 0 && QThread::currentThread() == app->thread()) {
        QTimer::singleShot(delay_ms, app, std::move(fn));
        return;
    }
    queue_call(app, [fn = std::move(fn), delay_ms]() mutable {
        // The delay starts when the queued call runs, not when post_to_ui was called.
        if (delay_ms > 0)
            QTimer::singleShot(delay_ms, QCoreApplication::instance(), std::move(fn));
        else
            fn();
    });
}

} // namespace kova
