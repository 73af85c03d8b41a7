/*
 * Turns the window's settings into jobs for one worker thread, so callers hand a change over and
 * go on without touching the disk. A save first resolves the user's file from the mobile, and a
 * mobile that is empty or cannot name a file makes it do nothing. What a job needs is copied or
 * shared into it beforehand. Reading a consent is the exception: it waits for the worker and then
 * reads the file on the calling thread.
 */
#include "settings_keeper.h"

#include "storage/user_files.h"

namespace kova {

namespace {

// The settings file of a user whose mobile can name files; empty otherwise.
QString settings_path(const QString& mobile) {
    if (mobile.isEmpty() || !mobile_is_safe_for_file_names(mobile))
        return QString();
    return get_json_path(settings_file_name(mobile));
}

const char* const consent_key = "plain_link_consent";

} // namespace

void SettingsKeeper::save_config(const Config& c) {
    const QString path = settings_path(c.mobile);
    if (path.isEmpty())
        return;
    // Copied out of the Config here, so the job owns its data and the caller may change or drop
    // the Config at once.
    JsonStore::Fields config{
        {"ip", c.ip.toStdString()},
        {"mobile", c.mobile.toStdString()},
        {"broker", c.broker.toStdString()},
        {"inv_strategy", c.inv_strategy.toStdString()},
        {"intra_strategy", c.intra_strategy.toStdString()},
    };
    worker_.post(
        [path, loader = get_json_path(loader_file_name()), config = std::move(config),
         mobile = c.mobile.toStdString()] {
            JsonStore(path).put("config", config);
            JsonStore(loader).put("meta", JsonStore::Fields{{"last_mobile", mobile}});
        },
        "settings:" + path.toStdString());
}

void SettingsKeeper::save_auto_trade(const std::shared_ptr<JsonStore>& store,
                                     const AutoTradeState& state) {
    if (!store)
        return;
    JsonStore::Fields entries;
    for (const auto& [code, strategies] : state.scripts())
        entries.emplace_back(to_std(code), AutoTradeState::strategies_json(strategies));
    // With no scripts in the state nothing is posted, and the stored switches stay as they are.
    if (entries.empty())
        return;
    // The job shares ownership of the store, which therefore lives until the write is done even if
    // the user changes meanwhile.
    worker_.post([store, entries = std::move(entries)] { store->put("auto_trade", entries); },
                 "auto_trade:" + store->filename().toStdString());
}

void SettingsKeeper::put_setting(const QString& mobile, const std::string& key, const Json& value) {
    const QString path = settings_path(mobile);
    if (!path.isEmpty())
        worker_.post([path, key, value] { JsonStore(path).put(key, value); });
}

std::optional<bool> SettingsKeeper::plain_link_consent(const QString& mobile, const QString& url) {
    const QString path = settings_path(mobile);
    if (path.isEmpty())
        return std::nullopt;
    // An answer given a moment ago may still be queued; without the wait the file would say
    // nothing and the user would be asked again.
    wait();
    const Json kept = JsonStore(path).get(consent_key);
    const auto it = kept.is_object() ? kept.find(to_std(url)) : kept.end();
    // Anything but a stored true or false counts as not asked yet.
    if (!kept.is_object() || it == kept.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

void SettingsKeeper::keep_plain_link_consent(const QString& mobile, const QString& url, bool yes) {
    const QString path = settings_path(mobile);
    if (path.isEmpty())
        return;
    // Reading and changing the answers both happen inside the job, so two answers given in quick
    // succession build on each other; read on the calling thread, the second would start from a
    // file without the first.
    worker_.post([path, url = to_std(url), yes] {
        JsonStore settings(path);
        Json consent = settings.get(consent_key, Json::object());
        // A stored value of another type is replaced by an empty object, since only an object can
        // be keyed by URL.
        if (!consent.is_object())
            consent = Json::object();
        consent[url] = yes;
        settings.put(consent_key, consent);
    });
}

} // namespace kova
