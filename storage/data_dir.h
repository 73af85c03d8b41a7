#pragma once

#include <QString>

#include <functional>

namespace kova {

// The folder that `paths/data_dir` names: an installed copy keeps every per-user file there,
// so the files a session writes are the ones the next start reads.
struct DataDir {
    QString path;  // absolute and clean; the value as given when it could not be expanded
    QString error; // why the folder cannot be used; empty when it can
};

// A variable's value; a null string when it is not set.
using Environment = std::function<QString(const QString& name)>;
Environment process_environment();

// "~" or "~/..." at the start is $HOME; $NAME, ${NAME} and ${NAME:-default} are expanded as a
// shell does (the default when the variable is unset or empty; a default may start with "~").
// An XDG_* variable holding a relative path counts as unset, as the XDG base directory rules
// ask. The result must be an absolute path.
DataDir expand_data_dir(const QString& value, const Environment& env);

// Expands the value and makes sure the user can keep private files there: a missing folder is
// created 0700 (missing parents too); an existing one must be a folder, or a link of the
// user's own to one, that belongs to the user and that the user may write.
DataDir prepare_data_dir(const QString& value, const Environment& env);

} // namespace kova
