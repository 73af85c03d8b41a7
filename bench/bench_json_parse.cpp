// Parsing text from outside that is broken or holds non-finite literals: the
// time must grow linearly with the text (the reported complexity should read O(N)), so a
// hostile message of a megabyte costs milliseconds on the link thread, not seconds.
#include "storage/json_text.h"

#include <benchmark/benchmark.h>

#include <string>

using kova::parse_json;

namespace {

// A long run of zeros is what made the search for a free marker slow.
std::string zero_run(const char* head, benchmark::IterationCount n, const char* tail) {
    return head + std::string(static_cast<size_t>(n), '0') + tail;
}

void run(benchmark::State& state, const std::string& text, bool parses) {
    for (auto _ : state) {
        auto parsed = parse_json(text);
        if (parsed.has_value() != parses) {
            state.SkipWithError("unexpected parse result");
            break;
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

void BM_broken_literal_only_in_string(benchmark::State& state) {
    run(state, zero_run(R"({"a": "NaN", "b": 1e+)", state.range(0), ""), false);
}

void BM_broken_literal_outside_strings(benchmark::State& state) {
    run(state, zero_run("[NaN, 1e+", state.range(0), ""), false);
}

void BM_non_finite_read(benchmark::State& state) {
    run(state, zero_run("[NaN, 1e+", state.range(0), "]"), true);
}

} // namespace

BENCHMARK(BM_broken_literal_only_in_string)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();
BENCHMARK(BM_broken_literal_outside_strings)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();
BENCHMARK(BM_non_finite_read)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();
BENCHMARK_MAIN();
