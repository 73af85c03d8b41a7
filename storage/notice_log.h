#pragma once

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <deque>
#include <functional>

namespace kova {

enum class NoticeKind { Success, Failure, Info };

struct Notice {
    QDateTime time;
    NoticeKind kind = NoticeKind::Info;
    QString text; // one line, readable: never an answer's raw JSON

    // The time in Indian time, HH:MM:SS, whatever the computer's zone.
    QString time_text() const;
};

// The recent events the user did not cause at that moment (automatic orders, their fills),
// kept for the notice area instead of boxes that would stop the user. Holds the newest
// `capacity` events, newest first. UI thread only.
class NoticeLog {
public:
    using Clock = std::function<QDateTime()>;
    static constexpr std::size_t default_capacity = 50;

    explicit NoticeLog(Clock now = {}, std::size_t capacity = default_capacity);

    const Notice& add(NoticeKind kind, const QString& text);
    void clear() { entries_.clear(); }
    const std::deque<Notice>& entries() const { return entries_; }
    std::size_t capacity() const { return capacity_; }

    // One line for the list: the lines of `text` joined; a text that is a JSON answer as a
    // whole gives its message, or a plain sentence when it has none.
    static QString readable(const QString& text);

private:
    Clock now_;
    std::size_t capacity_;
    std::deque<Notice> entries_;
};

} // namespace kova
