/*
 * Opens files only if they belong to the effective user and the path does not end in a symbolic
 * link, and creates, clears and renames files beside a given path. Both open functions go through
 * open_checked: on failure, refused holds the reason when a rule rejected the file, and is empty
 * with errno set when a system call failed. remove_stale_temps_beside knows leftovers by the name
 * that create_private_temp_beside builds, so the two must change together.
 */
#include "private_file.h"

#include <QDateTime>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {

namespace {

// Why a file opened without following links may not be used; empty when it may.
std::string refusal_of(const struct stat& st) {
    if (st.st_uid != ::geteuid())
        return "it belongs to another user";
    return std::string();
}

int open_checked(const QByteArray& path, int flags, mode_t mode, struct stat& st,
                 std::string& refused) {
    refused.clear();
    const int fd = ::open(path.constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        // lstat may overwrite errno, so it is saved here and put back for the caller.
        const int err = errno;
        // ELOOP also comes from too many links among the directories of the path, so lstat
        // confirms that the last part is one.
        struct stat link {};
        // O_NOFOLLOW fails with ELOOP on a link; anything else is an ordinary failure.
        if (err == ELOOP && ::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            refused = "it is a symbolic link";
        errno = err;
        return -1;
    }
    // The check is made on the open descriptor, not the path, so it holds for the very file the
    // caller will use even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    refused = refusal_of(st);
    if (!refused.empty()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

} // namespace

std::string error_text(int err) {
    return std::strerror(err);
}

int open_private_for_read(const QByteArray& path, struct stat& st, std::string& refused) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    return open_checked(path, O_RDONLY | O_NONBLOCK, 0, st, refused);
}

int open_private_for_append(const QByteArray& path, std::string& refused) {
    struct stat st {};
    // O_APPEND puts each write at the current end of the file. The mode 0600 applies only when the
    // file is created; an existing one keeps its own.
    const int fd = open_checked(path, O_RDWR | O_APPEND | O_CREAT, 0600, st, refused);
    if (fd >= 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        refused = "it is not a regular file";
        errno = EINVAL;
        return -1;
    }
    return fd;
}

std::string why_not_replaceable(const QByteArray& path) {
    struct stat st {};
    // lstat looks at a link itself, which is what a rename would replace, not its target.
    if (::lstat(path.constData(), &st) != 0)
        return std::string(); // nothing there, or nothing we can see: the rename decides
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    return refusal_of(st);
}

int create_private_temp_beside(const QByteArray& path, QByteArray& temp_path) {
    static std::atomic<unsigned> counter{0};
    const int slash = path.lastIndexOf('/');
    const QByteArray dir = slash < 0 ? QByteArray() : path.left(slash + 1);
    const QByteArray base = slash < 0 ? path : path.mid(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For "/d/a.json", pid 42 and counter 3 this is "/d/.a.json.42.3.tmp". Being in the same
        // directory, it can be renamed onto the path without crossing file systems.
        temp_path = dir + '.' + base + '.' + QByteArray::number(::getpid()) + '.' +
                    QByteArray::number(counter++) + ".tmp";
        const int fd = ::open(temp_path.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // O_EXCL makes a taken name fail with EEXIST, and the next number is tried; any other
        // error goes to the caller at once.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

namespace {

// The decimal number of a run of digits as create_private_temp_beside writes one (no sign, no
// leading zero); -1 for anything else or more than fits an int.
long long decimal_of(const char* begin, const char* end) {
    // INT_MAX has ten digits, so longer runs are refused before they could overflow value. "42"
    // gives 42; "", "042", "4x" and "2147483648" give -1.
    if (begin == end || (*begin == '0' && end - begin > 1) || end - begin > 10)
        return -1;
    long long value = 0;
    for (const char* c = begin; c != end; ++c) {
        if (*c < '0' || *c > '9')
            return -1;
        value = value * 10 + (*c - '0');
    }
    return value <= INT_MAX ? value : -1;
}

// The pid in a name ".<base>.<pid>.<n>.tmp"; 0 when the name is not exactly of that form.
pid_t temp_owner(const char* name, const QByteArray& base) {
    const size_t length = std::strlen(name);
    // Counts the dots on both sides of base: for "a.json" the prefix is ".a.json.", 8 characters.
    const size_t prefix = static_cast<size_t>(base.size()) + 2;
    static constexpr char suffix[] = ".tmp";
    const size_t suffix_length = sizeof suffix - 1;
    // The length is tested first, which keeps the comparisons after it inside name.
    if (length < prefix + suffix_length || name[0] != '.' ||
        std::memcmp(name + 1, base.constData(), static_cast<size_t>(base.size())) != 0 ||
        name[prefix - 1] != '.' ||
        std::memcmp(name + length - suffix_length, suffix, suffix_length) != 0)
        return 0;
    const char* numbers = name + prefix;
    const char* numbers_end = name + length - suffix_length;
    // Takes the first dot; a further one makes decimal_of fail. So ".a.b.42.3.tmp", which belongs
    // to "a.b", is not taken for a file of "a".
    const char* dot = static_cast<const char*>(
        std::memchr(numbers, '.', static_cast<size_t>(numbers_end - numbers)));
    if (!dot || decimal_of(dot + 1, numbers_end) < 0)
        return 0;
    const long long pid = decimal_of(numbers, dot);
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// A pid that may belong to another user's process still counts as running.
bool process_running(pid_t pid) {
    // Signal 0 delivers nothing and just tests whether the pid exists.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

} // namespace

std::vector<QByteArray> remove_stale_temps_beside(const QByteArray& path) {
    std::vector<QByteArray> removed;
    const int slash = path.lastIndexOf('/');
    // "f", "/f" and "/d/f" give ".", "/" and "/d".
    const QByteArray dir = slash < 0    ? QByteArray(".")
                           : slash == 0 ? QByteArray("/")
                                        : path.left(slash);
    const QByteArray base = path.mid(slash + 1);
    if (base.isEmpty())
        return removed;
    const int dir_fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return removed;
    // On success the listing owns dir_fd, which stays usable for fstatat and unlinkat until
    // closedir closes it.
    DIR* listing = ::fdopendir(dir_fd);
    if (!listing) {
        ::close(dir_fd);
        return removed;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const pid_t owner = temp_owner(entry->d_name, base);
        // A running owner may still be writing its file, so this process's own temporary files are
        // kept too.
        if (owner == 0 || process_running(owner))
            continue;
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // The names returned have the same form as path: relative if it was relative.
        if (::unlinkat(dir_fd, entry->d_name, 0) == 0)
            removed.push_back(path.left(slash + 1) + entry->d_name);
    }
    ::closedir(listing);
    return removed;
}

QByteArray move_aside(const QByteArray& path, const char* label, std::string& error) {
    const QByteArray stem = path + '.' + label + '-' +
                            QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toUtf8();
    for (int n = 1; n < 1000; ++n) {
        // A second file set aside within the same second gets "-2" at its end, the next "-3", up
        // to "-999".
        const QByteArray aside = n == 1 ? stem : stem + '-' + QByteArray::number(n);
        // Testing for the name and renaming are one step here, so a file that appears in between
        // is not overwritten.
        if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, aside.constData(),
                        RENAME_NOREPLACE) == 0)
            return aside;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS) {
            error = error_text(errno);
            return QByteArray();
        }
        // A file system without no-replace renames: a hard link never replaces either.
        if (::link(path.constData(), aside.constData()) == 0) {
            ::unlink(path.constData());
            return aside;
        }
        if (errno == EEXIST)
            continue;
        error = error_text(errno);
        return QByteArray();
    }
    error = "no free name beside it";
    return QByteArray();
}

} // namespace kova
