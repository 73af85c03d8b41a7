#pragma once

#include "json_text.h"
#include "order_journal.h"

#include <QDateTime>
#include <QString>

namespace kova {

// The key of the stop in the user's data file; absent until the switch is first used.
inline const char* const trading_stop_key = "auto_trading_stop";

// Whether the user has stopped automatic trading, since when and why. Kept in the user's data
// file, so a stop outlives the program.
struct TradingStop {
    bool stopped = false;
    QDateTime since;
    QString reason;

    Json to_json() const;
    // A damaged record reads as stopped: a stop must never be lost to a bad file.
    static TradingStop from_json(const Json& record);
    // "Automatic trading is stopped since ..."; empty when running.
    QString banner_text() const;
};

// The daily caps on automatic orders.
struct DailyLimits {
    int max_total = 0;
    int max_per_script = 0;
};

// Why the next automatic order of `code` must not be queued, given the automatic orders queued
// today; empty when it may.
QString daily_limit_reached(const OrderJournal::AutomaticCounts& queued, const QString& code,
                            const QString& name, const DailyLimits& limits);
// The same, counted from the journal's entries of `day`.
QString daily_limit_reached(const std::vector<JournalEntry>& entries, const QDate& day,
                            const QString& code, const QString& name, const DailyLimits& limits);

} // namespace kova
