/*
 * Tests how the fate of an order is settled, first from the broker's answer and, where that
 * decides nothing, from the order book. The two outcome functions sort an answer into placed,
 * refused or unknown, and find_order_in_book sorts a list of rows into found, not found or
 * unknown. OrderTagger makes the tags by which an order can be recognised in the book. Book rows
 * are dated from one sending time plus a clock skew, so each case can set the broker's clock apart
 * from ours.
 */
#include "broker/order_book.h"
#include "broker/order_worker.h"

#include <QtTest>

#include <set>

using namespace kova;

namespace {

// The request left at 10:00:00 IST by this machine's clock.
const QDateTime sent_at = QDateTime(QDate(2024, 6, 11), QTime(4, 30), Qt::UTC);
// The two tags differ only in their last character, so a match has to compare the whole tag.
const QString our_tag = QStringLiteral("KVAB12CD00LX8Q0ZK");
const QString another_tag = QStringLiteral("KVAB12CD00LX8Q0ZA");

// An Angel One row of script 3045, dated `seconds` after the request by the broker's clock,
// which runs `skew` seconds ahead of ours.
Json angel_row(const char* id, int seconds, const QString& tag = QString(), int skew = 0,
               const char* side = "BUY", const char* qty = "1") {
    // 19800 seconds is India's offset of 5:30. With `seconds` 1 and `skew` 120 the row is dated
    // 10:02:01. The C locale used below keeps the month name English on any machine.
    const QDateTime at = sent_at.addSecs(skew + seconds).toOffsetFromUtc(19800);
    return Json{{"orderid", id},
                {"symboltoken", "3045"},
                {"transactiontype", side},
                {"quantity", qty},
                {"ordertag", to_std(tag)},
                {"orderstatus", "complete"},
                {"updatetime", to_std(QLocale::c().toString(at, "dd-MMM-yyyy HH:mm:ss"))}};
}

// Script and quantity are numbers here, the side is a single letter and the date starts with the
// year, yet the same query texts "3045", "BUY" and "1" have to match. The row has no tag.
Json sharekhan_row(const char* id, int seconds, int skew = 0) {
    const QDateTime at = sent_at.addSecs(skew + seconds).toOffsetFromUtc(19800);
    return Json{{"orderId", id},
                {"scripCode", 3045},
                {"buySell", "B"},
                {"orderQty", 1},
                {"orderStatus", "Fully Executed"},
                {"orderDateTime", to_std(at.toString("yyyy-MM-dd HH:mm:ss.0"))}};
}

} // namespace

class TstOrderBook : public QObject {
    Q_OBJECT
private slots:
    // What the book says of an order whose request went unanswered.
    void lookup_data() {
        QTest::addColumn<Json>("rows");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<int>("skew");       // the broker's clock ahead of ours, in seconds
        QTest::addColumn<bool>("dated");     // the broker said its time
        QTest::addColumn<bool>("after");     // the book was read after the deadline
        QTest::addColumn<QString>("others"); // order ids journaled for other orders
        QTest::addColumn<QString>("result"); // "found:<id>", "not found", "unknown"

        // The tag outranks the time: A1 is ten minutes too early and A2 fits, but A1 carries our
        // tag.
        QTest::newRow("tag found, whatever its time")
            << Json::array({angel_row("A1", -600, our_tag), angel_row("A2", 2)}) << our_tag << 0
            << true << true << ""
            << "found:A1";
        // A1's foreign tag shows that this book keeps tags, so a row without ours can't be our
        // order. A2 is not picked even though its time fits.
        QTest::newRow("tag absent where the broker keeps tags")
            << Json::array({angel_row("A1", -30, another_tag), angel_row("A2", 2)}) << our_tag << 0
            << true << true << ""
            << "not found";
        // Before the deadline the order may still turn up, so its absence proves nothing.
        QTest::newRow("tag absent, the book read too early")
            << Json::array({angel_row("A1", -30, another_tag)}) << our_tag << 0 << true << false
            << ""
            << "unknown";
        // No row has a tag, so the search falls back to script, side, quantity and time. A1 fits
        // at two seconds; A0 is ten minutes too early.
        QTest::newRow("no tags kept: the one candidate")
            << Json::array({angel_row("A1", 2), angel_row("A0", -600)}) << our_tag << 0 << true
            << true << ""
            << "found:A1";
        // A1 fits, but its id is already journaled for another order, which leaves no candidate.
        QTest::newRow("the candidate is another order's")
            << Json::array({angel_row("A1", 2)}) << QString() << 0 << true << true << "A1"
            << "not found";
        // Both rows fit and nothing tells them apart, so neither is picked.
        QTest::newRow("two candidates") << Json::array({angel_row("A1", 2), angel_row("A2", 4)})
                                        << QString() << 0 << true << true << ""
                                        << "unknown";
        QTest::newRow("an earlier order 20 s before is not this one")
            << Json::array({angel_row("A1", -20)}) << QString() << 0 << true << true << ""
            << "not found";
        // The broker's clock reads 10:02:12 when ours reads 10:00:12. Taking off those 120 seconds
        // puts A1, dated 10:02:01, one second after the request.
        QTest::newRow("broker clock 2 minutes ahead")
            << Json::array({angel_row("A1", 1, QString(), 120)}) << QString() << 120 << true << true
            << ""
            << "found:A1";
        // A1 is dated 09:58:01, which looks like an order from before the request until the skew
        // is taken off. A0 is still 30 seconds too early after the same correction.
        QTest::newRow("broker clock 2 minutes behind")
            << Json::array({angel_row("A1", 1, QString(), -120), angel_row("A0", -30, {}, -120)})
            << QString() << -120 << true << true << ""
            << "found:A1";
        QTest::newRow("other side and quantity are other orders")
            << Json::array(
                   {angel_row("A1", 1, {}, 0, "SELL"), angel_row("A2", 1, {}, 0, "BUY", "5")})
            << QString() << 0 << true << true << ""
            << "not found";
        // Without the broker's time the skew is unknown, so the row's date can neither confirm nor
        // rule out the order.
        QTest::newRow("broker time unknown, a candidate")
            << Json::array({angel_row("A1", 1)}) << QString() << 0 << false << true << ""
            << "unknown";
        // The side already rules the row out, so the missing clock does not matter.
        QTest::newRow("broker time unknown, nothing of the script")
            << Json::array({angel_row("A1", 1, {}, 0, "SELL")}) << QString() << 0 << false << true
            << ""
            << "not found";
        // The row has no time and no quantity. What it does say fits, so it can't be ruled out,
        // nor is it enough to claim the order.
        QTest::newRow("undated candidate")
            << Json::array(
                   {Json{{"orderid", "A1"}, {"symboltoken", "3045"}, {"transactiontype", "BUY"}}})
            << QString() << 0 << true << true << ""
            << "unknown";
        QTest::newRow("none, read after the deadline")
            << Json::array() << our_tag << 0 << true << true << ""
            << "not found";
        QTest::newRow("none, read before the deadline")
            << Json::array() << QString() << 0 << true << false << ""
            << "unknown";
        // A null value counts as an empty book, unlike JSON of another type, which is refused with
        // an exception.
        QTest::newRow("no book at all") << Json() << QString() << 0 << true << true << ""
                                        << "not found";
        // With the skew taken off, S1 falls 3 seconds after the request and S0 40 seconds before
        // it.
        QTest::newRow("Sharekhan: the one candidate, clock behind")
            << Json::array({sharekhan_row("S1", 3, -120), sharekhan_row("S0", -40, -120)})
            << QString() << -120 << true << true << ""
            << "found:S1";
    }
    void lookup() {
        QFETCH(Json, rows);
        QFETCH(QString, tag);
        QFETCH(int, skew);
        QFETCH(bool, dated);
        QFETCH(bool, after);
        QFETCH(QString, others);
        QFETCH(QString, result);
        // The book is read twelve seconds after sending, by our clock.
        const QDateTime read_at = sent_at.addSecs(12);
        std::set<QString> other_ids;
        if (!others.isEmpty())
            other_ids.insert(others);
        // The skew is not passed as such: the query gets the reading time by both clocks, and
        // their difference gives it. An invalid QDateTime stands for a broker that did not say its
        // time.
        const OrderLookup found =
            find_order_in_book(rows, BookQuery{"3045", "BUY", "1", tag, sent_at,
                                               dated ? read_at.addSecs(skew) : QDateTime(), read_at,
                                               after, other_ids});
        const QString got = found.result == OrderLookup::Result::Found ? "found:" + found.order_id
                            : found.result == OrderLookup::Result::NotFound ? "not found"
                                                                            : "unknown";
        QCOMPARE(got, result);
        // The explanation is filled in exactly when the result is unknown.
        QCOMPARE(found.why.isEmpty(), found.result != OrderLookup::Result::Unknown);
    }

    // A book that is not a list must not pass for an empty one, which after the deadline would
    // mean "not found".
    void book_that_is_no_list_is_refused() {
        QVERIFY_EXCEPTION_THROWN(
            find_order_in_book(Json("text"),
                               BookQuery{"3045", "BUY", "1", {}, sent_at, {}, {}, true, {}}),
            std::runtime_error);
    }

    // Only the broker's own success or refusal is an outcome; everything else is looked up.
    void order_answers_data() {
        // Chooses which broker's function reads the answer.
        QTest::addColumn<bool>("angel");
        QTest::addColumn<Json>("answer");
        QTest::addColumn<int>("http");
        QTest::addColumn<QString>("result"); // "placed:<id>", "refused:<reason>", "unknown"
        // One broker's status is a boolean, the other's a number. The gateway body has neither, so
        // it says nothing about the order.
        const Json angel_ok{{"status", true}, {"data", {{"orderid", "2406"}}}};
        const Json angel_no{{"status", false}, {"message", "Insufficient funds"}};
        const Json sk_ok{{"status", 200}, {"data", {{"orderId", "9042"}}}};
        const Json sk_no{{"status", 400}, {"message", "Invalid quantity"}};
        const Json gateway{{"message", "Endpoint request timed out"}};
        QTest::newRow("angel: 200 success") << true << angel_ok << 200 << "placed:2406";
        // A bare text can be the order id itself, but the two-letter text further down is not
        // accepted as one.
        QTest::newRow("angel: order id text")
            << true << Json("2406000042") << 200 << "placed:2406000042";
        QTest::newRow("angel: 200 refusal")
            << true << angel_no << 200 << "refused:Insufficient funds";
        QTest::newRow("angel: 400 refusal")
            << true << angel_no << 400 << "refused:Insufficient funds";
        // A false "success" serves as a refusal just as a false "status" does.
        QTest::newRow("angel: token refusal")
            << true
            << Json{{"success", false}, {"message", "Invalid Token"}, {"errorCode", "AG8001"}}
            << 401 << "refused:Invalid Token";
        // Same HTTP status as the row above, but without the broker's flag the message alone is no
        // refusal.
        QTest::newRow("angel: 401 without the envelope")
            << true << Json{{"message", "Unauthorized"}} << 401 << "unknown";
        // These statuses leave open whether the order went through. Even a body that reads as a
        // refusal gives unknown, so the order is looked up instead of being taken as failed.
        for (int status : {408, 429, 500, 502, 504}) {
            QTest::addRow("angel: %d with a refusal's body", status)
                << true << angel_no << status << "unknown";
            QTest::addRow("sharekhan: %d with a refusal's body", status)
                << false << sk_no << status << "unknown";
        }
        QTest::newRow("angel: 504 gateway body") << true << gateway << 504 << "unknown";
        QTest::newRow("angel: 200 gateway body") << true << gateway << 200 << "unknown";
        // The text "true" is not the boolean, and there is no order id either.
        QTest::newRow("angel: status as text")
            << true << Json{{"status", "true"}} << 200 << "unknown";
        QTest::newRow("angel: two-letter text") << true << Json("AB") << 200 << "unknown";
        QTest::newRow("angel: list") << true << Json::array() << 200 << "unknown";
        QTest::newRow("sharekhan: 200 success") << false << sk_ok << 200 << "placed:9042";
        // "responseCode" may stand in for "status", and its value may be text.
        QTest::newRow("sharekhan: responseCode success")
            << false << Json{{"responseCode", "200"}, {"data", {{"orderId", "9043"}}}} << 200
            << "placed:9043";
        QTest::newRow("sharekhan: 400 refusal")
            << false << sk_no << 400 << "refused:Invalid quantity";
        // An id of "0" is no order in spite of the success status; the reason beside it makes this
        // a refusal. Without a reason, as in the next row, the outcome stays unknown.
        QTest::newRow("sharekhan: 200, id 0 with a reason")
            << false
            << Json{{"status", 200}, {"data", {{"orderId", "0"}, {"errormsg", "RMS: Margin"}}}}
            << 200 << "refused:RMS: Margin";
        QTest::newRow("sharekhan: 200, id 0 without a reason")
            << false << Json{{"status", 200}, {"data", {{"orderId", "0"}}}} << 200 << "unknown";
        QTest::newRow("sharekhan: 504 gateway body") << false << gateway << 504 << "unknown";
        QTest::newRow("sharekhan: 200 gateway body") << false << gateway << 200 << "unknown";
        QTest::newRow("sharekhan: empty record") << false << Json::object() << 200 << "unknown";
    }
    void order_answers() {
        QFETCH(bool, angel);
        QFETCH(Json, answer);
        QFETCH(int, http);
        QFETCH(QString, result);
        // The HTTP status goes in with the body, since the same body can mean a refusal under 400
        // and nothing certain under 504.
        const OrderOutcome o =
            angel ? angel_order_outcome(answer, http) : sharekhan_order_outcome(answer, http);
        const QString got = o.kind == OrderOutcome::Kind::Placed    ? "placed:" + o.order_id
                            : o.kind == OrderOutcome::Kind::Refused ? "refused:" + o.reason
                                                                    : "unknown";
        QCOMPARE(got, result);
    }

    // Each order's tag is its own, of the form the broker takes, and says which run made it.
    void tags_are_unique_and_fit_the_broker() {
        qint64 now = 1'718'080'200'000;
        // Both taggers share one clock by reference, so their different prefixes can't come from
        // the time alone.
        OrderTagger tagger([&now] { return now; });
        OrderTagger other_run([&now] { return now; });
        std::set<QString> seen;
        for (int i = 0; i < 50; ++i) {
            const QString tag = tagger.next(); // the clock stands still: still unique
            // Keeps the tag within 19 characters.
            QVERIFY(tag.size() < 20);
            QVERIFY(OrderTagger::is_client_tag(tag));
            QVERIFY(tag.startsWith(tagger.run_prefix()));
            // insert() reports false in `second` when the tag was seen before.
            QVERIFY(seen.insert(tag).second);
        }
        // Going back to an earlier time must not bring back a tag already given out.
        now -= 5000; // a clock set back
        QVERIFY(seen.insert(tagger.next()).second);
        QVERIFY(tagger.run_prefix() != other_run.run_prefix());
        // Since the prefix names the run, a tag from another run must not start with ours.
        QVERIFY(!other_run.next().startsWith(tagger.run_prefix()));
        // In turn: empty, the bare prefix, lower case, a wrong prefix, 16 characters and 18. The
        // form accepted elsewhere in this file has 17.
        for (const char* text : {"", "KV", "kvab12cd00lx8q0zk", "XXAB12CD00LX8Q0ZK",
                                 "KVAB12CD00LX8Q0Z", "KVAB12CD00LX8Q0ZK1"})
            QVERIFY2(!OrderTagger::is_client_tag(QString::fromLatin1(text)), text);
    }
};

QTEST_GUILESS_MAIN(TstOrderBook)
#include "tst_order_book.moc"
