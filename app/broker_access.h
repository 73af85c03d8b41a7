#pragma once

#include "broker/stored_credentials.h"
#include "link/session_state.h"
#include "storage/json_text.h"
#include "storage/notice_log.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kova {

class BrokerDialog;
class DashboardPage;
class MessagePresenter;
class SettingsKeeper;

// The user's broker login as the client holds it: the stored record read when a session is
// confirmed, checked against the account's broker, sent to the server for the automatic
// login, and replaced by a "Broker Login" in its dialog. Secrets cross a plain link to another
// machine only when the user says so. UI thread.
class BrokerAccess : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> link_unencrypted;
        // A broker login succeeded: `renewed` before it is sent on, `logged_in` after the user
        // has read its box.
        std::function<void()> renewed;
        std::function<void()> logged_in;
        std::function<void(NoticeKind, const QString&)> notice;
        std::function<double()> wall_clock;
    };

    BrokerAccess(DashboardPage* page, std::shared_ptr<SessionState> session,
                 std::shared_ptr<MessagePresenter> presenter, SettingsKeeper& keeper,
                 QWidget* box_parent, Hooks hooks);

    // The values of the user's stored record; empty when none is stored or it is not used.
    BrokerValues values;

    // Reads the stored record of the user's data file into `values`.
    void load();
    // A record made for `stored_broker` acts only for that broker: for an account that trades
    // through another one it is not used at all, and the user is told.
    void check_account_broker(const QString& stored_broker);
    // The automatic login's message for the server; nothing (with a log line) when the stored
    // login cannot make one.
    std::optional<Json> auto_login_message(const QString& mobile) const;
    // The broker login details go to the server only over an encrypted link or to this
    // machine; over a plain link to another machine only when the user says so, once per
    // address.
    bool may_send_secrets();

    void show_dialog();
    QPointer<BrokerDialog> dialog; // while the broker login dialog is open

private:
    void perform_connect();

    DashboardPage* page_;
    std::shared_ptr<SessionState> session_;
    std::shared_ptr<MessagePresenter> presenter_;
    SettingsKeeper& keeper_;
    QWidget* box_parent_;
    Hooks hooks_;
};

} // namespace kova
