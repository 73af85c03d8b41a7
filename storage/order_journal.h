#pragma once

#include "json_text.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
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
    QString tag;      // the client's own name for the order, the same on every line of it
    // On the "queued" line of an automatic order: the signal it acts on, which its entry
    // records, and when the entry recorded it.
    QString signal;
    QDateTime signal_time;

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
inline const char* const expired = "expired"; // waited too long to be sent; never sent
inline const char* const sent = "sent";
inline const char* const placed = "placed";
inline const char* const failed = "failed";   // the broker refused it: its words
inline const char* const unknown = "unknown"; // no answer: it may have been placed
inline const char* const found = "found";     // the order book shows it
inline const char* const not_found = "not_found";
inline const char* const unresolved = "unresolved"; // the order book could not tell
// A change to a pending order made from the table; the detail says what and why.
inline const char* const modified = "modified";
inline const char* const modify_failed = "modify_failed"; // refused, or never sent
inline const char* const cancelled = "cancelled";
inline const char* const cancel_failed = "cancel_failed";
} // namespace journal_events

// Whether an event ends an order's story; queued, sent and unknown do not.
bool journal_event_is_final(const QString& event);

// Indian Standard Time has no daylight saving: a fixed offset needs no time-zone database.
inline constexpr int india_offset_seconds = 5 * 3600 + 30 * 60;
QDateTime india_time(const QDateTime& when);
// The trading day an instant belongs to: its calendar date in Indian time.
QDate trading_day(const QDateTime& when);

// "kova_orders_" + M + ".jsonl"
QString journal_file_name(const QString& mobile);

// The automatic orders of one trading day that were sent or may still be, fed with the
// journal's entries in file order.
class DailyOrderCount {
public:
    explicit DailyOrderCount(const QDate& day = QDate()) : day_(day) {}
    const QDate& day() const { return day_; }
    void add(const JournalEntry& entry);
    int total() const { return total_; }
    int for_code(const QString& code) const;

private:
    struct Order {
        QString code;
        bool counted = false;
        bool sent = false;
    };
    QDate day_;
    int total_ = 0;
    std::map<QString, int> per_code_;
    std::map<QString, Order> by_tag_; // lines without a tag are counted by their "queued" line
};

// The order journal of every user in one directory: one JSON line per event, only ever
// appended to. Lines are handed to a writer thread of the journal's own, which writes each
// whole with a single write() and forces it to disk; whoever must know that a line is on disk
// waits for its ticket. A crash loses at most the lines not yet written; a damaged last line
// is skipped on reading and left in the file. Safe to use from any thread. This process is
// taken to be the only writer of a user's journal.
class OrderJournal {
public:
    using Clock = std::function<QDateTime()>;
    using Ticket = std::uint64_t; // 0: no line was taken

    explicit OrderJournal(QString directory, Clock now = {});
    // Writes every line handed over, then stops the writer.
    ~OrderJournal();
    OrderJournal(const OrderJournal&) = delete;
    OrderJournal& operator=(const OrderJournal&) = delete;

    // Hands the line over and returns at once; the entry is stamped with the clock when it has
    // no time. 0 (and a log line) when the mobile cannot name a file.
    Ticket submit(const QString& mobile, JournalEntry entry);
    // Blocks until the line is written; true when it is on disk.
    bool wait(Ticket ticket) const;
    // submit and wait.
    bool append(const QString& mobile, JournalEntry entry);
    // Blocks until every line handed over so far is written or refused.
    void flush() const;

    // Every readable entry in file order, after the lines handed over so far are written;
    // damaged lines are logged and skipped.
    std::vector<JournalEntry> read(const QString& mobile) const;

    struct AutomaticCounts {
        int total = 0;    // automatic orders counted on the day
        int for_code = 0; // of them, for the one script code
    };
    // What the daily limits count, asked before every automatic order: the automatic orders of
    // the day that were sent or may still be, lines not yet written included. An order refused,
    // dropped or expired before it was sent does not count. The file is read once a day (and
    // user); later lines are counted as they are handed over.
    AutomaticCounts automatic_orders_on(const QString& mobile, const QDate& day,
                                        const QString& code) const;

    QDateTime now() const;
    QString path_for(const QString& mobile) const; // empty for an unsafe mobile

private:
    struct Pending {
        Ticket ticket = 0;
        QString path;
        JournalEntry entry;
        std::string line;
    };

    void run_writer();

    QString directory_;
    Clock now_;

    mutable std::mutex mutex_;
    mutable std::condition_variable work_;    // lines to write, or stop
    mutable std::condition_variable written_; // lines written
    std::deque<Pending> pending_;             // handed over, not yet written; in ticket order
    Ticket next_ticket_ = 1;
    Ticket done_upto_ = 0;    // every ticket up to here is written or refused
    std::set<Ticket> failed_; // tickets whose line the disk refused
    bool stopping_ = false;
    mutable std::mutex file_mutex_; // the writer's writes and the counts' first reading

    // The day's counts of one user: from the file once, then from every line handed over.
    mutable struct CountCache {
        QString path;
        bool seeded = false;
        DailyOrderCount count;
    } counts_; // under mutex_

    std::thread writer_;
};

// The entries of one trading day, newest first; `code` empty for every script.
std::vector<JournalEntry> entries_of_day(const std::vector<JournalEntry>& entries, const QDate& day,
                                         const QString& code = QString());

// Automatic orders of one trading day that were sent or may still be, in all or for one
// script code: an order refused, dropped or expired before it was sent does not count.
int automatic_orders_on(const std::vector<JournalEntry>& entries, const QDate& day,
                        const QString& code = QString());

} // namespace kova
