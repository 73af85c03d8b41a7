#pragma once

#include "order_task.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace kova {

// Unbounded first-in-first-out queue of orders: the UI thread puts, the order worker takes.
class TradeQueue {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Tests pass a settable clock; it dates every task put and tells the worker how long one
    // waited.
    explicit TradeQueue(Clock clock = {}) : clock_(std::move(clock)) {}

    std::chrono::steady_clock::time_point now() const {
        return clock_ ? clock_() : std::chrono::steady_clock::now();
    }

    void put(OrderTask task) {
        task.handed_over = now();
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

    // Takes out, in queue order, every task not yet taken that `pred` picks.
    template <typename Pred> std::vector<OrderTask> take_all_if(Pred pred) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<OrderTask> taken;
        std::deque<OrderTask> kept;
        for (OrderTask& task : tasks_) {
            if (pred(task))
                taken.push_back(std::move(task));
            else
                kept.push_back(std::move(task));
        }
        tasks_.swap(kept);
        return taken;
    }

    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_.size();
    }

private:
    Clock clock_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<OrderTask> tasks_;
};

} // namespace kova
