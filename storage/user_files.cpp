#include "user_files.h"

#include <QDir>

namespace kova {

QString loader_file_name() {
    return QStringLiteral("kova_loader.json");
}

QString settings_file_name(const QString& mobile) {
    return QStringLiteral("kova_settings_") + mobile + QStringLiteral(".json");
}

QString data_file_name(const QString& mobile) {
    return QStringLiteral("kova_data_") + mobile + QStringLiteral(".json");
}

QString get_json_path(const QString& name) {
    return QDir::current().absoluteFilePath(name);
}

bool mobile_is_safe_for_file_names(const QString& mobile) {
    if (mobile.contains(QLatin1Char('/')) || mobile.contains(QLatin1Char('\\')) ||
        mobile.contains(QChar(0)))
        return false;
    for (const QChar c : mobile)
        if (c != QLatin1Char('.'))
            return true;
    // Only dots (or nothing at all, which has no dots to object to).
    return mobile.isEmpty();
}

} // namespace kova
