#pragma once

#include <QDateTime>
#include <QString>

namespace kova {

// What the client knows of its broker connection, from the polls and the session's refusals,
// and what the dashboard says of it: figures that are not live say so, and automatic trading
// waits while the session is dead. Plain state; the window shows it. UI thread.
class BrokerHealth {
public:
    // A poll left a section unread: the page keeps its last rows. The first failure's time is
    // the one shown.
    void poll_failed(const QDateTime& at);
    // A poll read every section.
    void poll_read();
    // The broker refused the session: polls and automatic orders wait for a broker login.
    void session_expired(const QDateTime& at);
    // A broker login succeeded: a fresh session, nothing stale yet.
    void session_renewed();
    // The signal changes of active scripts that wait for the session.
    void set_waiting_changes(int count) { waiting_ = count; }

    bool session_dead() const { return expired_at_.isValid(); }
    bool stale() const { return unreachable_since_.isValid() || session_dead(); }
    int waiting_changes() const { return waiting_; }

    // The banner over the dashboard; empty when everything shown is live.
    QString banner_text() const;
    // The broker lamp: "red" for a dead session, amber while the broker cannot be reached,
    // "green" otherwise.
    QString lamp_colour() const;

private:
    QDateTime unreachable_since_;
    QDateTime expired_at_;
    int waiting_ = 0;
};

} // namespace kova
