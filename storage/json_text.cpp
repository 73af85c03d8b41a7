/*
 * Writes Json values as ASCII text, either indented for files or on one line for the wire, and
 * parses text back with a limit on nesting. Both written forms come from the recursive
 * append_value, which hands leaves to append_scalar and doubles to format_double. parse_json tries
 * bounded_parse first and, only after a syntax error, a second attempt that rewrites NaN and
 * Infinity as marker numbers. CanonicalScanner mirrors the writer without building a value, so a
 * change to layout or escapes has to be made in both places.
 */
#include "json_text.h"

#include "log.h"

#include <QString>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kova {

namespace {

// The mask keeps the value to four digits, so the six characters and the terminator fit the
// buffer. Digits are lower case, the only case that CanonicalScanner::hex4 accepts.
void append_hex4(std::string& out, unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", value & 0xFFFFu);
    out += buf;
}

// Decodes one UTF-8 sequence at s[i]; malformed input yields U+FFFD and consumes one byte.
char32_t next_code_point(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Gives the six payload bits of the byte k places on, or -1 when the text ends before it or it
    // is not of the form 10xxxxxx.
    auto cont = [&](size_t k) -> int {
        if (i + k >= s.size())
            return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        i += 1;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length. It exposes overlong forms: C0 80 would
    // decode to 0, which is below 0x80.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        i += 1;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const int c = cont(static_cast<size_t>(k));
        if (c < 0) {
            i += 1;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits. E2 82 B9 starts as 0x2, becomes 0x82 and ends as
        // 0x20B9.
        cp = (cp << 6) | static_cast<char32_t>(c);
    }
    // Overlong forms, values past the Unicode range and surrogates are malformed too. As only one
    // byte is consumed, the rest is decoded afresh: ED A0 80 gives three U+FFFD.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        i += 1;
        return 0xFFFD;
    }
    i += static_cast<size_t>(len);
    return cp;
}

void append_string(std::string& out, std::string_view s) {
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        // Fast path for the printable ASCII that makes up almost every text.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Reached by quotes, backslashes, control characters, DEL and non-ASCII bytes. The call
        // moves i on by at least one byte even for malformed input, so the loop ends.
        const char32_t cp = next_code_point(s, i);
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (cp >= 0x10000) {
                const char32_t v = cp - 0x10000;
                append_hex4(out, 0xD800 + static_cast<unsigned>(v >> 10));
                append_hex4(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
            } else {
                append_hex4(out, static_cast<unsigned>(cp));
            }
        }
    }
    out.push_back('"');
}

void append_scalar(std::string& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    // Signed and unsigned integers are handled apart because neither 64-bit type covers the
    // other's range: large unsigned values would not survive a trip through int64_t.
    case Json::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        out += format_double(v.get<double>());
        break;
    case Json::value_t::string:
        append_string(out, v.get_ref<const std::string&>());
        break;
    default:
        out += "null";
        break; // binary and discarded values never come from our parser
    }
}

void append_newline(std::string& out, int indent, int depth) {
    out.push_back('\n');
    out.append(static_cast<size_t>(indent * depth), ' ');
}

// indent < 0: the one-line wire form.
void append_value(std::string& out, const Json& v, int indent, int depth) {
    // Each nesting level costs one call, so stack use follows the depth of the value. Values from
    // parse_json are already held to max_json_depth.
    const bool pretty = indent >= 0;
    if (v.is_object()) {
        // An empty container has no line break inside, even in the file form. The scanner relies
        // on this when it looks for the closing brace straight after the opening one.
        if (v.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += pretty ? "," : ", ";
            first = false;
            if (pretty)
                append_newline(out, indent, depth + 1);
            append_string(out, it.key());
            out += ": ";
            append_value(out, it.value(), indent, depth + 1);
        }
        // The closing brace goes back to the container's own depth, one level left of its members.
        if (pretty)
            append_newline(out, indent, depth);
        out.push_back('}');
    } else if (v.is_array()) {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out += pretty ? "," : ", ";
            first = false;
            if (pretty)
                append_newline(out, indent, depth + 1);
            append_value(out, item, indent, depth + 1);
        }
        if (pretty)
            append_newline(out, indent, depth);
        out.push_back(']');
    } else {
        append_scalar(out, v);
    }
}

// Walks a text and accepts it only where it is exactly what append_value writes in the file
// form: the layout, the one escape of each character, integers without leading zeros, doubles
// in format_double's form, and no repeated key (the parse would keep only one of them).
class CanonicalScanner {
public:
    // Only a view is kept, and the members returned by top_level point into the same text, so that
    // text must outlive them. The position is never reset, so a scanner serves one pass.
    explicit CanonicalScanner(std::string_view s) : s_(s) {}

    std::optional<std::vector<FileMember>> top_level() {
        std::vector<FileMember> members;
        if (!eat('{'))
            return std::nullopt;
        if (eat('}'))
            return at_end() ? std::optional(std::move(members)) : std::nullopt;
        std::unordered_set<std::string_view> many;
        do {
            // Taken before the line break, so that the member's text includes the break and
            // indent. The comma after a member belongs to no member: whoever joins the texts again
            // has to supply commas and outer braces.
            const size_t start = i_;
            if (!line_break(1))
                return std::nullopt;
            const size_t key_start = i_;
            if (!string())
                return std::nullopt;
            const std::string_view key = s_.substr(key_start, i_ - key_start);
            // Base 0 means that the top-level keys lie at the bottom of the shared stack. Nested
            // objects push theirs above and remove them before value returns true.
            if (!new_key(0, many, key) || !eat(':') || !eat(' ') || !value(1))
                return std::nullopt;
            members.push_back({key, s_.substr(start, i_ - start)});
        } while (eat(','));
        // A trailing comma fails in the loop, which then expects another key, and anything after
        // the last brace, even a line break, fails at at_end.
        if (!line_break(0) || !eat('}') || !at_end())
            return std::nullopt;
        return members;
    }

private:
    // Bounds the recursion of value(). Text nested deeper is reported as not canonical.
    static constexpr int k_max_depth = 256;

    bool at_end() const { return i_ == s_.size(); }
    // Moves on only when the character matches, so a failed call can be followed by a test for
    // another character.
    bool eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // compare throws if its start lies beyond the end, so this depends on i_ never exceeding the
    // size. What follows the word is left to the caller: "trueX" passes here and fails at the next
    // expected comma or line break.
    bool word(std::string_view w) {
        if (s_.compare(i_, w.size(), w) != 0)
            return false;
        i_ += w.size();
        return true;
    }
    bool line_break(int depth) {
        if (!eat('\n'))
            return false;
        // Four spaces a level, the indent that to_file_text passes to append_value. Extra spaces
        // are not consumed and make the next token fail.
        const size_t n = static_cast<size_t>(depth) * 4;
        if (s_.size() - i_ < n)
            return false;
        for (size_t k = 0; k < n; ++k)
            if (s_[i_ + k] != ' ')
                return false;
        i_ += n;
        return true;
    }

    // Canonical strings have one text per value, so equal keys have equal texts. Keys of the
    // objects being walked share one stack; an object with many keys also gets a set.
    bool new_key(size_t base, std::unordered_set<std::string_view>& many, std::string_view key) {
        // Once the set has entries it decides alone. The seventeenth key of an object copies all
        // seventeen into it, and later keys go into the set only, not onto the stack. Smaller
        // objects are compared one by one without filling a set.
        if (!many.empty())
            return many.insert(key).second;
        for (size_t k = base; k < keys_.size(); ++k)
            if (keys_[k] == key)
                return false;
        keys_.push_back(key);
        if (keys_.size() - base > 16)
            many.insert(keys_.begin() + static_cast<std::ptrdiff_t>(base), keys_.end());
        return true;
    }

    // Past the run of characters that stand for themselves.
    size_t skip_plain(size_t at) const {
        // Built once, on the first call. It has to match the fast path of append_string: 0x20 to
        // 0x7E without the quote and the backslash.
        static const auto plain = [] {
            std::array<bool, 256> t{};
            for (int c = 0x20; c < 0x7F; ++c)
                t[static_cast<size_t>(c)] = c != '"' && c != '\\';
            return t;
        }();
        const char* p = s_.data() + at;
        const char* const end = s_.data() + s_.size();
        while (p < end && plain[static_cast<unsigned char>(*p)])
            ++p;
        return static_cast<size_t>(p - s_.data());
    }

    // The start must not lie past the end, or the unsigned subtraction would wrap; string() checks
    // the preceding characters first. "20b9" builds up as 2, 32, 523, 8377, which is 0x20B9.
    int hex4(size_t at) const {
        if (s_.size() - at < 4)
            return -1;
        int v = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = s_[at + k];
            if (c >= '0' && c <= '9')
                v = v * 16 + (c - '0');
            else if (c >= 'a' && c <= 'f')
                v = v * 16 + (c - 'a' + 10);
            else
                return -1; // upper-case hex is never written
        }
        return v;
    }

    // On success the position is just past the closing quote. Text that ends before that quote is
    // refused.
    bool string() {
        if (!eat('"'))
            return false;
        while (i_ < s_.size()) {
            i_ = skip_plain(i_);
            if (i_ >= s_.size())
                break;
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c != '\\' || i_ + 1 >= s_.size())
                return false; // raw control or non-ASCII byte
            // Only the short escapes that append_string writes are taken. An escaped slash is
            // legal JSON but lands in the default case, because the writer leaves a slash plain.
            switch (s_[i_ + 1]) {
            case '"':
            case '\\':
            case 'n':
            case 'r':
            case 't':
            case 'b':
            case 'f':
                i_ += 2;
                continue;
            case 'u':
                break;
            default:
                return false;
            }
            const int v = hex4(i_ + 2);
            if (v < 0)
                return false;
            // A high surrogate must be followed at once by an escaped low one; together they take
            // twelve characters. A failed hex4 gives -1, which the range test refuses as well.
            if (v >= 0xD800 && v <= 0xDBFF) {
                if (s_.compare(i_ + 6, 2, "\\u") != 0)
                    return false;
                const int low = hex4(i_ + 8);
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
                i_ += 12;
                continue;
            }
            const bool named = v == '\b' || v == '\t' || v == '\n' || v == '\f' || v == '\r';
            if ((v >= 0xDC00 && v <= 0xDFFF) || (v >= 0x20 && v < 0x7F) || named)
                return false;
            i_ += 6;
        }
        return false;
    }

    bool digits() {
        const size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
            ++i_;
        return i_ > start;
    }

    // Checks the grammar first and then whether the number would be written back with the same
    // characters.
    bool number() {
        const size_t start = i_;
        const bool negative = eat('-');
        if (negative && word("Infinity"))
            return true;
        // A zero may not be followed by another digit, so "007" fails while "0" and "0.5" go on.
        if (eat('0')) {
            if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
                return false;
        } else if (!digits()) {
            return false;
        }
        bool is_double = false;
        if (eat('.')) {
            is_double = true;
            if (!digits())
                return false;
        }
        if (eat('e') || eat('E')) {
            is_double = true;
            if (!eat('+'))
                eat('-');
            if (!digits())
                return false;
        }
        const std::string_view token = s_.substr(start, i_ - start);
        // Read as an integer, "-0" would be plain zero and lose its sign when written back, so it
        // is refused although it fits.
        if (!is_double) {
            // An integer that fits 64 bits is read as one and written back digit for digit;
            // one that does not becomes a double and is written in another form.
            if (token == "-0")
                return false;
            // from_chars reports overflow instead of wrapping: 18446744073709551615 passes as
            // unsigned and the next integer up fails.
            const char* const end = token.data() + token.size();
            if (negative) {
                std::int64_t n = 0;
                const auto r = std::from_chars(token.data(), end, n);
                return r.ec == std::errc() && r.ptr == end;
            }
            std::uint64_t n = 0;
            const auto r = std::from_chars(token.data(), end, n);
            return r.ec == std::errc() && r.ptr == end;
        }
        double v = 0;
        // Formatting the parsed value again settles what the grammar leaves open. "1.50" comes
        // back as "1.5" and "1e5" as "100000.0", so both are refused.
        const auto res = std::from_chars(token.data(), token.data() + token.size(), v);
        return res.ec == std::errc() && res.ptr == token.data() + token.size() &&
               format_double(v) == token;
    }

    // Expects the position on the value's first character; depth is the level of the value itself,
    // and its members stand one level further in.
    bool value(int depth) {
        if (i_ >= s_.size() || depth > k_max_depth)
            return false;
        switch (s_[i_]) {
        case '{': {
            ++i_;
            if (eat('}'))
                return true;
            // Marks where this object's keys begin, so a key is compared only within its own
            // object and may also occur in an enclosing one.
            const size_t base = keys_.size();
            std::unordered_set<std::string_view> many;
            do {
                if (!line_break(depth + 1))
                    return false;
                const size_t key_start = i_;
                if (!string() || !new_key(base, many, s_.substr(key_start, i_ - key_start)) ||
                    !eat(':') || !eat(' ') || !value(depth + 1))
                    return false;
            } while (eat(','));
            // Drops this object's keys so that the parent's later keys are again compared with its
            // own alone.
            keys_.resize(base);
            return line_break(depth) && eat('}');
        }
        case '[':
            ++i_;
            if (eat(']'))
                return true;
            do {
                if (!line_break(depth + 1) || !value(depth + 1))
                    return false;
            } while (eat(','));
            return line_break(depth) && eat(']');
        case '"':
            return string();
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        case 'N':
            return word("NaN");
        case 'I':
            return word("Infinity");
        default:
            return number();
        }
    }

    // The position is the next unread character and at most the size. The stack holds encoded key
    // texts, quotes included, with the innermost open object's keys last.
    std::string_view s_;
    size_t i_ = 0;
    std::vector<std::string_view> keys_;
};

// Builds the value from parser events as the plain parse does, but refuses nesting deeper than
// max_json_depth as soon as it is reached, so nothing from outside can make the recursive
// encoders and copies run out of stack. With markers, a number whose text is one of them
// becomes NaN or an infinity.
class BoundedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // The markers are kept as views and must outlive the builder. With exceptions off, the
    // library's builder reports errors by returning false, which stops the parse.
    explicit BoundedBuilder(Json& root, std::string_view nan_marker = {},
                            std::string_view inf_marker = {})
        : dom_(root, /*allow_exceptions=*/false), nan_marker_(nan_marker), inf_marker_(inf_marker) {
    }

    // sax_parse returns false for bad syntax and for excess depth alike; this flag tells them
    // apart.
    bool too_deep() const { return too_deep_; }

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
    // Compares the number's source text, since a marker's numeric value is just zero. The minus
    // sign is split off first, so one marker serves both infinities.
    bool number_float(number_float_t v, const string_t& text) {
        if (!nan_marker_.empty()) {
            const bool negative = !text.empty() && text.front() == '-';
            const std::string_view body = std::string_view(text).substr(negative ? 1 : 0);
            if (body == nan_marker_)
                v = std::numeric_limits<double>::quiet_NaN();
            else if (body == inf_marker_)
                v = negative ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity();
        }
        return dom_.number_float(v, text);
    }
    bool string(string_t& v) { return dom_.string(v); }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool key(string_t& k) { return dom_.key(k); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
        return dom_.parse_error(at, token, e);
    }

private:
    // Runs before the container is opened in dom_, so one past the limit is never created: with a
    // limit of 64, the 64th nested bracket passes and the 65th stops the parse.
    bool enter() {
        if (++depth_ > max_json_depth) {
            too_deep_ = true;
            return false;
        }
        return true;
    }

    // This class comes from the library's detail namespace, which is not public interface, so
    // check it when the library is upgraded.
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::string_view nan_marker_;
    std::string_view inf_marker_;
    int depth_ = 0;
    bool too_deep_ = false;
};

// Only Syntax leads parse_json to a second attempt; TooDeep is final.
enum class ParseFailure { None, Syntax, TooDeep };

// Sets failure on both outcomes. A partly built root is dropped on error, and text left over after
// the value counts as a syntax error.
std::optional<Json> bounded_parse(std::string_view text, ParseFailure& failure,
                                  std::string_view nan_marker = {},
                                  std::string_view inf_marker = {}) {
    Json root;
    BoundedBuilder builder(root, nan_marker, inf_marker);
    if (Json::sax_parse(text.begin(), text.end(), &builder)) {
        failure = ParseFailure::None;
        return root;
    }
    failure = builder.too_deep() ? ParseFailure::TooDeep : ParseFailure::Syntax;
    return std::nullopt;
}

// Whether a NaN, Infinity or -Infinity literal stands outside every string, and the longest
// run of '0' anywhere in the text. One pass.
struct NonFiniteScan {
    bool literal = false;
    size_t longest_zero_run = 0;
};

NonFiniteScan scan_non_finite(std::string_view text) {
    NonFiniteScan scan;
    bool in_string = false;
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Zeros inside strings count as well. That can only make the markers longer than needed,
        // never too short.
        run = c == '0' ? run + 1 : 0;
        if (run > scan.longest_zero_run)
            scan.longest_zero_run = run;
        if (in_string) {
            if (c == '\\')
                ++i, run = 0; // an escaped character is never a '0' that counts
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (!scan.literal && ((c == 'N' && text.compare(i, 3, "NaN") == 0) ||
                                     (c == 'I' && text.compare(i, 8, "Infinity") == 0))) {
            // The scan goes on after the first literal because the zero run must cover the whole
            // text. A negative infinity is found by its I.
            scan.literal = true;
        }
    }
    return scan;
}

// NaN, Infinity and -Infinity are what format_double writes for non-finite doubles, so a
// file holding one must read back. The tokens outside strings become number markers whose
// exponent has more zeros than any run in the text, so no real number can be mistaken for
// one. Linear in the text.
std::optional<Json> parse_with_non_finite(std::string_view text, ParseFailure& failure) {
    const NonFiniteScan scan = scan_non_finite(text);
    // Without a literal a second parse could not succeed, so failure keeps the value the caller
    // passed in.
    if (!scan.literal)
        return std::nullopt;
    // At least eight zeros, otherwise one more than the longest run: a run of 3 gives 8 and a run
    // of 12 gives 13. The mantissa is zero so that the marker parses as a finite number whatever
    // its exponent.
    const std::string zeros(std::max<size_t>(8, scan.longest_zero_run + 1), '0');
    const std::string nan_marker = "0.0e+" + zeros + "1";
    const std::string inf_marker = "0.0e+" + zeros + "2";

    std::string rewritten;
    rewritten.reserve(text.size() + 64);
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Strings are copied unchanged, escaped characters in pairs, so an escaped quote does
            // not end the string and the word NaN within one stays text.
            rewritten.push_back(c);
            if (c == '\\' && i + 1 < text.size())
                rewritten.push_back(text[++i]);
            else if (c == '"')
                in_string = false;
            continue;
        }
        // Spaces around a marker keep neighbouring characters from joining its number,
        // so "1NaN", "NaN1" and "-NaN" stay errors.
        const bool negative = c == '-' && text.compare(i + 1, 8, "Infinity") == 0;
        if (negative || text.compare(i, 8, "Infinity") == 0) {
            rewritten += negative ? " -" : " ";
            rewritten += inf_marker + ' ';
            // The loop's own step passes the last character, so the skip is one less than the
            // token's length: nine for -Infinity, eight for Infinity, three for NaN below.
            i += negative ? 8 : 7;
        } else if (text.compare(i, 3, "NaN") == 0) {
            rewritten += ' ' + nan_marker + ' ';
            i += 2;
        } else {
            in_string = c == '"';
            rewritten.push_back(c);
        }
    }
    return bounded_parse(rewritten, failure, nan_marker, inf_marker);
}

} // namespace

std::string format_double(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";

    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back to the same double. It
    // writes no terminator, so the length comes from res.ptr.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));

    std::string out;
    // The sign is taken from the text, not by comparing with zero, so negative zero keeps it and
    // becomes "-0.0".
    if (!sci.empty() && sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.')
            digits.push_back(c);
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so a plus is stepped over. "1.25e+01" leaves
    // digits 125, exponent 1 and decpt 2.
    std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    exponent);
    const int ndigits = static_cast<int>(digits.size());
    const int decpt = exponent + 1; // value = 0.DIGITS x 10^decpt

    // Exponents from -4 to 15 are written plainly, others in scientific form: 0.0001 has decpt -3
    // and stays plain, while 0.00001 has -4 and becomes 1e-05.
    if (decpt <= -4 || decpt > 16) {
        out.push_back(digits[0]);
        if (ndigits > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        char exp_buf[16];
        std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+',
                      exponent < 0 ? -exponent : exponent);
        out += exp_buf;
    } else if (decpt <= 0) {
        // For 0.05 the digits are 5 and decpt is -1, which puts one zero after the point.
        out += "0.";
        out.append(static_cast<size_t>(-decpt), '0');
        out += digits;
    } else if (decpt < ndigits) {
        // The point falls inside the digits: 125 with decpt 2 gives 12.5.
        out.append(digits, 0, static_cast<size_t>(decpt));
        out.push_back('.');
        out.append(digits, static_cast<size_t>(decpt), std::string::npos);
    } else {
        // Zeros fill up to the point: digit 1 with decpt 3 gives 100.0. The final ".0" makes the
        // number read back as a double and not an integer.
        out += digits;
        out.append(static_cast<size_t>(decpt - ndigits), '0');
        out += ".0";
    }
    return out;
}

std::string to_file_text(const Json& value) {
    std::string out;
    append_value(out, value, 4, 0);
    return out;
}

// The first character goes where out ends, so the caller writes the indent and key before it;
// depth only affects the lines that follow.
void append_file_text(std::string& out, const Json& value, int depth) {
    append_value(out, value, 4, depth);
}

std::optional<std::vector<FileMember>> split_canonical_file(std::string_view text) {
    return CanonicalScanner(text).top_level();
}

std::string to_wire_text(const Json& value) {
    std::string out;
    append_value(out, value, -1, 0);
    return out;
}

std::optional<Json> parse_json(std::string_view text) {
    ParseFailure failure = ParseFailure::None;
    std::optional<Json> parsed = bounded_parse(text, failure);
    // The plain parse may stop at a NaN before it reaches the deep part, so the second attempt can
    // still report TooDeep. The depth test therefore comes after both.
    if (failure == ParseFailure::Syntax)
        parsed = parse_with_non_finite(text, failure);
    if (failure == ParseFailure::TooDeep)
        log_line("JSON: refused a text of " + std::to_string(text.size()) +
                 " bytes nested deeper than " + std::to_string(max_json_depth) + " levels");
    return parsed;
}

// Passing the length keeps text after an embedded null character.
QString to_qstring(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

std::string to_std(const QString& text) {
    return text.toStdString();
}

// An empty string counts as present and is returned as it is, not replaced by the fallback.
std::string text_member(const Json& object, const char* key, const std::string& fallback) {
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return fallback;
    return it->get<std::string>();
}

} // namespace kova
