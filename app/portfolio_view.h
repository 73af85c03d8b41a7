#pragma once

#include "broker/broker_health.h"
#include "broker/order_update.h"
#include "broker/portfolio_poll.h"
#include "broker/portfolio_rows.h"
#include "link/session_state.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace kova {

class DashboardPage;
class MessagePresenter;
class PortfolioTable;

// The Position page and what feeds it: the 3-second polls of the broker account, one at a
// time, their rows on the four tables, the funds and totals; what the polls say of the broker
// (unreachable, session dead) on the banner and lamp; and the pending orders' modify and
// cancel. UI thread; the polls run on workers and come back through post_to_ui.
class PortfolioView : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<QDateTime()> now; // the time a failure or expiry is shown with
        // The broker refused the session, once until the next broker login or good poll: the
        // engine holds automatic orders, the unsent ones go back to their entries.
        std::function<void()> session_died;
        std::function<void()> session_revived;
        std::function<void(const QString& title, const QString& text)> desktop;
    };

    PortfolioView(DashboardPage* page, std::shared_ptr<SessionState> session,
                  std::shared_ptr<MessagePresenter> presenter, QWidget* box_parent,
                  int order_update_refresh_ms, Hooks hooks);
    ~PortfolioView() override;

    // A poll now, or right after the running one; nothing without a broker login.
    void fetch();
    bool poll_running() const { return gate_.running(); }
    // The timer's polls wait while the session is dead; "Refresh All" still asks.
    bool polls_due() const { return !health_.session_dead(); }

    // The broker refused the access token: banner, lamp, desktop and one box per session.
    void session_expired();
    // A broker login succeeded: the alert may show again, nothing is stale.
    void session_renewed();
    // How many signal changes of active scripts wait for the session, on the banner.
    void show_waiting_changes(int count);
    // Empties the page, funds, lamp and banner: the next user sees nothing of this one.
    void clear();

    void show_funds(const QString& available, const QString& used);

    void confirm_cancel(const OrderRow& row);
    void open_modify(const OrderRow& row);
    void update_order(OrderUpdateRequest request);

    // The session-expired box was shown for the current access token.
    bool expiry_alert_shown = false;
    const BrokerHealth& health() const { return health_; }

signals:
    // A poll's sections as they are read, on the UI thread; the page shows them.
    void funds_read(const QString& available, const QString& used);
    void holdings_read(const PortfolioRows& rows);
    void pending_read(const OrderRows& rows);
    void finished_read(const OrderRows& rows);
    void positions_read(const PortfolioRows& rows);
    void totals_read(const PortfolioTotals& totals);

private:
    PollSink sink(const QString& access_token);
    void poll_finished();
    // The end of a poll: empty when every section was read.
    void read(const QString& failure);
    void show_health();

    DashboardPage* page_;
    std::shared_ptr<SessionState> session_;
    std::shared_ptr<MessagePresenter> presenter_;
    QWidget* box_parent_;
    int order_update_refresh_ms_;
    Hooks hooks_;
    std::unique_ptr<PortfolioTable> hold_;
    std::unique_ptr<PortfolioTable> net_;
    std::unique_ptr<PortfolioTable> pend_;
    std::unique_ptr<PortfolioTable> done_;
    PollGate gate_;
    BrokerHealth health_;
};

} // namespace kova
