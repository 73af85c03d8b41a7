#pragma once

#include "link/session_state.h"
#include "ui/message_presenter.h"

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
};

// What the request hands back to the UI thread; both are called from the request's thread and
// must post their work there themselves.
struct OrderUpdateHooks {
    std::function<void(MessagePresenter::Kind kind, const QString& title, const QString& text)>
        show_box;
    std::function<void()> refresh_later; // the portfolio poll two seconds later
};

// Sends one request to the active broker with the credentials stored at this moment, logs the
// broker's answer and shows it. Runs on the calling thread; never throws.
void process_order_update(const SessionState& session, const OrderUpdateRequest& request,
                          const OrderUpdateHooks& hooks);

// The same on a background thread of its own, which shares what it uses and is never joined.
void start_order_update(std::shared_ptr<SessionState> session, OrderUpdateRequest request,
                        OrderUpdateHooks hooks);

} // namespace kova
