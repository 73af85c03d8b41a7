/*
 * Supplies the client's settings: built-in defaults, overridden one by one from an INI file.
 * load_from starts from the defaults and replaces a checked value only when the file's text passes
 * its test, logging those that fail, so one bad entry does not affect the others. current loads
 * the file on first use and keeps the result in a process-wide slot; replace_current swaps that
 * slot. A mutex guards the slot, and callers receive copies.
 */
#include "app_settings.h"

#include "log.h"
#include "user_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <memory>
#include <mutex>
#include <utility>

namespace kova {

namespace {

// Never destroyed: workers are not waited for and may still read the settings at exit.
std::mutex& current_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Empty until current or replace_current fills it; the caller must hold current_mutex while using
// the reference.
std::unique_ptr<AppSettings>& current_slot() {
    static auto* slot = new std::unique_ptr<AppSettings>;
    return *slot;
}

QString read_text(QSettings& ini, const char* key, const QString& fallback) {
    const QVariant v = ini.value(QLatin1String(key));
    // A missing key returns the fallback. Callers pass a null QString to tell a missing key from
    // one with text, and so log only about values that were really given.
    if (!v.isValid())
        return fallback;
    // QSettings hands back a list when the value holds commas; the comma is part of the text.
    if (v.type() == QVariant::StringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

} // namespace

// The base that load_from builds on; members not set here keep their own initial values.
AppSettings AppSettings::defaults() {
    AppSettings s;
    s.support_phone = QStringLiteral("+91 00000 00000");
    s.secure_markers =
        QStringList{QStringLiteral("kovaclientpro.com"), QStringLiteral("ngrok-free.app"),
                    QStringLiteral("trycloudflare.com")};
    s.angelone_api_root = QStringLiteral("https://apiconnect.angelone.in");
    s.sharekhan_api_root = QStringLiteral("https://api.sharekhan.com");
    s.sharekhan_nonce = QByteArray(16, '\0');
    s.sharekhan_state = QStringLiteral("12345");
    s.max_quantity = 100000;
    s.confirm_manual_orders = true;
    s.max_order_age_seconds = 60;
    s.max_auto_orders_per_day = 200;
    s.max_orders_per_script_per_day = 20;
    return s;
}

AppSettings AppSettings::load_from(const QString& ini_path) {
    AppSettings s = defaults();
    // A missing file is an ordinary case and gives the defaults without a log line.
    if (!QFileInfo::exists(ini_path))
        return s;
    QSettings ini(ini_path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        log_line("CLIENT: Settings file unreadable, using defaults: " + ini_path.toStdString());
        return s;
    }

    // These texts are taken as they stand, with the present value as fallback; data_dir alone is
    // trimmed.
    s.support_phone = read_text(ini, "support/phone", s.support_phone);
    s.angelone_api_root = read_text(ini, "angelone/api_root", s.angelone_api_root);
    s.sharekhan_api_root = read_text(ini, "sharekhan/api_root", s.sharekhan_api_root);
    s.tls_extra_ca_file = read_text(ini, "tls/extra_ca_file", s.tls_extra_ca_file);
    s.data_dir = read_text(ini, "paths/data_dir", s.data_dir).trimmed();

    const QString markers = read_text(ini, "link/secure_markers", QString());
    if (!markers.isNull()) {
        // The file's list replaces the default markers rather than adding to them. Blank pieces
        // are dropped, so "a, ,b" gives two markers.
        QStringList list;
        for (const QString& m : markers.split(QLatin1Char(',')))
            if (!m.trimmed().isEmpty())
                list << m.trimmed();
        s.secure_markers = list;
    }

    const QString nonce_hex = read_text(ini, "sharekhan/nonce_hex", QString());
    if (!nonce_hex.isNull()) {
        static const auto* hex32 = new QRegularExpression(QStringLiteral("^[0-9A-Fa-f]{32}$"));
        // The pattern guarantees whole pairs of digits, so 32 digits decode to exactly 16 bytes,
        // the length of the default.
        if (hex32->match(nonce_hex.trimmed()).hasMatch())
            s.sharekhan_nonce = QByteArray::fromHex(nonce_hex.trimmed().toLatin1());
        else
            log_line(std::string("CLIENT: Setting sharekhan/nonce_hex is not 32 hex digits; "
                                 "using the default."));
    }

    const QString state = read_text(ini, "sharekhan/state", QString());
    if (!state.isNull()) {
        static const auto* five_digits = new QRegularExpression(QStringLiteral("^[0-9]{5}$"));
        if (five_digits->match(state.trimmed()).hasMatch())
            s.sharekhan_state = state.trimmed();
        else
            log_line(std::string(
                "CLIENT: Setting sharekhan/state is not five digits; using the default."));
    }

    const QString max_qty = read_text(ini, "trading/max_quantity", QString());
    if (!max_qty.isNull()) {
        bool ok = false;
        // ok turns false for text that is not a number and for one beyond qint64. "1,000" comes
        // back from read_text with its comma, fails here and leaves the default of 100000.
        const qint64 value = max_qty.trimmed().toLongLong(&ok);
        if (ok && value > 0)
            s.max_quantity = value;
        else
            log_line(std::string("CLIENT: Setting trading/max_quantity is not a positive whole "
                                 "number; using the default."));
    }

    // Three int limits share one rule. Each slot points into s, so an accepted value lands
    // directly in the result; "0", "-5" or a number too large for int keeps the default.
    for (auto [key, slot] :
         {std::pair<const char*, int*>{"trading/max_auto_orders_per_day",
                                       &s.max_auto_orders_per_day},
          {"trading/max_orders_per_script_per_day", &s.max_orders_per_script_per_day},
          {"trading/max_order_age_seconds", &s.max_order_age_seconds}}) {
        const QString text = read_text(ini, key, QString());
        if (text.isNull())
            continue;
        bool ok = false;
        const int value = text.trimmed().toInt(&ok);
        if (ok && value > 0)
            *slot = value;
        else
            log_line(std::string("CLIENT: Setting ") + key +
                     " is not a positive whole number; using the default.");
    }

    const QString confirm = read_text(ini, "trading/confirm_manual_orders", QString());
    if (!confirm.isNull()) {
        // Case and outer blanks are ignored, so " Off " counts as false. A word in neither list
        // leaves the default, true, in place.
        const QString c = confirm.trimmed().toLower();
        if (c == QLatin1String("true") || c == QLatin1String("1") || c == QLatin1String("on") ||
            c == QLatin1String("yes"))
            s.confirm_manual_orders = true;
        else if (c == QLatin1String("false") || c == QLatin1String("0") ||
                 c == QLatin1String("off") || c == QLatin1String("no"))
            s.confirm_manual_orders = false;
        else
            log_line(std::string("CLIENT: Setting trading/confirm_manual_orders is not true or "
                                 "false; orders made by hand are confirmed."));
    }
    return s;
}

AppSettings AppSettings::current() {
    // The lock is held through the first load, so threads arriving together read the file once.
    // The copy returned does not follow a later replace_current.
    std::lock_guard<std::mutex> lock(current_mutex());
    auto& slot = current_slot();
    if (!slot)
        slot = std::make_unique<AppSettings>(load_from(file_path()));
    return *slot;
}

QString AppSettings::file_path() {
    // The working directory stands in while no application object exists. Since current keeps what
    // it loads, a first call made that early settles which file is used.
    const QString dir = QCoreApplication::instance() ? application_dir() : QDir::currentPath();
    return QDir(dir).filePath(QStringLiteral("kova_client.ini"));
}

void AppSettings::replace_current(const AppSettings& settings) {
    std::lock_guard<std::mutex> lock(current_mutex());
    // Called before the first current, this fills the slot, and current then never reads the file.
    current_slot() = std::make_unique<AppSettings>(settings);
}

} // namespace kova
