// The client killed while an automatic order is on its way, then started again: the signal is
// never traded twice, and the order's fate is looked up and told.
#include "app/main_window.h"
#include "broker/http_transport.h"
#include "storage/app_settings.h"
#include "storage/json_text.h"
#include "storage/order_journal.h"
#include "storage/process_end.h"
#include "tests/support/broker_test_data.h"
#include "tests/support/dashboard_driver.h"
#include "tests/support/fake_broker.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/recording_presenter.h"
#include "tests/support/signal_lists.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

using namespace std::chrono_literals;
using namespace kova;
using kova::test::FakeBroker;
using Reply = FakeBroker::Reply;

namespace {

// Both runs log in with this number, and the parent puts it in the data file's name and reads the
// journal by it, so all three must use the same one.
const QString mobile = QStringLiteral("98765");

Json snapshot(const char* signal) {
    return test::one_row_snapshot(QString::fromLatin1(signal));
}

// The flush that comes with std::endl matters: the parent waits for these lines through a pipe,
// and run 1 ends by SIGKILL, which would throw away text still held in the buffer.
void say(const std::string& line) {
    std::cout << line << std::endl;
}

// Spins the event loop until `done` or the time is up.
template <typename Done> bool spin_until(Done done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit.count())
        QTest::qWait(20);
    // Asks once more after the loop, so a condition that came true during the last 20 ms wait
    // still counts as met.
    return done();
}

// ---- Child: the client, driven as a user would drive it -------------------------------------
//   --child <dir> <broker root> <run: 1 or 2> [stop-before-send]
// Run 1 logs in, arms SBIN's automatic trading at SELL, says "ARMED", waits for a line on its
// input, then shows BUY and keeps running until it is killed. Run 2 logs in, shows BUY, waits
// for the notice about the last session's orders and prints it, then ends.
int run_child(const QStringList& args) {
    // Positions 0 and 1 hold the program and "--child". QStringList::value gives an empty string
    // past the end, so a call without the fifth argument simply leaves stop_before_send false.
    const QString dir = args.value(2);
    const QString root = args.value(3);
    const int run = args.value(4).toInt();
    const bool stop_before_send = args.value(5) == QLatin1String("stop-before-send");
    // The directory and the settings are in place before the window is built: the parent looks for
    // the data file and the journal in this directory, and orders have to reach its fake broker.
    QDir::setCurrent(dir);
    AppSettings s = AppSettings::defaults();
    s.angelone_api_root = root;
    AppSettings::replace_current(s);
    HttpTransport::set_default_timeout(run == 1 ? 5s : 500ms);

    auto presenter = std::make_shared<kova::test::RecordingPresenter>();
    MainWindow::Options o;
    o.presenter = presenter;
    o.notifier = std::make_shared<kova::test::RecordingNotifier>();
    // One day is 86,400,000 ms, which fits an int and lies far beyond the length of either run.
    o.restore_connect_delay_ms = 24 * 3600 * 1000; // no signal server here
    o.order_worker_timings.pause = 20ms;
    if (stop_before_send)
        o.order_worker_timings.before_send = [](const OrderTask&) {
            // Holds the sending thread here for good once the marker is out. The parent kills the
            // process on seeing it, so death falls after the "queued" journal line and before any
            // request.
            say("ABOUT TO SEND");
            for (;;)
                std::this_thread::sleep_for(1s);
        };
    auto w = std::make_unique<MainWindow>(o);
    w->show();

    test::DashboardDriver drive(*w);
    // Each way to fail has its own exit code: 3 for storing the record, 4 for the login, 5 for a
    // missing button in run 1 and 6 for a notice that did not come in run 2.
    if (!drive.store_broker_record(mobile, test::angel_record, true)) {
        std::cerr << drive.error().toStdString() << std::endl;
        return 3;
    }
    if (!drive.open_dashboard_with_answer(
            mobile, test::DashboardDriver::accepted(mobile, "Asha", "ANGELONE"))) {
        std::cerr << drive.error().toStdString() << std::endl;
        return 4;
    }

    if (run == 1) {
        // The loop runs on the SELL snapshot before the button is looked up, because cellWidget
        // gives null while the table has no widget in that cell.
        w->shared->set_last_script_data(snapshot("SELL"));
        w->update_ui_loop();
        auto* on_off = qobject_cast<QPushButton*>(w->page_dash->tbl_inv->cellWidget(0, 10));
        if (!on_off)
            return 5;
        on_off->click();
        w->update_ui_loop(); // records SELL
        // The parent opens the data file as soon as it reads "ARMED" and expects "SELL" in it, so
        // the save has to be finished before the marker is printed.
        w->wait_for_saves();
        say("ARMED");
        std::string go;
        // Blocks until the parent writes a line. That gives it time to copy the data file and set
        // up the kill before BUY can start an order.
        std::getline(std::cin, go);
        w->shared->set_last_script_data(snapshot("BUY"));
        w->update_ui_loop();
        for (;;)
            QTest::qWait(100);
    }

    w->shared->set_last_script_data(snapshot("BUY"));
    // Five passes over the same BUY signal, 50 ms apart, give the client repeated chances to trade
    // it again. Another five follow the notice, so both the time before and after the lookup is
    // covered.
    for (int i = 0; i < 5; ++i) {
        w->update_ui_loop();
        QTest::qWait(50);
    }
    const bool told = spin_until(
        [&] {
            for (const Notice& n : w->notice_log().entries())
                if (n.text.startsWith(QLatin1String("Orders the last session left")))
                    return true;
            return false;
        },
        20s);
    for (int i = 0; i < 5; ++i) {
        w->update_ui_loop();
        QTest::qWait(50);
    }
    w->wait_for_saves();
    // A notice of several lines is printed as one, "a\nb" becoming "a / b", so the output keeps
    // one line for each notice.
    for (const Notice& n : w->notice_log().entries())
        say(QString("NOTICE " + n.text).replace('\n', " / ").toStdString());
    say("QUEUED " + std::to_string(w->trade_queue->size()));
    w.reset();
    std::cout.flush();
    // The notices and the queue size are printed even when the expected notice did not come, so
    // the parent can show them along with exit code 6.
    kova::end_process(told ? 0 : 6);
}

// The order as the broker received it.
struct Booked {
    // Guards both fields, which the two broker handlers share. The order stays null until a
    // placeOrder request arrives, and the order book handler takes null to mean that it has no
    // rows.
    std::mutex mutex;
    Json order;
    QDateTime at;
};

} // namespace

class TstOrderCrash : public QObject {
    Q_OBJECT
private slots:
    void killed_client_never_sends_the_order_again_data() {
        QTest::addColumn<QString>("kill");          // "on arrival" or "before sending"
        QTest::addColumn<bool>("data_file_behind"); // its save had not reached the disk
        QTest::addColumn<int>("orders");            // placeOrder requests in all
        QTest::addColumn<QStringList>("events");    // of the order, in the journal
        QTest::addColumn<QString>("notice");        // a part of what the notice says of it
        // A request that reached the broker must be found again by run 2. In the last row none was
        // sent, so the order ends as "dropped" without a "sent" line.
        const QStringList found{"queued", "sent", "found"};
        QTest::newRow("killed as the broker receives it")
            << "on arrival" << false << 1 << found << "placed, order 240611000000042";
        QTest::newRow("killed as the broker receives it, data file behind")
            << "on arrival" << true << 1 << found << "placed, order 240611000000042";
        QTest::newRow("killed between its journal line and the request")
            << "before sending" << true << 0 << QStringList{"queued", "dropped"}
            << "not sent (the program ended before it was sent)";
    }
    void killed_client_never_sends_the_order_again() {
        QFETCH(QString, kill);
        QFETCH(bool, data_file_behind);
        QFETCH(int, orders);
        QFETCH(QStringList, events);
        QFETCH(QString, notice);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        // The broker lives in the parent, so it outlasts the killed client and its list of
        // requests spans both runs.
        FakeBroker broker;
        QVERIFY(broker.start());
        auto booked = std::make_shared<Booked>();
        broker.set_handler("POST", FakeBroker::angel_place_order, [booked](const auto& req) {
            std::lock_guard<std::mutex> lock(booked->mutex);
            booked->order = req.json();
            booked->at = QDateTime::currentDateTimeUtc();
            return Reply::json(Json{{"status", true},
                                    {"message", "SUCCESS"},
                                    {"data", {{"orderid", "240611000000042"}}}});
        });
        broker.set_handler("GET", FakeBroker::angel_order_book, [booked](const auto&) {
            std::lock_guard<std::mutex> lock(booked->mutex);
            // The row repeats the token, side, quantity and tag of the received order, so run 2
            // can recognise its own order. The time is written with an offset of 19800 seconds,
            // which is 5 h 30 min: 03:45:00 UTC becomes 09:15:00. The C locale keeps the month
            // name in English.
            Json rows = Json::array();
            if (!booked->order.is_null())
                rows.push_back(Json{
                    {"orderid", "240611000000042"},
                    {"symboltoken", booked->order.value("symboltoken", "")},
                    {"transactiontype", booked->order.value("transactiontype", "")},
                    {"quantity", booked->order.value("quantity", "")},
                    {"ordertag", booked->order.value("ordertag", "")},
                    {"orderstatus", "complete"},
                    {"updatetime", to_std(QLocale::c().toString(booked->at.toOffsetFromUtc(19800),
                                                                "dd-MMM-yyyy HH:mm:ss"))}});
            return Reply::json(Json{{"status", true}, {"message", "SUCCESS"}, {"data", rows}});
        });

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", dir.filePath("config")); // the same key in both runs
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        auto start = [&](int run, const QStringList& extra = {}) {
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(env);
            // Errors of the child go straight to the test's own error output, while standard
            // output stays readable here for the markers.
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->start(QCoreApplication::applicationFilePath(),
                     QStringList{"--child", dir.path(), broker.root(), QString::number(run)} +
                         extra);
            return p;
        };
        // Looks at what was already read before waiting, since one read can bring more than one
        // marker. The 30 seconds apply to each wait for new output, and a child that ends early
        // makes it return false.
        auto read_until = [](QProcess& p, const QByteArray& marker, QByteArray& seen) {
            while (!seen.contains(marker))
                if (!p.waitForReadyRead(30000))
                    return false;
                else
                    seen += p.readAllStandardOutput();
            return true;
        };

        // Run 1: armed at SELL, then BUY; killed at the chosen moment.
        auto first =
            start(1, kill == "before sending" ? QStringList{"stop-before-send"} : QStringList{});
        QVERIFY(first->waitForStarted());
        // Taken only once the process has started: processId is 0 for one that is not running, and
        // kill with 0 would signal the test's own process group.
        const qint64 pid = first->processId();
        QByteArray seen;
        QVERIFY2(read_until(*first, "ARMED", seen), seen.constData());
        const QString data_path = dir.filePath("kova_data_" + mobile + ".json");
        QFile armed(data_path);
        QVERIFY(armed.open(QIODevice::ReadOnly));
        // Keeps the file as it was at SELL, to be put back later in the rows where the save is
        // behind.
        const QByteArray armed_file = armed.readAll();
        armed.close();
        QVERIFY(armed_file.contains("\"SELL\""));
        // Has to be set before "GO" is written, or the order could arrive with nothing there to
        // kill the client.
        if (kill == "on arrival")
            broker.on_request([pid](const FakeBroker::Request& r) {
                if (r.path == FakeBroker::angel_place_order)
                    ::kill(pid_t(pid), SIGKILL);
            });
        first->write("GO\n");
        if (kill == "before sending") {
            QVERIFY2(read_until(*first, "ABOUT TO SEND", seen), seen.constData());
            ::kill(pid_t(pid), SIGKILL);
        }
        QVERIFY(first->waitForFinished(30000));
        // CrashExit shows that the signal ended the client, not one of its own exit codes.
        QCOMPARE(first->exitStatus(), QProcess::CrashExit);
        // The process is gone, so a later placeOrder request from run 2 must not send a signal to
        // its old number.
        broker.on_request(nullptr);
        // With SELL back in the file, BUY looks like a fresh change of signal to run 2. Only the
        // journal still knows that an order was queued for it.
        if (data_file_behind) {
            // As if the program died before its save of the entry reached the disk.
            QFile f(data_path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(armed_file);
        }

        // Run 2: the same user logs in again and the signal is still BUY.
        auto second = start(2);
        QVERIFY(second->waitForFinished(60000));
        const QString out = QString::fromUtf8(second->readAllStandardOutput());
        QVERIFY2(second->exitStatus() == QProcess::NormalExit && second->exitCode() == 0,
                 qPrintable(out));

        // Counts both runs together: a second order from run 2 would make this 2 in the first two
        // rows and 1 in the last.
        QCOMPARE(int(broker.requests_to("POST", FakeBroker::angel_place_order).size()), orders);
        QVERIFY2(out.contains("QUEUED 0"), qPrintable(out));
        QVERIFY2(out.contains("NOTICE Orders the last session left without an outcome:") &&
                     out.contains("BUY 1 SBIN (DELIVERY) at market") && out.contains(notice),
                 qPrintable(out));

        // The journal and the entry agree: one order, and the entry holds its signal.
        OrderJournal journal(dir.path());
        QStringList got;
        QString tag;
        for (const JournalEntry& e : journal.read(mobile)) {
            if (e.code != QLatin1String("3045"))
                continue;
            if (tag.isEmpty())
                tag = e.tag;
            // Every line for this script must carry the tag of the first. Another tag would mean
            // that a second order was made.
            QCOMPARE(e.tag, tag);
            got << e.event;
        }
        QCOMPARE(got, events);
        QVERIFY(OrderTagger::is_client_tag(tag));
        QFile data(data_path);
        QVERIFY(data.open(QIODevice::ReadOnly));
        const Json stored = Json::parse(data.readAll().toStdString());
        // Holds for the dropped order too: its signal counts as used although nothing was sent.
        QCOMPARE(stored["auto_trade"]["3045"]["INV_DIR2"]["prev_signal"], Json("BUY"));
    }
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Decided before QTest::qExec, which would otherwise take the child's arguments for its own
    // options.
    if (args.value(1) == QLatin1String("--child"))
        return run_child(args);
    TstOrderCrash tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_order_crash.moc"
