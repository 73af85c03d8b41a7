#include "json_store.h"

#include "secret_sealer.h"

#include <QCoreApplication>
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

bool read_all(const QByteArray& path, std::string& out, struct stat& st) {
    // Non-blocking so that a FIFO at the path cannot hang the caller; it is refused below.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok)
        out.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

// The file that a rename must replace: the target of a symlink, so the link survives.
QByteArray target_path(const QString& filename) {
    const QFileInfo info(filename);
    if (info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        if (!target.isEmpty())
            return QFile::encodeName(target);
    }
    return QFile::encodeName(filename);
}

int open_temp_beside(const QByteArray& path, QByteArray& temp_path) {
    static std::atomic<unsigned> counter{0};
    const int slash = path.lastIndexOf('/');
    const QByteArray dir = slash < 0 ? QByteArray() : path.left(slash + 1);
    const QByteArray base = slash < 0 ? path : path.mid(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path = dir + '.' + base + '.' + QByteArray::number(::getpid()) + '.' +
                    QByteArray::number(counter++) + ".tmp";
        // 0666 lets the umask decide, as for any new file the program creates.
        const int fd = ::open(temp_path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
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
    filename_ = QFileInfo(name).isAbsolute()
                    ? name
                    : QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(name);
    load();
}

std::shared_ptr<JsonStore> JsonStore::in_memory() {
    std::shared_ptr<JsonStore> store(new JsonStore());
    store->file_backed_ = false;
    return store;
}

const std::vector<std::string>& JsonStore::secret_fields() {
    static const std::vector<std::string> fields = {"password", "api_key_val", "secret",
                                                    "totp_secret", "access_token"};
    return fields;
}

void JsonStore::load() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_backed_)
        return;
    const QByteArray path = QFile::encodeName(filename_);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return; // no file: memory stays as it is

    std::string text;
    std::optional<Json> parsed;
    in_sync_ = false;
    if (read_all(path, text, st)) {
        parsed = parse_json(text);
        remember_file_locked(st);
    }
    data_ = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
    unopened_secrets_.clear();

    if (sealer_) {
        const auto record = data_.find(k_broker_config);
        if (record != data_.end() && record->is_object()) {
            for (const auto& field : secret_fields()) {
                const auto member = record->find(field);
                if (member == record->end() || !member->is_string())
                    continue;
                const std::string stored = member->get<std::string>();
                *member = sealer_->open(field, stored);
                // Kept so that a secret this run cannot open is written back as it was, not
                // wiped, until the record is replaced.
                if (member->get_ref<const std::string&>().empty() && !stored.empty())
                    unopened_secrets_[field] = stored;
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
    if (::stat(target_path(filename_).constData(), &st) != 0)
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
    if (key == k_broker_config)
        unopened_secrets_.clear();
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
    for (const auto& field : secret_fields()) {
        const auto member = sealed.find(field);
        if (member == sealed.end() || !member->is_string())
            continue;
        const auto unopened = unopened_secrets_.find(field);
        if (unopened != unopened_secrets_.end() && member->get_ref<const std::string&>().empty())
            *member = unopened->second;
        else
            *member = sealer_->seal(member->get<std::string>());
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
    const QByteArray path = target_path(filename_);
    QByteArray temp_path;
    const int fd = open_temp_beside(path, temp_path);
    if (fd < 0)
        return false;

    // A user who narrowed the file's permissions keeps them.
    struct stat old {};
    if (::stat(path.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(fd, old.st_mode & 07777);
        if (::geteuid() == 0)
            (void)!::fchown(fd, old.st_uid, old.st_gid);
    }

    bool ok = write_all(fd, "{");
    for (size_t i = 0; ok && i < text_cache_.size(); ++i) {
        if (i > 0)
            ok = write_all(fd, ",");
        ok = ok && write_all(fd, text_cache_[i].second);
    }
    ok = ok && write_all(fd, text_cache_.empty() ? "}" : "\n}");
    ok = ok && ::fsync(fd) == 0;
    struct stat written {};
    ok = ok && ::fstat(fd, &written) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp_path.constData(), path.constData()) == 0;
    if (!ok) {
        ::unlink(temp_path.constData());
        return false;
    }
    sync_directory_of(path);
    remember_file_locked(written);
    return true;
}

} // namespace kova
