#pragma once

#include "broker/broker_connect.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class QFormLayout;
class QLineEdit;
class QPushButton;
class QUrl;

namespace kova {

class MessagePresenter;

// The broker login form of the dashboard: the rows the broker needs, pre-filled from the
// stored record. It only holds the form; the window connects "Save & Connect".
class BrokerDialog : public QDialog {
    Q_OBJECT
public:
    // Opens a web page; false when no browser took it. Tests put their own in.
    using UrlOpener = std::function<bool(const QUrl&)>;

    BrokerDialog(const QString& user_broker, const BrokerForm& saved,
                 std::shared_ptr<MessagePresenter> presenter, QWidget* parent = nullptr);

    BrokerForm form() const;
    void set_url_opener(UrlOpener opener) { open_url_ = std::move(opener); }
    // The broker's login page for the API key as typed now, in the web browser.
    void open_login_page();

    QFormLayout* form_layout;
    QLineEdit* txt_login;
    QLineEdit* txt_password;
    QLineEdit* txt_api_key;
    // Only the rows of the dialog's broker exist; the others stay null.
    QLineEdit* txt_secret = nullptr;
    QPushButton* btn_get_token = nullptr;
    QLineEdit* txt_request_token = nullptr;
    QLineEdit* txt_totp = nullptr;
    QPushButton* btn_connect;

private:
    std::shared_ptr<MessagePresenter> presenter_;
    UrlOpener open_url_;
};

// While it lives: the busy cursor, and the widget takes no input (clicks that arrive during a
// broker call find it disabled). Both come back on every path out.
class BusyScope {
public:
    explicit BusyScope(QWidget* widget);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    QPointer<QWidget> widget_;
};

} // namespace kova
