// Built only under ThreadSanitizer: each mode commits one deliberate race in a place where the
// suppressions could hide ours, and the test passes only when TSan reports it in this file.
//   thread: a thread Qt started writes what the UI thread writes.
//   queue:  a slot Qt's event loop calls writes what the thread that queued it writes next.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

int racy = 0;

class Racer : public QThread {
public:
    explicit Racer(bool through_queue) : through_queue_(through_queue) {}

protected:
    void run() override {
        if (through_queue_)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { racy = 1; }, Qt::QueuedConnection);
        racy = 2;
        QThread::msleep(100);
    }

private:
    bool through_queue_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool queue = argc > 1 && std::strcmp(argv[1], "queue") == 0;
    Racer racer(queue);
    racer.start();
    if (!queue)
        racy = 3;
    QTimer::singleShot(300, &app, [&] {
        racer.wait();
        app.quit();
    });
    app.exec();
    std::printf("tst_tsan_canary: finished with %d and no report\n", racy);
    return 0;
}
