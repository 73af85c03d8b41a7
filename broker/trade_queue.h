#pragma once

#include "order_task.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace kova {

// Unbounded first-in-first-out queue of orders: the UI thread puts, the order worker takes.
class TradeQueue {
public:
    void put(OrderTask task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    }

    // Blocks until a task is there.
    OrderTask take() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !tasks_.empty(); });
        OrderTask task = std::move(tasks_.front());
        tasks_.pop_front();
        return task;
    }

    // Drops every task not yet taken; returns how many there were.
    size_t clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t dropped = tasks_.size();
        tasks_.clear();
        return dropped;
    }

    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<OrderTask> tasks_;
};

} // namespace kova
