#pragma once

#include "signals/auto_trade_state.h"
#include "storage/json_store.h"
#include "storage/serial_worker.h"

#include <QString>

#include <memory>
#include <optional>

namespace kova {

// The user's small files as the window changes them: the settings and loader files, the
// automatic-trading switches in the data file, the window's place and the answers about plain
// links. Every write goes to one thread of its own, in order, so a refresh never waits for the
// disk and two writes of one file never cross; the newest of a burst is written once.
class SettingsKeeper {
public:
    struct Config {
        QString mobile, ip, broker, inv_strategy, intra_strategy;
    };

    // The settings file's "config" and the loader's last mobile.
    void save_config(const Config& config);
    // The data file's "auto_trade"; an empty map is not written, so a stored one is not emptied.
    void save_auto_trade(const std::shared_ptr<JsonStore>& store, const AutoTradeState& state);
    // One member of the user's settings file.
    void put_setting(const QString& mobile, const std::string& key, const Json& value);

    // Whether the user let the broker login details cross a plain link to `url`; nothing when
    // not asked yet. Waits for the writes on their way.
    std::optional<bool> plain_link_consent(const QString& mobile, const QString& url);
    void keep_plain_link_consent(const QString& mobile, const QString& url, bool yes);

    // Blocks until every write handed over so far is on disk.
    void wait() { worker_.flush(); }

private:
    SerialWorker worker_;
};

} // namespace kova
