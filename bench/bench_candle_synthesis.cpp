// Merging a million one-minute candles, stamped as the broker sends them ("+05:30"), into
// 15-minute candles. bench/compare_synthesis.py runs this beside pandas on the same rows.
#include "history/candle_synthesis.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace kova;

namespace {

constexpr int k_rows = 1000000;

// The same rows as compare_synthesis.py makes: trading days of 375 minutes from 09:15,
// Monday to Friday from 2 January 2012, prices from a fixed formula.
Json make_rows() {
    Json rows = Json::array();
    int y = 2012, m = 1, d = 2, weekday = 0; // a Monday
    static constexpr int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    auto next_day = [&] {
        weekday = (weekday + 1) % 7;
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        if (++d > days_in[m - 1] + (m == 2 && leap)) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    };
    for (int i = 0; i < k_rows;) {
        while (weekday > 4)
            next_day();
        for (int minute = 9 * 60 + 15; minute < 15 * 60 + 30 && i < k_rows; ++minute, ++i) {
            char stamp[64];
            std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:00+05:30", y, m, d,
                          minute / 60, minute % 60);
            const double p = 1000 + (i % 997) * 0.05;
            rows.push_back(Json::array({stamp, p, p + (i % 13) * 0.1, p - (i % 11) * 0.1,
                                        p + (i % 7) * 0.05 - 0.15, 100 + i % 5000}));
        }
        next_day();
    }
    return rows;
}

// Rows from the file compare_synthesis.py wrote, when it names one; else made here.
const Json& rows() {
    static const Json r = [] {
        if (const char* path = std::getenv("KOVA_BENCH_CANDLES")) {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            if (auto parsed = parse_json(text.str()))
                return *parsed;
            std::fprintf(stderr, "%s is not JSON; using rows made here\n", path);
        }
        return make_rows();
    }();
    return r;
}

void BM_synthesize_15_minutes(benchmark::State& state) {
    Json candles = rows();
    std::size_t out = 0;
    for (auto _ : state) {
        Json merged = synthesize_candles(candles, "15_minute");
        out = merged.size();
        benchmark::DoNotOptimize(merged);
    }
    state.counters["rows"] = double(candles.size());
    state.counters["candles"] = double(out);
}
BENCHMARK(BM_synthesize_15_minutes)->Unit(benchmark::kMillisecond);


} // namespace

BENCHMARK_MAIN();
