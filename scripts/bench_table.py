#!/usr/bin/env python3
"""Reads Google Benchmark JSON results and bench/ratios.txt; prints one table of ratios.

usage: bench_table.py <ratios.txt> <results dir> [<label>=<results dir>]
       bench_table.py --check <ratios.txt> <program>...
A results dir holds <program>.json files.  A labelled second dir (the same programs run
with another allocator, say) adds its time and ratio to every row; the goals are read
against the first.
With repetitions (best interleaved: --benchmark_enable_random_interleaving), a pair's
ratio is the median of the ratios of its repetitions, the n-th of the case over the n-th
of its baseline, and the spread is their lowest and highest; times are medians.  A goal
is "ok" when the whole spread meets it, "OVER" when none of it does, and "straddles"
when the spread lies across it.
The second form runs nothing but --benchmark_list_tests of each program, and checks that
every pair names benchmarks that exist and that every program has a pair.
Exit status: 0 when every pair was found, 1 when a listed program or benchmark is
missing or the mapping file has a bad line.
"""
import json
import os
import subprocess
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def read_pairs(path):
    pairs, errors = [], []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            goal = fields[3] if len(fields) == 4 else None
            if len(fields) != 4 or (goal != "-" and not is_number(goal)):
                errors.append(f"{path}:{number}: want '<program> <benchmark> <baseline> <goal or ->'")
                continue
            if any(p[:3] == tuple(fields[:3]) for p in pairs):
                errors.append(f"{path}:{number}: {' '.join(fields[:3])} is paired already")
                continue
            pairs.append((fields[0], fields[1], fields[2], None if goal == "-" else float(goal)))
    return pairs, errors


def is_number(text):
    try:
        return float(text) > 0
    except ValueError:
        return False


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def read_times(path):
    """Nanoseconds per iteration of each repetition, by benchmark name."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    runs, medians = {}, {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        # A benchmark that times itself (a browser's work, outside this process) is read
        # by the time it reported, one timed by the wall clock (work in other processes)
        # by that, and every other one by its CPU time.  Its name says which; repeated,
        # the aggregates' names end in "_median" and the like, their run's not.
        name = b.get("run_name", b["name"])
        wall = name.endswith("/manual_time") or name.endswith("/real_time")
        key = "real_time" if wall else "cpu_time"
        ns = b[key] * TO_NS[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = [ns]
        else:
            runs.setdefault(name, {}).setdefault(b.get("repetition_index", 0), ns)
    times = {name: [reps[i] for i in sorted(reps)] for name, reps in runs.items()}
    for name, ns in medians.items():  # aggregates alone: the median stands for them
        times.setdefault(name, ns)
    return times


def pair_ratios(bench, base):
    """The per-repetition ratios of two lists of times (pairs as far as both go)."""
    count = min(len(bench), len(base))
    return [bench[i] / base[i] for i in range(count)]


def show(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def check(ratios, programs):
    pairs, errors = read_pairs(ratios)
    listed = {}
    for path in programs:
        out = subprocess.run([path, "--benchmark_list_tests=true"], capture_output=True,
                             text=True, check=False)
        if out.returncode != 0:
            errors.append(f"{path}: --benchmark_list_tests failed: {out.stderr.strip()}")
        listed[os.path.basename(path)] = set(out.stdout.split())
    for program, bench, base, _ in pairs:
        if program not in listed:
            errors.append(f"{ratios}: {program} is not a benchmark program of this build")
            continue
        for name in (bench, base):
            if name not in listed[program]:
                errors.append(f"{ratios}: {program} has no benchmark {name}")
    for program in sorted(listed):
        if not any(p == program for p, _, _, _ in pairs):
            errors.append(f"{ratios}: {program} has no pair; add one line per measured case")
    for e in errors:
        print("error: " + e, file=sys.stderr)
    if not errors:
        print(f"{len(pairs)} pairs over {len(listed)} programs, all present")
    return 1 if errors else 0


def read_results(results, errors):
    times = {}
    for file in sorted(os.listdir(results)):
        if file.endswith(".json"):
            try:
                times[file[:-5]] = read_times(os.path.join(results, file))
            except (ValueError, KeyError) as e:
                errors.append(f"{os.path.join(results, file)}: unreadable results ({e})")
    return times


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--check":
        return check(sys.argv[2], sys.argv[3:])
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and "=" not in sys.argv[3]):
        print(__doc__, file=sys.stderr)
        return 1
    ratios, results = sys.argv[1], sys.argv[2]
    pairs, errors = read_pairs(ratios)
    times = read_results(results, errors)
    label, other = None, {}
    if len(sys.argv) == 4:
        label, other_dir = sys.argv[3].split("=", 1)
        other = read_results(other_dir, errors)

    header = ["program", "benchmark", "baseline", "time", "baseline time", "ratio", "spread",
              "goal", ""]
    if label:
        header += [f"time, {label}", f"ratio, {label}"]
    rows = [tuple(header)]
    covered = set()
    for program, bench, base, goal in pairs:
        if program not in times:
            errors.append(f"{program}: no results (is it built, and named bench_<topic>?)")
            continue
        found = times[program]
        missing = [n for n in (bench, base) if n not in found]
        if missing:
            errors.append(f"{program}: no benchmark named {' or '.join(missing)}")
            continue
        covered.update({(program, bench), (program, base)})
        each = pair_ratios(found[bench], found[base])
        low, high = min(each), max(each)
        verdict = ""
        if goal is not None:
            verdict = "ok" if high <= goal else ("OVER" if low > goal else "straddles")
        row = [program, bench, base, show(median(found[bench])), show(median(found[base])),
               f"{median(each):.2f}", f"{low:.2f} to {high:.2f}",
               "-" if goal is None else f"<= {goal:g}", verdict]
        if label:
            theirs = other.get(program, {})
            if bench in theirs and base in theirs:
                row += [show(median(theirs[bench])),
                        f"{median(pair_ratios(theirs[bench], theirs[base])):.2f}"]
            else:
                row += ["-", "-"]
        rows.append(tuple(row))

    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
    print(line(rows[0]))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows[1:]:
        print(line(r))

    for program in sorted(times):
        if not any(p == program for p, _, _, _ in pairs):
            print(f"note: {program} has no pairs in {ratios}", file=sys.stderr)
        alone = [n for n in sorted(times[program]) if (program, n) not in covered]
        if alone:
            print(f"note: {program}: in no pair: {', '.join(alone)}", file=sys.stderr)
    for e in errors:
        print("error: " + e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
