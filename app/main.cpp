#include "app/main_window.h"
#include "app/start_up.h"
#include "storage/app_settings.h"
#include "storage/log.h"
#include "storage/process_end.h"
#include "ui/message_presenter.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char* argv[]) {
    QStringList raw;
    for (int i = 0; i < argc; ++i)
        raw << QString::fromLocal8Bit(argv[i]);
    // Answered before Qt starts, so it works without a display.
    if (kova::asks_for_version(raw)) {
        std::printf("%s\n", kova::version_line().toLocal8Bit().constData());
        return 0;
    }

    QApplication app(argc, argv);
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(kova::app_id());
    QApplication::setWindowIcon(QIcon::fromTheme(kova::app_id()));
    const QString ignored = kova::ignored_arguments_line(QCoreApplication::arguments());
    if (!ignored.isEmpty())
        kova::log_line(ignored);

    const QString stop =
        kova::use_data_dir_setting(kova::AppSettings::current().data_dir,
                                   kova::AppSettings::file_path(), kova::process_environment());
    if (!stop.isEmpty()) {
        kova::DialogMessagePresenter().show(nullptr, kova::MessagePresenter::Kind::Critical,
                                            QStringLiteral("Data Folder Not Usable"), stop);
        return 1;
    }

    int code = 0;
    {
        kova::MainWindow window;
        window.show();
        code = app.exec();
    } // the window stops the link and finishes its file writes here
    kova::end_process(code);
}
