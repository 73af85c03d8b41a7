#pragma once

#include "auto_trade_state.h"
#include "script_master.h"

#include <future>
#include <memory>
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

// Writes `master` as the store's "master_db" on a worker thread: encoding and writing 100,000
// entries is the slow part of a download, and the window should not wait for it. The list is
// taken by value; its strings are shared, not copied. The result says whether the file was
// written. A caller keeps the writes in order by waiting for the previous one first.
std::future<bool> save_master_in_background(std::shared_ptr<JsonStore> store,
                                            std::vector<MasterScript> master);

} // namespace kova
