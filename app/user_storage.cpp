#include "user_storage.h"

#include "storage/log.h"
#include "storage/secret_vault.h"
#include "storage/user_files.h"

#include <chrono>

namespace kova {

void UserStorage::open_in_background(const QString& mobile, std::function<void()> done) {
    const QString path = get_json_path(data_file_name(mobile));
    background_mobile_ = mobile;
    background_ = std::async(std::launch::async, [mobile, path, done = std::move(done)] {
        Opened opened{mobile, path, std::make_shared<JsonStore>(path, default_secret_sealer()), {}};
        opened.stored = read_user_data(*opened.store);
        if (done)
            done();
        return opened;
    });
}

bool UserStorage::background_done() const {
    return !background_.valid() ||
           background_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::optional<UserStorage::Opened> UserStorage::take_background(const QString& current_mobile,
                                                                bool store_open) {
    if (!background_.valid())
        return std::nullopt;
    Opened opened = background_.get();
    // Another user may have been opened meanwhile; that one's state stays.
    if (background_mobile_ != current_mobile || store_open)
        return std::nullopt;
    return opened;
}

UserStorage::Opened UserStorage::open(const QString& mobile,
                                      const std::shared_ptr<JsonStore>& current) {
    // The file must hold the last download before anything reads it.
    wait_for_master_save();
    Opened opened{mobile, get_json_path(data_file_name(mobile)), nullptr, {}};
    if (mobile_is_safe_for_file_names(mobile)) {
        // Nothing else writes a user's data file while the program runs, so the store that
        // start-up opened still holds the file as long as the file is the one it last read or
        // wrote; reading it again would only repeat the wait.
        if (current && current->filename() == opened.path && current->matches_file())
            opened.store = current;
        else
            opened.store = std::make_shared<JsonStore>(opened.path, default_secret_sealer());
    } else {
        log_line(QStringLiteral("CLIENT: Mobile cannot be part of a file name; nothing of this "
                                "user is stored on disk."));
        opened.store = JsonStore::in_memory();
    }
    // Turning 100,000 stored entries into the list again is the one slow part of reopening.
    const bool master_current =
        master_store_.lock() == opened.store && opened.store->matches_file();
    opened.stored = read_user_data(*opened.store, !master_current);
    return opened;
}

void UserStorage::master_came_from(const std::shared_ptr<JsonStore>& store, bool read_now) {
    if (read_now)
        master_store_ = store;
    else if (master_store_.lock() != store)
        master_store_.reset();
}

void UserStorage::save_master(const std::shared_ptr<JsonStore>& store,
                              const std::vector<MasterScript>& list) {
    wait_for_master_save();
    master_save_ = save_master_in_background(store, list);
    master_store_ = store;
}

void UserStorage::wait_for_master_save() {
    if (master_save_.valid())
        master_save_.get();
}

} // namespace kova
