#pragma once

#include "script_catalog.h"
#include "storage/json_text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kova::demo {

// History work the server hands to clients, in the shapes clients receive it.
// ANGELONE users get the interval names their broker takes, others plain minutes.
Json build_history_request(std::int64_t row_index, const CatalogScript& script,
                           const std::string& broker);
// The first task keeps a five-part list id, the second a four-part one; the rest
// alternate. Row indices count up from `first_row_index`.
Json build_history_batch(std::int64_t first_row_index, const std::vector<CatalogScript>& scripts,
                         const std::string& broker);

// What a "history_task_response" says, or why its shape is wrong.
struct HistoryAnswer {
    bool well_formed = false;
    Json row_index;      // the echoed `server_row_index`, when it could be read
    std::string summary; // "success, 75 candles", "error: No Broker Login", or the fault
};
HistoryAnswer check_history_answer(const Json& message);

} // namespace kova::demo
