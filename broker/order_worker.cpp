#include "order_worker.h"

#include "storage/log.h"

#include <exception>
#include <thread>

namespace kova {

void start_order_worker(std::shared_ptr<TradeQueue> queue,
                        std::function<void(const OrderTask&)> execute_order) {
    std::thread([queue = std::move(queue), execute_order = std::move(execute_order)] {
        for (;;) {
            const OrderTask task = queue->take();
            try {
                execute_order(task);
            } catch (const std::exception& e) {
                log_line(std::string("CLIENT: Order worker error: ") + e.what());
            } catch (...) {
                log_line(std::string("CLIENT: Order worker error: unknown failure"));
            }
        }
    }).detach();
}

} // namespace kova
