/*
 * Keeps the user's broker login in step between the stored record, the login dialog, the dashboard
 * lamp and the server. A confirmed session calls load(), check_account_broker() and
 * auto_login_message() in that order, and sends the resulting message only if may_send_secrets()
 * agrees. The order matters because the steps share `values`: a record rejected by the broker
 * check is emptied, so no message can be built from it afterwards. The dialog's path ends in
 * perform_connect(), which replaces the login in `values` and passes the broker's answer on.
 */
#include "broker_access.h"

#include "app/settings_keeper.h"
#include "broker/broker_connect.h"
#include "link/protocol.h"
#include "storage/log.h"
#include "ui/broker_dialog.h"
#include "ui/dashboard_page.h"
#include "ui/message_presenter.h"
#include "ui/status_light.h"

#include <QLabel>
#include <QPushButton>

#include <cmath>
#include <cstdint>
#include <utility>

namespace kova {

BrokerAccess::BrokerAccess(DashboardPage* page, std::shared_ptr<SessionState> session,
                           std::shared_ptr<MessagePresenter> presenter, SettingsKeeper& keeper,
                           QWidget* box_parent, Hooks hooks)
    : page_(page), session_(std::move(session)), presenter_(std::move(presenter)), keeper_(keeper),
      box_parent_(box_parent), hooks_(std::move(hooks)) {}

// Without an open store `values` stay untouched, while a store that holds no record resets them,
// so an earlier login is not carried over into it.
void BrokerAccess::load() {
    const auto store = session_->user_store();
    if (!store)
        return;
    const Json record = store->get("broker_config");
    if (record.is_null()) {
        log_line(std::string("CLIENT: No saved broker config found."));
        values = BrokerValues();
        return;
    }
    log_line(std::string("CLIENT: Loading Universal Broker Credentials..."));
    values = broker_values_from_record(record);
    // Confirm_session() reads this broker back as the stored one before the server's answer may
    // replace it.
    session_->set_user_broker(values.broker);
    // The lamp goes by the presence of a token alone; the broker is not asked here.
    if (!values.access_token.isEmpty()) {
        page_->light_broker->set_color(QStringLiteral("green"));
        page_->lbl_broker_name->setText(values.broker);
        log_line(QStringLiteral("CLIENT: MEMORY LOADED -> Broker: ") + values.broker +
                 QStringLiteral(", CustID: ") + values.customer_id);
    } else {
        page_->light_broker->set_color(QStringLiteral("red"));
        log_line(std::string("CLIENT: Config found but Access Token is missing."));
    }
}

void BrokerAccess::check_account_broker(const QString& stored_broker) {
    const QString account = session_->user_broker();
    if (stored_broker.isEmpty() || stored_broker == account)
        return;
    // Its key and token would go to another broker's API.
    log_line(QStringLiteral("CLIENT: The stored broker login is for ") + stored_broker +
             QStringLiteral(", but this account trades through ") + account +
             QStringLiteral("; it is not used."));
    // Emptying the values makes auto_login_message() return nothing, as it needs a token and a
    // login id. The record in the store is not touched.
    values = BrokerValues();
    page_->light_broker->set_color(QStringLiteral("red"));
    hooks_.notice(NoticeKind::Failure,
                  QStringLiteral("The stored broker login is for ") + stored_broker +
                      QStringLiteral(", but this account trades through ") + account +
                      QStringLiteral(": log in to the broker (\"Broker Login\")."));
}

std::optional<Json> BrokerAccess::auto_login_message(const QString& mobile) const {
    if (values.access_token.isEmpty() || values.login_id.isEmpty()) {
        log_line(std::string("CLIENT: No saved credentials found. Skipping Auto-Login."));
        return std::nullopt;
    }
    page_->light_broker->set_color(QStringLiteral("green"));
    Json sync = protocol::build_broker_login_auto(
        {mobile, session_->user_broker(), values.access_token, values.login_id, values.api_key,
         values.secret_key, values.totp_secret, values.customer_id});
    if (!protocol::carries_api_key(sync)) {
        log_line(std::string("CLIENT: API Key missing. Skipping Auto-Login Sync."));
        return std::nullopt;
    }
    return sync;
}

bool BrokerAccess::may_send_secrets() {
    const auto link = session_->ws_thread();
    if (!hooks_.link_unencrypted() || !link)
        return true;
    // Asked once per server address; the answer is kept in the user's settings file.
    const QString mobile = session_->user_mobile();
    // Empty means never asked for this address. A stored false is an answer too, so a refusal is
    // not asked again and only the log line repeats.
    std::optional<bool> yes = keeper_.plain_link_consent(mobile, link->url());
    if (!yes) {
        yes = presenter_->ask_yes_no(box_parent_, QStringLiteral("Connection Not Encrypted"),
                                     QStringLiteral("The connection to this server is not "
                                                    "encrypted. Send your broker login details "
                                                    "to it anyway?"));
        keeper_.keep_plain_link_consent(mobile, link->url(), *yes);
    }
    if (!*yes)
        log_line(QStringLiteral("CLIENT: Broker login details not sent to ") + link->url() +
                 QStringLiteral(": the connection is not encrypted."));
    return *yes;
}

void BrokerAccess::show_dialog() {
    // The dialog deletes itself on close, which nulls this QPointer; until then a second click
    // raises the open one.
    if (dialog) {
        dialog->raise();
        return;
    }
    const auto store = session_->user_store();
    const Json saved = store ? store->get("broker_config") : Json();
    dialog = new BrokerDialog(session_->user_broker(), broker_form_from_record(saved), presenter_,
                              box_parent_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog->btn_connect, &QPushButton::clicked, this, &BrokerAccess::perform_connect);
    dialog->show();
}

void BrokerAccess::perform_connect() {
    // The boxes below can let other events run, and the dialog may be closed and deleted
    // meanwhile. The QPointer then turns null, hence the test before accept().
    QPointer<BrokerDialog> d = dialog;
    if (!d)
        return;
    BrokerConnectResult result;
    {
        const BusyScope busy(d);
        result = connect_broker(
            session_->user_broker(), session_->user_mobile(), d->form(), session_->user_store(),
            [clock = hooks_.wall_clock] { return static_cast<std::int64_t>(std::floor(clock())); });
    }
    if (!result.connected) {
        presenter_->show(d, result.box.kind, result.box.title, result.box.text);
        return;
    }
    values.login_id = result.login_id;
    values.api_key = result.api_key;
    values.access_token = result.access_token;
    values.customer_id = result.customer_id;
    // Comes before the question about an unencrypted link, so a refusal there does not keep the
    // renewed login from being used locally.
    hooks_.renewed();
    // The link is tested first because may_send_secrets() also answers true when there is none.
    if (session_->ws_thread() && may_send_secrets())
        session_->send_json(result.broker_login);
    presenter_->show(d, result.box.kind, result.box.title, result.box.text);

    page_->light_broker->set_color(QStringLiteral("green"));
    hooks_.logged_in();
    if (d)
        d->accept();
}

} // namespace kova
