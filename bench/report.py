#!/usr/bin/env python3
"""Turns the JSON results of bench_wanboard (robust lock) and
bench_wanboard_rwlock (pthread_rwlock baseline) into the Markdown table of
docs/benchmarks.md, written between the lines <!-- bench:begin --> and
<!-- bench:end -->.

usage: report.py ROBUST.json RWLOCK.json PAGE.md [PAIRS.json]

PAIRS.json: bench_lock_pairs, libfundus's and the rwlock's pairs measured
in turns in one program.  Rows of benchmarks that the run left out (a
--benchmark_filter) are left out of the table.
"""
import datetime
import json
import os
import re
import sys

BEGIN = "<!-- bench:begin -->"
END = "<!-- bench:end -->"
SECTION = """## Benchmarks

`scripts/bench` builds the benchmark programs of `bench/` (Release) and runs
them, once with libfundus's robust lock and once with glibc's process-shared
`pthread_rwlock_t` as the lock, then rewrites the table below from that run.
It is not part of the test command and takes a few minutes.

"""

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


class Results:
    """The runs of one program, by run name; aggregates preferred (median)."""

    def __init__(self, path):
        with open(path) as f:
            doc = json.load(f)
        self.context = doc.get("context", {})
        self.runs = {}
        self.repetitions = 1
        for b in doc.get("benchmarks", []):
            name = b.get("run_name", b["name"])
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") != "median":
                    continue
                self.repetitions = max(self.repetitions, int(b.get("repetitions", 1)))
                self.runs[name] = b
            elif name not in self.runs or self.runs[name].get("run_type") != "aggregate":
                self.runs[name] = b

    def find(self, pattern):
        """The run whose name matches pattern, or a string saying why not."""
        rx = re.compile(pattern)
        for name, b in self.runs.items():
            if rx.search(name):
                if b.get("error_occurred"):
                    return "error: " + b.get("error_message", "?")
                return b
        return "not run"

    def ns(self, pattern):
        b = self.find(pattern)
        if isinstance(b, str):
            return b
        return b["real_time"] * UNIT_NS[b.get("time_unit", "ns")]

    def counter(self, pattern, key):
        b = self.find(pattern)
        if isinstance(b, str):
            return b
        return b.get(key, "no " + key)


def ok(*values):
    return all(isinstance(v, (int, float)) for v in values)


def fmt_ns(v):
    if not ok(v):
        return v
    if v >= 1e6:
        return "%.2f ms" % (v / 1e6)
    if v >= 1e4:
        return "%.1f µs" % (v / 1e3)
    if v >= 1e3:
        return "%.2f µs" % (v / 1e3)
    if v >= 100:
        return "%.0f ns" % v
    return "%.1f ns" % v


def fmt_ratio(a, b):
    return "%.2f×" % (a / b) if ok(a, b) and b > 0 else "–"


def fmt_rate(v):
    return "%.1f M/s" % (v / 1e6) if ok(v) else v


def verdict(value, limit, at_most=True):
    if not ok(value):
        return "not measured"
    good = value <= limit if at_most else value >= limit
    return "met" if good else "**not met**"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name") or line.startswith("cpu\t"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def cores():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 0


def pairs_table(pairs, targets):
    """The interleaved lock pairs: each ratio to the rwlock's pair of the same kind."""
    out = ["Lock pairs measured in turns in one program (`bench_lock_pairs`, random interleaving, "
           "median of %d repetitions), libfundus's robust lock beside glibc's process-shared "
           "`pthread_rwlock_t` on a shared file mapping:" % pairs.repetitions, "",
           "| Pair | robust | rwlock | robust ÷ rwlock | target |", "|---|--:|--:|--:|---|"]
    for label, a, b, limit, aim in (("reader: lock + unlock", "^BM_FundusReaderPair$", "^BM_RwlockReaderPair$", 1.0, None),
                                     ("writer: lock + unlock", "^BM_FundusWriterPair$", "^BM_RwlockWriterPair$", 1.5, 1.0)):
        x, y = pairs.ns(a), pairs.ns(b)
        q = x / y if ok(x, y) and y > 0 else "x"
        res = verdict(q, limit)
        goal = "≤ %g×" % limit + (" (aim %g×)" % aim if aim is not None else "")
        out.append("| %s | %s | %s | %s | %s: %s |" % (label, fmt_ns(x), fmt_ns(y), fmt_ratio(x, y), goal, res))
        targets.append(("%s pair ≤ %g× the rwlock's (robust)" % (label.split(":")[0], limit), res, fmt_ratio(x, y)))
    out.append("")
    return out


def table(robust, rwlock, pairs=None):
    out = []
    today = datetime.date.today().isoformat()
    n = cores()
    reps = max(robust.repetitions, rwlock.repetitions)
    out.append("Generated by `scripts/bench` on %s: %s, %d cores (`nproc`), Release build; "
               "times are the median of %d repetitions. *robust* is libfundus's lock "
               "(`bench_wanboard`), *rwlock* the baseline with glibc's process-shared "
               "`pthread_rwlock_t` (`bench_wanboard_rwlock`); each ratio is to the bare lock "
               "pair of the same lock, measured in the same run." % (today, cpu_model(), n, reps))
    only = os.environ.get("BENCH_FILTER", "")
    if only and only != ".":
        out[-1] += (" This run measured only the benchmarks matching `%s` (`BENCH_FILTER`); the rows of "
                    "the others are left out." % only)
    out.append("")

    rows = [
        # label, benchmark, reference label, reference benchmark, target
        ("bare reader pair: `crwmmap_readerlock` + `crwmmap_readerunlock`", "^BM_BareReaderPair$", None, None, None),
        ("bare writer pair: `crwmmap_writerlock` + `crwmmap_writerunlock`", "^BM_BareWriterPair$", None, None, None),
        ("`wanboard_get_connstatus`", "^BM_GetConnstatus$", "reader pair", "^BM_BareReaderPair$", 1.3),
        ("`wanboard_set_connstatus` (alternating statuses)", "^BM_SetConnstatus$", "writer pair",
         "^BM_BareWriterPair$", 1.5),
        ("`wanboard_get_name` (128-byte buffer)", "^BM_GetName$", "reader pair", "^BM_BareReaderPair$", None),
        ("`wanboard_connstatus_changed`", "^BM_ConnstatusChanged$", "reader pair", "^BM_BareReaderPair$", None),
        ("`wanboard_set_upstream_stat_sg`", "^BM_SetUpstreamStat$", "writer pair", "^BM_BareWriterPair$", None),
        ("`wanboard_get_upstream_stat_cur_sg` (20 samples)", "^BM_GetUpstreamStat20$", "reader pair",
         "^BM_BareReaderPair$", None),
        ("walk reference: reader pair + 4080-byte copy + 170 calls through a function pointer",
         "^BM_WalkReference$", "reader pair", "^BM_BareReaderPair$", None),
        ("`wanboard_walk_routes` (170 routes, empty callback)", "^BM_WalkRoutes$", "walk reference",
         "^BM_WalkReference$", 2.0),
        ("multicast walk reference: reader pair + 1536-byte copy + 128 calls through a function pointer",
         "^BM_WalkMcReference$", "reader pair", "^BM_BareReaderPair$", None),
        ("`wanboard_walk_mc_from_wan` (128 entries, empty callback)", "^BM_WalkMcFromWan$",
         "multicast walk reference", "^BM_WalkMcReference$", None),
    ]
    targets = []
    if pairs is not None:
        out += pairs_table(pairs, targets)
    rows = [r for r in rows if robust.find(r[1]) != "not run" or rwlock.find(r[1]) != "not run"]
    out.append("| Call | robust | ratio | rwlock | ratio | ratio to | target (robust) |")
    out.append("|---|--:|--:|--:|--:|---|---|")
    for label, bm, ref_label, ref, limit in rows:
        a, b = robust.ns(bm), rwlock.ns(bm)
        if ref:
            ra, rb = robust.ns(ref), rwlock.ns(ref)
            qa = a / ra if ok(a, ra) and ra > 0 else None
            target = ""
            if limit is not None:
                target = "≤ %.1f×: %s" % (limit, verdict(qa if qa is not None else "x", limit))
                targets.append((label + " ≤ %.1f× the %s" % (limit, ref_label), target.split(": ", 1)[1],
                                fmt_ratio(a, ra)))
            out.append("| %s | %s | %s | %s | %s | %s | %s |" % (label, fmt_ns(a), fmt_ratio(a, ra), fmt_ns(b),
                                                                fmt_ratio(b, rb), ref_label, target))
        else:
            out.append("| %s | %s | 1 | %s | 1 | | |" % (label, fmt_ns(a), fmt_ns(b)))
    out.append("")

    out.append("Reader throughput, calls of `wanboard_get_connstatus` per second summed over all readers "
               "(threads of one process, or forked processes polling for a fixed wall time):")
    out.append("")
    out.append("| Readers | robust, threads | robust, processes | rwlock, threads | rwlock, processes |")
    out.append("|--:|--:|--:|--:|--:|")
    tput = {}
    for prog, res in (("robust", robust), ("rwlock", rwlock)):
        for k in (1, 2, 4, 8):
            tput[prog, "t", k] = res.counter(r"^BM_ReaderThreads/.*threads:%d$" % k, "items_per_second")
            tput[prog, "p", k] = res.counter(r"^BM_ReaderProcesses/processes:%d/" % k, "items_per_second")
    cols = (("robust", "t"), ("robust", "p"), ("rwlock", "t"), ("rwlock", "p"))
    for k in (1, 2, 4, 8):
        out.append("| %d | %s |" % (k, " | ".join(fmt_rate(tput[c + (k,)]) for c in cols)))
    for k in (4, 8):
        out.append("| %d ÷ 1 | %s |" % (k, " | ".join(fmt_ratio(tput[c + (k,)], tput[c + (1,)]) for c in cols)))
    out.append("")
    s4 = tput["robust", "t", 4]
    s1 = tput["robust", "t", 1]
    scale = s4 / s1 if ok(s4, s1) and s1 > 0 else "x"
    if n >= 4:
        targets.append(("4 reader threads ≥ 3× the throughput of one (robust)", verdict(scale, 3.0, at_most=False),
                        fmt_ratio(s4, s1)))
    else:
        targets.append(("4 reader threads ≥ 3× the throughput of one (robust)",
                        "not applicable (fewer than 4 cores)", fmt_ratio(s4, s1)))

    p8, p1 = tput["robust", "p", 8], tput["robust", "p", 1]
    q8 = p8 / p1 if ok(p8, p1) and p1 > 0 else "x"
    if n >= 8:
        targets.append(("8 reader processes ≥ 7.5× the throughput of one (robust)", verdict(q8, 7.5, at_most=False),
                        fmt_ratio(p8, p1)))

    out.append("Setter latency, `wanboard_set_connstatus` timed call by call with `clock_gettime` "
               "(writes 5 µs apart), on an idle board and with 8 reader processes polling "
               "`wanboard_get_connstatus` as fast as they can:")
    out.append("")
    out.append("| Readers | robust median | robust p99 | robust max | rwlock median | rwlock p99 | rwlock max |")
    out.append("|--:|--:|--:|--:|--:|--:|--:|")
    lat = {}
    for prog, res in (("robust", robust), ("rwlock", rwlock)):
        for r in (0, 8):
            pat = r"^BM_WriterLatency/readers:%d/" % r
            lat[prog, r] = {k: res.counter(pat, k) for k in ("median_ns", "p99_ns", "max_ns", "samples")}
    for r in (0, 8):
        cells = []
        for prog in ("robust", "rwlock"):
            cells += [fmt_ns(lat[prog, r][k]) for k in ("median_ns", "p99_ns", "max_ns")]
        out.append("| %d | %s |" % (r, " | ".join(cells)))
    cells = []
    for prog in ("robust", "rwlock"):
        cells += [fmt_ratio(lat[prog, 8][k], lat[prog, 0][k]) for k in ("median_ns", "p99_ns", "max_ns")]
    out.append("| 8 ÷ 0 | %s |" % " | ".join(cells))
    short = [(p, r) for (p, r), v in lat.items() if ok(v["samples"]) and v["samples"] < 20000]
    out.append("")
    if short:
        out.append("Fewer than 20000 samples (the writer was starved until the time budget ran out): " +
                   ", ".join("%s with %d readers: %d" % (p, r, lat[p, r]["samples"]) for p, r in sorted(short)) + ".")
        out.append("")
    p8, p0 = lat["robust", 8]["p99_ns"], lat["robust", 0]["p99_ns"]
    q = p8 / p0 if ok(p8, p0) and p0 > 0 else "x"
    done = ok(lat["robust", 8]["samples"]) and lat["robust", 8]["samples"] > 0
    targets.append(("setter completes with 8 polling readers (robust)", "met" if done else "**not met**",
                    "%s calls" % (int(lat["robust", 8]["samples"]) if done else 0)))
    targets.append(("setter p99 with 8 polling readers ≤ 20× its idle p99 (robust)", verdict(q, 20.0),
                    fmt_ratio(p8, p0)))

    out.append("Targets on this machine:")
    out.append("")
    out.append("| Target | Measured | Result |")
    out.append("|---|--:|---|")
    for label, result, measured in targets:
        out.append("| %s | %s | %s |" % (label, measured, result))
    return "\n".join(out)


def main(argv):
    if len(argv) not in (4, 5):
        sys.stderr.write(__doc__)
        return 2
    robust, rwlock = Results(argv[1]), Results(argv[2])
    pairs = Results(argv[4]) if len(argv) == 5 else None
    for res, want in ((robust, "robust"), (rwlock, "pthread_rwlock")):
        got = res.context.get("wanboard_lock")
        if got != want:
            sys.stderr.write("report.py: expected results of the %s lock, got %r\n" % (want, got))
            return 1
    text = table(robust, rwlock, pairs)
    readme = argv[3]
    with open(readme) as f:
        doc = f.read()
    if BEGIN not in doc or END not in doc:
        doc = doc.rstrip("\n") + "\n\n" + SECTION + BEGIN + "\n" + END + "\n"
    head, rest = doc.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    doc = head + BEGIN + "\n" + text + "\n" + END + tail
    tmp = readme + ".tmp"
    with open(tmp, "w") as f:
        f.write(doc)
    os.replace(tmp, readme)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
