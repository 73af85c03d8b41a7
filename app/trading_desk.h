#pragma once

#include "broker/order_book.h"
#include "broker/order_task.h"
#include "broker/trade_queue.h"
#include "link/session_state.h"
#include "signals/auto_trade_state.h"
#include "storage/box_kind.h"
#include "storage/trading_stop.h"

#include <QString>

#include <functional>
#include <memory>

namespace kova {

// The orders' part of the window that is no widget: each order named and its "queued" line
// handed to the journal before the worker gets it, the stop of automatic trading and the daily
// limits, the automatic orders a dead broker session holds back, and the orders an earlier run
// left open. The window shows what it says through the hooks. UI thread.
class TradingDesk {
public:
    struct Hooks {
        // An automatic order's news: the notice area and the desktop.
        std::function<void(BoxKind, const QString& title, const QString& text)> notice;
        // A box for what the user just did, or for a decision only the user can make; shown
        // after the current handler returns.
        std::function<void(BoxKind, const QString& title, const QString& text)> box;
        std::function<void(const QString& title, const QString& text)> desktop;
        std::function<void(const TradingStop&)> show_stop;
    };

    TradingDesk(std::shared_ptr<SessionState> session, std::shared_ptr<TradeQueue> queue,
                Hooks hooks, OrderTagger::Clock tag_clock = {});

    // Names the task, hands its "queued" line to the journal and the task to the worker,
    // which sends nothing before that line is on disk. With no journal for the user the order
    // is not queued at all and says so.
    void queue_order(OrderTask task);
    // Hands one event of the task to the journal, for the user it was made for.
    void record(const OrderTask& task, const char* event, const QString& detail = QString());
    // Takes every order not yet sent off the queue (a logout, a change of user, a refused
    // login after a reconnection); the journal says why.
    void drop_all(const QString& why);

    const TradingStop& stop_state() const { return stop_; }
    // The user's stored stop, read when the user's data file opens.
    void load_stop(const Json& stored);
    // No more automatic orders: the unsent ones are dropped, the stop kept in the data file.
    void stop(const QString& reason);
    // Ends a stop; false when there was none. The caller has asked the user.
    bool resume();
    // Why a due automatic order must not go: the stop, or a daily limit, which engages the stop
    // and tells the user; empty to let it go.
    QString hold(const OrderTask& task);
    // The automatic orders not yet sent when the broker session died: each one's change goes
    // back to its entry, so it trades after the next broker login. Returns how many.
    int hold_back(AutoTradeState& state);
    // Looks up, on a thread of its own, the orders an earlier run left without an outcome.
    void settle_open_orders();

    const QString& run_prefix() const { return tagger_.run_prefix(); }

private:
    QDateTime now() const;
    void save_stop();

    std::shared_ptr<SessionState> session_;
    std::shared_ptr<TradeQueue> queue_;
    Hooks hooks_;
    OrderTagger tagger_;
    TradingStop stop_;
};

} // namespace kova
