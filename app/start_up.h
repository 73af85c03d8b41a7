#pragma once

#include "storage/data_dir.h"

#include <QString>
#include <QStringList>

namespace kova {

// What the program settles before its window: its one command-line option and where the
// per-user files live.

QString version_line(); // "KOVA Client Pro <version>"
QString app_id();       // the desktop entry's and the icon's name

// Whether the arguments (the program's name first) ask for the version.
bool asks_for_version(const QStringList& arguments);
// The log line naming the arguments Qt left over, which the program ignores; empty when none.
QString ignored_arguments_line(const QStringList& arguments);

// Points every per-user file at the folder `paths/data_dir` names (nothing to do when it is
// empty). Empty when the program may go on; otherwise the text of the box that stops it, so
// that no file lands where the next start would not look.
QString use_data_dir_setting(const QString& value, const QString& ini_path, const Environment& env);

} // namespace kova
