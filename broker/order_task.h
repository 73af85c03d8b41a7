#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>

namespace kova {

// One market order waiting for the order worker.
struct OrderTask {
    QString code;
    QString name;
    QString trans_type; // "BUY" or "SELL"
    QString qty;
    QString exch;
    QString src;       // the strategy key of an automatic order; empty for one made by hand
    QString mobile;    // the user it was made for; only that user's credentials may place it
    bool test = false; // the "Test Buy" button's order
    // The client's own name for the order, on every journal line of it and, where the broker
    // keeps one, on the order itself.
    QString tag{};
    // An automatic order's signal and when its entry recorded it: the "queued" line carries
    // them, so the entry's new state is on disk before the order can leave.
    QString signal{};
    QDateTime signal_time{};
    QString from_signal{}; // what the entry held before: taken back if the order never goes
    // The ticket of the "queued" line; the worker sends nothing before that line is written.
    std::uint64_t journal_ticket = 0;
    // When the task was put on the queue, by the queue's clock.
    std::chrono::steady_clock::time_point handed_over{};

    // Who made it, as the journal names it.
    QString source() const {
        if (!src.isEmpty())
            return src;
        return test ? QStringLiteral("test") : QStringLiteral("manual");
    }
};

} // namespace kova
