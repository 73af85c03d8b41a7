#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace kova {

// Tells the user of an event through the desktop, so it is seen while the window is
// minimised. Never blocks and never fails loudly: where there is no desktop service,
// nothing happens.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    virtual void notify(const QString& title, const QString& text) = 0;
};

// The body to hand a notification service for `text`. A service that reads markup in the body
// would take a broker's or the server's `<`, `>` and `&` for tags and entities, so for it they
// are escaped; a service without markup shows the text as it is.
QString notification_body(const QString& text, bool service_reads_markup);

// The freedesktop notification service on the session bus.
class DbusDesktopNotifier : public DesktopNotifier {
public:
    DbusDesktopNotifier();
    // Call from the thread that owns the notifier (the UI thread).
    void notify(const QString& title, const QString& text) override;
    // Whether a session bus is there to carry notifications at all.
    static bool session_bus_available();
    // The last notification was handed to the bus.
    bool last_sent() const { return last_sent_; }
    // Whether the service said it reads markup in the body; none until it has answered. It is
    // asked at the first notification, without waiting; until it answers, and if it never
    // does, the body is escaped, as nearly every service reads markup.
    std::optional<bool> service_reads_markup() const { return capabilities_->markup; }

private:
    struct Capabilities {
        bool asked = false;
        std::optional<bool> markup;
    };
    std::shared_ptr<Capabilities> capabilities_;
    bool last_sent_ = false;
};

} // namespace kova
