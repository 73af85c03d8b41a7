#pragma once

#include "storage/json_text.h"

#include <string_view>

// Merging broker candles into coarser ones: calendar months, ISO weeks or N-minute buckets
// counted from midnight. Pure functions: no state, no I/O, no log lines.
namespace kova {

// A wall-clock date and time as written; the offset of a stamp is never applied.
struct CandleTime {
    int year = 1;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    friend bool operator==(const CandleTime& a, const CandleTime& b) {
        return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
               a.minute == b.minute && a.second == b.second;
    }
};

// Reads "Y-m-d H:M:S", "Y-m-d H:M" or "Y-m-d"; a "T" stamp reads as date, blank, and the
// time up to its "+" offset. Anything unreadable (a fraction of a second, "Z", a negative
// offset, an impossible date, a value that is not text) gives 1 January of year 1, 00:00:00.
CandleTime parse_ts(const Json& value);
CandleTime parse_ts(std::string_view text);

// (ISO week-numbering year, ISO week) of a date.
struct IsoWeek {
    int year;
    int week;
};
IsoWeek iso_week(int year, int month, int day);

// Sorts `candles` in place by their first value (texts by character, numbers by value; rows
// that cannot be compared keep their order), then merges consecutive rows of one bucket.
// The bucket kind comes from `target` with "_" removed and letters upper-cased: "MONTH",
// else "WEEK", else "MINUTE" with a size of 15, 5, 10, 30, 60 or 1 by the first of those
// digit groups the target contains. Any other target returns the sorted rows unconverted.
// Each output candle is [first row's stamp as given, open, high, low, close, volume] with
// double values; rows that are not arrays of at least five numeric values (numbers or
// numeric texts, a sixth value likewise when present) are skipped.
Json synthesize_candles(Json& candles, std::string_view target);

// The sort of synthesize_candles on its own: ascending by first value, stable, and a no-op
// when the rows cannot be compared.
void sort_by_timestamp(Json& candles);

} // namespace kova
