/*
 * A one-place handoff between two threads: offer() fills the place and may issue a token, and
 * take() empties it for the newest token.
 */
#include "snapshot_slot.h"

#include <utility>

namespace kova {

quint64 SnapshotSlot::offer(Json snapshot) {
    std::optional<Json> replaced; // a multi-megabyte value is freed outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_) {
        replaced = std::move(waiting_);
        ++superseded_;
    }
    waiting_ = std::move(snapshot);
    if (wake_open_)
        return 0;
    wake_open_ = true;
    return ++last_token_;
}

void SnapshotSlot::note_other_posted() {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_open_ = false;
}

std::optional<Json> SnapshotSlot::take(quint64 token) {
    std::lock_guard<std::mutex> lock(mutex_);
    // If offers issued tokens 1 and 2, take(1) returns nothing and leaves the value for take(2).
    if (token != last_token_)
        return std::nullopt;
    wake_open_ = false;
    std::optional<Json> out = std::move(waiting_);
    waiting_.reset();
    return out;
}

} // namespace kova
