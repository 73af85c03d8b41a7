#pragma once
#include <mutex>

namespace kova {

// Qt's event queue orders a post before its delivery with a futex of its own, which
// ThreadSanitizer cannot see when Qt itself is not built for it: every callable handed to
// another thread through the queue would be reported as a race. In those builds a lock held
// across the post and taken again when the callable starts shows the same order; elsewhere both
// are empty. The poster must not wait for the receiver while holding it.
#if defined(__SANITIZE_THREAD__)
inline std::mutex& queue_handoff_mutex() {
    static std::mutex m;
    return m;
}
class QueueHandoffPost {
public:
    QueueHandoffPost() : lock_(queue_handoff_mutex()) {}

private:
    std::lock_guard<std::mutex> lock_;
};
inline void queue_handoff_received() {
    std::lock_guard<std::mutex> lock(queue_handoff_mutex());
}
#else
class QueueHandoffPost {
public:
    QueueHandoffPost() {} // user-provided: a scoped guard is not an unused variable
    ~QueueHandoffPost() {}
};
inline void queue_handoff_received() {}
#endif

} // namespace kova
