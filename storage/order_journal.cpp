/*
 * Keeps each user's order events as JSON lines in an append-only file and counts a day's automatic
 * orders. submit turns an entry into a line, gives it a ticket and queues it in pending_; the
 * writer thread copies the queue, writes and syncs it file by file, then advances done_upto_, on
 * which wait and flush block. read parses the file after a flush, while automatic_orders_on
 * answers from a cached count that submit keeps current. Where both locks are held, file_mutex_ is
 * taken before mutex_; the reverse order could deadlock.
 */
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

// A missing key and a value that is not a string, such as a number, both give an empty text.
QString text_of(const Json& line, const char* key) {
    const auto it = line.find(key);
    return (it != line.end() && it->is_string()) ? to_qstring(it->get<std::string>()) : QString();
}

// Writes `lines` at the end of the file, each ended, and forces them to disk.
bool write_lines(const QString& path, const std::string& lines) {
    const QByteArray name = QFile::encodeName(path);
    std::string refused;
    const int fd = open_private_for_append(name, refused);
    if (fd < 0) {
        log_line("JOURNAL ERROR: cannot open " + path.toStdString() + ": " +
                 (refused.empty() ? std::string(std::strerror(errno)) : refused));
        return false;
    }
    std::string data = lines;
    // A line cut short by a crash has no line break: the new line must not be glued to it.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        // This needs a descriptor opened for reading as well as appending. If the byte cannot be
        // read, last keeps its line break and nothing is put in front.
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            data.insert(data.begin(), '\n');
    }
    bool ok = true;
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done; a call interrupted by
    // a signal before it wrote anything is repeated.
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
    // close may change errno, so the reason for the log line is kept first.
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
    // Once open succeeds, AutoCloseHandle makes the QFile close fd; when it fails, fd is still
    // ours and is closed below.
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
        // Blank lines are counted too, so the number in the log matches the line in the file.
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

// 18:45 UTC on the 3rd is 00:15 on the 4th in India, so the trading day is the 4th.
QDate trading_day(const QDateTime& when) {
    return india_time(when).date();
}

QString journal_file_name(const QString& mobile) {
    return QStringLiteral("kova_orders_") + mobile + QStringLiteral(".jsonl");
}

// Works by exclusion: an event not named here counts as final, so a new intermediate event has to
// be added to the list.
bool journal_event_is_final(const QString& event) {
    return event != QLatin1String(journal_events::queued) &&
           event != QLatin1String(journal_events::sent) &&
           event != QLatin1String(journal_events::unknown);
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
    // from_json reads an absent member back as empty or as an invalid time, so leaving out the
    // empty ones loses nothing.
    if (!detail.isEmpty())
        line["detail"] = to_std(detail);
    if (!order_id.isEmpty())
        line["order_id"] = to_std(order_id);
    if (!tag.isEmpty())
        line["tag"] = to_std(tag);
    if (!signal.isEmpty())
        line["signal"] = to_std(signal);
    if (signal_time.isValid())
        line["signal_time"] = to_std(india_time(signal_time).toString(Qt::ISODateWithMs));
    return line;
}

bool JournalEntry::from_json(const Json& line, JournalEntry& out) {
    if (!line.is_object())
        return false;
    const QDateTime time = QDateTime::fromString(text_of(line, "time"), Qt::ISODateWithMs);
    const QString event = text_of(line, "event");
    // A time and an event are the least an entry needs; on false, out is left as it was.
    if (!time.isValid() || event.isEmpty())
        return false;
    // The values follow the order in which JournalEntry declares its members, so a member added or
    // moved there must be matched here.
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
                       text_of(line, "order_id"),
                       text_of(line, "tag"),
                       text_of(line, "signal"),
                       QDateTime::fromString(text_of(line, "signal_time"), Qt::ISODateWithMs)};
    return true;
}

// Entries must come in file order, because a closing line is matched by tag to the queued line
// before it. For two tagged orders A and B, the lines queued A, queued B, sent A, dropped B,
// failed A give totals of 1, 2, 2, 1, 1: once sent, an order stays counted whatever follows. Lines
// of another day are ignored, even when they end an order queued on day_.
void DailyOrderCount::add(const JournalEntry& e) {
    if (!e.automatic() || trading_day(e.time) != day_)
        return;
    if (e.event == QLatin1String(journal_events::queued)) {
        ++total_;
        ++per_code_[e.code];
        if (!e.tag.isEmpty())
            by_tag_[e.tag] = Order{e.code, true, false};
        return;
    }
    // A line without a tag, or whose tag has no queued line on this day, has no order to adjust.
    const auto it = e.tag.isEmpty() ? by_tag_.end() : by_tag_.find(e.tag);
    if (it == by_tag_.end())
        return;
    Order& order = it->second;
    if (e.event == QLatin1String(journal_events::sent)) {
        order.sent = true;
    } else if (order.counted && !order.sent &&
               (e.event == QLatin1String(journal_events::refused) ||
                e.event == QLatin1String(journal_events::dropped) ||
                e.event == QLatin1String(journal_events::expired))) {
        // Clearing counted lets an order be taken off only once, even if a second such line
        // follows. The code comes from the queued line, so the counter that went up is the one
        // that goes down.
        order.counted = false;
        --total_;
        --per_code_[order.code];
    }
}

int DailyOrderCount::for_code(const QString& code) const {
    const auto it = per_code_.find(code);
    return it == per_code_.end() ? 0 : it->second;
}

OrderJournal::OrderJournal(QString directory, Clock now)
    : directory_(std::move(directory)), now_(std::move(now)) {
    // Started in the body, when the mutex, the queue and the conditions that run_writer uses
    // already exist.
    writer_ = std::thread([this] { run_writer(); });
}

OrderJournal::~OrderJournal() {
    {
        // Set under mutex_, so the writer cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    writer_.join();
}

QDateTime OrderJournal::now() const {
    return india_time(now_ ? now_() : QDateTime::currentDateTimeUtc());
}

QString OrderJournal::path_for(const QString& mobile) const {
    if (mobile.isEmpty() || !mobile_is_safe_for_file_names(mobile))
        return QString();
    return QDir(directory_).absoluteFilePath(journal_file_name(mobile));
}

OrderJournal::Ticket OrderJournal::submit(const QString& mobile, JournalEntry entry) {
    const QString path = path_for(mobile);
    if (path.isEmpty()) {
        log_line(QStringLiteral("JOURNAL: no journal for this mobile; %1 %2 not recorded")
                     .arg(entry.event, entry.name));
        return 0;
    }
    // The time must be set before the entry is serialised and counted, as both the line and its
    // trading day come from it.
    if (!entry.time.isValid())
        entry.time = now();
    // An indent of -1 keeps the object on one line, and line breaks inside texts are escaped, so
    // an entry never spreads over two lines. The last argument escapes non-ASCII characters as
    // well.
    std::string line = entry.to_json().dump(-1, ' ', true);
    Ticket ticket = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Ticket, count and queue change under one lock. This keeps pending_ in ticket order, and
        // a count being built meets the entry exactly once, either in pending_ or through add.
        ticket = next_ticket_++;
        if (counts_.seeded && counts_.path == path)
            counts_.count.add(entry);
        pending_.push_back(Pending{ticket, path, std::move(entry), std::move(line)});
    }
    work_.notify_one();
    return ticket;
}

// done_upto_ also passes refused lines, so failed_ tells them from written ones. Tickets stay in
// failed_, so asking again gives the same answer. A ticket must come from submit on this journal,
// or the wait may not end.
bool OrderJournal::wait(Ticket ticket) const {
    if (ticket == 0)
        return false;
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [&] { return done_upto_ >= ticket; });
    return failed_.count(ticket) == 0;
}

bool OrderJournal::append(const QString& mobile, JournalEntry entry) {
    return wait(submit(mobile, std::move(entry)));
}

void OrderJournal::flush() const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Fixed before waiting, so lines submitted meanwhile do not prolong the wait. With nothing
    // submitted yet it is 0 and the wait ends at once.
    const Ticket last = next_ticket_ - 1;
    written_.wait(lock, [&] { return done_upto_ >= last; });
}

void OrderJournal::run_writer() {
    for (;;) {
        std::vector<Pending> batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            // The stop flag alone does not end the thread: while lines remain, another batch is
            // written first.
            if (pending_.empty())
                return;
            // Copied, not moved: the lines stay in pending_ until their write is settled, so a
            // count built from the file and pending_ does not miss them.
            batch.assign(pending_.begin(), pending_.end());
        }
        // One write and one sync for the lines of a file that came together.
        std::lock_guard<std::mutex> file_lock(file_mutex_);
        std::vector<Ticket> refused;
        for (size_t i = 0; i < batch.size();) {
            size_t j = i;
            std::string lines;
            // Joins only neighbours with the same path. Paths A, A, B, A make three writes, for
            // two lines, one and one, and each file keeps its ticket order.
            for (; j < batch.size() && batch[j].path == batch[i].path; ++j)
                lines += batch[j].line + '\n';
            bool ok = false;
            try {
                ok = write_lines(batch[i].path, lines);
            } catch (const std::exception& e) {
                log_line(std::string("JOURNAL ERROR: ") + e.what());
            }
            // The group shares one write and one sync, so a failure refuses the ticket of each
            // line in it.
            for (size_t k = i; k < j && !ok; ++k)
                refused.push_back(batch[k].ticket);
            i = j;
        }
        {
            // file_mutex_ is still held from before the write, so a count cannot see a line both
            // in the file and in pending_. submit may have added lines at the back since the copy,
            // so just the batch's own are erased from the front.
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(batch.size()));
            failed_.insert(refused.begin(), refused.end());
            done_upto_ = batch.back().ticket;
        }
        written_.notify_all();
    }
}

std::vector<JournalEntry> OrderJournal::read(const QString& mobile) const {
    std::vector<JournalEntry> out;
    const QString path = path_for(mobile);
    if (path.isEmpty())
        return out;
    // Must come before file_mutex_ is taken: the writer needs that lock to finish, so waiting for
    // it with the lock held would deadlock.
    flush();
    QByteArray data;
    {
        std::lock_guard<std::mutex> lock(file_mutex_);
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
    {
        // The usual case: the cache already holds this user and day, and the file is not touched.
        std::lock_guard<std::mutex> lock(mutex_);
        if (counts_.seeded && counts_.path == path && counts_.count.day() == day)
            return AutomaticCounts{counts_.count.total(), counts_.count.for_code(code)};
    }
    // Under the file lock the file holds exactly the lines no longer pending.
    std::lock_guard<std::mutex> file_lock(file_mutex_);
    QByteArray data;
    {
        struct stat st {};
        QFile file;
        if (open_to_read(path, file, st))
            data = file.readAll();
    }
    // Held until the count is complete, so no submit can slip in between the file's lines and the
    // pending ones.
    std::lock_guard<std::mutex> lock(mutex_);
    // There is one slot. Asking for another user or day replaces it, and going back to the former
    // reads its file again.
    counts_ = CountCache{path, true, DailyOrderCount(day)};
    int number = 0;
    // An unfinished last line was cut by a crash; it is no order.
    for_each_entry(data.left(data.lastIndexOf('\n') + 1), path, number,
                   [&](JournalEntry&& e) { counts_.count.add(e); });
    for (const Pending& p : pending_)
        if (p.path == path)
            counts_.count.add(p.entry);
    return AutomaticCounts{counts_.count.total(), counts_.count.for_code(code)};
}

std::vector<JournalEntry> entries_of_day(const std::vector<JournalEntry>& entries, const QDate& day,
                                         const QString& code) {
    std::vector<JournalEntry> out;
    for (const JournalEntry& e : entries)
        if (trading_day(e.time) == day && (code.isEmpty() || e.code == code))
            out.push_back(e);
    // Stable, so events of one instant keep the order they were written in, reversed.
    std::reverse(out.begin(), out.end());
    // Entries a and b at 10:00 and c at 09:59, in that file order, are reversed to c, b, a and
    // sorted to b, a, c.
    std::stable_sort(out.begin(), out.end(),
                     [](const JournalEntry& a, const JournalEntry& b) { return a.time > b.time; });
    return out;
}

// Uses the same counting as the journal's cache. It needs entries in file order, as read gives
// them, not newest first as entries_of_day does.
int automatic_orders_on(const std::vector<JournalEntry>& entries, const QDate& day,
                        const QString& code) {
    DailyOrderCount count(day);
    for (const JournalEntry& e : entries)
        count.add(e);
    return code.isEmpty() ? count.total() : count.for_code(code);
}

} // namespace kova
