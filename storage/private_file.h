#pragma once

#include <QByteArray>

#include <string>
#include <vector>

struct stat;

namespace kova {

// The files that hold the user's data, settings, keys and orders: only the user may read them,
// and a path planted as a symbolic link, or a file owned by someone else, is neither read nor
// replaced.

// Opens the file at `path` for reading without following a link and without blocking on a
// FIFO. -1 when it cannot be opened (errno set: ENOENT when there is none); -1 with `refused`
// set to why when the path is a link or the file belongs to another user. `st` describes the
// file opened.
int open_private_for_read(const QByteArray& path, struct stat& st, std::string& refused);

// Opens the file at `path` to append, creating it 0600; the same refusals.
int open_private_for_append(const QByteArray& path, std::string& refused);

// Empty when the path may be replaced by a rename (it is missing, or a file of the user's that
// is not a link); otherwise why not.
std::string why_not_replaceable(const QByteArray& path);

// A new file beside `path`, created exclusively, 0600, never through a link, named
// ".<name>.<pid>.<n>.tmp". -1 on failure, errno set.
int create_private_temp_beside(const QByteArray& path, QByteArray& temp_path);

// Removes the temporary files that saves of `path` left beside it when their process was
// killed: only names of exactly that form for this file, only regular files of the user's
// (a link is left alone, never followed), and only when their process is gone. The paths
// removed.
std::vector<QByteArray> remove_stale_temps_beside(const QByteArray& path);

// Moves the file at `path` out of the way to "<path>.<label>-YYYYMMDD-HHMMSS" (local time; a
// "-N" is added when that name is taken), never replacing anything. The new path, or empty
// with `error` set.
QByteArray move_aside(const QByteArray& path, const char* label, std::string& error);

// The text of an errno value.
std::string error_text(int err);

} // namespace kova
