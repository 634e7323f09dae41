#!/usr/bin/env bash
# The real quon executable on its own X server (Xvfb) and session bus, seen through AT-SPI as a
# screen reader sees it: the menu bar lists its menus by name, the Record button is found by its
# name and pressed through AT-SPI's action interface, and the take starts: the time display's
# text (read through AT-SPI) moves on from zero and the take's audio file in the state folder
# grows. The private test sound server feeds the input. recording.png is the screen then.
#
#   quon_atspi.sh QUON OUTDIR
# The sound server's environment (PULSE_SERVER, ...) and XDG_STATE_HOME come from CTest.
set -euo pipefail
# shellcheck source=support.sh
source "$(dirname "$0")/support.sh"

quon=${1:?usage: $0 QUON OUTDIR}
out=${2:?usage: $0 QUON OUTDIR}
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log
rm -rf "${XDG_STATE_HOME:?}/quon/takes"

need_tools Xvfb dbus-run-session ffmpeg
# Debian's Python, which python3-pyatspi installs for (a python3 earlier on PATH may not see it).
python=/usr/bin/python3
"$python" -c 'import pyatspi' 2>/dev/null || { echo "FAIL: python3-pyatspi is not installed (scripts/setup installs it)"; exit 1; }
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "FAIL: at-spi2-core is not installed (scripts/setup installs it)"; exit 1; }

begin_work quon-atspi
quon_log=$out/quon.log

start_xvfb

# The accessibility bus lives in the session: its launcher is started by D-Bus activation on
# the private session bus, its socket in a runtime folder of this run's own (the sound
# server's stays reachable through PULSE_SERVER and PIPEWIRE_RUNTIME_DIR).
mkdir -m 700 "$work/run" "$work/tmp"
cat >"$work/session.sh" <<'EOF'
set -euo pipefail
# Qt exposes its widgets on AT-SPI only when told to, or when a screen reader runs in the
# session (the a11y bus's IsEnabled, which nothing here sets).
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb TMPDIR=$QUON_TMP "$QUON" >"$QUON_OUT/quon.log" 2>&1 &
quon_pid=$!
rc=0
timeout 40 "$QUON_PYTHON" "$QUON_WORK/probe.py" "$quon_pid" "$XDG_STATE_HOME/quon/takes" "$QUON_OUT" || rc=$?
kill "$quon_pid" 2>/dev/null || true
wait "$quon_pid" 2>/dev/null || true
exit "$rc"
EOF

cat >"$work/probe.py" <<'PY'
import glob, os, subprocess, sys, time
import pyatspi
import atspi_support
from atspi_support import find, find_all, tree, wait_for

quon_pid, takes, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]

def fail(message):
    print("FAIL: " + message)
    try:
        app = quon_app()
        if app is not None:
            print("--- what AT-SPI shows of quon\n" + "\n".join(tree(app, 8)[:80]))
    except Exception:
        pass
    sys.exit(1)

atspi_support.on_failure = fail
quon_app = lambda: atspi_support.app_of(quon_pid)

app = wait_for("quon on the accessibility bus", 20, quon_app)
print("application:", app.name)
frame = wait_for("window", 10, lambda: find(app, pyatspi.ROLE_FRAME))
print("window:", frame.name)

# The menus, as a screen reader lists them.
menubar = wait_for("menu bar", 10, lambda: find(frame, pyatspi.ROLE_MENU_BAR))
menus = [child.name for child in menubar]
print("menus:", menus)
for expected in ("File", "Edit", "Transport", "View", "Window", "Help"):
    if expected not in menus:
        fail("the menu bar lacks %s: %s" % (expected, menus))

record = wait_for("Record button", 10, lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Record"))
buttons = sorted(b.name for b in find_all(frame, pyatspi.ROLE_PUSH_BUTTON))
print("buttons:", buttons)
time_display = find(frame, pyatspi.ROLE_LABEL, "Time")
if time_display is None:
    fail("no label named Time")
waveform = find(frame, pyatspi.ROLE_SLIDER, "Waveform")
if waveform is None:
    fail("no slider named Waveform")
meters = [m for m in find_all(frame, pyatspi.ROLE_PROGRESS_BAR) if m.name]
print("meters:", [m.name for m in meters])
if not meters:
    fail("no level meter")
before = time_display.description
print("time before:", before)

# The window is ready for recording once the input is open; pressing earlier is fine too (the
# take starts when the input delivers), but the check below waits for the take anyway.
actions = record.queryAction()
names = [actions.getName(i) for i in range(actions.nActions)]
if "Press" not in names:
    fail("Record offers no Press action: %s" % names)
if not actions.doAction(names.index("Press")):
    fail("the Press action was refused")
print("pressed Record through AT-SPI")

def take_size():
    files = [f for f in glob.glob(takes + "/*/*") if os.path.isfile(f)]
    return max((os.path.getsize(f) for f in files), default=0)

def moving():
    now = time_display.description
    return now if now != before and not now.startswith("00:00:00.00 ") else None

after = wait_for("time moving on after Record", 10, moving)
print("time while recording:", after)
first = wait_for("take file", 10, lambda: take_size() or None)
wait_for("take file growing", 10, lambda: take_size() > first)
print("take grows: %d -> %d bytes" % (first, take_size()))
value = waveform.queryValue()
print("waveform: position %.2f s of %.2f s" % (value.currentValue, value.maximumValue))
if not value.maximumValue > 0:
    fail("the waveform's length stays 0 while recording")
states = record.getState()
if not states.contains(pyatspi.STATE_CHECKED):
    fail("the Record button is not shown as on while recording")
atspi_support.screenshot(out + "/recording.png")
# Pause again through AT-SPI: the take stops growing.
actions.doAction(names.index("Press"))
wait_for("Record shown as off after the second press", 5,
         lambda: not record.getState().contains(pyatspi.STATE_CHECKED))
print("ok")
PY

start=$SECONDS
XDG_RUNTIME_DIR=$work/run QUON="$quon" QUON_PYTHON=$python QUON_OUT="$out" QUON_WORK="$work" QUON_TMP="$work/tmp" PYTHONPATH=$support_dir \
  dbus-run-session -- bash "$work/session.sh" || fail "the AT-SPI check failed"
echo "passed in $((SECONDS - start)) s"
