/*
 * Takes a MainWindow from the login screen to the dashboard by filling its fields and clicking its
 * buttons. The order is connect, log in, accept the disclosure, and the open_dashboard functions
 * chain these steps. A login can go over the link or be replaced by an answer passed straight to
 * the window. Each step returns false on failure and leaves the reason in error_.
 */
#include "tests/support/dashboard_driver.h"

#include "app/main_window.h"
#include "storage/user_files.h"
#include "tools/event_wait.h"
#include "ui/account_screens.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

namespace kova::test {

namespace {

// Puts the current screen into words for the failure messages.
QString screen_name(const MainWindow& w) {
    const QWidget* shown = w.stack->currentWidget();
    if (shown == w.page_login)
        return QStringLiteral("the login screen");
    if (shown == w.page_signup)
        return QStringLiteral("the sign-up screen");
    if (shown == w.page_risk)
        return QStringLiteral("the risk disclosure");
    if (shown == w.page_dash)
        return QStringLiteral("the dashboard");
    return QStringLiteral("another screen");
}

} // namespace

Json DashboardDriver::accepted(const QString& mobile, const QString& name, const QString& broker) {
    Json answer{{"type", "login_response"}, {"status", "success"}};
    // An empty name or broker is left out altogether, so a test can also produce an answer that
    // lacks the field.
    if (!name.isEmpty())
        answer["name"] = to_std(name);
    answer["mobile"] = to_std(mobile);
    if (!broker.isEmpty())
        answer["broker"] = to_std(broker);
    return answer;
}

bool DashboardDriver::store_broker_record(const QString& mobile, const Json& record,
                                          bool keep_existing) {
    const QString path = get_json_path(data_file_name(mobile));
    // An existing file counts as success whatever it holds. Without keep_existing the file is
    // replaced as a whole, and broker_config is then its only entry.
    if (keep_existing && QFile::exists(path))
        return true;
    QFile f(path);
    const QByteArray text = QByteArray::fromStdString(Json{{"broker_config", record}}.dump());
    // A short write counts as a failure too, so a test does not go on with half a record.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        return fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    return true;
}

bool DashboardDriver::connect(const QString& address) {
    w_.page_login->txt_ip->setText(address);
    w_.page_login->btn_connect->click();
    // "Connected", or "Connected (not encrypted)" on a plain link to another machine.
    if (!wait_until([this] {
            return w_.page_login->lbl_status->text().startsWith(QLatin1String("Connected"));
        }))
        return fail(QStringLiteral("no link to %1: the status still says \"%2\"")
                        .arg(address, w_.page_login->lbl_status->text()));
    return true;
}

bool DashboardDriver::log_in(const QString& mobile, const QString& password, bool wait) {
    w_.page_login->txt_mobile->setText(mobile);
    w_.page_login->txt_pass->setText(password);
    w_.page_login->btn_login->click();
    // With wait false the method returns true right after the click and says nothing about the
    // outcome, which leaves a test free to look at a refused or pending login.
    if (wait && !wait_until([this] { return w_.stack->currentWidget() == w_.page_risk; }))
        return fail(QStringLiteral("the login of %1 was not accepted: %2 is shown")
                        .arg(mobile, screen_name(w_)));
    return true;
}

bool DashboardDriver::log_in_with_answer(const QString& mobile, const Json& answer) {
    w_.page_login->txt_mobile->setText(mobile);
    // The screen is checked straight after this call, without waiting, so the window has to handle
    // the answer within it.
    w_.on_ws_msg(answer);
    if (w_.stack->currentWidget() != w_.page_risk)
        return fail(QStringLiteral("the answer %1 did not show the risk disclosure: %2 is shown")
                        .arg(QString::fromStdString(answer.dump()), screen_name(w_)));
    return true;
}

bool DashboardDriver::accept_disclosure(bool wait_for_session) {
    if (w_.stack->currentWidget() != w_.page_risk)
        return fail(QStringLiteral("the risk disclosure is not shown but %1").arg(screen_name(w_)));
    // A click toggles the box, so one that is already ticked is left alone.
    if (!w_.page_risk->chk_risk->isChecked())
        w_.page_risk->chk_risk->click();
    if (!w_.page_risk->btn_risk_proceed->isEnabled())
        return fail(QStringLiteral("PROCEED TO LOGIN stays disabled with the agreement ticked"));
    w_.page_risk->btn_risk_proceed->click();
    if (w_.stack->currentWidget() != w_.page_dash)
        return fail(QStringLiteral("PROCEED TO LOGIN left %1 shown").arg(screen_name(w_)));
    // A credential store slow to give its key (a loaded machine) holds the user's data file,
    // and with it the session, back while the dashboard already shows.
    if (wait_for_session && !wait_until([this] { return w_.session_confirmed(); }))
        return fail(QStringLiteral("the dashboard shows but the session was not confirmed"));
    return true;
}

bool DashboardDriver::open_dashboard(const QString& address, const QString& mobile,
                                     const QString& password) {
    // An empty address skips connecting, for a window that needs no new link. The chain stops at
    // the first failure, so error_ names the step that failed.
    return (address.isEmpty() || connect(address)) && log_in(mobile, password) &&
           accept_disclosure();
}

bool DashboardDriver::open_dashboard_with_answer(const QString& mobile, const Json& answer) {
    return log_in_with_answer(mobile, answer) && accept_disclosure();
}

// Returns false so that a step can record its reason and leave in one statement. A later success
// does not clear error_; it has meaning only after a false result.
bool DashboardDriver::fail(const QString& why) {
    error_ = why;
    return false;
}

bool DashboardDriver::wait_until(const std::function<bool()>& done) const {
    // Each wait gets the full wait_ms_, so a chain of steps can take several times that long.
    return tools::wait_for(done, wait_ms_);
}

} // namespace kova::test
