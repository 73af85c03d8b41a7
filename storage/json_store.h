#pragma once

#include "json_text.h"

#include <QByteArray>
#include <QString>

#include <map>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct stat;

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
    // The same, taking the value over instead of copying it.
    bool put(const std::string& key, Json&& value);
    // A record made of the fields in their order; no fields changes nothing. Written in every case.
    bool put(const std::string& key, const Fields& fields);

    Json get(const std::string& key, const Json& fallback = Json()) const;
    bool exists(const std::string& key) const;
    // Hands the value under the key (nullptr when missing) to `reader` while holding the lock,
    // so that a large value is read in place instead of copied. `reader` must not call back
    // into the store.
    void read(const std::string& key, const std::function<void(const Json*)>& reader) const;

    // Whether memory holds exactly what the file holds: the last load or save succeeded and the
    // file is still the one it read or wrote (same inode, size and modification time).
    bool matches_file() const;

    // Whether the secret members of "broker_config" reach the file: sealed, or in a store that
    // seals nothing. A sealer without a key writes them empty.
    bool secrets_kept() const;

    // The members of "broker_config" that are kept sealed at rest.
    static const std::vector<std::string>& secret_fields();

private:
    JsonStore() = default;
    bool save_locked();
    void store_locked(const std::string& key, Json value);
    std::string member_text_locked(const std::string& key, const Json& value);
    void remember_file_locked(const struct stat& st);
    void set_aside_locked(const QByteArray& path, const std::string& why);
    void report_save_failure_locked(const std::string& why);

    QString filename_;
    bool file_backed_ = true;
    std::shared_ptr<SecretSealer> sealer_;
    mutable std::mutex mutex_;
    Json data_ = Json::object();
    // Each member's written text, kept so a put re-encodes only what it changed.
    std::vector<std::pair<std::string, std::string>> text_cache_;
    // The file as last read or written; valid only while in_sync_.
    bool in_sync_ = false;
    unsigned long long file_dev_ = 0, file_ino_ = 0;
    long long file_size_ = 0, file_mtime_ns_ = 0;
    // The "broker_config" secrets as the file held them and as they opened, by member name.
    struct AsRead {
        std::string stored, opened;
    };
    std::map<std::string, AsRead> as_read_;
    // Why the file at the path must not be replaced; empty when it may be.
    std::string hold_file_;
    std::string last_save_failure_;
};

} // namespace kova
