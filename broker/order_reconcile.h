#pragma once

#include "link/session_state.h"
#include "order_worker.h"
#include "storage/order_journal.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

namespace kova {

// An order of an earlier run of the program that its journal leaves without an outcome: the
// run ended (or crashed) after the order was queued, sent or found unanswered.
struct OpenOrder {
    JournalEntry queued; // the order as its first line describes it
    QDateTime sent_at;   // when its "sent" line was written; invalid when it never was
    QString last_event;
};

// Tagged orders whose last line is queued, sent or unknown, in journal order; the orders of
// the run whose tags start with `run_prefix` are this run's own and are left to it.
std::vector<OpenOrder> open_orders(const std::vector<JournalEntry>& entries,
                                   const QString& run_prefix);

// Settles the open orders of earlier runs once: an order never sent is recorded as dropped;
// a sent one of today is looked up in the broker's order book (read once) and its outcome
// appended; one of an earlier day, which the book no longer lists, is recorded as
// unresolved. When the book cannot be read nothing is recorded for the sent ones, so they are
// looked up again after the next broker login. Returns the text of the one notice that names
// them all; empty when nothing was open.
QString settle_open_orders(const SessionState& session, const QString& run_prefix,
                           const QDateTime& now = QDateTime::currentDateTimeUtc());

// The same on a thread of its own; the notice reaches `notice_on_ui` on the UI thread.
void start_settling_open_orders(std::shared_ptr<SessionState> session, QString run_prefix,
                                ShowOrderNotice notice_on_ui);

} // namespace kova
