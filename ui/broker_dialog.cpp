/*
 * Builds the login form for one broker: three rows that each broker gets, then the secret key, a
 * browser button and the request token for SHAREKHAN, or the TOTP secret for ANGELONE. The
 * constructor fills the fields from the saved record and form() reads back what they hold at that
 * moment; nothing here stores the record or calls the broker. BusyScope is independent of the
 * dialog and blocks a widget for the length of a C++ scope.
 */
#include "broker_dialog.h"

#include "message_presenter.h"
#include "storage/log.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace kova {

namespace {

QLineEdit* field(const QString& text, const QString& placeholder, bool masked, QWidget* parent) {
    auto* edit = new QLineEdit(text, parent);
    if (!placeholder.isEmpty())
        edit->setPlaceholderText(placeholder);
    if (masked)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// Rows the broker does not use are null pointers and read as an empty string, so form() needs no
// check of the broker.
QString text_of(const QLineEdit* edit) {
    return edit ? edit->text() : QString();
}

} // namespace

BrokerDialog::BrokerDialog(const QString& user_broker, const BrokerForm& saved,
                           std::shared_ptr<MessagePresenter> presenter, QWidget* parent)
    : QDialog(parent), presenter_(std::move(presenter)),
      open_url_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    setWindowTitle(user_broker + QStringLiteral(" Login Setup"));
    setModal(true);
    setFixedSize(400, 500);

    auto* layout = new QVBoxLayout(this);
    form_layout = new QFormLayout();
    layout->addLayout(form_layout);

    txt_login = field(saved.login_id, QStringLiteral("Login ID / Client Code"), false, this);
    txt_password = field(saved.password, QStringLiteral("Password"), true, this);
    txt_api_key = field(saved.api_key, QStringLiteral("API Key"), false, this);
    form_layout->addRow(QStringLiteral("Login ID:"), txt_login);
    form_layout->addRow(QStringLiteral("Password:"), txt_password);
    form_layout->addRow(QStringLiteral("API Key:"), txt_api_key);

    // The match is exact and case-sensitive; another name gets just the three common rows.
    if (user_broker == QLatin1String("SHAREKHAN")) {
        txt_secret = field(saved.secret_key, QString(), true, this);
        form_layout->addRow(QStringLiteral("Secret Key:"), txt_secret);
        btn_get_token = new QPushButton(QStringLiteral("Get Request Token (Open Browser)"), this);
        btn_get_token->setStyleSheet(QStringLiteral("background-color: #1976D2; color: white;"));
        btn_get_token->setAutoDefault(false); // Enter in a field must not open the browser
        connect(btn_get_token, &QPushButton::clicked, this, &BrokerDialog::open_login_page);
        form_layout->addRow(btn_get_token);
        // Starts empty even when a record was saved: the token is pasted in anew each time the
        // dialog is built.
        txt_request_token = field(QString(), QString(), false, this);
        form_layout->addRow(QStringLiteral("Paste Request Token:"), txt_request_token);
    } else if (user_broker == QLatin1String("ANGELONE")) {
        txt_totp = field(saved.totp_secret, QString(), true, this);
        form_layout->addRow(QStringLiteral("TOTP Secret (Base32):"), txt_totp);
    }

    // "&&" shows one "&" rather than making a shortcut of the next letter.
    btn_connect = new QPushButton(QStringLiteral("Save && Connect"), this);
    btn_connect->setStyleSheet(QStringLiteral(
        "background-color: #2E7D32; color: white; padding: 10px; font-weight: bold;"));
    btn_connect->setDefault(true);
    layout->addWidget(btn_connect);
}

BrokerForm BrokerDialog::form() const {
    BrokerForm f;
    f.login_id = text_of(txt_login);
    f.password = text_of(txt_password);
    f.api_key = text_of(txt_api_key);
    f.secret_key = text_of(txt_secret);
    f.request_token = text_of(txt_request_token);
    f.totp_secret = text_of(txt_totp);
    return f;
}

// Uses the API key in the field at the time of the call, not the saved one. A missing opener
// counts as a failure like one that returns false; the failure is logged, and also shown when
// there is a presenter.
void BrokerDialog::open_login_page() {
    if (open_url_ && open_url_(sharekhan_login_url(txt_api_key->text())))
        return;
    // The address carries the API key, so it stays out of the log and the box.
    log_line(std::string("CLIENT: No web browser could be opened for the Sharekhan login page."));
    if (presenter_)
        presenter_->show(this, MessagePresenter::Kind::Warning, QStringLiteral("Browser"),
                         QStringLiteral("No web browser could be opened for the Sharekhan login "
                                        "page."));
}

BusyScope::BusyScope(QWidget* widget) : widget_(widget) {
    if (widget_)
        widget_->setEnabled(false);
    // Override cursors form a stack, so this push needs exactly one restore, which the destructor
    // makes.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyScope::~BusyScope() {
    QApplication::restoreOverrideCursor();
    // The QPointer turns null if the widget was deleted while the scope ran, so this check matters
    // even when the constructor was given a widget.
    if (widget_)
        widget_->setEnabled(true);
}

} // namespace kova
