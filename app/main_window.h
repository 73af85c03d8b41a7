#pragma once

#include "broker/trade_queue.h"
#include "link/protocol.h"
#include "link/session_state.h"
#include "link/web_socket_thread.h"
#include "storage/json_store.h"
#include "storage/json_text.h"
#include "ui/account_screens.h"
#include "ui/dashboard_page.h"

#include <QMainWindow>
#include <QTimer>

#include <map>
#include <memory>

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
    };
    MainWindow();
    explicit MainWindow(Options options, QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- shared state (the UI thread writes; workers read through `shared`) ---
    std::shared_ptr<SessionState> shared = std::make_shared<SessionState>();
    std::unique_ptr<JsonStore> settings; // the loader file read at start-up
    Json master_script_list = Json::array();
    Json auto_trade_state = Json::object();
    std::shared_ptr<TradeQueue> trade_queue = std::make_shared<TradeQueue>();
    std::map<std::string, double> last_trade_time;
    bool session_active = false;
    QString current_strategy = QStringLiteral("DIR2");
    QString current_intra_strategy = QStringLiteral("DIR2");
    bool token_expiry_alert_shown = false;
    Json temp_data; // the last successful login answer; null until then

    // The stored broker values of the user whose data file is open.
    QString user_login_id;
    QString user_password;
    QString user_api_key;
    QString user_access_token;
    QString user_customer_id;
    QString user_secret_key;
    QString user_totp_secret;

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

    QTimer ui_timer;
    QTimer pf_timer;

    // --- storage ---
    void init_user_storage(const QString& mobile);
    void save_settings();
    void load_saved_credentials();

    void send_json(const Json& message) const { shared->send_json(message); }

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
    void set_status(const QString& text, const QString& color);

    void handle_login_response(const Json& message);
    void handle_signup_response(const Json& message);

    // Handlers of later subsystems.
    void handle_history_request(const Json& task);
    void start_historical_batch_processing(const Json& message);
    void handle_script_master_response(const Json& message);
    void show_broker_dialog();
    void manual_trade_click(const QString& code, const QString& name, const QString& trans_type,
                            const QString& qty, const QString& exch);
    void download_db();
    void on_search_text(const SignalPageControls& page, const QString& text);
    void add_script(const SignalPageControls& page);

    std::shared_ptr<MessagePresenter> presenter_;
    Options options_;
};

} // namespace kova
