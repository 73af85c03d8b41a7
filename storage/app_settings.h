#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kova {

// Values a deployment chooses, read once from the optional "kova_client.ini" beside the
// executable. Every value has a compiled-in default; a bad value is logged and replaced by it.
struct AppSettings {
    QString support_phone;
    QStringList secure_markers;
    QString angelone_api_root;
    QString sharekhan_api_root;
    QByteArray sharekhan_nonce; // 16 bytes
    QString sharekhan_state;    // five digits
    QString tls_extra_ca_file;  // empty: none
    qint64 max_quantity = 0;    // the largest order quantity queued, manual or automatic
    bool confirm_manual_orders = true;
    // Automatic orders queued per trading day, in all and per script code: reaching either
    // stops automatic trading.
    int max_auto_orders_per_day = 0;
    int max_orders_per_script_per_day = 0;
    // An automatic order that waited longer than this for the order worker is not sent.
    int max_order_age_seconds = 0;
    // `paths/data_dir` as written: the one folder of every per-user file; empty: none.
    QString data_dir;

    static AppSettings defaults();
    static AppSettings load_from(const QString& ini_path);
    // "kova_client.ini" in the application directory.
    static QString file_path();

    // The process-wide values: loaded from the application directory on first use.
    static AppSettings current();
    // Tests and tools point the process at their own values.
    static void replace_current(const AppSettings& settings);
};

} // namespace kova
