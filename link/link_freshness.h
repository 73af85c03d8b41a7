#pragma once

#include <QString>

namespace kova {

// Whether the prices on show are live: the link is up and the server sent a snapshot since it
// came up, no longer ago than the limit. Times are wall-clock seconds since the epoch.
class LinkFreshness {
public:
    static constexpr double stale_after_seconds = 10.0;

    void connected(double now);
    void disconnected(double now);
    void snapshot_received(double now);

    bool live(double now) const;
    bool any_snapshot() const { return last_snapshot_ >= 0; }
    // What the dashboard says while prices are not live; empty while they are.
    QString banner(double now) const;

private:
    bool up_ = false;
    double changed_at_ = -1; // when the link last came up or went down; -1 never
    double last_snapshot_ = -1;
    bool snapshot_since_up_ = false;
};

} // namespace kova
