/*
 * Writes log lines to standard output and hands a copy to each LogCapture alive at that moment.
 * One mutex guards both the output and the map of captures, which is keyed by the capture's
 * address: the constructor adds the entry and the destructor removes it.
 */
#include "log.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

namespace kova {

namespace {

struct LogState {
    std::mutex mutex;
    std::map<const LogCapture*, std::vector<std::string>> captures;
};

LogState& state() {
    static auto* s = new LogState; // never destroyed: workers may still log at exit
    return *s;
}

} // namespace

void log_line(const std::string& line) {
    // The line break is added beforehand so that one fwrite carries the whole line.
    std::string whole = line;
    whole.push_back('\n');
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
    for (auto& [capture, lines] : s.captures)
        lines.push_back(line);
}

void log_line(const QString& line) {
    log_line(line.toStdString());
}

void log_line(const char* line) { log_line(std::string(line)); }

LogCapture::LogCapture() {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Indexing the map creates the empty list that log_line appends to.
    state().captures[this];
}

LogCapture::~LogCapture() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().captures.erase(this);
}

// Returns a copy made under the lock, so callers can search it while other threads log.
std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().captures.at(this);
}

bool LogCapture::contains(const std::string& line) const {
    return count(line) > 0;
}

int LogCapture::count(const std::string& line) const {
    const auto all = lines();
    return static_cast<int>(std::count(all.begin(), all.end(), line));
}

std::vector<std::string> LogCapture::starting_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
        if (l.compare(0, prefix.size(), prefix) == 0)
            out.push_back(l);
    return out;
}

} // namespace kova
