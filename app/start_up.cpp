/*
 * Answers the command-line questions and settles the data folder. The folder is prepared first and
 * put to use only if that succeeded, so use_data_dir_setting has to run before anything opens a
 * per-user file.
 */
#include "start_up.h"

#include "kova_identity.h"
#include "storage/log.h"
#include "storage/user_files.h"

namespace kova {

QString version_line() {
    return QStringLiteral("KOVA Client Pro " KOVA_VERSION);
}

QString app_id() {
    return QStringLiteral(KOVA_APP_ID);
}

bool asks_for_version(const QStringList& arguments) {
    // The program's name is skipped: {"kova", "--version"} gives true, while "--version" as the
    // only element gives false.
    return arguments.mid(1).contains(QStringLiteral("--version"));
}

QString ignored_arguments_line(const QStringList& arguments) {
    // Also covers an empty list, which has no program name to skip.
    if (arguments.size() <= 1)
        return QString();
    return QStringLiteral("CLIENT: Arguments ignored (the only option is --version): ") +
           arguments.mid(1).join(QLatin1Char(' '));
}

QString use_data_dir_setting(const QString& value, const QString& ini_path,
                             const Environment& env) {
    if (value.isEmpty())
        return QString();
    const DataDir dir = prepare_data_dir(value, env);
    // On an error set_data_dir is not called, and the returned text tells the caller to stop.
    if (!dir.error.isEmpty()) {
        log_line(QStringLiteral("CLIENT: The data folder ") + dir.path +
                 QStringLiteral(" cannot be used: ") + dir.error +
                 QStringLiteral("; not starting."));
        // Each path on a line of its own: the box wraps long lines at any hyphen.
        return QStringLiteral("KOVA Client Pro cannot keep its files in its data folder: %1."
                              "\n\nThe folder:\n%2\n\nIt is set by paths/data_dir in:\n%3\n\n"
                              "Mend the folder or the setting, then start the program again.")
            .arg(dir.error, dir.path, ini_path);
    }
    set_data_dir(dir.path);
    log_line(QStringLiteral("CLIENT: Data folder -> ") + dir.path);
    // An empty text means go on, the same answer as for an empty setting.
    return QString();
}

} // namespace kova
