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

Q_DECLARE_METATYPE(Json)

namespace {

// 09:15 IST on 2 January 2025.
const QDateTime morning = QDateTime(QDate(2025, 1, 2), QTime(3, 45), Qt::UTC);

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

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void append_raw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

} // namespace

class TstOrderJournal : public QObject {
    Q_OBJECT
private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }

    void lines_are_whole_private_and_read_back() {
        OrderJournal journal(dir_->path(), [] { return morning; });
        JournalEntry placed = entry("INV_DIR2", "3045", journal_events::placed, QDateTime());
        placed.order_id = QStringLiteral("240611000000042");
        QVERIFY(journal.append("98765", entry("INV_DIR2", "3045", journal_events::queued)));
        QVERIFY(journal.append("98765", placed));

        const QString path = dir_->filePath("kova_orders_98765.jsonl");
        QCOMPARE(journal.path_for("98765"), path);
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        const auto permissions = QFileInfo(path).permissions();
        QCOMPARE(permissions & others, QFileDevice::Permissions());
        QVERIFY(permissions.testFlag(QFileDevice::ReadOwner) &&
                permissions.testFlag(QFileDevice::WriteOwner));
        const QList<QByteArray> lines = read_all(path).split('\n');
        QCOMPARE(lines.size(), 3); // two lines, each ended
        QVERIFY(lines[2].isEmpty());
        const Json second = Json::parse(lines[1].toStdString());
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
        QTest::newRow("cut last line") << QByteArray("{\"time\":\"2025-01-02T09:15:00.0") << 3;
        QTest::newRow("cut line ending mid-escape") << QByteArray("{\"time\":\"\\u00") << 3;
        QTest::newRow("not an entry") << QByteArray("{}\n") << 3;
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

        LogCapture log;
        QCOMPARE(int(journal.read("98765").size()), 2);
        QCOMPARE(log.count(QStringLiteral("JOURNAL: line %1 of %2 is damaged and skipped")
                               .arg(damaged_line)
                               .arg(path)
                               .toStdString()),
                 1);

        QVERIFY(journal.append("98765", entry("manual", "3045", journal_events::placed)));
        const auto read = journal.read("98765");
        QCOMPARE(int(read.size()), 3);
        QCOMPARE(read.back().event, QString("placed"));
        QVERIFY(read_all(path).contains(damage.trimmed()));
    }

    void unsafe_mobile_gets_no_journal_data() {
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
        QCOMPARE(QDir(dir_->path() + "/..").entryList({"kova_orders_*"}).size(), 0);
    }

    void foreign_journal_path_is_neither_read_nor_written_data() {
        QTest::addColumn<bool>("link"); // else: a file of another user
        QTest::newRow("symbolic link") << true;
        QTest::newRow("file of another user") << false;
    }
    void foreign_journal_path_is_neither_read_nor_written() {
        QFETCH(bool, link);
        if (!link && ::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        OrderJournal journal(dir_->path(), [] { return morning; });
        const QString path = journal.path_for("98765");
        const QString target = dir_->filePath("elsewhere");
        const QByteArray planted =
            entry("manual", "3045", journal_events::placed).to_json().dump().c_str() +
            QByteArray("\n");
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
        QCOMPARE(log.lines(),
                 (std::vector<std::string>{
                     "JOURNAL ERROR: cannot open " + path.toStdString() + ": " + why,
                     "JOURNAL ERROR: cannot read " + path.toStdString() + ": " + why}));
    }

    // The worker thread and the UI thread write at once: every line stays whole.
    void lines_from_many_threads_stay_whole() {
        OrderJournal journal(dir_->path());
        std::vector<std::thread> writers;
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
        LogCapture log;
        QCOMPARE(int(journal.read("98765").size()), 200);
        QCOMPARE(int(log.starting_with("JOURNAL").size()), 0);
    }

    // The trading day is the date in Indian time, whatever the zone of the stamp.
    void day_is_taken_in_indian_time_newest_first() {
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

    // The counts kept between calls must always equal a count over the whole file, whatever
    // happened to the file since the last call.
    void automatic_counts_follow_the_file_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("lines appended") << "append";
        QTest::newRow("file replaced by a longer one") << "replace";
        QTest::newRow("file cut shorter in place") << "truncate";
        QTest::newRow("torn last line, ended by the next append") << "torn";
        QTest::newRow("file removed") << "remove";
        QTest::newRow("the next day") << "next day";
    }
    void automatic_counts_follow_the_file() {
        QFETCH(QString, change);
        QDate day(2025, 1, 2);
        OrderJournal journal(dir_->path(), [] { return morning; });
        const QString path = journal.path_for("98765");
        auto queue = [&](const QString& source, const QString& code, const QDateTime& when) {
            QVERIFY(journal.append("98765", entry(source, code, journal_events::queued, when)));
        };
        for (int i = 0; i < 3; ++i) {
            queue("INV_DIR2", "3045", morning);
            queue("INTRA_DIR2", "11536", morning);
            queue("manual", "3045", morning);
        }
        queue("INV_DIR2", "3045", morning.addDays(1));
        auto check = [&](int total, int for_code) {
            const std::vector<JournalEntry> all = journal.read("98765");
            QCOMPARE(automatic_orders_on(all, day), total);
            QCOMPARE(automatic_orders_on(all, day, "3045"), for_code);
            const OrderJournal::AutomaticCounts got =
                journal.automatic_orders_on("98765", day, "3045");
            QCOMPARE(got.total, total);
            QCOMPARE(got.for_code, for_code);
        };
        check(6, 3);

        if (change == "append") {
            queue("INV_DIR2", "3045", morning);
            queue("INV_DIR2", "500325", morning);
            check(8, 4);
        } else if (change == "replace") {
            QVERIFY(QFile::remove(path));
            for (int i = 0; i < 12; ++i)
                queue("INV_DIR2", "500325", morning);
            queue("INV_DIR2", "3045", morning);
            check(13, 1);
        } else if (change == "truncate") {
            const QByteArray bytes = read_all(path);
            QVERIFY(::truncate(QFile::encodeName(path).constData(),
                               bytes.indexOf('\n', bytes.indexOf('\n') + 1) + 1) == 0);
            check(2, 1);
        } else if (change == "torn") {
            append_raw(path, "{\"time\":\"2025-01-02T09:15:00.000+05:30\",\"sour");
            check(6, 3);
            queue("INV_DIR2", "3045", morning);
            check(7, 4);
            // The damaged line was logged when it was counted, and is not read again.
            LogCapture log;
            QCOMPARE(journal.automatic_orders_on("98765", day, "3045").total, 7);
            QVERIFY(log.lines().empty());
        } else if (change == "remove") {
            QVERIFY(QFile::remove(path));
            check(0, 0);
            queue("INV_DIR2", "3045", morning);
            check(1, 1);
        } else if (change == "next day") {
            day = day.addDays(1);
            check(1, 1);
        }
    }

    void stored_stop_data() {
        QTest::addColumn<Json>("record");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("since");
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
        QCOMPARE(stop.since.isValid() ? stop.since.toString(Qt::ISODate) : QString(), since);
        QCOMPARE(stop.banner_text().isEmpty(), !stopped);
        const TradingStop again = TradingStop::from_json(stop.to_json());
        QCOMPARE(again.stopped, stop.stopped);
        QCOMPARE(again.since, stop.since);
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

QTEST_GUILESS_MAIN(TstOrderJournal)
#include "tst_order_journal.moc"
