#pragma once

#include "app/main_window.h"
#include "storage/user_files.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/recording_presenter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace kova::test {

// A fresh working directory for each case, a recording presenter and millisecond durations.
// Files a case places in the application directory (the program's own, see isolated_app_dir)
// are removed when it ends.
class WindowFixture {
public:
    WindowFixture() : old_cwd_(QDir::currentPath()) {
        isolate_secret_key();
        QDir::setCurrent(work_.path());
        presenter = std::make_shared<RecordingPresenter>();
        notifier = std::make_shared<RecordingNotifier>();
    }
    ~WindowFixture() {
        for (const QString& f : app_files_)
            QFile::remove(app_file(f));
        QDir::setCurrent(old_cwd_);
    }

    // `adjust` may change the options further (a settable clock, no order worker).
    std::unique_ptr<MainWindow>
    make_window(const std::function<void(MainWindow::Options&)>& adjust = {}) {
        MainWindow::Options options;
        options.presenter = presenter;
        options.notifier = notifier;
        options.link_timings.reconnect_pause_ms = 50;
        options.link_timings.connect_timeout_ms = 2000;
        options.link_timings.close_timeout_ms = 500;
        options.order_worker_timings.pause = std::chrono::milliseconds(20);
        options.restore_connect_delay_ms = 10;
        if (adjust)
            adjust(options);
        auto w = std::make_unique<MainWindow>(options);
        w->show(); // buttons take clicks only when shown
        return w;
    }

    QString work_path(const QString& name = QString()) const {
        return name.isEmpty() ? work_.path() : QDir(work_.path()).filePath(name);
    }

    static QString app_file(const QString& name) { return QDir(application_dir()).filePath(name); }

    void write_app_file(const QString& name, const QByteArray& text) {
        app_files_ << name;
        write_file(app_file(name), text);
    }

    static bool write_file(const QString& path, const QByteArray& text) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        return f.write(text) == text.size();
    }

    // What the notice area shows, newest first.
    static QStringList notices(const MainWindow& w) {
        QStringList out;
        for (const Notice& n : w.notice_log().entries())
            out << n.text;
        return out;
    }

    static QString read_file(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(f.readAll());
    }

    std::shared_ptr<RecordingPresenter> presenter;
    std::shared_ptr<RecordingNotifier> notifier;

    // The configuration folder of every window in this process; removed by the test's main.
    static QTemporaryDir& isolated_config() {
        static QTemporaryDir config;
        return config;
    }

    // The application directory of every window in this process, where it reads its start-up
    // files: a folder of the program's own, not the one beside it that every test program
    // shares, so that programs run side by side (ctest -j) never read one another's files.
    // Taken and removed by the test's main.
    static QTemporaryDir& isolated_app_dir() {
        static QTemporaryDir dir;
        return dir;
    }

private:
    // The window seals broker secrets with the user's key: keep tests away from the real
    // credential store and configuration directory.
    static void isolate_secret_key() {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(isolated_config().path()));
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    QTemporaryDir work_;
    QString old_cwd_;
    QStringList app_files_;
};

} // namespace kova::test
