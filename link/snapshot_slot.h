#pragma once

#include "storage/json_text.h"

#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <optional>

namespace kova {

// Hands signal snapshots from the link thread to the UI thread without a backlog. Each
// snapshot is complete, so a newer one replaces the one still waiting: at most one is kept,
// however far the UI thread falls behind.
//
// The link thread posts a wake-up (carrying a token) for a waiting snapshot, and posts every
// other message as it comes; both reach the UI thread in posting order. A snapshot joins the
// wake-up already posted only while no other message was posted after that wake-up, so what
// is handed over keeps the order in which it arrived: a snapshot never overtakes a message
// that arrived before it, and other messages are never held back or reordered.
class SnapshotSlot {
public:
    // Link thread, for each snapshot: the token of a wake-up to post, or 0 when the wake-up
    // already posted will hand this one over.
    quint64 offer(Json snapshot);
    // Link thread, once another message has been posted: later snapshots need a wake-up of
    // their own, behind it.
    void note_other_posted();
    // UI thread, for the wake-up `token`: the waiting snapshot, unless a later wake-up owns it.
    std::optional<Json> take(quint64 token);
    // Snapshots replaced while waiting, since the start.
    quint64 superseded() const { return superseded_; }

private:
    std::mutex mutex_;
    std::optional<Json> waiting_; // owned by the wake-up last_token_
    quint64 last_token_ = 0;
    // The last wake-up is neither taken nor followed by another message.
    bool wake_open_ = false;
    std::atomic<quint64> superseded_{0};
};

} // namespace kova
