/*
 * Ties the server link, the user's data file, the auto-trade engine, the order desk and the
 * screens together on the UI thread. A successful login leads to the risk screen, and
 * do_risk_confirm() then opens the user's storage and calls confirm_session(), which lets the
 * engine trade. Snapshots take another path: on_ws_msg() only stores them, and the 500 ms timer
 * has the engine turn the latest one into lists and orders. If the keyring or the data file is not
 * ready, the confirmation waits in `confirm_waiting_` until finish_waiting_confirm() takes it up.
 * Background work returns through post_to_ui() with a QPointer, so a late callback finds null
 * instead of a deleted window.
 */
#include "main_window.h"

#include "broker/order_quantity.h"
#include "broker/order_reconcile.h"
#include "broker/order_worker.h"
#include "broker/portfolio_poll.h"
#include "link/address_rules.h"
#include "signals/order_question.h"
#include "signals/signal_values.h"
#include "signals/user_data.h"
#include "storage/app_settings.h"
#include "storage/log.h"
#include "storage/post_to_ui.h"
#include "storage/secret_vault.h"
#include "storage/user_files.h"
#include "ui/message_presenter.h"
#include "ui/notice_panel.h"
#include "ui/status_light.h"
#include "ui/theme.h"
#include "ui/trading_bar.h"
#include "ui/window_geometry.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>

namespace kova {

MainWindow::MainWindow() : MainWindow(Options()) {}

// Members are initialised in the order of their declaration, so `presenter_` must be declared
// before `options_`, which moves `options` away, and `options_` before `notices_` and `engine_`,
// which read it. The engine's hooks use `desk_`, which is made only in the body, so they must not
// run before that.
MainWindow::MainWindow(Options options, QWidget* parent)
    : QMainWindow(parent),
      presenter_(options.presenter ? options.presenter
                                   : std::make_shared<DialogMessagePresenter>()),
      options_(std::move(options)),
      notices_(options_.clock,
               options_.notifier ? options_.notifier : std::make_shared<DbusDesktopNotifier>()),
      engine_(auto_trade_state, last_trade_time,
              AutoTradeEngine::Hooks{
                  options_.wall_clock,
                  [this](OrderTask task) {
                      // Set at the moment of queueing, so the order belongs to the user signed in
                      // now, whatever the engine left in the field.
                      task.mobile = user_mobile();
                      desk_->queue_order(std::move(task));
                  },
                  // Saved once after the whole list, not once per entry: each save is three
                  // synced file writes, and twenty first signals in one refresh made sixty.
                  [this] { settings_dirty_ = true; },
                  [this](const OrderTask& task, const QString& reason) {
                      OrderTask t = task;
                      t.mobile = user_mobile();
                      desk_->record(t, journal_events::refused, reason);
                      notices_.tell(BoxKind::Warning, QStringLiteral("Order Not Placed"),
                                    order_name(task) + QStringLiteral(" not placed: ") + reason);
                  },
                  [this](const OrderTask& task) { return desk_->hold(task); }}) {
    trade_queue = std::make_shared<TradeQueue>(options_.queue_clock);
    QPointer<MainWindow> self(this);
    const auto later = [self](BoxKind kind, const QString& title, const QString& text) {
        // After the current handler: a box inside a refresh would run the refresh again.
        post_to_ui([self, kind, title, text] {
            if (self)
                self->presenter_->show(self, kind, title, text);
        });
    };
    desk_ = std::make_unique<TradingDesk>(
        shared, trade_queue,
        TradingDesk::Hooks{[self](BoxKind kind, const QString& title, const QString& text) {
                               if (self)
                                   self->notices_.tell(kind, title, text);
                           },
                           later,
                           [self](const QString& title, const QString& text) {
                               if (self)
                                   self->notices_.desktop(title, text);
                           },
                           [self](const TradingStop& stop) {
                               // The desk exists before init_dashboard() has made the page, so a
                               // stop reported in between has no bar to appear on.
                               if (self && self->page_dash)
                                   self->page_dash->trading_bar->show_stop(stop);
                           }});
    setWindowTitle(QStringLiteral("KOVA Client Pro"));
    resize(1280, 800);
    setMinimumSize(minimum_window_size());
    apply_styles();
    // The key that unseals stored broker secrets is asked for now, in the background: a
    // credential store that wants the user to unlock or create a keyring stalls nothing.
    prepare_default_secret_sealer([self = QPointer<MainWindow>(this)] {
        // Only posts, so that the session is touched on the UI thread whichever thread reports the
        // key. A session waiting for the key then goes on; without one, just the keyring note is
        // updated.
        post_to_ui([self] {
            if (self)
                self->finish_waiting_confirm();
        });
    });

    // This store and the journal must be in place before restore_last_user(): it reads the last
    // mobile from the one, and opening the user's storage replays the other.
    settings = std::make_unique<JsonStore>(start_up_path(loader_file_name()));
    shared->set_journal(std::make_shared<OrderJournal>(journal_directory(), options_.clock));

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    stack = new QStackedWidget(central);
    layout->addWidget(stack);
    setCentralWidget(central);

    init_screens();

    // Needs the screens, because it fills the login fields and can open the user's storage at
    // once.
    restore_last_user();

    connect(&ui_timer, &QTimer::timeout, this, &MainWindow::update_ui_loop);
    // Snapshots are drawn on this tick and not on arrival, so several within half a second cost
    // one refresh, made from the last of them.
    ui_timer.start(500);
    // Only a confirmed session's account is read, and a dead session is not asked every 3 s;
    // "Refresh All" still asks.
    connect(&pf_timer, &QTimer::timeout, this, [this] {
        if (engine_.session_confirmed() && portfolio_->polls_due())
            fetch_portfolio();
    });
    pf_timer.start(options_.portfolio_poll_ms);

    // With the worker switched off the timers above still run and orders still enter
    // `trade_queue`, but nothing started here takes them out.
    if (!options_.run_order_worker)
        return;
    start_order_worker(
        trade_queue, shared,
        [self = QPointer<MainWindow>(this)](MessagePresenter::Kind kind, const QString& title,
                                            const QString& text) {
            if (!self)
                return;
            // The desktop notice goes first, as the box may hold this handler until the user
            // closes it.
            self->notices_.desktop(title, text);
            self->presenter_->show(self, kind, title, text);
        },
        options_.order_worker_timings,
        [self = QPointer<MainWindow>(this)](MessagePresenter::Kind kind, const QString& title,
                                            const QString& text) {
            if (self)
                self->notices_.tell(kind, title, text);
        });
}

// Leaves `session_active` and the link alone: do_logout() and a refused login after a reconnection
// clear the flag themselves, while a change of user must keep it, since the new login has just set
// it.
void MainWindow::end_trading_session(const QString& why) {
    engine_.set_session_confirmed(false);
    desk_->drop_all(why);
}

void MainWindow::stop_auto_trading(const QString& reason) {
    desk_->stop(reason);
}

bool MainWindow::resume_auto_trading() {
    // When nothing is stopped the first test already ends the call, so no question appears. After
    // a yes the desk still has the last word, and its result is returned.
    if (!desk_->stop_state().stopped ||
        !presenter_->ask_yes_no(this, QStringLiteral("Resume Auto-Trading"),
                                QStringLiteral("Resume automatic trading?\n\nOrders are placed "
                                               "again for every active script at its next "
                                               "signal change.")))
        return false;
    return desk_->resume();
}

void MainWindow::show_journal() {
    if (!journal_dialog) {
        // The dialog is given a reader and not a list, so reload() can fetch the day's entries
        // afresh when the button is pressed with the dialog already open.
        journal_dialog = new JournalDialog(
            [this] {
                const auto j = journal();
                // The day is taken from the journal's own clock, not the system's, so both agree
                // when a different clock was passed in the options.
                return j ? entries_of_day(j->read(user_mobile()), trading_day(j->now()))
                         : std::vector<JournalEntry>();
            },
            this);
        journal_dialog->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        journal_dialog->reload();
    }
    journal_dialog->show();
    journal_dialog->raise();
    journal_dialog->activateWindow();
}

void MainWindow::post_notice(NoticeKind kind, const QString& text) {
    notices_.post(kind, text);
}

MainWindow::~MainWindow() {
    // Pending file writes are waited for first, while the objects they work with still exist; the
    // journal follows, and only then are the history batch and the link stopped.
    storage_.wait_for_master_save();
    wait_for_saves();
    if (const auto j = journal())
        j->flush();
    // A batch must not go on pausing and fetching for a window that is gone.
    if (history_)
        history_->stop();
    // Workers may share ownership of the link, so dropping this window's pointer would not end it.
    if (auto link = ws_thread())
        link->stop();
}

void MainWindow::apply_styles() {
    install_font_fallbacks();
    setStyleSheet(theme_style_sheet());
}

void MainWindow::init_screens() {
    init_login();
    init_signup();
    init_risk();
    init_dashboard();
    // Index 0 is the login page only because init_login() adds its page first; reordering the
    // calls above would change the opening screen.
    stack->setCurrentIndex(0);
}

void MainWindow::init_login() {
    page_login = new LoginScreen(stack);
    connect(page_login->btn_connect, &QPushButton::clicked, this, &MainWindow::do_connect);
    connect(page_login->btn_login, &QPushButton::clicked, this, &MainWindow::do_login);
    // `page_signup` does not exist yet at this point; the lambda reads the member when clicked, by
    // which time init_signup() has run.
    connect(page_login->btn_signup_link, &QPushButton::clicked, this,
            [this] { stack->setCurrentWidget(page_signup); });
    stack->addWidget(page_login);
}

void MainWindow::init_signup() {
    page_signup = new SignupScreen(stack);
    connect(page_signup->btn_register, &QPushButton::clicked, this, &MainWindow::do_signup);
    connect(page_signup->btn_back, &QPushButton::clicked, this,
            [this] { stack->setCurrentWidget(page_login); });
    stack->addWidget(page_signup);
}

void MainWindow::init_risk() {
    page_risk = new RiskScreen(stack);
    connect(page_risk->chk_risk, &QCheckBox::toggled, this, &MainWindow::toggle_risk_btn);
    connect(page_risk->btn_risk_proceed, &QPushButton::clicked, this, &MainWindow::do_risk_confirm);
    stack->addWidget(page_risk);
}

void MainWindow::init_dashboard() {
    page_dash = new DashboardPage(stack);
    DashboardPage* d = page_dash;
    notices_.set_shown([d](const NoticeLog& log) { d->notice_panel->show_notices(log); });
    connect(d->btn_broker_login, &QPushButton::clicked, this, [this] { broker_->show_dialog(); });
    connect(d->btn_logout, &QPushButton::clicked, this, &MainWindow::do_logout);
    // Unlike the timer, this button asks neither for a confirmed session nor whether a poll is
    // due; it only needs the broker inputs to be there.
    connect(d->btn_refresh_all, &QPushButton::clicked, this, [this] {
        if (read_poll_inputs(*shared))
            fetch_portfolio();
        else
            presenter_->show(this, MessagePresenter::Kind::Information,
                             QStringLiteral("Refresh All"),
                             QStringLiteral("Log in to your broker first"));
    });
    connect(d->btn_journal, &QPushButton::clicked, this, &MainWindow::show_journal);
    connect(d->trading_bar->btn_stop, &QPushButton::clicked, this,
            [this] { stop_auto_trading(QStringLiteral("stopped by the user")); });
    connect(d->trading_bar->btn_resume, &QPushButton::clicked, this,
            [this] { resume_auto_trading(); });
    // Takes the same path as any manual order, quantity check and optional confirmation included;
    // only the `test` flag sets it apart.
    connect(d->btn_test_buy, &QPushButton::clicked, this, [this] {
        manual_trade_click(QStringLiteral("3045"), QStringLiteral("SBIN"), QStringLiteral("BUY"),
                           QStringLiteral("1"), QStringLiteral("NSE"), true);
    });
    connect(d->btn_pay, &QPushButton::clicked, this, &MainWindow::send_payment);
    // Do_risk_confirm() opens the dashboard on this page again, so a user who logs out and in
    // returns to the tab last looked at.
    connect(d->content_stack, &QStackedWidget::currentChanged, this,
            [this] { last_page_ = page_dash->current_tab(); });
    stack->addWidget(page_dash);

    signals_ = std::make_unique<SignalDesk>(
        d, auto_trade_state, master_script_list, shared, presenter_, this,
        SignalDesk::Hooks{
            [this] { save_auto_trade(); },
            [this](const QString& code, const QString& name, const QString& trans_type,
                   const QString& qty,
                   const QString& exch) { manual_trade_click(code, name, trans_type, qty, exch); },
            [this] { download_db(); },
            [this](const QString& tab, const QString& strategy) { update_headers(tab, strategy); },
            options_.wall_clock});
    // Goes through `signals_`, so it can only follow its creation. It also sets the two current
    // strategies, which save_settings() writes and the engine is given.
    update_headers(QStringLiteral("INV"), QStringLiteral("DIR2"));
    update_headers(QStringLiteral("INTRA"), QStringLiteral("DIR2"));

    portfolio_ = std::make_unique<PortfolioView>(
        d, shared, presenter_, this, options_.order_update_refresh_ms,
        PortfolioView::Hooks{
            [this] { return journal() ? journal()->now() : QDateTime::currentDateTimeUtc(); },
            [this] {
                // The engine is told before the entries are held back, and the next hook turns it
                // on again. The save runs only when hold_back() reports at least one entry, so a
                // restart then finds the same state.
                engine_.set_broker_ready(false);
                if (desk_->hold_back(auto_trade_state) > 0)
                    save_auto_trade();
            },
            [this] { engine_.set_broker_ready(true); },
            [this](const QString& title, const QString& text) { notices_.desktop(title, text); }});

    broker_ = std::make_unique<BrokerAccess>(
        d, shared, presenter_, *keeper_, this,
        BrokerAccess::Hooks{
            [this] { return link_unencrypted_; },
            [this] {
                // Runs before the login is sent to the server, so trading does not depend on that
                // step.
                portfolio_->session_renewed();
                engine_.set_broker_ready(true);
            },
            [this] {
                // Orders left open are settled first; the portfolio is then read two seconds
                // later.
                desk_->settle_open_orders();
                fetch_portfolio_in(2000);
            },
            [this](NoticeKind kind, const QString& text) { notices_.post(kind, text); },
            options_.wall_clock});
}

void MainWindow::restore_last_user() {
    const Json meta = settings->get("meta");
    const std::string last_mobile = text_member(meta, "last_mobile");
    if (last_mobile.empty())
        return;
    const QString mobile = to_qstring(last_mobile);
    shared->set_user_mobile(mobile);
    page_login->txt_mobile->setText(mobile);
    // Such a mobile gets no background read, no saved window placement and no automatic
    // connection; its storage is opened here directly.
    if (!mobile_is_safe_for_file_names(mobile)) {
        init_user_storage(mobile);
        return;
    }
    // The window shows and connects while the data file is read.
    QPointer<MainWindow> self(this);
    // Settling comes first so that the data just read is in place before a waiting session is
    // confirmed on top of it.
    storage_.open_in_background(mobile, [self] {
        post_to_ui([self] {
            if (!self)
                return;
            self->settle_background_open();
            self->finish_waiting_confirm();
        });
    });

    // Read right here and not in the background, because the placement must be applied before
    // main() shows the window.
    JsonStore user_settings(start_up_path(settings_file_name(mobile)));
    restore_window_placement(WindowPlacement::from_json(user_settings.get(window_placement_key)));
    if (!user_settings.exists("config"))
        return;
    const Json config = user_settings.get("config");
    // A config that is no object, or an "ip" that is missing or not text, falls back to
    // "localhost": {"ip": 5} does, for example. A file without any "config" has already returned
    // above, so nothing connects by itself.
    const auto ip = config.is_object() ? config.find("ip") : config.end();
    const std::string address = (config.is_object() && ip != config.end() && ip->is_string())
                                    ? ip->get<std::string>()
                                    : std::string("localhost");
    page_login->txt_ip->setText(to_qstring(address));
    // Posted with a delay so that the constructor can finish and the window can appear before the
    // connection is started.
    post_to_ui(
        [self] {
            if (self)
                self->do_connect();
        },
        options_.restore_connect_delay_ms);
}

void MainWindow::settle_background_open() {
    // Several callers come here: the background callback, init_user_storage() and messages that
    // depend on the data file. An empty result means there is nothing to apply and leaves the
    // present state alone.
    std::optional<UserStorage::Opened> opened =
        storage_.take_background(user_mobile(), user_store() != nullptr);
    if (!opened)
        return;
    // Lists the server sent meanwhile are newer than the ones kept in the file.
    if (link_freshness_.any_snapshot())
        opened->stored.snapshot.reset();
    apply_user_storage(std::move(*opened));
}

void MainWindow::init_user_storage(const QString& mobile) {
    // Applied first, so that user_store(), handed to open() below, is the store the background
    // read brought, if there was one.
    settle_background_open();
    // A save still on its way must land before the file is read again.
    wait_for_saves();
    apply_user_storage(storage_.open(mobile, user_store()));
}

void MainWindow::apply_user_storage(UserStorage::Opened opened) {
    const QString& mobile = opened.mobile;
    const QString& path = opened.path;
    const std::shared_ptr<JsonStore>& store = opened.store;
    StoredUserData& stored = opened.stored;
    // The previous user's switches and lists go before anything of this user is applied; the
    // tables' lists stay empty until the next refresh fills them.
    auto_trade_state = AutoTradeState();
    investment_data.clear();
    intraday_data.clear();
    // Must precede the journal replay below: its save_auto_trade() writes to user_store(), which
    // would otherwise still be the previous user's.
    shared->set_user_store(store);
    log_line(QStringLiteral("CLIENT: Storage initialized -> ") + path);

    const bool safe = mobile_is_safe_for_file_names(mobile);
    // Tested before the first put, while a missing file still marks a new user. Later openings
    // find the file and leave "meta" as it is.
    if (safe && !QFileInfo::exists(path))
        store->put("meta", JsonStore::Fields{{"created", true}, {"mobile", mobile.toStdString()}});

    // Loaded here, ahead of confirm_session(), so a stop kept in this user's file is in force
    // before the engine may trade; only a resume lifts it.
    desk_->load_stop(store->get(trading_stop_key));

    auto_trade_state = std::move(stored.auto_trade);
    // A crash between an order's journal line and the data file's save leaves the entry behind
    // the order: the journal is the truth, so the signal is not traded twice.
    if (const auto j = journal(); j && safe) {
        // If the journal holds an order whose entry the data file lacks, the entry is put back and
        // one line is logged for it. The corrected state is saved at once, so the next start need
        // not repair it again.
        const QStringList restored = apply_journal_orders(auto_trade_state, j->read(mobile));
        for (const QString& line : restored)
            log_line(line);
        if (!restored.isEmpty())
            save_auto_trade();
        // The daily limits' count is read here, not in the refresh that queues an order.
        j->automatic_orders_on(mobile, trading_day(j->now()), QString());
    }
    // Unlike the lists above, the master is not emptied first: a user without a stored one keeps
    // the list already in memory.
    if (stored.master)
        master_script_list = std::move(*stored.master);
    storage_.master_came_from(store, stored.master.has_value());
    if (stored.snapshot)
        shared->set_last_script_data(std::move(*stored.snapshot));
}

// Without a mobile there is no user to file the settings under. Otherwise both the configuration
// and the auto-trade entries are written, so this also serves the engine's changes.
void MainWindow::save_settings() {
    if (user_mobile().isEmpty())
        return;
    keeper_->save_config({user_mobile(), page_login->txt_ip->text(), user_broker(),
                          current_strategy, current_intra_strategy});
    save_auto_trade();
}

void MainWindow::save_auto_trade() {
    keeper_->save_auto_trade(user_store(), auto_trade_state);
}

void MainWindow::wait_for_saves() {
    if (keeper_)
        keeper_->wait();
}

void MainWindow::set_status(const QString& text, const QString& color) {
    page_login->lbl_status->setText(text);
    page_login->lbl_status->setStyleSheet(
        QStringLiteral("color: %1; border: none;").arg(readable_text_colour(color)));
}

void MainWindow::do_connect() {
    set_status(QStringLiteral("Connecting..."), QStringLiteral("orange"));
    // The old link is stopped before a new one is made, so that two links do not feed on_ws_msg()
    // side by side.
    if (auto old = ws_thread())
        old->stop();

    const ServerTarget target =
        resolve_server_address(page_login->txt_ip->text(), AppSettings::current().secure_markers);
    log_line(target.log_line);
    // Set before the link starts, because show_connected_status() and, through a hook,
    // BrokerAccess::may_send_secrets() go by it for the new address.
    link_unencrypted_ = target.plain_remote;
    if (link_unencrypted_)
        log_line(plain_link_warning(target.url));
    page_dash->lbl_link_warning->setVisible(link_unencrypted_);

    // Workers may still hold the link when it is replaced; the UI thread deletes it.
    std::shared_ptr<WebSocketThread> link(new WebSocketThread(target.url, options_.link_timings),
                                          [](WebSocketThread* t) { t->deleteLater(); });
    // All signals are connected before start(), so nothing sent early is missed. With the window
    // as receiver, Qt runs the handlers on the UI thread even when the link emits from its own.
    connect(link.get(), &WebSocketThread::sig_connected, this, &MainWindow::on_server_connected);
    connect(link.get(), &WebSocketThread::sig_disconnected, this,
            &MainWindow::on_server_disconnected);
    connect(link.get(), &WebSocketThread::sig_message, this, [this](const Json& message) {
        WebSocketThread::receipt();
        on_ws_msg(message);
    });
    // Published before start(), since on_server_connected() looks the link up through ws_thread()
    // and compares its address with the session's.
    shared->set_ws_thread(link);
    link->start();

    // Keeps the address just used, which restore_last_user() connects to at the next start.
    if (!user_mobile().isEmpty())
        save_settings();
}

// Also called after a master download, to put the link's state back in place of "Downloading
// Master...".
void MainWindow::show_connected_status() {
    if (link_unencrypted_)
        set_status(QStringLiteral("Connected (not encrypted)"), QStringLiteral("orange"));
    else
        set_status(QStringLiteral("Connected"), QStringLiteral("green"));
}

void MainWindow::on_server_connected() {
    link_freshness_.connected(options_.wall_clock());
    show_connected_status();
    page_dash->light_server->set_color(QStringLiteral("green"));
    // Before the first successful login, and after a logout, there is nothing to renew and the
    // user logs in by hand.
    if (!session_active)
        return;
    // The session's password goes only to the server that accepted it.
    const auto link = ws_thread();
    if (!link || link->url() != session_url_) {
        log_line(std::string("CLIENT: Connected to another server than the session's; not "
                             "logging in again automatically."));
        return;
    }
    log_line(std::string("CLIENT: Reconnected! Auto-logging in..."));
    // Pending only if the message really went out; handle_login_response() ignores a refusal while
    // this is false.
    login_pending_ = shared->send_json(protocol::build_login(session_mobile_, session_password_));
}

// A dropped link does not end the session: `session_active` and the engine's confirmation stay, so
// that on_server_connected() can log in again and trading goes on without a new disclosure.
void MainWindow::on_server_disconnected() {
    link_freshness_.disconnected(options_.wall_clock());
    set_status(QStringLiteral("Disconnected"), QStringLiteral("red"));
    page_dash->light_server->set_color(QStringLiteral("red"));
    show_link_state();
}

void MainWindow::on_ws_msg(const Json& message) {
    using protocol::MessageKind;
    const MessageKind kind = protocol::classify_message(message);
    // What a message does may depend on the user's stored switches and master. Lists and
    // account answers do not, and must not wait while that file waits for the keyring.
    if (kind != MessageKind::Snapshot && kind != MessageKind::LoginResponse &&
        kind != MessageKind::SignupResponse)
        settle_background_open();
    switch (kind) {
    case MessageKind::Snapshot:
        link_freshness_.snapshot_received(options_.wall_clock());
        // Prefers the shared form the link offers for this message. Without a link, or when it
        // returns null, the snapshot is made from the message itself. Either way nothing is traded
        // here; the next tick picks it up.
        if (const auto link = ws_thread();
            auto kept = link ? link->shared_snapshot(message) : nullptr)
            shared->set_last_script_data(protocol::shared_snapshot_of(kept));
        else
            shared->set_last_script_data(protocol::snapshot_of(message));
        break;
    case MessageKind::LoginResponse:
        handle_login_response(message);
        break;
    case MessageKind::SignupResponse:
        handle_signup_response(message);
        break;
    case MessageKind::BrokerLoginSuccess:
        page_dash->light_broker->set_color(QStringLiteral("green"));
        break;
    case MessageKind::FetchHistoryRequest:
        handle_history_request(message);
        break;
    case MessageKind::ProcessHistoryTasks:
        start_historical_batch_processing(message);
        break;
    case MessageKind::ScriptMasterResponse:
        handle_script_master_response(message);
        break;
    case MessageKind::Ignored:
        break;
    }
}

// The typed values are copied now, because the fields may have changed by the time the answer
// comes; a success turns these copies into the session's credentials.
void MainWindow::do_login() {
    login_mobile_ = page_login->txt_mobile->text();
    login_password_ = page_login->txt_pass->text();
    login_pending_ = shared->send_json(protocol::build_login(login_mobile_, login_password_));
}

void MainWindow::do_signup() {
    signup_pending_ = shared->send_json(
        protocol::build_signup(page_signup->s_mobile->text(), page_signup->s_name->text(),
                               page_signup->s_broker->currentText(), page_signup->s_pass->text()));
}

// Callers must not count on the box having been read when this returns: handle_signup_response(),
// for one, changes the screen right after asking for it.
void MainWindow::show_box_later(const QString& title, MessagePresenter::Kind kind,
                                const QString& text, const QString& informative,
                                MessagePresenter::Format format) {
    box_gate_.request(title, [this, title, kind, text, informative, format] {
        presenter_->show(this, kind, title, text, informative, format);
    });
}

// There are four outcomes. A refusal without a pending login is only logged; a success during a
// confirmed session just renews `temp_data`; any other success starts a session and shows the risk
// screen; a refusal that was waited for opens the box and, if a session was confirmed, ends that
// first.
void MainWindow::handle_login_response(const Json& message) {
    const auto answer = protocol::decode_login_response(message);
    // While a session is confirmed, a login answer is the one to the automatic login after a
    // reconnection: it must not take a trading user back to the disclosure.
    const bool relogin = engine_.session_confirmed();
    // A refusal nobody asked for is no news: it must neither end a session nor open a box.
    if (!answer.success && !login_pending_) {
        log_line(std::string("CLIENT: A login refusal came with no login pending; not acted "
                             "on."));
        return;
    }
    login_pending_ = false;
    if (answer.success && relogin) {
        temp_data = message;
        log_line(std::string("CLIENT: Logged in again after the reconnection; the session "
                             "goes on."));
        return;
    }
    if (answer.success) {
        temp_data = message;
        // A login counts as active from a successful answer until logout, so a dropped link
        // logs the user in again when it comes back.
        session_active = true;
        // Kept apart from the login fields, so that a reconnection repeats the accepted login and
        // not whatever was typed since. The address stored below limits that to the same server.
        session_mobile_ = login_mobile_;
        session_password_ = login_password_;
        const auto link = ws_thread();
        session_url_ = link ? link->url() : QString();
        // The answer came over the link, so it is up: after a logout the lamp would otherwise
        // stay red while signals flow.
        page_dash->light_server->set_color(QStringLiteral("green"));
        // The engine is still unconfirmed here; nothing trades until the user proceeds from this
        // screen.
        stack->setCurrentWidget(page_risk);
        return;
    }
    // Clearing `session_active` keeps the next reconnection from sending the refused password
    // again. The orders are dropped before the screen changes.
    if (relogin) {
        end_trading_session(QStringLiteral("Login refused after the reconnection"));
        session_active = false;
        stack->setCurrentWidget(page_login);
        page_dash->light_server->set_color(QStringLiteral("red"));
        page_dash->light_broker->set_color(QStringLiteral("red"));
    }
    // Rich text for the program's own bold; the server's message is escaped into it.
    show_box_later(QStringLiteral("Login Restricted"), MessagePresenter::Kind::Critical,
                   QStringLiteral("<b>Access Denied</b>"),
                   QStringLiteral("Message: ") + to_qstring(answer.message).toHtmlEscaped() +
                       QStringLiteral("\n\nYour access to the KOVA Server is currently "
                                      "restricted.\nPlease contact the Administrator to "
                                      "activate your session.\n\n<b>Admin Support:</b> ") +
                       AppSettings::current().support_phone.toHtmlEscaped(),
                   MessagePresenter::Format::Rich);
}

void MainWindow::handle_signup_response(const Json& message) {
    const auto answer = protocol::decode_signup_response(message);
    // Reads and clears the flag in one step, so one request admits one answer: a second answer to
    // the same sign-up finds false and is only logged.
    if (!std::exchange(signup_pending_, false)) {
        log_line(std::string("CLIENT: A sign-up answer came with no sign-up pending; not "
                             "acted on."));
        return;
    }
    if (answer.success) {
        show_box_later(QStringLiteral("Account Created"), MessagePresenter::Kind::Information,
                       QStringLiteral("<b>Registration Successful!</b>"),
                       QStringLiteral("Your KOVA account has been created successfully.\n\n"
                                      "Please proceed to the Login screen to access your "
                                      "dashboard."),
                       MessagePresenter::Format::Rich);
        stack->setCurrentWidget(page_login);
        return;
    }
    show_box_later(QStringLiteral("Signup Failed"), MessagePresenter::Kind::Warning,
                   to_qstring(answer.message));
}

void MainWindow::toggle_risk_btn(bool checked) {
    page_risk->btn_risk_proceed->setEnabled(checked);
    page_risk->btn_risk_proceed->setStyleSheet(checked ? RiskScreen::proceed_enabled_style()
                                                       : RiskScreen::proceed_disabled_style());
}

void MainWindow::do_risk_confirm() {
    // A session still confirmed belongs to the user before. Its orders must be dropped while the
    // old mobile is still set, hence ahead of everything else.
    if (engine_.session_confirmed())
        end_trading_session(QStringLiteral("Change of user"));
    clear_account_view();
    // The user the server accepted, whatever the mobile field holds by now.
    const QString mobile =
        session_mobile_.isEmpty() ? page_login->txt_mobile->text() : session_mobile_;
    shared->set_user_mobile(mobile);
    // If the answer is no object, an empty one stands in, and the labels show "User" and a blank
    // mobile.
    const Json d = temp_data.is_object() ? temp_data : Json::object();
    page_dash->lbl_client_name->setText(to_qstring(protocol::text_or(d, "name", "User")));
    page_dash->lbl_client_mobile->setText(to_qstring(protocol::text_or(d, "mobile", "")));
    stack->setCurrentWidget(page_dash);
    switch_tab(last_page_);
    // With key and data file at hand the session is confirmed in this call. Otherwise the
    // dashboard is already on show and finish_waiting_confirm() does the same two steps later, in
    // the same order.
    if (user_storage_at_hand()) {
        init_user_storage(mobile);
        confirm_session(mobile);
        return;
    }
    // Nothing of another user may be shown or changed meanwhile, and nothing of this one is
    // known yet: the rows wait, greyed, with the reason beside the broker lamp.
    shared->set_user_store(nullptr);
    auto_trade_state = AutoTradeState();
    set_waiting_confirm(mobile);
    log_line(QStringLiteral("CLIENT: The data file of ") + mobile +
             QStringLiteral(" waits for the credential store; the dashboard is shown meanwhile."));
}

// Both are needed: the key that unseals the stored secrets, and the end of the background read.
// Going on without either could hold up the UI thread in init_user_storage().
bool MainWindow::user_storage_at_hand() const {
    return default_secret_sealer_ready() && storage_.background_done();
}

// Called when the key arrives and when the background read ends, in whichever order. The first
// call finds the other half unfinished and only refreshes the note; the second confirms the
// session.
void MainWindow::finish_waiting_confirm() {
    if (confirm_waiting_.isEmpty() || !user_storage_at_hand()) {
        show_secret_key_note();
        return;
    }
    const QString mobile = confirm_waiting_;
    // Cleared before the confirmation, so a further call finds nothing waiting and cannot confirm
    // twice. It also enables the tables again.
    set_waiting_confirm(QString());
    init_user_storage(mobile);
    confirm_session(mobile);
}

// An empty mobile means nobody is waiting: the tables are enabled and the note is worked out anew.
void MainWindow::set_waiting_confirm(const QString& mobile) {
    confirm_waiting_ = mobile;
    page_dash->tbl_inv->setEnabled(mobile.isEmpty());
    page_dash->tbl_intra->setEnabled(mobile.isEmpty());
    show_secret_key_note();
}

// Waiting takes precedence over a locked keyring. The sealer is asked whether it can seal only
// once it is ready, and with no reason to report the label is hidden.
void MainWindow::show_secret_key_note() {
    QString note;
    if (!confirm_waiting_.isEmpty())
        note = QStringLiteral("Waiting for the system keyring to open the stored broker "
                              "login\u2026");
    else if (default_secret_sealer_ready() && !default_secret_sealer()->can_seal())
        note = QStringLiteral("The keyring gave no key: stored broker secrets stay locked "
                              "until the next start.");
    page_dash->lbl_broker_note->setText(note);
    page_dash->lbl_broker_note->setVisible(!note.isEmpty());
}

void MainWindow::confirm_session(const QString& mobile) {
    // Must come first: it fills the broker values and sets the account's broker from the record,
    // and the comparison below relies on both.
    broker_->load();

    if (ws_thread())
        send_json(protocol::build_audit_log(mobile, QDateTime::currentDateTime()));

    const Json d = temp_data.is_object() ? temp_data : Json::object();
    // The broker of the stored login, before the server names the account's.
    const QString stored_broker =
        broker_->values.access_token.isEmpty() ? QString() : user_broker();
    // The server's broker replaces the stored one only if it is non-empty text. With a stored
    // login for "A" and an answer naming "B", the account becomes "B", the check empties the
    // values, and no automatic login follows. Without a broker in the answer "A" stays and the
    // check passes.
    const auto broker = d.find("broker");
    if (broker != d.end() && broker->is_string() && !broker->get<std::string>().empty())
        shared->set_user_broker(to_qstring(broker->get<std::string>()));
    page_dash->lbl_broker_name->setText(user_broker());
    broker_->check_account_broker(stored_broker);

    // Set only after the broker check, so the engine does not start with a login that belongs to
    // another broker.
    engine_.set_session_confirmed(true);
    log_line(QStringLiteral("CLIENT: Session confirmed for ") + mobile +
             (desk_->stop_state().stopped
                  ? QStringLiteral("; automatic trading is stopped (\"Resume Auto-Trading\" "
                                   "starts it again).")
                  : QStringLiteral("; automatic trading is on.")));
    // The rows on show were drawn before this user's entries were read: until the next tick
    // their switches would show the wrong state and a click on them would be lost.
    update_ui_loop();

    // With no usable stored login the method ends here, without settling orders or fetching. A
    // later login through the dialog does both in its `logged_in` hook.
    const std::optional<Json> sync = broker_->auto_login_message(mobile);
    if (!sync)
        return;
    // Does not depend on the consent below: refusing to send the details to the server skips that
    // message alone, and the portfolio is still fetched a second later.
    desk_->settle_open_orders();
    if (broker_->may_send_secrets()) {
        log_line(QStringLiteral("CLIENT: Auto-Login Syncing Safe Credentials for ") +
                 broker_->values.login_id);
        send_json(*sync);
    }
    fetch_portfolio_in(1000);
}

void MainWindow::clear_account_view() {
    portfolio_->clear();
    notices_.clear();
    // The previous user's broker session may have left the engine marked as not ready; the next
    // user must not inherit that.
    engine_.set_broker_ready(true);
}

void MainWindow::do_logout() {
    // Ends trading before the view is cleared and while the user's mobile is still set, so the
    // dropped orders are handled under the right user.
    end_trading_session(QStringLiteral("Logout"));
    // The next user must never see this user's account.
    clear_account_view();
    // The link itself stays up after a logout. This flag and the cleared password keep a later
    // reconnection from logging the user in again.
    session_active = false;
    session_password_.clear();
    page_login->txt_pass->clear();
    // Otherwise a key arriving late would have finish_waiting_confirm() confirm a user who has
    // already logged out.
    set_waiting_confirm(QString());
    stack->setCurrentWidget(page_login);
    page_dash->light_server->set_color(QStringLiteral("red"));
    page_dash->light_broker->set_color(QStringLiteral("red"));
}

void MainWindow::send_payment() {
    // Blanks alone count as no reference.
    if (page_dash->txt_ref->text().trimmed().isEmpty()) {
        presenter_->show(this, MessagePresenter::Kind::Warning, QStringLiteral("Not Sent"),
                         QStringLiteral("Enter the payment reference first; nothing was sent."));
        return;
    }
    if (shared->send_json(
            protocol::build_client_payment_info(user_mobile(), page_dash->txt_ref->text()))) {
        presenter_->show(this, MessagePresenter::Kind::Information, QStringLiteral("Success"),
                         QStringLiteral("Sent"));
        return;
    }
    // A "Sent" here would have the user wait for a payment the server never heard of.
    log_line(std::string("CLIENT: Payment reference not sent: no connection to the server."));
    presenter_->show(this, MessagePresenter::Kind::Warning, QStringLiteral("Not Sent"),
                     QStringLiteral("The payment reference was not sent: there is no connection "
                                    "to the server.\nSubmit it again once the link is back."));
}

void MainWindow::switch_tab(const QString& name) {
    page_dash->switch_tab(name);
}

// Any tab other than "INV" sets the intraday strategy, so a new tab name would need a case of its
// own here.
void MainWindow::update_headers(const QString& tab, const QString& strat) {
    (tab == QLatin1String("INV") ? current_strategy : current_intra_strategy) = strat;
    signals_->set_headers(tab, strat);
}

void MainWindow::manual_trade_click(const QString& code, const QString& name,
                                    const QString& trans_type, const QString& qty,
                                    const QString& exch, bool test) {
    const AppSettings settings = AppSettings::current();
    // Checked before the question, so the user is not asked to confirm an order that would be
    // refused. A refusal goes to the journal with the quantity as typed, since there is no
    // accepted one.
    const QuantityCheck quantity = check_order_quantity(qty, settings.max_quantity);
    if (!quantity.ok) {
        OrderTask refused{code, name, trans_type, qty, exch, QString(), user_mobile()};
        refused.test = test;
        desk_->record(refused, journal_events::refused, quantity.reason);
        log_line(QStringLiteral("ORDER REFUSED: ") + trans_type + QLatin1Char(' ') + name +
                 QStringLiteral(": ") + quantity.reason);
        presenter_->show(this, MessagePresenter::Kind::Warning, QStringLiteral("Error"),
                         quantity.reason);
        return;
    }
    // The investment list is searched first and the intraday list only if it has no price. With
    // neither, the question is asked with an empty price.
    std::optional<double> last_price = shown_last_price(investment_data, code, exch);
    if (!last_price)
        last_price = shown_last_price(intraday_data, code, exch);
    // The buttons under the pointer are rebound to whatever row is there at every redraw:
    // the user sees what the click would trade before it goes.
    if (settings.confirm_manual_orders &&
        !presenter_->ask_yes_no(
            this, QStringLiteral("Confirm Order"),
            manual_order_question(trans_type, name, code, quantity.qty, exch, last_price))) {
        // A declined order leaves only this log line; unlike a refused one it is not entered in
        // the journal.
        log_line(QStringLiteral("CLIENT: Order not confirmed: ") + trans_type + QLatin1Char(' ') +
                 quantity.qty + QLatin1Char(' ') + name);
        return;
    }
    // Uses the quantity the check returned, the same one the user confirmed, and not the text
    // passed in.
    OrderTask task{code, name, trans_type, quantity.qty, exch, QString(), user_mobile()};
    task.test = test;
    desk_->queue_order(std::move(task));
}

void MainWindow::handle_history_request(const Json& task) {
    history_service()->process_historical_request(task);
}

void MainWindow::start_historical_batch_processing(const Json& message) {
    // A message without "data" is treated as an empty batch, so the end iterator is not
    // dereferenced.
    const auto data = message.find("data");
    history_service()->start_historical_batch_processing(data != message.end() ? *data
                                                                               : Json::array());
}

std::shared_ptr<HistoryTasks> MainWindow::history_service() {
    // Made on the first request and then reused, so single requests and batches share one service
    // and the destructor has one object to stop.
    if (!history_)
        history_ = std::make_shared<HistoryTasks>(shared, HistoryTasks::Send(), make_broker_adapter,
                                                  options_.history_timings);
    return history_;
}

void MainWindow::handle_script_master_response(const Json& message) {
    const auto answer = protocol::decode_script_master_response(message);
    // One download admits one answer, as for the sign-up. The flag is cleared for a failed answer
    // too, so another try needs a new request.
    if (!std::exchange(master_pending_, false)) {
        log_line(std::string("CLIENT: A script master answer came with no download asked for; "
                             "not used."));
        return;
    }
    if (!answer.success) {
        show_box_later(QStringLiteral("Download Failed"), MessagePresenter::Kind::Warning,
                       to_qstring(answer.message));
        return;
    }
    master_script_list = master_from_download(answer.items);
    storage_.forget_master();
    // Without an open user store the list is held in memory only; apply_user_storage() keeps it
    // there if the file it opens has none.
    if (const auto store = user_store())
        storage_.save_master(store, master_script_list);
    show_connected_status();
    show_box_later(QStringLiteral("Download Complete"), MessagePresenter::Kind::Information,
                   QStringLiteral("Script Master Downloaded Successfully!\nLoaded %1 scripts.")
                       .arg(master_script_list.size()));
}

void MainWindow::download_db() {
    set_status(QStringLiteral("Downloading Master..."), QStringLiteral("orange"));
    // The result of the send is what later lets handle_script_master_response() accept the answer.
    if (ws_thread())
        master_pending_ = shared->send_json(protocol::build_fetch_script_master());
}

void MainWindow::update_ui_loop() {
    // Nothing may escape a timer slot: one bad snapshot must not end the program.
    try {
        // The link state and the pending adds come before the test for a snapshot, so they are
        // looked after even while no list has arrived.
        show_link_state();
        // This copy of the pointer keeps the snapshot alive for the whole pass, even if a new one
        // is stored meanwhile.
        const std::shared_ptr<const Json> snapshot = shared->last_script_data();
        signals_->check_adds(snapshot.get());
        if (!snapshot || !snapshot->is_array() || snapshot->empty())
            return;
        // Read before processing, because the engine works with these two names and the tables
        // below must be filled for the same ones.
        current_strategy = page_dash->cb_inv->currentText();
        current_intra_strategy = page_dash->cb_intra->currentText();
        const int skipped = process_investment_data(snapshot);
        // The same snapshot is processed at every tick, so it is compared by pointer to report it
        // once: a list with two bad rows that stands for ten seconds gives one line, not twenty.
        // Holding the reported snapshot also keeps its address from being reused by the next.
        if (skipped > 0 && snapshot != reported_snapshot_)
            log_line(QStringLiteral("CLIENT: Signal snapshot has %1 malformed tab(s) or row(s); "
                                    "they are left out.")
                         .arg(skipped));
        reported_snapshot_ = snapshot;
        // Follows the processing, so the count includes what this pass has just found.
        portfolio_->show_waiting_changes(engine_.waiting_changes());
        signals_->fill(QStringLiteral("INV"), investment_data, current_strategy);
        signals_->fill(QStringLiteral("INTRA"), intraday_data, current_intra_strategy);
    } catch (const std::exception& e) {
        log_line(std::string("CLIENT: Signal refresh failed: ") + e.what());
    }
}

int MainWindow::process_investment_data(const std::shared_ptr<const Json>& snapshot) {
    if (!snapshot || !snapshot->is_array() || snapshot->empty())
        return 0;
    SignalLists lists = engine_.process_investment_data(snapshot, current_strategy,
                                                        current_intra_strategy, user_broker());
    // Placed after the engine's pass, in which its hooks may have set the flag. Ahead of it, the
    // entries of this pass would be saved only at the next one, half a second later.
    save_settings_if_dirty();
    investment_data = std::move(lists.investment);
    intraday_data = std::move(lists.intraday);
    return lists.skipped;
}

void MainWindow::save_settings_if_dirty() {
    // Cleared before saving, so a change marked during the save leads to another save and is not
    // lost.
    if (std::exchange(settings_dirty_, false))
        save_settings();
}

void MainWindow::fetch_portfolio() {
    portfolio_->fetch();
}

void MainWindow::fetch_portfolio_in(int ms) {
    QPointer<MainWindow> self(this);
    post_to_ui(
        [self] {
            if (self)
                self->fetch_portfolio();
        },
        ms);
}

void MainWindow::show_link_state() {
    // One reading of the clock serves both, so the live state and the banner cannot fall on
    // different sides of a time limit.
    const double now = options_.wall_clock();
    signals_->show_link_state(link_freshness_.live(now), link_freshness_.banner(now));
}

void MainWindow::restore_window_placement(const WindowPlacement& placement) {
    // A page name from the file counts only if the dashboard has such a page; otherwise the
    // present one stays.
    if (DashboardPage::page_names().contains(placement.page))
        last_page_ = placement.page;
    place_window(*this, placement, options_.screens ? options_.screens() : free_screen_areas());
}

void MainWindow::save_window_placement() {
    const QString mobile = user_mobile();
    // The placement is filed under the mobile, so there must be one and it must be fit for a file
    // name; restore_last_user() restores placements under the same condition.
    if (!mobile.isEmpty() && mobile_is_safe_for_file_names(mobile))
        keeper_->put_setting(mobile, window_placement_key,
                             placement_of(*this, page_dash->current_tab()).to_json());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    const bool yes = presenter_->ask_yes_no(
        this, QStringLiteral("Confirm Exit"),
        QStringLiteral("Are you sure you want to close KOVA Client Pro?\n\n"
                       "Active trading sessions and server connections will be terminated."));
    if (!yes) {
        // Ignoring the event keeps the window open with session, link and timers untouched.
        event->ignore();
        return;
    }
    // Saved while the window still has its geometry and page. The write may still be under way on
    // return; the destructor waits for it.
    save_window_placement();
    if (auto link = ws_thread(); link && link->isRunning())
        link->stop();
    event->accept();
}

} // namespace kova
