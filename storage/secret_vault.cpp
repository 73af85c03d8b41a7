#include "secret_vault.h"

#include "aes_gcm_sealer.h"
#include "log.h"
#include "private_file.h"
#include "queue_handoff.h"
#include "user_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <qt5keychain/keychain.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {

namespace {

// ---- The credential store --------------------------------------------------------------

using StoreAnswer = SecretVault::StoreAnswer;

// Every credential-store job runs on one thread of its own, for the life of the process:
// the caller then waits with a plain timeout instead of spinning its own event loop, which
// could re-enter code that holds a store's lock. The library's job queue also lives on the
// thread that first used it, so that thread must stay the same.
std::mutex g_thread_mutex;
QThread* g_thread = nullptr;
QObject* g_context = nullptr;

void stop_keychain_thread() {
    std::lock_guard<std::mutex> lock(g_thread_mutex);
    if (!g_thread)
        return;
    g_context->deleteLater();
    g_thread->quit();
    // A job that never answered is left behind rather than waited for.
    if (g_thread->wait(1000))
        delete g_thread;
    g_thread = nullptr;
    g_context = nullptr;
}

QObject* keychain_context() {
    std::lock_guard<std::mutex> lock(g_thread_mutex);
    if (!g_thread) {
        if (!QCoreApplication::instance())
            return nullptr;
        g_thread = new QThread;
        g_thread->setObjectName(QStringLiteral("kova-keychain"));
        g_context = new QObject;
        g_context->moveToThread(g_thread);
        g_thread->start();
        qAddPostRoutine(stop_keychain_thread);
    }
    return g_context;
}

StoreAnswer run_job(const std::function<QKeychain::Job*()>& make_job, int timeout_ms) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        StoreAnswer answer;
    };
    StoreAnswer answer;
    QObject* context = keychain_context();
    if (!context) {
        answer.reason = QStringLiteral("no application object");
        return answer;
    }
    auto shared = std::make_shared<Shared>();
    queue_call(context, [shared, make_job] {
        QKeychain::Job* job = make_job();
        // The library's own fallback would keep the key in the clear in a settings file.
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job, [shared](QKeychain::Job* j) {
            StoreAnswer a;
            switch (j->error()) {
            case QKeychain::NoError:
                a.kind = StoreAnswer::ok;
                break;
            case QKeychain::EntryNotFound:
                a.kind = StoreAnswer::not_found;
                break;
            case QKeychain::AccessDenied:
            case QKeychain::AccessDeniedByUser:
                a.kind = StoreAnswer::denied;
                break;
            default:
                a.kind = StoreAnswer::failed;
                break;
            }
            a.reason = j->errorString();
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j)) {
                const QByteArray bytes = read->binaryData();
                a.data.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            }
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->answer = std::move(a);
            shared->done = true;
            shared->done_cv.notify_all();
        });
        job->start();
    });

    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->done_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return shared->done; })) {
        answer.kind = StoreAnswer::timed_out;
        answer.reason = QStringLiteral("no answer within %1 ms").arg(timeout_ms);
        return answer;
    }
    return std::move(shared->answer);
}

class PlatformStore : public SecretVault::CredentialStore {
public:
    StoreAnswer read(int timeout_ms) override;
    StoreAnswer write(const std::string& key, int timeout_ms) override;
};

StoreAnswer PlatformStore::read(int timeout_ms) {
    return run_job(
        [] {
            auto* job = new QKeychain::ReadPasswordJob(SecretVault::service_name());
            job->setKey(SecretVault::key_name());
            return job;
        },
        timeout_ms);
}

StoreAnswer PlatformStore::write(const std::string& key, int timeout_ms) {
    // The bytes are made on the job's thread: a QByteArray shared with this one would be freed
    // there by the credential-store library after this thread dropped its reference.
    return run_job(
        [key] {
            auto* job = new QKeychain::WritePasswordJob(SecretVault::service_name());
            job->setKey(SecretVault::key_name());
            job->setBinaryData(QByteArray(key.data(), static_cast<int>(key.size())));
            return job;
        },
        timeout_ms);
}

// ---- The key file ----------------------------------------------------------------------

enum class FileState { ok, missing, unreadable, broken, exposed };

QString errno_text(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

FileState read_key_file(const QString& path, std::string& key, QString& error) {
    // Never through a link, never another user's file, and non-blocking so that a FIFO in its
    // place cannot hang the start.
    struct stat st {};
    std::string refused;
    const int fd = open_private_for_read(QFile::encodeName(path), st, refused);
    if (fd < 0) {
        const int err = errno;
        error = refused.empty() ? errno_text(err) : QString::fromStdString(refused);
        if (!refused.empty())
            return FileState::unreadable;
        return err == ENOENT || err == ENOTDIR ? FileState::missing : FileState::unreadable;
    }
    FileState state = FileState::ok;
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(AesGcmSealer::key_size))
        state = FileState::broken;
    else if ((st.st_mode & 077) != 0)
        state = FileState::exposed; // others could have read it: it no longer protects anything

    std::string bytes(AesGcmSealer::key_size + 1, '\0');
    std::size_t got = 0;
    while (state == FileState::ok && got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno_text(errno);
            state = FileState::unreadable;
        }
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (state == FileState::ok && got != AesGcmSealer::key_size)
        state = FileState::broken;
    if (state == FileState::ok)
        key.assign(bytes.data(), AesGcmSealer::key_size);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return state;
}

void sync_directory(const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Created 0600, so that the key is never readable by others, not even for a moment.
bool write_new_file(const QByteArray& path, const std::string& key, int& err) {
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        err = errno;
        return false;
    }
    // 0600 exactly, whatever the umask took away.
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, key) && ::fsync(fd) == 0;
    if (!ok)
        err = errno;
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (!ok)
        ::unlink(path.constData());
    return ok;
}

enum class CreateResult { created, exists, failed };

// Written whole beside the target and then linked into place, so that the key file is never
// seen half written and an existing one, perhaps just made by another instance, is never
// replaced.
CreateResult create_key_file(const QString& path, const std::string& key, QString& error) {
    static std::atomic<unsigned> counter{0};
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    if (!QDir().mkpath(QFileInfo(dir).absolutePath())) {
        error = QStringLiteral("cannot create its folder");
        return CreateResult::failed;
    }
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST) {
        error = errno_text(errno);
        return CreateResult::failed;
    }
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = QFile::encodeName(dir + QStringLiteral("/.%1.%2.%3.tmp")
                                                        .arg(info.fileName())
                                                        .arg(::getpid())
                                                        .arg(counter.fetch_add(1)));
    int err = 0;
    if (!write_new_file(temp, key, err)) {
        error = errno_text(err);
        return CreateResult::failed;
    }
    const int linked = ::link(temp.constData(), target.constData());
    const int link_err = errno;
    ::unlink(temp.constData());
    if (linked == 0) {
        sync_directory(dir);
        return CreateResult::created;
    }
    if (link_err == EEXIST)
        return CreateResult::exists;
    // A file system without hard links: create the file in place instead.
    if (!write_new_file(target, key, err)) {
        error = errno_text(err);
        return err == EEXIST ? CreateResult::exists : CreateResult::failed;
    }
    sync_directory(dir);
    return CreateResult::created;
}

std::string random_key() {
    std::string key(AesGcmSealer::key_size, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1)
        return std::string();
    return key;
}

} // namespace

// ---- SecretVault -----------------------------------------------------------------------

SecretVault::SecretVault() : SecretVault(Options()) {}

SecretVault::SecretVault(Options options) : options_(std::move(options)) {}

QString SecretVault::service_name() {
    return QStringLiteral("KOVA Client Pro");
}

QString SecretVault::key_name() {
    return QStringLiteral("data-file-key");
}

QString SecretVault::config_dir() const {
    if (!options_.config_dir.isEmpty())
        return options_.config_dir;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/KOVA Client Pro");
}

QString SecretVault::key_file_path() const {
    const QString dir = config_dir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + key_name();
}

std::string SecretVault::key() {
    std::lock_guard<std::mutex> lock(mutex_);
    obtain_locked();
    return key_;
}

SecretVault::Source SecretVault::source() {
    std::lock_guard<std::mutex> lock(mutex_);
    obtain_locked();
    return source_;
}

std::shared_ptr<SecretSealer> SecretVault::make_sealer() {
    std::string k = key();
    auto sealer = std::make_shared<AesGcmSealer>(k);
    OPENSSL_cleanse(k.data(), k.size());
    return sealer;
}

QString SecretVault::store_mark_path() const {
    const QString dir = config_dir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/credential-store-holds-key");
}

void SecretVault::obtain_locked() {
    if (obtained_)
        return;
    obtained_ = true;

    // An existing key file wins over the credential store: it was made because the store
    // once failed, and going back to the store would strand what was sealed since.
    const QString path = key_file_path();
    if (!path.isEmpty()) {
        std::string from_file;
        QString error;
        const FileState state = read_key_file(path, from_file, error);
        switch (state) {
        case FileState::ok:
            key_ = std::move(from_file);
            source_ = Source::key_file;
            log_line("CLIENT: Stored secrets are protected by the key file " + path.toStdString() +
                     ".");
            return;
        case FileState::unreadable:
            // It may come back (permissions, a mount), or is not ours to touch: never replace it.
            log_line("CLIENT: The key file " + path.toStdString() + " cannot be read (" +
                     error.toStdString() +
                     "); stored secrets load empty and new ones are kept in memory only.");
            return;
        case FileState::broken:
        case FileState::exposed: {
            // Kept for inspection, out of the way of a fresh key.
            const bool broken = state == FileState::broken;
            std::string move_error;
            const QByteArray aside =
                move_aside(QFile::encodeName(path), broken ? "broken" : "exposed", move_error);
            const std::string what = broken ? " is damaged" : " was readable by other users";
            if (aside.isEmpty()) {
                log_line("CLIENT: The key file " + path.toStdString() + what +
                         " and cannot be moved aside (" + move_error +
                         "); stored secrets load empty and new ones are kept in memory only.");
                return;
            }
            if (!broken)
                ::chmod(aside.constData(), 0600); // no longer in use: nothing is kept open
            log_line("CLIENT: The key file " + path.toStdString() + what + "; it is kept as " +
                     QFile::decodeName(aside).toStdString() +
                     " and stored secrets sealed with it load empty.");
            break;
        }
        case FileState::missing:
            break;
        }
    }

    std::string fresh = random_key();
    if (fresh.empty()) {
        log_line(
            std::string("CLIENT: No random key could be made; secrets are kept in memory only."));
        return;
    }
    if (!options_.use_credential_store) {
        from_key_file_locked(fresh, QString());
    } else {
        QString reason;
        switch (from_credential_store_locked(fresh, reason)) {
        case StoreOutcome::key:
            break;
        case StoreOutcome::use_key_file:
            // The same fresh key goes to the file: should the store have kept it after all,
            // both agree.
            from_key_file_locked(fresh, reason);
            break;
        case StoreOutcome::no_key_anywhere:
            log_line("CLIENT: The credential store gave no key (" + reason.toStdString() +
                     "); stored secrets stay sealed as they are, new ones are kept in memory "
                     "only, and the store is asked again at the next start.");
            break;
        }
    }
    OPENSSL_cleanse(fresh.data(), fresh.size());
}

SecretVault::StoreOutcome SecretVault::from_credential_store_locked(const std::string& fresh_key,
                                                                    QString& reason) {
    static const auto platform = std::make_shared<PlatformStore>();
    CredentialStore& store = options_.credential_store ? *options_.credential_store : *platform;
    StoreAnswer read = store.read(options_.timeout_ms);
    if (read.kind == StoreAnswer::ok) {
        if (read.data.size() == AesGcmSealer::key_size) {
            key_ = read.data;
            OPENSSL_cleanse(read.data.data(), read.data.size());
            source_ = Source::credential_store;
            mark_store_used_locked();
            log_line(std::string(
                "CLIENT: Stored secrets are protected by a key in the credential store."));
            return StoreOutcome::key;
        }
        // Left as it is: it may be another program's entry or one that comes back.
        OPENSSL_cleanse(read.data.data(), read.data.size());
        reason = QStringLiteral("its entry is malformed");
        return StoreOutcome::use_key_file;
    }
    if (read.kind != StoreAnswer::not_found) {
        reason = read.reason.isEmpty() ? QStringLiteral("unknown error") : read.reason;
        // A store that is there but slow, locked or refusing may well hold the key; so may one
        // that held it before. Only a store that never held it may be replaced by a key file:
        // then nothing sealed under the store's key can be stranded.
        if (read.kind == StoreAnswer::timed_out || read.kind == StoreAnswer::denied)
            return StoreOutcome::no_key_anywhere;
        const QString mark = store_mark_path();
        struct stat st {};
        if (mark.isEmpty() || ::lstat(QFile::encodeName(mark).constData(), &st) == 0)
            return StoreOutcome::no_key_anywhere;
        return StoreOutcome::use_key_file;
    }
    const StoreAnswer write = store.write(fresh_key, options_.timeout_ms);
    if (write.kind != StoreAnswer::ok) {
        reason = QStringLiteral("it did not keep a new key: ") + write.reason;
        return StoreOutcome::use_key_file;
    }
    key_ = fresh_key;
    source_ = Source::credential_store;
    mark_store_used_locked();
    log_line(
        std::string("CLIENT: Stored secrets are protected by a new key in the credential store."));
    return StoreOutcome::key;
}

void SecretVault::mark_store_used_locked() {
    const QString mark = store_mark_path();
    if (mark.isEmpty())
        return;
    const QString dir = config_dir();
    QDir().mkpath(QFileInfo(dir).absolutePath());
    ::mkdir(QFile::encodeName(dir).constData(), 0700);
    const int fd = ::open(QFile::encodeName(mark).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        sync_directory(dir);
    } else if (errno != EEXIST) {
        log_line("CLIENT: Could not note in " + dir.toStdString() +
                 " that the credential store holds the key (" + errno_text(errno).toStdString() +
                 ").");
    }
}

void SecretVault::from_key_file_locked(const std::string& fresh_key, const QString& reason) {
    const std::string why =
        options_.use_credential_store
            ? "CLIENT: The credential store gave no key (" +
                  (reason.isEmpty() ? std::string("unknown error") : reason.toStdString()) + ")"
            : std::string("CLIENT: No credential store is used");
    const QString path = key_file_path();
    if (path.isEmpty()) {
        log_line(why + " and there is no configuration folder; secrets are kept in memory only.");
        return;
    }
    QString error;
    switch (create_key_file(path, fresh_key, error)) {
    case CreateResult::created:
        key_ = fresh_key;
        break;
    case CreateResult::exists: {
        // Another instance got there first: its key is the one.
        std::string theirs;
        if (read_key_file(path, theirs, error) == FileState::ok) {
            key_ = std::move(theirs);
            break;
        }
        log_line(why + " and the key file " + path.toStdString() +
                 " cannot be read; secrets are kept in memory only.");
        return;
    }
    case CreateResult::failed:
        log_line(why + " and the key file " + path.toStdString() + " cannot be written (" +
                 error.toStdString() + "); secrets are kept in memory only.");
        return;
    }
    source_ = Source::key_file;
    log_line(why + "; stored secrets are protected by the key file " + path.toStdString() + ".");
}

namespace {

std::atomic<bool> g_default_sealer_ready{false};

std::function<std::shared_ptr<SecretSealer>()>& default_sealer_maker() {
    static auto* maker = new std::function<std::shared_ptr<SecretSealer>()>;
    return *maker;
}

} // namespace

void replace_default_secret_sealer_maker(std::function<std::shared_ptr<SecretSealer>()> maker) {
    default_sealer_maker() = std::move(maker);
}

std::shared_ptr<SecretSealer> default_secret_sealer() {
    // Never destroyed: workers still reading a store at exit may ask for it.
    static auto* mutex = new std::mutex;
    static auto* sealer = new std::shared_ptr<SecretSealer>;
    std::lock_guard<std::mutex> lock(*mutex);
    if (!*sealer) {
        const auto& maker = default_sealer_maker();
        if (maker) {
            *sealer = maker();
        } else {
            // An installed copy keeps its key file with the data it protects.
            SecretVault::Options options;
            options.config_dir = data_dir();
            *sealer = SecretVault(options).make_sealer();
        }
        g_default_sealer_ready = true;
    }
    return *sealer;
}

void prepare_default_secret_sealer(std::function<void()> done) {
    // Left running at exit like every other worker: a store that never answers must not hold
    // the program open.
    std::thread([done = std::move(done)] {
        default_secret_sealer();
        if (done)
            done();
    }).detach();
}

bool default_secret_sealer_ready() {
    return g_default_sealer_ready;
}

} // namespace kova
