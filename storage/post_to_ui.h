#pragma once

#include <functional>

namespace kova {

// Runs `fn` later on the UI thread's event loop, after `delay_ms` when given. Safe from any
// thread. A callable that touches a window captures a QPointer to it, made on the UI thread,
// and checks it when it runs.
void post_to_ui(std::function<void()> fn, int delay_ms = 0);

} // namespace kova
