/*
 * Finds orders that the journal shows without a final outcome, looks them up in the broker's order
 * book and journals what became of them. start_settling_open_orders runs settle_open_orders on a
 * thread of its own; that reads the journal, lets open_orders reduce it to one record per tag, and
 * returns the text shown to the user. The book is read at most once per pass. If that read fails,
 * the orders that needed it get no journal line and so stay open for a later pass.
 */
#include "order_reconcile.h"

#include "http_transport.h"
#include "link/protocol.h"
#include "order_book.h"
#include "storage/log.h"
#include "storage/post_to_ui.h"
#include "stored_credentials.h"

#include <map>
#include <mutex>
#include <thread>

namespace kova {

namespace {

QString ist_clock(const QDateTime& when) {
    return india_time(when).toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

// Entries must come oldest first, since the last one seen for a tag gives its state. A tag with
// "queued" and "sent" is open and has a send time; a final event after them drops it.
std::vector<OpenOrder> open_orders(const std::vector<JournalEntry>& entries,
                                   const QString& run_prefix) {
    std::map<QString, size_t> index;
    std::vector<OpenOrder> orders;
    for (const JournalEntry& e : entries) {
        // Lines without a tag cannot be tied to an order, and this run's own orders may still be
        // in progress. An empty prefix leaves no run out.
        if (e.tag.isEmpty() || (!run_prefix.isEmpty() && e.tag.startsWith(run_prefix)))
            continue;
        // The map holds positions in `orders`, not pointers, because the vector may move its
        // elements as it grows. The result keeps the order in which the tags first appeared.
        auto it = index.find(e.tag);
        if (it == index.end()) {
            if (e.event != QLatin1String(journal_events::queued))
                continue; // its beginning is not in this journal
            it = index.emplace(e.tag, orders.size()).first;
            orders.push_back(OpenOrder{e, QDateTime(), e.event});
            continue;
        }
        OpenOrder& order = orders[it->second];
        order.last_event = e.event;
        if (e.event == QLatin1String(journal_events::sent))
            order.sent_at = e.time;
    }
    std::vector<OpenOrder> open;
    for (OpenOrder& order : orders)
        if (!journal_event_is_final(order.last_event))
            open.push_back(std::move(order));
    return open;
}

QString settle_open_orders(const SessionState& session, const QString& run_prefix,
                           const QDateTime& now) {
    // A session start and a broker login right after it may both ask: the second must find
    // the first's outcomes in the journal, not settle the same orders again.
    static std::mutex one_at_a_time;
    // Held through the broker request as well, so a second caller waits until the first has
    // finished its whole pass.
    std::lock_guard<std::mutex> lock(one_at_a_time);
    const auto journal = session.journal();
    const auto [mobile, store] = session.user_mobile_and_store();
    if (!journal || mobile.isEmpty())
        return QString();
    const std::vector<JournalEntry> entries = journal->read(mobile);
    const std::vector<OpenOrder> open = open_orders(entries, run_prefix);
    if (open.empty())
        return QString();

    const QString broker = session.user_broker();
    const auto [cred, customer_id, other_broker] = stored_broker(store.get(), broker);
    std::optional<BookRead> book;
    // Gathered from all entries, this run's included, so that no order already known by its id is
    // taken for an open one.
    std::set<QString> ids;
    for (const JournalEntry& e : entries)
        if (!e.order_id.isEmpty())
            ids.insert(e.order_id);

    QStringList lines;
    int waiting = 0;
    QString book_failure;
    for (const OpenOrder& order : open) {
        const JournalEntry& q = order.queued;
        // Rebuilt from the "queued" line so that the outcome is journaled and named like the order
        // it belongs to.
        OrderTask task{q.code, q.name, q.side, q.quantity, q.exchange, QString(), mobile};
        task.src = q.automatic() ? q.source : QString();
        task.test = q.source == QLatin1String("test");
        task.tag = q.tag;
        const QString name = order_name(task, q.product);
        auto record_outcome = [&](const char* event, const QString& detail,
                                  const QString& order_id = QString()) {
            JournalEntry line = journal_entry(task, QString::fromLatin1(event), detail);
            // The product and the broker are copied from the "queued" line, not from the session's
            // present settings.
            line.product = q.product;
            line.broker = q.broker;
            line.order_id = order_id;
            journal->append(mobile, std::move(line));
        };
        if (!order.sent_at.isValid()) {
            // The "sent" line is on disk before a request leaves: this one never left.
            record_outcome(journal_events::dropped,
                           QStringLiteral("the program ended before it was sent"));
            lines << name + QStringLiteral(", queued ") + ist_clock(q.time) +
                         QStringLiteral(" IST: not sent (the program ended before it was "
                                        "sent)");
            continue;
        }
        // Checked before the book is fetched, so orders of earlier days alone cause no broker
        // request.
        if (trading_day(order.sent_at) != trading_day(now)) {
            record_outcome(journal_events::unresolved,
                           QStringLiteral("the broker's order book lists only today's orders"));
            lines << name + QStringLiteral(", sent ") +
                         india_time(order.sent_at).toString(QStringLiteral("dd MMM HH:mm:ss")) +
                         QStringLiteral(" IST: outcome unknown; the order book lists only "
                                        "today's orders, check the broker's order history");
            continue;
        }
        // Fetched for the first order that needs it and then reused, a failed read included: three
        // orders sent today cost one request.
        if (!book)
            book = read_order_book(broker, cred, customer_id);
        if (!book->failure.isEmpty()) {
            ++waiting;
            book_failure = book->failure;
            continue;
        }
        // This order's own id must not be in the set, or the search would skip the very row it is
        // looking for. Ids journaled under its tag are therefore taken out.
        std::set<QString> others = ids;
        for (const JournalEntry& e : entries)
            if (e.tag == q.tag)
                others.erase(e.order_id);
        OrderLookup found;
        try {
            // With the default of 10 s, a book that arrived 10,001 ms after the send counts as
            // late enough and one at 10,000 ms does not. An invalid arrival time makes msecsTo
            // return 0, so the order cannot be declared "not placed".
            const bool after_deadline = order.sent_at.msecsTo(book->answer.local_time) >
                                        HttpTransport::default_timeout().count();
            found = find_order_in_book(book->rows,
                                       BookQuery{q.code, q.side, q.quantity, q.tag, order.sent_at,
                                                 book->answer.broker_time, book->answer.local_time,
                                                 after_deadline, others});
        } catch (const std::exception& e) {
            // An error in the search makes this one order Unknown and lets the loop go on with the
            // rest.
            found.result = OrderLookup::Result::Unknown;
            found.why = QString::fromStdString(e.what());
        }
        const QString head =
            name + QStringLiteral(", sent ") + ist_clock(order.sent_at) + QStringLiteral(" IST: ");
        switch (found.result) {
        case OrderLookup::Result::Found:
            record_outcome(journal_events::found, QStringLiteral("status: ") + found.status,
                           found.order_id);
            lines << head + QStringLiteral("placed, order ") + found.order_id +
                         QStringLiteral(" (status: ") + found.status + QLatin1Char(')');
            break;
        case OrderLookup::Result::NotFound:
            record_outcome(journal_events::not_found,
                           QStringLiteral("not in the order book: not placed"));
            lines << head + QStringLiteral("not placed (not in the broker's order book)");
            break;
        case OrderLookup::Result::Unknown:
            record_outcome(journal_events::unresolved, found.why);
            lines << head + QStringLiteral("outcome unknown (") + found.why +
                         QStringLiteral("): check the order book before placing it again");
            break;
        }
    }
    // Orders that wait add to the count instead of a line of their own, so the notice has at least
    // one line whenever an order was open.
    if (waiting > 0)
        lines << QStringLiteral("%1 order(s) sent by the last session could not be looked up "
                                "(%2); they are looked up again after the next broker login.")
                     .arg(waiting)
                     .arg(book_failure);
    const QString text = QStringLiteral("Orders the last session left without an outcome:\n") +
                         lines.join(QLatin1Char('\n'));
    // Joined with bars so that the notice takes up a single log line.
    log_line(QStringLiteral("CLIENT: ") +
             text.split(QLatin1Char('\n')).join(QStringLiteral(" | ")));
    return text;
}

void start_settling_open_orders(std::shared_ptr<SessionState> session, QString run_prefix,
                                ShowOrderNotice notice_on_ui) {
    // The thread is detached, so it owns what it uses: the shared pointer keeps the session alive
    // until the pass is over.
    std::thread([session = std::move(session), run_prefix = std::move(run_prefix),
                 notice = std::move(notice_on_ui)] {
        QString text;
        try {
            text = settle_open_orders(*session, run_prefix);
        } catch (const std::exception& e) {
            // An exception leaving the thread's function would end the program. Caught here, it
            // leaves `text` empty, so it is logged and no notice appears.
            log_line(std::string("CLIENT: Open orders could not be settled: ") + e.what());
        }
        // The callback is copied into the posted function, which may run after this thread has
        // ended.
        if (!text.isEmpty() && notice)
            post_to_ui([notice, text] {
                notice(BoxKind::Warning, QStringLiteral("Orders of the Last Session"), text);
            });
    }).detach();
}

} // namespace kova
