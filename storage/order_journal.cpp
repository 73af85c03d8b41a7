#include "order_journal.h"

#include "log.h"
#include "private_file.h"
#include "user_files.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {

namespace {

QString text_of(const Json& line, const char* key) {
    const auto it = line.find(key);
    return (it != line.end() && it->is_string()) ? to_qstring(it->get<std::string>()) : QString();
}

// Writes all of `data` at the end of the file and forces it to disk.
bool write_line(const QString& path, const std::string& line) {
    const QByteArray name = QFile::encodeName(path);
    std::string refused;
    const int fd = open_private_for_append(name, refused);
    if (fd < 0) {
        log_line("JOURNAL ERROR: cannot open " + path.toStdString() + ": " +
                 (refused.empty() ? std::string(std::strerror(errno)) : refused));
        return false;
    }
    std::string data = line;
    data += '\n';
    // A line cut short by a crash has no line break: the new line must not be glued to it.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            data.insert(data.begin(), '\n');
    }
    bool ok = true;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ok && ::fdatasync(fd) != 0)
        ok = false;
    const int saved = errno;
    ::close(fd);
    if (!ok)
        log_line("JOURNAL ERROR: cannot write " + path.toStdString() + ": " + std::strerror(saved));
    return ok;
}

// Opens the journal at `path` for reading, never through a link or another user's file; false
// when it cannot be read, with a log line unless there is no journal yet.
bool open_to_read(const QString& path, QFile& file, struct stat& st) {
    std::string refused;
    const int fd = open_private_for_read(QFile::encodeName(path), st, refused);
    if (fd < 0 && refused.empty() && errno == ENOENT)
        return false;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const std::string why = !refused.empty() ? refused : std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        log_line("JOURNAL ERROR: cannot read " + path.toStdString() + ": " + why);
        return false;
    }
    return true;
}

// Calls `take` with each readable entry of `data` (whole lines of a journal); damaged lines are
// logged with their number, counted on from `number`.
template <typename Take>
void for_each_entry(const QByteArray& data, const QString& path, int& number, Take take) {
    if (data.isEmpty())
        return;
    const QList<QByteArray> lines = data.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray& raw = lines[i];
        // The piece after the last line break is no line of its own.
        if (i + 1 == lines.size() && raw.isEmpty())
            break;
        ++number;
        if (raw.trimmed().isEmpty())
            continue;
        const std::optional<Json> line =
            parse_json(std::string_view(raw.constData(), static_cast<size_t>(raw.size())));
        JournalEntry entry;
        if (!line || !JournalEntry::from_json(*line, entry)) {
            log_line(QStringLiteral("JOURNAL: line %1 of %2 is damaged and skipped")
                         .arg(number)
                         .arg(path));
            continue;
        }
        take(std::move(entry));
    }
}

} // namespace

QDateTime india_time(const QDateTime& when) {
    return when.toOffsetFromUtc(india_offset_seconds);
}

QDate trading_day(const QDateTime& when) {
    return india_time(when).date();
}

QString journal_file_name(const QString& mobile) {
    return QStringLiteral("kova_orders_") + mobile + QStringLiteral(".jsonl");
}

Json JournalEntry::to_json() const {
    Json line = Json::object();
    line["time"] = to_std(india_time(time).toString(Qt::ISODateWithMs));
    line["source"] = to_std(source);
    line["code"] = to_std(code);
    line["name"] = to_std(name);
    line["exchange"] = to_std(exchange);
    line["side"] = to_std(side);
    line["quantity"] = to_std(quantity);
    line["product"] = to_std(product);
    line["broker"] = to_std(broker);
    line["event"] = to_std(event);
    if (!detail.isEmpty())
        line["detail"] = to_std(detail);
    if (!order_id.isEmpty())
        line["order_id"] = to_std(order_id);
    return line;
}

bool JournalEntry::from_json(const Json& line, JournalEntry& out) {
    if (!line.is_object())
        return false;
    const QDateTime time = QDateTime::fromString(text_of(line, "time"), Qt::ISODateWithMs);
    const QString event = text_of(line, "event");
    if (!time.isValid() || event.isEmpty())
        return false;
    out = JournalEntry{time,
                       text_of(line, "source"),
                       text_of(line, "code"),
                       text_of(line, "name"),
                       text_of(line, "exchange"),
                       text_of(line, "side"),
                       text_of(line, "quantity"),
                       text_of(line, "product"),
                       text_of(line, "broker"),
                       event,
                       text_of(line, "detail"),
                       text_of(line, "order_id")};
    return true;
}

OrderJournal::OrderJournal(QString directory, Clock now)
    : directory_(std::move(directory)), now_(std::move(now)) {}

QDateTime OrderJournal::now() const {
    return india_time(now_ ? now_() : QDateTime::currentDateTimeUtc());
}

QString OrderJournal::path_for(const QString& mobile) const {
    if (mobile.isEmpty() || !mobile_is_safe_for_file_names(mobile))
        return QString();
    return QDir(directory_).absoluteFilePath(journal_file_name(mobile));
}

bool OrderJournal::append(const QString& mobile, JournalEntry entry) {
    const QString path = path_for(mobile);
    if (path.isEmpty()) {
        log_line(QStringLiteral("JOURNAL: no journal for this mobile; %1 %2 not recorded")
                     .arg(entry.event, entry.name));
        return false;
    }
    if (!entry.time.isValid())
        entry.time = now();
    const std::string line = entry.to_json().dump(-1, ' ', true);
    std::lock_guard<std::mutex> lock(mutex_);
    return write_line(path, line);
}

std::vector<JournalEntry> OrderJournal::read(const QString& mobile) const {
    std::vector<JournalEntry> out;
    const QString path = path_for(mobile);
    if (path.isEmpty())
        return out;
    QByteArray data;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        struct stat st {};
        QFile file;
        if (!open_to_read(path, file, st))
            return out;
        data = file.readAll();
    }
    int number = 0;
    for_each_entry(data, path, number,
                   [&](JournalEntry&& entry) { out.push_back(std::move(entry)); });
    return out;
}

OrderJournal::AutomaticCounts OrderJournal::automatic_orders_on(const QString& mobile,
                                                                const QDate& day,
                                                                const QString& code) const {
    const QString path = path_for(mobile);
    if (path.isEmpty())
        return AutomaticCounts();
    std::lock_guard<std::mutex> lock(mutex_);
    CountCache& c = counts_;
    struct stat st {};
    QFile file;
    if (!open_to_read(path, file, st)) {
        c = CountCache();
        return AutomaticCounts();
    }
    // A file put in place of the counted one may get its inode number back: the last line
    // counted must still end where the count stopped.
    const bool same_file = c.path == path && c.device == st.st_dev && c.inode == st.st_ino &&
                           c.day == day && st.st_size >= c.offset &&
                           file.seek(c.offset - c.last_line.size()) &&
                           file.read(c.last_line.size()) == c.last_line;
    if (!same_file) {
        c = CountCache();
        c.path = path;
        c.device = st.st_dev;
        c.inode = st.st_ino;
        c.day = day;
        file.seek(0);
    }
    const QByteArray data = file.readAll();
    // An unfinished last line is left for the next call, when the next append has ended it.
    const int whole = data.lastIndexOf('\n') + 1;
    for_each_entry(data.left(whole), path, c.lines, [&](JournalEntry&& e) {
        if (e.automatic() && e.event == QLatin1String(journal_events::queued) &&
            trading_day(e.time) == day) {
            ++c.total;
            ++c.per_code[e.code];
        }
    });
    c.offset += whole;
    if (whole > 0) {
        const int start = whole >= 2 ? data.lastIndexOf('\n', whole - 2) + 1 : 0;
        c.last_line = data.mid(start, whole - start);
    }
    const auto it = c.per_code.find(code);
    return AutomaticCounts{c.total, it == c.per_code.end() ? 0 : it->second};
}

std::vector<JournalEntry> entries_of_day(const std::vector<JournalEntry>& entries, const QDate& day,
                                         const QString& code) {
    std::vector<JournalEntry> out;
    for (const JournalEntry& e : entries)
        if (trading_day(e.time) == day && (code.isEmpty() || e.code == code))
            out.push_back(e);
    // Stable, so events of one instant keep the order they were written in, reversed.
    std::reverse(out.begin(), out.end());
    std::stable_sort(out.begin(), out.end(),
                     [](const JournalEntry& a, const JournalEntry& b) { return a.time > b.time; });
    return out;
}

int automatic_orders_on(const std::vector<JournalEntry>& entries, const QDate& day,
                        const QString& code) {
    int count = 0;
    for (const JournalEntry& e : entries)
        if (e.automatic() && e.event == QLatin1String(journal_events::queued) &&
            trading_day(e.time) == day && (code.isEmpty() || e.code == code))
            ++count;
    return count;
}

} // namespace kova
