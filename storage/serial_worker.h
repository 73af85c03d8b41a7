#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kova {

// Runs jobs one at a time, in the order they were posted, on a thread of its own: file writes
// the UI thread must not wait for. A job posted under a key replaces that key's job still
// waiting, so a burst of saves of one thing writes only the newest. The destructor runs what
// is waiting, then stops.
class SerialWorker {
public:
    SerialWorker();
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job, const std::string& key = std::string());
    // Blocks until every job posted so far has run.
    void flush();

private:
    struct Job {
        std::string key;
        std::function<void()> run;
    };
    void run();

    std::mutex mutex_;
    std::condition_variable work_, idle_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kova
