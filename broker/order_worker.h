#pragma once

#include "link/session_state.h"
#include "order_task.h"
#include "storage/json_text.h"
#include "trade_queue.h"
#include "ui/message_presenter.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace kova {

// Shows one order box; called on the UI thread.
using ShowOrderBox =
    std::function<void(MessagePresenter::Kind kind, const QString& title, const QString& text)>;

// Tells the user, without stopping anything, that an automatic order was not placed; called
// on the UI thread. Orders made by hand say so in a box instead.
using ShowOrderNotice = std::function<void(const QString& text)>;

struct OrderWorkerTimings {
    std::chrono::milliseconds pause{1000}; // after every order, whatever its outcome
    // How the worker waits out the pause; empty: the thread sleeps. Tests record it instead.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// How far before an unanswered order request an order-book row may be dated and still be
// taken for that order: the broker's clock and ours need not agree to the second.
inline constexpr std::chrono::seconds order_lookup_clock_skew{60};

// Places one market order through the active broker with the credentials stored at this
// moment, logs the outcome and hands its box to `show_box_on_ui` through post_to_ui. A task
// made for another user than the one whose data is open is refused. An order that is not
// placed is reported once: in a box when it was made by hand, through `notice_on_ui` when it
// was automatic (a box when there is no notice). A request that may have reached the broker
// without an answer is looked up in the broker's order book. Never throws.
void execute_order(const SessionState& session, const ShowOrderBox& show_box_on_ui,
                   const OrderTask& task, const ShowOrderNotice& notice_on_ui = {},
                   const QString& product_type = QStringLiteral("DELIVERY"));
// A manual order for the user whose data is open.
void execute_order(const SessionState& session, const ShowOrderBox& show_box_on_ui,
                   const QString& code, const QString& name, const QString& trans_type,
                   const QString& qty, const QString& exch,
                   const QString& product_type = QStringLiteral("DELIVERY"));

// A journal line of one event of the task: who made it, the script, side and quantity; the
// product and broker are the caller's to fill when it knows better.
JournalEntry journal_entry(const OrderTask& task, const QString& event,
                           const QString& detail = QString());

// Finds the order that an unanswered request may have placed: the newest row of the broker's
// order book for this script and side dated no earlier than `since`. Rows are read in either
// broker's form (Angel One: symboltoken, transactiontype, updatetime/exchtime as
// dd-MMM-yyyy HH:mm:ss; Sharekhan: scripCode, buySell, orderDateTime/exchDateTime as
// yyyy-MM-dd HH:mm:ss.S), their times in Indian time.
struct OrderLookup {
    enum class Result { Found, NotFound, Undated };
    Result result = Result::NotFound;
    QString order_id;
    QString status;
};
OrderLookup find_order_in_book(const Json& rows, const QString& code, const QString& trans_type,
                               const QDateTime& since);

// What a broker's answer to an order request says, unmasked.
struct OrderOutcome {
    bool placed = false;
    QString order_id;
    QString reason; // why it was not placed
};
// Angel One: an order id text of more than two characters, or status true with data.orderid.
OrderOutcome angel_order_outcome(const Json& answer);
// Sharekhan, for an answer that is a non-empty object: status (else responseCode) "200" and a
// data.orderId other than "0"; the reason is data.errormsg, else message.
OrderOutcome sharekhan_order_outcome(const Json& answer);

// The rows of an order book answer; a refusal (other than Angel One's "no orders today")
// throws std::runtime_error.
Json angel_book_rows(const Json& book);
Json sharekhan_book_rows(const Json& book);

// The order worker's loop: one task at a time, in queue order, each followed by the pause.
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
