#pragma once

#include "storage/json_text.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <string>

namespace kova {

// A broker answer as a log line shows it: a text as it is, anything else as one line of JSON.
QString log_text(const Json& answer);

// The number of items in an answer's `data`, as far as it can be counted (a list, a record or
// a text); std::runtime_error for anything else, null included.
std::size_t count_items(const Json& data);

// Blanks out the caller's credentials wherever they appear in a text, so a broker that echoes
// one in its answer or error does not put it into the log or a message box.
class SecretMask {
public:
    // Texts shorter than 6 characters are ignored: they would blank out ordinary words and
    // numbers. The keys and tokens masked here are far longer.
    void add(const QString& secret);
    QString apply(QString text) const;
    std::string apply(const std::string& text) const;

private:
    QStringList secrets_;
};

} // namespace kova
