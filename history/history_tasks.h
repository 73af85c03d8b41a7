#pragma once

#include "history_pacer.h"
#include "link/protocol.h"
#include "link/session_state.h"
#include "storage/json_text.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kova {

// The candle request of one broker's adapter, made for one task.
class HistoryAdapter {
public:
    virtual ~HistoryAdapter() = default;
    // The broker's answer (a list of candles or a record holding them in `data`), or nothing
    // when the broker failed. A rate-limit refusal is thrown, its text carrying
    // "Too Many Requests", so that a batch can slow down.
    virtual std::optional<Json> get_historical_data(const QString& exchange,
                                                    const QString& scrip_code,
                                                    const QString& interval) = 0;
};

enum class HistoryBroker { AngelOne, Sharekhan };

// Builds the adapter for a task; may throw, and the task's handling catches it.
using HistoryAdapterFactory = std::function<std::unique_ptr<HistoryAdapter>(
    HistoryBroker broker, const QString& api_key, const QString& access_token)>;

// The real brokers' adapters.
std::unique_ptr<HistoryAdapter> make_broker_adapter(HistoryBroker broker, const QString& api_key,
                                                    const QString& access_token);

struct HistoryTimings {
    std::chrono::milliseconds pause{400};               // after every batch attempt
    std::chrono::milliseconds rate_limited_pause{2000}; // after a rate-limited answer
    // How a worker waits out a pause; empty: the thread sleeps. Tests record it instead.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The scrip code a `list_id` carries: its fifth "/"-separated part, or the fourth when it has
// exactly four, trimmed; empty when it has fewer.
QString scrip_code_of(const std::string& list_id);

// Answers the server's history tasks with candles from the user's broker, one worker thread
// per single request or per batch. Workers share ownership of this object and of the session,
// so they may outlive the window; answers go straight to the link.
class HistoryTasks : public std::enable_shared_from_this<HistoryTasks> {
public:
    using Send = std::function<void(const Json& message)>;

    // `send`: empty sends through the session's current link.
    HistoryTasks(std::shared_ptr<const SessionState> session, Send send = {},
                 HistoryAdapterFactory make_adapter = make_broker_adapter,
                 HistoryTimings timings = {});

    // Start a worker thread and return at once.
    void process_historical_request(Json task);
    void start_historical_batch_processing(Json tasks);

    // The workers' bodies, run on the calling thread.
    void answer_request(const Json& task);
    void run_batch(Json tasks);

    // Ends the work without waiting for it: a pause ends at once, a batch stops before its next
    // item, new tasks are dropped. A request already in flight finishes on its own (closing must
    // not wait for a broker); the process ends without it.
    void stop();
    // Workers that have not yet left.
    int running() const;

private:
    struct Credentials {
        QString broker;
        QString api_key;
        QString access_token;
    };
    struct Result {
        bool success = false;
        Json data; // the candles, or the error text
        bool rate_limited = false;
    };

    Credentials read_credentials() const;
    std::unique_ptr<HistoryAdapter> choose_adapter(const Credentials& c) const;
    Result fetch(HistoryAdapter& adapter, const protocol::HistoryTask& task,
                 const QString& scrip_code, const char* no_data_text, const char* failure_prefix,
                 const Credentials& c) const;
    void pause(std::chrono::milliseconds how_long) const;
    bool stopping() const;
    // Counts a worker from its start until it has left its body.
    class Running {
    public:
        explicit Running(HistoryTasks& tasks);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        HistoryTasks& tasks_;
    };
    void start_worker(std::function<void()> body);

    std::shared_ptr<const SessionState> session_;
    Send send_;
    HistoryAdapterFactory make_adapter_;
    HistoryTimings timings_;
    // Shared by every worker of this user, so that concurrent batches keep one batch's pace.
    mutable HistoryPacer pacer_;

    mutable std::mutex workers_mutex_;
    mutable std::condition_variable workers_changed_; // a worker left, or stop() was called
    int running_ = 0;
    bool stopped_ = false;
};

} // namespace kova
