#pragma once

#include "auto_trade_state.h"
#include "script_master.h"

#include <optional>
#include <vector>

namespace kova {

class JsonStore;

// What a user's data file gives the session when it opens.
struct StoredUserData {
    AutoTradeState auto_trade;
    // nullopt when the file holds no `master_db`: the master in memory stays as it is.
    std::optional<std::vector<MasterScript>> master;
    // nullopt when the file holds no snapshot, or an empty one.
    std::optional<Json> snapshot;
};

// Without `read_master` the master is left out (nullopt), for a caller that already holds what
// the store's file has.
StoredUserData read_user_data(const JsonStore& store, bool read_master = true);

} // namespace kova
