#include "main_window.h"

#include "broker/order_worker.h"
#include "link/address_rules.h"
#include "storage/app_settings.h"
#include "storage/log.h"
#include "storage/post_to_ui.h"
#include "storage/user_files.h"
#include "ui/message_presenter.h"
#include "ui/status_light.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kova {

MainWindow::MainWindow() : MainWindow(Options()) {}

MainWindow::MainWindow(Options options, QWidget* parent)
    : QMainWindow(parent),
      presenter_(options.presenter ? options.presenter
                                   : std::make_shared<DialogMessagePresenter>()),
      options_(std::move(options)) {
    setWindowTitle(QStringLiteral("KOVA Client Pro"));
    resize(1280, 800);

    settings = std::make_unique<JsonStore>(loader_file_name());

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    stack = new QStackedWidget(central);
    layout->addWidget(stack);
    setCentralWidget(central);

    init_screens();

    restore_last_user();

    connect(&ui_timer, &QTimer::timeout, this, &MainWindow::update_ui_loop);
    ui_timer.start(500);
    connect(&pf_timer, &QTimer::timeout, this, &MainWindow::fetch_portfolio);
    pf_timer.start(3000);
    token_expiry_alert_shown = false;

    start_order_worker(trade_queue, [](const OrderTask& task) {
        // Placing orders comes with the broker adapters; until then nothing reaches a broker.
        log_line(QStringLiteral("CLIENT: No broker order path yet; order not placed: ") +
                 task.trans_type + QLatin1Char(' ') + task.name);
    });
}

MainWindow::~MainWindow() {
    if (auto link = ws_thread())
        link->stop();
}

void MainWindow::init_screens() {
    init_login();
    init_signup();
    init_risk();
    init_dashboard();
    stack->setCurrentIndex(0);
}

void MainWindow::init_login() {
    page_login = new QWidget(stack);
    auto* layout = new QVBoxLayout(page_login);
    layout->addStretch();

    auto* row = new QHBoxLayout();
    txt_ip = new QLineEdit(page_login);
    txt_ip->setPlaceholderText(QStringLiteral("Server IP"));
    btn_connect = new QPushButton(QStringLiteral("Connect"), page_login);
    connect(btn_connect, &QPushButton::clicked, this, &MainWindow::do_connect);
    row->addWidget(txt_ip);
    row->addWidget(btn_connect);
    layout->addLayout(row);

    lbl_status = new QLabel(page_login);
    lbl_status->setAlignment(Qt::AlignCenter);
    set_status(QStringLiteral("Disconnected"), QStringLiteral("red"));
    layout->addWidget(lbl_status);

    txt_mobile = new QLineEdit(page_login);
    txt_mobile->setPlaceholderText(QStringLiteral("Mobile Number"));
    txt_pass = new QLineEdit(page_login);
    txt_pass->setPlaceholderText(QStringLiteral("Password"));
    txt_pass->setEchoMode(QLineEdit::Password);
    btn_login = new QPushButton(QStringLiteral("SECURE LOGIN"), page_login);
    connect(btn_login, &QPushButton::clicked, this, &MainWindow::do_login);
    layout->addWidget(txt_mobile);
    layout->addWidget(txt_pass);
    layout->addWidget(btn_login);
    layout->addStretch();
    stack->addWidget(page_login);
}

void MainWindow::init_signup() {
    page_signup = new QWidget(stack);
    stack->addWidget(page_signup);
}

void MainWindow::init_risk() {
    page_risk = new QWidget(stack);
    stack->addWidget(page_risk);
}

void MainWindow::init_dashboard() {
    page_dash = new QWidget(stack);
    auto* row = new QHBoxLayout(page_dash);
    light_server = new StatusLight(QStringLiteral("red"), 14, page_dash);
    light_broker = new StatusLight(QStringLiteral("red"), 14, page_dash);
    row->addWidget(light_server);
    row->addWidget(light_broker);
    row->addStretch();
    stack->addWidget(page_dash);
}

void MainWindow::restore_last_user() {
    const Json meta = settings->get("meta");
    const std::string last_mobile = text_member(meta, "last_mobile");
    if (last_mobile.empty())
        return;
    const QString mobile = to_qstring(last_mobile);
    shared->set_user_mobile(mobile);
    txt_mobile->setText(mobile);
    init_user_storage(mobile);

    if (!mobile_is_safe_for_file_names(mobile))
        return;
    JsonStore user_settings(settings_file_name(mobile));
    if (!user_settings.exists("config"))
        return;
    const Json config = user_settings.get("config");
    const auto ip = config.is_object() ? config.find("ip") : config.end();
    const std::string address = (config.is_object() && ip != config.end() && ip->is_string())
                                    ? ip->get<std::string>()
                                    : std::string("localhost");
    txt_ip->setText(to_qstring(address));
    QPointer<MainWindow> self(this);
    post_to_ui(
        [self] {
            if (self)
                self->do_connect();
        },
        options_.restore_connect_delay_ms);
}

void MainWindow::init_user_storage(const QString& mobile) {
    auto_trade_state = Json::object();

    const QString path = get_json_path(data_file_name(mobile));
    std::shared_ptr<JsonStore> store;
    const bool safe = mobile_is_safe_for_file_names(mobile);
    if (safe) {
        store = std::make_shared<JsonStore>(path);
    } else {
        log_line(QStringLiteral("CLIENT: Mobile cannot be part of a file name; nothing of this "
                                "user is stored on disk."));
        store = JsonStore::in_memory();
    }
    shared->set_user_store(store);
    log_line(QStringLiteral("CLIENT: Storage initialized -> ") + path);

    if (safe && !QFileInfo::exists(path))
        store->put("meta", JsonStore::Fields{{"created", true}, {"mobile", mobile.toStdString()}});

    const Json auto_trade = store->get("auto_trade");
    if (auto_trade.is_object())
        auto_trade_state = auto_trade;
    if (store->exists("master_db")) {
        const Json master = store->get("master_db");
        const auto data = master.is_object() ? master.find("data") : master.end();
        master_script_list = (master.is_object() && data != master.end() && data->is_array())
                                 ? *data
                                 : Json::array();
    }
    const Json cached = store->get("cached_data");
    if (cached.is_object()) {
        const auto snapshot = cached.find("script_data");
        if (snapshot != cached.end() && snapshot->is_array() && !snapshot->empty())
            shared->set_last_script_data(*snapshot);
    }
}

void MainWindow::save_settings() {
    const QString mobile = user_mobile();
    if (mobile.isEmpty())
        return;
    if (mobile_is_safe_for_file_names(mobile)) {
        JsonStore user_settings(get_json_path(settings_file_name(mobile)));
        user_settings.put("config", JsonStore::Fields{
                                        {"ip", txt_ip->text().toStdString()},
                                        {"mobile", mobile.toStdString()},
                                        {"broker", user_broker().toStdString()},
                                        {"inv_strategy", current_strategy.toStdString()},
                                        {"intra_strategy", current_intra_strategy.toStdString()},
                                    });
        JsonStore loader(get_json_path(loader_file_name()));
        loader.put("meta", JsonStore::Fields{{"last_mobile", mobile.toStdString()}});
    }
    if (const auto store = user_store()) {
        JsonStore::Fields entries;
        for (auto it = auto_trade_state.begin(); it != auto_trade_state.end(); ++it)
            entries.emplace_back(it.key(), it.value());
        store->put("auto_trade", entries);
    }
}

void MainWindow::set_status(const QString& text, const QString& color) {
    lbl_status->setText(text);
    lbl_status->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(color));
}

void MainWindow::do_connect() {
    set_status(QStringLiteral("Connecting..."), QStringLiteral("orange"));
    if (auto old = ws_thread())
        old->stop();

    const ServerTarget target =
        resolve_server_address(txt_ip->text(), AppSettings::current().secure_markers);
    log_line(target.log_line);

    // Workers may still hold the link when it is replaced; the UI thread deletes it.
    std::shared_ptr<WebSocketThread> link(new WebSocketThread(target.url, options_.link_timings),
                                          [](WebSocketThread* t) { t->deleteLater(); });
    connect(link.get(), &WebSocketThread::sig_connected, this, &MainWindow::on_server_connected);
    connect(link.get(), &WebSocketThread::sig_disconnected, this,
            &MainWindow::on_server_disconnected);
    connect(link.get(), &WebSocketThread::sig_message, this, &MainWindow::on_ws_msg);
    shared->set_ws_thread(link);
    link->start();

    if (!user_mobile().isEmpty())
        save_settings();
}

void MainWindow::on_server_connected() {
    set_status(QStringLiteral("Connected"), QStringLiteral("green"));
    light_server->set_color(QStringLiteral("green"));
    if (session_active) {
        log_line(std::string("CLIENT: Reconnected! Auto-logging in..."));
        do_login();
    }
}

void MainWindow::on_server_disconnected() {
    set_status(QStringLiteral("Disconnected"), QStringLiteral("red"));
    light_server->set_color(QStringLiteral("red"));
}

void MainWindow::on_ws_msg(const Json& message) {
    using protocol::MessageKind;
    switch (protocol::classify_message(message)) {
    case MessageKind::Snapshot:
        shared->set_last_script_data(protocol::snapshot_of(message));
        break;
    case MessageKind::LoginResponse:
        handle_login_response(message);
        break;
    case MessageKind::SignupResponse:
        handle_signup_response(message);
        break;
    case MessageKind::BrokerLoginSuccess:
        light_broker->set_color(QStringLiteral("green"));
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

void MainWindow::do_login() {
    send_json(protocol::build_login(txt_mobile->text(), txt_pass->text()));
}

void MainWindow::handle_login_response(const Json& message) {
    // A login counts as active from a successful answer until logout, so a dropped link
    // logs the user in again when it comes back.
    if (protocol::decode_login_response(message).success) {
        temp_data = message;
        session_active = true;
    }
    // Seam: the screens subsystem shows the risk disclosure or the refusal box here.
}

void MainWindow::handle_signup_response(const Json&) {
    // Seam: the screens subsystem answers sign-ups here.
}

void MainWindow::handle_history_request(const Json&) {
    // Seam: the history subsystem fetches candles here.
}

void MainWindow::start_historical_batch_processing(const Json&) {
    // Seam: the history subsystem runs batches here.
}

void MainWindow::handle_script_master_response(const Json&) {
    // Seam: the script master search stores the downloaded master here.
}

void MainWindow::update_ui_loop() {
    // Seam: the signal engine and tables refresh here.
}

void MainWindow::fetch_portfolio() {
    // Seam: the portfolio poller starts here.
}

void MainWindow::closeEvent(QCloseEvent* event) {
    const bool yes = presenter_->ask_yes_no(
        this, QStringLiteral("Confirm Exit"),
        QStringLiteral("Are you sure you want to close KOVA Client Pro?\n\n"
                       "Active trading sessions and server connections will be terminated."));
    if (!yes) {
        event->ignore();
        return;
    }
    if (auto link = ws_thread(); link && link->isRunning())
        link->stop();
    event->accept();
}

} // namespace kova
