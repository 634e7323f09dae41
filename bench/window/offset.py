#!/usr/bin/env python3
"""Marker to sound: quon plays a file of clicks; parec on "speaker.monitor" tells when each
click reaches the speaker, quon's position log (QT_LOGGING_RULES="quon.position.debug=true":
the frame the marker shows at each tick, with the tick's monotonic time) what the window
showed then. Prints, per click, how far the shown position was ahead of the sound (ms; negative:
behind), then the median and range over all clicks.

    offset.py WINDOW_ID QUON_LOG RATE ROUNDS CLICK_FRAME...
"""
import os
import re
import select
import subprocess
import sys
import threading
import time
from array import array


def main():
    window, log, rate, rounds = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
    clicks = [int(c) for c in sys.argv[5:]]
    parec = subprocess.Popen(["parec", "-d", "speaker.monitor", "--raw", "--format=float32le", "--rate=44100",
                              "--channels=2", "--latency-msec=5"], stdout=subprocess.PIPE)
    fd = parec.stdout.fileno()
    os.set_blocking(fd, False)
    reads = []  # (monotonic time, first frame of the read, True when the read followed a wait)
    heard = []  # (frame in the parec stream)
    state = {"frames": 0, "pending": b"", "quiet": True, "stop": False}

    def reader():
        waited = True
        while not state["stop"]:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if not ready:
                waited = True
                continue
            t = time.monotonic()
            try:
                data = os.read(fd, 1 << 16)
            except BlockingIOError:
                waited = True
                continue
            if not data:
                return
            data = state["pending"] + data
            whole = len(data) - len(data) % 8
            state["pending"] = data[whole:]
            a = array("f")
            a.frombytes(data[:whole])
            first = state["frames"]
            reads.append((t, first, waited))
            for i in range(0, len(a), 2):
                loud = abs(a[i]) > 0.5
                if loud and state["quiet"]:
                    heard.append(first + i // 2)
                state["quiet"] = not loud
            state["frames"] += len(a) // 2
            # The next read follows a wait only when nothing was left to read just now.
            waited = False
            r, _, _ = select.select([fd], [], [], 0)
            waited = not r

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    time.sleep(1.0)
    length = max(clicks) / rate + 1.0
    for _ in range(rounds):
        subprocess.run(["xdotool", "windowactivate", "--sync", window], stderr=subprocess.DEVNULL)
        subprocess.run(["xdotool", "key", "Return"])
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "space"])
        time.sleep(length + 0.5)
    state["stop"] = True
    thread.join()
    parec.terminate()
    parec.wait()

    # When each click reached the speaker: the chunk it came in reached it at once, its frames
    # playing from the chunk's arrival on.
    def arrival(frame):
        best = None
        for t, first, waited in reads:
            if first > frame:
                break
            if waited:
                best = (t, first)
        return None if best is None else best[0] + (frame - best[1]) / rate

    shown = []
    pattern = re.compile(r"shown (\d+) at (\d+) us")
    with open(log, errors="replace") as f:
        for line in f:
            m = pattern.search(line)
            if m:
                shown.append((int(m.group(2)) / 1e6, int(m.group(1))))
    if not shown:
        sys.exit("offset: quon logged no position (QT_LOGGING_RULES)")

    def shown_at(t):
        for (t0, f0), (t1, f1) in zip(shown, shown[1:]):
            if t0 <= t <= t1 and t1 - t0 < 0.2 and f1 >= f0:
                return f0 + (f1 - f0) * (t - t0) / (t1 - t0)
        return None

    offsets = []
    # The clicks come in the file's order, once per round.
    for n, frame in enumerate(heard):
        t = arrival(frame)
        click = clicks[n % len(clicks)]
        s = shown_at(t) if t is not None else None
        if s is None:
            print(f"  click {n + 1}: no shown position at its moment")
            continue
        offsets.append(1000 * (s - click) / rate)
        print(f"  click {n + 1}: marker {offsets[-1]:+6.1f} ms from the sound")
    if len(heard) != rounds * len(clicks):
        print(f"  ({len(heard)} clicks heard of {rounds * len(clicks)} played)")
    if not offsets:
        sys.exit("offset: no click measured")
    v = sorted(offsets)
    print(f"marker ahead of the sound: median {v[len(v) // 2]:+.1f} ms, {v[0]:+.1f} to {v[-1]:+.1f} ms")


if __name__ == "__main__":
    main()
