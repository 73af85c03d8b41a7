/*
 * Polls the broker and shows the account's funds, orders and positions on the dashboard page.
 * fetch() starts a poll behind a gate; the sink posts its results to the UI thread, where signals
 * carry them to the tables and the summary, and poll_finished() then releases the gate. What a
 * poll reports about failure or expiry updates the broker health, which feeds the banner and the
 * lamp. Cancel and modify requests from the tables meet in update_order().
 */
#include "portfolio_view.h"

#include "storage/log.h"
#include "storage/post_to_ui.h"
#include "ui/dashboard_page.h"
#include "ui/message_presenter.h"
#include "ui/modify_dialog.h"
#include "ui/portfolio_summary.h"
#include "ui/portfolio_table.h"
#include "ui/status_light.h"
#include "ui/trading_bar.h"

#include <QPointer>

#include <utility>

namespace kova {

// The `now` and `desktop` hooks are called without a test, so the caller must set them;
// `session_died` and `session_revived` may be empty.
PortfolioView::PortfolioView(DashboardPage* page, std::shared_ptr<SessionState> session,
                             std::shared_ptr<MessagePresenter> presenter, QWidget* box_parent,
                             int order_update_refresh_ms, Hooks hooks)
    : page_(page), session_(std::move(session)), presenter_(std::move(presenter)),
      box_parent_(box_parent), order_update_refresh_ms_(order_update_refresh_ms),
      hooks_(std::move(hooks)) {
    register_portfolio_types();
    PortfolioTableActions actions;
    actions.modify = [this](const OrderRow& row) { open_modify(row); };
    actions.cancel = [this](const OrderRow& row) { confirm_cancel(row); };
    using Kind = PortfolioTable::Kind;
    hold_ = std::make_unique<PortfolioTable>(page_->tbl_hold, Kind::Holdings, actions);
    net_ = std::make_unique<PortfolioTable>(page_->tbl_net, Kind::Positions, actions);
    pend_ = std::make_unique<PortfolioTable>(page_->tbl_pend, Kind::Pending, actions);
    done_ = std::make_unique<PortfolioTable>(page_->tbl_rej, Kind::Finished, actions);

    connect(this, &PortfolioView::funds_read, this, &PortfolioView::show_funds);
    connect(this, &PortfolioView::holdings_read, this,
            [this](const PortfolioRows& r) { hold_->fill(r); });
    connect(this, &PortfolioView::pending_read, this,
            [this](const OrderRows& r) { pend_->fill(r); });
    connect(this, &PortfolioView::finished_read, this,
            [this](const OrderRows& r) { done_->fill(r); });
    connect(this, &PortfolioView::positions_read, this,
            [this](const PortfolioRows& r) { net_->fill(r); });
    connect(this, &PortfolioView::totals_read, page_->summary, &PortfolioSummary::show_totals);
}

// Defined here, where PortfolioTable is a complete type, as destroying the owned tables requires.
PortfolioView::~PortfolioView() = default;

void PortfolioView::fetch() {
    // The inputs come first: without them no poll would follow to release a gate already taken.
    std::optional<PollInputs> inputs = read_poll_inputs(*session_);
    if (!inputs || !gate_.try_start())
        return;
    QPointer<PortfolioView> self(this);
    try {
        // Made in its own statement: the next call moves the inputs away, and argument evaluation
        // order would not guarantee reading the token first.
        PollSink poll_sink = sink(inputs->access_token);
        start_portfolio_poll(std::move(*inputs), std::move(poll_sink), [self] {
            post_to_ui([self] {
                if (self)
                    self->poll_finished();
            });
        });
    } catch (const std::exception& e) {
        // A poll that failed to start will not report its end, so the gate is released here.
        gate_.finish();
        log_line(std::string("Fetch Error: ") + e.what());
    }
}

// The poll's results reach the page on the UI thread, in the order they were made, and only
// while the page lives.
PollSink PortfolioView::sink(const QString& access_token) {
    QPointer<PortfolioView> self(this);
    // Wraps a display step for the poll: the arguments are copied into the posted call, as the
    // poll's own may be gone by then, and the view is tested when that call runs.
    const auto later = [self](auto show) {
        return [self, show](const auto&... args) {
            post_to_ui([self, show, args...] {
                if (self)
                    show(*self, args...);
            });
        };
    };
    PollSink sink;
    sink.funds = later([](PortfolioView& v, const QString& available, const QString& used) {
        emit v.funds_read(available, used);
    });
    sink.holdings =
        later([](PortfolioView& v, const PortfolioRows& r) { emit v.holdings_read(r); });
    sink.pending = later([](PortfolioView& v, const OrderRows& r) { emit v.pending_read(r); });
    sink.rejected = later([](PortfolioView& v, const OrderRows& r) { emit v.finished_read(r); });
    sink.positions =
        later([](PortfolioView& v, const PortfolioRows& r) { emit v.positions_read(r); });
    sink.totals = later([](PortfolioView& v, const PortfolioTotals& t) { emit v.totals_read(t); });
    // A refusal of a token that a new broker login has replaced meanwhile is no news.
    sink.session_expired = [self, access_token] {
        post_to_ui([self, access_token] {
            if (!self)
                return;
            // A poll begun with token A and refused after token B took its place changes nothing;
            // nor does a refusal when no inputs can be read.
            const auto now = read_poll_inputs(*self->session_);
            if (now && now->access_token == access_token)
                self->session_expired();
        });
    };
    // Not posted: the poll sends directly through its own reference to the session, without
    // needing the view.
    sink.send_json = [session = session_](const Json& message) { session->send_json(message); };
    sink.read = later([](PortfolioView& v, const QString& failure) { v.read(failure); });
    return sink;
}

// When finish() answers true, another poll follows at once, with its inputs read afresh.
void PortfolioView::poll_finished() {
    if (gate_.finish())
        fetch();
}

// An empty `failure` means the poll got its data. A failure while the session is already dead is
// neither recorded nor logged, so the expiry stays the reported cause.
void PortfolioView::read(const QString& failure) {
    if (failure.isEmpty()) {
        // Asked before poll_read() updates the health, so the hook runs when a dead session
        // answers again, not at every good poll.
        const bool revived = health_.session_dead();
        health_.poll_read();
        if (revived && hooks_.session_revived)
            hooks_.session_revived();
    } else if (!health_.session_dead()) {
        health_.poll_failed(hooks_.now());
        log_line(QStringLiteral("CLIENT: Broker not reachable; the Position page keeps its last "
                                "data (") +
                 failure + QLatin1Char(')'));
    }
    show_health();
}

void PortfolioView::show_health() {
    page_->trading_bar->show_broker(health_.banner_text());
    page_->light_broker->set_color(health_.lamp_colour());
}

void PortfolioView::show_waiting_changes(int count) {
    if (!health_.session_dead() || count == health_.waiting_changes())
        return;
    health_.set_waiting_changes(count);
    show_health();
}

// The death is recorded only if the health does not hold it already. The alert has its own flag,
// which session_renewed() clears and a good poll does not.
void PortfolioView::session_expired() {
    if (!health_.session_dead()) {
        health_.session_expired(hooks_.now());
        if (hooks_.session_died)
            hooks_.session_died();
        show_health();
    }
    // The flag is set before the box opens, so another expiry reported meanwhile does not open a
    // second one.
    if (std::exchange(expiry_alert_shown, true))
        return;
    page_->light_broker->set_color(QStringLiteral("red"));
    hooks_.desktop(QStringLiteral("Broker Session Expired"),
                   QStringLiteral("The broker session has expired: no orders can be placed until "
                                  "you log in to the broker again (\"Broker Login\")."));
    presenter_->show(
        box_parent_, MessagePresenter::Kind::Warning, QStringLiteral("Session Terminated"),
        QStringLiteral("<b>Broker Access Token Expired</b>"),
        QStringLiteral("The security token for your trading session is no longer valid.\n\n"
                       "Real-time data synchronization and order execution have been paused "
                       "for security.\n"
                       "Please click <b>Broker Login</b> to re-authenticate and resume trading."),
        MessagePresenter::Format::Rich);
}

// Allows the expiry alert again and empties the banner; the lamp keeps its colour until
// show_health() next runs.
void PortfolioView::session_renewed() {
    expiry_alert_shown = false;
    health_.session_renewed();
    page_->trading_bar->show_broker(QString());
}

void PortfolioView::clear() {
    hold_->fill(PortfolioRows());
    net_->fill(PortfolioRows());
    pend_->fill(OrderRows());
    done_->fill(OrderRows());
    show_funds(QStringLiteral("0.00"), QStringLiteral("0.00"));
    page_->summary->show_totals(PortfolioTotals());
    health_ = BrokerHealth();
    page_->trading_bar->show_broker(QString());
    page_->light_broker->set_color(QStringLiteral("red"));
}

void PortfolioView::show_funds(const QString& available, const QString& used) {
    page_->summary->show_funds(available, used);
}

// For a BUY of 10 ABC at 25.50 the question reads "BUY 10 ABC at 25.50", with the order number
// below. One arg() call fills all five places, so a "%1" inside a value is not replaced in turn.
void PortfolioView::confirm_cancel(const OrderRow& row) {
    // The rows re-sort at every poll: the question names the order it would cancel.
    if (presenter_->ask_yes_no(box_parent_, QStringLiteral("Confirm Cancel"),
                               QStringLiteral("Are you sure you want to cancel this order?\n\n"
                                              "%1 %2 %3 at %4\nOrder %5")
                                   .arg(row.Type, row.Qty, row.Script, row.Price, row.OrderId)))
        update_order({QStringLiteral("CANCEL"), row.OrderId, QStringLiteral("0"),
                      QStringLiteral("0"), row.SymbolToken, row.Script, row.Exchange,
                      row.ProductType, row.Type});
}

// The callback keeps a copy of the row, because the dialog stays open after this method returns
// while polls may refill the table.
void PortfolioView::open_modify(const OrderRow& row) {
    QPointer<PortfolioView> self(this);
    auto* dialog = new ModifyDialog(
        row.Script, row.Qty, row.Price,
        [self, row](const QString& new_qty, const QString& new_price) {
            if (self)
                self->update_order({QStringLiteral("MODIFY"), row.OrderId, new_qty, new_price,
                                    row.SymbolToken, row.Script, row.Exchange, row.ProductType,
                                    QString()});
        },
        box_parent_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// Both hooks post to the UI thread and test the view there, so an update may report after the view
// is gone. With a delay of 2000, fetch() runs about two seconds after the hook is called, still
// subject to the gate.
void PortfolioView::update_order(OrderUpdateRequest request) {
    QPointer<PortfolioView> self(this);
    OrderUpdateHooks hooks;
    hooks.show_box = [self](BoxKind kind, const QString& title, const QString& text) {
        post_to_ui([self, kind, title, text] {
            if (self)
                self->presenter_->show(self->box_parent_, kind, title, text);
        });
    };
    hooks.refresh_later = [self, delay = order_update_refresh_ms_] {
        post_to_ui(
            [self] {
                if (self)
                    self->fetch();
            },
            delay);
    };
    start_order_update(session_, std::move(request), std::move(hooks));
}

} // namespace kova
