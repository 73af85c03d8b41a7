// Drives the real client window offscreen through a long session against a running demo
// server and its paper broker: logs in, connects the broker, switches scripts to automatic,
// then lets it run and reports memory and the time of every signal refresh on stderr.
// scripts/soak starts the demo and this program and sums up what it prints.
#include "app/main_window.h"
#include "storage/app_settings.h"
#include "tests/support/dashboard_driver.h"
#include "tools/demo_server/paper_broker.h"
#include "tools/demo_server/user_book.h"
#include "tools/event_wait.h"
#include "ui/broker_dialog.h"
#include "ui/dashboard_page.h"
#include "ui/desktop_notifier.h"
#include "ui/message_presenter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <time.h>

using namespace kova;

namespace {

void report(const QString& line) {
    std::fprintf(stderr, "SOAK: %s\n", qPrintable(line));
    std::fflush(stderr);
}

using tools::wait_for;

// Resident and peak resident memory of this process in KiB.
std::pair<long, long> memory_kib() {
    QFile f(QStringLiteral("/proc/self/status"));
    long rss = 0, hwm = 0;
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts[0] == "VmRSS:")
                rss = parts[1].toLong();
            if (parts.size() >= 2 && parts[0] == "VmHWM:")
                hwm = parts[1].toLong();
        }
    return {rss, hwm};
}

// Boxes are counted and logged, never shown: nobody is there to close them.
class CountingPresenter : public MessagePresenter {
public:
    void show(QWidget*, Kind, const QString& title, const QString& text, const QString&,
              Format) override {
        ++boxes;
        last_title = title;
        last_text = text;
        report(QStringLiteral("box \"%1\": %2").arg(title, text.left(200)));
    }
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
    void notify(QWidget*, const QString& title, const QString& text) override {
        ++notices;
        report(QStringLiteral("notice \"%1\": %2").arg(title, text.left(200)));
    }

    int boxes = 0, notices = 0;
    QString last_title, last_text;
};

// Automatic orders tell their outcome in the window's notice area and on the desktop, never in
// a box: the placed ones are counted from the desktop's side, everything else is logged.
class CountingNotifier : public DesktopNotifier {
public:
    void notify(const QString& title, const QString& text) override {
        ++notifications;
        if (title == QLatin1String("KOVA: Success") ||
            title == QLatin1String("KOVA: Order Success"))
            ++orders_placed;
        else
            report(QStringLiteral("notification \"%1\": %2").arg(title, text.left(200)));
    }

    int notifications = 0, orders_placed = 0;
};

// Wall time says what the user waits; the UI thread's CPU time says what the refresh costs
// when the machine is busy with other work.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct TickStats {
    qint64 count = 0;
    double slowest_ms = 0;
    double slowest_after_warmup_ms = 0;
    double slowest_cpu_after_warmup_ms = 0;
    double total_ms = 0;
    double total_cpu_ms = 0;
    qint64 over_50ms = 0;
    qint64 cpu_over_50ms = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Long-run load driver of the client."));
    parser.addHelpOption();
    const QCommandLineOption server_opt(QStringLiteral("server"),
                                        QStringLiteral("Demo server address host:port."),
                                        QStringLiteral("ADDR"));
    const QCommandLineOption broker_opt(QStringLiteral("broker-root"),
                                        QStringLiteral("Paper broker root, http://host:port."),
                                        QStringLiteral("URL"));
    const QCommandLineOption minutes_opt(QStringLiteral("minutes"),
                                         QStringLiteral("Length of the run (default 10)."),
                                         QStringLiteral("M"), QStringLiteral("10"));
    const QCommandLineOption auto_opt(QStringLiteral("auto"),
                                      QStringLiteral("Scripts per list on automatic (default 10)."),
                                      QStringLiteral("N"), QStringLiteral("10"));
    parser.addOptions({server_opt, broker_opt, minutes_opt, auto_opt});
    parser.process(app);
    const int minutes = std::max(1, parser.value(minutes_opt).toInt());
    const int auto_per_list = std::max(0, parser.value(auto_opt).toInt());

    // Orders go to the paper broker, and the day's limits must not end the run early.
    AppSettings settings = AppSettings::current();
    settings.angelone_api_root = parser.value(broker_opt);
    settings.sharekhan_api_root = parser.value(broker_opt);
    settings.max_auto_orders_per_day = 1000000;
    settings.max_orders_per_script_per_day = 1000000;
    AppSettings::replace_current(settings);

    auto presenter = std::make_shared<CountingPresenter>();
    auto notifier = std::make_shared<CountingNotifier>();
    MainWindow::Options options;
    options.presenter = presenter;
    options.notifier = notifier;
    MainWindow w(options);
    w.resize(1366, 800);
    w.show();

    // Every refresh of the lists is timed: the window's own timer drives a timed call.
    TickStats ticks;
    QElapsedTimer run_clock;
    run_clock.start();
    QObject::disconnect(&w.ui_timer, &QTimer::timeout, &w, &MainWindow::update_ui_loop);
    QObject::connect(&w.ui_timer, &QTimer::timeout, &w, [&] {
        QElapsedTimer t;
        t.start();
        const double cpu_start = thread_cpu_ms();
        w.update_ui_loop();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        const double cpu = thread_cpu_ms() - cpu_start;
        ++ticks.count;
        ticks.total_ms += ms;
        ticks.total_cpu_ms += cpu;
        ticks.slowest_ms = std::max(ticks.slowest_ms, ms);
        if (run_clock.elapsed() > 60000) {
            ticks.slowest_after_warmup_ms = std::max(ticks.slowest_after_warmup_ms, ms);
            ticks.slowest_cpu_after_warmup_ms = std::max(ticks.slowest_cpu_after_warmup_ms, cpu);
        }
        if (ms > 50)
            ++ticks.over_50ms;
        if (cpu > 50)
            ++ticks.cpu_over_50ms;
    });

    auto fail = [](const QString& what) {
        report(QStringLiteral("FAILED: ") + what);
        return 1;
    };
    test::DashboardDriver drive(w, 20000);
    if (!drive.open_dashboard(parser.value(server_opt), QString::fromLatin1(demo::kDemoMobile),
                              QString::fromLatin1(demo::kDemoPassword)))
        return fail(drive.error());

    w.page_dash->btn_broker_login->click();
    BrokerDialog* d = w.broker_access().dialog;
    if (!d || !d->txt_totp)
        return fail("no Angel One broker dialog");
    d->txt_login->setText(QString::fromLatin1(demo::kPaperLoginId));
    d->txt_password->setText(QString::fromLatin1(demo::kPaperPassword));
    d->txt_api_key->setText(QString::fromLatin1(demo::kPaperApiKey));
    d->txt_totp->setText(QString::fromLatin1(demo::kPaperTotpSecret));
    d->btn_connect->click();
    if (!wait_for(
            [&] { return presenter->last_text == QLatin1String("Broker Connected & Saved!"); },
            20000))
        return fail("broker login failed");

    // The first scripts of each list that show a signal go automatic.
    int switched = 0;
    for (QTableWidget* table : {w.page_dash->tbl_inv, w.page_dash->tbl_intra}) {
        if (!wait_for([&] { return table->rowCount() > 0; }, 20000))
            return fail("the lists stay empty");
        int on = 0;
        for (int r = 0; r < table->rowCount() && on < auto_per_list; ++r) {
            const QString s = table->item(r, 4) ? table->item(r, 4)->text() : QString();
            auto* button = qobject_cast<QPushButton*>(table->cellWidget(r, 10));
            if ((s == QLatin1String("BUY") || s == QLatin1String("SELL")) && button) {
                button->click();
                ++on;
            }
        }
        switched += on;
    }
    report(QStringLiteral("running %1 min; %2 rows per list; %3 scripts automatic")
               .arg(minutes)
               .arg(w.page_dash->tbl_inv->rowCount())
               .arg(switched));

    // A progress line every 30 s: memory now, the slowest refresh so far, orders placed.
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const auto [rss, hwm] = memory_kib();
        report(QStringLiteral("t=%1s rss_kib=%2 peak_kib=%3 ticks=%4 slowest_tick_ms=%5 "
                              "orders_placed=%6 notifications=%7")
                   .arg(run_clock.elapsed() / 1000)
                   .arg(rss)
                   .arg(hwm)
                   .arg(ticks.count)
                   .arg(ticks.slowest_ms, 0, 'f', 1)
                   .arg(notifier->orders_placed)
                   .arg(notifier->notifications));
    });
    sampler.start(30000);
    QTimer::singleShot(minutes * 60000, &app, [&] {
        const auto [rss, hwm] = memory_kib();
        const double n = ticks.count ? double(ticks.count) : 1.0;
        const auto link = w.ws_thread();
        report(QStringLiteral("done rss_kib=%1 peak_kib=%2 ticks=%3 orders_placed=%4 "
                              "notifications=%5 boxes=%6 snapshots_superseded=%7")
                   .arg(rss)
                   .arg(hwm)
                   .arg(ticks.count)
                   .arg(notifier->orders_placed)
                   .arg(notifier->notifications)
                   .arg(presenter->boxes)
                   .arg(link ? link->superseded_snapshots() : 0));
        report(QStringLiteral("ticks wall: mean_ms=%1 slowest_ms=%2 "
                              "slowest_after_first_minute_ms=%3 over_50ms=%4")
                   .arg(ticks.total_ms / n, 0, 'f', 2)
                   .arg(ticks.slowest_ms, 0, 'f', 1)
                   .arg(ticks.slowest_after_warmup_ms, 0, 'f', 1)
                   .arg(ticks.over_50ms));
        report(QStringLiteral("ticks cpu: mean_ms=%1 slowest_after_first_minute_ms=%2 "
                              "over_50ms=%3")
                   .arg(ticks.total_cpu_ms / n, 0, 'f', 2)
                   .arg(ticks.slowest_cpu_after_warmup_ms, 0, 'f', 1)
                   .arg(ticks.cpu_over_50ms));
        QApplication::quit();
    });
    return app.exec();
}
