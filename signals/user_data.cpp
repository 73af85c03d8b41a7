#include "user_data.h"

#include "storage/json_store.h"

namespace kova {

StoredUserData read_user_data(const JsonStore& store) {
    StoredUserData out;
    const Json auto_trade = store.get("auto_trade");
    if (auto_trade.is_object())
        out.auto_trade = AutoTradeState::from_json(auto_trade);
    if (store.exists("master_db")) {
        const Json master = store.get("master_db");
        const auto data = master.is_object() ? master.find("data") : master.end();
        out.master = master_from_stored(
            (master.is_object() && data != master.end()) ? *data : Json::array());
    }
    const Json cached = store.get("cached_data");
    if (cached.is_object()) {
        const auto snapshot = cached.find("script_data");
        if (snapshot != cached.end() && snapshot->is_array() && !snapshot->empty())
            out.snapshot = *snapshot;
    }
    return out;
}

} // namespace kova
