#pragma once

#include <QString>

namespace kova {

// Tells the user of an event through the desktop, so it is seen while the window is
// minimised. Never blocks and never fails loudly: where there is no desktop service,
// nothing happens.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    virtual void notify(const QString& title, const QString& text) = 0;
};

// The freedesktop notification service on the session bus.
class DbusDesktopNotifier : public DesktopNotifier {
public:
    void notify(const QString& title, const QString& text) override;
    // Whether a session bus is there to carry notifications at all.
    static bool session_bus_available();
    // The last notification was handed to the bus.
    bool last_sent() const { return last_sent_; }

private:
    bool last_sent_ = false;
};

} // namespace kova
