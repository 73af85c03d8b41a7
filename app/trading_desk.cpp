/*
 * Stands between the decision to trade and the queue that sends orders. An order is tagged,
 * journalled and then queued; an automatic one, known by its non-empty src, can first be refused
 * by hold, which checks the stop and the daily limits. The stop is kept in the user's store and
 * shown through a hook, and setting it also takes unsent automatic orders back out of the queue.
 * Whatever is taken out is journalled as dropped, so the journal accounts for orders that never
 * went. The hooks called here directly may be empty.
 */
#include "trading_desk.h"

#include "broker/order_reconcile.h"
#include "broker/order_worker.h"
#include "storage/app_settings.h"
#include "storage/log.h"

namespace kova {

TradingDesk::TradingDesk(std::shared_ptr<SessionState> session, std::shared_ptr<TradeQueue> queue,
                         Hooks hooks, OrderTagger::Clock tag_clock)
    : session_(std::move(session)), queue_(std::move(queue)), hooks_(std::move(hooks)),
      tagger_(std::move(tag_clock)) {}

// The journal's clock comes first, so that times shown and stored agree with its entries; without
// a journal it is the computer's clock in UTC.
QDateTime TradingDesk::now() const {
    const auto j = session_->journal();
    return j ? j->now() : QDateTime::currentDateTimeUtc();
}

void TradingDesk::record(const OrderTask& task, const char* event, const QString& detail) {
    const auto j = session_->journal();
    if (!j)
        return;
    JournalEntry entry = journal_entry(task, QString::fromLatin1(event), detail);
    entry.broker = session_->user_broker();
    // Filed under the mobile carried by the order, not the one logged in now, so an order dropped
    // late still reaches its own user's journal.
    j->submit(task.mobile, std::move(entry));
}

void TradingDesk::queue_order(OrderTask task) {
    // The tag comes before the journal entry is made, so the entry is built from the same tagged
    // order that is queued.
    task.tag = tagger_.next();
    if (const auto j = session_->journal()) {
        JournalEntry entry = journal_entry(task, journal_events::queued);
        entry.broker = session_->user_broker();
        // The ticket travels with the order into the queue and ties it to its "queued" entry. A
        // session without a journal queues the order with no ticket.
        task.journal_ticket = j->submit(task.mobile, std::move(entry));
        // No journal for this user at all: the order would go out unrecorded.
        if (task.journal_ticket == 0) {
            const QString text =
                order_name(task) + QStringLiteral(" not placed: The order journal could not be "
                                                  "written, so the order was not sent.");
            // An order by hand has an empty src and its user is waiting at the screen, so it gets
            // a box; an automatic one only gets a notice.
            const auto& tell = task.src.isEmpty() ? hooks_.box : hooks_.notice;
            if (tell)
                tell(BoxKind::Warning, QStringLiteral("Order Not Placed"), text);
            return;
        }
    }
    queue_->put(std::move(task));
}

// Takes out orders by hand as well as automatic ones, unlike stop(). It leaves the stored stop
// untouched.
void TradingDesk::drop_all(const QString& why) {
    const std::vector<OrderTask> dropped =
        queue_->take_all_if([](const OrderTask&) { return true; });
    for (const OrderTask& task : dropped)
        record(task, journal_events::dropped, why);
    log_line(QStringLiteral("CLIENT: %1: automatic trading stopped; %2 order(s) not yet sent "
                            "dropped.")
                 .arg(why)
                 .arg(dropped.size()));
}

void TradingDesk::load_stop(const Json& stored) {
    stop_ = TradingStop::from_json(stored);
    if (stop_.stopped)
        log_line(QStringLiteral("CLIENT: Automatic trading is stopped for this user since ") +
                 stop_.since.toString(Qt::ISODate));
    // Called for a running state too, so that a stop shown for an earlier user does not stay on
    // the screen.
    if (hooks_.show_stop)
        hooks_.show_stop(stop_);
}

void TradingDesk::save_stop() {
    const auto store = session_->user_store();
    // The order of the tests matters: the write is tried whenever there is a store, and the box
    // hook is looked at only after it failed.
    if (store && !store->put(trading_stop_key, stop_.to_json()) && hooks_.box)
        hooks_.box(BoxKind::Critical, QStringLiteral("Not Saved"),
                   QStringLiteral("The stop of automatic trading could not be written to the "
                                  "data file; it holds only until the program ends."));
}

void TradingDesk::stop(const QString& reason) {
    // A second stop keeps the time and reason of the first and does not store or announce it
    // again, but it still clears the queue below of automatic orders added since.
    if (!stop_.stopped) {
        stop_ = TradingStop{true, now(), reason};
        save_stop();
        if (hooks_.desktop)
            hooks_.desktop(QStringLiteral("Automatic Trading Stopped"), stop_.banner_text());
    }
    // Done after the stop is set, so hold() already refuses new automatic orders. Orders by hand
    // stay in the queue.
    const std::vector<OrderTask> dropped =
        queue_->take_all_if([](const OrderTask& task) { return !task.src.isEmpty(); });
    for (const OrderTask& task : dropped)
        record(task, journal_events::dropped,
               QStringLiteral("automatic trading stopped: ") + reason);
    log_line(QStringLiteral("CLIENT: Automatic trading stopped (%1); %2 automatic order(s) not "
                            "yet sent dropped.")
                 .arg(reason)
                 .arg(dropped.size()));
    if (hooks_.show_stop)
        hooks_.show_stop(stop_);
}

bool TradingDesk::resume() {
    if (!stop_.stopped)
        return false;
    // The time of the resume is stored with an empty reason, so the next start loads a running
    // state.
    stop_ = TradingStop{false, now(), QString()};
    save_stop();
    log_line(std::string("CLIENT: Automatic trading resumed."));
    if (hooks_.show_stop)
        hooks_.show_stop(stop_);
    return true;
}

// Gives the reason an automatic order may not go, or an empty text when it may. Reaching a limit
// is more than an answer: it also stops automatic trading, so later orders end at the first check
// and the box is not repeated until someone resumes.
QString TradingDesk::hold(const OrderTask& task) {
    if (stop_.stopped)
        return QStringLiteral("automatic trading is stopped");
    const auto j = session_->journal();
    if (!j)
        return QString();
    const AppSettings settings = AppSettings::current();
    // Counted for the trading day of the journal's own clock, over all scripts and for this
    // order's script.
    const OrderJournal::AutomaticCounts counts =
        j->automatic_orders_on(session_->user_mobile(), trading_day(j->now()), task.code);
    const QString why = daily_limit_reached(
        counts, task.code, task.name,
        DailyLimits{settings.max_auto_orders_per_day, settings.max_orders_per_script_per_day});
    if (why.isEmpty())
        return QString();
    // Finds out which limit to name. With a limit of 20 and 20 orders in total it is the overall
    // one, even if the script's limit is reached too; with 12 in total and 3 of 3 for the script
    // it is the script's. A limit of 0 must not match here, or a total of 0 would count as
    // reached.
    const bool all_scripts =
        settings.max_auto_orders_per_day > 0 && counts.total >= settings.max_auto_orders_per_day;
    const QString reached =
        all_scripts
            ? QStringLiteral("Today's limit of %1 automatic orders for all scripts together is "
                             "reached: %2 were placed in the queue today.")
                  .arg(settings.max_auto_orders_per_day)
                  .arg(counts.total)
            : QStringLiteral("Today's limit of %1 automatic orders for one script is reached "
                             "for %2 (%3): %4 were placed in the queue today.")
                  .arg(settings.max_orders_per_script_per_day)
                  .arg(task.name, task.code)
                  .arg(counts.for_code);
    const QString key = all_scripts ? QStringLiteral("max_auto_orders_per_day")
                                    : QStringLiteral("max_orders_per_script_per_day");
    // Before the messages, so the stop is stored and the waiting automatic orders are gone by the
    // time the user reads the box.
    stop(QStringLiteral("daily limit reached"));
    if (hooks_.desktop)
        hooks_.desktop(QStringLiteral("Daily Limit Reached"), why);
    if (hooks_.box)
        hooks_.box(BoxKind::Warning, QStringLiteral("Daily Limit Reached"),
                   reached +
                       QStringLiteral(
                           "\n\nAutomatic trading is stopped. Orders by hand are still possible; "
                           "\"Resume Auto-Trading\" starts automatic trading again, but this "
                           "limit holds until the trading day ends at midnight, Indian time.\n\n"
                           "To change the limit, set %1 in the [trading] section of "
                           "kova_client.ini, in the program's folder, and start the program "
                           "again.")
                           .arg(key));
    return why;
}

// Returns how many orders were held. The entries are changed in memory and not stored here.
int TradingDesk::hold_back(AutoTradeState& state) {
    // Sent into a dead session they would fail one by one: each change waits instead, as it
    // was before it was seen, and trades after the next broker login.
    const std::vector<OrderTask> held =
        queue_->take_all_if([](const OrderTask& task) { return !task.src.isEmpty(); });
    const QDateTime at = QDateTime::currentDateTimeUtc();
    for (const OrderTask& task : held) {
        // Rewound only if the entry still stands at the signal this order was made for. If a
        // change from BUY to SELL queued the order, the entry goes from SELL back to BUY, and the
        // same SELL counts as a change again later. An entry that has moved on since is left
        // alone.
        if (AutoTradeEntry* entry = state.find(task.code, task.src);
            entry && entry->prev_signal == task.signal) {
            entry->prev_signal = task.from_signal;
            entry->signal_time = at; // newer than the order's line, which never went
        }
        record(task, journal_events::dropped,
               QStringLiteral("the broker session expired; the signal change waits for the next "
                              "broker login"));
    }
    if (!held.empty())
        log_line(QStringLiteral("CLIENT: The broker session expired; %1 automatic order(s) not "
                                "yet sent wait for the next broker login.")
                     .arg(held.size()));
    return int(held.size());
}

// Passes on the tag prefix of this run, from the same tagger that marks orders in queue_order,
// together with the notice hook for what it has to tell.
void TradingDesk::settle_open_orders() {
    start_settling_open_orders(session_, tagger_.run_prefix(), hooks_.notice);
}

} // namespace kova
