/*
 * Runs the server's history tasks on detached worker threads: a task is decoded, paired with the
 * user's broker credentials and an adapter, fetched, optionally merged into coarser candles, and
 * answered with candles or an error text. A single request gets one attempt, while a failed batch
 * item is copied to the end of its list for a second. Workers share one pacer, whose turn they
 * hold during the broker call. Stopping is a flag under workers_mutex_, which workers check once
 * their turn has come.
 */
#include "history_tasks.h"

#include "broker/angel_one_wrapper.h"
#include "broker/log_text.h"
#include "broker/sharekhan_wrapper.h"
#include "broker/stored_credentials.h"
#include "candle_synthesis.h"
#include "link/protocol.h"
#include "storage/log.h"

#include <exception>
#include <stdexcept>
#include <thread>

namespace kova {

namespace {

class AngelOneHistory : public HistoryAdapter {
public:
    AngelOneHistory(const QString& api_key, const QString& access_token)
        : wrapper_(api_key, access_token) {}
    std::optional<Json> get_historical_data(const QString& exchange, const QString& scrip_code,
                                            const QString& interval) override {
        return wrapper_.get_historical_data(exchange, scrip_code, interval);
    }

private:
    AngelOneWrapper wrapper_;
};

class SharekhanHistory : public HistoryAdapter {
public:
    SharekhanHistory(const QString& api_key, const QString& access_token)
        : wrapper_(api_key, access_token) {}
    std::optional<Json> get_historical_data(const QString& exchange, const QString& scrip_code,
                                            const QString& interval) override {
        return wrapper_.get_historical_data(exchange, scrip_code, interval);
    }

private:
    SharekhanWrapper wrapper_;
};

// Ignores case; other text, including empty text, means off. decode_history_task turns a JSON true
// into "TRUE", which counts as on here.
bool switched_on(const std::string& synthesis) {
    const QString s = to_qstring(synthesis).toUpper();
    return s == QLatin1String("ON") || s == QLatin1String("TRUE") || s == QLatin1String("YES");
}

// The mark lives in the task record itself, so it travels with the copy that run_batch appends to
// its list.
bool already_retried(const Json& task) {
    const auto it = task.find("_retried_once");
    return it != task.end() && *it == true;
}

bool is_rate_limit_text(const std::string& text) {
    return text.find("Too Many Requests") != std::string::npos ||
           to_qstring(text).contains(QLatin1String("rate"), Qt::CaseInsensitive);
}

// Rethrowing gives access to the stored exception's type. The pointer must not be null, which
// holds for callers that pass std::current_exception() from inside a catch block.
std::string failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown failure";
}

} // namespace

std::unique_ptr<HistoryAdapter> make_broker_adapter(HistoryBroker broker, const QString& api_key,
                                                    const QString& access_token) {
    if (broker == HistoryBroker::AngelOne)
        return std::make_unique<AngelOneHistory>(api_key, access_token);
    return std::make_unique<SharekhanHistory>(api_key, access_token);
}

// Empty parts count: "NSE//X/Y/ 123 " has five parts and yields "123". A blank part gives an empty
// code, which callers treat as an invalid ID.
QString scrip_code_of(const std::string& list_id) {
    const QStringList parts = to_qstring(list_id).split(QLatin1Char('/'));
    if (parts.size() >= 5)
        return parts[4].trimmed();
    if (parts.size() == 4)
        return parts[3].trimmed();
    return QString();
}

HistoryTasks::HistoryTasks(std::shared_ptr<const SessionState> session, Send send,
                           HistoryAdapterFactory make_adapter, HistoryTimings timings)
    : session_(std::move(session)), send_(std::move(send)), make_adapter_(std::move(make_adapter)),
      timings_(std::move(timings)) {
    // The default sender captures the shared session rather than this object, so it creates no
    // ownership cycle.
    if (!send_)
        send_ = [session = session_](const Json& message) { session->send_json(message); };
}

HistoryTasks::Running::Running(HistoryTasks& tasks) : tasks_(tasks) {}

// Runs while the worker's closure still holds its shared_ptr, so the mutex and condition variable
// outlive this lock.
HistoryTasks::Running::~Running() {
    std::lock_guard<std::mutex> lock(tasks_.workers_mutex_);
    --tasks_.running_;
    tasks_.workers_changed_.notify_all();
}

// The object must be owned by a shared_ptr, or shared_from_this() throws. The stop check and the
// count share one lock, so a worker is either refused or already counted by the time stop()
// returns.
void HistoryTasks::start_worker(std::function<void()> body) {
    {
        std::lock_guard<std::mutex> lock(workers_mutex_);
        if (stopped_) {
            log_line("CLIENT: History task dropped: the client is closing");
            return;
        }
        ++running_;
    }
    // Counted before the thread exists, so stop() cannot miss a worker that has not begun.
    std::thread([self = shared_from_this(), body = std::move(body)] {
        Running running(*self);
        body();
    }).detach();
}

// The raw this in the closure stays valid because start_worker keeps a shared_ptr beside it for
// the life of the thread.
void HistoryTasks::process_historical_request(Json task) {
    start_worker([this, task = std::move(task)] { answer_request(task); });
}

void HistoryTasks::start_historical_batch_processing(Json tasks) {
    // mutable lets the closure's list be moved into run_batch, which edits and extends it, instead
    // of being copied.
    start_worker([this, tasks = std::move(tasks)]() mutable { run_batch(std::move(tasks)); });
}

// Workers queued for a turn are not woken by this; they see the flag when their turn comes.
void HistoryTasks::stop() {
    std::lock_guard<std::mutex> lock(workers_mutex_);
    stopped_ = true;
    workers_changed_.notify_all();
}

int HistoryTasks::running() const {
    std::lock_guard<std::mutex> lock(workers_mutex_);
    return running_;
}

bool HistoryTasks::stopping() const {
    std::lock_guard<std::mutex> lock(workers_mutex_);
    return stopped_;
}

// Throws when no store is open: answer_request logs that, while run_batch gives the item its
// second attempt. A record of another broker leaves both keys empty but still names the user's
// broker.
HistoryTasks::Credentials HistoryTasks::read_credentials() const {
    const auto store = session_->user_store();
    if (!store)
        throw std::runtime_error("no user data file is open");
    // A copy taken under the store's lock; a broker login meanwhile applies to the next task.
    Json record = store->get("broker_config", Json::object());
    if (!record.is_object())
        record = Json::object();
    const BrokerValues v = broker_values_from_record(record);
    const QString broker = session_->user_broker();
    if (!record_fits_broker(v, broker))
        return {broker, QString(), QString()}; // another broker's login is never sent here
    return {broker, v.api_key, v.access_token};
}

std::unique_ptr<HistoryAdapter> HistoryTasks::choose_adapter(const Credentials& c) const {
    if (c.broker == QLatin1String("ANGELONE")) {
        // remove() edits in place, so it works on a copy of the const credentials: "Bearer abc" is
        // passed on as "abc".
        QString token = c.access_token;
        return make_adapter_(HistoryBroker::AngelOne, c.api_key,
                             token.remove(QStringLiteral("Bearer ")).trimmed());
    }
    if (c.broker == QLatin1String("SHAREKHAN"))
        return make_adapter_(HistoryBroker::Sharekhan, c.api_key, c.access_token);
    // Broker names are compared with case. For an unknown one answer_request returns without an
    // answer, and run_batch reports "No Broker Login".
    return nullptr;
}

// Turns exceptions from the adapter or the merging into a failed Result, so callers handle one
// kind of failure. The two text arguments let each caller word its own errors.
HistoryTasks::Result HistoryTasks::fetch(HistoryAdapter& adapter, const protocol::HistoryTask& t,
                                         const QString& scrip_code, const char* no_data_text,
                                         const char* failure_prefix, const Credentials& c) const {
    try {
        std::optional<Json> answer =
            adapter.get_historical_data(to_qstring(t.exchange), scrip_code, to_qstring(t.interval));
        // Stays an empty list when the answer is missing or has neither accepted shape, which ends
        // as no_data_text below.
        Json candles = Json::array();
        if (answer && answer->is_array())
            candles = std::move(*answer);
        else if (answer && answer->is_object() && answer->contains("data") &&
                 (*answer)["data"].is_array())
            candles = std::move((*answer)["data"]);

        const std::string target = to_qstring(t.target_interval).toUpper().toStdString();
        // Merging needs both the switch and a target other than "NONE". If it leaves no rows, that
        // also counts as no data.
        if (!candles.empty() && switched_on(t.synthesis) && !target.empty() && target != "NONE")
            candles = synthesize_candles(candles, target);
        if (!candles.empty()) {
            // Needed when merging was skipped, since nothing here has ordered the rows yet.
            sort_by_timestamp(candles);
            return {true, std::move(candles), false};
        }
        return {false, Json(no_data_text), false};
    } catch (...) {
        // This text leaves in an answer to the server, so both keys are masked first; the
        // rate-limit test reads the masked text too.
        SecretMask mask;
        mask.add(c.api_key);
        mask.add(c.access_token);
        const std::string text = mask.apply(failure_text(std::current_exception()));
        return {false, Json(failure_prefix + text), is_rate_limit_text(text)};
    }
}

// A supplied sleep function replaces the wait, and stop() cannot shorten it. Otherwise wait_for
// releases workers_mutex_ while waiting, so stop() can set the flag, and the predicate ignores
// wake-ups caused by a worker that merely left.
void HistoryTasks::pause(std::chrono::milliseconds how_long) const {
    if (timings_.sleep) {
        timings_.sleep(how_long);
        return;
    }
    std::unique_lock<std::mutex> lock(workers_mutex_);
    workers_changed_.wait_for(lock, how_long, [this] { return stopped_; });
}

// Missing keys and an unsupported broker end without an answer, whereas a bad list_id is answered
// with an error. Exceptions are caught here because one escaping a thread would terminate the
// process.
void HistoryTasks::answer_request(const Json& message) {
    try {
        const protocol::HistoryTask task = protocol::decode_history_task(message);
        const Credentials c = read_credentials();
        if (c.api_key.isEmpty() || c.access_token.isEmpty()) {
            log_line("HISTORY ERROR: Missing Credentials");
            return;
        }
        const auto adapter = choose_adapter(c);
        if (!adapter)
            return;
        const QString code = scrip_code_of(task.list_id);
        // Stands when the code is empty, so a malformed ID is answered without waiting for a turn.
        Result r{false, Json("Invalid ID Format"), false};
        if (!code.isEmpty()) {
            // Waits for a batch's turn, so the broker sees one request at a time; a single
            // request pauses nobody afterwards.
            HistoryPacer::Turn turn(pacer_);
            // Checked after the wait, because stop() may have been called while this request was
            // queued.
            if (stopping())
                return;
            r = fetch(*adapter, task, code, "No Data / Null", "Exception: ", c);
        }
        // The turn ended with the block above, so sending does not hold up the next worker.
        send_(protocol::build_history_task_response(task.server_row_index, r.data, r.success));
    } catch (const std::exception& e) {
        log_line(std::string("History Stream Error: ") + e.what());
    } catch (...) {
        log_line("History Stream Error: unknown failure");
    }
}

void HistoryTasks::run_batch(Json tasks) {
    // Null counts as an empty batch without complaint; other values that are not lists are logged,
    // cut to 80 characters.
    if (tasks.is_null())
        tasks = Json::array();
    if (!tasks.is_array()) {
        log_line("CLIENT: History batch ignored: its data is not a list but " +
                 to_wire_text(tasks).substr(0, 80));
        tasks = Json::array();
    }
    log_line("CLIENT: Starting Batch of " + std::to_string(tasks.size()) + " scripts...");

    // The list grows while it is walked: failed tasks go to its end for their second attempt.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (!tasks[i].is_object()) {
            log_line("CLIENT: Batch item " + std::to_string(i) + " skipped: not a record but " +
                     to_wire_text(tasks[i]).substr(0, 80));
            continue;
        }
        // Held through the request and the pause after it: other batches wait their turn.
        HistoryPacer::Turn turn(pacer_);
        if (stopping()) {
            log_line("CLIENT: Batch stopped with " + std::to_string(tasks.size() - i) +
                     " scripts left: the client is closing");
            return;
        }
        // Works by index because push_back may reallocate the list and invalidate references into
        // it. The mark is set before copying so that the copy carries it and a later call for
        // either returns false.
        auto requeue = [&tasks, i] {
            if (already_retried(tasks[i]))
                return false;
            tasks[i]["_retried_once"] = true;
            Json again = tasks[i];
            tasks.push_back(std::move(again));
            return true;
        };
        // Reset for each item, so a longer wait after one answer does not carry over to the next.
        std::chrono::milliseconds wait = timings_.pause;
        try {
            const protocol::HistoryTask task = protocol::decode_history_task(tasks[i]);
            const Credentials c = read_credentials();
            const auto adapter = choose_adapter(c);
            const QString code = scrip_code_of(task.list_id);
            Result r{false, Json("No Broker Login"), false};
            if (adapter && code.isEmpty())
                r = {false, Json("Invalid ID"), false};
            else if (adapter)
                r = fetch(*adapter, task, code, "No Data / Empty List", "Err: ", c);

            // A first failure sends nothing. With tasks A, B and C, a failed A returns as item 3,
            // and the outcome of that attempt is what the server gets.
            if (!r.success && requeue()) {
                pause(wait);
                continue;
            }
            send_(protocol::build_history_task_response(task.server_row_index, r.data, r.success));
            if (r.rate_limited)
                wait = timings_.rate_limited_pause;
        } catch (...) {
            // Reached when credentials cannot be read or sending throws, for example. An item that
            // has already had its second attempt is only logged.
            log_line("Error processing item: " + failure_text(std::current_exception()));
            try {
                // A failure to append is swallowed so that the remaining items still run.
                requeue();
            } catch (...) {
            }
        }
        pause(wait);
    }
}

} // namespace kova
