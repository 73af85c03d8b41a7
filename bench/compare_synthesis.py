#!/usr/bin/python3
"""Times the client's candle merging against pandas on the same million rows.

Writes the rows of bench_candle_synthesis to a temporary file, runs that benchmark on them,
merges them with pandas the way bench/candle_oracle.py does (15-minute bins from midnight),
checks that both give the same candles count and prints both times and their ratio.

Usage: bench/compare_synthesis.py [path to bench_candle_synthesis]
       (default: build-bench/bench/bench_candle_synthesis, as scripts/bench builds it)
"""
import datetime
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import candle_oracle  # noqa: E402

ROWS = 1_000_000


def make_rows():
    rows = []
    day = datetime.date(2012, 1, 2)  # a Monday
    i = 0
    while i < ROWS:
        while day.weekday() > 4:
            day += datetime.timedelta(days=1)
        minute = 9 * 60 + 15
        while minute < 15 * 60 + 30 and i < ROWS:
            stamp = f"{day.isoformat()}T{minute // 60:02d}:{minute % 60:02d}:00+05:30"
            p = 1000 + (i % 997) * 0.05
            rows.append([stamp, p, p + (i % 13) * 0.1, p - (i % 11) * 0.1,
                         p + (i % 7) * 0.05 - 0.15, 100 + i % 5000])
            minute += 1
            i += 1
        day += datetime.timedelta(days=1)
    return rows


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        root, "build-bench", "bench", "bench_candle_synthesis")
    rows = make_rows()
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(rows, f)
        path = f.name
    try:
        out = subprocess.run(
            [binary, "--benchmark_format=json", "--benchmark_repetitions=5",
             "--benchmark_report_aggregates_only=true"],
            env=dict(os.environ, KOVA_BENCH_CANDLES=path), check=True,
            capture_output=True, text=True).stdout
    finally:
        os.unlink(path)
    report = json.loads(out)
    median = next(b for b in report["benchmarks"] if b["name"].endswith("_median"))
    client_s = median["cpu_time"] / {"ms": 1e3, "us": 1e6, "ns": 1e9, "s": 1}[median["time_unit"]]

    # Processor time on both sides: the machine may be busy with other work meanwhile.
    times = []
    for _ in range(3):
        start = time.process_time()
        merged = candle_oracle.merge(rows, "15_minute")
        times.append(time.process_time() - start)
    pandas_s = sorted(times)[1]

    if int(median["candles"]) != len(merged) or int(median["rows"]) != len(rows):
        sys.exit(f"the two disagree: client {int(median['candles'])} candles from "
                 f"{int(median['rows'])} rows, pandas {len(merged)} from {len(rows)}")
    print(f"{len(rows)} one-minute rows -> {len(merged)} 15-minute candles")
    print(f"client synthesize_candles: {client_s * 1e3:8.1f} ms CPU (median of 5)")
    print(f"pandas resample:           {pandas_s * 1e3:8.1f} ms CPU (median of 3)")
    print(f"ratio: {pandas_s / client_s:.1f} times faster than pandas")


if __name__ == "__main__":
    main()
