/*
 * Reads a signal snapshot into plain row texts, joins them with the stored entries, and turns a
 * changed signal into an order. Data flows from parse, which needs no engine state, through
 * evaluate and evaluate_list to run_auto_logic, whose result is shown in the same row. The pointer
 * overload keeps the parsed texts, so a tick on an unchanged snapshot repeats only the evaluation.
 * Entries and last trade times belong to the caller and are changed here in place. The session and
 * broker flags must both be on before an entry is touched.
 */
#include "auto_trade_engine.h"

#include "broker/order_quantity.h"
#include "signal_values.h"
#include "storage/app_settings.h"
#include "storage/log.h"

#include <QDateTime>

#include <cmath>

#include <set>

namespace kova {

// Has millisecond steps and follows the system clock, so setting the clock back also moves the
// trade guard's reading back.
double system_wall_seconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

namespace {

// One member read from every row of a list. The rows of a list come with their members in one
// order, so the member is looked for first where the previous row had it: an ordered object is
// otherwise searched key by key, which was most of the cost of a new snapshot.
class RowMember {
public:
    explicit RowMember(std::string key) : key_(std::move(key)) {}

    QString text(const Json::object_t& row, const QString& fallback) {
        // The key is compared before the hinted value is used, so a row with another member order
        // costs a search and cannot yield a wrong member. A row without the member leaves the hint
        // as it was for the next row.
        if (hint_ < row.size()) {
            const auto& item = *(row.begin() + std::ptrdiff_t(hint_));
            if (item.first == key_)
                return value_text(item.second);
        }
        const auto it = row.find(key_);
        if (it == row.end())
            return fallback;
        hint_ = std::size_t(it - row.begin());
        return value_text(it->second);
    }

private:
    std::string key_;
    // The largest size_t is below no row size, so the first row goes straight to the search.
    std::size_t hint_ = std::size_t(-1);
};

// The row members one strategy shows.
struct ListKeys {
    RowMember code{"SCRIPT CODE"}, name{"SCRIPT NAME"}, exch{"EXCHANGE"}, ltp{"LTP"};
    RowMember signal, color, count, entry, exit, pl;

    // The strategy name is part of the member names: "DIR2" reads "DIR2", "DIR2_BG" and "DIR2
    // P/L".
    explicit ListKeys(const QString& strategy)
        : signal(to_std(strategy)), color(to_std(strategy) + "_BG"),
          count(suffixed("TRADE COUNT", strategy)), entry(suffixed("ENTRY PRICE", strategy)),
          exit(suffixed("EXIT PRICE", strategy)), pl(to_std(strategy) + " P/L") {}

private:
    static std::string suffixed(const char* key, const QString& strategy) {
        // Only DIR3 has its own numbers: it reads "ENTRY PRICE_3", while another strategy reads
        // plain "ENTRY PRICE".
        return std::string(key) + (strategy == QLatin1String("DIR3") ? "_3" : "");
    }
};

} // namespace

AutoTradeEngine::AutoTradeEngine(AutoTradeState& state, LastTradeTimes& last_trade_time,
                                 Hooks hooks)
    : state_(state), last_trade_time_(last_trade_time), hooks_(std::move(hooks)) {}

SignalLists AutoTradeEngine::process_investment_data(const Json& snapshot,
                                                     const QString& current_strategy,
                                                     const QString& current_intra_strategy,
                                                     const QString& user_broker) {
    return evaluate(parse(snapshot, current_strategy, current_intra_strategy, user_broker));
}

SignalLists AutoTradeEngine::process_investment_data(const std::shared_ptr<const Json>& snapshot,
                                                     const QString& current_strategy,
                                                     const QString& current_intra_strategy,
                                                     const QString& user_broker) {
    if (!snapshot)
        return SignalLists();
    // Identity is compared, not content, so changed data must arrive in a new object. An expired
    // weak reference locks to null, which cannot equal the non-null snapshot and so forces a new
    // parse.
    if (snapshot != cache_.snapshot.lock() || current_strategy != cache_.inv_strategy ||
        current_intra_strategy != cache_.intra_strategy || user_broker != cache_.user_broker) {
        // Parsed before the cache keys are set: if parsing throws, the old keys still stand beside
        // the old result.
        cache_.parsed = parse(*snapshot, current_strategy, current_intra_strategy, user_broker);
        cache_.snapshot = snapshot;
        cache_.inv_strategy = current_strategy;
        cache_.intra_strategy = current_intra_strategy;
        cache_.user_broker = user_broker;
    }
    return evaluate(cache_.parsed);
}

AutoTradeEngine::ParsedSnapshot AutoTradeEngine::parse(const Json& snapshot,
                                                       const QString& current_strategy,
                                                       const QString& current_intra_strategy,
                                                       const QString& user_broker) {
    ParsedSnapshot parsed;
    if (!snapshot.is_array() || snapshot.empty())
        return parsed;
    // Tabs that are not objects are counted here, once, because parse_list runs twice over the
    // same tabs and passes over them silently.
    for (const Json& tab : snapshot)
        parsed.skipped += tab.is_object() ? 0 : 1;
    // Any name but DIR3 falls back to DIR2, so the investment key is INV_DIR2 or INV_DIR3. The
    // intraday name is taken as it comes.
    const QString inv =
        current_strategy == QLatin1String("DIR3") ? QStringLiteral("DIR3") : QStringLiteral("DIR2");
    parsed.investment.strategy_key = QStringLiteral("INV_") + inv;
    parse_list(snapshot, "Script 1", inv, user_broker, parsed.investment, parsed.skipped);
    parsed.intraday.strategy_key = QStringLiteral("INTRA_") + current_intra_strategy;
    parse_list(snapshot, "Script 2", current_intra_strategy, user_broker, parsed.intraday,
               parsed.skipped);
    return parsed;
}

void AutoTradeEngine::parse_list(const Json& snapshot, const char* tab_name,
                                 const QString& strategy, const QString& user_broker,
                                 ParsedList& out, int& skipped) {
    const Json* tab = nullptr;
    for (const Json& t : snapshot) {
        if (!t.is_object())
            continue;
        const auto name = t.find("tab_name");
        if (name != t.end() && name->is_string() &&
            name->get_ref<const std::string&>() == tab_name) {
            // The first tab of that name wins; a later one with the same name is not read.
            tab = &t;
            break;
        }
    }
    // A missing tab gives an empty list and is not counted as skipped; a tab found without a
    // "scripts" array is counted.
    if (!tab)
        return;
    const auto rows = tab->find("scripts");
    if (rows == tab->end() || !rows->is_array()) {
        ++skipped;
        return;
    }

    ListKeys keys(strategy);
    const QString zero = QStringLiteral("0");
    out.rows.reserve(rows->size());
    // Both sets live for one list, so a code present in both lists can trade in each, under that
    // list's own strategy key.
    std::set<QString> seen, reported;
    for (const Json& json_row : *rows) {
        if (!json_row.is_object()) {
            ++skipped;
            continue;
        }
        const Json::object_t& row = json_row.get_ref<const Json::object_t&>();
        RowTexts t;
        t.code = keys.code.text(row, QString()).trimmed();
        // A row without a code has no entry to belong to, so it is dropped without being counted
        // as skipped.
        if (t.code.isEmpty())
            continue;
        t.name = keys.name.text(row, QString()).trimmed();
        t.exch = map_exchange(keys.exch.text(row, QString()), user_broker);
        // Kept untrimmed for display; the trading logic normalises its own copy.
        t.signal = keys.signal.text(row, QString());
        t.ltp = keys.ltp.text(row, zero);
        t.count = keys.count.text(row, zero);
        t.entry = keys.entry.text(row, QString());
        t.exit = keys.exit.text(row, QString());
        t.pl = keys.pl.text(row, QString());
        const SignalColors colors = signal_cell_colors(keys.color.text(row, QString()), t.signal);
        t.bg = colors.background;
        t.text = colors.text;
        // Two rows of one entry with different signals would flip it back and forth.
        t.repeated = !seen.insert(t.code).second;
        // The second set limits the log to one line per code: three rows of one code make two
        // repeated rows but one message. A cached snapshot is not parsed again, so later ticks do
        // not log it either.
        if (t.repeated && reported.insert(t.code).second)
            log_line(QStringLiteral("AUTO-DUPLICATE [%1]: Script code %2 is listed more than "
                                    "once in %3; only its first row trades.")
                         .arg(t.name, t.code, QString::fromLatin1(tab_name)));
        out.rows.push_back(std::move(t));
    }
}

SignalLists AutoTradeEngine::evaluate(const ParsedSnapshot& parsed) {
    // Reset once for both lists, since evaluate_list adds to the count from each of them.
    waiting_ = 0;
    SignalLists lists;
    lists.skipped = parsed.skipped;
    evaluate_list(parsed.investment, lists.investment);
    evaluate_list(parsed.intraday, lists.intraday);
    return lists;
}

void AutoTradeEngine::evaluate_list(const ParsedList& list, std::vector<SignalDisplayRow>& out) {
    static const QString active_style = QStringLiteral("background-color: #2E7D32");
    static const QString add_style = QStringLiteral("background-color: #444");
    static const QString active_text = QStringLiteral("Active");
    static const QString add_text = QStringLiteral("Add");
    const QString& key = list.strategy_key;
    out.reserve(list.rows.size());
    // Stands in for a missing entry, so showing a row outside trading does not create one in the
    // state. It is a static object because the reference below may bind to it.
    static const AutoTradeEntry no_entry;
    for (const RowTexts& t : list.rows) {
        const AutoTradeEntry* existing = state_.find(t.code, key);
        const QString qty = existing ? existing->qty : QStringLiteral("1");
        // A repeated row still shows the entry it shares with the first row, but does not run the
        // logic on it.
        const bool trading = session_confirmed_ && broker_ready_ && !t.repeated;
        const AutoTradeEntry& entry =
            trading ? run_auto_logic(t.code, t.name, t.exch, t.signal, key, qty)
                    : (existing ? *existing : no_entry);
        // Counts what waits without changing it: the entry keeps its previous signal, so the
        // change is still there when the broker session returns. From "SELL" to "BUY" counts,
        // while a new text with no buy or sell in it does not. The guard and quantity checks are
        // not applied here, so a counted change may still be delayed or refused.
        if (session_confirmed_ && !broker_ready_ && !t.repeated && existing && existing->active) {
            const QString curr = t.signal.trimmed().toUpper();
            const QString prev = existing->prev_signal.trimmed().toUpper();
            if (!prev.isEmpty() && !curr.isEmpty() && curr != prev &&
                (curr.contains(QLatin1String("BUY")) || curr.contains(QLatin1String("SELL")) ||
                 curr == QLatin1String("B") || curr == QLatin1String("S")))
                ++waiting_;
        }

        SignalDisplayRow d;
        d.text_exch = t.exch;
        d.text_script = t.name;
        d.script_code = t.code;
        d.text_ltp = t.ltp;
        d.text_signal = t.signal;
        d.text_count = t.count;
        d.text_entry = t.entry;
        d.text_exit = t.exit;
        d.text_pl = t.pl;
        // Quantity and button come from the entry after the logic has run, so they show this
        // tick's state.
        d.text_qty = entry.qty;
        d.btn_text = entry.active ? active_text : add_text;
        d.btn_style = entry.active ? active_style : add_style;
        d.strategy_name = key;
        d.signal_bg_color = t.bg;
        d.signal_text_color = t.text;
        out.push_back(std::move(d));
    }
}

AutoTradeEntry& AutoTradeEngine::run_auto_logic(const QString& code, const QString& name,
                                                const QString& exch, const QString& signal,
                                                const QString& strategy_key, const QString& qty) {
    // Made even when the row will not trade, since the caller needs an entry to show; a new one is
    // inactive and stops at the next check.
    AutoTradeEntry& entry = state_.ensure(code, strategy_key);
    // The flags are checked again because this method is public and can be reached without
    // evaluate_list.
    if (!entry.active || !session_confirmed_ || !broker_ready_)
        return entry;
    // Both sides are trimmed and upper-cased, so " buy " after "BUY" is no change.
    const QString curr = signal.trimmed().toUpper();
    const QString prev = entry.prev_signal.trimmed().toUpper();

    // The entry remembers when it took each signal: the order journal may know of a newer one.
    const auto record = [&entry](const QString& signal, double at) {
        // Stores the normalised text and its time together, since apply_journal_orders judges the
        // signal by that time. Rounding keeps a binary fraction just under a millisecond from
        // losing that millisecond.
        entry.prev_signal = signal;
        entry.signal_time =
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(at * 1000.0)), Qt::UTC);
    };
    // With no earlier signal there is nothing to have changed from, so the first one only sets the
    // starting point and is saved as such.
    if (prev.isEmpty() && !curr.isEmpty()) {
        log_line(QStringLiteral("AUTO-INIT [%1]: First Signal '%2' recorded. No Trade.")
                     .arg(name, curr));
        record(curr, hooks_.now());
        if (hooks_.save_settings)
            hooks_.save_settings();
        return entry;
    }
    // An empty signal is not recorded: "BUY", empty, "BUY" makes no order, and "BUY", empty,
    // "SELL" is one change from "BUY".
    if (prev.isEmpty() || curr.isEmpty() || prev == curr)
        return entry;

    // One clock reading serves the guard, the recorded time and the stamp, so they agree.
    const double now = hooks_.now();
    // The difference must exceed the guard: after an order at 1000.0, a change at 1010.0 still
    // waits and one at 1010.1 passes. A code without an order counts from 0, which wall time has
    // long passed. If the signal returns to its old value while waiting, no change is left and
    // nothing trades.
    const auto last = last_trade_time_.find(code);
    // A change that comes too soon stays pending: prev is untouched, so it is seen again.
    if (!(now - (last == last_trade_time_.end() ? 0.0 : last->second) > guard_seconds))
        return entry;

    const QString action = signal_action(curr);
    // The previous signal stays as it was, so the next signal with an action is compared with the
    // one before this text.
    if (action.isEmpty()) {
        log_line(QStringLiteral("AUTO-SKIP [%1]: Signal changed to '%2' but no valid BUY/SELL "
                                "found.")
                     .arg(name, curr));
        return entry;
    }
    const QuantityCheck quantity = check_order_quantity(qty, AppSettings::current().max_quantity);
    if (!quantity.ok) {
        // The change is taken as acted on, so the refusal is reported once, not every tick;
        // no order went out, so the guard is not stamped.
        log_line(QStringLiteral("AUTO-REFUSED [%1]: Signal Change '%2' -> '%3'. Action: %4 not "
                                "queued: %5")
                     .arg(name, prev, curr, action, quantity.reason));
        record(curr, now);
        // Carries the quantity as it was typed, because the check did not accept it.
        if (hooks_.order_refused)
            hooks_.order_refused(OrderTask{code, name, action, qty, exch, strategy_key, QString()},
                                 quantity.reason);
        if (hooks_.save_settings)
            hooks_.save_settings();
        return entry;
    }
    // Uses the quantity returned by the check, not the typed text. The hold hook sees this task
    // before its signal, previous signal and signal time are filled in.
    OrderTask task{code, name, action, quantity.qty, exch, strategy_key, QString()};
    const QString held = hooks_.hold_order ? hooks_.hold_order(task) : QString();
    if (!held.isEmpty()) {
        log_line(QStringLiteral("AUTO-HELD [%1]: Signal Change '%2' -> '%3'. Action: %4 not "
                                "queued: %5")
                     .arg(name, prev, curr, action, held));
        // No order went out, so the guard is not stamped and the next change need not wait because
        // of this one.
        record(curr, now);
        if (hooks_.save_settings)
            hooks_.save_settings();
        return entry;
    }
    log_line(QStringLiteral("AUTO-TRADE [%1]: Signal Change '%2' -> '%3'. Action: %4")
                 .arg(name, prev, curr, action));
    // Must be read before record() overwrites it with the new signal.
    task.from_signal = entry.prev_signal;
    // Entry and guard are updated before the order is handed over, so a hook that came back into
    // this method would find no change left and could not queue a second order.
    record(curr, now);
    last_trade_time_[code] = now;
    task.signal = curr;
    // The same instant as in the entry; apply_journal_orders treats an order with an equal time as
    // already recorded.
    task.signal_time = entry.signal_time;
    if (hooks_.put_order)
        hooks_.put_order(std::move(task));
    // Comes after the order is handed over; a crash in between leaves an older entry on disk,
    // which apply_journal_orders can correct from the journal.
    if (hooks_.save_settings)
        hooks_.save_settings();
    return entry;
}

} // namespace kova
