#pragma once

namespace kova {

// Ends the process with `code` once the window is gone. Workers are never waited for (an order,
// a poll or a history request may still be in flight), and the library globals that exit-time
// destructors tear down are still in use by them, so the process ends here without running
// those destructors. Everything the program writes is on disk already; only the standard
// streams are flushed.
[[noreturn]] void end_process(int code);

} // namespace kova
