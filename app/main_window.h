#pragma once

#include "broker/trade_queue.h"
#include "link/protocol.h"
#include "link/session_state.h"
#include "link/web_socket_thread.h"
#include "storage/json_store.h"
#include "storage/json_text.h"

#include <QMainWindow>
#include <QTimer>

#include <map>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace kova {

class MessagePresenter;
class StatusLight;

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
    Json temp_data; // the last successful login answer

    QString user_mobile() const { return shared->user_mobile(); }
    QString user_broker() const { return shared->user_broker(); }
    std::shared_ptr<WebSocketThread> ws_thread() const { return shared->ws_thread(); }
    std::shared_ptr<JsonStore> user_store() const { return shared->user_store(); }

    // --- widgets other subsystems write ---
    QStackedWidget* stack = nullptr;
    QWidget* page_login = nullptr;
    QWidget* page_signup = nullptr;
    QWidget* page_risk = nullptr;
    QWidget* page_dash = nullptr;
    QLineEdit* txt_ip = nullptr;
    QLabel* lbl_status = nullptr;
    QLineEdit* txt_mobile = nullptr;
    QLineEdit* txt_pass = nullptr;
    QPushButton* btn_connect = nullptr;
    QPushButton* btn_login = nullptr;
    StatusLight* light_server = nullptr;
    StatusLight* light_broker = nullptr;

    QTimer ui_timer;
    QTimer pf_timer;

    // --- storage ---
    void init_user_storage(const QString& mobile);
    void save_settings();

    // --- link ---
    void send_json(const Json& message) const { shared->send_json(message); }

public slots:
    void do_connect();
    void on_server_connected();
    void on_server_disconnected();
    void on_ws_msg(const Json& message);
    void do_login();

    void update_ui_loop();
    void fetch_portfolio();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void init_screens();
    void init_login();
    void init_signup();
    void init_risk();
    void init_dashboard();
    void restore_last_user();
    void set_status(const QString& text, const QString& color);

    // Handlers of later subsystems, reached by the dispatcher.
    void handle_login_response(const Json& message);
    void handle_signup_response(const Json& message);
    void handle_history_request(const Json& task);
    void start_historical_batch_processing(const Json& message);
    void handle_script_master_response(const Json& message);

    std::shared_ptr<MessagePresenter> presenter_;
    Options options_;
};

} // namespace kova
