/*
 * Hands jobs from any posting thread to one worker thread through a deque guarded by mutex_.
 * post() signals work_, run() takes one job at a time, and idle_ tells flush() when the queue is
 * empty and no job is running.
 */
#include "serial_worker.h"

#include "log.h"

#include <exception>

namespace kova {

// The thread starts here, after the state it uses: thread_ is the last member declared.
SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    thread_.join();
}

void SerialWorker::post(std::function<void()> job, const std::string& key) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool replaced = false;
        // An empty key never replaces. Otherwise the new job takes the old one's place: A, B, then
        // A again runs the new A before B.
        if (!key.empty())
            for (Job& waiting : jobs_)
                if (waiting.key == key) {
                    waiting.run = std::move(job);
                    replaced = true;
                    break;
                }
        if (!replaced)
            jobs_.push_back(Job{key, std::move(job)});
    }
    work_.notify_one();
}

void SerialWorker::flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A job must not call this, as busy_ stays true until that job returns.
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void SerialWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Reached only when stopping, so waiting jobs are run first.
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
        }
        try {
            job.run();
        } catch (const std::exception& e) {
            log_line(std::string("CLIENT: A background write failed: ") + e.what());
        } catch (...) {
            log_line(std::string("CLIENT: A background write failed."));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
        }
        idle_.notify_all();
    }
}

} // namespace kova
