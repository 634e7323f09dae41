#!/usr/bin/env python3
"""R key to the first frame in the take, for the real quon window: a key event sent through
XTEST into the focused window, then the take's audio file watched with inotify (quon appends
to it with pwrite; the watch costs quon nothing). For each of ROUNDS takes prints the time to
the first frame written and to the first frame of the fed signal (a nonzero sample: a new
PipeWire capture stream may deliver a cycle of silence first), then the median, min and max.

    first-frame.py AUDIO_FILE WINDOW_ID ROUNDS
    first-frame.py --parec FOLDER ROUNDS [FRAMES]   the same from the start of a parec process
                                           on "mic.monitor" (asked for fragments of FRAMES,
                                           default quon's steady 2048) to its first frames in
                                           a file
"""
import ctypes
import ctypes.util
import os
import random
import select
import struct
import subprocess
import sys
import time
from array import array

IN_MODIFY = 0x2


def xtest():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        sys.exit("first-frame: cannot open the display")
    code = x11.XKeysymToKeycode(dpy, x11.XStringToKeysym(b"r"))

    def press():
        """Sends R down and up; returns the moment the press left for the X server."""
        xtst.XTestFakeKeyEvent(dpy, code, 1, 0)
        t = time.monotonic()
        x11.XFlush(dpy)
        xtst.XTestFakeKeyEvent(dpy, code, 0, 0)
        x11.XSync(dpy, 0)
        return t

    return press


def nonzero_frame(data):
    """Index of the first frame with a nonzero sample in stereo float32 data, or None."""
    a = array("f")
    a.frombytes(data[: len(data) - len(data) % 8])
    for i, v in enumerate(a):
        if v != 0.0:
            return i // 2
    return None


def watch(path):
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    if fd < 0 or libc.inotify_add_watch(fd, path.encode(), IN_MODIFY) < 0:
        sys.exit("first-frame: cannot watch " + path)
    return fd


def drain(fd):
    try:
        while os.read(fd, 4096):
            pass
    except BlockingIOError:
        pass


def wait_written(fd, path, before, t0, timeout=3.0):
    """(first frame, first fed frame, silent frames first) after t0 in the file, or Nones."""
    scanned = before
    first = None
    deadline = t0 + timeout
    with open(path, "rb") as f:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                continue
            now = time.monotonic()
            drain(fd)
            size = os.stat(path).st_size
            if size <= before:
                continue
            if first is None:
                first = now - t0
            f.seek(scanned)
            data = f.read(size - scanned)
            at = nonzero_frame(data)
            if at is not None:
                return first, now - t0, (scanned - before) // 8 + at
            scanned += len(data) - len(data) % 8
    return first, None, None


def summary(v):
    v = sorted(v)
    return f"median {v[len(v) // 2]:.1f} ms, {v[0]:.1f}-{v[-1]:.1f} ms"


def report(firsts, signals, zero_frames):
    if not firsts:
        sys.exit("first-frame: nothing was written")
    print(f"first frame: {summary(firsts)}")
    print(f"first fed frame: {summary(signals)}")
    print(f"silent frames first: {min(zero_frames)}-{max(zero_frames)}")


def parec(folder, rounds, frames=2048):
    firsts, signals, zero_frames = [], [], []
    for n in range(rounds):
        path = os.path.join(folder, f"parec-{n}.raw")
        open(path, "wb").close()
        fd = watch(path)
        with open(path, "wb") as out:
            t0 = time.monotonic()
            p = subprocess.Popen(["parec", "-d", "mic.monitor", "--raw", "--format=float32le", "--rate=44100",
                                  "--channels=2", f"--latency={frames * 8}"], stdout=out)
            first, signal, zeros = wait_written(fd, path, 0, t0)
            p.terminate()
            p.wait()
        os.close(fd)
        os.unlink(path)
        if first is None or signal is None:
            print(f"  parec {n + 1}: nothing written within 3 s", flush=True)
            continue
        firsts.append(1000 * first)
        signals.append(1000 * signal)
        zero_frames.append(zeros)
        print(f"  parec {n + 1}: first frame {1000 * first:6.1f} ms, first fed frame {1000 * signal:6.1f} ms "
              f"({zeros} silent frames before it)", flush=True)
        time.sleep(0.3 + random.random() * 0.4)
    report(firsts, signals, zero_frames)


def main():
    if sys.argv[1] == "--parec":
        parec(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 2048)
        return
    path, window, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    press = xtest()
    fd = watch(path)
    firsts, signals, zero_frames = [], [], []
    for n in range(rounds):
        subprocess.run(["xdotool", "windowactivate", "--sync", window], stderr=subprocess.DEVNULL)
        time.sleep(0.3 + random.random() * 0.4)
        drain(fd)
        before = os.stat(path).st_size
        t0 = press()
        first, signal, zeros = wait_written(fd, path, before, t0)
        subprocess.run(["xdotool", "windowactivate", "--sync", window], stderr=subprocess.DEVNULL)
        press()  # pauses
        if first is None or signal is None:
            print(f"  take {n + 1}: nothing written within 3 s", flush=True)
            continue
        firsts.append(1000 * first)
        signals.append(1000 * signal)
        zero_frames.append(zeros)
        print(f"  take {n + 1}: first frame {1000 * first:6.1f} ms, first fed frame {1000 * signal:6.1f} ms "
              f"({zeros} silent frames before it)", flush=True)
        time.sleep(0.3)
    report(firsts, signals, zero_frames)

if __name__ == "__main__":
    main()
