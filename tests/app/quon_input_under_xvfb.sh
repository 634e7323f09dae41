#!/usr/bin/env bash
# The input device chosen from the menu by keyboard, in the real quon on its own X server
# (Xvfb) with the private test sound server: two null sinks of this test's own are inputs
# ("Monitor of First input", "Monitor of Second input"). Alt+T opens Transport, I its Input
# submenu, the arrow keys go to "Desktop sound: Monitor of Second input", Return chooses it.
# R records while a 880 Hz tone plays into the second sink and 440 Hz into "mic" (the default
# input): the take must hold 880 Hz. A second start records from the same device again (its
# line in quon's output says so) without being told.
#
#   quon_input_under_xvfb.sh QUON OUTDIR
# OUTDIR receives the screenshots (input-menu.png with the submenu open, recording-second.png,
# recording-after-restart.png),
# quon's output and the take's audio. The sound server's environment comes from CTest.
set -euo pipefail
# shellcheck source=support.sh
source "$(dirname "$0")/support.sh"

quon=${1:?usage: $0 QUON OUTDIR}
out=${2:?usage: $0 QUON OUTDIR}
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log "$out"/take.f32
rm -rf "${XDG_STATE_HOME:?}/quon/takes" "${XDG_CONFIG_HOME:?}/org.quon_recorder.Quon"

need_tools Xvfb xdotool pacat pactl sox ffmpeg python3

fmt=(--raw --format=float32le --rate=44100 --channels=2)
begin_work quon-input-xvfb
modules=()
at_exit() {
  local p
  for p in "${modules[@]}"; do pactl unload-module "$p" 2>/dev/null || true; done
}

start_quon() {  # LOG: sets quon_pid and quon_log
  quon_log=$out/$1
  (cd "$work" && QT_QPA_PLATFORM=xcb exec "$quon") >"$quon_log" 2>&1 &
  quon_pid=$!
  pids+=($quon_pid)
}
add_sink() {  # NAME DESCRIPTION
  local m
  m=$(pactl load-module module-null-sink sink_name="$1" format=float32le rate=44100 channels=2 norewinds=1 \
    "sink_properties='device.description=\"$2\"'") || fail "could not load a null sink"
  modules+=("$m")
  for _ in $(seq 50); do pactl list short sources | grep -q "$1.monitor" && return 0; sleep 0.1; done
  fail "$1.monitor is not listed"
}

start_xvfb

add_sink quon_in_a "First input"
add_sink quon_in_b "Second input"
sox -n -r 44100 -c 2 -e floating-point -b 32 -t raw "$work/high.raw" synth 8 sine 880 gain -6
sox -n -r 44100 -c 2 -e floating-point -b 32 -t raw "$work/low.raw" synth 8 sine 440 gain -6

# The submenu lists the default, then the devices that are no monitors, then the monitors, in
# the server's order: the steps down to the second sink's monitor.
steps=$(pactl list short sources | awk '{ print $2 }' |
  awk '!/\.monitor$/ { n[++a] = $0 } /\.monitor$/ { m[++b] = $0 }
       END { for (i = 1; i <= a; i++) print n[i]; for (i = 1; i <= b; i++) print m[i] }' |
  grep -nx 'quon_in_b.monitor' | cut -d: -f1)
[ -n "$steps" ] || fail "quon_in_b.monitor is not among the sources"

start_quon quon.log
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quon - Unnamed$' | head -n 1) ||
  fail "no window titled \"Quon - Unnamed\" within 20 s"
sleep 1  # the device list comes once the window is up
xdotool windowfocus --sync "$wid"
xdotool key alt+t
sleep 0.4
xdotool key i
sleep 0.4
for _ in $(seq "$steps"); do xdotool key Down; sleep 0.1; done
shot input-menu.png
xdotool key Return
sleep 0.3
conf=${XDG_CONFIG_HOME:?}/org.quon_recorder.Quon/org.quon_recorder.Quon.conf
wait_conf() { for _ in $(seq 30); do grep -q 'quon_in_b.monitor' "$conf" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
wait_conf || fail "the choice was not kept in $conf (input-menu.png shows the menu)"
echo "chosen by keyboard: $(grep 'quon_in_b' "$conf")"

# Records 2.5 s while the tones play, and checks that the take (raw float32 stereo, in
# recorded order for a single take) is the second input's 880 Hz.
record_second() {  # SCREENSHOT
  pacat --playback -d quon_in_b "${fmt[@]}" "$work/high.raw" &
  pids+=($!)
  pacat --playback -d mic "${fmt[@]}" "$work/low.raw" &
  pids+=($!)
  sleep 0.5
  xdotool windowfocus --sync "$wid"
  xdotool key r
  sleep 1
  shot "$1"
  sleep 1.5
  xdotool key r
  sleep 0.8
  local take
  take=$(ls -t "${XDG_STATE_HOME:?}"/quon/takes/*/audio 2>/dev/null | head -n 1)
  [ -n "$take" ] || fail "no take file under $XDG_STATE_HOME/quon/takes"
  cp "$take" "$out/take.f32"
  python3 - "$out/take.f32" <<'PY' || fail "the take is not the second input's 880 Hz tone ($1)"
import array, math, sys
data = array.array("f")
raw = open(sys.argv[1], "rb").read()
data.frombytes(raw[: len(raw) // 8 * 8])
left = data[0::2][-44100:]
rms = math.sqrt(sum(x * x for x in left) / max(1, len(left)))
up = sum(1 for a, b in zip(left, left[1:]) if a < 0 <= b)
freq = up * 44100 / max(1, len(left))
print(f"take: {len(data) / 2 / 44100:.2f} s, last second {freq:.0f} Hz at RMS {rms:.2f}")
sys.exit(0 if len(left) == 44100 and rms > 0.2 and abs(freq - 880) < 15 else 1)
PY
}
record_second recording-second.png

# Quit: the take is unsaved; Don't Save.
quit_discarding() {
  xdotool windowfocus --sync "$wid"
  xdotool key ctrl+q
  local question=
  for _ in $(seq 50); do
    question=$(xdotool search --onlyvisible --pid "$quon_pid" 2>/dev/null | grep -vx "$wid" | head -n 1 || true)
    [ -n "$question" ] && break
    sleep 0.1
  done
  [ -n "$question" ] || fail "Ctrl+Q showed no save question"
  xdotool windowfocus --sync "$question"
  xdotool key alt+d
  for _ in $(seq 50); do kill -0 "$quon_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$quon_pid" 2>/dev/null && fail "quon still runs 5 s after Don't Save"
  wait "$quon_pid" || fail "quon exited with $?"
}
quit_discarding

# A second start: the choice holds without being made again.
start_quon quon2.log
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quon - Unnamed$' | head -n 1) ||
  fail "the second start showed no window"
sleep 1
record_second recording-after-restart.png
quit_discarding
echo "chosen from the menu by keyboard, recorded, kept across a restart"
