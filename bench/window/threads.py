#!/usr/bin/env python3
"""CPU share and wakeups (context switches) per second of processes, thread by thread, over
the same seconds:  threads.py SECONDS NAME=PID...
Prints one line per process: its whole CPU share and wakeups/s, then each thread's."""
import os
import sys
import time


def sample(pid):
    d = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            status = open(f"/proc/{pid}/task/{tid}/status").read()
            stat = open(f"/proc/{pid}/task/{tid}/stat").read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        f = stat[stat.rindex(")") + 2:].split()
        switches = sum(int(line.split()[1]) for line in status.splitlines() if "ctxt_switches" in line)
        d[tid] = (name, switches, int(f[11]) + int(f[12]))
    return d


def main():
    secs = float(sys.argv[1])
    procs = [a.split("=", 1) for a in sys.argv[2:]]
    hz = os.sysconf("SC_CLK_TCK")
    before = {pid: sample(pid) for _, pid in procs}
    t0 = time.monotonic()
    time.sleep(secs)
    after = {pid: sample(pid) for _, pid in procs}
    wall = time.monotonic() - t0
    for name, pid in procs:
        rows = []
        for tid, (tname, sw, ticks) in after[pid].items():
            b = before[pid].get(tid, (tname, 0, 0))
            rows.append((tname, (sw - b[1]) / wall, 100.0 * (ticks - b[2]) / hz / wall))
        cpu = sum(r[2] for r in rows)
        wake = sum(r[1] for r in rows)
        detail = ", ".join(f"{n} {w:.1f}/s" for n, w, _ in sorted(rows, key=lambda r: -r[1]) if w > 0)
        print(f"{name}: CPU {cpu:.3f} % of a core, {wake:.2f} wakeups/s ({detail or 'no thread woke'})")


if __name__ == "__main__":
    main()
