#include "json_store.h"

#include "log.h"
#include "private_file.h"
#include "secret_sealer.h"
#include "user_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {

namespace {

const char* const k_broker_config = "broker_config";

// The member as it appears in the whole document: one level deeper than on its own.
// Strings never hold a raw line break, so every break in the text is a layout break.
// The member as it appears in the whole document: one level deeper than on its own.
std::string encode_member(const std::string& key, const Json& value) {
    std::string out = "\n    ";
    out += to_file_text(Json(key));
    out += ": ";
    append_file_text(out, value, 1);
    return out;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool read_all(int fd, std::string& out, const struct stat& st, int& err) {
    err = 0;
    if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
        return false;
    }
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            return false;
        }
        if (n == 0)
            return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

void sync_directory_of(const QByteArray& path) {
    const int slash = path.lastIndexOf('/');
    const QByteArray dir = slash <= 0 ? QByteArray(slash == 0 ? "/" : ".") : path.left(slash);
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

JsonStore::JsonStore(const QString& name, std::shared_ptr<SecretSealer> sealer)
    : sealer_(std::move(sealer)) {
    filename_ =
        QFileInfo(name).isAbsolute() ? name : QDir(application_dir()).absoluteFilePath(name);
    // A save that was killed leaves its temporary file behind; nobody else will remove it.
    for (const QByteArray& temp : remove_stale_temps_beside(QFile::encodeName(filename_)))
        log_line("CLIENT: Removed " + QFile::decodeName(temp).toStdString() +
                 ", left by a save that did not finish.");
    load();
}

std::shared_ptr<JsonStore> JsonStore::in_memory() {
    std::shared_ptr<JsonStore> store(new JsonStore());
    store->file_backed_ = false;
    return store;
}

const std::vector<std::string>& JsonStore::secret_fields() {
    // "api_key" and "secret_key" are the older names of "api_key_val" and "secret". Never
    // destroyed: workers still reading a store at exit use it.
    static const auto* fields =
        new std::vector<std::string>{"password",     "api_key_val", "secret",    "totp_secret",
                                     "access_token", "api_key",     "secret_key"};
    return *fields;
}

void JsonStore::load() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_backed_)
        return;
    const QByteArray path = QFile::encodeName(filename_);
    struct stat st {};
    std::string refused;
    const int fd = open_private_for_read(path, st, refused);
    const int open_err = errno;
    if (fd < 0 && refused.empty() && (open_err == ENOENT || open_err == ENOTDIR))
        return; // no file: memory stays as it is

    in_sync_ = false;
    hold_file_.clear();
    std::string text;
    std::optional<Json> parsed;
    std::string unreadable; // why the file gives no data; empty when it does
    if (!refused.empty()) {
        // Neither read nor, later, replaced: it may not be the user's own file at all.
        hold_file_ = refused;
        log_line("CLIENT: " + filename_.toStdString() +
                 " is neither read nor replaced: " + refused + ".");
    } else if (fd < 0) {
        unreadable = error_text(open_err);
    } else {
        int read_err = 0;
        if (!read_all(fd, text, st, read_err))
            unreadable = read_err == EINVAL ? "it is not a regular file" : error_text(read_err);
        else if (!(parsed = parse_json(text)))
            unreadable = "it is not valid JSON";
        else if (!parsed->is_object())
            unreadable = "it does not hold a JSON object";
        else
            remember_file_locked(st);
    }
    if (fd >= 0)
        ::close(fd);
    if (!unreadable.empty()) {
        parsed.reset();
        text.clear();
        set_aside_locked(path, unreadable);
    }
    data_ = parsed ? std::move(*parsed) : Json::object();
    as_read_.clear();

    if (sealer_) {
        const auto record = data_.find(k_broker_config);
        if (record != data_.end() && record->is_object()) {
            for (const auto& field : secret_fields()) {
                const auto member = record->find(field);
                if (member == record->end() || !member->is_string())
                    continue;
                std::string stored = member->get<std::string>();
                *member = sealer_->open(field, stored);
                // Kept so that a secret this run cannot open, or cannot seal again, is written
                // back as it was rather than wiped.
                as_read_[field] = {std::move(stored), member->get<std::string>()};
            }
        }
    }

    text_cache_.clear();
    text_cache_.reserve(data_.size());
    // A file this store wrote already holds each member's text; taking it saves re-encoding
    // what was just parsed. Anything written by other hands is re-encoded, as it will be saved.
    std::optional<std::vector<FileMember>> members;
    if (parsed)
        members = split_canonical_file(text);
    if (members && members->size() != data_.size())
        members.reset();
    size_t index = 0;
    for (auto it = data_.begin(); it != data_.end(); ++it, ++index) {
        const bool sealed = sealer_ && it.key() == k_broker_config;
        if (members && !sealed && (*members)[index].key == to_file_text(Json(it.key())))
            text_cache_.emplace_back(it.key(), std::string((*members)[index].text));
        else
            text_cache_.emplace_back(it.key(), member_text_locked(it.key(), it.value()));
    }
}

namespace {

struct FileIdentity {
    unsigned long long dev = 0, ino = 0;
    long long size = 0, mtime_ns = 0;
};

FileIdentity identity_of(const struct stat& st) {
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
            static_cast<long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

} // namespace

// A file that gives no data is moved out of the way before anything can be written over it,
// so the user's credentials, switches and script master in it can still be recovered by hand.
void JsonStore::set_aside_locked(const QByteArray& path, const std::string& why) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return; // a directory or a device: no save can replace it anyway
    std::string error;
    const QByteArray aside = move_aside(path, "unreadable", error);
    if (aside.isEmpty()) {
        hold_file_ = "it could not be read and could not be moved aside";
        log_line("CLIENT: " + filename_.toStdString() + " cannot be read (" + why +
                 ") nor moved aside (" + error + "); it is left as it is and not replaced.");
        return;
    }
    sync_directory_of(path);
    log_line("CLIENT: " + filename_.toStdString() + " cannot be read (" + why +
             "); it is kept as " + QFile::decodeName(aside).toStdString() +
             " and the store starts empty.");
}

void JsonStore::remember_file_locked(const struct stat& st) {
    const FileIdentity id = identity_of(st);
    in_sync_ = true;
    file_dev_ = id.dev;
    file_ino_ = id.ino;
    file_size_ = id.size;
    file_mtime_ns_ = id.mtime_ns;
}

bool JsonStore::matches_file() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_backed_ || !in_sync_)
        return false;
    struct stat st {};
    if (::lstat(QFile::encodeName(filename_).constData(), &st) != 0)
        return false;
    const FileIdentity id = identity_of(st);
    return id.dev == file_dev_ && id.ino == file_ino_ && id.size == file_size_ &&
           id.mtime_ns == file_mtime_ns_;
}

bool JsonStore::save() {
    std::lock_guard<std::mutex> lock(mutex_);
    return save_locked();
}

bool JsonStore::put(const std::string& key, const Json& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!value.is_null())
        store_locked(key, value);
    return save_locked();
}

bool JsonStore::put(const std::string& key, Json&& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!value.is_null())
        store_locked(key, std::move(value));
    return save_locked();
}

bool JsonStore::put(const std::string& key, const Fields& fields) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fields.empty()) {
        Json record = Json::object();
        for (const auto& [name, value] : fields)
            record[name] = value;
        store_locked(key, std::move(record));
    }
    return save_locked();
}

Json JsonStore::get(const std::string& key, const Json& fallback) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = data_.find(key);
    return it == data_.end() ? fallback : *it;
}

bool JsonStore::secrets_kept() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !sealer_ || sealer_->can_seal();
}

bool JsonStore::exists(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.contains(key);
}

void JsonStore::read(const std::string& key, const std::function<void(const Json*)>& reader) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = data_.find(key);
    reader(it == data_.end() ? nullptr : &*it);
}

void JsonStore::store_locked(const std::string& key, Json value) {
    // A new record is what the user wants stored, unless this run cannot seal it: then what
    // was read stays on disk for a later run that can.
    if (key == k_broker_config && sealer_ && sealer_->can_seal())
        as_read_.clear();
    Json& stored = data_[key];
    stored = std::move(value);
    if (!file_backed_)
        return;
    std::string text = member_text_locked(key, stored);
    for (auto& [cached_key, cached_text] : text_cache_) {
        if (cached_key == key) {
            cached_text = std::move(text);
            return;
        }
    }
    text_cache_.emplace_back(key, std::move(text));
}

std::string JsonStore::member_text_locked(const std::string& key, const Json& value) {
    if (!sealer_ || key != k_broker_config || !value.is_object())
        return encode_member(key, value);
    Json sealed = value;
    const bool can_seal = sealer_->can_seal();
    for (const auto& field : secret_fields()) {
        const auto member = sealed.find(field);
        if (member == sealed.end() || !member->is_string())
            continue;
        const std::string& plain = member->get_ref<const std::string&>();
        const auto read = as_read_.find(field);
        // Without a key nothing new can be kept, so what was read stays; with one, a secret
        // that could not be opened stays until a value replaces it.
        if (read != as_read_.end() && (!can_seal || (plain.empty() && read->second.opened.empty())))
            *member = read->second.stored;
        else
            *member = sealer_->seal(plain);
    }
    return encode_member(key, sealed);
}

// Written beside the old file, flushed to disk and renamed over it, so a failure at any
// point leaves the old file whole.
bool JsonStore::save_locked() {
    if (!file_backed_)
        return true;
    // Memory is ahead of the file until the new file is in place.
    in_sync_ = false;
    const QByteArray path = QFile::encodeName(filename_);
    std::string refused = hold_file_.empty() ? why_not_replaceable(path) : hold_file_;
    if (!refused.empty()) {
        report_save_failure_locked("it is not replaced: " + refused);
        return false;
    }
    QByteArray temp_path;
    const int fd = create_private_temp_beside(path, temp_path);
    if (fd < 0) {
        report_save_failure_locked(error_text(errno));
        return false;
    }

    int err = 0;
    const auto check = [&err](bool ok) {
        if (!ok && err == 0)
            err = errno != 0 ? errno : EIO;
        return ok;
    };
    errno = 0;
    bool ok = check(write_all(fd, "{"));
    for (size_t i = 0; ok && i < text_cache_.size(); ++i) {
        if (i > 0)
            ok = check(write_all(fd, ","));
        ok = ok && check(write_all(fd, text_cache_[i].second));
    }
    ok = ok && check(write_all(fd, text_cache_.empty() ? "}" : "\n}"));
    ok = ok && check(::fsync(fd) == 0);
    struct stat written {};
    ok = ok && check(::fstat(fd, &written) == 0);
    ok = check(::close(fd) == 0) && ok;
    // Checked again just before the rename: a link planted meanwhile is not replaced either.
    if (ok && !(refused = why_not_replaceable(path)).empty()) {
        ::unlink(temp_path.constData());
        report_save_failure_locked("it is not replaced: " + refused);
        return false;
    }
    ok = ok && check(::rename(temp_path.constData(), path.constData()) == 0);
    if (!ok) {
        ::unlink(temp_path.constData());
        report_save_failure_locked(error_text(err));
        return false;
    }
    sync_directory_of(path);
    remember_file_locked(written);
    last_save_failure_.clear();
    return true;
}

// One line per run of failures: a full disk must not flood the log at every keystroke.
void JsonStore::report_save_failure_locked(const std::string& why) {
    if (why == last_save_failure_)
        return;
    last_save_failure_ = why;
    log_line("CLIENT: " + filename_.toStdString() + " could not be saved (" + why +
             "); the changes are kept in memory and written at the next change.");
}

} // namespace kova
