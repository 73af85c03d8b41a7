#pragma once

#include "json_text.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace kova {

// One event in the life of one order, as one line of the journal.
struct JournalEntry {
    QDateTime time; // written in Indian time with its offset
    QString source; // the strategy key of an automatic order, "manual" or "test"
    QString code;
    QString name;
    QString exchange;
    QString side; // "BUY" or "SELL"
    QString quantity;
    QString product;
    QString broker;
    QString event;    // see journal_events
    QString detail;   // why, or the broker's words; secrets already masked
    QString order_id; // when the broker gave or showed one

    bool automatic() const {
        return !source.isEmpty() && source != QLatin1String("manual") &&
               source != QLatin1String("test");
    }
    Json to_json() const;
    // Missing text members read as empty; false when the line is no journal entry at all.
    static bool from_json(const Json& line, JournalEntry& out);
};

namespace journal_events {
inline const char* const queued = "queued";
inline const char* const refused = "refused"; // never sent: the detail says why
inline const char* const dropped = "dropped"; // taken off the queue before it was sent
inline const char* const sent = "sent";
inline const char* const placed = "placed";
inline const char* const failed = "failed";   // the broker refused it: its words
inline const char* const unknown = "unknown"; // no answer: it may have been placed
inline const char* const found = "found";     // the order book shows it
inline const char* const not_found = "not_found";
inline const char* const unresolved = "unresolved"; // the order book could not tell
} // namespace journal_events

// Indian Standard Time has no daylight saving: a fixed offset needs no time-zone database.
inline constexpr int india_offset_seconds = 5 * 3600 + 30 * 60;
QDateTime india_time(const QDateTime& when);
// The trading day an instant belongs to: its calendar date in Indian time.
QDate trading_day(const QDateTime& when);

// "kova_orders_" + M + ".jsonl"
QString journal_file_name(const QString& mobile);

// The order journal of every user in one directory: one JSON line per event, only ever
// appended to. Each line is written whole with a single write() and forced to disk before
// append() returns, so a crash loses at most the line being written; that damaged last line
// is skipped on reading and left in the file. Safe to use from any thread.
class OrderJournal {
public:
    using Clock = std::function<QDateTime()>;

    explicit OrderJournal(QString directory, Clock now = {});

    // Stamps the entry with the clock when it has no time. False (and a log line) when the
    // mobile cannot name a file or the disk refused the line.
    bool append(const QString& mobile, JournalEntry entry);
    // Every readable entry in file order; damaged lines are logged and skipped.
    std::vector<JournalEntry> read(const QString& mobile) const;

    struct AutomaticCounts {
        int total = 0;    // automatic orders queued on the day
        int for_code = 0; // of them, for the one script code
    };
    // What the daily limits count, asked before every automatic order. Only the lines added
    // since the last call are read, so a long journal does not slow the refresh that queues
    // the order; a file replaced or cut shorter is read again from the start.
    AutomaticCounts automatic_orders_on(const QString& mobile, const QDate& day,
                                        const QString& code) const;

    QDateTime now() const;
    QString path_for(const QString& mobile) const; // empty for an unsafe mobile

private:
    struct CountCache {
        QString path;
        dev_t device = 0;
        ino_t inode = 0;
        qint64 offset = 0;    // the end of the last whole line counted
        int lines = 0;        // lines up to there, for the damaged-line log
        QByteArray last_line; // the last of them, with its line break
        QDate day;
        int total = 0;
        std::map<QString, int> per_code;
    };

    QString directory_;
    Clock now_;
    mutable std::mutex mutex_;
    mutable CountCache counts_; // under mutex_
};

// The entries of one trading day, newest first; `code` empty for every script.
std::vector<JournalEntry> entries_of_day(const std::vector<JournalEntry>& entries, const QDate& day,
                                         const QString& code = QString());

// Automatic orders queued on one trading day, in all or for one script code.
int automatic_orders_on(const std::vector<JournalEntry>& entries, const QDate& day,
                        const QString& code = QString());

} // namespace kova
