#pragma once

#include "link/session_state.h"
#include "order_task.h"
#include "trade_queue.h"
#include "ui/message_presenter.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace kova {

// Shows one order box; called on the UI thread.
using ShowOrderBox =
    std::function<void(MessagePresenter::Kind kind, const QString& title, const QString& text)>;

struct OrderWorkerTimings {
    std::chrono::milliseconds pause{1000}; // after every order, whatever its outcome
    // How the worker waits out the pause; empty: the thread sleeps. Tests record it instead.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Places one market order through the active broker with the credentials stored at this
// moment, logs the outcome and hands its box to `show_box_on_ui` through post_to_ui.
// Never throws.
void execute_order(const SessionState& session, const ShowOrderBox& show_box_on_ui,
                   const QString& code, const QString& name, const QString& trans_type,
                   const QString& qty, const QString& exch,
                   const QString& product_type = QStringLiteral("DELIVERY"));

// The order worker's loop: one task at a time, in queue order, each followed by the pause.
// Runs for the life of the process.
[[noreturn]] void process_trade_queue(TradeQueue& queue, const SessionState& session,
                                      const ShowOrderBox& show_box_on_ui,
                                      const OrderWorkerTimings& timings);

// Starts process_trade_queue on a background thread that is never joined; the thread shares
// ownership of what it uses, so it may outlive the window.
void start_order_worker(std::shared_ptr<TradeQueue> queue, std::shared_ptr<SessionState> session,
                        ShowOrderBox show_box_on_ui, OrderWorkerTimings timings = {});

} // namespace kova
