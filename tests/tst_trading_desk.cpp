// The orders' desk without a window: what reaches the queue and the journal, the stop, the
// daily limits and the orders a dead session holds back.
#include "app/trading_desk.h"
#include "storage/app_settings.h"
#include "storage/json_store.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kova;

namespace {

// Holds what the desk reports through its hooks. Notices and boxes are kept as "title: text",
// desktop messages by title alone, and stops_shown counts the calls that pass a TradingStop.
struct Told {
    QStringList notices, boxes, desktop;
    int stops_shown = 0;
};

// Builds a BUY order for one share whose name follows from its code, so "1" becomes "N1". An empty
// src makes it an order placed by hand; "INV_DIR2" makes it an automatic one. from_signal is the
// value an entry gets back when the order is withdrawn.
OrderTask task(const QString& code, const QString& src, const QString& mobile = "98765") {
    OrderTask t{code, "N" + code, "BUY", "1", "NSE", src, mobile};
    t.signal = "BUY";
    t.from_signal = "SELL";
    return t;
}

} // namespace

// Each test makes its own desk and looks at it from outside, through the session, queue and
// recorded messages that the desk shares with this class.
class TestTradingDesk : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::shared_ptr<SessionState> session_;
    std::shared_ptr<TradeQueue> queue_;
    Told told_;

    // Replaces the session, the queue and the recorded messages, so nothing in memory passes from
    // one test to the next. The user's mobile equals the default in task(), which is why those
    // orders find a journal. The hooks capture this, so the desk may not outlive the test object.
    std::unique_ptr<TradingDesk> make_desk() {
        session_ = std::make_shared<SessionState>();
        session_->set_user_mobile("98765");
        session_->set_user_broker("ANGELONE");
        session_->set_user_store(JsonStore::in_memory());
        session_->set_journal(std::make_shared<OrderJournal>(dir_.path()));
        queue_ = std::make_shared<TradeQueue>();
        told_ = Told();
        return std::make_unique<TradingDesk>(
            session_, queue_,
            TradingDesk::Hooks{[this](BoxKind, const QString& t, const QString& x) {
                                   told_.notices << t + ": " + x;
                               },
                               [this](BoxKind, const QString& t, const QString& x) {
                                   told_.boxes << t + ": " + x;
                               },
                               [this](const QString& t, const QString&) { told_.desktop << t; },
                               [this](const TradingStop&) { ++told_.stops_shown; }});
    }
    // Gives the user's journal as "code event" strings, for example "1 dropped", in the order they
    // are read.
    QStringList events() const {
        QStringList out;
        for (const JournalEntry& e : session_->journal()->read("98765"))
            out << e.code + ' ' + e.event;
        return out;
    }

private slots:
    // Qt Test calls this before each test function.
    void init() {
        QVERIFY(dir_.isValid());
        // The directory is shared by the whole run, so a journal left by one test would add its
        // lines and its order counts to the next.
        QFile::remove(dir_.filePath("kova_orders_98765.jsonl"));
        // The current settings are global; without this the limit of 2 set in one test would stay
        // in force for later ones.
        AppSettings::replace_current(AppSettings::defaults());
    }

    // An order reaches the worker named, with its "queued" line handed to the journal first.
    void orders_are_named_and_journaled_before_the_queue() {
        auto desk = make_desk();
        desk->queue_order(task("1", "INV_DIR2"));
        desk->queue_order(task("2", QString()));
        QCOMPARE(queue_->size(), size_t(2));
        // Orders come out in the order they went in, so first is the one with code "1".
        const OrderTask first = queue_->take();
        const OrderTask second = queue_->take();
        QVERIFY(OrderTagger::is_client_tag(first.tag) && first.tag != second.tag);
        QVERIFY(first.tag.startsWith(desk->run_prefix()));
        // The ticket belongs to the later order; the read below expects both lines to be in the
        // file by then.
        QVERIFY(session_->journal()->wait(second.journal_ticket));
        const auto lines = session_->journal()->read("98765");
        QCOMPARE(int(lines.size()), 2);
        QCOMPARE(lines[0].tag, first.tag);
        QCOMPARE(lines[0].signal, QString("BUY"));
    }

    // A user with no journal gets no order sent unrecorded, and hears of it where expected.
    void no_journal_no_order() {
        auto desk = make_desk();
        // The mobile "a/b" is one the journal cannot write for. Both orders are refused, but the
        // automatic one gives a notice and the one by hand a box, hence one of each below.
        desk->queue_order(task("1", "INV_DIR2", "a/b"));
        desk->queue_order(task("2", QString(), "a/b"));
        QCOMPARE(queue_->size(), size_t(0));
        QCOMPARE(told_.notices.size(), 1);
        QCOMPARE(told_.boxes.size(), 1);
        // N2 in the text shows that the box is for the order by hand, and its empty source reads
        // as DELIVERY.
        QVERIFY(told_.boxes[0].startsWith("Order Not Placed: BUY 1 N2 (DELIVERY) at market not "
                                          "placed: The order journal could not be written"));
    }

    // The stop takes the automatic orders off the queue, keeps the ones by hand, and is stored.
    void stop_and_resume() {
        auto desk = make_desk();
        desk->queue_order(task("1", "INV_DIR2"));
        desk->queue_order(task("2", QString()));
        desk->stop("stopped by the user");
        QVERIFY(desk->stop_state().stopped);
        QCOMPARE(queue_->size(), size_t(1));
        QCOMPARE(queue_->take().code, QString("2"));
        // hold() returns the reason an order may not go; an empty string lets it through, as after
        // the resume below.
        QCOMPARE(desk->hold(task("3", "INV_DIR2")), QString("automatic trading is stopped"));
        QCOMPARE(told_.desktop, QStringList{"Automatic Trading Stopped"});
        // Reads the stop from the user's store and not from the desk, so this checks the stored
        // copy.
        QVERIFY(TradingStop::from_json(session_->user_store()->get(trading_stop_key)).stopped);
        QVERIFY(events().contains("1 dropped"));
        QVERIFY(desk->resume());
        // Trading already runs again, so a second resume changes nothing and says so with false.
        QVERIFY(!desk->resume());
        QVERIFY(desk->hold(task("3", "INV_DIR2")).isEmpty());
        // One showing for the stop and one for the resume that took effect.
        QCOMPARE(told_.stops_shown, 2);
    }

    // At a daily limit the order does not go, trading stops and the user is told which limit.
    void daily_limit_stops_trading() {
        AppSettings s = AppSettings::defaults();
        s.max_orders_per_script_per_day = 2;
        AppSettings::replace_current(s);
        auto desk = make_desk();
        session_->journal()->automatic_orders_on("98765", trading_day(session_->journal()->now()),
                                                 "1");
        // hold() is asked first and queue_order() then uses up one of the day's orders. With a
        // limit of 2 both rounds pass, and the third hold() is refused and also stops trading.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(desk->hold(task("1", "INV_DIR2")).isEmpty());
            desk->queue_order(task("1", "INV_DIR2"));
        }
        QVERIFY(!desk->hold(task("1", "INV_DIR2")).isEmpty());
        QVERIFY(desk->stop_state().stopped);
        QCOMPARE(told_.boxes.size(), 1);
        QVERIFY2(told_.boxes[0].startsWith("Daily Limit Reached: Today's limit of 2 automatic "
                                           "orders for one script is reached for N1 (1)"),
                 qPrintable(told_.boxes[0]));
    }

    // Orders not yet sent when the broker session died give their change back to the entry.
    void a_dead_session_holds_orders_back() {
        auto desk = make_desk();
        AutoTradeState state;
        AutoTradeEntry& entry = state.ensure("1", "INV_DIR2");
        entry.active = true;
        // The entry looks as it does after the signal changed from SELL to BUY and the order was
        // queued. Holding that order back must return it to SELL, the order's from_signal.
        entry.prev_signal = "BUY";
        desk->queue_order(task("1", "INV_DIR2"));
        desk->queue_order(task("2", QString()));
        // Only the automatic order counts; the one by hand stays in the queue.
        QCOMPARE(desk->hold_back(state), 1);
        QCOMPARE(queue_->size(), size_t(1));
        QCOMPARE(state.find("1", "INV_DIR2")->prev_signal, QString("SELL"));
        QVERIFY(events().contains("1 dropped"));
    }
};

QTEST_GUILESS_MAIN(TestTradingDesk)
#include "tst_trading_desk.moc"
