/*
 * Checks how orders are written to a journal of one JSON line per entry, read back, and counted
 * against daily limits, and how a stored trading stop is read. Tests start from an empty temporary
 * directory, build entries with one helper and compare the journal's answers with the file's raw
 * bytes, its log lines or the parsed entries. Several journals get a clock fixed at one morning,
 * so that neither stamps nor day counts depend on the real date. Lines go in either with append or
 * with submit, whose ticket can be waited for. The last test needs no journal: it turns stop
 * records into objects and back.
 */
#include "storage/log.h"
#include "storage/order_journal.h"
#include "storage/trading_stop.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <unistd.h>
#include <vector>

using namespace kova;

// Lets Json be a column type in the stop table below. It has to stand outside the unnamed
// namespace and before the first use.
Q_DECLARE_METATYPE(Json)

namespace {

// 09:15 IST on 2 January 2025.
const QDateTime morning = QDateTime(QDate(2025, 1, 2), QTime(3, 45), Qt::UTC);

// Fills in an entry that is complete enough to be read back, stamped with the fixed morning unless
// told otherwise. The tag and the order number stay unset, so tests that depend on them set them
// themselves.
JournalEntry entry(const QString& source, const QString& code, const char* event,
                   const QDateTime& time = morning) {
    JournalEntry e;
    e.time = time;
    e.source = source;
    e.code = code;
    e.name = QStringLiteral("NAME") + code;
    e.exchange = QStringLiteral("NSE");
    e.side = QStringLiteral("BUY");
    e.quantity = QStringLiteral("1");
    e.product = QStringLiteral("DELIVERY");
    e.broker = QStringLiteral("ANGELONE");
    e.event = QString::fromLatin1(event);
    return e;
}

// A file that cannot be opened gives the same empty result as an empty file, so callers compare
// with content they know to be there.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes around the journal, to plant bytes it would not write itself, and creates the file if
// there is none. A failed check returns from this helper only: the test is marked as failed but
// runs on.
void append_raw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

} // namespace

class TstOrderJournal : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row. Replacing the old directory deletes it with its
    // files, which is why the tests can all reuse the number 98765.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }

    void lines_are_whole_private_and_read_back() {
        OrderJournal journal(dir_->path(), [] { return morning; });
        // This entry is given an invalid time on purpose: the journal has to stamp it from its
        // clock, as the checks of the second line show.
        JournalEntry placed = entry("INV_DIR2", "3045", journal_events::placed, QDateTime());
        placed.order_id = QStringLiteral("240611000000042");
        QVERIFY(journal.append("98765", entry("INV_DIR2", "3045", journal_events::queued)));
        QVERIFY(journal.append("98765", placed));

        const QString path = dir_->filePath("kova_orders_98765.jsonl");
        QCOMPARE(journal.path_for("98765"), path);
        // The mask takes in every right of the group and of others. None of them may be set, while
        // the owner must be able to read and write.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        const auto permissions = QFileInfo(path).permissions();
        QCOMPARE(permissions & others, QFileDevice::Permissions());
        QVERIFY(permissions.testFlag(QFileDevice::ReadOwner) &&
                permissions.testFlag(QFileDevice::WriteOwner));
        const QList<QByteArray> lines = read_all(path).split('\n');
        // Splitting "a\nb\n" gives "a", "b" and an empty part, so three parts with the last one
        // empty prove that the second line was ended too.
        QCOMPARE(lines.size(), 3); // two lines, each ended
        QVERIFY(lines[2].isEmpty());
        const Json second = Json::parse(lines[1].toStdString());
        // The fixed 03:45 UTC is written as 09:15 with the offset +05:30. Reading it back gives
        // the same moment, since QDateTime compares instants and not the clock time shown.
        QCOMPARE(second["time"].get<std::string>(), std::string("2025-01-02T09:15:00.000+05:30"));
        QCOMPARE(second["event"].get<std::string>(), std::string("placed"));
        QCOMPARE(second["order_id"].get<std::string>(), std::string("240611000000042"));

        const auto read = journal.read("98765");
        QCOMPARE(int(read.size()), 2);
        QCOMPARE(read[0].event, QString("queued"));
        QCOMPARE(read[1].order_id, QString("240611000000042"));
        QCOMPARE(read[1].time, morning);
        QVERIFY(read[1].automatic());
    }

    // A crash mid-write leaves a cut line; it is read past and kept, and the next line is not
    // glued to it.
    void damaged_lines_are_skipped_and_kept_data() {
        QTest::addColumn<QByteArray>("damage");
        QTest::addColumn<int>("damaged_line");
        // This row and the next have no line end, as after a write that was cut short. The other
        // two are ended lines that hold no entry.
        QTest::newRow("cut last line") << QByteArray("{\"time\":\"2025-01-02T09:15:00.0") << 3;
        QTest::newRow("cut line ending mid-escape") << QByteArray("{\"time\":\"\\u00") << 3;
        QTest::newRow("not an entry") << QByteArray("{}\n") << 3;
        // The length is given because the first byte is zero and would end the string at once:
        // three raw bytes, a space, four letters and the line end make 9.
        QTest::newRow("binary junk") << QByteArray("\x00\xff\xfe junk\n", 9) << 3;
    }
    void damaged_lines_are_skipped_and_kept() {
        QFETCH(QByteArray, damage);
        QFETCH(int, damaged_line);
        OrderJournal journal(dir_->path());
        QVERIFY(journal.append("98765", entry("manual", "3045", journal_events::queued)));
        QVERIFY(journal.append("98765", entry("manual", "3045", journal_events::sent)));
        const QString path = journal.path_for("98765");
        append_raw(path, damage);

        // Starts after the damage is in place, so the count covers this one read: the two good
        // entries come back and the bad line is reported exactly once.
        LogCapture log;
        QCOMPARE(int(journal.read("98765").size()), 2);
        QCOMPARE(log.count(QStringLiteral("JOURNAL: line %1 of %2 is damaged and skipped")
                               .arg(damaged_line)
                               .arg(path)
                               .toStdString()),
                 1);

        // If the new line were joined to a cut one, both would be unreadable and the read would
        // give 2 entries. Getting 3 shows that the cut line was ended first, and the last check
        // that its bytes are still in the file.
        QVERIFY(journal.append("98765", entry("manual", "3045", journal_events::placed)));
        const auto read = journal.read("98765");
        QCOMPARE(int(read.size()), 3);
        QCOMPARE(read.back().event, QString("placed"));
        QVERIFY(read_all(path).contains(damage.trimmed()));
    }

    void unsafe_mobile_gets_no_journal_data() {
        // The number becomes part of a file name, so a separator or dots in it could lead to
        // another directory.
        QTest::addColumn<QString>("mobile");
        QTest::newRow("parent directory") << "../98765";
        QTest::newRow("separator") << "a/b";
        QTest::newRow("dots") << "..";
        QTest::newRow("empty") << "";
    }
    void unsafe_mobile_gets_no_journal() {
        QFETCH(QString, mobile);
        OrderJournal journal(dir_->path());
        QVERIFY(!journal.append(mobile, entry("manual", "3045", journal_events::queued)));
        QVERIFY(journal.read(mobile).empty());
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 0);
        // Looks beside the test's directory as well, where "../" could have led. The name filter
        // passes over whatever else lies there.
        QCOMPARE(QDir(dir_->path() + "/..").entryList({"kova_orders_*"}).size(), 0);
    }

    void foreign_journal_path_is_neither_read_nor_written_data() {
        QTest::addColumn<bool>("link"); // else: a file of another user
        QTest::newRow("symbolic link") << true;
        QTest::newRow("file of another user") << false;
    }
    void foreign_journal_path_is_neither_read_nor_written() {
        QFETCH(bool, link);
        // Changing a file's owner takes root, so this row is skipped for other users. The link row
        // runs for everyone.
        if (!link && ::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        OrderJournal journal(dir_->path(), [] { return morning; });
        const QString path = journal.path_for("98765");
        const QString target = dir_->filePath("elsewhere");
        // A valid entry is planted, so a journal that followed the path would return one entry. An
        // empty read therefore means that the path was turned down, not that its content was
        // unreadable.
        const QByteArray planted =
            entry("manual", "3045", journal_events::placed).to_json().dump().c_str() +
            QByteArray("\n");
        // For a link, the bytes go to the target and the link is made afterwards. Otherwise the
        // file itself is written while it still belongs to the test, and then given away.
        append_raw(link ? target : path, planted);
        if (link)
            QVERIFY(QFile::link(target, path));
        else
            QVERIFY(::chown(QFile::encodeName(path).constData(), 54321, 54321) == 0);

        LogCapture log;
        QVERIFY(!journal.append("98765", entry("manual", "3045", journal_events::queued)));
        QVERIFY(journal.read("98765").empty());
        QCOMPARE(read_all(link ? target : path), planted);
        const std::string why = link ? "it is a symbolic link" : "it belongs to another user";
        // Compares the whole log: one line for the append and one for the read, in that order,
        // each with the reason. Anything more or less fails.
        QCOMPARE(log.lines(),
                 (std::vector<std::string>{
                     "JOURNAL ERROR: cannot open " + path.toStdString() + ": " + why,
                     "JOURNAL ERROR: cannot read " + path.toStdString() + ": " + why}));
    }

    // The worker thread and the UI thread write at once: every line stays whole.
    void lines_from_many_threads_stay_whole() {
        OrderJournal journal(dir_->path());
        std::vector<std::thread> writers;
        // Four threads write 50 lines each, 200 in all. The 200 equal letters in each line make it
        // long, so that mixed writes would show up as broken JSON.
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&journal, t] {
                for (int i = 0; i < 50; ++i) {
                    JournalEntry e = entry("manual", QString::number(t), journal_events::sent);
                    e.detail = QString(200, QLatin1Char('a' + t));
                    journal.append("98765", e);
                }
            });
        for (auto& w : writers)
            w.join();
        // Set up after all the threads are joined, so it holds what the read says. A line that was
        // lost lowers the count, and a broken one is logged as well.
        LogCapture log;
        QCOMPARE(int(journal.read("98765").size()), 200);
        QCOMPARE(int(log.starting_with("JOURNAL").size()), 0);
    }

    // The trading day is the date in Indian time, whatever the zone of the stamp.
    void day_is_taken_in_indian_time_newest_first() {
        // 18:29:59 UTC is 23:59:59 in India, the last second of 2 January there. One second more
        // is midnight and belongs to 3 January, though it is still the 2nd in UTC.
        const QDateTime last_second = QDateTime(QDate(2025, 1, 2), QTime(18, 29, 59), Qt::UTC);
        const std::vector<JournalEntry> all{
            entry("INV_DIR2", "1", journal_events::queued, morning),
            entry("INV_DIR2", "2", journal_events::queued, morning.addSecs(60)),
            entry("INV_DIR2", "2", journal_events::placed, morning.addSecs(60)),
            entry("manual", "1", journal_events::queued, last_second),
            entry("manual", "3", journal_events::queued, last_second.addSecs(1)),
            entry("manual", "4", journal_events::queued, morning.addDays(-1)),
        };
        const auto today = entries_of_day(all, QDate(2025, 1, 2));
        QStringList got;
        for (const auto& e : today)
            got << e.code + QLatin1Char(':') + e.event;
        // Of the six entries, the one after midnight and the one a day earlier fall out. The two
        // for script 2 have equal times, and there the one later in the list comes first.
        QCOMPARE(got, (QStringList{"1:queued", "2:placed", "2:queued", "1:queued"}));
        QCOMPARE(int(entries_of_day(all, QDate(2025, 1, 2), "2").size()), 2);
        QCOMPARE(trading_day(last_second.addSecs(1)), QDate(2025, 1, 3));
    }

    void daily_limits_data() {
        QTest::addColumn<int>("queued_for_script"); // automatic orders of "3045" today
        QTest::addColumn<int>("queued_for_others"); // automatic orders of other scripts today
        QTest::addColumn<int>("max_total");
        QTest::addColumn<int>("max_per_script");
        QTest::addColumn<QString>("reason"); // a part of the refusal; "" lets it go
        // A limit is reached when the count equals it: 1 of 2 lets the order go, 2 of 2 refuses
        // it. For the total, 1 + 2 = 3 is below 4, while 1 + 3 = 4 is refused.
        QTest::newRow("one below the script limit") << 1 << 0 << 200 << 2 << "";
        QTest::newRow("at the script limit")
            << 2 << 0 << 200 << 2 << "limit of 2 automatic orders per script";
        QTest::newRow("other scripts do not count for this one") << 1 << 9 << 200 << 2 << "";
        QTest::newRow("one below the total") << 1 << 2 << 4 << 20 << "";
        QTest::newRow("at the total") << 1 << 3 << 4 << 20 << "limit of 4 automatic orders in all";
        QTest::newRow("count is named")
            << 3 << 0 << 200 << 3 << "3 automatic orders were queued for it today";
    }
    void daily_limits() {
        QFETCH(int, queued_for_script);
        QFETCH(int, queued_for_others);
        QFETCH(int, max_total);
        QFETCH(int, max_per_script);
        QFETCH(QString, reason);
        std::vector<JournalEntry> all;
        // Each order leaves two lines, "queued" and "placed", and must still count as one. If both
        // counted, the row with 1 order and a limit of 2 would be refused.
        for (int i = 0; i < queued_for_script; ++i) {
            all.push_back(entry("INV_DIR2", "3045", journal_events::queued));
            all.push_back(entry("INV_DIR2", "3045", journal_events::placed));
        }
        for (int i = 0; i < queued_for_others; ++i)
            all.push_back(entry("INTRA_DIR2", QString::number(100 + i), journal_events::queued));
        // Never counted: orders by hand, tests, yesterday's, and events other than "queued".
        all.push_back(entry("manual", "3045", journal_events::queued));
        all.push_back(entry("test", "3045", journal_events::queued));
        all.push_back(entry("INV_DIR2", "3045", journal_events::queued, morning.addDays(-1)));
        all.push_back(entry("INV_DIR2", "3045", journal_events::refused));

        const QString got = daily_limit_reached(all, QDate(2025, 1, 2), "3045", "SBIN",
                                                DailyLimits{max_total, max_per_script});
        if (reason.isEmpty())
            QVERIFY2(got.isEmpty(), qPrintable(got));
        else
            QVERIFY2(got.contains(reason), qPrintable(got));
    }

    // The daily limits count the automatic orders that were sent or may still be: one refused,
    // dropped or expired before it left does not count. The same count comes from the journal
    // kept open, from a journal opened again (a restart) and from the entries read.
    void daily_count_follows_each_order_data() {
        QTest::addColumn<QStringList>("events"); // of one automatic order of "3045" today
        QTest::addColumn<bool>("tagged");
        QTest::addColumn<int>("counted");
        QTest::newRow("queued, not yet sent") << QStringList{"queued"} << true << 1;
        QTest::newRow("sent") << QStringList{"queued", "sent"} << true << 1;
        // A broker's refusal comes after "sent", so the order keeps its place in the count. Only
        // an order that ended before it was sent gives its place back.
        QTest::newRow("sent, refused by the broker")
            << QStringList{"queued", "sent", "failed"} << true << 1;
        QTest::newRow("sent, outcome looked up")
            << QStringList{"queued", "sent", "unknown", "not_found"} << true << 1;
        QTest::newRow("refused before sending (no credentials)")
            << QStringList{"queued", "refused"} << true << 0;
        QTest::newRow("dropped by the stop") << QStringList{"queued", "dropped"} << true << 0;
        QTest::newRow("waited too long") << QStringList{"queued", "expired"} << true << 0;
        // Without a tag, nothing ties the "refused" line to its "queued" line, so the queued one
        // goes on counting.
        QTest::newRow("lines without a tag count by their queued line")
            << QStringList{"queued", "refused"} << false << 1;
    }
    void daily_count_follows_each_order() {
        QFETCH(QStringList, events);
        QFETCH(bool, tagged);
        QFETCH(int, counted);
        const QDate day(2025, 1, 2);
        std::vector<JournalEntry> written;
        {
            // The block ends this journal's life before the second one opens the same file, as in
            // a restart. The lines must all have reached the disk by then, or the second count
            // would differ.
            OrderJournal journal(dir_->path(), [] { return morning; });
            // Read once before the order, so the rest is counted as it is handed over.
            QCOMPARE(journal.automatic_orders_on("98765", day, "3045").total, 0);
            for (const QString& event : events) {
                JournalEntry e = entry("INV_DIR2", "3045", event.toLatin1().constData());
                // One tag on all the events makes them a single order. With "queued" and then
                // "refused" the count has to come back to 0, and "sent" in place of "refused"
                // leaves it at 1.
                if (tagged)
                    e.tag = QStringLiteral("KVTEST00000000001");
                written.push_back(e);
                journal.submit("98765", e);
                // Orders by hand, other days' and other tags' lines never change the count.
                JournalEntry other = e;
                // Same event and tag, but by hand here and a day earlier below. If either were
                // taken in, the count for the automatic order could change.
                other.source = QStringLiteral("manual");
                journal.submit("98765", other);
                other = e;
                other.time = morning.addDays(-1);
                journal.submit("98765", other);
            }
            // The tickets were not waited for, so the answer has to include lines that were only
            // just handed over. With a single order in play, the total and the script's count are
            // equal, and another script has 0.
            const auto open = journal.automatic_orders_on("98765", day, "3045");
            QCOMPARE(open.total, counted);
            QCOMPARE(open.for_code, counted);
            QCOMPARE(journal.automatic_orders_on("98765", day, "11536").for_code, 0);
        }
        OrderJournal reopened(dir_->path(), [] { return morning; });
        QCOMPARE(reopened.automatic_orders_on("98765", day, "3045").total, counted);
        QCOMPARE(automatic_orders_on(written, day, "3045"), counted);
    }

    // Lines are handed to the writer thread: each is on disk once its ticket says so, in the
    // order handed over, and a line the disk refuses says so to whoever waits for it.
    void tickets_tell_when_a_line_is_on_disk() {
        OrderJournal journal(dir_->path(), [] { return morning; });
        std::vector<OrderJournal::Ticket> tickets;
        for (int i = 0; i < 20; ++i)
            tickets.push_back(journal.submit(
                "98765", entry("INV_DIR2", QString::number(i), journal_events::queued)));
        // Waiting for the last ticket is enough: the lines are written in the order handed over,
        // so the 19 before it are on disk too. The file then splits into 20 lines and an empty
        // rest, 21 parts.
        QVERIFY(journal.wait(tickets.back()));
        const QList<QByteArray> lines = read_all(journal.path_for("98765")).split('\n');
        QCOMPARE(lines.size(), 21);
        for (int i = 0; i < 20; ++i)
            QCOMPARE(Json::parse(lines[i].toStdString())["code"], Json(std::to_string(i)));
        // A ticket that is already settled can be asked again and still answers true. Ticket 0
        // stands for no line and answers false.
        for (const auto t : tickets)
            QVERIFY(journal.wait(t));
        QVERIFY(!journal.wait(0));

        // A link planted at the path: the line is refused, and the next user's is not.
        QVERIFY(QFile::link(dir_->filePath("elsewhere"), journal.path_for("55555")));
        const auto refused =
            journal.submit("55555", entry("INV_DIR2", "1", journal_events::queued));
        const auto kept = journal.submit("98765", entry("INV_DIR2", "1", journal_events::sent));
        QVERIFY(!journal.wait(refused));
        QVERIFY(journal.wait(kept));
    }

    void stored_stop_data() {
        QTest::addColumn<Json>("record");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("since");
        // A missing record means that trading was not stopped, but one that is there and cannot be
        // understood counts as stopped. Such a stop has no start time.
        QTest::newRow("never used") << Json() << false << "";
        QTest::newRow("stopped") << Json{{"stopped", true},
                                         {"since", "2025-01-02T09:15:00+05:30"},
                                         {"reason", "x"}}
                                 << true << "2025-01-02T09:15:00+05:30";
        QTest::newRow("resumed") << Json{{"stopped", false}} << false << "";
        QTest::newRow("damaged: a stop is never lost") << Json("garbage") << true << "";
        QTest::newRow("flag of the wrong type") << Json{{"stopped", "no"}} << true << "";
    }
    void stored_stop() {
        QFETCH(Json, record);
        QFETCH(bool, stopped);
        QFETCH(QString, since);
        const TradingStop stop = TradingStop::from_json(record);
        QCOMPARE(stop.stopped, stopped);
        // An invalid time is turned into an empty string, which matches the "" in the table. The
        // stored offset is kept, so a valid time prints exactly as it came in.
        QCOMPARE(stop.since.isValid() ? stop.since.toString(Qt::ISODate) : QString(), since);
        QCOMPARE(stop.banner_text().isEmpty(), !stopped);
        // Writing the stop and reading it again must change nothing. A damaged record thus comes
        // back as a proper stopped one, and two invalid times compare as equal.
        const TradingStop again = TradingStop::from_json(stop.to_json());
        QCOMPARE(again.stopped, stop.stopped);
        QCOMPARE(again.since, stop.since);
    }

private:
    // Owned here so that it outlives the journals that a test opens in it; init puts a new one in
    // its place.
    std::unique_ptr<QTemporaryDir> dir_;
};

QTEST_GUILESS_MAIN(TstOrderJournal)
#include "tst_order_journal.moc"
