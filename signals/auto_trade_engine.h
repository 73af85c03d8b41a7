#pragma once

#include "auto_trade_state.h"
#include "broker/order_task.h"
#include "signal_display_row.h"
#include "storage/json_text.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kova {

// Wall-clock time in seconds since the epoch, with fraction.
using WallClock = std::function<double()>;
double system_wall_seconds();

// Script code -> wall time of its last automatic order; one map for both lists and all
// strategies.
using LastTradeTimes = std::map<QString, double>;

struct SignalLists {
    std::vector<SignalDisplayRow> investment;
    std::vector<SignalDisplayRow> intraday;
    int skipped = 0; // tabs and rows left out because they are not in the snapshot's format
};

// Turns a signal snapshot into display rows and decides, per active entry, when a market
// order is due. Works on state the caller owns; talks to the world only through its hooks.
class AutoTradeEngine {
public:
    struct Hooks {
        WallClock now = system_wall_seconds;
        std::function<void(OrderTask)> put_order;
        std::function<void()> save_settings;
        // An automatic order that was due but not queued, and why; the user must hear of it.
        std::function<void(const OrderTask&, const QString& reason)> order_refused;
        // Why a due automatic order must not go at all (trading stopped, a daily limit);
        // empty to let it go. The change is taken as seen, so it does not trade later.
        std::function<QString(const OrderTask&)> hold_order = {};
    };

    AutoTradeEngine(AutoTradeState& state, LastTradeTimes& last_trade_time, Hooks hooks);

    // Both lists, Investment first, so its orders are queued before any Intraday one.
    SignalLists process_investment_data(const Json& snapshot, const QString& current_strategy,
                                        const QString& current_intra_strategy,
                                        const QString& user_broker);
    // The same; the rows' texts and colours are read once per snapshot, strategy and broker,
    // and only the entries are evaluated again on later ticks.
    SignalLists process_investment_data(const std::shared_ptr<const Json>& snapshot,
                                        const QString& current_strategy,
                                        const QString& current_intra_strategy,
                                        const QString& user_broker);

    // One row of one list: the live entry of (code, strategy_key), created when missing.
    // `signal` is the row's value as text, untrimmed.
    AutoTradeEntry& run_auto_logic(const QString& code, const QString& name, const QString& exch,
                                   const QString& signal, const QString& strategy_key,
                                   const QString& qty);

    // Never more often than this per script code, across lists and strategies.
    static constexpr double guard_seconds = 10.0;

    // Only while a user's session is confirmed do entries change and orders go out; before
    // that, and after it ends, the rows are shown and nothing else happens, so a change seen
    // meanwhile trades at the first tick of the next confirmed session. Off at first.
    void set_session_confirmed(bool confirmed) { session_confirmed_ = confirmed; }
    bool session_confirmed() const { return session_confirmed_; }
    // While the broker session is dead automatic trading waits in the same way: a change seen
    // meanwhile is kept and trades at the first tick after the session is back. On at first.
    void set_broker_ready(bool ready) { broker_ready_ = ready; }
    bool broker_ready() const { return broker_ready_; }
    // The changes of active entries that the last tick saw waiting for the broker session.
    int waiting_changes() const { return waiting_; }

private:
    // What a snapshot row shows under one strategy: everything but the entry's part.
    struct RowTexts {
        QString code, name, exch, signal, ltp, count, entry, exit, pl;
        QColor bg, text;
        bool repeated = false; // the code had a row earlier in the list: shown, never traded
    };
    struct ParsedList {
        QString strategy_key;
        std::vector<RowTexts> rows;
    };
    struct ParsedSnapshot {
        ParsedList investment, intraday;
        int skipped = 0;
    };
    struct ParseCache {
        // Not held: the last owner of a multi-megabyte snapshot would otherwise free it inside
        // a refresh. A weak reference keeps the control block, so the identity is never reused.
        std::weak_ptr<const Json> snapshot;
        QString inv_strategy, intra_strategy, user_broker;
        ParsedSnapshot parsed;
    };

    static ParsedSnapshot parse(const Json& snapshot, const QString& current_strategy,
                                const QString& current_intra_strategy, const QString& user_broker);
    static void parse_list(const Json& snapshot, const char* tab_name, const QString& strategy,
                           const QString& user_broker, ParsedList& out, int& skipped);
    SignalLists evaluate(const ParsedSnapshot& parsed);
    void evaluate_list(const ParsedList& list, std::vector<SignalDisplayRow>& out);

    AutoTradeState& state_;
    LastTradeTimes& last_trade_time_;
    Hooks hooks_;
    ParseCache cache_;
    bool session_confirmed_ = false;
    bool broker_ready_ = true;
    int waiting_ = 0;
};

} // namespace kova
