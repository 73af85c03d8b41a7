#pragma once

#include "json_text.h"

#include <QString>

#include <map>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kova {

class SecretSealer;

// A string-keyed map loaded from one JSON file when it is made and written back whole after
// every change. Safe for several threads: every operation holds the store's lock, and `get`
// hands back a copy.
class JsonStore {
public:
    using Fields = std::vector<std::pair<std::string, Json>>;

    // A relative name lives in the application directory; an absolute one is used as it is.
    // With a sealer, the secret members of "broker_config" are sealed on save and opened on load.
    explicit JsonStore(const QString& name, std::shared_ptr<SecretSealer> sealer = nullptr);

    // A store that never touches a file: for names that must not become a path.
    static std::shared_ptr<JsonStore> in_memory();

    QString filename() const { return filename_; }

    void load();
    // Replaces the file atomically. false when the write failed; memory keeps the data.
    bool save();

    // A non-null value is stored under the key; null changes nothing. The file is written in
    // every case; false when that failed (memory keeps the value).
    bool put(const std::string& key, const Json& value);
    // A record made of the fields in their order; no fields changes nothing. Written in every case.
    bool put(const std::string& key, const Fields& fields);

    Json get(const std::string& key, const Json& fallback = Json()) const;
    bool exists(const std::string& key) const;

    // The members of "broker_config" that are kept sealed at rest.
    static const std::vector<std::string>& secret_fields();

private:
    JsonStore() = default;
    bool save_locked();
    void store_locked(const std::string& key, Json value);
    std::string member_text_locked(const std::string& key, const Json& value);

    QString filename_;
    bool file_backed_ = true;
    std::shared_ptr<SecretSealer> sealer_;
    mutable std::mutex mutex_;
    Json data_ = Json::object();
    // Each member's written text, kept so a put re-encodes only what it changed.
    std::vector<std::pair<std::string, std::string>> text_cache_;
    // Stored texts of "broker_config" secrets that could not be opened, by member name.
    std::map<std::string, std::string> unopened_secrets_;
};

} // namespace kova
