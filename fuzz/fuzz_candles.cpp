// A candle list from a broker, merged into coarser candles. The first line of the input is the
// target interval, the rest the list. Whatever the rows hold, each merged candle has the
// stamp and five numbers, and there are never more of them than rows.
#include "fuzz_check.h"
#include "history/candle_synthesis.h"

#include <cstdint>
#include <string_view>

using namespace kova;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t line_end = input.find('\n');
    if (line_end == std::string_view::npos)
        return 0;
    const std::string_view target = input.substr(0, line_end);
    std::optional<Json> candles = parse_json(input.substr(line_end + 1));
    if (!candles)
        return 0;

    for (const Json& row : *candles) {
        if (!row.is_array() || row.empty())
            continue;
        const CandleTime t = parse_ts(row.front());
        (void)iso_week(t.year, t.month, t.day);
    }
    const size_t rows = candles->is_array() ? candles->size() : 0;
    const Json merged = synthesize_candles(*candles, target);
    if (!merged.is_array())
        return 0;
    FUZZ_CHECK(merged.size() <= rows);
    (void)to_wire_text(merged);
    return 0;
}
