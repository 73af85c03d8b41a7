#include "candle_synthesis.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

namespace kova {

namespace {

constexpr CandleTime unreadable{};

bool is_leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 in the proleptic Gregorian calendar.
long days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int year_from_days(long z) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    return int(yoe + era * 400) + (m <= 2);
}

// The stamp as "date blank time": a "T" stamp is read as the part before its first "T",
// one blank, and the part after it up to the next "T" with everything from its first "+"
// cut off. Held as two pieces so that no row needs a string of its own.
class CleanStamp {
public:
    explicit CleanStamp(std::string_view s) {
        const std::size_t t = s.find('T');
        if (t == std::string_view::npos) {
            head_ = s;
            return;
        }
        head_ = s.substr(0, t);
        std::string_view rest = s.substr(t + 1);
        rest = rest.substr(0, rest.find('T'));
        tail_ = rest.substr(0, rest.find('+'));
        joined_ = true;
    }
    std::size_t size() const { return head_.size() + (joined_ ? 1 + tail_.size() : 0); }
    char at(std::size_t i) const {
        if (i < head_.size())
            return head_[i];
        i -= head_.size();
        return i == 0 ? ' ' : tail_[i - 1];
    }

private:
    std::string_view head_;
    std::string_view tail_;
    bool joined_ = false;
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// One to `max_digits` digits at `pos`, as many as there are.
std::optional<int> read_number(const CleanStamp& s, std::size_t& pos, std::size_t max_digits) {
    const std::size_t n = s.size();
    int value = 0;
    std::size_t count = 0;
    while (pos < n && count < max_digits && is_digit(s.at(pos))) {
        value = value * 10 + (s.at(pos) - '0');
        ++pos;
        ++count;
    }
    if (count == 0)
        return std::nullopt;
    return value;
}

bool expect(const CleanStamp& s, std::size_t& pos, char c) {
    if (pos >= s.size() || s.at(pos) != c)
        return false;
    ++pos;
    return true;
}

// The three formats in their order come down to one grammar: a four-digit year, month and
// day of one or two digits, then optionally blanks, hour and minute, then optionally
// seconds, with nothing left over. Two digits are taken greedily: a third digit or a value
// out of range fails every format alike.
std::optional<CandleTime> read_clean(const CleanStamp& s) {
    const std::size_t n = s.size();
    std::size_t pos = 0;
    CandleTime t;
    for (int i = 0; i < 4; ++i)
        if (pos >= n || !is_digit(s.at(pos++)))
            return std::nullopt;
    t.year =
        (s.at(0) - '0') * 1000 + (s.at(1) - '0') * 100 + (s.at(2) - '0') * 10 + (s.at(3) - '0');
    if (t.year < 1 || !expect(s, pos, '-'))
        return std::nullopt;
    const auto month = read_number(s, pos, 2);
    if (!month || *month < 1 || *month > 12 || !expect(s, pos, '-'))
        return std::nullopt;
    t.month = *month;
    const auto day = read_number(s, pos, 2);
    if (!day || *day < 1 || *day > days_in_month(t.year, t.month))
        return std::nullopt;
    t.day = *day;
    if (pos == n)
        return t;

    if (!expect(s, pos, ' '))
        return std::nullopt;
    while (pos < n && s.at(pos) == ' ')
        ++pos;
    const auto hour = read_number(s, pos, 2);
    if (!hour || *hour > 23 || !expect(s, pos, ':'))
        return std::nullopt;
    const auto minute = read_number(s, pos, 2);
    if (!minute || *minute > 59)
        return std::nullopt;
    t.hour = *hour;
    t.minute = *minute;
    if (pos == n)
        return t;
    if (!expect(s, pos, ':'))
        return std::nullopt;
    const auto second = read_number(s, pos, 2);
    if (!second || *second > 59 || pos != n)
        return std::nullopt;
    t.second = *second;
    return t;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A price or volume: a JSON number, or a text holding a decimal number (blanks around and a
// leading sign allowed).
bool to_number(const Json& v, double& out) {
    if (v.is_number()) {
        out = v.get<double>();
        return true;
    }
    if (!v.is_string())
        return false;
    const std::string& s = v.get_ref<const std::string&>();
    const char* first = s.data();
    const char* last = first + s.size();
    while (first < last && is_space(*first))
        ++first;
    while (last > first && is_space(last[-1]))
        --last;
    if (first < last && *first == '+') {
        ++first;
        if (first < last && *first == '-')
            return false;
    }
    if (first == last)
        return false;
    const auto [end, ec] = std::from_chars(first, last, out, std::chars_format::general);
    return ec == std::errc() && end == last;
}

enum class KeyKind { Month, Week, Minute, None };

struct BucketKey {
    long a = 0;
    long b = 0;
    bool operator!=(const BucketKey& o) const { return a != o.a || b != o.b; }
};

struct Target {
    KeyKind kind = KeyKind::None;
    int minutes = 1;
};

Target read_target(std::string_view target) {
    std::string t;
    t.reserve(target.size());
    for (const char c : target)
        if (c != '_')
            t.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    auto has = [&t](const char* word) { return t.find(word) != std::string::npos; };
    if (has("MONTH"))
        return {KeyKind::Month, 1};
    if (has("WEEK"))
        return {KeyKind::Week, 1};
    if (!has("MINUTE"))
        return {};
    int n = 1;
    if (has("15"))
        n = 15;
    else if (has("5"))
        n = 5;
    else if (has("10"))
        n = 10;
    else if (has("30"))
        n = 30;
    else if (has("60"))
        n = 60;
    return {KeyKind::Minute, n};
}

BucketKey key_of(const CandleTime& t, const Target& target) {
    switch (target.kind) {
    case KeyKind::Month:
        return {t.year, t.month};
    case KeyKind::Week: {
        const IsoWeek w = iso_week(t.year, t.month, t.day);
        return {w.year, w.week};
    }
    case KeyKind::Minute:
        return {long(t.year) * 10000 + t.month * 100 + t.day,
                (t.hour * 60 + t.minute) / target.minutes};
    case KeyKind::None:
        break;
    }
    return {};
}

struct Candle {
    const Json* ts = nullptr;
    double o = 0, h = 0, l = 0, c = 0, v = 0;
    BucketKey key;
};

Json to_row(const Candle& k) {
    return Json::array({*k.ts, k.o, k.h, k.l, k.c, k.v});
}

enum class FirstKind { Text, Number, Mixed };

// What the rows' first values have in common: all texts, all numbers, or neither (which
// includes a row that has no first value).
FirstKind first_kind(const Json& rows) {
    bool text = false;
    bool number = false;
    for (const Json& row : rows) {
        if (!row.is_array() || row.empty())
            return FirstKind::Mixed;
        const Json& v = row.front();
        if (v.is_string())
            text = true;
        else if (v.is_number() || v.is_boolean())
            number = true;
        else
            return FirstKind::Mixed;
        if (text && number)
            return FirstKind::Mixed;
    }
    return text ? FirstKind::Text : FirstKind::Number;
}

double number_of(const Json& v) {
    return v.is_boolean() ? double(v.get<bool>()) : v.get<double>();
}

template <typename Less> void stable_sort_if_needed(Json& rows, Less less) {
    // Broker answers nearly always come in order; checking first spares the sort.
    if (!std::is_sorted(rows.begin(), rows.end(), less))
        std::stable_sort(rows.begin(), rows.end(), less);
}

} // namespace

IsoWeek iso_week(int year, int month, int day) {
    const long days = days_from_civil(year, month, day);
    const long weekday = ((days + 3) % 7 + 7) % 7; // Monday 0; 1970-01-01 was a Thursday
    const long thursday = days - weekday + 3;
    const int iso_year = year_from_days(thursday);
    const long jan1 = days_from_civil(iso_year, 1, 1);
    return {iso_year, int((thursday - jan1) / 7 + 1)};
}

CandleTime parse_ts(std::string_view text) {
    return read_clean(CleanStamp(text)).value_or(unreadable);
}

CandleTime parse_ts(const Json& value) {
    // No other kind of value has a readable text form.
    if (!value.is_string())
        return unreadable;
    return parse_ts(std::string_view(value.get_ref<const std::string&>()));
}

void sort_by_timestamp(Json& candles) {
    if (!candles.is_array() || candles.size() < 2)
        return;
    switch (first_kind(candles)) {
    case FirstKind::Text:
        stable_sort_if_needed(candles, [](const Json& a, const Json& b) {
            return a.front().get_ref<const std::string&>() <
                   b.front().get_ref<const std::string&>();
        });
        break;
    case FirstKind::Number:
        stable_sort_if_needed(candles, [](const Json& a, const Json& b) {
            return number_of(a.front()) < number_of(b.front());
        });
        break;
    case FirstKind::Mixed:
        break;
    }
}

Json synthesize_candles(Json& candles, std::string_view target) {
    if (!candles.is_array() || candles.empty())
        return Json::array();
    sort_by_timestamp(candles);
    const Target t = read_target(target);
    if (t.kind == KeyKind::None)
        return candles;

    Json out = Json::array();
    Candle current;
    bool open = false;
    for (const Json& row : candles) {
        if (!row.is_array() || row.size() < 5)
            continue;
        Candle k;
        k.key = key_of(parse_ts(row[0]), t);
        if (!to_number(row[1], k.o) || !to_number(row[2], k.h) || !to_number(row[3], k.l) ||
            !to_number(row[4], k.c) || (row.size() > 5 && !to_number(row[5], k.v)))
            continue;
        k.ts = &row[0];
        if (!open || k.key != current.key) {
            if (open)
                out.push_back(to_row(current));
            current = k;
            open = true;
            continue;
        }
        current.h = std::max(current.h, k.h);
        current.l = std::min(current.l, k.l);
        current.c = k.c;
        current.v += k.v;
    }
    if (open)
        out.push_back(to_row(current));
    return out;
}

} // namespace kova
