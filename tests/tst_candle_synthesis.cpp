/*
 * Checks synthesize_candles and its helpers in two ways: against pandas on generated price data,
 * and against small tables worked out by hand. initTestCase sends all generated cases to a Python
 * script in one run and keeps the answers, which matches_pandas later picks by index, so the order
 * of the cases must not change between the two. Without Python or pandas that comparison is
 * skipped, while the hand-made tables still run. The remaining tests cover timestamp reading, ISO
 * weeks, targets that merge nothing and the sort by timestamp.
 */
#include "history/candle_synthesis.h"
#include "storage/json_text.h"

#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace kova;

// Qt Test carries column values in QVariant, so both types must be declared as metatypes before
// addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(kova::Json)
Q_DECLARE_METATYPE(kova::CandleTime)

namespace {

// The default CandleTime, which parse_ts is expected to return for a text it cannot read.
const CandleTime unreadable{};

std::string two(int v) {
    return (v < 10 ? "0" : "") + std::to_string(v);
}

// Turns minutes since midnight into a broker-style stamp: 555 gives 09:15:00. The fixed width
// makes text order equal time order, which matches_pandas relies on.
std::string stamp(const std::string& date, int minute_of_day) {
    return date + "T" + two(minute_of_day / 60) + ":" + two(minute_of_day % 60) + ":00+05:30";
}

// One-minute candles of a trading day from 09:15 to 15:29, prices wandering, whole volumes.
void add_trading_day(Json& rows, const std::string& date, std::mt19937& rng) {
    std::uniform_real_distribution<double> step(-1.5, 1.5);
    std::uniform_int_distribution<int> volume(0, 5000);
    double price = 800 + step(rng) * 50;
    // Minutes 555 to 929 make 375, less the one left out, so a day has 374 rows.
    for (int m = 9 * 60 + 15; m < 15 * 60 + 30; ++m) {
        // The gap shows whether buckets follow the clock: counting off every five rows would shift
        // each candle after 11:07. The price does not move here, so 11:08 opens at the close of
        // 11:06.
        if (m == 11 * 60 + 7) // a minute the broker left out
            continue;
        const double open = price;
        const double close = price + step(rng);
        const double high = std::max(open, close) + std::abs(step(rng));
        const double low = std::min(open, close) - std::abs(step(rng));
        rows.push_back(Json::array({stamp(date, m), open, high, low, close, volume(rng)}));
        price = close;
    }
}

// Daily candles from `first` for `days` days, stamped like the broker's daily rows.
Json daily_rows(int year, int month, int day, int days) {
    Json rows = Json::array();
    QDate d(year, month, day);
    // addDays carries over month and year ends. The highs run through 110, 112, 114, 116, 111,
    // 113, 115 and start again, so the highest of a week or month is seldom just its first or last
    // row.
    for (int i = 0; i < days; ++i, d = d.addDays(1))
        rows.push_back(
            Json::array({d.toString("yyyy-MM-dd").toStdString() + "T00:00:00+05:30", 100.0 + i,
                         110.0 + i * 2 % 7, 90.0 - i % 5, 105.0 + i % 3, 1000 + i}));
    return rows;
}

// One comparison with pandas: the label shown in the test log, the target as a caller would spell
// it, and the rows to merge.
struct OracleCase {
    const char* name;
    std::string target;
    Json rows;
};

// Builds the same list in the same order at each call, since the generator starts from a fixed
// seed. matches_pandas_data depends on this when it pairs its own call with the cases_ stored
// earlier.
std::vector<OracleCase> oracle_cases() {
    std::mt19937 rng(11);
    Json two_days = Json::array();
    add_trading_day(two_days, "2024-03-11", rng);
    add_trading_day(two_days, "2024-03-12", rng);
    // The same candles as two_days in random order, so the right result depends on sorting before
    // merging.
    Json shuffled = two_days;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    // Five-value rows and numeric texts read like numbers.
    Json mixed_forms = Json::array();
    add_trading_day(mixed_forms, "2024-06-03", rng);
    // Drops the volume of rows 0, 3, 6 and so on, leaving five values.
    for (std::size_t i = 0; i < mixed_forms.size(); i += 3)
        mixed_forms[i].erase(5);
    // Writes the high of rows 1, 8, 15 and so on as text. Row 15 gets both changes, since it is
    // also a multiple of 3.
    for (std::size_t i = 1; i < mixed_forms.size(); i += 7)
        mixed_forms[i][2] = format_double(mixed_forms[i][2].get<double>());

    // The targets vary in case and underscores on purpose. The daily runs cross the borders that
    // matter: 16 December to 14 January, 21 December to 19 January, and 20 December to 8 March
    // with a leap February. The last case names both units over 25 January to 13 February and has
    // to agree with pandas too.
    return {
        {"5 minutes", "5_MINUTE", two_days},
        {"10 minutes", "10minute", two_days},
        {"15 minutes", "15_minute", two_days},
        {"15MINUTE", "15MINUTE", two_days},
        {"30 minutes", "30MINUTE", two_days},
        {"60 minutes", "60MINUTE", two_days},
        {"15 minutes, shuffled rows", "15minute", shuffled},
        {"15 minutes, missing volumes and texts", "15_MINUTE", mixed_forms},
        {"ISO weeks across 2024/2025", "WEEK", daily_rows(2024, 12, 16, 30)},
        {"ISO weeks across 2020/2021 (week 53)", "ONE_WEEK", daily_rows(2020, 12, 21, 30)},
        {"months", "MONTH", daily_rows(2023, 12, 20, 80)},
        {"month and week", "MONTHWEEK", daily_rows(2024, 1, 25, 20)},
    };
}

// Candles equal up to rounding in the last place of a summed volume.
bool same_candles(const Json& got, const Json& want, QString& why) {
    // Must come first, because the loop reads both lists at the same index.
    if (got.size() != want.size()) {
        why = QString("%1 candles instead of %2").arg(got.size()).arg(want.size());
        return false;
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Json& g = got[i];
        const Json& w = want[i];
        // The stamp has to match exactly; only the five numbers get a tolerance.
        bool same = g.size() == 6 && g[0] == w[0];
        // The numbers must be floating point, volumes included. The tolerance is relative above 1
        // and absolute below it: a volume of 50000 may differ by 0.00005, a price of 0.5 by
        // 0.000000001.
        for (std::size_t k = 1; same && k < 6; ++k)
            same = g[k].is_number_float() && std::abs(g[k].get<double>() - w[k].get<double>()) <=
                                                 1e-9 * std::max(1.0, std::abs(w[k].get<double>()));
        if (!same) {
            why = QString::fromStdString("candle " + std::to_string(i) + ": " + g.dump() +
                                         " instead of " + w.dump());
            return false;
        }
    }
    return true;
}

// Makes a JSON array of its arguments. With plain nested braces the JSON library would read a list
// made up only of two-value rows that start with a text as an object.
Json rows(std::initializer_list<Json> r) {
    return Json(r);
}

} // namespace

// Qt Test runs the private slots in order of declaration. A slot ending in _data fills the table
// for the slot of the same name, which then runs once per table row.
class TestCandleSynthesis : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void matches_pandas_data();
    void matches_pandas();

    void hand_checked_data();
    void hand_checked();

    void parse_ts_forms_data();
    void parse_ts_forms();

    void iso_weeks_data();
    void iso_weeks();

    void unmerged_targets_keep_rows_data();
    void unmerged_targets_keep_rows();

    void sort_leaves_incomparable_rows_alone();

private:
    // Set once in initTestCase; the index in matches_pandas points into this list and into oracle_
    // alike.
    std::vector<OracleCase> cases_;
    Json oracle_;
    // Empty while pandas can be used; otherwise the reason given when the comparison is skipped.
    QString oracle_error_;
};

void TestCandleSynthesis::initTestCase() {
    cases_ = oracle_cases();
    // A missing interpreter or pandas is only noted here, so that the tests that need neither
    // still run.
    if (!QFileInfo(QStringLiteral(KOVA_TEST_PYTHON)).isExecutable()) {
        oracle_error_ = QStringLiteral(KOVA_TEST_PYTHON " is missing");
        return;
    }
    QProcess probe;
    probe.start(QStringLiteral(KOVA_TEST_PYTHON), {"-c", "import pandas"});
    // waitForFinished also returns false when the process could not start, and exitCode means
    // something only once it has ended.
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) {
        oracle_error_ = QStringLiteral("pandas is missing (Debian package python3-pandas)");
        return;
    }
    // All cases go in one request, so Python and pandas are loaded once rather than per case.
    Json request = Json::array();
    for (const OracleCase& c : cases_)
        request.push_back({{"target", c.target}, {"rows", c.rows}});
    QProcess python;
    python.start(QStringLiteral(KOVA_TEST_PYTHON),
                 {QStringLiteral(KOVA_TEST_SOURCE_DIR "/../bench/candle_oracle.py")});
    // Past the probe, trouble counts as a failure, not a skip. A failed check in initTestCase
    // keeps Qt Test from running any of the test slots.
    QVERIFY(python.waitForStarted(30000));
    python.write(QByteArray::fromStdString(request.dump()));
    // Ends the script's standard input; a reader that waits for the end of input would otherwise
    // hang until the timeout.
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(120000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    oracle_ = Json::parse(python.readAllStandardOutput().toStdString());
    // One answer per case, or the shared index would pair rows with the wrong candles.
    QCOMPARE(oracle_.size(), cases_.size());
}

void TestCandleSynthesis::matches_pandas_data() {
    QTest::addColumn<int>("index");
    // Only the index goes into the table; the rows and answers stay in cases_ and oracle_.
    for (std::size_t i = 0; i < oracle_cases().size(); ++i)
        QTest::newRow(oracle_cases()[i].name) << int(i);
}

void TestCandleSynthesis::matches_pandas() {
    QFETCH(int, index);
    // Has to come before oracle_ is read, which holds no answers when the oracle could not run.
    if (!oracle_error_.isEmpty())
        QSKIP(qPrintable(oracle_error_ + ": candles cannot be compared with pandas"));
    // Each case has rows to merge, so an empty answer would mean that nothing was compared.
    QVERIFY(!oracle_[index].empty());
    // A copy, because synthesize_candles sorts the rows it is given; the last check looks at that
    // side effect.
    Json rows = cases_[index].rows;
    const Json got = synthesize_candles(rows, cases_[index].target);
    QString why;
    QVERIFY2(same_candles(got, oracle_[index], why), qPrintable(why));
    QVERIFY(std::is_sorted(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
        return a[0].get<std::string>() < b[0].get<std::string>();
    }));
}

void TestCandleSynthesis::hand_checked_data() {
    QTest::addColumn<Json>("rows");
    QTest::addColumn<QString>("target");
    QTest::addColumn<Json>("expected");

    QTest::newRow("empty") << Json::array() << "15_MINUTE" << Json::array();
    // 09:15 and 09:59 share hour 9, so the first candle has open 1, high 5, low 0.5, close 3 and
    // volume 20. It keeps the stamp of its first row, 09:15, rather than 09:00.
    QTest::newRow("60 minutes align to the full hour")
        << rows({{"2024-03-11 09:15:00", 1, 5, 1, 2, 10},
                 {"2024-03-11 09:59:00", 2, 3, 0.5, 3, 10},
                 {"2024-03-11 10:00:00", 3, 4, 2, 4, 1}})
        << "60MINUTE"
        << rows({{"2024-03-11 09:15:00", 1.0, 5.0, 0.5, 3.0, 20.0},
                 {"2024-03-11 10:00:00", 3.0, 4.0, 2.0, 4.0, 1.0}});
    QTest::newRow("bucket never spans two dates")
        << rows({{"2024-03-11 23:59", 1, 1, 1, 1, 1}, {"2024-03-12 00:00", 2, 2, 2, 2, 1}})
        << "30_MINUTE"
        << rows({{"2024-03-11 23:59", 1.0, 1.0, 1.0, 1.0, 1.0},
                 {"2024-03-12 00:00", 2.0, 2.0, 2.0, 2.0, 1.0}});
    // Sorted, these three unreadable stamps follow each other and share the minimum's bucket.
    QTest::newRow("unreadable stamps merge into one candle")
        << rows({{"2024-03-11T09:15:00.000+05:30", 1, 2, 1, 2, 1},
                 {"2024-03-11T09:16:00Z", 2, 5, 0.5, 3, 1},
                 {"2024-03-11T09:17:00-05:00", 3, 3, 3, 4, 1},
                 {"2024-03-12T09:15:00+05:30", 9, 9, 9, 9, 1}})
        << "15minute"
        << rows({{"2024-03-11T09:15:00.000+05:30", 1.0, 5.0, 0.5, 4.0, 3.0},
                 {"2024-03-12T09:15:00+05:30", 9.0, 9.0, 9.0, 9.0, 1.0}});
    // The day's date is read once; a bad time or a fraction on that day still reads as nothing.
    QTest::newRow("bad times on a day already read")
        << rows({{"2024-03-11T09:15:00+05:30", 1, 2, 1, 2, 1},
                 {"2024-03-11T09:16:00.5+05:30", 5, 5, 5, 5, 1},
                 {"2024-03-11T09:17:00+05:30", 2, 3, 1, 3, 1},
                 {"2024-03-11T23:61:00+05:30", 4, 4, 4, 4, 1}})
        << "15_MINUTE"
        << rows({{"2024-03-11T09:15:00+05:30", 1.0, 2.0, 1.0, 2.0, 1.0},
                 {"2024-03-11T09:16:00.5+05:30", 5.0, 5.0, 5.0, 5.0, 1.0},
                 {"2024-03-11T09:17:00+05:30", 2.0, 3.0, 1.0, 3.0, 1.0},
                 {"2024-03-11T23:61:00+05:30", 4.0, 4.0, 4.0, 4.0, 1.0}});
    // The skipped row leaves no trace: its high 9, low 0 and close 8 are absent, and the volume is
    // 0 + 7.
    QTest::newRow("five values count volume 0; a null volume skips the row")
        << rows({{"2024-03-11 09:15", 1, 2, 1, 2},
                 {"2024-03-11 09:16", 2, 9, 0, 8, nullptr},
                 {"2024-03-11 09:17", 2, 3, 1, 2.5, 7}})
        << "15_MINUTE" << rows({{"2024-03-11 09:15", 1.0, 3.0, 1.0, 2.5, 7.0}});
    // Blanks, an exponent and a plus sign are accepted in texts. The row with "x" and the row with
    // a boolean volume both drop out: the high is 2.75, not 99 or 3, and the volume is 10 - 1 = 9.
    QTest::newRow("numeric texts convert; a non-numeric price skips its row")
        << rows({{"2024-03-11 09:15", "1.5", " 2 ", "1e0", "+2", "10"},
                 {"2024-03-11 09:16", "x", 99, 0, 50, 1},
                 {"2024-03-11 09:17", 2, 3, 1, 2.5, true},
                 {"2024-03-11 09:18", 2, 2.75, 1.25, 2.25, "-1"}})
        << "15_MINUTE" << rows({{"2024-03-11 09:15", 1.5, 2.75, 1.0, 2.25, 9.0}});
    // Skipped rows do not end a run: 09:15 and 09:17 still merge across the three between them.
    QTest::newRow("rows that are no candles are skipped")
        << rows({{"2024-03-11 09:15", 1, 2, 1, 2, 1},
                 Json("junk"),
                 rows({"2024-03-11 09:16", 1}),
                 Json::object(),
                 {"2024-03-11 09:17", 1, 4, 1, 3, 1}})
        << "5minute" << rows({{"2024-03-11 09:15", 1.0, 4.0, 1.0, 3.0, 2.0}});
    // No digit in the target means a bucket of one minute, so 09:15:00 and 09:15:30 merge and
    // 09:16:00 starts anew.
    QTest::newRow("words-only minute target is one minute")
        << rows({{"2024-03-11 09:15:00", 1, 2, 1, 2, 1},
                 {"2024-03-11 09:15:30", 2, 3, 1, 3, 1},
                 {"2024-03-11 09:16:00", 3, 3, 3, 3, 1}})
        << "ONE_MINUTE"
        << rows({{"2024-03-11 09:15:00", 1.0, 3.0, 1.0, 3.0, 2.0},
                 {"2024-03-11 09:16:00", 3.0, 3.0, 3.0, 3.0, 1.0}});
    // The digit tests go in a fixed order: "45" contains "5" first.
    QTest::newRow("45MINUTE is five minutes")
        << rows({{"2024-03-11 09:15", 1, 1, 1, 1, 1}, {"2024-03-11 09:20", 2, 2, 2, 2, 1}})
        << "45MINUTE"
        << rows({{"2024-03-11 09:15", 1.0, 1.0, 1.0, 1.0, 1.0},
                 {"2024-03-11 09:20", 2.0, 2.0, 2.0, 2.0, 1.0}});
    // The dates tell the two units apart. Weeks would join 29 January with 1 February and leave 5
    // February alone; months join the two February rows.
    QTest::newRow("MONTH and WEEK give months")
        << rows({{"2024-01-29", 1, 1, 1, 1, 1},
                 {"2024-02-01", 2, 2, 2, 2, 1},
                 {"2024-02-05", 3, 3, 3, 3, 1}})
        << "MONTH_WEEK"
        << rows({{"2024-01-29", 1.0, 1.0, 1.0, 1.0, 1.0}, {"2024-02-01", 2.0, 3.0, 2.0, 3.0, 2.0}});
    // Grouping by calendar year and week would split 30 December from 5 January, though both lie
    // in one Monday-to-Sunday week.
    QTest::newRow("week of Monday 30 December is week 1 of the next year")
        << rows({{"2024-12-30", 1, 1, 1, 1, 1},
                 {"2025-01-05", 2, 2, 2, 2, 1},
                 {"2025-01-06", 3, 3, 3, 3, 1}})
        << "week"
        << rows({{"2024-12-30", 1.0, 2.0, 1.0, 2.0, 2.0}, {"2025-01-06", 3.0, 3.0, 3.0, 3.0, 1.0}});
    // Unsorted because the kinds of stamp do not compare: runs merge only while they last.
    QTest::newRow("only consecutive rows merge")
        << rows({{"2024-03-11 09:15", 1, 1, 1, 1, 1},
                 {1710128700, 2, 2, 2, 2, 1},
                 {"2024-03-11 09:16", 3, 3, 3, 3, 1}})
        << "15_MINUTE"
        << rows({{"2024-03-11 09:15", 1.0, 1.0, 1.0, 1.0, 1.0},
                 {1710128700, 2.0, 2.0, 2.0, 2.0, 1.0},
                 {"2024-03-11 09:16", 3.0, 3.0, 3.0, 3.0, 1.0}});
}

void TestCandleSynthesis::hand_checked() {
    QFETCH(Json, rows);
    QFETCH(QString, target);
    QFETCH(Json, expected);
    // QFETCH made a local copy that can be sorted freely; its name hides the helper rows() in this
    // function.
    const Json got = synthesize_candles(rows, target.toStdString());
    QCOMPARE(QString::fromStdString(to_wire_text(got)),
             QString::fromStdString(to_wire_text(expected)));
}

void TestCandleSynthesis::parse_ts_forms_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<CandleTime>("expected");
    // The offset is accepted but not applied: the fields stay at the local 09:15:07.
    QTest::newRow("T, seconds, offset")
        << "2024-03-11T09:15:07+05:30" << CandleTime{2024, 3, 11, 9, 15, 7};
    QTest::newRow("T, minutes only") << "2024-03-11T09:15" << CandleTime{2024, 3, 11, 9, 15, 0};
    QTest::newRow("blank") << "2024-03-11 09:15:00" << CandleTime{2024, 3, 11, 9, 15, 0};
    QTest::newRow("several blanks") << "2024-03-11   09:15" << CandleTime{2024, 3, 11, 9, 15, 0};
    QTest::newRow("one-digit fields") << "2024-3-1 9:5:7" << CandleTime{2024, 3, 1, 9, 5, 7};
    QTest::newRow("bare date") << "2024-02-29" << CandleTime{2024, 2, 29, 0, 0, 0};
    // The expected value is the one for unreadable text, so a caller cannot tell the two apart.
    QTest::newRow("year 1") << "0001-01-01 00:00" << unreadable;
    // Even a fraction of zero makes the whole stamp unreadable.
    QTest::newRow("fraction of a second") << "2024-03-11T09:15:00.000+05:30" << unreadable;
    QTest::newRow("Z") << "2024-03-11T09:15:00Z" << unreadable;
    QTest::newRow("negative offset") << "2024-03-11T09:15:00-05:00" << unreadable;
    QTest::newRow("29 February of a common year") << "2023-02-29" << unreadable;
    QTest::newRow("hour 24") << "2024-03-11 24:00" << unreadable;
    QTest::newRow("second 60") << "2024-03-11 09:15:60" << unreadable;
    QTest::newRow("three-digit day") << "2024-03-011" << unreadable;
    QTest::newRow("two-digit year") << "24-03-11" << unreadable;
    QTest::newRow("trailing blank") << "2024-03-11 " << unreadable;
    QTest::newRow("day first") << "11-03-2024 09:15" << unreadable;
    QTest::newRow("empty") << "" << unreadable;
}

void TestCandleSynthesis::parse_ts_forms() {
    QFETCH(QString, text);
    QFETCH(CandleTime, expected);
    // parse_ts takes a JSON value, as the stamp stands in a row, so the text is wrapped first.
    const CandleTime t = parse_ts(Json(text.toStdString()));
    QVERIFY2(t == expected, qPrintable(QString("%1-%2-%3 %4:%5:%6")
                                           .arg(t.year)
                                           .arg(t.month)
                                           .arg(t.day)
                                           .arg(t.hour)
                                           .arg(t.minute)
                                           .arg(t.second)));
}

// An ISO week belongs to the year that holds its Thursday. The week of Sunday 3 January 2021 has
// its Thursday on 31 December 2020, hence week 53 of 2020.
void TestCandleSynthesis::iso_weeks_data() {
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("week");
    QTest::newRow("Monday 30 December 2024") << QDate(2024, 12, 30) << 2025 << 1;
    QTest::newRow("Sunday 29 December 2024") << QDate(2024, 12, 29) << 2024 << 52;
    QTest::newRow("Sunday 3 January 2021") << QDate(2021, 1, 3) << 2020 << 53;
    QTest::newRow("Thursday 31 December 2026") << QDate(2026, 12, 31) << 2026 << 53;
    QTest::newRow("1 January of year 1") << QDate(1, 1, 1) << 1 << 1;
}

void TestCandleSynthesis::iso_weeks() {
    QFETCH(QDate, date);
    const IsoWeek w = iso_week(date.year(), date.month(), date.day());
    QTEST(w.year, "year");
    QTEST(w.week, "week");
    int qt_year = 0;
    // Qt's own ISO week is a second witness, so a mistake in the table would show as well.
    QCOMPARE(w.week, date.weekNumber(&qt_year));
    QCOMPARE(w.year, qt_year);
}

void TestCandleSynthesis::unmerged_targets_keep_rows_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("daily") << "ONE_DAY";
    QTest::newRow("hourly name") << "ONE_HOUR";
    QTest::newRow("digits without MINUTE") << "15";
    QTest::newRow("empty") << "";
}

void TestCandleSynthesis::unmerged_targets_keep_rows() {
    QFETCH(QString, target);
    // The rows mix texts, a null volume, a price that is no number and a missing volume. Merging
    // would convert or skip such rows; here they must come through untouched and only be put in
    // order.
    Json given = rows({{"2024-03-12", "101", 102, 100, 101.5, "9"},
                       {"2024-03-11", 100, 103, 99, 101, nullptr},
                       {"2024-03-13", 102, "x", 100, 101}});
    // Built before the call, because synthesize_candles reorders given and the indices would then
    // name other rows.
    const Json expected = rows({given[1], given[0], given[2]});
    const Json got = synthesize_candles(given, target.toStdString());
    QCOMPARE(QString::fromStdString(got.dump()), QString::fromStdString(expected.dump()));
    // The caller's rows end up sorted too, not just the returned ones.
    QCOMPARE(QString::fromStdString(given.dump()), QString::fromStdString(expected.dump()));
}

void TestCandleSynthesis::sort_leaves_incomparable_rows_alone() {
    // A single row whose first value is of another kind, or missing, is enough for the whole list
    // to keep its order.
    const Json mixed = rows({{"2024-03-12", 1}, {5, 2}, {"2024-03-11", 3}});
    const Json headless = rows({{"2024-03-12", 1}, Json::array(), {"2024-03-11", 3}});
    for (const Json& given : {mixed, headless}) {
        Json sorted = given;
        sort_by_timestamp(sorted);
        QCOMPARE(QString::fromStdString(sorted.dump()), QString::fromStdString(given.dump()));
    }
    // Whole and fractional numbers do compare with each other. The two rows at 1.5 must keep their
    // order, "a" before "a2", so the sort has to be stable.
    Json numbers = rows({{3, "c"}, {1.5, "a"}, {2, "b"}, {1.5, "a2"}});
    sort_by_timestamp(numbers);
    QCOMPARE(QString::fromStdString(numbers.dump()),
             QString(R"([[1.5,"a"],[1.5,"a2"],[2,"b"],[3,"c"]])"));
}

// Supplies main. The moc output is included below because a class with Q_OBJECT is defined in this
// source file rather than in a header.
QTEST_MAIN(TestCandleSynthesis)
#include "tst_candle_synthesis.moc"
