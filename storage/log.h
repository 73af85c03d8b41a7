#pragma once

#include <string>
#include <vector>

class QString;

namespace kova {

// One diagnostic line on standard output, written whole and flushed at once so that
// lines from several threads never mix and a piped log shows each line as it happens.
void log_line(const std::string& line);
void log_line(const QString& line);
void log_line(const char* line);

// Records every line logged, from any thread, while it lives (the lines still reach stdout).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;
    int count(const std::string& line) const;
    // Lines that begin with the prefix.
    std::vector<std::string> starting_with(const std::string& prefix) const;
};

} // namespace kova
