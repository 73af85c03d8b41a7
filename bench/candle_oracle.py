#!/usr/bin/python3
"""Reference candle merging done with pandas, for tests and the benchmark comparison.

Reads [{"target": ..., "rows": [row, ...]}, ...] as JSON on stdin and writes a JSON list
holding each case's list of candles. Rows are [time stamp text, open, high, low, close(, volume)] with
zero-padded stamps ("+05:30" offsets are read as wall-clock time). Buckets: N-minute bins
counted from midnight (pandas resample), ISO weeks (isocalendar) or calendar months. Each
candle is labelled with its first row's stamp text, as the client does.
"""
import json
import sys

import pandas as pd


def minutes_of(target):
    t = target.upper().replace("_", "")
    for digits, size in (("15", 15), ("5", 5), ("10", 10), ("30", 30), ("60", 60)):
        if digits in t:
            return size
    return 1


def frame(rows):
    # Five-value rows leave the volume empty, which counts as 0.
    df = pd.DataFrame(rows, columns=["text", "open", "high", "low", "close", "volume"])
    df["volume"] = df["volume"].fillna(0)
    for c in ("open", "high", "low", "close", "volume"):
        df[c] = df[c].astype(float)
    # The wall-clock reading of each stamp: whatever follows its seconds (the "+05:30" offset)
    # is cut off rather than applied.
    df.index = pd.to_datetime(df["text"].str.slice(0, 19))
    return df.sort_index(kind="stable")


AGG = {"text": "first", "open": "first", "high": "max", "low": "min", "close": "last",
       "volume": "sum"}


def merge(rows, target):
    if not rows:
        return []
    df = frame(rows)
    t = target.upper().replace("_", "")
    if "MONTH" in t:
        out = df.groupby([df.index.year, df.index.month], sort=False).agg(AGG)
    elif "WEEK" in t:
        iso = df.index.isocalendar()
        out = df.groupby([iso["year"].values, iso["week"].values], sort=False).agg(AGG)
    else:
        out = (df.resample(f"{minutes_of(target)}min", origin="start_day")
               .agg(AGG).dropna(subset=["text"]))
    return [[r.text, r.open, r.high, r.low, r.close, r.volume] for r in out.itertuples()]


def main():
    cases = json.load(sys.stdin)
    json.dump([merge(c["rows"], c["target"]) for c in cases], sys.stdout)


if __name__ == "__main__":
    main()
