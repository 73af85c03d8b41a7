// The modify and cancel request without a window: what Angel One receives for an order whose
// row does or does not know its own exchange and product.
#include "broker/http_transport.h"
#include "broker/order_update.h"
#include "storage/app_settings.h"
#include "storage/json_store.h"
#include "tests/support/broker_test_data.h"
#include "tests/support/fake_broker.h"

#include <QtTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using namespace kova;
using kova::test::angel_record;
using kova::test::FakeBroker;

class TestOrderUpdate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void angel_modify_goes_to_the_order_exchange_and_product_data();
    void angel_modify_goes_to_the_order_exchange_and_product();

private:
    std::unique_ptr<FakeBroker> broker_;
};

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
    QTest::newRow("row without them") << ""
                                      << ""
                                      << "NSE"
                                      << "INTRADAY";
}

void TestOrderUpdate::angel_modify_goes_to_the_order_exchange_and_product() {
    QFETCH(QString, exchange);
    QFETCH(QString, product);
    broker_->clear_requests();
    SessionState session;
    session.set_user_broker(QStringLiteral("ANGELONE"));
    auto store = JsonStore::in_memory();
    store->put("broker_config", angel_record);
    session.set_user_store(store);
    QStringList boxes;
    int refreshes = 0;
    OrderUpdateHooks hooks{[&boxes](MessagePresenter::Kind, const QString& title,
                                    const QString& text) { boxes << title + ": " + text; },
                           [&refreshes] { ++refreshes; }};

    process_order_update(
        session,
        OrderUpdateRequest{"MODIFY", "201", "7", "511.5", "3045", "SBIN-EQ", exchange, product},
        hooks);

    const auto sent = broker_->requests_to("POST", FakeBroker::angel_modify_order);
    QCOMPARE(sent.size(), size_t(1));
    const Json body = sent[0].json();
    QTEST(QString::fromStdString(body.value("exchange", "")), "sent_exchange");
    QTEST(QString::fromStdString(body.value("producttype", "")), "sent_product");
    QCOMPARE(QString::fromStdString(body.value("ordertype", "")), QString("LIMIT"));
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes[0].startsWith("Order Update: Modify Status: "));
    QCOMPARE(refreshes, 1);
}

QTEST_MAIN(TestOrderUpdate)
#include "tst_order_update.moc"
