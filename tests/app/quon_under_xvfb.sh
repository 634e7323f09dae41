#!/usr/bin/env bash
# The real quon executable on its own X server (Xvfb), driven with real key events (xdotool)
# and the private test sound server: one window "Quon - Unnamed" opens; R records a tone fed
# into "mic" for two seconds, R pauses, Space plays it back and the tone is heard at
# "speaker.monitor"; Ctrl+Q asks the save question, Don't Save discards, and quon exits 0.
# A second start opens a window with Ctrl+N, closes one with Ctrl+W and quits with Ctrl+Q.
#
#   quon_under_xvfb.sh QUON OUTDIR
# OUTDIR receives the screenshots taken before and while recording (idle.png, recording.png),
# quon's output and the audio heard. The sound server's environment (PULSE_SERVER, ...) comes from CTest.
set -euo pipefail

quon=${1:?usage: $0 QUON OUTDIR}
out=${2:?usage: $0 QUON OUTDIR}
mkdir -p "$out"
rm -f "$out"/idle.png "$out"/recording.png "$out"/heard.raw "$out"/quon.log "$out"/quon2.log

for tool in Xvfb xdotool pacat parec sox ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/setup installs it)"; exit 1; }
done

fmt=(--raw --format=float32le --rate=44100 --channels=2)
work=$(mktemp -d /tmp/quon-xvfb.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  if [ -s "$out/quon.log" ]; then echo "--- quon's output"; tail -n 40 "$out/quon.log"; fi
  exit 1
}

# An X server on a display of its own choosing: -displayfd picks a free number and locks it.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
export DISPLAY=:$(tr -d '[:space:]' <"$work/display")
echo "Xvfb on $DISPLAY"

# The tone: 880 Hz, both channels, long enough to outlast the two seconds of recording.
sox -n -r 44100 -c 2 -e floating-point -b 32 -t raw "$work/tone.raw" synth 6 sine 880 gain -6

QT_QPA_PLATFORM=xcb "$quon" >"$out/quon.log" 2>&1 &
quon_pid=$!
pids+=($quon_pid)

wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quon - Unnamed$' | head -n 1) ||
  fail "no window titled \"Quon - Unnamed\" within 20 s"
sleep 0.5
count=$(xdotool search --onlyvisible --name '^Quon' | wc -l)
[ "$count" -eq 1 ] || fail "expected one Quon window, found $count"
echo "window $wid: $(xdotool getwindowname "$wid")"

pacat --playback -d mic "${fmt[@]}" "$work/tone.raw" &
pids+=($!)
sleep 0.5

shot() {  # the whole screen into $out/$1
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$out/$1" ||
    echo "note: no screenshot $1"
}
shot idle.png  # the tone is already coming in: the meters show it before recording starts
xdotool windowfocus --sync "$wid"
xdotool key r
sleep 1
shot recording.png
sleep 1
xdotool key r
sleep 0.5

parec -d speaker.monitor "${fmt[@]}" --latency-msec=20 >"$out/heard.raw" &
parec_pid=$!
pids+=($parec_pid)
sleep 0.3
xdotool windowfocus --sync "$wid"
xdotool key space
sleep 3.5
kill "$parec_pid"
wait "$parec_pid" 2>/dev/null || true

# The tone must be heard: at least 1.5 s of it, at about its level and frequency.
python3 - "$out/heard.raw" <<'PY' || fail "the recorded tone was not heard at speaker.monitor"
import array, math, sys
data = array.array("f")
with open(sys.argv[1], "rb") as f:
    raw = f.read()
data.frombytes(raw[: len(raw) // 8 * 8])
left = data[0::2]
rate, win = 44100, 4410
loud, crossings, full_samples = 0, 0, 0
for start in range(0, len(left) - win, win):
    w = left[start:start + win + 1]
    rms = math.sqrt(sum(x * x for x in w) / len(w))
    if rms > 0.2:
        loud += 1
    if rms > 0.34:  # the whole window holds the tone (0.354 RMS): count its rising zero crossings
        full_samples += win
        crossings += sum(1 for a, b in zip(w, w[1:]) if a < 0 <= b)
freq = crossings * rate / full_samples if full_samples else 0.0
print(f"heard {len(left) / rate:.2f} s, tone for {loud * win / rate:.1f} s at {freq:.1f} Hz")
sys.exit(0 if loud * win >= 1.5 * rate and abs(freq - 880) < 10 else 1)
PY

# Quit: the take is unsaved, so the window asks; Don't Save discards it and quon ends.
xdotool windowfocus --sync "$wid"
xdotool key ctrl+q
question=
for _ in $(seq 50); do
  question=$(xdotool search --onlyvisible --pid "$quon_pid" 2>/dev/null | grep -vx "$wid" | head -n 1 || true)
  [ -n "$question" ] && break
  kill -0 "$quon_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$question" ] || fail "Ctrl+Q showed no save question"
xdotool windowfocus --sync "$question"
xdotool key alt+d

for _ in $(seq 50); do kill -0 "$quon_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$quon_pid" 2>/dev/null; then fail "quon still runs 5 s after Don't Save"; fi
rc=0
wait "$quon_pid" || rc=$?
[ "$rc" -eq 0 ] || fail "quon exited with $rc"
echo "recorded, heard, asked, discarded, exit 0"

# Unedited windows: Ctrl+N opens a second, Ctrl+W closes one and quon goes on; Ctrl+Q ends
# it at once, its last window closing in order on the way out.
QT_QPA_PLATFORM=xcb "$quon" >"$out/quon2.log" 2>&1 &
quon_pid=$!
pids+=($quon_pid)
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quon - Unnamed$' | head -n 1) ||
  fail "the second start showed no window"
xdotool windowfocus --sync "$wid"
xdotool key ctrl+n
for _ in $(seq 50); do
  [ "$(xdotool search --onlyvisible --name '^Quon - Unnamed$' | wc -l)" -eq 2 ] && break
  sleep 0.1
done
[ "$(xdotool search --onlyvisible --name '^Quon - Unnamed$' | wc -l)" -eq 2 ] || fail "Ctrl+N opened no second window"
xdotool windowfocus --sync "$wid"
xdotool key ctrl+w
sleep 1
kill -0 "$quon_pid" 2>/dev/null || fail "closing one of two windows ended quon"
other=$(xdotool search --onlyvisible --name '^Quon - Unnamed$' | head -n 1)
[ -n "$other" ] || fail "Ctrl+W closed both windows"
xdotool windowfocus --sync "$other"
xdotool key ctrl+q
for _ in $(seq 50); do kill -0 "$quon_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$quon_pid" 2>/dev/null; then fail "Ctrl+Q with no edited window did not end quon within 5 s"; fi
rc=0
wait "$quon_pid" || rc=$?
[ "$rc" -eq 0 ] || { tail -n 40 "$out/quon2.log"; fail "the second quon exited with $rc"; }
echo "PASS: one window, recorded, heard, asked, discarded, exit 0; New Window, Close, Quit, exit 0; screenshot $out/recording.png"
