/*
 * Renders broker answers for log lines, counts the items in their data and replaces registered
 * credentials with asterisks. SecretMask works only on what add() has stored beforehand; its
 * std::string apply() converts and goes through the QString one.
 */
#include "log_text.h"

#include <algorithm>
#include <stdexcept>

namespace kova {

QString log_text(const Json& answer) {
    if (answer.is_string())
        return to_qstring(answer.get<std::string>());
    return to_qstring(to_wire_text(answer));
}

std::size_t count_items(const Json& data) {
    if (data.is_array() || data.is_object())
        return data.size();
    // Counts the QString's UTF-16 units, not the bytes of the stored text.
    if (data.is_string())
        return static_cast<std::size_t>(to_qstring(data.get<std::string>()).size());
    throw std::runtime_error("the answer's data (" + std::string(data.type_name()) +
                             ") cannot be counted");
}

void SecretMask::add(const QString& secret) {
    const QString s = secret.trimmed();
    if (s.size() < 6 || secrets_.contains(s))
        return;
    // With "abcdef" and "abcdefgh" stored, replacing the shorter one first would leave "gh"
    // readable.
    secrets_.append(s);
    // The longest first, so a secret that contains another is blanked whole.
    std::sort(secrets_.begin(), secrets_.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

QString SecretMask::apply(QString text) const {
    for (const QString& s : secrets_)
        text.replace(s, QStringLiteral("****"));
    return text;
}

std::string SecretMask::apply(const std::string& text) const {
    return secrets_.isEmpty() ? text : to_std(apply(to_qstring(text)));
}

} // namespace kova
