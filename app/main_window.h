#pragma once

#include "app/broker_access.h"
#include "app/notice_center.h"
#include "app/portfolio_view.h"
#include "app/settings_keeper.h"
#include "app/signal_desk.h"
#include "app/trading_desk.h"
#include "app/user_storage.h"
#include "broker/order_worker.h"
#include "broker/trade_queue.h"
#include "history/history_tasks.h"
#include "link/link_freshness.h"
#include "link/protocol.h"
#include "link/session_state.h"
#include "link/web_socket_thread.h"
#include "signals/auto_trade_engine.h"
#include "signals/auto_trade_state.h"
#include "signals/script_master.h"
#include "signals/signal_display_row.h"
#include "signals/user_data.h"
#include "storage/json_store.h"
#include "storage/json_text.h"
#include "storage/notice_log.h"
#include "storage/order_journal.h"
#include "storage/post_to_ui.h"
#include "storage/trading_stop.h"
#include "storage/window_placement.h"
#include "ui/account_screens.h"
#include "ui/box_gate.h"
#include "ui/dashboard_page.h"
#include "ui/desktop_notifier.h"
#include "ui/journal_dialog.h"
#include "ui/message_presenter.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;

namespace kova {

class MessagePresenter;

// The hub: shared state, the screen stack, the timers and thin handlers that wire the
// subsystems together.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Tests pass their own presenter and durations; the program uses the defaults.
    struct Options {
        std::shared_ptr<MessagePresenter> presenter; // none: real message boxes
        LinkTimings link_timings;
        int restore_connect_delay_ms = 1000;
        WallClock wall_clock = system_wall_seconds; // the auto-trade guard's clock
        bool run_order_worker = true;               // tests read `trade_queue` themselves
        OrderWorkerTimings order_worker_timings;    // the pause after every order
        int portfolio_poll_ms = 3000;               // the period of `pf_timer`
        int order_update_refresh_ms = 2000;         // the poll after a modify or cancel
        HistoryTimings history_timings;             // the pauses of history batches
        OrderJournal::Clock clock;                  // the journal's and trading day's; empty: now
        TradeQueue::Clock queue_clock;              // how long an order waited; empty: steady
        std::shared_ptr<DesktopNotifier> notifier;  // none: the desktop's notification service
        // The free area of each screen, for the window's restored place; empty: the real ones.
        std::function<std::vector<QRect>()> screens;
    };
    // Every column of both signal tables fits at this size.
    static constexpr QSize minimum_window_size() { return QSize(1152, 700); }
    MainWindow();
    explicit MainWindow(Options options, QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- shared state (the UI thread writes; workers read through `shared`) ---
    std::shared_ptr<SessionState> shared = std::make_shared<SessionState>();
    std::unique_ptr<JsonStore> settings; // the loader file read at start-up
    std::vector<MasterScript> master_script_list;
    AutoTradeState auto_trade_state;
    std::shared_ptr<TradeQueue> trade_queue;
    LastTradeTimes last_trade_time;
    bool session_active = false;
    std::vector<SignalDisplayRow> investment_data;
    std::vector<SignalDisplayRow> intraday_data;
    QString current_strategy = QStringLiteral("DIR2");
    QString current_intra_strategy = QStringLiteral("DIR2");
    Json temp_data; // the last successful login answer; null until then

    // From a successful risk confirmation until "Logout", a change of user or a refused
    // login after a reconnection: the only time automatic orders are made.
    bool session_confirmed() const { return engine_.session_confirmed(); }

    QString user_mobile() const { return shared->user_mobile(); }
    QString user_broker() const { return shared->user_broker(); }
    std::shared_ptr<WebSocketThread> ws_thread() const { return shared->ws_thread(); }
    std::shared_ptr<JsonStore> user_store() const { return shared->user_store(); }

    // --- screens, in stack order ---
    QStackedWidget* stack = nullptr;
    LoginScreen* page_login = nullptr;
    SignupScreen* page_signup = nullptr;
    RiskScreen* page_risk = nullptr;
    DashboardPage* page_dash = nullptr;

    // --- the rooms of the dashboard, made with it ---
    // The stored broker login, its dialog and what may be sent of it.
    BrokerAccess& broker_access() { return *broker_; }
    const BrokerAccess& broker_access() const { return *broker_; }
    PortfolioView& portfolio() { return *portfolio_; }
    SignalDesk& signal_desk() { return *signals_; }

    QTimer ui_timer;
    QTimer pf_timer;

    // --- storage ---
    void init_user_storage(const QString& mobile);
    // The restored user's data file is read on a worker so the window shows and connects at
    // once; this waits for that reading when it is still running and takes it in. Anything
    // that needs the user's data before the reading has reported calls it first.
    void settle_background_open();
    // Written on a thread of its own, in order; the newest state of a burst is written once.
    void save_settings();
    void save_settings_if_dirty();
    void save_auto_trade();
    // Blocks until the writes handed over so far are on disk.
    void wait_for_saves();

    void send_json(const Json& message) const { shared->send_json(message); }

    // --- signals and automatic trading ---
    // Returns how many tabs and rows were left out as malformed.
    int process_investment_data(const std::shared_ptr<const Json>& snapshot);
    void manual_trade_click(const QString& code, const QString& name, const QString& trans_type,
                            const QString& qty, const QString& exch, bool test = false);

    // --- trading controls ---
    std::shared_ptr<OrderJournal> journal() const { return shared->journal(); }
    const TradingStop& trading_stop() const { return desk_->stop_state(); }
    // The kill switch: no more automatic orders, the unsent ones dropped, kept across restarts.
    void stop_auto_trading(const QString& reason);
    // Asks first; false when the user said no or nothing was stopped.
    bool resume_auto_trading();
    void show_journal();
    QPointer<JournalDialog> journal_dialog;
    // Adds an event to the notice area above the dashboard's pages; nothing else (no box, no
    // desktop notification).
    void post_notice(NoticeKind kind, const QString& text);
    const NoticeLog& notice_log() const { return notices_.log(); }

    // --- portfolio ---
    // A poll is running now; at most one runs at a time.
    bool portfolio_poll_running() const { return portfolio_->poll_running(); }

    // --- script master ---
    void download_db();
    void req_add(const QString& script_name, const QString& tab_code) {
        signals_->req_add(script_name, tab_code);
    }

public slots:
    void do_connect();
    void on_server_connected();
    void on_server_disconnected();
    void on_ws_msg(const kova::Json& message);

    void do_login();
    void do_signup();
    void toggle_risk_btn(bool checked);
    void do_risk_confirm();
    void do_logout();
    void send_payment();
    void switch_tab(const QString& name);
    void update_headers(const QString& tab, const QString& strat);

    void update_ui_loop();
    void fetch_portfolio();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void apply_styles();
    void init_screens();
    void init_login();
    void init_signup();
    void init_risk();
    void init_dashboard();
    void restore_last_user();
    // Makes `store` the user's, with what was read from it, as the session's state.
    void apply_user_storage(UserStorage::Opened opened);
    void set_status(const QString& text, const QString& color);
    // "Connected", with the warning when the current link is ws:// to another machine.
    void show_connected_status();

    void handle_login_response(const Json& message);
    // Stops automatic trading and drops the orders not yet sent; `why` names the cause in
    // the log.
    void end_trading_session(const QString& why);
    void handle_signup_response(const Json& message);
    // A box answering a server message, opened after the handler returns; one of a kind at a
    // time (see BoxGate).
    void show_box_later(const QString& title, MessagePresenter::Kind kind, const QString& text,
                        const QString& informative = QString(),
                        MessagePresenter::Format format = MessagePresenter::Format::Plain);

    // Handlers of later subsystems.
    void handle_history_request(const Json& task);
    void start_historical_batch_processing(const Json& message);
    std::shared_ptr<HistoryTasks> history_service();
    void handle_script_master_response(const Json& message);
    // The dashboard's word on whether prices are live.
    void show_link_state();

    // The rest of the risk confirmation once the user's data file is open.
    void confirm_session(const QString& mobile);
    // Opening a data file waits for the credential store's key (and any reading still
    // running); the confirmation goes on here once that is over, never waiting on the UI thread.
    bool user_storage_at_hand() const;
    void finish_waiting_confirm();
    // Empty: nothing waits, and the signal tables take clicks again.
    void set_waiting_confirm(const QString& mobile);
    void show_secret_key_note();

    void restore_window_placement(const WindowPlacement& placement);
    void save_window_placement();

    void fetch_portfolio_in(int ms);
    // Empties the Position page, funds, notices and lamps: the next user sees nothing of this one.
    void clear_account_view();

    std::shared_ptr<MessagePresenter> presenter_;
    Options options_;
    NoticeCenter notices_;
    // Orders, their journal, the stop and the daily limits; made once the queue is.
    std::unique_ptr<TradingDesk> desk_;
    AutoTradeEngine engine_;
    std::unique_ptr<SignalDesk> signals_;
    std::unique_ptr<PortfolioView> portfolio_;
    std::unique_ptr<BrokerAccess> broker_;
    // The snapshot whose malformed parts were last reported, so each is reported once.
    std::shared_ptr<const Json> reported_snapshot_;
    // The user's data file: opened at start-up in the background, the master written there.
    UserStorage storage_;
    // The automatic-trading state changed and is not saved yet.
    bool settings_dirty_ = false;
    // What the last "SECURE LOGIN" sent, and what the login that the server accepted was
    // made with: the session's user, and where and how a dropped link logs in again.
    QString login_mobile_;
    QString login_password_;
    QString session_mobile_;
    QString session_password_;
    QString session_url_;
    // The current link is ws:// to a host that is not this machine.
    bool link_unencrypted_ = false;
    // Requests sent to the server and not yet answered: only their answers open boxes.
    bool login_pending_ = false;
    bool signup_pending_ = false;
    bool master_pending_ = false;
    BoxGate box_gate_{[this](std::function<void()> show) {
        QPointer<MainWindow> self(this);
        post_to_ui([self, show = std::move(show)] {
            if (self)
                show();
        });
    }};
    // History workers share it, so they may outlive the window.
    std::shared_ptr<HistoryTasks> history_;
    LinkFreshness link_freshness_;
    // The mobile whose confirmation waits for its data file; empty when none waits.
    QString confirm_waiting_;
    // The dashboard page to open at the next confirmation.
    QString last_page_ = QStringLiteral("Position");
    // The settings, loader and automatic-trading saves, off the UI thread; last, so it is
    // flushed and stopped first.
    std::unique_ptr<SettingsKeeper> keeper_ = std::make_unique<SettingsKeeper>();
};

} // namespace kova
