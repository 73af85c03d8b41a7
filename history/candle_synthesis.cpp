/*
 * Merges a list of broker candle rows into coarser candles by month, ISO week or a span of
 * minutes. The target text becomes a bucket kind, each row's stamp becomes a calendar time and
 * then a bucket key, and neighbouring rows with equal keys fold into one candle. Folding looks
 * only at the candle being built, so the rows must be in time order first; a list found out of
 * order is sorted in place, which changes the caller's list too. Stamps that cannot be read turn
 * into one fixed value instead of an error.
 */
#include "candle_synthesis.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

namespace kova {

namespace {

// The parsers return this value instead of failing, and callers recognise it by comparison. All
// unreadable stamps are therefore equal and get the same bucket key.
constexpr CandleTime unreadable{};

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool is_leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month indexes the table directly, so it must already be known to lie in 1 to 12.
int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 in the proleptic Gregorian calendar.
long days_from_civil(int y, int m, int d) {
    // Counts years from March, so a leap day is the last day of its year and needs no special
    // case. January 1970 becomes month 10 of year 1969.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    // For 1970-01-01 this gives (153 * 10 + 2) / 5 + 1 - 1 = 306 days after 1 March. With era 4
    // and year 369 of the era, doe is 135080, and 584388 + 135080 - 719468 = 0.
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil, kept to the year. Day 0 gives era 4, doe 135080, yoe 369 and doy
// 306; mp 10 is January, so the March-based year 1969 is raised by one to 1970.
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

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int digits2(const char* p) {
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// One or two digits at `pos`, as many as there are; -1 when there is none.
int read_number(std::string_view s, std::size_t& pos) {
    if (pos >= s.size() || !is_digit(s[pos]))
        return -1;
    // A third digit is left at the position, where the caller's next separator or end test rejects
    // it: "2024-003-01" stops at the "3".
    int value = s[pos++] - '0';
    if (pos < s.size() && is_digit(s[pos]))
        value = value * 10 + (s[pos++] - '0');
    return value;
}

// Moves the position only on a match; the end of the text counts as a mismatch.
bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c)
        return false;
    ++pos;
    return true;
}

// The month is tested before days_in_month uses it as an index, so the order of the conditions
// matters. The time fields need no lower bound, because the readers build them from digits alone.
bool valid(const CandleTime& t) {
    return t.year >= 1 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= days_in_month(t.year, t.month) && t.hour <= 23 && t.minute <= 59 &&
           t.second <= 59;
}

// The three formats in their order come down to one grammar: a four-digit year, month and
// day of one or two digits, then optionally blanks, hour and minute, then optionally
// seconds, with nothing left over. Two digits are taken greedily: a third digit or a value
// out of range fails every format alike.
std::optional<CandleTime> read_clean(std::string_view s) {
    const std::size_t n = s.size();
    CandleTime t;
    // The zero-padded forms brokers send, read at fixed places.
    if ((n == 10 || n == 16 || n == 19) && s[4] == '-' && s[7] == '-') {
        // A text of a matching length may still not be padded: "2024-03-1 9:15:0" has 16
        // characters and a blank where the second day digit would be. Such a text clears ok and
        // goes on to the general reading below, which accepts it.
        const char* p = s.data();
        bool ok = is_digit(p[0]) && is_digit(p[1]) && is_digit(p[2]) && is_digit(p[3]) &&
                  is_digit(p[5]) && is_digit(p[6]) && is_digit(p[8]) && is_digit(p[9]);
        if (n >= 16)
            ok = ok && p[10] == ' ' && is_digit(p[11]) && is_digit(p[12]) && p[13] == ':' &&
                 is_digit(p[14]) && is_digit(p[15]);
        if (n == 19)
            ok = ok && p[16] == ':' && is_digit(p[17]) && is_digit(p[18]);
        if (ok) {
            t.year = digits2(p) * 100 + digits2(p + 2);
            t.month = digits2(p + 5);
            t.day = digits2(p + 8);
            if (n >= 16) {
                t.hour = digits2(p + 11);
                t.minute = digits2(p + 14);
            }
            if (n == 19)
                t.second = digits2(p + 17);
            // An out-of-range value ends here, since the general reading would take the same
            // digits and fail as well.
            return valid(t) ? std::optional<CandleTime>(t) : std::nullopt;
        }
    }

    std::size_t pos = 0;
    if (n < 4 || !is_digit(s[0]) || !is_digit(s[1]) || !is_digit(s[2]) || !is_digit(s[3]))
        return std::nullopt;
    t.year = digits2(s.data()) * 100 + digits2(s.data() + 2);
    pos = 4;
    if (!expect(s, pos, '-') || (t.month = read_number(s, pos)) < 0 || !expect(s, pos, '-') ||
        (t.day = read_number(s, pos)) < 0)
        return std::nullopt;
    // A date may stand alone, but once anything follows it, a blank and a full hour and minute are
    // required. A date with only blanks after it is refused.
    if (pos < n) {
        if (!expect(s, pos, ' '))
            return std::nullopt;
        while (pos < n && s[pos] == ' ')
            ++pos;
        if ((t.hour = read_number(s, pos)) < 0 || !expect(s, pos, ':') ||
            (t.minute = read_number(s, pos)) < 0)
            return std::nullopt;
        // Seconds are the last thing allowed, so the end of the text is checked in the same
        // condition.
        if (pos < n && (!expect(s, pos, ':') || (t.second = read_number(s, pos)) < 0 || pos != n))
            return std::nullopt;
    }
    return valid(t) ? std::optional<CandleTime>(t) : std::nullopt;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A price or volume: a JSON number, or a text holding a decimal number (blanks around and a
// leading sign allowed).
bool to_number(const Json& v, double& out) {
    if (const auto* d = v.get_ptr<const Json::number_float_t*>()) {
        out = *d;
        return true;
    }
    if (const auto* i = v.get_ptr<const Json::number_integer_t*>()) {
        out = double(*i);
        return true;
    }
    if (const auto* u = v.get_ptr<const Json::number_unsigned_t*>()) {
        out = double(*u);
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
    // std::from_chars takes a minus but no plus, so the plus is dropped by hand. Without the
    // second test "+-5" would then pass as -5.
    if (first < last && *first == '+') {
        ++first;
        if (first < last && *first == '-')
            return false;
    }
    if (first == last)
        return false;
    // The number must fill the whole trimmed text, so "12abc" is refused, as is a value too large
    // for a double.
    const auto [end, ec] = std::from_chars(first, last, out, std::chars_format::general);
    return ec == std::errc() && end == last;
}

enum class KeyKind { Month, Week, Minute, None };

// Names a bucket by a pair whose meaning depends on the target: year and month, ISO year and week,
// or date and slot of the day. Keys compare only within one target.
struct BucketKey {
    long a = 0;
    long b = 0;
    bool operator!=(const BucketKey& o) const { return a != o.a || b != o.b; }
};

struct Target {
    KeyKind kind = KeyKind::None;
    int minutes = 1;
};

// Finds the unit by substring after dropping underscores and raising ASCII letters, so "15_minute"
// and "15MINUTE" mean the same. A text without a known unit gives KeyKind::None, and a minute
// target without a listed number means one minute.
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
    // "15" must be tried before "5", which it contains; otherwise a 15-minute target would be read
    // as 5 minutes.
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
    // Pairs the week with its ISO year, not the calendar year, so a week across New Year stays
    // whole: 2024-12-30 and 2025-01-02 both give 2025, week 1.
    case KeyKind::Week: {
        const IsoWeek w = iso_week(t.year, t.month, t.day);
        return {w.year, w.week};
    }
    // Slots are counted from midnight, not from the first row. With 15 minutes, 09:15 and 09:29
    // give 555 / 15 and 569 / 15, both 37, and 09:30 gives 38. The date, as in 20240311, keeps
    // equal slots of different days apart.
    case KeyKind::Minute:
        return {long(t.year) * 10000 + t.month * 100 + t.day,
                (t.hour * 60 + t.minute) / target.minutes};
    case KeyKind::None:
        break;
    }
    return {};
}

// Borrows the stamp from the source row, so that row must stay in place until to_row has copied
// it. The volume stays 0 when the row has only five values.
struct Candle {
    const Json* ts = nullptr;
    double o = 0, h = 0, l = 0, c = 0, v = 0;
    BucketKey key;
};

// Writes six values even for five-value input, with prices and volume as doubles; the stamp keeps
// its original form.
Json to_row(const Candle& k) {
    Json row(Json::value_t::array);
    auto& values = row.get_ref<Json::array_t&>();
    values.reserve(6);
    values.emplace_back(*k.ts);
    for (const double v : {k.o, k.h, k.l, k.c, k.v})
        values.emplace_back(v);
    return row;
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

// Booleans count as 0 or 1, matching first_kind, which puts them among the numbers.
double number_of(const Json& v) {
    return v.is_boolean() ? double(v.get<bool>()) : v.get<double>();
}

// true when the rows were out of order and have been sorted.
template <typename Less> bool stable_sort_if_needed(Json& rows, Less less) {
    if (std::is_sorted(rows.begin(), rows.end(), less))
        return false;
    // Stability matters for rows with equal stamps: their arrival order decides which one supplies
    // the open and which the close.
    std::stable_sort(rows.begin(), rows.end(), less);
    return true;
}

bool sort_rows(Json& candles) {
    if (!candles.is_array() || candles.size() < 2)
        return false;
    // The comparisons read the first value without checking its type, so they run only after
    // first_kind has proved that every row has one of the right kind. Mixed lists keep their
    // order.
    switch (first_kind(candles)) {
    // Texts are compared character by character, not as parsed times.
    case FirstKind::Text:
        return stable_sort_if_needed(candles, [](const Json& a, const Json& b) {
            return a.front().get_ref<const std::string&>() <
                   b.front().get_ref<const std::string&>();
        });
    case FirstKind::Number:
        return stable_sort_if_needed(candles, [](const Json& a, const Json& b) {
            return number_of(a.front()) < number_of(b.front());
        });
    case FirstKind::Mixed:
        break;
    }
    return false;
}

} // namespace

// The week belongs to the year that holds its Thursday. For Friday 2021-01-01 the weekday is 4 and
// the Thursday is 2020-12-31, 365 days after 1 January, so the result is 2020, week 365 / 7 + 1 =
// 53.
IsoWeek iso_week(int year, int month, int day) {
    const long days = days_from_civil(year, month, day);
    // The second modulo keeps the result in 0 to 6 for days before 1970, where the first can be
    // negative.
    const long weekday = ((days + 3) % 7 + 7) % 7; // Monday 0; 1970-01-01 was a Thursday
    const long thursday = days - weekday + 3;
    const int iso_year = year_from_days(thursday);
    const long jan1 = days_from_civil(iso_year, 1, 1);
    return {iso_year, int((thursday - jan1) / 7 + 1)};
}

CandleTime parse_ts(std::string_view text) {
    // The broker's usual "2024-03-11T09:15:00+05:30", read at fixed places.
    const std::size_t n = text.size();
    // The offset after "+" is dropped, not applied, so buckets follow the clock time written in
    // the stamp.
    if (n >= 19 && text[10] == 'T' && (n == 19 || text[19] == '+')) {
        const char* p = text.data();
        if (is_digit(p[0]) && is_digit(p[1]) && is_digit(p[2]) && is_digit(p[3]) && p[4] == '-' &&
            is_digit(p[5]) && is_digit(p[6]) && p[7] == '-' && is_digit(p[8]) && is_digit(p[9]) &&
            is_digit(p[11]) && is_digit(p[12]) && p[13] == ':' && is_digit(p[14]) &&
            is_digit(p[15]) && p[16] == ':' && is_digit(p[17]) && is_digit(p[18])) {
            const CandleTime t{digits2(p) * 100 + digits2(p + 2),
                               digits2(p + 5),
                               digits2(p + 8),
                               digits2(p + 11),
                               digits2(p + 14),
                               digits2(p + 17)};
            return valid(t) ? t : unreadable;
        }
    }
    // Reached also by stamps with a "T" that miss the fixed layout, such as "2024-3-11T9:15".
    // Without a "T" the whole text must match the plain formats.
    const std::size_t t = text.find('T');
    if (t == std::string_view::npos)
        return read_clean(text).value_or(unreadable);
    // Date, one blank, and the time after the first "T" up to the next "T", cut at its "+".
    const std::string_view head = text.substr(0, t);
    std::string_view tail = text.substr(t + 1);
    tail = tail.substr(0, tail.find('T'));
    tail = tail.substr(0, tail.find('+'));
    char buffer[64];
    // Short stamps are joined on the stack, which spares a string allocation for each row; exactly
    // 64 characters still fit.
    const std::size_t size = head.size() + 1 + tail.size();
    if (size > sizeof buffer) // far longer than any readable stamp, unless padded with blanks
        return read_clean(std::string(head) + ' ' + std::string(tail)).value_or(unreadable);
    std::memcpy(buffer, head.data(), head.size());
    buffer[head.size()] = ' ';
    std::memcpy(buffer + head.size() + 1, tail.data(), tail.size());
    return read_clean(std::string_view(buffer, size)).value_or(unreadable);
}

CandleTime parse_ts(const Json& value) {
    // No other kind of value has a readable text form.
    if (!value.is_string())
        return unreadable;
    return parse_ts(std::string_view(value.get_ref<const std::string&>()));
}

void sort_by_timestamp(Json& candles) {
    sort_rows(candles);
}

namespace {

// The merging walk of synthesize_candles over rows in their final order.
class Merger {
public:
    explicit Merger(const Target& target) : target_(target) {}

    // A row that is no array, has fewer than five values or holds an unreadable number is skipped
    // without closing the open candle.
    void add(const Json& value) {
        const auto* array = value.get_ptr<const Json::array_t*>();
        if (!array || array->size() < 5)
            return;
        const Json::array_t& row = *array;
        Candle k;
        // An unreadable stamp does not drop the row. It gets the key shared by such stamps, so
        // neighbouring rows of that kind merge together.
        k.key = key_of(stamp_time(row[0]), target_);
        if (!to_number(row[1], k.o) || !to_number(row[2], k.h) || !to_number(row[3], k.l) ||
            !to_number(row[4], k.c) || (row.size() > 5 && !to_number(row[5], k.v)))
            return;
        k.ts = &row[0];
        // Only the open candle is compared, so a key that returns after another bucket starts a
        // second candle. This is why rows must arrive in order.
        if (!open_ || k.key != current_.key) {
            if (open_)
                out_.push_back(to_row(current_));
            // The first row of a bucket supplies the merged candle's stamp and open; later rows
            // touch only high, low, close and volume.
            current_ = k;
            open_ = true;
            return;
        }
        current_.h = std::max(current_.h, k.h);
        current_.l = std::min(current_.l, k.l);
        current_.c = k.c;
        current_.v += k.v;
    }

    // Writes out the last candle, which no later key change would close, and moves the result
    // away, so it is the last call on a merger.
    Json finish() {
        if (open_)
            out_.push_back(to_row(current_));
        open_ = false;
        return std::move(out_);
    }

private:
    // parse_ts, sparing the date of a broker stamp whose date is the previous one's.
    CandleTime stamp_time(const Json& value) {
        const auto* text = value.get_ptr<const std::string*>();
        if (!text)
            return unreadable;
        const std::string_view s(*text);
        const bool fixed = s.size() >= 19 && s[10] == 'T' && (s.size() == 19 || s[19] == '+');
        if (fixed && date_known_ && s.compare(0, 10, std::string_view(date_, 10)) == 0) {
            const char* p = s.data();
            if (is_digit(p[11]) && is_digit(p[12]) && p[13] == ':' && is_digit(p[14]) &&
                is_digit(p[15]) && p[16] == ':' && is_digit(p[17]) && is_digit(p[18])) {
                // The kept date has already passed validation, so only the time fields are
                // replaced and checked. A malformed time falls through to parse_ts instead.
                CandleTime t = date_time_;
                t.hour = digits2(p + 11);
                t.minute = digits2(p + 14);
                t.second = digits2(p + 17);
                return t.hour <= 23 && t.minute <= 59 && t.second <= 59 ? t : unreadable;
            }
        }
        const CandleTime t = parse_ts(s);
        // Only a zero-padded date is kept, so the same ten characters always mean the same day.
        if (fixed && !(t == unreadable) && s[4] == '-' && s[7] == '-') {
            std::memcpy(date_, s.data(), 10);
            date_time_ = t;
            date_known_ = true;
        }
        return t;
    }

    Target target_;
    // Ten characters without a terminator, so comparisons must give the length; meaningful only
    // once date_known_ is set.
    char date_[10] = {};
    CandleTime date_time_;
    bool date_known_ = false;
    Json out_ = Json::array();
    Candle current_;
    bool open_ = false;
};

} // namespace

Json synthesize_candles(Json& candles, std::string_view target) {
    if (!candles.is_array() || candles.empty())
        return Json::array();
    const Target t = read_target(target);
    // Without a known unit the rows come back sorted but otherwise as they were, including those a
    // merge would skip.
    if (t.kind == KeyKind::None) {
        sort_by_timestamp(candles);
        return candles;
    }
    // Broker rows nearly always come in order, so the walk merges while it checks the order
    // of the texts, touching each row once. Rows found out of order, or stamped with numbers,
    // go through the full sort, and are walked again when it moved any.
    Merger merger(t);
    // Points into the rows, which stay in place throughout this walk.
    const std::string* prev_text = nullptr;
    bool walked_all = true;
    bool numbers = false;
    for (const Json& row : candles.get_ref<const Json::array_t&>()) {
        const auto* values = row.get_ptr<const Json::array_t*>();
        const Json* first = values && !values->empty() ? &values->front() : nullptr;
        if (const auto* text = first ? first->get_ptr<const std::string*>() : nullptr) {
            if (prev_text && *text < *prev_text) {
                walked_all = false;
                break;
            }
            prev_text = text;
        } else if (first && (first->is_number() || first->is_boolean())) {
            // The walk does not check the order of numeric stamps, so their presence sends the
            // list to sort_rows even after a complete walk.
            numbers = true;
        }
        merger.add(row);
    }
    if (!walked_all || numbers) {
        const bool moved = sort_rows(candles);
        // A walk cut short must be repeated even when sort_rows moved nothing, as with mixed
        // stamps; otherwise the remaining rows would be lost. The first merger is used only if no
        // row moved, since its open candle still points into the list.
        if (moved || !walked_all) {
            Merger again(t);
            for (const Json& row : candles)
                again.add(row);
            return again.finish();
        }
    }
    return merger.finish();
}

} // namespace kova
