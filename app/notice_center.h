#pragma once

#include "storage/box_kind.h"
#include "storage/notice_log.h"

#include <QString>

#include <functional>
#include <memory>

namespace kova {

class DesktopNotifier;

// Where the events the user did not cause at that moment go: the notice area's log and the
// desktop's notifications, never a box. UI thread.
class NoticeCenter {
public:
    // `shown` redraws the notice area after every change.
    NoticeCenter(NoticeLog::Clock clock, std::shared_ptr<DesktopNotifier> notifier,
                 std::function<void(const NoticeLog&)> shown = {});

    void set_shown(std::function<void(const NoticeLog&)> shown) { shown_ = std::move(shown); }

    // An event of an order or the session: on the desktop under "KOVA: " + title, and in the
    // area, marked a success only for news of the Information kind.
    void tell(BoxKind kind, const QString& title, const QString& text);
    void post(NoticeKind kind, const QString& text);
    void desktop(const QString& title, const QString& text);
    void clear();

    const NoticeLog& log() const { return log_; }

private:
    NoticeLog log_;
    std::shared_ptr<DesktopNotifier> notifier_;
    std::function<void(const NoticeLog&)> shown_;
};

} // namespace kova
