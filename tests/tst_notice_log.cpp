// The notice area's events without a window: order, capacity, Indian time, readable text.
#include "storage/notice_log.h"

#include <QtTest>

using namespace kova;

class TestNoticeLog : public QObject {
    Q_OBJECT
private slots:
    void keeps_the_newest_first_up_to_its_capacity();
    void times_are_indian_whatever_the_zone();
    void texts_are_one_readable_line_data();
    void texts_are_one_readable_line();
};

// Adds 55 events to a log that holds 50, so events 1 to 5 drop out, 55 is at the front and 6 at
// the back. Every third event is a failure, which makes 54 one and 55 a success.
void TestNoticeLog::keeps_the_newest_first_up_to_its_capacity() {
    QDateTime now = QDateTime(QDate(2024, 1, 2), QTime(4, 0), Qt::UTC);
    // The clock is captured by reference, so moving `now` in the loop dates the next event.
    NoticeLog log([&now] { return now; });
    QCOMPARE(log.capacity(), size_t(50));
    for (int i = 1; i <= 55; ++i) {
        // The returned reference is read at once, before another add() can change the log.
        const Notice& added = log.add(i % 3 ? NoticeKind::Success : NoticeKind::Failure,
                                      QStringLiteral("event %1").arg(i));
        QCOMPARE(added.text, QStringLiteral("event %1").arg(i));
        now = now.addSecs(1);
    }
    QCOMPARE(log.entries().size(), size_t(50));
    QCOMPARE(log.entries().front().text, QString("event 55"));
    QCOMPARE(log.entries().front().kind, NoticeKind::Success);
    QCOMPARE(log.entries()[1].kind, NoticeKind::Failure); // event 54
    QCOMPARE(log.entries().back().text, QString("event 6"));
    // Events are a second apart, so the times must fall strictly from front to back.
    for (size_t i = 1; i < log.entries().size(); ++i)
        QVERIFY(log.entries()[i - 1].time > log.entries()[i].time);
}

// 04:00:05 UTC plus five and a half hours is 09:30:05 in India. A log that used the machine's zone
// would show New York time here.
void TestNoticeLog::times_are_indian_whatever_the_zone() {
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "America/New_York");
    // Makes the C library read the changed TZ.
    tzset();
    NoticeLog log([] { return QDateTime(QDate(2024, 1, 2), QTime(4, 0, 5), Qt::UTC); });
    const QString text = log.add(NoticeKind::Info, "x").time_text();
    // Written back before the comparison, because a failing QCOMPARE leaves the function at once
    // and New York time would carry over into later tests.
    qputenv("TZ", zone);
    tzset();
    QCOMPARE(text, QString("09:30:05"));
    // Past midnight in India while it is still the day before in UTC.
    NoticeLog late([] { return QDateTime(QDate(2024, 1, 2), QTime(19, 45), Qt::UTC); });
    // 19:45 plus 5:30 passes midnight and gives 01:15.
    QCOMPARE(late.add(NoticeKind::Info, "x").time_text(), QString("01:15:00"));
}

void TestNoticeLog::texts_are_one_readable_line_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "BUY 1 SBIN-EQ (DELIVERY) at market: placed, order 2600107"
                           << "BUY 1 SBIN-EQ (DELIVERY) at market: placed, order 2600107";
    // Each line is trimmed, blank ones are dropped and the rest are joined with a dash.
    QTest::newRow("lines joined") << "Order not placed: SELL 1 SBIN-EQ\n\n  Insufficient funds  \n"
                                  << "Order not placed: SELL 1 SBIN-EQ — Insufficient funds";
    QTest::newRow("blanks collapsed") << "  a \t b  "
                                      << "a b";
    QTest::newRow("JSON answer: its message")
        << R"({"status":false,"message":"Invalid Token","errorCode":"AG8001","data":""})"
        << "Invalid Token";
    // The words may also stand under "errorMsg" when there is no "message".
    QTest::newRow("JSON answer: Sharekhan's error")
        << R"({"status":400,"errorMsg":"RMS: margin exceeds"})"
        << "RMS: margin exceeds";
    // Valid JSON without a message gives a fixed sentence, so raw JSON never reaches the reader.
    QTest::newRow("JSON answer without words") << R"({"status":false,"data":null})"
                                               << "The answer could not be read.";
    QTest::newRow("JSON list") << "[1, 2]"
                               << "The answer could not be read.";
    // Starting with a brace is not enough: text that fails to parse is kept as it is.
    QTest::newRow("braces that are no JSON") << "{x} refused"
                                             << "{x} refused";
}

void TestNoticeLog::texts_are_one_readable_line() {
    QFETCH(QString, text);
    NoticeLog log;
    QTEST(log.add(NoticeKind::Failure, text).text, "shown");
}

QTEST_GUILESS_MAIN(TestNoticeLog)
#include "tst_notice_log.moc"
