#pragma once

#include "storage/json_text.h"
#include "storage/order_journal.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <deque>
#include <utility>

namespace kova {

// One script in one list under one strategy.
struct AutoTradeEntry {
    bool active = false;
    QString qty = QStringLiteral("1"); // as typed, never validated
    QString prev_signal;               // trimmed, upper-cased; "" until the first signal
    // When prev_signal was last recorded; invalid in entries stored before it was kept. The
    // order journal's lines say the same of the orders, so the newer of the two is the truth.
    QDateTime signal_time;
};

// Script code -> strategy key -> entry, in the order in which codes and keys first appeared,
// which is also the order they are stored in. Entries are never removed, and references to
// them stay valid while the state lives.
class AutoTradeState {
public:
    using Strategies = std::deque<std::pair<QString, AutoTradeEntry>>;
    using Scripts = std::deque<std::pair<QString, Strategies>>;

    bool empty() const { return scripts_.empty(); }
    bool contains(const QString& code) const { return index_.contains(code); }
    const Scripts& scripts() const { return scripts_; }

    AutoTradeEntry* find(const QString& code, const QString& key);
    const AutoTradeEntry* find(const QString& code, const QString& key) const;
    // The entry, made with the defaults when it is missing.
    AutoTradeEntry& ensure(const QString& code, const QString& key);

    // The stored form: {code: {key: {"active": bool, "qty": text, "prev_signal": text,
    // "signal_time": ISO 8601 text}}}, the time only once there is one.
    Json to_json() const;
    static Json strategies_json(const Strategies& strategies);
    // Reads the stored form. Members that are not records are skipped; a field that is missing
    // or of another type takes its default (a number qty is kept as its text).
    static AutoTradeState from_json(const Json& stored);

private:
    Strategies* strategies_of(const QString& code);

    Scripts scripts_;
    QHash<QString, size_t> index_;
};

// The journal is the truth about automatic orders: an entry whose stored state is older than an
// order the journal holds for it (a crash came between the order's line and the data file's
// save) takes that order's signal and time, so the signal is never traded again. Returns one
// log text per entry changed.
QStringList apply_journal_orders(AutoTradeState& state, const std::vector<JournalEntry>& entries);

} // namespace kova
