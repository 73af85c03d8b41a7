#include "private_file.h"

#include <QDateTime>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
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
        const int err = errno;
        struct stat link {};
        // O_NOFOLLOW fails with ELOOP on a link; anything else is an ordinary failure.
        if (err == ELOOP && ::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            refused = "it is a symbolic link";
        errno = err;
        return -1;
    }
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
    return open_checked(path, O_RDONLY | O_NONBLOCK, 0, st, refused);
}

int open_private_for_append(const QByteArray& path, std::string& refused) {
    struct stat st {};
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
        temp_path = dir + '.' + base + '.' + QByteArray::number(::getpid()) + '.' +
                    QByteArray::number(counter++) + ".tmp";
        const int fd = ::open(temp_path.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

QByteArray move_aside(const QByteArray& path, const char* label, std::string& error) {
    const QByteArray stem = path + '.' + label + '-' +
                            QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toUtf8();
    for (int n = 1; n < 1000; ++n) {
        const QByteArray aside = n == 1 ? stem : stem + '-' + QByteArray::number(n);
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
