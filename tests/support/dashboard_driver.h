#pragma once

#include "storage/json_text.h"

#include <QString>

#include <functional>

namespace kova {

class MainWindow;

namespace test {

// Takes a shown window from the login screen to the dashboard the way a user does: connect,
// log in, accept the risk disclosure. The answer to the login comes through the link from a
// server, or, with no server that answers, straight from the caller. Each step returns false
// and keeps the reason in error() when the window is not where it should be in time.
// Needs no QtTest, so the tools drive the window with it too.
class DashboardDriver {
public:
    explicit DashboardDriver(MainWindow& w, int wait_ms = 10000) : w_(w), wait_ms_(wait_ms) {}

    // The answer of a server that accepts `mobile`; `name` and `broker` only when not empty.
    static Json accepted(const QString& mobile, const QString& name = QString(),
                         const QString& broker = QString());

    // Writes `record` into the user's data file as the stored broker login, as an earlier
    // session would have left it. With `keep_existing`, a data file already there is left as
    // it is, so a later session finds what the earlier one kept.
    bool store_broker_record(const QString& mobile, const Json& record, bool keep_existing = false);

    // Types the address, clicks Connect and waits until the link is up.
    bool connect(const QString& address);
    // Types the mobile and password and clicks SECURE LOGIN; with `wait`, waits until the
    // server's answer shows the risk disclosure.
    bool log_in(const QString& mobile, const QString& password, bool wait = true);
    // Types the mobile and hands the window `answer` as the server's answer to its login.
    bool log_in_with_answer(const QString& mobile, const Json& answer);
    // Ticks the agreement unless it is ticked, clicks PROCEED TO LOGIN, and checks that the
    // dashboard shows; with `wait_for_session`, also waits until the session is confirmed (the
    // user's data file opened, which waits for the credential store's key).
    bool accept_disclosure(bool wait_for_session = true);

    // The whole road through a server: connect to `address` (empty: the link as it is), log in
    // and accept the disclosure.
    bool open_dashboard(const QString& address, const QString& mobile, const QString& password);
    // The whole road with the server's answer given.
    bool open_dashboard_with_answer(const QString& mobile, const Json& answer);

    const QString& error() const { return error_; }

private:
    bool fail(const QString& why);
    bool wait_until(const std::function<bool()>& done) const;

    MainWindow& w_;
    const int wait_ms_;
    QString error_;
};

} // namespace test
} // namespace kova
