/*
 * Holds the trading entries per script and strategy, converts them to and from JSON, and brings
 * them up to date from the order journal. Scripts sit in a deque in order of first appearance, and
 * a hash maps each code to its position there. Both are only ever appended to, together, which
 * keeps the positions right and the references valid. A stored state is read with from_json first;
 * apply_journal_orders then overwrites entries that are older than a queued automatic order.
 */
#include "auto_trade_state.h"

#include "signal_values.h"

namespace kova {

namespace {

QString text_field(const Json& record, const char* key, const QString& fallback) {
    const auto it = record.find(key);
    // Only text and numbers are taken: a stored quantity of 5 becomes "5", while true or null
    // gives the fallback.
    if (it == record.end() || !(it->is_string() || it->is_number()))
        return fallback;
    return value_text(*it);
}

} // namespace

AutoTradeState::Strategies* AutoTradeState::strategies_of(const QString& code) {
    const auto it = index_.constFind(code);
    return it == index_.constEnd() ? nullptr : &scripts_[*it].second;
}

AutoTradeEntry* AutoTradeState::find(const QString& code, const QString& key) {
    Strategies* s = strategies_of(code);
    if (!s)
        return nullptr;
    for (auto& [k, entry] : *s)
        if (k == key)
            return &entry;
    return nullptr;
}

const AutoTradeEntry* AutoTradeState::find(const QString& code, const QString& key) const {
    // The cast is sound because the other overload only searches and changes nothing.
    return const_cast<AutoTradeState*>(this)->find(code, key);
}

AutoTradeEntry& AutoTradeState::ensure(const QString& code, const QString& key) {
    Strategies* s = strategies_of(code);
    if (!s) {
        // The size before the append is the position of the new script, so this line must come
        // first.
        index_.insert(code, scripts_.size());
        scripts_.emplace_back(code, Strategies());
        s = &scripts_.back().second;
    }
    for (auto& [k, entry] : *s)
        if (k == key)
            return entry;
    // Appending to a deque leaves references to its elements valid, so entries handed out earlier
    // survive a new key.
    s->emplace_back(key, AutoTradeEntry());
    return s->back().second;
}

Json AutoTradeState::strategies_json(const Strategies& strategies) {
    Json out = Json::object();
    for (const auto& [key, e] : strategies) {
        Json entry = Json::object();
        entry["active"] = e.active;
        entry["qty"] = to_std(e.qty);
        entry["prev_signal"] = to_std(e.prev_signal);
        // Milliseconds are kept because a time cut to whole seconds would read back earlier than
        // it was and could lose to a journal order of the same instant.
        if (e.signal_time.isValid())
            entry["signal_time"] = to_std(india_time(e.signal_time).toString(Qt::ISODateWithMs));
        out[to_std(key)] = std::move(entry);
    }
    return out;
}

Json AutoTradeState::to_json() const {
    Json out = Json::object();
    for (const auto& [code, strategies] : scripts_)
        out[to_std(code)] = strategies_json(strategies);
    return out;
}

AutoTradeState AutoTradeState::from_json(const Json& stored) {
    AutoTradeState state;
    if (!stored.is_object())
        return state;
    for (const auto& [code, strategies] : stored.items()) {
        // Skipped before anything is appended, so the index and the deque stay in step.
        if (!strategies.is_object())
            continue;
        const QString c = to_qstring(code);
        state.index_.insert(c, state.scripts_.size());
        state.scripts_.emplace_back(c, Strategies());
        Strategies& s = state.scripts_.back().second;
        for (const auto& [key, e] : strategies.items()) {
            if (!e.is_object())
                continue;
            AutoTradeEntry entry;
            const auto active = e.find("active");
            // Only a real JSON true switches trading on; the text "true" or the number 1 leaves
            // the entry inactive.
            entry.active = active != e.end() && active->is_boolean() && active->get<bool>();
            entry.qty = text_field(e, "qty", entry.qty);
            entry.prev_signal = text_field(e, "prev_signal", QString());
            // A missing or unreadable time gives an invalid QDateTime, which counts as older than
            // any journal order.
            entry.signal_time =
                QDateTime::fromString(text_field(e, "signal_time", QString()), Qt::ISODateWithMs);
            s.emplace_back(to_qstring(key), std::move(entry));
        }
    }
    return state;
}

QStringList apply_journal_orders(AutoTradeState& state, const std::vector<JournalEntry>& entries) {
    QStringList changed;
    for (const JournalEntry& e : entries) {
        if (!e.automatic() || e.event != QLatin1String(journal_events::queued) ||
            e.signal.isEmpty() || !e.signal_time.isValid() || e.code.isEmpty())
            continue;
        // The order's source serves as the strategy key. An entry missing from the state is
        // created, inactive but with the signal remembered.
        AutoTradeEntry& entry = state.ensure(e.code, e.source);
        // An equal time means the entry already knows this order. Orders may come in any sequence:
        // after one of 10:05 has been applied, one of 10:00 is passed over.
        if (entry.signal_time.isValid() && entry.signal_time >= e.signal_time)
            continue;
        // Only a different signal is reported; a newer order for the same signal just moves the
        // time forward.
        if (entry.prev_signal.trimmed().toUpper() != e.signal)
            changed << QStringLiteral("AUTO-RESTORE [%1]: The order journal holds a %2 order of "
                                      "%3 IST for signal '%4' that the data file did not "
                                      "record; '%4' recorded. No Trade.")
                           .arg(e.name, e.side,
                                india_time(e.signal_time).toString(QStringLiteral("HH:mm:ss")),
                                e.signal);
        entry.prev_signal = e.signal;
        entry.signal_time = e.signal_time;
    }
    return changed;
}

} // namespace kova
