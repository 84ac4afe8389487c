#!/usr/bin/env python3
"""Runs bench_joblist or bench_serve and prints each figure beside its floor.

    bench/ratios.py build/release/bin/bench_joblist [extra benchmark flags]
    bench/ratios.py build/release/bin/bench_serve [extra benchmark flags]

The lists (and serve's start-up) come from the *AgainstFloor benchmarks, which time the list and
its floor (the floor lister in process, or a server writing the same reply
line) in alternation, round by round, and report the median of the
per-round ratios: a machine busy with other work slows both alike. The
creates compare a create at 10,000 jobs with one on an empty store.
"""
import json
import re
import subprocess
import sys


def run(program, extra):
    command = [program, "--benchmark_format=json"] + extra
    output = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout
    return [entry for entry in json.loads(output)["benchmarks"] if not entry.get("error_occurred")]


def milliseconds(entry):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]
    return entry["real_time"] * scale


def profiles(shared):
    return "one shared" if shared == "1" else "one per job"


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    entries = run(sys.argv[1], sys.argv[2:])

    lists = [(re.fullmatch(r"(JobList|Serve)AgainstFloor/jobs:(\d+)/shared:(\d).*", e["name"]), e) for e in entries]
    lists = [(m, e) for m, e in lists if m]
    if lists:
        print("| jobs | profiles | list | floor | ratio | list per job | floor per job | step in cost per job |"
              + (" peak memory during lists | 3 × reply + 30 MB | peak memory of starting |"
                 if "peak_rss" in lists[0][1] else ""))
        print("|---:|---|---:|---:|---:|---:|---:|---:|" + ("---:|---:|---:|" if "peak_rss" in lists[0][1] else ""))
        previous = {}
        for match, e in lists:
            jobs, shared = int(match.group(2)), match.group(3)
            step = e["mine_us_per_job"] / previous[shared] if shared in previous else None
            previous[shared] = e["mine_us_per_job"]
            row = (f"| {jobs:,} | {profiles(shared)} | {e['mine_ms']:.2f} ms | {e['floor_ms']:.2f} ms | "
                   f"{e['ratio']:.2f}× | {e['mine_us_per_job']:.2f} µs | {e['floor_us_per_job']:.2f} µs | "
                   f"{'' if step is None else f'{step:.2f}×'} |")
            if "peak_rss" in e:
                row += (f" {e['peak_rss'] / 1e6:.1f} MB | {(3 * e['reply_bytes'] + 30e6) / 1e6:.1f} MB |"
                        f" {e.get('start_peak_rss', 0) / 1e6:.1f} MB |")
            print(row)

    startups = [(re.fullmatch(r"StartupAgainstFloor/jobs:(\d+)/.*", e["name"]), e) for e in entries]
    startups = [(m, e) for m, e in startups if m]
    if startups:
        print()
        print("| jobs | serve, start to first list reply | floor: plain load, both checks | ratio "
              "| a process that only starts | ratio less the start of a process |")
        print("|---:|---:|---:|---:|---:|---:|")
        for match, e in startups:
            start = e["process_start_ms"]
            print(f"| {int(match.group(1)):,} | {e['mine_ms']:.2f} ms | {e['floor_ms']:.2f} ms | {e['ratio']:.2f}× "
                  f"| {start:.2f} ms | {(e['mine_ms'] - start) / (e['floor_ms'] - start):.2f}× |")

    creates = {}
    for e in entries:
        match = re.fullmatch(r"(CreateInProcess|ServeCreate)/jobs:(\d+)/shared:(\d).*", e["name"])
        if match:
            creates[(match.group(2), match.group(3))] = milliseconds(e)
    if creates:
        print()
        print("| profiles | create, empty store | create at 10,000 jobs | rate at 10,000 / rate when empty |")
        print("|---|---:|---:|---:|")
        for shared in ("0", "1"):
            if ("0", shared) in creates and ("10000", shared) in creates:
                empty, full = creates[("0", shared)], creates[("10000", shared)]
                print(f"| {profiles(shared)} | {empty:.2f} ms | {full:.2f} ms | {empty / full:.3f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
