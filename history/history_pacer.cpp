/*
 * Hands out numbered tickets and admits the one whose number matches the serving counter.
 */
#include "history_pacer.h"

namespace kova {

HistoryPacer::Turn::Turn(HistoryPacer& pacer) : pacer_(pacer) {
    std::unique_lock<std::mutex> lock(pacer_.mutex_);
    const std::uint64_t ticket = pacer_.next_ticket_++;
    pacer_.turn_changed_.wait(lock, [&] { return pacer_.serving_ == ticket; });
}

HistoryPacer::Turn::~Turn() {
    {
        std::lock_guard<std::mutex> lock(pacer_.mutex_);
        ++pacer_.serving_;
    }
    // notify_one could wake a waiter whose ticket is not next, stalling the queue.
    pacer_.turn_changed_.notify_all();
}

} // namespace kova
