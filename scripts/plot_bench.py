#!/usr/bin/env python3
"""Plots exchange time against reply size, library against floor, from a benchmark run.

    scripts/plot_bench.py TIMING.json OUT.png

TIMING.json is the timing file that scripts/bench.sh writes ($RSU_BENCH_BUILD/results/timing.json).
Points come from exchange/paired/drop/reply_digits:N, where the floor and the library take turns
exchange by exchange (each repetition gives the median of either); without those, from the separate
cases exchange/{floor,library}/reply_digits:N. Each point is the median over the repetitions, and
the bars span the fastest and the slowest. Needs matplotlib (Debian: python3-matplotlib, which only
the system's /usr/bin/python3 sees).
"""
import argparse
import os
import statistics
import sys
from collections import defaultdict

from bench_report import cpu_model, read_json

PREFIX = "/reply_digits:"
SCALE_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def load(path):
    data = read_json(path, "plot_bench.py")
    series = defaultdict(lambda: defaultdict(list))  # who -> digits -> [us]
    paired = defaultdict(lambda: defaultdict(list))
    for run in data["benchmarks"]:
        if run.get("run_type", "iteration") != "iteration" or run.get("error_occurred"):
            continue
        name = run["run_name"].replace("/real_time", "")
        if PREFIX not in name or not name.startswith("exchange/"):
            continue
        digits = int(name.split(PREFIX)[1])
        if name.startswith("exchange/paired/drop/"):
            paired["floor"][digits].append(run["floor_us"])
            paired["library"][digits].append(run["library_us"])
            continue
        who = name.split("/")[1]
        if who in ("floor", "library"):
            series[who][digits].append(run["real_time"] * SCALE_US[run["time_unit"]])
    if paired.get("floor"):
        return data["context"], paired, "floor and library taking turns"
    return data["context"], series, "floor and library run as separate cases"


def import_matplotlib():
    """Debian's matplotlib is seen by the system's /usr/bin/python3 only: a python3 earlier on
    PATH (a virtualenv, a python built from source) hands the run to it, once; where that has none
    either, says what to install."""
    try:
        import matplotlib  # noqa: F401
        return
    except ImportError:
        pass
    system = "/usr/bin/python3"
    if os.path.realpath(sys.executable) != os.path.realpath(system) and os.access(system, os.X_OK) \
            and not os.environ.get("RSU_PLOT_SYSTEM_PYTHON"):
        os.environ["RSU_PLOT_SYSTEM_PYTHON"] = "1"
        os.execv(system, [system, os.path.abspath(sys.argv[0])] + sys.argv[1:])
    sys.exit(f"plot_bench.py: matplotlib is missing from {sys.executable}: install it "
             "(Debian: scripts/install-deps.sh --bench, which installs python3-matplotlib for "
             "/usr/bin/python3; elsewhere: pip install matplotlib)")


def size_label(size):
    size = int(size)
    if size >= 1024:
        return f"{size // 1024} KiB"
    return f"{size} B"


def main(argv):
    # The arguments before matplotlib, so that --help and a bad option need none.
    parser = argparse.ArgumentParser(
        prog="scripts/plot_bench.py", description=__doc__.strip().splitlines()[0])
    parser.add_argument("timing", metavar="TIMING.json")
    parser.add_argument("out", metavar="OUT.png")
    # An unknown option is named even where a file is missing too.
    for word in argv[1:]:
        if word == "--":
            break
        if word.startswith("-") and word not in ("-h", "--help"):
            parser.error(f"unknown option: {word}")
    args = parser.parse_args(argv[1:])
    argv = [argv[0], args.timing, args.out]

    context, series, how = load(argv[1])
    if not series.get("floor") or not series.get("library"):
        sys.exit(f"{argv[1]}: no exchange/{{floor,library}}{PREFIX}N cases")
    import_matplotlib()
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    fig, ax = plt.subplots(figsize=(8, 5), dpi=120)
    styles = {
        "floor": dict(label="floor: bare client, same system calls", color="#555555", marker="s"),
        "library": dict(label="librsu_simlock: rsu_get_api_version, lines dropped",
                        color="#1f77b4", marker="o"),
    }
    reps = 0
    for who in ("floor", "library"):
        points = sorted(series[who].items())
        xs = [d / 2 for d, _ in points]  # reply bytes
        med = [statistics.median(v) for _, v in points]
        lo = [m - min(v) for m, (_, v) in zip(med, points)]
        hi = [max(v) - m for m, (_, v) in zip(med, points)]
        reps = max(reps, max(len(v) for _, v in points))
        ax.errorbar(xs, med, yerr=[lo, hi], capsize=3, linewidth=1.8, markersize=5, **styles[who])
    ax.set_xscale("log", base=2)
    sizes = sorted(d / 2 for d in series["library"])
    ax.set_xticks(sizes)
    ax.set_xticklabels([size_label(b) for b in sizes])
    ax.minorticks_off()
    ax.set_yscale("log")
    ax.yaxis.set_major_locator(matplotlib.ticker.LogLocator(base=10, subs=(1, 2, 5)))
    ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}"))
    ax.set_xlabel("reply size (bytes decoded; the body carries twice as many hex digits)")
    ax.set_ylabel("time per exchange (µs, median)")
    ax.set_title("One exchange with rild-oem (in-process fake peer) against reply size")
    ax.grid(True, which="major", alpha=0.4)
    ax.legend(loc="upper left")
    fig.text(0.99, 0.01,
             f"{cpu_model()}, client and peer pinned to CPUs {context.get('client_cpu')} and "
             f"{context.get('peer_cpu')}; {how}; median of {reps} run(s), bars: min-max",
             ha="right", va="bottom", fontsize=7, color="#555555")
    fig.tight_layout(rect=(0, 0.03, 1, 1))
    fig.savefig(argv[2])
    print(f"wrote {argv[2]}")


if __name__ == "__main__":
    main(sys.argv)
