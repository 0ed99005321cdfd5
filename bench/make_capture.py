#!/usr/bin/env python3
"""Writes a logcat capture (threadtime) like the ones that come back from the field: the library's
real lines (bench/library_lines.txt, from the tests' own run against rild-oem-sim), renumbered
(pids, tids, times), spliced into a phone's noise: other tags, process starts and deaths, SELinux
denials. Deterministic for a given seed.

  make_capture.py noise --size 200M OUT           97 % other tags, ~2 % denials, ~1 % library
  make_capture.py noise --size 1G --library 0 OUT   no library line at all
  make_capture.py noise --size 200M --library 0.6 OUT   library-heavy
  make_capture.py connect-denied --count 4000 OUT   one client retrying a connect that SELinux
                                                    denies, each failure beside its denial
  make_capture.py churn --count 5000 OUT            many short-lived client processes, each
                                                    started and killed by ActivityManager

OUT "-" writes to standard output.
"""
import argparse
import random
import re
import sys
import time

HERE = __file__.rsplit("/", 1)[0] if "/" in __file__ else "."
LINE = re.compile(r"^\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\s+(\d+)\s+(\d+) ([VDIWEF]) (.*?)\s*: (.*)$")
ENTRY = re.compile(r"^rsu_\w+: -?\d+, ")


def read_calls(path):
    """The library's lines as calls: per thread, from the dispatcher's line or an operation's entry
    line to the line before the next. Each call: a list of (tid index, priority, tag, message)."""
    calls = []
    open_calls = {}  # tid -> the call being read
    tids = {}
    with open(path, encoding="utf-8") as f:
        for raw in f:
            if raw.startswith("#"):
                continue
            m = LINE.match(raw.rstrip("\n"))
            if not m:
                continue
            _, tid, prio, tag, msg = m.groups()
            index = tids.setdefault(tid, len(tids))
            current = open_calls.get(tid)
            dispatcher = tag.endswith("SIMLOCK11_IPC")
            after_dispatch = (current is not None and current[-1][2].endswith("SIMLOCK11_IPC")
                              and current[-1][3].startswith("MODEM_REQUEST_"))
            if current is None or dispatcher or (ENTRY.match(msg) and not after_dispatch):
                current = []
                calls.append(current)
                open_calls[tid] = current
            current.append((index, prio, tag, msg))
    return calls


PACKAGES = ["com.android.chrome", "com.google.android.gms", "com.whatsapp", "com.spotify.music",
            "com.android.systemui", "com.google.android.apps.maps", "com.instagram.android",
            "com.android.vending", "com.example.weather", "com.android.settings"]


class Noise:
    """Other processes' lines, from a pool of templates filled in with random numbers."""

    def __init__(self, rng, process_share=0.01):
        self.rng = rng
        self.process_share = process_share
        self.apps = [(rng.randrange(2000, 32000), p) for p in PACKAGES for _ in range(3)]
        # Each made only when drawn: (priority, tag, message).
        self.templates = [
            lambda r, pid, pkg: ("D", "WifiHAL", f"onScanResults: {r.randrange(1, 60)} results, rssi -{r.randrange(30, 95)}"),
            lambda r, pid, pkg: ("I", "chatty", f"uid=10{pid % 300:03d}({pkg}) RenderThread identical {r.randrange(1, 9)} lines"),
            lambda r, pid, pkg: ("D", "ConnectivityService", f"NetworkAgentInfo [WIFI () - {r.randrange(100, 999)}] validation passed"),
            lambda r, pid, pkg: ("I", "Choreographer", f"Skipped {r.randrange(30, 200)} frames!  The application may be doing too much work on its main thread."),
            lambda r, pid, pkg: ("I", "ActivityTaskManager", f"Displayed {pkg}/.MainActivity: +{r.randrange(200, 2000)}ms"),
            lambda r, pid, pkg: ("W", "OpenGLRenderer", f"Davey! duration={r.randrange(700, 2000)}ms; Flags=0, FrameTimelineVsyncId={r.randrange(10**6, 10**7)}"),
            lambda r, pid, pkg: ("D", "SurfaceFlinger", f"Finished setting power mode 2 on display {r.randrange(0, 3)}"),
            lambda r, pid, pkg: ("I", "InputDispatcher", f"Dropping event because there is no touchable window at ({r.randrange(0, 1080)}, {r.randrange(0, 2400)})."),
            lambda r, pid, pkg: ("E", "BatteryService", f"Settings changed: level={r.randrange(1, 100)}, status=Charging, health=Good"),
            lambda r, pid, pkg: ("W", "libc", f"Access denied finding property \"vendor.debug.prop{r.randrange(1, 9)}\""),
            lambda r, pid, pkg: ("D", "Zygote", f"Forked child process {r.randrange(2000, 32000)}"),
            lambda r, pid, pkg: ("V", "WindowManager", f"Relayout Window{{{r.randrange(16**6, 16**7):x} u0 {pkg}}}: viewVisibility=0 req=1080x2400"),
            lambda r, pid, pkg: ("I", "GnssLocationProvider", f"reportLocation lat: {r.uniform(-90, 90):.6f}, long: {r.uniform(-180, 180):.6f}, accuracy: {r.randrange(3, 40)}"),
            lambda r, pid, pkg: ("D", "bt_btif", f"btif_dm_upstreams_evt: event={r.randrange(1, 30)}, Fast connect state"),
            lambda r, pid, pkg: ("I", "PackageManager", f"State of {pkg} is unchanged, skipping Fatal checks"),
            lambda r, pid, pkg: ("W", "System.err", f"\tat {pkg}.net.Client.fetch(Client.java:{r.randrange(10, 900)})"),
            lambda r, pid, pkg: ("E", "ziparchive", f"Unable to open '/data/app/{pkg}/base.dm': No such file or directory"),
            lambda r, pid, pkg: ("I", "SettingsProvider", f"Start transaction for key=setting_{r.randrange(1, 500)} Service {r.randrange(1, 10)}"),
            lambda r, pid, pkg: ("D", "NetworkMonitor", f"PROBE_DNS connectivitycheck.gstatic.com {r.randrange(5, 300)}ms OK"),
            lambda r, pid, pkg: ("I", "dex2oat64", f"dex2oat took {r.randrange(100, 9000)}.{r.randrange(0, 999)}ms (threads: 4) arena alloc=0B"),
            lambda r, pid, pkg: ("W", "AudioFlinger", f"write blocked for {r.randrange(60, 300)} msecs, {r.randrange(1, 90)} delayed writes, thread 0x{r.randrange(16**7, 16**8):x}"),
            lambda r, pid, pkg: ("D", "KeyguardUpdateMonitor", f"handleBatteryUpdate level={r.randrange(1, 100)} plugged=2"),
        ]

    def line(self):
        r = self.rng
        pid, pkg = r.choice(self.apps)
        tid = pid + r.randrange(0, 40)
        # About one line in a hundred tells of a process's start or death.
        k = r.randrange(4) if r.random() < self.process_share else 4 + r.randrange(len(self.templates))
        if k == 0:
            return 1500, 1530, "I", "ActivityManager", f"Start proc {pid}:{pkg}/u0a{pid % 300} for service {{{pkg}/.Sync}}"
        if k == 1:
            return 1500, 1531, "I", "ActivityManager", f"Process {pkg} (pid {pid}) has died: cch+{r.randrange(1, 90)} CEM"
        if k == 2:
            return 1500, 1540, "I", "ActivityManager", f"Killing {pid}:{pkg}/u0a{pid % 300} (adj 905): empty #{r.randrange(1, 40)}"
        if k == 3:
            return 612, 612, "I", "lowmemorykiller", f"Kill '{pkg}' ({pid}), uid 10{pid % 300:03d}, oom_score_adj 905 to free {r.randrange(9000, 90000)}kB"
        prio, tag, msg = self.templates[k - 4](r, pid, pkg)
        return pid, tid, prio, tag, msg

    def denial(self):
        r = self.rng
        pid, pkg = r.choice(self.apps)
        name, tclass = r.choice([("vendor_default_prop", "file"), ("sysfs_net", "dir"),
                                 ("proc_net", "file"), ("hal_foo_hwservice", "hwservice_manager")])
        return pid, pid, "W", pkg.rsplit(".", 1)[-1], (
            f"type=1400 audit(0.0:{r.randrange(1, 99999)}): avc: denied {{ read }} for "
            f"name=\"{name}\" dev=\"tmpfs\" ino={r.randrange(1, 99999)} "
            f"scontext=u:r:untrusted_app:s0:c{pid % 256},c256,c512,c768 "
            f"tcontext=u:object_r:{name}:s0 tclass={tclass} permissive=0 app={pkg}")


class Writer:
    """Lines in time order: a clock that advances a little per line, renumbered processes."""

    def __init__(self, out, rng):
        self.out = out
        self.rng = rng
        self.us = int(time.mktime((2024, 12, 23, 0, 0, 0, 0, 0, 0))) * 1000000
        self.second = None
        self.prefix = ""
        self.bytes = 0
        self.buffer = []

    def emit(self, pid, tid, prio, tag, msg):
        self.us += self.rng.randrange(0, 3000)
        second = self.us // 1000000
        if second != self.second:
            self.second = second
            self.prefix = time.strftime("%m-%d %H:%M:%S", time.gmtime(second))
        line = f"{self.prefix}.{self.us // 1000 % 1000:03d} {pid:5d} {tid:5d} {prio} {tag}: {msg}\n"
        self.bytes += len(line)
        self.buffer.append(line)
        if len(self.buffer) >= 4096:
            self.flush()

    def flush(self):
        self.out.write("".join(self.buffer))
        self.buffer.clear()


class Clients:
    """Client processes of the library: each a new pid, its threads new tids."""

    def __init__(self, rng):
        self.rng = rng
        self.next_pid = 40000

    def new(self):
        self.next_pid += self.rng.randrange(1, 50)
        if self.next_pid > 99000:
            self.next_pid = 40000
        return self.next_pid

    def play(self, call, pid):
        for tid_index, prio, tag, msg in call:
            yield pid, pid + tid_index * 7, prio, tag, msg


def noise_capture(args, calls, w, rng):
    noise = Noise(rng)
    clients = Clients(rng)
    pending = iter(())
    calls_left = 0
    pid = 0
    while w.bytes < args.size:
        x = rng.random()
        if x < args.library:
            for line in pending:
                w.emit(*line)
                break
            else:
                if calls_left == 0:  # a client makes a few calls, then another comes
                    pid, calls_left = clients.new(), rng.randrange(1, 6)
                calls_left -= 1
                pending = clients.play(rng.choice(calls), pid)
        elif x < args.library + args.denials:
            w.emit(*noise.denial())
        else:
            w.emit(*noise.line())


def find_call(calls, text):
    for call in calls:
        if any(text in msg for _, _, _, msg in call):
            return call
    sys.exit(f"make_capture: no call of the library's lines holds {text!r}")


def connect_denied(args, calls, w, rng):
    noise = Noise(rng)
    call = find_call(calls, "Fail to connect to socket rild-oem")
    pid = 41234
    for _ in range(args.count):
        for _ in range(args.noise):
            w.emit(*noise.line())
        for i, line in enumerate(Clients(rng).play(call, pid)):
            w.emit(*line)
            if i == 4:  # the kernel's word on the connect, between its lines
                w.emit(pid, pid, "W", "simlock_client", (
                    f"type=1400 audit(0.0:{rng.randrange(1, 99999)}): avc: denied {{ connectto }} "
                    f"for pid={pid} comm=\"simlock_client\" path=\"/dev/socket/rild-oem\" "
                    "scontext=u:r:simlock_client:s0 tcontext=u:r:rild:s0 "
                    "tclass=unix_stream_socket permissive=0"))


def churn(args, calls, w, rng):
    noise = Noise(rng)
    clients = Clients(rng)
    call = find_call(calls, "rsu_get_shared_key: ret=32")
    for n in range(args.count):
        pid = clients.new()
        w.emit(1500, 1530, "I", "ActivityManager",
               f"Start proc {pid}:com.example.simlock/u0a{n % 300} for service "
               "{com.example.simlock/.UnlockService}")
        for line in clients.play(call, pid):
            w.emit(*line)
            for _ in range(rng.randrange(0, 2)):
                w.emit(*noise.line())
        for _ in range(args.noise):
            w.emit(*noise.line())
        w.emit(1500, 1531, "I", "ActivityManager",
               f"Process com.example.simlock (pid {pid}) has died: svc SVC")


def size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    return int(float(text[:-1]) * units[text[-1].upper()]) if text[-1].upper() in units else int(text)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("kind", choices=["noise", "connect-denied", "churn"])
    p.add_argument("out")
    p.add_argument("--size", type=size, default=size("10M"), help="noise: bytes to write (10M, 1G)")
    p.add_argument("--library", type=float, default=0.01, help="noise: share of library lines")
    p.add_argument("--denials", type=float, default=0.02, help="noise: share of SELinux denials")
    p.add_argument("--count", type=int, default=1000, help="connect-denied, churn: how many")
    p.add_argument("--noise", type=int, default=40, help="connect-denied, churn: noise lines each")
    p.add_argument("--lines", default=f"{HERE}/library_lines.txt", help="the library's lines")
    p.add_argument("--seed", type=int, default=16)
    args = p.parse_args()
    rng = random.Random(args.seed)
    calls = read_calls(args.lines)
    out = sys.stdout if args.out == "-" else open(args.out, "w", encoding="utf-8")
    w = Writer(out, rng)
    {"noise": noise_capture, "connect-denied": connect_denied, "churn": churn}[args.kind](
        args, calls, w, rng)
    w.flush()
    out.close()


if __name__ == "__main__":
    main()
