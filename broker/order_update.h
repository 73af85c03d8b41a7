#pragma once

#include "link/session_state.h"
#include "storage/box_kind.h"
#include "storage/json_text.h"

#include <QString>

#include <functional>
#include <memory>

namespace kova {

// A cancellation or a change of quantity and price of one pending order.
struct OrderUpdateRequest {
    QString action; // "CANCEL" or "MODIFY"
    QString order_id;
    QString new_qty = QStringLiteral("0");
    QString new_price = QStringLiteral("0");
    QString symboltoken;
    QString tradingsymbol;
    // The order's own exchange and product (Angel One); empty: "NSE" and "INTRADAY".
    QString exchange;
    QString producttype;
    QString side{}; // as the order's row shows it, for the journal
};

// What the request hands back to the UI thread; both are called from the request's thread and
// must post their work there themselves.
struct OrderUpdateHooks {
    std::function<void(BoxKind kind, const QString& title, const QString& text)> show_box;
    std::function<void()> refresh_later; // the portfolio poll two seconds later
};

// Why a modification must not be sent: the new quantity is not a positive whole number up to
// `max_quantity`, or the new price is not a positive number (a pending order is changed as a
// limit order). Empty when it may go.
QString modify_refusal(const QString& new_qty, const QString& new_price, qint64 max_quantity);

// What a broker's answer to a modify or cancel says: done, or refused with its words.
struct UpdateOutcome {
    bool done = false;
    QString reason; // the broker's words when not done
};
UpdateOutcome angel_update_outcome(const Json& answer);
UpdateOutcome sharekhan_update_outcome(const Json& answer);

// Sends one request to the active broker with the credentials stored at this moment, logs the
// broker's answer, shows in plain words what became of it and records it in the journal. A
// modification that fails `modify_refusal` is not sent. Runs on the calling thread; never
// throws.
void process_order_update(const SessionState& session, const OrderUpdateRequest& request,
                          const OrderUpdateHooks& hooks);

// The same on a background thread of its own, which shares what it uses and is never joined.
void start_order_update(std::shared_ptr<SessionState> session, OrderUpdateRequest request,
                        OrderUpdateHooks hooks);

} // namespace kova
