// The modify and cancel requests without a window: what is checked before anything is sent,
// what each broker receives, and what the user and the journal are told.
#include "broker/http_transport.h"
#include "broker/order_update.h"
#include "storage/app_settings.h"
#include "storage/json_store.h"
#include "storage/order_journal.h"
#include "tests/support/broker_test_data.h"
#include "tests/support/fake_broker.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using namespace kova;
using kova::test::angel_record;
using kova::test::FakeBroker;

// One fake broker serves all the tests, so a test that counts requests first clears those left by
// earlier ones.
class TestOrderUpdate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void angel_modify_goes_to_the_order_exchange_and_product_data();
    void angel_modify_goes_to_the_order_exchange_and_product();
    void modify_is_checked_before_it_is_sent_data();
    void modify_is_checked_before_it_is_sent();
    void answers_in_plain_words_data();
    void answers_in_plain_words();
    void refusals_are_told_and_journaled();

private:
    std::unique_ptr<FakeBroker> broker_;
};

// Qt Test runs this once, ahead of the other tests. The settings have to point at the broker after
// it has started and before any request is made, because its address is read from it here.
void TestOrderUpdate::initTestCase() {
    broker_ = std::make_unique<FakeBroker>();
    QVERIFY(broker_->start());
    AppSettings s = AppSettings::defaults();
    s.angelone_api_root = broker_->root();
    AppSettings::replace_current(s);
    HttpTransport::set_default_timeout(3s);
}

void TestOrderUpdate::angel_modify_goes_to_the_order_exchange_and_product_data() {
    QTest::addColumn<QString>("exchange");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("sent_exchange");
    QTest::addColumn<QString>("sent_product");
    QTest::newRow("BSE delivery order") << "BSE"
                                        << "DELIVERY"
                                        << "BSE"
                                        << "DELIVERY";
    QTest::newRow("NFO carry-forward order") << "NFO"
                                             << "CARRYFORWARD"
                                             << "NFO"
                                             << "CARRYFORWARD";
    // A row that names neither exchange nor product still has to give a complete request, so NSE
    // and INTRADAY are filled in. The two rows above show that values which are given pass through
    // unchanged.
    QTest::newRow("row without them") << ""
                                      << ""
                                      << "NSE"
                                      << "INTRADAY";
}

void TestOrderUpdate::angel_modify_goes_to_the_order_exchange_and_product() {
    QFETCH(QString, exchange);
    QFETCH(QString, product);
    // The check below wants exactly one modify request, so those left by earlier rows have to go
    // first.
    broker_->clear_requests();
    SessionState session;
    // The session needs both the broker's name and the record stored under "broker_config". The
    // store is kept in memory, so nothing is left on disk.
    session.set_user_broker(QStringLiteral("ANGELONE"));
    auto store = JsonStore::in_memory();
    store->put("broker_config", angel_record);
    session.set_user_store(store);
    QStringList boxes;
    int refreshes = 0;
    // The hooks write into local variables by reference, and the checks follow right after the
    // call. Both boxes and refreshes must therefore be complete by the time process_order_update
    // returns.
    OrderUpdateHooks hooks{[&boxes](BoxKind, const QString& title, const QString& text) {
                               boxes << title + ": " + text;
                           },
                           [&refreshes] { ++refreshes; }};

    process_order_update(
        session,
        OrderUpdateRequest{"MODIFY", "201", "7", "511.5", "3045", "SBIN-EQ", exchange, product},
        hooks);

    const auto sent = broker_->requests_to("POST", FakeBroker::angel_modify_order);
    QCOMPARE(sent.size(), size_t(1));
    // A field missing from the request reads as an empty string here, so it fails the comparison
    // instead of throwing.
    const Json body = sent[0].json();
    // QTEST compares with the named column of the current row, which is why the two expected
    // values are not fetched above.
    QTEST(QString::fromStdString(body.value("exchange", "")), "sent_exchange");
    QTEST(QString::fromStdString(body.value("producttype", "")), "sent_product");
    QCOMPARE(QString::fromStdString(body.value("ordertype", "")), QString("LIMIT"));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0], QString("Order Update: Order 201 modified: 7 at 511.5"));
    // A change that went through refreshes the list exactly once and shows a single box.
    QCOMPARE(refreshes, 1);
}

// A new quantity or price that the broker could read otherwise never leaves.
void TestOrderUpdate::modify_is_checked_before_it_is_sent_data() {
    QTest::addColumn<QString>("qty");
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("why"); // "" lets it go
    QTest::newRow("whole quantity, price") << "10"
                                           << "155.50"
                                           << "";
    // The value counts, not the spelling: "10.0" is a whole number and passes, while "1.5" is not.
    // Zero has words of its own, apart from those for text that is no whole number.
    QTest::newRow("quantity with a zero fraction") << "10.0"
                                                   << "155"
                                                   << "";
    QTest::newRow("zero quantity") << "0"
                                   << "155.50"
                                   << "Qty Required";
    QTest::newRow("fraction of a share") << "1.5"
                                         << "155.50"
                                         << "not a positive whole number";
    // One above the limit of 100000 that the test passes in.
    QTest::newRow("over the maximum") << "100001"
                                      << "155.50"
                                      << "above the maximum";
    QTest::newRow("letters") << "ten"
                             << "155.50"
                             << "not a positive whole number";
    QTest::newRow("zero price") << "10"
                                << "0"
                                << "not a positive number";
    QTest::newRow("negative price") << "10"
                                    << "-5"
                                    << "not a positive number";
    QTest::newRow("price of letters") << "10"
                                      << "abc"
                                      << "not a positive number";
}
void TestOrderUpdate::modify_is_checked_before_it_is_sent() {
    QFETCH(QString, qty);
    QFETCH(QString, price);
    QFETCH(QString, why);
    // Only the check is called, without session or broker. An empty answer means that the change
    // may be sent, and any other text is the reason it may not.
    const QString got = modify_refusal(qty, price, 100000);
    if (why.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.contains(why), qPrintable(got));
}

// What the brokers' answers to a modify or cancel say, in plain words.
void TestOrderUpdate::answers_in_plain_words_data() {
    QTest::addColumn<bool>("angel");
    QTest::addColumn<Json>("answer");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("reason");
    QTest::newRow("angel: done") << true << Json{{"status", true}, {"data", {{"orderid", "201"}}}}
                                 << true << "";
    QTest::newRow("angel: refused")
        << true << Json{{"status", false}, {"message", "Order not found"}} << false
        << "Order not found";
    // An array has no status or message to read. It has to count as refused, with a fixed text in
    // place of the missing reason.
    QTest::newRow("angel: no words") << true << Json::array() << false << "no reason given";
    QTest::newRow("sharekhan: done")
        << false << Json{{"status", 200}, {"data", {{"orderId", "201"}}}} << true << "";
    // Status 200 alone is not enough for this broker: an errormsg inside the data turns the same
    // status into a refusal, and its text becomes the reason.
    QTest::newRow("sharekhan: refused in data")
        << false << Json{{"status", 200}, {"data", {{"errormsg", "RMS: price out of range"}}}}
        << false << "RMS: price out of range";
    QTest::newRow("sharekhan: refused")
        << false << Json{{"status", 400}, {"message", "Invalid order"}} << false << "Invalid order";
}
void TestOrderUpdate::answers_in_plain_words() {
    QFETCH(bool, angel);
    QFETCH(Json, answer);
    // The two brokers report success differently, one with a true or false status and the other
    // with a number, so each has its own reader. Both give the same kind of outcome.
    const UpdateOutcome o = angel ? angel_update_outcome(answer) : sharekhan_update_outcome(answer);
    QTEST(o.done, "done");
    QTEST(o.reason, "reason");
}

// A refused or unchecked change is said in words, journaled with its outcome, and a bad one is
// never sent.
void TestOrderUpdate::refusals_are_told_and_journaled() {
    // Without this, requests from earlier tests would spoil the check below that nothing was sent.
    broker_->clear_requests();
    QTemporaryDir dir;
    SessionState session;
    session.set_user_broker(QStringLiteral("ANGELONE"));
    // The journal is kept by this number, and the last check reads it back with the same one.
    session.set_user_mobile(QStringLiteral("98765"));
    auto store = JsonStore::in_memory();
    store->put("broker_config", angel_record);
    session.set_user_store(store);
    session.set_journal(std::make_shared<OrderJournal>(dir.path()));
    QStringList boxes;
    // The kind of box is put in front of the text, so a warning shown as plain information would
    // fail. The refresh hook is left empty here, and the cancel that succeeds has to manage
    // without it.
    OrderUpdateHooks hooks{[&boxes](BoxKind kind, const QString& title, const QString& text) {
                               boxes << QString::number(int(kind)) + ' ' + title + ": " + text;
                           },
                           {}};

    // Quantity 0 is turned down before a request is made, so the broker's list must still be
    // empty. It is checked here, before the cancels add to it.
    process_order_update(
        session, OrderUpdateRequest{"MODIFY", "201", "0", "511.5", "3045", "SBIN-EQ", "", ""},
        hooks);
    QCOMPARE(broker_->requests().size(), size_t(0));
    // A queued reply is used once: the cancel of order 202 gets this refusal, and that of 203 gets
    // the broker's usual answer.
    broker_->queue_reply("POST", FakeBroker::angel_cancel_order,
                         FakeBroker::Reply::json(Json{{"status", false},
                                                      {"message", "Order already completed"},
                                                      {"errorcode", "AB4001"}}));
    process_order_update(
        session, OrderUpdateRequest{"CANCEL", "202", "0", "0", "3045", "SBIN-EQ", "", "", "BUY"},
        hooks);
    process_order_update(
        session, OrderUpdateRequest{"CANCEL", "203", "0", "0", "3045", "SBIN-EQ", "", "", "BUY"},
        hooks);
    const QString warning = QString::number(int(BoxKind::Warning));
    const QString info = QString::number(int(BoxKind::Information));
    // The user is told of all three changes in the order they were asked for: not sent, refused by
    // the broker, and done.
    QCOMPARE(boxes, (QStringList{warning + " Order Update: Modify not sent: Qty Required",
                                 warning + " Order Update: Cancel refused: Order already completed",
                                 info + " Order Update: Order 203 cancelled"}));
    QStringList events;
    for (const JournalEntry& e : session.journal()->read("98765"))
        events << e.event + ' ' + e.order_id + ' ' + e.detail;
    // Every outcome is journaled, also that of the change which was not sent, and there the detail
    // says so. The successful cancel has no detail, which leaves the space at the end of the last
    // string.
    QCOMPARE(events, (QStringList{"modify_failed 201 not sent: Qty Required",
                                  "cancel_failed 202 Order already completed", "cancelled 203 "}));
}

QTEST_MAIN(TestOrderUpdate)
#include "tst_order_update.moc"
