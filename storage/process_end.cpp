/*
 * Ends the process after flushing the output streams, which _Exit need not do.
 */
#include "process_end.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace kova {

void end_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace kova
