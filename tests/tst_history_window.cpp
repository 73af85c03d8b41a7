/*
 * Plays whole history conversations against a real main window and compares the texts it sends
 * back. In the first test a loopback WebSocket server hands out tasks and a fake broker supplies
 * candles or a refusal; in the second the demo server does the asking and judges each answer
 * itself. Both tests put their broker addresses into the process-wide settings before the window
 * exists, then connect, open the dashboard and wait for answers with time limits. The expected
 * texts come from the same protocol builder and candle functions as the application's, so the
 * comparison is exact down to order and wording.
 */
#include "app/main_window.h"
#include "broker/http_transport.h"
#include "history/candle_synthesis.h"
#include "link/protocol.h"
#include "storage/app_settings.h"
#include "storage/json_text.h"
#include "storage/log.h"
#include "tests/support/broker_test_data.h"
#include "tests/support/dashboard_driver.h"
#include "tests/support/fake_broker.h"
#include "tests/support/loopback_ws_server.h"
#include "tests/support/window_fixture.h"
#include "tests/support/window_test_main.h"
#include "tools/demo_server/demo_server.h"

#include <QtTest>

#include <chrono>
#include <memory>
#include <string>

using namespace std::chrono_literals;
using namespace kova;
using kova::test::FakeBroker;
using Reply = FakeBroker::Reply;

namespace {

// A trading morning of one-minute candles from 09:15, newest first as some answers come.
Json morning_candles() {
    // The loop covers minutes 555 to 604, so there are 50 candles, the last at 10:04. Inserting
    // each row at the front reverses them, which gives the code under test something to sort.
    Json rows = Json::array();
    for (int m = 9 * 60 + 15; m < 10 * 60 + 5; ++m) {
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "2024-03-11T%02d:%02d:00+05:30", m / 60, m % 60);
        // Prices vary with the minute so that merged candles differ from each other. At 09:15, m
        // is 555 and p is 802, giving 802, 803.25, 801.25, 802.5 and a last value of 5550.
        const double p = 800 + (m % 7) - (m % 3) * 0.5;
        rows.insert(rows.begin(), Json::array({stamp, p, p + 1.25, p - 0.75, p + 0.5, m * 10}));
    }
    return rows;
}

// The row is a Json value, not an int, because the server may label a task with a number or a
// string and expects the same kind back.
std::string answer_text(const Json& row, const Json& data, bool success) {
    return to_wire_text(protocol::build_history_task_response(row, data, success));
}

} // namespace

// The server's history work through the real window: the link delivers it, the stored
// Angel One credentials reach the broker, the answers come back over the link.
class TestHistoryWindow : public QObject {
    Q_OBJECT
private slots:
    void batch_and_single_request_are_answered();
    void demo_server_finds_every_answer_well_formed();
};

void TestHistoryWindow::batch_and_single_request_are_answered() {
    FakeBroker broker;
    QVERIFY(broker.start());
    AppSettings s = AppSettings::defaults();
    // Both broker roots point at the fake one, so a request routed to the wrong broker would still
    // stay on this machine.
    s.angelone_api_root = broker.root();
    s.sharekhan_api_root = broker.root();
    AppSettings::replace_current(s);
    HttpTransport::set_default_timeout(10s);

    const Json candles = morning_candles();
    // The handler keeps its own copy of the candles. Token "2" is the single failing instrument,
    // and it fails on every request, so a retry cannot rescue it.
    broker.set_handler("POST", FakeBroker::angel_candles, [candles](const FakeBroker::Request& r) {
        const std::string token = r.json().value("symboltoken", "");
        if (token == "2")
            return Reply::json({{"status", false}, {"message", "no such token"}});
        return Reply::json({{"status", true}, {"message", "SUCCESS"}, {"data", candles}});
    });

    test::WindowFixture fx;
    const QString mobile = "98765";
    test::LoopbackWsServer server;
    QVERIFY(server.listen());
    auto w = fx.make_window([](MainWindow::Options& o) {
        o.run_order_worker = false;
        o.history_timings.pause = 1ms;
        o.history_timings.rate_limited_pause = 5ms;
    });
    test::DashboardDriver drive(*w);
    QVERIFY2(drive.store_broker_record(mobile, test::angel_record), qPrintable(drive.error()));
    QVERIFY2(drive.connect("127.0.0.1:" + QString::number(server.port())),
             qPrintable(drive.error()));
    QTRY_COMPARE_WITH_TIMEOUT(server.client_count(), 1, 5000);
    QVERIFY2(drive.open_dashboard_with_answer(
                 mobile, test::DashboardDriver::accepted(mobile, "Asha", "ANGELONE")),
             qPrintable(drive.error()));
    QTRY_VERIFY_WITH_TIMEOUT(server.received_texts().size() >= 2, 5000); // audit, broker sync
    // The texts and requests of the login phase are dropped here, after the wait above has seen
    // them arrive. Otherwise the exact counts and the indexes into the fetches below would be off.
    server.clear_received();
    broker.clear_requests();

    // The middle task fails twice, so its error comes after the others.
    server.send_text(
        R"({"type": "process_history_tasks", "data": [)"
        R"({"server_row_index": 101, "list_id": "KOVA/INV/NSE/1/1", "exchange": "NSE", )"
        R"("interval": "ONE_MINUTE", "synthesis": "YES", "target_interval": "15minute"}, )"
        R"({"server_row_index": 102, "list_id": "KOVA/INV/NSE/2", "interval": "ONE_MINUTE"}, )"
        R"({"server_row_index": "r-103", "list_id": "KOVA/INTRA/NFO/1/3", "exchange": "NFO", )"
        R"("interval": "ONE_MINUTE", "synthesis": true, "target_interval": "none"}]})");

    Json merged = candles;
    const Json fifteen = synthesize_candles(merged, "15minute");
    QCOMPARE(fifteen.size(), std::size_t(4)); // 09:15, 09:30, 09:45, 10:00
    // The third task asks for synthesis with target "none", which must yield the one-minute
    // candles unmerged but oldest first. Sorting changes its argument, hence the copy.
    Json sorted = candles;
    sort_by_timestamp(sorted);
    // Row 102 is sent second but answered last, since its error is held back until the retry has
    // failed as well.
    const QStringList expected{
        QString::fromStdString(answer_text(101, fifteen, true)),
        QString::fromStdString(answer_text("r-103", sorted, true)),
        QString::fromStdString(answer_text(102, "No Data / Empty List", false)),
    };
    QTRY_COMPARE_WITH_TIMEOUT(server.received_texts().size(), 3, 10000);
    QCOMPARE(server.received_texts(), expected);

    const auto fetches = broker.requests_to("POST", FakeBroker::angel_candles);
    // Three tasks and one retry make four fetches. The order is 101, 102, r-103, 102, so index 2
    // is the NFO task and index 3 the second try for token "2".
    QCOMPARE(fetches.size(), std::size_t(4));
    for (const auto& r : fetches) {
        QCOMPARE(r.header("Authorization"), std::string("Bearer angel-jwt-token-1"));
        QCOMPARE(r.header("X-PrivateKey"), std::string("angel-api-key-1"));
    }
    QCOMPARE(fetches[2].json().value("exchange", ""), std::string("NFO"));
    QCOMPARE(fetches[3].json().value("symboltoken", ""), std::string("2"));

    // A single request is answered once, never retried.
    server.clear_received();
    server.send_text(R"({"type": "fetch_history_request", "server_row_index": 7, )"
                     R"("list_id": "KOVA/INV/NSE/1/2"})");
    QTRY_COMPARE_WITH_TIMEOUT(server.received_texts().size(), 1, 10000);
    // The same broker refusal reads "Null" for a single request and "Empty List" for a batch task,
    // so the two paths cannot share one error text.
    QCOMPARE(server.received_texts().first(),
             QString::fromStdString(answer_text(7, "No Data / Null", false)));
}

// What a new user sees with the demo server's history traffic: the demo account has no broker
// credentials, so single requests go unanswered and batch tasks come back as errors after
// their retry, every answer in the shape the server expects.
void TestHistoryWindow::demo_server_finds_every_answer_well_formed() {
    // Nothing listens there: every broker request fails at once.
    AppSettings s = AppSettings::defaults();
    s.angelone_api_root = "http://127.0.0.1:9";
    s.sharekhan_api_root = "http://127.0.0.1:9";
    AppSettings::replace_current(s);

    test::WindowFixture fx;
    demo::DemoOptions options;
    // Port 0 lets the system pick a free port, which is read back from the server once it listens.
    options.port = 0;
    options.tick_ms = 200;
    options.history = true;
    options.history_every_ms = 150;
    options.seed = 5;
    options.users_file = fx.work_path("demo_users.json");
    demo::DemoServer server(options);
    QVERIFY(server.listen());
    QStringList good;
    QStringList bad;
    // The lists are filled while the waiting macro below runs the event loop. Malformed answers
    // are kept with their summaries so that a failure can print them.
    connect(
        &server, &demo::DemoServer::history_answer_checked, this,
        [&](bool well_formed, const QString& summary) { (well_formed ? good : bad) << summary; });

    // Capturing starts before the window is built, so nothing the window logs is missed.
    LogCapture log;
    auto w = fx.make_window([](MainWindow::Options& o) {
        o.run_order_worker = false;
        o.history_timings.pause = 1ms;
        o.history_timings.rate_limited_pause = 5ms;
    });
    test::DashboardDriver drive(*w);
    QVERIFY2(drive.open_dashboard("127.0.0.1:" + QString::number(server.port()), demo::kDemoMobile,
                                  demo::kDemoPassword),
             qPrintable(drive.error()));

    QTRY_VERIFY_WITH_TIMEOUT(good.size() >= 6, 20000);
    QVERIFY2(bad.isEmpty(), qPrintable(bad.join("; ")));
    for (const QString& summary : good)
        QCOMPARE(summary, QString("error: No Data / Empty List"));
    // The answers carry only the general error text. That credentials were the cause shows in the
    // log alone.
    QVERIFY(log.count("HISTORY ERROR: Missing Credentials") >= 1);
}

// A Q_OBJECT class defined in a .cpp file needs its moc output included after the class, as on the
// last line.
KOVA_WINDOW_TEST_MAIN(TestHistoryWindow)
#include "tst_history_window.moc"
