#!/usr/bin/env python3
"""The cycle of each driver of a private PipeWire ("speaker", "mic"): the smallest latency its
followers ask for (node.latency, from pw-dump, the followers found through the links) as the
graph applies it (clamped to the server's limits, rounded down to a power of two), and the
cycle pw-profiler measures for the driver it follows (the first one it meets).

    quantum.py LABEL MIN_QUANTUM MAX_QUANTUM [COMMAND...]

With a COMMAND, it runs 0.3 s into the profiler's 1.5 s, so a cycle it causes for a moment is
seen (the asks are read after it).
"""
import glob
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from fractions import Fraction


def flp2(n):
    p = 1
    while p * 2 <= n:
        p *= 2
    return p


def dump():
    """pw-dump's objects; it may print more than one document (objects that changed while it
    ran come again): all of them, the later ones last."""
    text = subprocess.run(["pw-dump"], capture_output=True, text=True, check=True).stdout
    decoder, at, objects = json.JSONDecoder(), 0, []
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at >= len(text):
            return objects
        doc, at = decoder.raw_decode(text, at)
        objects += doc if isinstance(doc, list) else [doc]


def main():
    label, lo, hi = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    command = sys.argv[4:]
    measured = profile(command)
    objects = dump()
    nodes, links = {}, []
    for o in objects:
        info = o.get("info") or {}
        if o.get("type") == "PipeWire:Interface:Node":
            nodes[o["id"]] = info.get("props", {})
        elif o.get("type") == "PipeWire:Interface:Link":
            links.append((info.get("output-node-id"), info.get("input-node-id")))
    parts = []
    for driver in ("speaker", "mic"):
        ids = [i for i, p in nodes.items() if p.get("node.name") == driver]
        if not ids:
            continue
        group, grew = {ids[0]}, True
        while grew:
            grew = False
            for a, b in links:
                if (a in group) != (b in group):
                    group |= {a, b}
                    grew = True
        asks = []
        for i in group:
            lat = nodes.get(i, {}).get("node.latency")
            if lat and "/" in lat:
                num, den = lat.split("/")
                asks.append((int(Fraction(int(num), int(den)) * 44100), nodes[i].get("node.name")))
        if asks:
            frames = min(asks)[0]
            who = ", ".join(f"{n} {f}" for f, n in sorted(asks))
            parts.append(f"{driver} {flp2(max(lo, min(hi, frames))):4d} (asks: {who})")
        else:
            parts.append(f"{driver} idle")
    print(f"{label:<30} " + ";  ".join(parts) + measured)


def profile(command):
    measured = ""
    with tempfile.TemporaryDirectory() as tmp:
        prof = subprocess.Popen(["pw-profiler", "-o", "p.log"], cwd=tmp, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        time.sleep(0.3)
        if command:
            subprocess.run(command)
        time.sleep(1.2)
        prof.send_signal(signal.SIGINT)
        prof.wait()
        log = os.path.join(tmp, "p.log")
        if os.path.exists(log):
            periods = [int(line.split()[0]) for line in open(log) if line.split() and line.split()[0].isdigit()]
            followers = set()
            for plot in glob.glob(os.path.join(tmp, "Timing*.plot")):
                followers |= set(re.findall(r'title "([^"/]+)/\d+"', open(plot).read()))
            if periods:
                q = sorted(round(p * 44100 / 1e6) for p in periods)
                measured = (f"; measured {q[0]}-{q[-1]} (median {statistics.median(q):.0f}) on the driver of "
                            + ", ".join(sorted(followers)))
    return measured


if __name__ == "__main__":
    main()
