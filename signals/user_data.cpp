/*
 * Moves a user's stored data between the JSON store and memory. Reading copies the
 * automatic-trading state, then visits the larger master and snapshot records through callbacks
 * and takes over just the parts needed. Writing hands the master list to a worker thread, which
 * encodes it and stores it.
 */
#include "user_data.h"

#include "storage/json_store.h"

namespace kova {

StoredUserData read_user_data(const JsonStore& store, bool read_master) {
    StoredUserData out;
    const Json auto_trade = store.get("auto_trade");
    if (auto_trade.is_object())
        out.auto_trade = AutoTradeState::from_json(auto_trade);
    store.read("master_db", [&](const Json* master) {
        if (!master || !read_master)
            return;
        static const Json no_entries = Json::array();
        const auto data = master->is_object() ? master->find("data") : master->end();
        const bool has_data = master->is_object() && data != master->end();
        // A stored master without "data" gives an engaged optional made from an empty array,
        // unlike a missing record, which leaves nullopt.
        out.master = master_from_stored(has_data ? *data : no_entries);
    });
    store.read("cached_data", [&](const Json* cached) {
        if (!cached || !cached->is_object())
            return;
        const auto snapshot = cached->find("script_data");
        if (snapshot != cached->end() && snapshot->is_array() && !snapshot->empty())
            out.snapshot = *snapshot;
    });
    return out;
}

} // namespace kova

namespace kova {

std::future<bool> save_master_in_background(std::shared_ptr<JsonStore> store,
                                            std::vector<MasterScript> master) {
    // A future from std::async waits in its destructor, so dropping the result blocks the caller
    // until the write ends.
    return std::async(std::launch::async,
                      [store = std::move(store), master = std::move(master)]() mutable {
                          Json record = Json::object();
                          record["data"] = master_to_stored(master);
                          // Releases this copy of the list before the write, so it is not held
                          // beside the encoded record.
                          master = {};
                          return store->put("master_db", std::move(record));
                      });
}

} // namespace kova
