#!/usr/bin/env python3
"""Peak memory of `wanboard play` against the size of its scenario file.

    bench/play_memory.py WANBOARD [--size BYTES] [--table FILE]

writes scenario files of about BYTES bytes each (default 10 MB) in a few
shapes, plays each once on a region of its own (all steps at 0 s, so the
play ends as soon as the steps are applied) and reports the program's peak
resident memory (by /usr/bin/time) as a multiple of the file's size,
beside that of a scenario of a few bytes (the program's own fixed part).
With --table the markdown table is also written to FILE.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

MB = 1000 * 1000


def steps_file(step, size, head='{"wanboard_scenario": 1, "steps": [\n', tail="\n]}\n"):
    """Steps step(i) joined until the text is about size bytes."""
    parts, n, i = [], len(head) + len(tail), 0
    while n < size:
        s = step(i)
        parts.append(s)
        n += len(s) + 2
        i += 1
    return head + ",\n".join(parts) + tail


def one_step_file(action, size):
    """One step whose list of actions is about size bytes."""
    head = '{"steps": [{"time": 0, "actions": [\n'
    return steps_file(action, size, head, "\n]}]}\n")


def shapes(size):
    text = "t" * 4000
    return [
        ("many small steps (a line action with two small values each)",
         steps_file(lambda i: '{"time":0,"actions":[{"action":"line","sg":%d,"syncstatus":1}]}' % (i % 16), size)),
        ("many small values (a line action with nine small fields per step)",
         steps_file(lambda i: '{"time":0,"actions":[{"action":"line","sg":%d,"syncstatus":1,"mode":1,'
                              '"max_us_rate":5,"max_ds_rate":9,"max_frame_size":1,"ui_dsbr":2,'
                              '"ui_wg_code":3,"zerotouch_status":4}]}' % (i % 16), size)),
        ("many traffic actions (one small rate each)",
         steps_file(lambda i: '{"time":0,"actions":[{"action":"traffic","sg":%d,"upstream":1}]}' % (i % 16), size)),
        ("one huge list of actions in one step",
         one_step_file(lambda i: '{"action":"writer","running":true}', size)),
        ("long texts (4000-character notes and names)",
         steps_file(lambda i: '{"time":0,"note":"%s","actions":[{"action":"line","sg":0,"name":"%s"}]}'
                              % (text, text), size)),
        ("names one character over their field (a warning each)",
         steps_file(lambda i: '{"time":0,"actions":[{"action":"line","sg":%d,"name":"%s"}]}' % (i % 16, "n" * 128),
                    size)),
        ("one huge list inside an action (refused: too many routes)",
         '{"steps": [{"time": 0, "actions": [{"action": "routes", "routes": [' +
         ",".join(["0"] * (size // 2)) + "]}]}]}\n"),
    ]


def peak_rss(argv):
    """The peak resident memory of argv's process in bytes, and its exit status.

    Measured by /usr/bin/time (Debian's time): the rusage of a child forked
    from this script would count this script's own memory too, since a
    process keeps its high-water mark across exec.
    """
    with tempfile.NamedTemporaryFile("r") as out:
        code = subprocess.call(["/usr/bin/time", "-q", "-f", "%M", "-o", out.name] + argv,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(out.read().split()[-1]) * 1024, code


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("wanboard")
    ap.add_argument("--size", type=int, default=10 * MB)
    ap.add_argument("--table")
    a = ap.parse_args()
    wanboard = os.path.abspath(a.wanboard)
    work = tempfile.mkdtemp(prefix="wanboard-play-memory-")
    try:
        def play(path):
            region = os.path.join(work, "region")
            shutil.rmtree(region, ignore_errors=True)
            return peak_rss([wanboard, "--region", region, "play", "--speed", "10000", path])

        tiny = os.path.join(work, "tiny.json")
        with open(tiny, "w") as f:
            f.write('{"steps": [{"time": 0, "actions": [{"action": "reset"}]}]}\n')
        base, code = play(tiny)
        if code != 0:
            sys.exit("play_memory: the tiny scenario failed (exit %d)" % code)
        rows = []
        for name, text in shapes(a.size):
            path = os.path.join(work, "s.json")
            with open(path, "w") as f:
                f.write(text)
            size = len(text.encode())
            json.loads(text)  # every shape is valid JSON
            rss, code = play(path)
            rows.append((name, size, rss, code))
            print("%-70s %6.1f MB  peak %7.1f MB  %5.2fx the file, %5.2fx above the fixed part  (exit %d)"
                  % (name, size / MB, rss / MB, rss / size, (rss - base) / size, code), flush=True)
        lines = [
            "| Scenario file (%.0f MB) | peak RSS | ÷ file size | (peak − fixed part) ÷ file size | exit |" % (a.size / MB),
            "|---|--:|--:|--:|--:|",
            "| a few bytes (the fixed part) | %.1f MB | | | 0 |" % (base / MB),
        ]
        for name, size, rss, code in rows:
            lines.append("| %s | %.1f MB | %.2f× | %.2f× | %d |" % (name, rss / MB, rss / size, (rss - base) / size, code))
        print("\n".join(lines))
        if a.table:
            with open(a.table, "w") as f:
                f.write("\n".join(lines) + "\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
