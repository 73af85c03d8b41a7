#pragma once

#include "signals/script_master.h"
#include "signals/user_data.h"
#include "storage/json_store.h"

#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace kova {

// Opening a user's data file: at start-up on a thread of its own (a file with a large script
// master takes a while to read, and the window must not wait for it), at a login reusing the
// store the program holds while the file is still the one it read, and writing a downloaded
// script master in the background. UI thread.
class UserStorage {
public:
    struct Opened {
        QString mobile;
        QString path;
        std::shared_ptr<JsonStore> store;
        StoredUserData stored;
    };

    ~UserStorage() { wait_for_master_save(); }

    // Reads the data file of `mobile` on a worker; `done` runs there when it has, and must
    // hand its work to the UI thread itself.
    void open_in_background(const QString& mobile, std::function<void()> done);
    // True unless a background reading is still running.
    bool background_done() const;
    // The background reading, waited for, when it was for `current_mobile` and nothing was
    // opened meanwhile (`store_open`); taken once.
    std::optional<Opened> take_background(const QString& current_mobile, bool store_open);
    // Opens the data file of `mobile` now; `current` is kept when it still holds that file.
    // A mobile that cannot name a file gets a store in memory only.
    Opened open(const QString& mobile, const std::shared_ptr<JsonStore>& current);

    // The store whose file the master list was read from or written to; while that store still
    // holds its file, the list is what the file has.
    void master_came_from(const std::shared_ptr<JsonStore>& store, bool read_now);
    void save_master(const std::shared_ptr<JsonStore>& store,
                     const std::vector<MasterScript>& list);
    void forget_master() { master_store_.reset(); }
    void wait_for_master_save();

private:
    std::future<Opened> background_;
    QString background_mobile_;
    std::weak_ptr<JsonStore> master_store_;
    std::future<bool> master_save_; // one write at a time, in order
};

} // namespace kova
