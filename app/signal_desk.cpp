/*
 * Connects the controls of the two signal pages to the entries, the server link and the hooks.
 * Both pages go through the same wiring, with the page's tab code deciding which table and which
 * feedback line an event reaches. Edits of a quantity or switch end in update_local_state, which
 * changes the shared entry and asks for a save. Adds run from the search field through req_add to
 * the server, and their outcome comes back later through check_adds, which compares the lists with
 * what was sent.
 */
#include "signal_desk.h"

#include "link/protocol.h"
#include "signals/signal_headers.h"
#include "storage/log.h"
#include "ui/dashboard_page.h"
#include "ui/message_presenter.h"
#include "ui/search_keys.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <utility>

namespace kova {

// The state and the master list are held by reference and the page by plain pointer, so all three
// must outlive this object. The tables are built before the wiring, because the filter's handler
// uses both of them.
SignalDesk::SignalDesk(DashboardPage* page, AutoTradeState& state,
                       const std::vector<MasterScript>& master,
                       std::shared_ptr<SessionState> session,
                       std::shared_ptr<MessagePresenter> presenter, QWidget* box_parent,
                       Hooks hooks)
    : page_(page), state_(state), master_(master), session_(std::move(session)),
      presenter_(std::move(presenter)), box_parent_(box_parent), hooks_(std::move(hooks)) {
    SignalTableActions actions;
    actions.qty_edited = [this](const QString& code, const QString& key, const QString& qty) {
        update_local_state(code, key, qty);
    };
    actions.toggle = [this](QPushButton* btn, const QString& code, const QString& key) {
        toggle_auto(btn, code, key);
    };
    actions.manual = [this](const QString& code, const QString& key, const QString& name,
                            const QString& trans_type, const QString& exch) {
        // The quantity stored for the entry at the moment of the click.
        const AutoTradeEntry* entry = state_.find(code, key);
        // An entry that is gone by now gives an empty quantity; the manual order is still opened.
        hooks_.manual_trade(code, name, trans_type, entry ? entry->qty : QString(), exch);
    };
    inv_ = std::make_unique<SignalTable>(page_->tbl_inv, actions);
    intra_ = std::make_unique<SignalTable>(page_->tbl_intra, actions);
    wire(page_->inv_controls);
    wire(page_->intra_controls);
    connect(page_, &DashboardPage::trade_key_pressed, this,
            [this](const QString& tab, const QString& trans_type) {
                // trade_selected returns false when there was no row to trade, and only then is
                // the hint shown, on the page where the key was pressed.
                if (!table(tab).trade_selected(trans_type))
                    controls(tab).show_feedback(
                        QStringLiteral("Select a row first (click it, or Tab into the table and "
                                       "use Space, Up or Down), then F1 buys and F2 sells it."),
                        false);
            });
}

SignalDesk::~SignalDesk() = default;

void SignalDesk::wire(const SignalPageControls& page) {
    // The handlers keep this pointer, so the argument must be one of the page's own control sets,
    // never a temporary.
    const SignalPageControls* p = &page;
    connect(p->btn_db, &QPushButton::clicked, this, [this] { hooks_.download_master(); });
    connect(p->txt_search, &QLineEdit::textChanged, this,
            [this, p](const QString& text) { on_search_text(*p, text); });
    connect(p->btn_add, &QPushButton::clicked, this, [this, p] { add_script(*p); });
    connect(p->search_keys, &SearchKeys::add_requested, this, [this, p] { add_script(*p); });
    connect(p->search_keys, &SearchKeys::picked, this,
            [this, p](const QString& text) { pick_suggestion(*p, text); });
    // A filter typed on either page narrows both tables.
    connect(p->txt_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        inv_->set_filter(text);
        intra_->set_filter(text);
    });
    // The pick refills the very list whose click is still being delivered, so it runs just
    // after, with the text taken now (the item may be gone by then).
    connect(p->lst_suggestions, &QListWidget::itemClicked, this, [this, p](QListWidgetItem* item) {
        // The text is copied into the timer's handler before the list is cleared, and `this` as
        // context cancels the call if the desk is destroyed first.
        QTimer::singleShot(0, this, [this, p, text = item->text()] { pick_suggestion(*p, text); });
    });
    // The combo box emits this for a change made by code as well as by the user, so setting the
    // strategy from elsewhere also reaches the hook.
    connect(p->cb_strategy, &QComboBox::currentTextChanged, this,
            [this, tab = p->tab_code](const QString& text) { hooks_.strategy_chosen(tab, text); });
}

SignalTable& SignalDesk::table(const QString& tab) {
    // Every code other than "INV" means the intraday table; controls() below decides the same way,
    // so a table and its feedback stay on one page.
    return tab == QLatin1String("INV") ? *inv_ : *intra_;
}

const SignalPageControls& SignalDesk::controls(const QString& tab_code) const {
    return tab_code == QLatin1String("INV") ? page_->inv_controls : page_->intra_controls;
}

void SignalDesk::fill(const QString& tab, const std::vector<SignalDisplayRow>& rows,
                      const QString& strategy) {
    table(tab).fill(rows, strategy.isEmpty() ? QStringLiteral("DIR2") : strategy);
}

void SignalDesk::show_link_state(bool live, const QString& banner) {
    page_->show_link_banner(banner);
    inv_->set_live(live);
    intra_->set_live(live);
}

// Costs almost nothing while no add is waiting, so it can be called with each new snapshot. The
// clock is passed along so that an add can also be judged by the time since it was sent.
void SignalDesk::check_adds(const Json* snapshot) {
    if (add_feedback_.waiting())
        show_add_notes(add_feedback_.check(snapshot, hooks_.wall_clock()));
}

void SignalDesk::show_add_notes(const std::vector<AddFeedback::Note>& notes) {
    for (const AddFeedback::Note& note : notes)
        controls(note.tab_code).show_feedback(note.text, note.ok);
}

void SignalDesk::set_headers(const QString& tab, const QString& strategy) {
    QTableWidget* t = table(tab).table();
    // The columns must exist before the labels are set, as labels beyond the column count are not
    // applied.
    t->setColumnCount(12);
    // The widths follow the labels and the content (SignalTable).
    t->setHorizontalHeaderLabels(signal_table_headers(strategy));
}

// Flips the entry first and then paints the clicked button from the new value: an entry that was
// active becomes inactive, is saved, and the button reads OFF. With no entry the button is left as
// it was.
void SignalDesk::toggle_auto(QPushButton* btn, const QString& code, const QString& store_key) {
    const AutoTradeEntry* entry = state_.find(code, store_key);
    if (!entry)
        return;
    const bool on = !entry->active;
    update_local_state(code, store_key, std::nullopt, on);
    btn->setText(on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    SignalTable::show_switch_state(btn, on);
}

// Changes only the values that are given, so an edited quantity leaves the switch alone and a
// flipped switch leaves the quantity alone. Nothing is saved when the key is empty or the entry is
// unknown; otherwise each call asks for one save.
void SignalDesk::update_local_state(const QString& code, const QString& store_key,
                                    std::optional<QString> qty, std::optional<bool> active) {
    if (store_key.isEmpty())
        return;
    AutoTradeEntry* entry = state_.find(code, store_key);
    if (!entry)
        return;
    if (qty)
        entry->qty = *qty;
    if (active)
        entry->active = *active;
    hooks_.save_auto_trade();
}

// Runs on each change of the search field, including changes made by setText and clear. The old
// matches are cleared before the new ones go in, and the list is hidden when nothing matches.
void SignalDesk::on_search_text(const SignalPageControls& page, const QString& text) {
    const QStringList matches = search_master(master_, text);
    page.lst_suggestions->clear();
    page.lst_suggestions->addItems(matches);
    page.lst_suggestions->setVisible(!matches.isEmpty());
}

void SignalDesk::pick_suggestion(const SignalPageControls& page, const QString& text) {
    page.txt_search->setText(text);
    // Must follow setText: the new text triggers on_search_text, which finds the picked script and
    // shows the list again.
    page.lst_suggestions->hide();
}

void SignalDesk::add_script(const SignalPageControls& page) {
    const QString name = page.txt_search->text().trimmed();
    if (name.isEmpty())
        return;
    req_add(name, page.tab_code);
    // Clearing the field searches once more with an empty text, so the list is hidden after it,
    // whatever that search returned.
    page.txt_search->clear();
    page.lst_suggestions->hide();
}

// Plans the request from the master list, checks the connection, sends it and only then records it
// as waiting. An add that was refused here therefore never leaves a note waiting for an answer.
void SignalDesk::req_add(const QString& script_name, const QString& tab_code) {
    const auto request = plan_add_request(master_, script_name, tab_code);
    if (!request) {
        presenter_->show(box_parent_, MessagePresenter::Kind::Warning,
                         QStringLiteral("Input Error"),
                         QStringLiteral("Please enter a script name."));
        return;
    }
    if (!session_->ws_thread()) {
        presenter_->show(box_parent_, MessagePresenter::Kind::Warning, QStringLiteral("Error"),
                         QStringLiteral("Not connected to server"));
        return;
    }
    session_->send_json(protocol::build_client_add_script(request->code, request->name,
                                                          request->exchange, request->list));
    // The latest lists from the server are the baseline against which the add is recorded. The
    // pointer from get() stays valid for the call, because the shared pointer it comes from lives
    // to the end of the statement.
    show_add_notes({add_feedback_.sent(*request, tab_code, session_->last_script_data().get(),
                                       hooks_.wall_clock())});
    log_line(QStringLiteral("Sent Add Request: %1 (%2) -> %3")
                 .arg(request->name, request->code, request->list));
    // The request still goes out without a code; the log keeps the reason in case the server does
    // not find the script by its name.
    if (!request->code_found)
        log_line("WARNING: Script Code not found in Local Master DB. Sent Name instead.");
}

} // namespace kova
