/*
 * Runs HistoryTasks against a scripted broker and compares the ordered trace of its work with an
 * expected list. Outcomes queued in Script by scrip code are used up by FakeAdapter, and its
 * fetches land in the same Recorder as the sent messages and the pauses, so one string list shows
 * both what happened and in which order. Harness wires these together with a sleep that only
 * records its length, which lets the batch tests check pauses without waiting. The last two tests
 * build their own service, because they run it on worker threads and need pauses that take real
 * time.
 */
#include "broker/broker_error.h"
#include "history/history_tasks.h"
#include "link/session_state.h"
#include "storage/json_store.h"
#include "storage/log.h"
#include "tests/support/broker_test_data.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kova;
using namespace std::chrono_literals;

namespace {

// What the fake broker does for one fetch.
struct Outcome {
    // Nothing is the default, so the empty braces in nothing() already mean a fetch without an
    // answer.
    enum Kind { Answer, Nothing, Fail } kind = Nothing;
    Json answer;
    std::string error;
};
Outcome answer(Json a) {
    return {Outcome::Answer, std::move(a), {}};
}
Outcome nothing() {
    return {};
}
Outcome fail(std::string text) {
    return {Outcome::Fail, Json(), std::move(text)};
}

// Everything the service did, in order, from every thread.
class Recorder {
public:
    void add(std::string event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Returns a copy made under the lock, so a caller can walk the events while other threads keep
    // adding to the recorder.
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Locks only through events(). Taking mutex_ here as well would deadlock, since std::mutex
    // cannot be locked twice by one thread.
    QStringList list() const {
        QStringList out;
        for (const std::string& e : events())
            out << QString::fromStdString(e);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Outcomes by scrip code, taken in order; a code without any left answers nothing.
struct Script {
    std::mutex mutex;
    std::map<QString, std::deque<Outcome>> outcomes;
    // Looking up an unknown code creates an empty queue, which then answers nothing. Tests fill
    // outcomes without taking the mutex, so that has to be finished before a worker is started.
    Outcome next(const QString& code) {
        std::lock_guard<std::mutex> lock(mutex);
        auto& q = outcomes[code];
        if (q.empty())
            return nothing();
        // Copied before the pop, because pop_front destroys the element that front() refers to.
        Outcome o = q.front();
        q.pop_front();
        return o;
    }
};

// Holds no state of its own: script and recorder are shared, so when a retry builds a fresh
// adapter it still gets the next outcome in the queue rather than the first one again.
class FakeAdapter : public HistoryAdapter {
public:
    FakeAdapter(std::shared_ptr<Script> script, std::shared_ptr<Recorder> rec)
        : script_(std::move(script)), rec_(std::move(rec)) {}
    std::optional<Json> get_historical_data(const QString& exchange, const QString& code,
                                            const QString& interval) override {
        // Recorded before the outcome is looked at, so fetches that throw or return nothing appear
        // in the trace too.
        rec_->add("fetch " + exchange.toStdString() + " " + code.toStdString() + " " +
                  interval.toStdString());
        const Outcome o = script_->next(code);
        if (o.kind == Outcome::Fail)
            throw RateLimitError(o.error);
        if (o.kind == Outcome::Nothing)
            return std::nullopt;
        return o.answer;
    }

private:
    std::shared_ptr<Script> script_;
    std::shared_ptr<Recorder> rec_;
};

// The 09:16 candle stands before the 09:15 one on purpose: a test that expects candles_sorted from
// this input proves that the service sorts by time.
const Json candles_unsorted =
    Json::array({Json::array({"2024-03-11T09:16:00+05:30", 2, 3, 1, 2.5, 7}),
                 Json::array({"2024-03-11T09:15:00+05:30", 1, 2, 1, 2, 5})});
// Built from candles_unsorted, so it must stay below it: constants at namespace scope in one
// source file are initialised in the order they are written.
const Json candles_sorted = Json::array({candles_unsorted[1], candles_unsorted[0]});

// The row index is Json rather than int because the service has to echo it unchanged; the tests
// pass whole numbers, 2.5 and a string.
Json task(const Json& row, const std::string& list_id) {
    return Json{{"server_row_index", row},
                {"list_id", list_id},
                {"exchange", "NSE"},
                {"interval", "ONE_MINUTE"}};
}

// The data is either the list of candles or, for a failure, the error text; both travel in
// result_data and only status tells them apart.
Json response(const Json& row, const Json& data, bool success) {
    return Json{{"type", "history_task_response"},
                {"results", Json::array({Json{{"server_row_index", row},
                                              {"result_data", data},
                                              {"status", success ? "success" : "error"}}})}};
}

// Used both by the recording send callback and by the expected lists, so messages are compared by
// their wire text.
std::string sent(const Json& message) {
    return "send " + to_wire_text(message);
}

struct Harness {
    std::shared_ptr<SessionState> session = std::make_shared<SessionState>();
    std::shared_ptr<JsonStore> store = JsonStore::in_memory();
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::shared_ptr<HistoryTasks> service;

    // With with_store false the session never gets a user store, and the record is ignored. That
    // is how the tests provoke a failure that comes from outside the broker.
    explicit Harness(const QString& broker = "ANGELONE", const Json& record = test::angel_record,
                     bool with_store = true) {
        if (with_store) {
            store->put("broker_config", record);
            session->set_user_store(store);
        }
        session->set_user_broker(broker);
        HistoryTimings timings;
        // Returns at once and notes only the length. The callbacks capture copies of the shared
        // pointers instead of the harness itself, so they don't depend on its lifetime.
        timings.sleep = [rec = rec](std::chrono::milliseconds d) {
            rec->add("pause " + std::to_string(d.count()));
        };
        service = std::make_shared<HistoryTasks>(
            session, [rec = rec](const Json& m) { rec->add(sent(m)); },
            [script = script, rec = rec](HistoryBroker b, const QString& key,
                                         const QString& token) {
                // The key and token are written out as the service passes them, so any trimming or
                // prefix removal done beforehand is visible in the event.
                rec->add(std::string("adapter ") + (b == HistoryBroker::AngelOne ? "angel" : "sk") +
                         " " + key.toStdString() + " " + token.toStdString());
                return std::make_unique<FakeAdapter>(script, rec);
            },
            timings);
    }
    // The events without the adapter lines.
    QStringList work() const {
        QStringList out;
        for (const QString& e : rec->list())
            if (!e.startsWith("adapter "))
                out << e;
        return out;
    }
};

const std::string fetch_3045 = "fetch NSE 3045 ONE_MINUTE";

} // namespace

// The QList<Outcome> test column is stored through Qt's meta type system, which needs to know the
// element type. The macro must stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Outcome)

class TestHistoryTasks : public QObject {
    Q_OBJECT
private slots:
    void single_request_data();
    void single_request();
    void adapter_gets_the_token_data();
    void adapter_gets_the_token();
    void batch_answers_in_two_waves();
    void batch_answers_failures_after_their_retry_data();
    void batch_answers_failures_after_their_retry();
    void batch_task_already_retried_is_answered_at_once();
    void rate_limited_answer_pauses_longer();
    void batch_failure_outside_the_fetch_is_never_answered();
    void batch_skips_elements_that_are_not_records();
    void concurrent_batches_take_turns();
    void stop_ends_a_pausing_batch_and_drops_new_tasks();
};

void TestHistoryTasks::single_request_data() {
    QTest::addColumn<Json>("task");
    QTest::addColumn<QString>("broker");
    QTest::addColumn<bool>("with_store");
    QTest::addColumn<Json>("record");
    QTest::addColumn<QList<Outcome>>("outcomes"); // for code 3045
    QTest::addColumn<QStringList>("expected");    // work done, in order
    QTest::addColumn<QStringList>("log");

    // The expected lists hold the fetch line first and the sent line second; a row without a fetch
    // line asserts that the broker was not asked at all.
    const Json row = 7;
    const QString angel = "ANGELONE";
    const Json rec = test::angel_record;
    const std::string five = "KOVA/INV/NSE/1/3045";
    const auto one = [](const Json& m) { return QString::fromStdString(sent(m)); };
    const QString fetch = QString::fromStdString(fetch_3045);

    QTest::newRow("success, sorted")
        << task(row, five) << angel << true << rec
        << QList<Outcome>{answer({{"status", true}, {"data", candles_unsorted}})}
        << QStringList{fetch, one(response(row, candles_sorted, true))} << QStringList{};
    // With four parts the code is the fourth one, and the blanks around it are trimmed, so the
    // fetch still asks for 3045. The broker's answer is a bare list here, which must work like an
    // object with a data field.
    QTest::newRow("list answer, four parts")
        << task(row, "KOVA/INV/NSE/ 3045 ") << angel << true << rec
        << QList<Outcome>{answer(candles_unsorted)}
        << QStringList{fetch, one(response(row, candles_sorted, true))} << QStringList{};
    // Both candles fall into the quarter hour from 09:15 and become one row: open 1 from the
    // earlier candle, high 3 as the larger of 2 and 3, low 1, close 2.5 from the later candle,
    // volume 5 + 7 = 12. The fetch itself still asks for ONE_MINUTE.
    Json merged = task("r-1", five);
    merged["synthesis"] = true;
    merged["target_interval"] = "15minute";
    QTest::newRow("re-bucketed")
        << merged << angel << true << rec << QList<Outcome>{answer({{"data", candles_unsorted}})}
        << QStringList{fetch, one(response("r-1",
                                           Json::array({Json::array({"2024-03-11T09:15:00+05:30",
                                                                     1.0, 3.0, 1.0, 2.5, 12.0})}),
                                           true))}
        << QStringList{};
    // A target of none means there is no bucket size to merge into, so the two rows come back
    // separately, though still sorted.
    Json yes_none = task(row, five);
    yes_none["synthesis"] = "yes";
    yes_none["target_interval"] = "none";
    QTest::newRow("yes with target none keeps rows")
        << yes_none << angel << true << rec << QList<Outcome>{answer(candles_unsorted)}
        << QStringList{fetch, one(response(row, candles_sorted, true))} << QStringList{};
    // The only row has text in place of its first price and five fields instead of six, so nothing
    // is left after re-bucketing. An empty result is answered as an error, not as a success with
    // an empty list.
    Json drops_all = task(row, five);
    drops_all["synthesis"] = "ON";
    drops_all["target_interval"] = "5_MINUTE";
    QTest::newRow("re-bucketing drops every row")
        << drops_all << angel << true << rec
        << QList<Outcome>{answer(Json::array({Json::array({"2024-03-11", "x", 1, 1, 1})}))}
        << QStringList{fetch, one(response(row, "No Data / Null", false))} << QStringList{};
    QTest::newRow("three parts: invalid id, no fetch")
        << task(row, "KOVA/NSE/3045") << angel << true << rec << QList<Outcome>{}
        << QStringList{one(response(row, "Invalid ID Format", false))} << QStringList{};
    // Five or more parts put the code in fifth place. When that part is blank, the F behind it is
    // not used as a substitute.
    QTest::newRow("blank fifth part: invalid id")
        << task(row, "A/B/C/D/ /F") << angel << true << rec << QList<Outcome>{}
        << QStringList{one(response(row, "Invalid ID Format", false))} << QStringList{};
    QTest::newRow("broker failure: no data")
        << task(row, five) << angel << true << rec << QList<Outcome>{nothing()}
        << QStringList{fetch, one(response(row, "No Data / Null", false))} << QStringList{};
    QTest::newRow("record without data: no data")
        << task(row, five) << angel << true << rec
        << QList<Outcome>{answer({{"status", false}, {"message", "bad"}})}
        << QStringList{fetch, one(response(row, "No Data / Null", false))} << QStringList{};
    QTest::newRow("rate limit: exception text")
        << task(row, five) << angel << true << rec
        << QList<Outcome>{fail("Too Many Requests (HTTP 429)")}
        << QStringList{fetch, one(response(row, "Exception: Too Many Requests (HTTP 429)", false))}
        << QStringList{};
    // The task carries neither exchange nor interval: the interval is fetched as 1, and the answer
    // has a null row index instead of being dropped.
    QTest::newRow("no server_row_index: null")
        << Json{{"list_id", five}} << angel << true << rec << QList<Outcome>{answer(candles_sorted)}
        << QStringList{"fetch NSE 3045 1", one(response(nullptr, candles_sorted, true))}
        << QStringList{};
    // From here on nothing is sent. Missing credentials and a missing data file leave only a log
    // line, and the broker None leaves not even that.
    Json no_key = rec;
    no_key["api_key_val"] = "";
    QTest::newRow("missing credentials: no answer")
        << task(row, five) << angel << true << no_key << QList<Outcome>{} << QStringList{}
        << QStringList{"HISTORY ERROR: Missing Credentials"};
    QTest::newRow("broker None: silence") << task(row, five) << "None" << true << rec
                                          << QList<Outcome>{} << QStringList{} << QStringList{};
    QTest::newRow("no data file: stream error")
        << task(row, five) << angel << false << rec << QList<Outcome>{} << QStringList{}
        << QStringList{"History Stream Error: no user data file is open"};
}

void TestHistoryTasks::single_request() {
    QFETCH(Json, task);
    QFETCH(QString, broker);
    QFETCH(bool, with_store);
    QFETCH(Json, record);
    QFETCH(QList<Outcome>, outcomes);
    Harness h(broker, record, with_store);
    // The braces choose the iterator-range constructor, which turns the column's list into the
    // queue for this code.
    h.script->outcomes["3045"] = {outcomes.begin(), outcomes.end()};
    LogCapture log;
    // Does its work on the calling thread, so the trace is complete on return and can be compared
    // without waiting.
    h.service->answer_request(task);
    QTEST(h.work(), "expected");
    QStringList lines;
    for (const std::string& l : log.lines())
        lines << QString::fromStdString(l);
    QTEST(lines, "log");
}

// The stored token is "Bearer angel-jwt-token-1 " with a trailing blank. Angel One must get it
// without prefix and blank, Sharekhan exactly as stored, so the blank at the end of the second
// expected string matters.
void TestHistoryTasks::adapter_gets_the_token_data() {
    QTest::addColumn<QString>("broker");
    QTest::addColumn<QString>("adapter");
    QTest::newRow("Angel One: without Bearer") << "ANGELONE"
                                               << "adapter angel angel-api-key-1 angel-jwt-token-1";
    QTest::newRow("Sharekhan: as stored") << "SHAREKHAN"
                                          << "adapter sk angel-api-key-1 Bearer angel-jwt-token-1 ";
}

void TestHistoryTasks::adapter_gets_the_token() {
    QFETCH(QString, broker);
    QFETCH(QString, adapter);
    Json record = test::angel_record;
    record["access_token"] = "Bearer angel-jwt-token-1 ";
    record["broker"] = to_std(broker); // a login acts only for its own broker
    // Single requests and batches are both covered, each with a fresh harness so that the first
    // event belongs to that run.
    for (const bool batch : {false, true}) {
        Harness h(broker, record);
        const Json t = task(1, "KOVA/INV/NSE/1/3045");
        if (batch)
            h.service->run_batch(Json::array({t}));
        else
            h.service->answer_request(t);
        // The adapter has to exist before it can fetch, so its line comes first. No outcome is
        // scripted, as what the fetch returns does not matter here.
        QCOMPARE(h.rec->list().first(), adapter);
    }
}

// Task 11 fails in the first wave without any message, is put behind task 12 and is answered only
// when its second attempt fails too. Every attempt is followed by a pause, including the last,
// which makes four pauses for three tasks.
void TestHistoryTasks::batch_answers_in_two_waves() {
    Harness h;
    h.script->outcomes["1"] = {answer({{"data", candles_unsorted}})};
    h.script->outcomes["2"] = {nothing(), nothing()};
    h.script->outcomes["3"] = {answer(candles_sorted)};
    LogCapture log;
    h.service->run_batch(
        Json::array({task(10, "K/I/NSE/x/1"), task(11, "K/I/NSE/x/2"), task(12, "K/I/NSE/x/3")}));
    const QStringList expected{
        "fetch NSE 1 ONE_MINUTE",
        QString::fromStdString(sent(response(10, candles_sorted, true))),
        "pause 400",
        "fetch NSE 2 ONE_MINUTE",
        "pause 400",
        "fetch NSE 3 ONE_MINUTE",
        QString::fromStdString(sent(response(12, candles_sorted, true))),
        "pause 400",
        "fetch NSE 2 ONE_MINUTE",
        QString::fromStdString(sent(response(11, "No Data / Empty List", false))),
        "pause 400",
    };
    QCOMPARE(h.work(), expected);
    QCOMPARE(log.lines(), std::vector<std::string>{"CLIENT: Starting Batch of 3 scripts..."});
}

// These failures are found before any fetch, yet they go through the same retry as a failed fetch.
// The batch texts differ from those of single requests: "Invalid ID" here, "Invalid ID Format"
// there.
void TestHistoryTasks::batch_answers_failures_after_their_retry_data() {
    QTest::addColumn<QString>("broker");
    QTest::addColumn<QString>("list_id");
    QTest::addColumn<QString>("error");
    QTest::newRow("no broker") << "None"
                               << "K/I/NSE/x/1"
                               << "No Broker Login";
    QTest::newRow("other broker text") << ""
                                       << "K/I/NSE/x/1"
                                       << "No Broker Login";
    QTest::newRow("invalid id") << "SHAREKHAN"
                                << "K/NSE/1"
                                << "Invalid ID";
}

void TestHistoryTasks::batch_answers_failures_after_their_retry() {
    QFETCH(QString, broker);
    QFETCH(QString, list_id);
    QFETCH(QString, error);
    Harness h(broker);
    h.service->run_batch(Json::array({task(5, list_id.toStdString())}));
    // The first pause follows the silent first attempt. The answer comes from the second attempt,
    // and its own pause ends the batch.
    QCOMPARE(h.work(),
             (QStringList{"pause 400",
                          QString::fromStdString(sent(response(5, error.toStdString(), false))),
                          "pause 400"}));
}

void TestHistoryTasks::batch_task_already_retried_is_answered_at_once() {
    Harness h;
    Json t = task(Json(2.5), "K/I/NSE/x/1");
    // The mark for a used retry lives in the task record itself, so a task that arrives with it
    // gets one attempt only: one fetch, the error, one pause.
    t["_retried_once"] = true;
    h.service->run_batch(Json::array({t}));
    QCOMPARE(
        h.work(),
        (QStringList{"fetch NSE 1 ONE_MINUTE",
                     QString::fromStdString(sent(response(2.5, "No Data / Empty List", false))),
                     "pause 400"}));
}

// Both attempts at code 1 hit the limit, but the first is not answered and keeps the normal pause
// of 400. Only the attempt whose error text is sent is followed by 2000.
void TestHistoryTasks::rate_limited_answer_pauses_longer() {
    Harness h;
    h.script->outcomes["1"] = {fail("Too Many Requests: exceeding access rate"),
                               fail("Too Many Requests: exceeding access rate")};
    h.script->outcomes["2"] = {answer(candles_sorted)};
    h.service->run_batch(Json::array({task(1, "K/I/NSE/x/1"), task(2, "K/I/NSE/x/2")}));
    QCOMPARE(h.work(),
             (QStringList{"fetch NSE 1 ONE_MINUTE", "pause 400", "fetch NSE 2 ONE_MINUTE",
                          QString::fromStdString(sent(response(2, candles_sorted, true))),
                          "pause 400", "fetch NSE 1 ONE_MINUTE",
                          QString::fromStdString(sent(
                              response(1, "Err: Too Many Requests: exceeding access rate", false))),
                          "pause 2000"}));
}

void TestHistoryTasks::batch_failure_outside_the_fetch_is_never_answered() {
    // Without a store the failure arises before the broker is reached, so no fetch line can
    // appear.
    Harness h("ANGELONE", test::angel_record, false);
    LogCapture log;
    h.service->run_batch(Json::array({task(1, "K/I/NSE/x/1")}));
    QCOMPARE(h.work(), (QStringList{"pause 400", "pause 400"}));
    // Counted twice: once for the first attempt and once for the retry. Each is only logged and
    // followed by its pause, so whoever waits for row 1 gets no message.
    QCOMPARE(log.count("Error processing item: no user data file is open"), 2);
}

void TestHistoryTasks::batch_skips_elements_that_are_not_records() {
    Harness h;
    h.script->outcomes["1"] = {answer(candles_sorted)};
    LogCapture log;
    // The records to skip stand on both sides of a valid one, which shows that a bad element does
    // not end the batch. Skipped elements cost neither a pause nor a retry.
    h.service->run_batch(Json::array({42, task(1, "K/I/NSE/x/1"), nullptr}));
    QCOMPARE(h.work(), (QStringList{"fetch NSE 1 ONE_MINUTE",
                                    QString::fromStdString(sent(response(1, candles_sorted, true))),
                                    "pause 400"}));
    // The starting line counts all three elements, skipped ones included, and the logged item
    // numbers are positions in the incoming list, counted from 0.
    QCOMPARE(log.lines(),
             (std::vector<std::string>{"CLIENT: Starting Batch of 3 scripts...",
                                       "CLIENT: Batch item 0 skipped: not a record but 42",
                                       "CLIENT: Batch item 2 skipped: not a record but null"}));

    // A `data` that is no list at all starts an empty batch.
    LogCapture log2;
    h.service->run_batch(Json("tasks"));
    QCOMPARE(log2.lines(),
             (std::vector<std::string>{
                 "CLIENT: History batch ignored: its data is not a list but \"tasks\"",
                 "CLIENT: Starting Batch of 0 scripts..."}));
}

// Two batches and a single request on their own threads: the broker never sees a request
// until the previous one and its batch's pause are over.
void TestHistoryTasks::concurrent_batches_take_turns() {
    Harness h;
    // Atomic because the callbacks run on the service's worker threads while this thread polls the
    // values.
    std::atomic<int> pauses{0};
    auto rec = std::make_shared<Recorder>();
    HistoryTimings timings;
    timings.sleep = [rec, &pauses](std::chrono::milliseconds d) {
        rec->add("pause " + std::to_string(d.count()));
        // Leaves a gap in which the other batch could slip in a fetch. If the turns were not kept,
        // that event would land between "pause" and "paused" and break the groups of three checked
        // below.
        std::this_thread::sleep_for(2ms);
        rec->add("paused");
        // Raised after "paused" is recorded, so once the count reaches 6 the trace is complete.
        ++pauses;
    };
    std::atomic<int> answers{0};
    auto service = std::make_shared<HistoryTasks>(
        h.session, [&answers](const Json&) { ++answers; },
        [script = h.script, rec](HistoryBroker, const QString&, const QString&) {
            return std::make_unique<FakeAdapter>(script, rec);
        },
        timings);
    for (const char* code : {"1", "2", "3", "4", "5", "6"})
        h.script->outcomes[code] = {answer(candles_sorted)};
    service->start_historical_batch_processing(
        Json::array({task(1, "K/I/NSE/x/1"), task(2, "K/I/NSE/x/2"), task(3, "K/I/NSE/x/3")}));
    service->start_historical_batch_processing(
        Json::array({task(4, "K/I/NSE/x/4"), task(5, "K/I/NSE/x/5"), task(6, "K/I/NSE/x/6")}));
    QTRY_COMPARE_WITH_TIMEOUT(answers.load(), 6, 10000);
    // Waiting for the answers alone would be too early, since the last pause comes after the last
    // answer. It also ensures that no callback still uses the local counters when the test
    // returns.
    QTRY_COMPARE_WITH_TIMEOUT(pauses.load(), 6, 10000);

    const QStringList events = rec->list();
    // Six requests with three events each. Which batch goes first is left open; only the unbroken
    // groups are checked.
    QCOMPARE(events.size(), 18);
    for (int i = 0; i < events.size(); i += 3)
        QVERIFY2(events[i].startsWith("fetch") && events[i + 1] == "pause 400" &&
                     events[i + 2] == "paused",
                 qPrintable(events.join(", ")));
}

// Closing the client in the middle of a batch: the worker must not sleep on or fetch more.
void TestHistoryTasks::stop_ends_a_pausing_batch_and_drops_new_tasks() {
    Harness h;
    auto rec = std::make_shared<Recorder>();
    std::atomic<int> answers{0};
    HistoryTimings timings;
    // The sleep callback is left unset here, so the service uses its own wait.
    timings.pause = std::chrono::hours(1); // real waits: only stop() can end them
    auto service = std::make_shared<HistoryTasks>(
        h.session, [&answers](const Json&) { ++answers; },
        [script = h.script, rec](HistoryBroker, const QString&, const QString&) {
            return std::make_unique<FakeAdapter>(script, rec);
        },
        timings);
    h.script->outcomes["1"] = {answer(candles_sorted)};
    // An answer is ready for code 2 so that a wrong fetch after stop() would show up in the answer
    // count as well as in the trace.
    h.script->outcomes["2"] = {answer(candles_sorted)};
    service->start_historical_batch_processing(
        Json::array({task(1, "K/I/NSE/x/1"), task(2, "K/I/NSE/x/2")}));
    // One answer means the first task is done and the worker is in the hour's pause or about to
    // enter it, which is the moment stop() has to deal with.
    QTRY_COMPARE_WITH_TIMEOUT(answers.load(), 1, 10000);

    service->stop();
    QTRY_COMPARE_WITH_TIMEOUT(service->running(), 0, 10000); // the hour's pause ended
    service->process_historical_request(task(3, "K/I/NSE/x/2"));
    service->start_historical_batch_processing(Json::array({task(4, "K/I/NSE/x/2")}));
    // Checked without waiting: after stop() neither call may start a worker.
    QCOMPARE(service->running(), 0);
    QCOMPARE(answers.load(), 1);
    // The single fetch proves both that the interrupted batch did not go on to its second task and
    // that the two late requests were dropped.
    QCOMPARE(rec->list(), QStringList{"fetch NSE 1 ONE_MINUTE"});
}

// Supplies main(). Because the Q_OBJECT class is defined in a source file rather than a header,
// the moc output has to be included after it.
QTEST_MAIN(TestHistoryTasks)
#include "tst_history_tasks.moc"
