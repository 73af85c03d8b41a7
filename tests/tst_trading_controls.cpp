/*
 * Drives whole client windows against a fake broker and a clock that the tests move by hand, to
 * check what stops automatic orders, what the order journal records and what the user is told. A
 * test opens a session, feeds signals through show_signal and then looks at the order queue, the
 * journal, the presenter's boxes and the notifier. Windows without the order worker keep orders in
 * the queue, where they can be counted; windows with it send them to the fake broker on another
 * thread, so those outcomes are waited for. Restarts are played by destroying a window and making
 * another on the same fixture, whose files carry the state over. Two further tests cover the
 * desktop notifications by themselves.
 */
#include "app/main_window.h"
#include "broker/http_transport.h"
#include "storage/app_settings.h"
#include "storage/json_text.h"
#include "storage/log.h"
#include "tests/support/broker_test_data.h"
#include "tests/support/dashboard_driver.h"
#include "tests/support/fake_broker.h"
#include "tests/support/signal_lists.h"
#include "tests/support/window_fixture.h"
#include "tests/support/window_test_main.h"
#include "ui/portfolio_table.h"
#include "ui/trading_bar.h"

#include <QComboBox>
#include <QDBusConnection>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <atomic>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using namespace kova;
using kova::test::angel_record;
using kova::test::FakeBroker;
using Reply = FakeBroker::Reply;
using Kind = MessagePresenter::Kind;

namespace {

// The account of every session here. It is also part of the journal's file name, which one test
// relies on to make that file unwritable.
const QString mobile = QStringLiteral("98765");

// The Investment tab with one row whose DIR2 signal is `signal`.
Json snapshot(const QString& signal, const QString& code = "1594", const QString& name = "INFY") {
    return test::one_row_snapshot(signal, code, name, "NSE", 1500.5);
}

// Freedesktop notification service stand-in, for a private session bus.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public slots:
    // The unnamed parameters are needed all the same: D-Bus finds the slot by its full signature.
    // Application, summary and body are joined with bars, so that a test can compare one string
    // for each notification.
    uint Notify(const QString& app, uint, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int) {
        received << app + QLatin1Char('|') + summary + QLatin1Char('|') + body;
        return 1;
    }
    QStringList GetCapabilities() { return capabilities; }

public:
    QStringList capabilities;
    QStringList received;
};

} // namespace

class TestTradingControls : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before init() makes the first fixture; by then the bus address would be hidden.
    // The broker started here serves all tests, so its address stays the same between them.
    void initTestCase() {
        // Window fixtures hide the session bus from the credential store.
        session_bus_address_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        broker_ = std::make_unique<FakeBroker>();
        QVERIFY(broker_->start());
    }
    // Runs before each data row. The broker and the current settings outlive a row, so scripted
    // replies, recorded requests and lowered daily limits are put back here; otherwise one row's
    // limit of 2 would reach into the next.
    void init() {
        fx_ = std::make_unique<test::WindowFixture>();
        broker_->reset_script();
        broker_->clear_requests();
        AppSettings s = AppSettings::defaults();
        s.angelone_api_root = broker_->root();
        s.sharekhan_api_root = broker_->root();
        AppSettings::replace_current(s);
        HttpTransport::set_default_timeout(10s);
        now_ = 1'700'000'000.0; // 14 Nov 2023, 22:13 UTC: 03:43 IST on the 15th
    }
    // The test function has returned by now and its local window is destroyed, so the fixture goes
    // after the windows it made.
    void cleanup() { fx_.reset(); }

    // First, before anything in the process connects to the bus without its address.
    void desktop_notifier_reaches_the_session_bus_data();
    void desktop_notifier_reaches_the_session_bus();
    void notification_body_escapes_markup_data();
    void notification_body_escapes_markup();
    void kill_switch_stops_survives_a_restart_and_resumes();
    void daily_limit_stops_at_the_limit_data();
    void daily_limit_stops_at_the_limit();
    void journal_window_lists_each_order_with_its_outcome();
    void order_the_journal_cannot_record_is_not_sent_data();
    void order_the_journal_cannot_record_is_not_sent();

private:
    // With `worker` false, orders stay in trade_queue until the test takes them; with true they
    // are sent and leave it. Both clock callbacks read now_ at the time of the call, so moving
    // now_ also moves the time of a window that is already open.
    std::unique_ptr<MainWindow> make_window(bool worker = false) {
        return fx_->make_window([this, worker](MainWindow::Options& o) {
            o.wall_clock = [this] { return now_.load(); };
            o.clock = [this] {
                return QDateTime::fromMSecsSinceEpoch(qint64(now_ * 1000), Qt::UTC);
            };
            o.run_order_worker = worker;
        });
    }
    // Logs in and confirms; the user's data file is written only when there is none, so a
    // second session finds what the first one kept.
    void open_session(MainWindow& w) {
        test::DashboardDriver drive(w);
        QVERIFY2(drive.store_broker_record(mobile, angel_record, true), qPrintable(drive.error()));
        QVERIFY2(drive.open_dashboard_with_answer(
                     mobile, test::DashboardDriver::accepted(mobile, "Asha", "ANGELONE")),
                 qPrintable(drive.error()));
    }
    // Shows `signal` for the script; the first call also switches it to automatic trading.
    void show_signal(MainWindow& w, const QString& signal, const QString& code = "1594",
                     const QString& name = "INFY") {
        // Only the test's own thread writes now_, so reading and storing in two steps loses no
        // change.
        now_ = now_ + 11; // past the per-script guard
        w.shared->set_last_script_data(snapshot(signal, code, name));
        w.update_ui_loop();
        // An active script needs just the one pass above. Otherwise the click below switches it on
        // and a second pass records the signal as the starting point without an order. So BUY then
        // SELL on a new script gives one order, the SELL.
        if (w.auto_trade_state.find(code, "INV_DIR2") &&
            w.auto_trade_state.find(code, "INV_DIR2")->active)
            return;
        // The snapshot has a single row, so row 0 is the script; its on/off button sits in column
        // 10.
        auto* on_off = qobject_cast<QPushButton*>(w.page_dash->tbl_inv->cellWidget(0, 10));
        QVERIFY(on_off);
        on_off->click();
        w.update_ui_loop();
    }
    // Adds each true as 1. An order leaves several journal lines, such as queued, sent and placed,
    // and counting only the queued ones counts it once. The journal is read instead of the queue
    // because the worker may have emptied that already.
    int automatic_queued(const MainWindow& w) const {
        int n = 0;
        for (const auto& e : w.journal()->read(mobile))
            n += e.automatic() && e.event == QLatin1String("queued");
        return n;
    }
    // Keeps the journal's own order, oldest first, so a test can compare the whole course of an
    // order as one list.
    QStringList events_of(const MainWindow& w, const QString& source) const {
        QStringList out;
        for (const auto& e : w.journal()->read(mobile))
            if (e.source == source)
                out << e.event;
        return out;
    }

    std::unique_ptr<FakeBroker> broker_;
    std::unique_ptr<test::WindowFixture> fx_;
    // Read by the journal's and the settling threads too.
    std::atomic<double> now_{0};
    QByteArray session_bus_address_;
};

// The switch drops only the unsent automatic tasks, holds the engine, outlives the program,
// leaves orders by hand alone, and needs a confirmed second control to undo.
void TestTradingControls::kill_switch_stops_survives_a_restart_and_resumes() {
    // Made without the worker: the test needs unsent orders in the queue for the switch to drop.
    auto w = make_window();
    open_session(*w);
    TradingBar* bar = w->page_dash->trading_bar;
    QVERIFY(bar->btn_stop->isVisible() && bar->btn_stop->isEnabled());
    QVERIFY(!bar->lbl_banner->isVisible() && !bar->btn_resume->isVisible());
    QVERIFY(!w->user_store()->exists(trading_stop_key)); // written only once used

    show_signal(*w, "BUY"); // recorded, no order
    // The answer is laid down before the click, because the order by hand asks for confirmation
    // while the click is being handled.
    fx_->presenter->answers = {true};
    QTest::mouseClick(w->page_dash->btn_test_buy, Qt::LeftButton);
    show_signal(*w, "SELL");
    // The order by hand and the automatic SELL; the first BUY only set the starting point.
    QCOMPARE(w->trade_queue->size(), size_t(2));

    QTest::mouseClick(bar->btn_stop, Qt::LeftButton);
    QCOMPARE(w->trade_queue->size(), size_t(1));
    // take() also empties the queue, so the count after the next signal starts from zero.
    QVERIFY(w->trade_queue->take().test);
    // A dropped order is not erased from the journal: its queued line stays and a second line
    // tells how it ended.
    QCOMPARE(events_of(*w, "INV_DIR2"), (QStringList{"queued", "dropped"}));
    QVERIFY(bar->lbl_banner->isVisible());
    // The clock starts at 03:43:20 IST and each of the two signals moved it on by 11 seconds,
    // which gives 03:43:42.
    QVERIFY2(bar->lbl_banner->text().startsWith(
                 "AUTOMATIC TRADING IS STOPPED since 15 Nov 2023 03:43:42 IST"),
             qPrintable(bar->lbl_banner->text()));
    QVERIFY(!bar->btn_stop->isEnabled() && bar->btn_resume->isVisible());
    QVERIFY(fx_->notifier->titles().contains("KOVA: Automatic Trading Stopped"));

    LogCapture log;
    show_signal(*w, "BUY");
    QCOMPARE(w->trade_queue->size(), size_t(0));
    QCOMPARE(int(log.starting_with("AUTO-HELD [INFY]").size()), 1);
    fx_->presenter->answers = {true};
    QTest::mouseClick(w->page_dash->btn_test_buy, Qt::LeftButton);
    QCOMPARE(w->trade_queue->size(), size_t(1)); // by hand still goes

    // Restart: the stop comes back from the data file.
    w.reset();
    // The old window is destroyed first. Assigning without the reset would build the new one while
    // the old one was still alive on the same files.
    w = make_window();
    // The earlier pointer belonged to the destroyed window, so it has to be fetched again.
    bar = w->page_dash->trading_bar;
    open_session(*w);
    QVERIFY(w->trading_stop().stopped);
    QVERIFY(bar->lbl_banner->isVisible() && !bar->btn_stop->isEnabled());
    show_signal(*w, "SELL");
    QCOMPARE(w->trade_queue->size(), size_t(0));

    // Refusing the question must leave the stop in place; only the second click, answered with
    // yes, lifts it.
    fx_->presenter->answers = {false};
    QTest::mouseClick(bar->btn_resume, Qt::LeftButton);
    QCOMPARE(fx_->presenter->questions.last().title, QString("Resume Auto-Trading"));
    QVERIFY(w->trading_stop().stopped);
    fx_->presenter->answers = {true};
    QTest::mouseClick(bar->btn_resume, Qt::LeftButton);
    QVERIFY(!w->trading_stop().stopped);
    QVERIFY(!bar->lbl_banner->isVisible() && bar->btn_stop->isEnabled());
    // Changes seen while stopped do not trade now; the next one does.
    w->update_ui_loop();
    QCOMPARE(w->trade_queue->size(), size_t(0));
    // The signal last seen while stopped was SELL, and it was taken in without an order. That is
    // why the pass above found no change, while BUY is one.
    show_signal(*w, "BUY");
    QCOMPARE(w->trade_queue->size(), size_t(1));

    // Resuming has to be stored just as stopping is, or the old stop would come back with this
    // restart.
    w.reset();
    w = make_window();
    open_session(*w);
    QVERIFY(!w->trading_stop().stopped);
}

// Each row sets one limit to 2 and the other far out of reach, so that the text of the box shows
// which of them stopped trading.
void TestTradingControls::daily_limit_stops_at_the_limit_data() {
    QTest::addColumn<int>("max_total");
    QTest::addColumn<int>("max_per_script");
    QTest::addColumn<bool>("restart"); // after the first order
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("key"); // the setting the box says to change
    const QString per_script = "Today's limit of 2 automatic orders for one script is reached "
                               "for INFY (1594): 2 were placed in the queue today.";
    QTest::newRow("per script") << 200 << 2 << false << per_script
                                << "max_orders_per_script_per_day";
    QTest::newRow("per script, counted across a restart")
        << 200 << 2 << true << per_script << "max_orders_per_script_per_day";
    QTest::newRow("in all") << 2 << 20 << false
                            << "Today's limit of 2 automatic orders for all scripts together is "
                               "reached: 2 were placed in the queue today."
                            << "max_auto_orders_per_day";
}

void TestTradingControls::daily_limit_stops_at_the_limit() {
    QFETCH(int, max_total);
    QFETCH(int, max_per_script);
    QFETCH(bool, restart);
    QFETCH(QString, says);
    QFETCH(QString, key);
    AppSettings s = AppSettings::current();
    s.max_auto_orders_per_day = max_total;
    s.max_orders_per_script_per_day = max_per_script;
    AppSettings::replace_current(s);

    // Orders count once sent: the worker sends them, and the outcome is awaited before a
    // restart, so it is the same order that is counted afterwards.
    auto w = make_window(true);
    open_session(*w);
    show_signal(*w, "BUY");
    show_signal(*w, "SELL");
    QCOMPARE(automatic_queued(*w), 1);
    QTRY_COMPARE_WITH_TIMEOUT(test::WindowFixture::notices(*w).size(), 1, 5000);
    if (restart) {
        w.reset();
        w = make_window(true);
        open_session(*w);
    }
    // In the restart row this is still the second order, not a new starting point, so the script's
    // automatic state and its last signal SELL must have come back with the new window.
    show_signal(*w, "BUY");
    QCOMPARE(automatic_queued(*w), 2);
    // Reaching the limit does not stop trading by itself: with 2 of 2 orders queued all goes on,
    // and the stop comes with the attempt at a third.
    QVERIFY(!w->trading_stop().stopped);
    QCOMPARE(fx_->presenter->boxes.size(), 0);

    show_signal(*w, "SELL"); // the third
    QCOMPARE(automatic_queued(*w), 2);
    QVERIFY(w->trading_stop().stopped);
    QCOMPARE(w->trading_stop().reason, QString("daily limit reached"));
    QTRY_COMPARE(fx_->presenter->boxes.size(), 1);
    QCOMPARE(fx_->presenter->boxes[0].kind, Kind::Warning);
    QCOMPARE(fx_->presenter->boxes[0].title, QString("Daily Limit Reached"));
    QVERIFY2(fx_->presenter->boxes[0].text.startsWith(says),
             qPrintable(fx_->presenter->boxes[0].text));
    // Where to change it, in plain words.
    QVERIFY(fx_->presenter->boxes[0].text.contains(
        "set " + key + " in the [trading] section of kova_client.ini, in the program's folder"));
    QVERIFY(fx_->notifier->titles().contains("KOVA: Daily Limit Reached"));

    // The next trading day starts afresh once the user resumes.
    now_ = now_ + 24 * 3600;
    // A new day clears the count but does not lift the stop, so the user's yes is still needed.
    fx_->presenter->answers = {true};
    QVERIFY(w->resume_auto_trading());
    show_signal(*w, "BUY");
    // The helper counts the journal's lines of all days: two from the first day and this one. The
    // limit looks at the current day alone, where this order is the first.
    QCOMPARE(automatic_queued(*w), 3);
    QVERIFY(!w->trading_stop().stopped);
}

// After orders of both kinds, the window shows every event of today, newest first, coloured
// by side, and narrows to one script.
void TestTradingControls::journal_window_lists_each_order_with_its_outcome() {
    // Each order gets this same number, so the rows of both orders below end alike.
    broker_->set_reply("POST", FakeBroker::angel_place_order,
                       Reply::json({{"status", true},
                                    {"message", "SUCCESS"},
                                    {"data", {{"orderid", "240611000000042"}}}}));
    auto w = make_window(true);
    open_session(*w);
    // Yesterday's line is not today's.
    JournalEntry old;
    old.time = QDateTime::fromMSecsSinceEpoch(qint64(now_ * 1000), Qt::UTC).addDays(-1);
    old.source = "manual";
    // A code used nowhere else: if the day were not filtered, it would show up both as an extra
    // row and as a fourth entry in the script list.
    old.code = "9999";
    old.event = "queued";
    QVERIFY(w->journal()->append(mobile, old));

    show_signal(*w, "BUY");
    show_signal(*w, "SELL");
    // The automatic order has to be finished before the next one is placed, or the lines of the
    // two could mix in the journal. Its outcome arrives as a notice, whereas that of the order by
    // hand, awaited below, arrives as a box.
    QTRY_COMPARE_WITH_TIMEOUT(test::WindowFixture::notices(*w).size(), 1, 5000);
    now_ = now_ + 5;
    fx_->presenter->answers = {true};
    QTest::mouseClick(w->page_dash->btn_test_buy, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(fx_->presenter->boxes.size(), 1, 5000);
    QCOMPARE(fx_->notifier->titles(), (QStringList{"KOVA: Success", "KOVA: Success"}));

    QTest::mouseClick(w->page_dash->btn_journal, Qt::LeftButton);
    QVERIFY(w->journal_dialog && w->journal_dialog->isVisible());
    QTableWidget* t = w->journal_dialog->tbl_journal;
    QStringList rows;
    // Joins source, script, side, event and order number. The last is empty until the broker has
    // answered, hence the blank at the end of the sent and queued rows.
    for (int r = 0; r < t->rowCount(); ++r)
        rows << t->item(r, 1)->text() + ' ' + t->item(r, 2)->text() + ' ' + t->item(r, 4)->text() +
                    ' ' + t->item(r, 7)->text() + ' ' + t->item(r, 8)->text();
    QCOMPARE(rows,
             (QStringList{"test SBIN (3045) BUY placed 240611000000042",
                          "test SBIN (3045) BUY sent ", "test SBIN (3045) BUY queued ",
                          "INV_DIR2 INFY (1594) SELL placed 240611000000042",
                          "INV_DIR2 INFY (1594) SELL sent ", "INV_DIR2 INFY (1594) SELL queued "}));
    // Column 7 shows the event but takes its colour from the side of the order: row 0 belongs to
    // the BUY and row 3 to the SELL.
    QCOMPARE(t->item(0, 7)->foreground().color(), *PortfolioTable::buy_sell_colour("BUY"));
    QCOMPARE(t->item(3, 7)->foreground().color(), *PortfolioTable::buy_sell_colour("SELL"));
    t->resize(1000, 300);
    // The picture is only for looking at; no check depends on it.
    w->journal_dialog->grab().save(QDir::temp().filePath("kova_journal_window.png"));

    QComboBox* scripts = w->journal_dialog->cb_script;
    QCOMPARE(scripts->count(), 3); // all, SBIN, INFY
    // The entries carry the script's code as their data, so the choice does not depend on the text
    // shown.
    scripts->setCurrentIndex(scripts->findData("1594"));
    QCOMPARE(t->rowCount(), 3);
    QCOMPARE(t->item(0, 2)->text(), QString("INFY (1594)"));
}

// The limits rest on the journal: an automatic order it cannot record is not sent; one by hand
// still is.
// An order whose journal line cannot be written does not go, automatic or by hand.
void TestTradingControls::order_the_journal_cannot_record_is_not_sent_data() {
    QTest::addColumn<bool>("automatic");
    QTest::newRow("automatic") << true;
    QTest::newRow("Test Buy") << false;
}

void TestTradingControls::order_the_journal_cannot_record_is_not_sent() {
    QFETCH(bool, automatic);
    auto w = make_window(true);
    open_session(*w);
    show_signal(*w, "BUY");
    // A folder with the journal's name cannot be opened as a file, so every later append fails.
    // mkdir would itself fail if the file were there, so this also shows that neither the session
    // nor the first signal has written a line.
    QVERIFY(QDir(fx_->work_path()).mkdir("kova_orders_" + mobile + ".jsonl")); // unwritable
    if (automatic) {
        show_signal(*w, "SELL");
    } else {
        fx_->presenter->answers = {true};
        QTest::mouseClick(w->page_dash->btn_test_buy, Qt::LeftButton);
    }
    const QString text = QString("%1 not placed: The order journal could not be written, so the "
                                 "order was not sent.")
                             .arg(automatic ? "SELL 1 INFY (DELIVERY) at market"
                                            : "BUY 1 SBIN (DELIVERY) at market");
    // The refusal takes the same way as any other outcome: a notice without a box for an automatic
    // order, a box for one by hand.
    if (automatic) {
        QTRY_COMPARE(test::WindowFixture::notices(*w), QStringList{text});
        QCOMPARE(fx_->presenter->boxes.size(), 0);
    } else {
        QTRY_COMPARE(fx_->presenter->boxes.size(), 1);
        QCOMPARE(fx_->presenter->boxes[0].title, QString("Order Not Placed"));
        QCOMPARE(fx_->presenter->boxes[0].text, text);
    }
    // Looked at only after the refusal has been reported, when the worker has dealt with the
    // order; earlier, a count of zero would prove nothing.
    QCOMPARE(broker_->requests_to("POST", FakeBroker::angel_place_order).size(), size_t(0));
}

// Exercised on a session bus where one exists (dbus-run-session gives one): a stand-in
// service takes the name when no real one holds it.
void TestTradingControls::desktop_notifier_reaches_the_session_bus_data() {
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("later_body");
    QTest::newRow("service reads markup")
        << QStringList{"body", "body-markup"} << "Rejected: &lt;b&gt;margin&lt;/b&gt; &amp; limit";
    QTest::newRow("service shows plain text")
        << QStringList{"body"} << "Rejected: <b>margin</b> & limit";
}

void TestTradingControls::desktop_notifier_reaches_the_session_bus() {
    QFETCH(QStringList, capabilities);
    QFETCH(QString, later_body);
    if (!session_bus_address_.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", session_bus_address_);
    if (!DbusDesktopNotifier::session_bus_available())
        QSKIP("No D-Bus session bus here: the desktop notifier is not exercised.");
    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeNotificationService service;
    // Set before the service is registered, so that a question about its capabilities gets this
    // row's answer.
    service.capabilities = capabilities;
    // False when another program already owns the name. The test then checks only that the message
    // was sent.
    const bool stand_in = bus.registerService("org.freedesktop.Notifications");
    if (stand_in)
        QVERIFY(bus.registerObject("/org/freedesktop/Notifications", &service,
                                   QDBusConnection::ExportAllSlots));
    DbusDesktopNotifier notifier;
    notifier.notify("KOVA: Success", "Order Placed (DELIVERY)\nID: 42 & <43>");
    QVERIFY(notifier.last_sent());
    if (!stand_in)
        return; // a real service shows it; nothing here can read it back
    // Before the service has told what it reads, the body is escaped, as most services read
    // markup.
    QTRY_COMPARE(service.received,
                 (QStringList{"KOVA Client Pro|KOVA: Success|"
                              "Order Placed (DELIVERY)\nID: 42 &amp; &lt;43&gt;"}));
    // The second message waits for the service's answer. Sent earlier, it would be escaped like
    // the first, and the plain text row would fail.
    QTRY_VERIFY(notifier.service_reads_markup().has_value());
    notifier.notify("KOVA: Order Failed", "Rejected: <b>margin</b> & limit");
    QTRY_COMPARE(service.received.size(), 2);
    QCOMPARE(service.received[1], "KOVA Client Pro|KOVA: Order Failed|" + later_body);
    // Both rows share the session bus connection, so the path and the name are given back for the
    // next row to register them again.
    bus.unregisterObject("/org/freedesktop/Notifications");
    bus.unregisterService("org.freedesktop.Notifications");
}

void TestTradingControls::notification_body_escapes_markup_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("for_markup");
    QTest::newRow("plain text") << "Order Placed (DELIVERY)\nID: 42"
                                << "Order Placed (DELIVERY)\nID: 42";
    // The ampersand has to be escaped before the angle brackets. The other way round, the "&lt;"
    // made from "<" would turn into "&amp;lt;".
    QTest::newRow("tags") << R"(<a href="x">click</a><b>!</b>)"
                          << R"(&lt;a href="x"&gt;click&lt;/a&gt;&lt;b&gt;!&lt;/b&gt;)";
    QTest::newRow("ampersand") << "M&M Ltd: Q&A"
                               << "M&amp;M Ltd: Q&amp;A";
    // An ampersand is escaped even where it already begins an entity, so the reader sees the text
    // as it was typed and not the character it would stand for.
    QTest::newRow("entity shown as typed") << "&amp; &lt;"
                                           << "&amp;amp; &amp;lt;";
    QTest::newRow("quotes and non-ASCII stay") << "it's \"₹ 5\""
                                               << "it's \"₹ 5\"";
    QTest::newRow("empty") << ""
                           << "";
}

void TestTradingControls::notification_body_escapes_markup() {
    QFETCH(QString, text);
    QFETCH(QString, for_markup);
    QCOMPARE(notification_body(text, true), for_markup);
    // For a service that shows plain text each row must come through unchanged, or the user would
    // see the entities themselves.
    QCOMPARE(notification_body(text, false), text);
}

KOVA_WINDOW_TEST_MAIN(TestTradingControls)
#include "tst_trading_controls.moc"
