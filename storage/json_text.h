#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

class QString;

namespace kova {

// Member order is kept and integers are told from doubles, so a value read from the
// wire or a file is written back in the form it came in.
using Json = nlohmann::ordered_json;

// The stored-file form: four-space indent, one member or element a line, pure ASCII,
// no line break after the last brace.
std::string to_file_text(const Json& value);

// The wire form: one line, ", " and ": " separators, pure ASCII.
std::string to_wire_text(const Json& value);

// Shortest text that reads back to the same double, always with a point or an exponent:
// 100.0, 0.0001, 1e-05, 1e+16.
std::string format_double(double value);

// Standard JSON; a repeated key keeps its last value. nullopt for anything unparsable.
std::optional<Json> parse_json(std::string_view text);

QString to_qstring(const std::string& utf8);
std::string to_std(const QString& text);

// A member as text: the string itself, or `fallback` when the member is missing or is not a string.
std::string text_member(const Json& object, const char* key, const std::string& fallback = {});

} // namespace kova
