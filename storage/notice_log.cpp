/*
 * Turns event texts into one-line notices and keeps them in memory up to capacity_. Each add
 * stamps the time, passes the text through readable, puts the notice in front and drops the oldest
 * from the back.
 */
#include "notice_log.h"

#include "json_text.h"
#include "order_journal.h"

#include <QStringList>

#include <algorithm>

namespace kova {

QString Notice::time_text() const {
    return india_time(time).toString(QStringLiteral("HH:mm:ss"));
}

// A capacity of 0 becomes 1, so the trimming in add cannot remove the notice whose reference it
// returns.
NoticeLog::NoticeLog(Clock now, std::size_t capacity)
    : now_(std::move(now)), capacity_(std::max<std::size_t>(capacity, 1)) {}

const Notice& NoticeLog::add(NoticeKind kind, const QString& text) {
    entries_.push_front(
        Notice{now_ ? now_() : QDateTime::currentDateTimeUtc(), kind, readable(text)});
    while (entries_.size() > capacity_)
        entries_.pop_back();
    return entries_.front();
}

QString NoticeLog::readable(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('['))) {
        const Json parsed = Json::parse(trimmed.toStdString(), nullptr, false);
        if (!parsed.is_discarded()) {
            // The first non-empty string among these keys wins. It goes through readable again, as
            // it may itself be JSON or span lines.
            for (const char* key : {"message", "errormsg", "errorMsg", "text"})
                if (parsed.is_object() && parsed.contains(key) && parsed[key].is_string() &&
                    !parsed[key].get<std::string>().empty())
                    return readable(QString::fromStdString(parsed[key].get<std::string>()));
            return QStringLiteral("The answer could not be read.");
        }
    }
    QStringList lines;
    // "Rejected\n\n no   funds" becomes "Rejected — no funds": blank lines leave no extra dash.
    for (const QString& line : trimmed.split(QLatin1Char('\n'))) {
        const QString l = line.simplified();
        if (!l.isEmpty())
            lines << l;
    }
    return lines.join(QStringLiteral(" \u2014 "));
}

} // namespace kova
