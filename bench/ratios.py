#!/usr/bin/env python3
"""Runs bench_joblist or bench_serve once and prints each figure beside its floor.

    bench/ratios.py build/release/bin/bench_joblist [--repetitions 3] [extra benchmark flags]
    bench/ratios.py build/release/bin/bench_serve [--repetitions 3] [extra benchmark flags]

Every ratio compares two benchmarks of the same run (the same folders, the
same machine state): the list against the floor that writes the same bytes
(in process, or a server writing the same reply line), and a create at
10,000 jobs against a create on an empty store. Medians of the repetitions.
"""
import argparse
import json
import re
import subprocess
import sys


def run(program, repetitions, extra):
    command = [program, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
               "--benchmark_report_aggregates_only=true"] + extra
    output = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout
    medians = {}
    for entry in json.loads(output)["benchmarks"]:
        if entry.get("aggregate_name", "median") != "median" or entry.get("error_occurred"):
            continue
        name = entry.get("run_name", entry["name"])
        medians[name] = entry
    return medians


def milliseconds(entry):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]
    return entry["real_time"] * scale


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--repetitions", type=int, default=3)
    args, extra = parser.parse_known_args()
    medians = run(args.program, args.repetitions, extra)

    print("| jobs | profiles | list | floor | ratio | list per job | floor per job | peak memory / (3 × reply + 30 MB) |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|")
    pairs = (("JobListInProcess", "JobListFloorInProcess"), ("ServeList", "FloorServerList"))
    for name, entry in medians.items():
        match = re.fullmatch(r"(JobListInProcess|ServeList)/jobs:(\d+)/shared:(\d)(/real_time)?", name)
        if not match:
            continue
        floor = medians.get(name.replace(match.group(1), dict(pairs)[match.group(1)]))
        if not floor:
            continue
        jobs = int(match.group(2))
        mine, base = milliseconds(entry), milliseconds(floor)
        memory = ""
        if "peak_rss" in entry and "reply_bytes" in entry:
            memory = f"{entry['peak_rss'] / (3 * entry['reply_bytes'] + 30e6):.2f}"
        print(f"| {jobs:,} | {'one shared' if match.group(3) == '1' else 'one per job'} | {mine:.2f} ms | "
              f"{base:.2f} ms | {mine / base:.2f}× | {mine * 1000 / jobs:.2f} µs | {base * 1000 / jobs:.2f} µs | "
              f"{memory} |")

    print()
    print("| profiles | create, empty store | create at 10,000 jobs | rate at 10,000 / rate when empty |")
    print("|---|---:|---:|---:|")
    for shared in ("0", "1"):
        found = [(name, entry) for name, entry in medians.items()
                 if re.fullmatch(rf"(CreateInProcess|ServeCreate)/jobs:(0|10000)/shared:{shared}/.*", name)]
        empty = next((entry for name, entry in found if "/jobs:0/" in name), None)
        full = next((entry for name, entry in found if "/jobs:10000/" in name), None)
        if empty and full:
            print(f"| {'one shared' if shared == '1' else 'one per job'} | {milliseconds(empty):.2f} ms | "
                  f"{milliseconds(full):.2f} ms | {milliseconds(empty) / milliseconds(full):.3f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
