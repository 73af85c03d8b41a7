#pragma once

#include "order_task.h"
#include "trade_queue.h"

#include <functional>
#include <memory>

namespace kova {

// Starts the one background thread that executes queued orders, one at a time, for the life
// of the process. It is never joined: it owns what it uses, so it may outlive the window.
void start_order_worker(std::shared_ptr<TradeQueue> queue,
                        std::function<void(const OrderTask&)> execute_order);

} // namespace kova
