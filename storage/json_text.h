#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QString;

namespace kova {

// Member order is kept and integers are told from doubles, so a value read from the
// wire or a file is written back in the form it came in.
using Json = nlohmann::ordered_json;

// The stored-file form: four-space indent, one member or element a line, pure ASCII,
// no line break after the last brace.
std::string to_file_text(const Json& value);

// The file form of a value that sits `depth` levels deep in a document, appended to `out`.
void append_file_text(std::string& out, const Json& value, int depth);

// One top-level member of a file in the stored form, as the store writes it: the line break,
// the indent, the key, ": " and the value. `key` is the key's encoded text, quotes included.
struct FileMember {
    std::string_view key;
    std::string_view text;
};
// The top-level members of `text` when it is byte for byte what to_file_text writes for the
// value it parses to (so each member's text equals its re-encoding); nullopt otherwise.
std::optional<std::vector<FileMember>> split_canonical_file(std::string_view text);

// The wire form: one line, ", " and ": " separators, pure ASCII.
std::string to_wire_text(const Json& value);

// Shortest text that reads back to the same double, always with a point or an exponent:
// 100.0, 0.0001, 1e-05, 1e+16.
std::string format_double(double value);

// The deepest nesting of arrays and objects accepted from outside. Real messages and files
// stay far below it; deeper text could exhaust the stack of the recursive encoders and copies.
inline constexpr int max_json_depth = 64;

// Standard JSON, plus the NaN, Infinity and -Infinity that format_double writes; a repeated key
// keeps its last value. nullopt for anything unparsable, and for nesting deeper than
// max_json_depth, which is refused while parsing with one log line. Linear in the text.
std::optional<Json> parse_json(std::string_view text);

QString to_qstring(const std::string& utf8);
std::string to_std(const QString& text);

// A member as text: the string itself, or `fallback` when the member is missing or is not a string.
std::string text_member(const Json& object, const char* key, const std::string& fallback = {});

} // namespace kova
