#pragma once

#include "link/session_state.h"
#include "order_task.h"
#include "storage/box_kind.h"
#include "storage/json_text.h"
#include "trade_queue.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace kova {

// Shows one order box; called on the UI thread.
using ShowOrderBox = std::function<void(BoxKind kind, const QString& title, const QString& text)>;

// Tells the user of an automatic order's outcome without stopping anything; called on the UI
// thread. Orders made by hand say so in a box instead.
using ShowOrderNotice = ShowOrderBox;

struct OrderWorkerTimings {
    std::chrono::milliseconds pause{1000}; // after every order, whatever its outcome
    // How the worker waits out the pause and a lookup's deadline; empty: the thread sleeps.
    // Tests record it instead.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Called as an order is about to be sent, its "queued" line on disk and its "sent" line
    // not yet written; tests stop the program there.
    std::function<void(const OrderTask&)> before_send;
};

// Places one market order through the active broker with the credentials stored at this
// moment, logs the outcome and hands its box to `show_box_on_ui` through post_to_ui. Nothing
// is sent before the task's "queued" line and its "sent" line are on disk; a task made for
// another user than the one whose data is open is refused. An order that is not placed is
// reported once: in a box when it was made by hand, through `notice_on_ui` when it was
// automatic (a box when there is no notice). An answer that is neither the broker's success
// nor its refusal (no answer, a gateway's time-out, HTTP 408, 429 or 5xx) leaves the outcome
// unknown: the order is then looked up in the broker's order book once the request's
// deadline has passed. Never throws.
void execute_order(const SessionState& session, const ShowOrderBox& show_box_on_ui,
                   const OrderTask& task, const ShowOrderNotice& notice_on_ui = {},
                   const QString& product_type = QStringLiteral("DELIVERY"),
                   const OrderWorkerTimings& timings = {});
// A manual order for the user whose data is open.
void execute_order(const SessionState& session, const ShowOrderBox& show_box_on_ui,
                   const QString& code, const QString& name, const QString& trans_type,
                   const QString& qty, const QString& exch,
                   const QString& product_type = QStringLiteral("DELIVERY"));

// A journal line of one event of the task: who made it, the script, side and quantity; the
// product and broker are the caller's to fill when it knows better.
JournalEntry journal_entry(const OrderTask& task, const QString& event,
                           const QString& detail = QString());

// What a broker's answer to an order request says, unmasked.
struct OrderOutcome {
    enum class Kind { Placed, Refused, Unknown };
    Kind kind = Kind::Unknown;
    QString order_id;
    QString reason; // why it was refused, or why the answer tells nothing
    bool placed() const { return kind == Kind::Placed; }
};
// Angel One: an order id text of more than two characters, or `status` true with
// data.orderid, is placed; `status` false with a message is the broker's refusal. HTTP 408,
// 429 and 5xx, and any other answer, tell nothing of the order.
OrderOutcome angel_order_outcome(const Json& answer, int http_status = 200);
// Sharekhan: `status` (else `responseCode`) "200" with a data.orderId other than "0" is placed;
// a status with a reason (data.errormsg, else message) is the broker's refusal. HTTP 408, 429
// and 5xx, and any other answer, tell nothing of the order.
OrderOutcome sharekhan_order_outcome(const Json& answer, int http_status = 200);

// An order as every text names it: "BUY 1 SBIN (DELIVERY) at market".
QString order_name(const OrderTask& task, const QString& product = QStringLiteral("DELIVERY"));

// The order worker's loop: one task at a time, in queue order, each followed by the pause.
// An automatic task that waited longer than trading/max_order_age_seconds is not sent.
// Runs for the life of the process.
[[noreturn]] void process_trade_queue(TradeQueue& queue, const SessionState& session,
                                      const ShowOrderBox& show_box_on_ui,
                                      const OrderWorkerTimings& timings,
                                      const ShowOrderNotice& notice_on_ui = {});

// Starts process_trade_queue on a background thread that is never joined; the thread shares
// ownership of what it uses, so it may outlive the window.
void start_order_worker(std::shared_ptr<TradeQueue> queue, std::shared_ptr<SessionState> session,
                        ShowOrderBox show_box_on_ui, OrderWorkerTimings timings = {},
                        ShowOrderNotice notice_on_ui = {});

} // namespace kova
