/*
 * Keeps the notice log, giving it whole to the redraw callback after each change, and passes
 * desktop notices to the notifier; a missing callback or notifier just skips that step.
 */
#include "notice_center.h"

#include "ui/desktop_notifier.h"

namespace kova {

NoticeCenter::NoticeCenter(NoticeLog::Clock clock, std::shared_ptr<DesktopNotifier> notifier,
                           std::function<void(const NoticeLog&)> shown)
    : log_(std::move(clock)), notifier_(std::move(notifier)), shown_(std::move(shown)) {}

void NoticeCenter::tell(BoxKind kind, const QString& title, const QString& text) {
    desktop(title, text);
    post(kind == BoxKind::Information ? NoticeKind::Success : NoticeKind::Failure, text);
}

void NoticeCenter::post(NoticeKind kind, const QString& text) {
    log_.add(kind, text);
    if (shown_)
        shown_(log_);
}

void NoticeCenter::desktop(const QString& title, const QString& text) {
    if (notifier_)
        notifier_->notify(QStringLiteral("KOVA: ") + title, text);
}

void NoticeCenter::clear() {
    // The redraw gets the emptied log too, so old entries leave the area.
    log_.clear();
    if (shown_)
        shown_(log_);
}

} // namespace kova
