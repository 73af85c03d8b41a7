#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kova {

// Lets one history worker at a time talk to the broker, in the order they asked. A batch
// holds its turn through the request and the pause after it, so batches running side by
// side take turns and together keep the pace of one.
class HistoryPacer {
public:
    class Turn {
    public:
        explicit Turn(HistoryPacer& pacer);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        HistoryPacer& pacer_;
    };

private:
    std::mutex mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

} // namespace kova
