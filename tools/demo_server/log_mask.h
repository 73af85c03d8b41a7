#pragma once

#include "storage/json_text.h"

namespace kova::demo {

// A copy fit for the log: the value of every password, token, key or secret member, at any
// depth, is replaced by asterisks. Empty values stay empty so the log still shows they were.
Json masked_for_log(const Json& message);

} // namespace kova::demo
