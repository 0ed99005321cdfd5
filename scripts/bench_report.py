#!/usr/bin/env python3
"""Prints the figures of a benchmark run (the JSON files that scripts/bench.sh writes).

    scripts/bench_report.py TIMING.json [CONCURRENCY.json]

Times are medians over the repetitions of each case. Because the repetitions run in a random
interleaved order, repetition i of the floor and of the library ran in the same round; the ratio
is given as the ratio of the medians and, in brackets, the range of the per-round ratios.
"""
import argparse
import json
import statistics
import sys
from collections import defaultdict

REPLY_PREFIX = "/reply_digits:"


def read_json(path, prog):
    """The benchmark file's data; a file that cannot be read or is no benchmark output is named."""
    try:
        with open(path) as f:
            data = json.load(f)
    except OSError as e:
        sys.exit(f"{prog}: cannot read {path}: {e.strerror}")
    except ValueError as e:
        sys.exit(f"{prog}: {path} is not JSON: {e}")
    if not isinstance(data, dict) or "benchmarks" not in data or "context" not in data:
        sys.exit(f"{prog}: {path} is not Google Benchmark's JSON output (no benchmarks, no context)")
    return data


def load(path):
    data = read_json(path, "bench_report.py")
    runs = defaultdict(list)
    for run in data["benchmarks"]:
        if run.get("run_type", "iteration") != "iteration" or run.get("error_occurred"):
            continue
        runs[run["run_name"].replace("/real_time", "")].append(run)
    return data["context"], runs


def micros(run):
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[run["time_unit"]]
    return run["real_time"] * scale


def median(runs, key=micros):
    return statistics.median(key(r) for r in runs)


def ratio(runs, base):
    per_round = [micros(r) / micros(b) for r, b in zip(runs, base)]
    return median(runs) / median(base), min(per_round), max(per_round)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def parse_args(argv):
    """--help on stdout, exit 0; an unknown option or a missing file named on stderr, exit 2."""
    parser = argparse.ArgumentParser(
        prog="scripts/bench_report.py", description=__doc__.strip().splitlines()[0])
    parser.add_argument("timing", metavar="TIMING.json")
    parser.add_argument("concurrency", metavar="CONCURRENCY.json", nargs="?")
    # An unknown option is named even where a file is missing too.
    for word in argv[1:]:
        if word == "--":
            break
        if word.startswith("-") and word not in ("-h", "--help"):
            parser.error(f"unknown option: {word}")
    args = parser.parse_args(argv[1:])
    return [argv[0], args.timing] + ([args.concurrency] if args.concurrency else [])


def main(argv):
    argv = parse_args(argv)
    context, runs = load(argv[1])
    reps = max((len(v) for v in runs.values()), default=0)
    print(f"machine: {cpu_model()}, {context['num_cpus']} CPUs at {context['mhz_per_cpu']} MHz; "
          f"client on CPU {context.get('client_cpu')}, fake peer on CPU {context.get('peer_cpu')}; "
          f"{reps} repetition(s) per case")

    floor = runs.get("exchange/floor")
    if floor:
        print("\nexchange, one caller, reply \"0102\" (us per exchange, median; ratio to the floor)")
        print(f"  {'case':<46} {'time':>8} {'ratio':>22} {'allocs':>7} {'lines':>6}")
        print(f"  {'floor (bare client)':<46} {median(floor):8.2f}")
        for sink in ("drop", "capture"):
            for name in sorted(n for n in runs if n.startswith("exchange/library/")
                               and n.endswith("/" + sink)):
                case = runs[name]
                r, lo, hi = ratio(case, floor)
                lines = case[0].get("lines")
                print(f"  {name[len('exchange/library/'):]:<46} {median(case):8.2f} "
                      f"{r:8.3f} ({lo:.3f}-{hi:.3f}) {case[0].get('allocs', 0):7.2f} "
                      f"{'' if lines is None else f'{lines:6.1f}'}")

    paired = sorted(n for n in runs if n.startswith("exchange/paired/"))
    if paired:
        print("\nfloor and library taking turns, exchange by exchange (median of each turn's time "
              "within a run; then the median over the runs, range in brackets)")
        print(f"  {'case':<46} {'floor us':>9} {'library us':>11} {'ratio':>22}")
        print("  (limit_vs_none: the call without a time limit as the floor, with one as the library)")
        for name in paired:
            case = runs[name]
            ratios = [r["ratio"] for r in case]
            print(f"  {name[len('exchange/paired/'):]:<46} "
                  f"{statistics.median(r['floor_us'] for r in case):9.2f} "
                  f"{statistics.median(r['library_us'] for r in case):11.2f} "
                  f"{statistics.median(ratios):8.3f} ({min(ratios):.3f}-{max(ratios):.3f})")

    sizes = sorted({int(n.split(REPLY_PREFIX)[1]) for n in runs
                    if REPLY_PREFIX in n and not n.startswith("exchange/paired/")})
    if sizes:
        print("\nexchange time against reply size (us, median; library: rsu_get_api_version, "
              "lines dropped)")
        print(f"  {'hex digits':>10} {'floor':>10} {'library':>10} {'ratio':>8}")
        for digits in sizes:
            f = runs.get(f"exchange/floor{REPLY_PREFIX}{digits}")
            lib = runs.get(f"exchange/library{REPLY_PREFIX}{digits}")
            if f and lib:
                print(f"  {digits:>10} {median(f):10.2f} {median(lib):10.2f} "
                      f"{ratio(lib, f)[0]:8.3f}")

    def throughput(prefix, unit):
        names = sorted((n for n in runs if n.startswith(prefix)), key=lambda n: int(n.split("/")[-1]))
        for name in names:
            size = int(name.split("/")[-1])
            rate = median(runs[name], key=lambda r: r["bytes_per_second"])
            yield size, rate, median(runs[name]) * 1e3

    decode = list(throughput("decode/DecodeReply/", "GB/s"))
    if decode:
        print("\ndecoding hex replies (GB/s of hex digits, median)")
        print(f"  {'digits':>8} {'DecodeReply':>12} {'hexStringToByteArray':>21}")
        hex_only = dict((s, r) for s, r, _ in throughput("decode/hexStringToByteArray/", "GB/s"))
        for size, rate, _ in decode:
            print(f"  {size:>8} {rate / 1e9:12.2f} {hex_only.get(size, 0) / 1e9:21.2f}")

    build = list(throughput("build/BuildCommand/", "MB/s"))
    if build:
        print("\nbuilding commands (ns per command, median; GB/s of command bytes)")
        for size, rate, ns in build:
            print(f"  payload {size:>3} bytes: {ns:8.1f} ns  {rate / 1e9:6.2f} GB/s")

    if len(argv) > 2:
        _, more = load(argv[2])
        conc = sorted(n for n in more if "/concurrent/" in n)
        if conc:
            print("\ncallers at once (reply \"0102\"; a caller that finds the lock held sleeps 50 ms)")
            print(f"  {'case':<52} {'exch/s':>9} {'waited':>7} {'failed':>7} {'slowest ms':>11}")
            for name in conc:
                r = more[name][0]
                print(f"  {name:<52} {r['items_per_second']:9.0f} {r['waited']:7.0f} "
                      f"{r['failed']:7.0f} {r['slowest_ms']:11.2f}")
        soak = sorted((n for n in more if n.startswith("soak/")),
                      key=lambda n: int(n.split(":")[-1].split("/")[0]))
        if soak:
            print("\nsoak (rsu_get_api_version; heap calls counted on the calling thread)")
            for name in soak:
                r = more[name][0]
                print(f"  {name.split('/')[-2] if 'iterations' in name else name}: "
                      f"{r['allocs_per_exchange']:.2f} allocations and "
                      f"{r['frees_per_exchange']:.2f} frees per exchange; live bytes on the "
                      f"caller {r['caller_live_bytes_growth']:+.0f}; process heap "
                      f"{r['process_heap_growth']:+.0f} bytes; descriptors "
                      f"{r['fd_growth']:+.0f}; {r['items_per_second']:.0f} exchanges/s")


if __name__ == "__main__":
    main(sys.argv)
