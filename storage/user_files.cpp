/*
 * Builds the names and paths of the per-user files from two process-wide settings, the data folder
 * and the application directory. Each setting has its own mutex and is handed out as a copy, so
 * callers on several threads never hold a reference into it. An empty setting means none was
 * chosen, and the path functions then fall back.
 */
#include "user_files.h"

#include <QCoreApplication>
#include <QDir>

#include <mutex>

namespace kova {

namespace {

// Never destroyed: workers may still ask for paths at exit.
std::mutex& data_dir_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

QString& data_dir_slot() {
    static auto* dir = new QString;
    return *dir;
}

} // namespace

void set_data_dir(const QString& dir) {
    std::lock_guard<std::mutex> lock(data_dir_mutex());
    data_dir_slot() = dir;
}

QString data_dir() {
    std::lock_guard<std::mutex> lock(data_dir_mutex());
    return data_dir_slot();
}

QString loader_file_name() {
    return QStringLiteral("kova_loader.json");
}

QString settings_file_name(const QString& mobile) {
    // The mobile goes in unchecked; mobile_is_safe_for_file_names() is the separate test for it.
    return QStringLiteral("kova_settings_") + mobile + QStringLiteral(".json");
}

QString data_file_name(const QString& mobile) {
    return QStringLiteral("kova_data_") + mobile + QStringLiteral(".json");
}

QString get_json_path(const QString& name) {
    const QString dir = data_dir();
    // Without a data folder the working directory of this moment is fixed into the path, so a
    // later change of directory does not move it.
    return dir.isEmpty() ? QDir::current().absoluteFilePath(name) : QDir(dir).filePath(name);
}

QString start_up_path(const QString& name) {
    const QString dir = data_dir();
    return dir.isEmpty() ? name : QDir(dir).filePath(name);
}

QString journal_directory() {
    const QString dir = data_dir();
    return dir.isEmpty() ? QDir::currentPath() : dir;
}

namespace {

std::mutex& application_dir_mutex() {
    static std::mutex m;
    return m;
}

QString& chosen_application_dir() {
    static QString dir;
    return dir;
}

} // namespace

QString application_dir() {
    {
        std::lock_guard<std::mutex> lock(application_dir_mutex());
        // Test and copy happen under one lock, so the folder cannot change between them.
        if (!chosen_application_dir().isEmpty())
            return chosen_application_dir();
    }
    return QCoreApplication::applicationDirPath();
}

void set_application_dir(const QString& dir) {
    std::lock_guard<std::mutex> lock(application_dir_mutex());
    chosen_application_dir() = dir;
}

bool mobile_is_safe_for_file_names(const QString& mobile) {
    if (mobile.contains(QLatin1Char('/')) || mobile.contains(QLatin1Char('\\')) ||
        mobile.contains(QChar(0)))
        return false;
    // One character other than a dot is enough: "9.1" passes, ".." does not.
    for (const QChar c : mobile)
        if (c != QLatin1Char('.'))
            return true;
    // Only dots (or nothing at all, which has no dots to object to).
    return mobile.isEmpty();
}

} // namespace kova
