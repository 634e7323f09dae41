#!/usr/bin/env bash
# The real quon executable on its own X server (Xvfb), driven with real key events (xdotool)
# and the private test sound server: one window "Quon - Unnamed" opens; R records a tone fed
# into "mic" for two seconds, R pauses, Space plays it back and the tone is heard at
# "speaker.monitor"; Ctrl+Q asks the save question, Don't Save discards, and quon exits 0.
# A second start opens a window with Ctrl+N, closes one with Ctrl+W and quits with Ctrl+Q.
# A third start, "quon tone.mp3", opens that file in one window of its name and no other; once
# its waveform shows, Ctrl+Shift+S brings up the Save As dialog, a new name typed into it saves
# a WAV file with the same audio and the window takes the new name; Ctrl+Q ends quon at once.
# A fourth, "quon a.wav b.wav", opens one window per file and no empty one. A fifth, with no
# sound server to reach, shows one alert about it (no-sound-server.png) and quits cleanly.
# Every start has a temporary folder of its own, which must hold nothing of quon's once it
# has ended, and no folder a file was opened from or saved into keeps a hidden save file.
#
#   quon_under_xvfb.sh QUON OUTDIR
# OUTDIR receives the screenshots (idle.png and recording.png before and while recording;
# loaded.png, save-dialog.png with the new name typed in, saved.png; two-files.png;
# no-sound-server.png), quon's
# output and the audio heard. The sound server's environment (PULSE_SERVER, ...) comes from CTest.
set -euo pipefail
# shellcheck source=support.sh
source "$(dirname "$0")/support.sh"

quon=${1:?usage: $0 QUON OUTDIR}
out=${2:?usage: $0 QUON OUTDIR}
mkdir -p "$out"
rm -f "$out"/*.png "$out"/heard.raw "$out"/quon*.log
# Takes an earlier, interrupted run left in the test's own state folder would be offered at start.
rm -rf "${XDG_STATE_HOME:?}/quon/takes"

need_tools Xvfb xdotool pacat parec sox ffmpeg ffprobe python3

fmt=(--raw --format=float32le --rate=44100 --channels=2)
begin_work quon-xvfb

quon_log=$out/quon.log

# quon in its own working folder, with a temporary folder of its own (made anew, empty):
#   start_quon DIR LOG [ARGS...]   sets quon_pid and quon_log ($out/LOG)
qtmp=$work/tmp
start_quon() {
  local dir=$1
  quon_log=$out/$2
  shift 2
  rm -rf "$qtmp"
  mkdir -m 700 "$qtmp"
  (cd "$dir" && TMPDIR=$qtmp QT_QPA_PLATFORM=xcb exec "$quon" "$@") >"$quon_log" 2>&1 &
  quon_pid=$!
  pids+=($quon_pid)
}

quon_gone() { ! kill -0 "$quon_pid" 2>/dev/null; }

# The titles of quon's visible windows, sorted, one a line.
quon_windows() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$quon_pid" 2>/dev/null || true); do
    xdotool getwindowname "$w" 2>/dev/null || true
  done | LC_ALL=C sort
}
windows_are() { [ "$(quon_windows)" = "$1" ]; }

# Ends quon with Ctrl+Q in WINDOW: it must be gone within 5 s, with status 0.
quit_quon() {
  xdotool windowfocus --sync "$1"
  local rc=0 start
  start=$(date +%s%N)
  xdotool key ctrl+q
  wait_until 5 quon_gone || fail "Ctrl+Q did not end quon within 5 s"
  wait "$quon_pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "quon exited with $rc"
  echo "Ctrl+Q: quon ended after $((($(date +%s%N) - start) / 1000000)) ms, status 0"
}

# What quon left in its temporary folder: its buffers' files (quonXXXXXX, quon_XXXXXX.flt),
# its own temporary files (dovan_XXXXXX), anything else. Qt's fallback runtime folder
# (runtime-USER, made when XDG_RUNTIME_DIR is not private enough) is Qt's, not quon's.
leftovers() {
  find "$qtmp" -mindepth 1 -maxdepth 1 ! -name 'runtime-*' -printf '%f\n'
}
expect_clean_exit() {  # FOLDER EXPECTED-LISTING: quon left no file there nor in its temporary folder
  local left listing
  left=$(leftovers)
  [ -z "$left" ] || fail "quon left in its temporary folder: $left"
  listing=$(cd "$1" && ls -A | LC_ALL=C sort)
  [ "$listing" = "$2" ] || fail "$1 holds $(echo $listing) instead of $(echo $2)"
}

start_xvfb
echo "Xvfb on $DISPLAY"

# The tone: 880 Hz, both channels, long enough to outlast the two seconds of recording.
sox -n -r 44100 -c 2 -e floating-point -b 32 -t raw "$work/tone.raw" synth 6 sine 880 gain -6

start_quon "$work" quon.log

wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quon - Unnamed$' | head -n 1) ||
  fail "no window titled \"Quon - Unnamed\" within 20 s"
sleep 0.5
count=$(xdotool search --onlyvisible --name '^Quon' | wc -l)
[ "$count" -eq 1 ] || fail "expected one Quon window, found $count"
echo "window $wid: $(xdotool getwindowname "$wid")"

pacat --playback -d mic "${fmt[@]}" "$work/tone.raw" &
pids+=($!)
sleep 0.5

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
[ -z "$(leftovers)" ] || fail "the recording quon left in its temporary folder: $(leftovers)"
echo "recorded, heard, asked, discarded, exit 0"

# Unedited windows: Ctrl+N opens a second, Ctrl+W closes one and quon goes on; Ctrl+Q ends
# it at once, its last window closing in order on the way out.
start_quon "$work" quon2.log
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
[ "$rc" -eq 0 ] || fail "the second quon exited with $rc"
[ -z "$(leftovers)" ] || fail "the second quon left in its temporary folder: $(leftovers)"
echo "New Window, Close, Quit, exit 0"

# ---- Files named on the command line

# A waveform across the whole of WINDOW's view: a screenshot of the window in which at least
# 95% of the columns hold a band of the waveform's teal at least 40 pixels high (a tone at half
# of full scale draws about 80; an empty view none, one at a sixteenth about 10).
cat >"$work/waveform.py" <<'PY'
import sys
width, height = int(sys.argv[1]), int(sys.argv[2])
rgb = sys.stdin.buffer.read()
if len(rgb) != width * height * 3:
    sys.exit(1)
banded = 0
for x in range(width):
    n = 0
    for y in range(height):
        r, g, b = rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]
        if g > 85 and g > r + 40 and b > g - 10:
            n += 1
    banded += n >= 40
sys.exit(0 if banded >= 0.95 * width else 1)
PY
waveform_shown() {  # WINDOW
  local WINDOW= X= Y= WIDTH= HEIGHT= SCREEN=
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null)"
  [ -n "$WIDTH" ] || return 1
  ffmpeg -loglevel error -f x11grab -draw_mouse 0 -video_size "${WIDTH}x${HEIGHT}" -i "$DISPLAY+$X,$Y" \
    -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null | python3 "$work/waveform.py" "$WIDTH" "$HEIGHT"
}
save_dialog=
save_dialog_shown() {
  save_dialog=$(xdotool search --all --onlyvisible --pid "$quon_pid" --name '^Save As$' 2>/dev/null | head -n 1 || true)
  [ -n "$save_dialog" ]
}
samples() {  # FILE: its audio as 44100 Hz stereo float32, as FFmpeg decodes it
  ffmpeg -loglevel error -i "$1" -f f32le -ar 44100 -ac 2 -
}

# The source: 3 s of 660 Hz at half of full scale on the left and a quarter on the right, over
# seeded pink noise, as MP3 (whose encoder delay and padding the reader must drop).
files=$work/files
mkdir "$files"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=3" \
  -f lavfi -i "anoisesrc=seed=7:color=pink:amplitude=0.05:sample_rate=44100:duration=3" \
  -filter_complex "[0]volume=4[t];[t][1]amix=inputs=2:normalize=0,pan=stereo|c0=c0|c1=0.5*c0" \
  -c:a libmp3lame -b:a 128k "$files/tone.mp3"
samples "$files/tone.mp3" >"$work/source.f32"
source_sum=$(sha256sum <"$files/tone.mp3")

start_quon "$files" quon3.log tone.mp3
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quon - tone\.mp3$' | head -n 1) ||
  fail "no window titled \"Quon - tone.mp3\" within 20 s"
# An empty window beside it would open at once: for a second there is none.
for _ in $(seq 10); do
  windows_are "Quon - tone.mp3" || fail "\"quon tone.mp3\" shows the windows: $(quon_windows | paste -sd '|')"
  sleep 0.1
done
wait_until 15 waveform_shown "$wid" || { shot loaded.png; fail "no waveform of tone.mp3 within 15 s (loaded.png)"; }
shot loaded.png
windows_are "Quon - tone.mp3" || fail "after the load, quon shows: $(quon_windows | paste -sd '|')"
# The buffer's file is its take's audio, in a take folder of its own under XDG_STATE_HOME
# (which CTest points into the build tree): the window's take, removed when quon ends.
takes=${XDG_STATE_HOME:?}/quon/takes
grep -q -- "-> $takes/.*/audio\$" <<<"$(ls -l "/proc/$quon_pid/fd")" ||
  fail "quon keeps no take file in $takes"
echo "opened tone.mp3 in one window: $(quon_windows)"

# Save As: the menu item is enabled once the load is really over, a moment after the waveform
# shows; a press that comes too soon is ignored, so it is tried three times.
for press in 1 2 3; do
  xdotool windowfocus --sync "$wid"
  xdotool key ctrl+shift+s
  wait_until 3 save_dialog_shown && break
done
[ -n "$save_dialog" ] || fail "Ctrl+Shift+S showed no Save As dialog"
echo "Save As dialog after $press press(es) of Ctrl+Shift+S"
# The file name field has the focus, the proposed name selected: the new one replaces it.
xdotool windowfocus --sync "$save_dialog"
xdotool key ctrl+a
xdotool type --delay 20 'tone copy.wav'
sleep 0.3
shot save-dialog.png
xdotool key Return
saved=$files/"tone copy.wav"
saved_and_renamed() {
  [ -f "$saved" ] && [ "$(xdotool getwindowname "$wid" 2>/dev/null)" = "Quon - tone copy.wav" ]
}
wait_until 10 saved_and_renamed ||
  fail "within 10 s of Save: file $([ -f "$saved" ] && echo there || echo missing), title \"$(xdotool getwindowname "$wid")\""
wait_until 3 windows_are "Quon - tone copy.wav" || fail "after the save, quon shows: $(quon_windows | paste -sd '|')"
sleep 0.3
shot saved.png

# The saved file: WAV, 44100 Hz, two channels, the source's length and its samples.
probe=$(ffprobe -v error -select_streams a:0 -show_entries format=format_name:stream=sample_rate,channels,duration \
  -of default=nw=1 "$saved")
grep -qx 'format_name=wav' <<<"$probe" || fail "the saved file is no WAV file: $probe"
grep -qx 'sample_rate=44100' <<<"$probe" || fail "the saved file is not at 44100 Hz: $probe"
grep -qx 'channels=2' <<<"$probe" || fail "the saved file has not two channels: $probe"
samples "$saved" >"$work/saved.f32"
python3 - "$work/source.f32" "$work/saved.f32" "$(sed -n 's/^duration=//p' <<<"$probe" | head -n 1)" <<'PY' ||
import array, sys
def load(path):
    data = array.array("f")
    with open(path, "rb") as f:
        raw = f.read()
    data.frombytes(raw[: len(raw) // 4 * 4])
    return data
src, out = load(sys.argv[1]), load(sys.argv[2])
src_s, out_s, probed = len(src) / 88200, len(out) / 88200, float(sys.argv[3])
n = min(len(src), len(out))
worst = max((abs(a - b) for a, b in zip(src[:n], out[:n])), default=1.0)
print(f"source {src_s:.4f} s, saved {out_s:.4f} s (ffprobe {probed:.4f} s), largest sample difference {worst:.6f}")
# 16-bit samples differ from the float source by half a step (1.5e-5); a shift, a channel
# swap or a gain shows as far more.
sys.exit(0 if abs(out_s - src_s) <= 0.01 and abs(probed - src_s) <= 0.01 and worst < 1e-3 else 1)
PY
  fail "the saved file does not hold the source's audio"
[ "$(sha256sum <"$files/tone.mp3")" = "$source_sum" ] || fail "Save As changed the source file"

quit_quon "$wid"
expect_clean_exit "$files" "$(printf '%s\n' 'tone copy.wav' tone.mp3)"
[ -z "$(ls -A "$takes")" ] || fail "quon's take folders outlived it: $(ls -A "$takes")"
echo "saved as \"tone copy.wav\" through the dialog, Quit, exit 0, nothing left behind"

# Two files: one window each, no empty one.
two=$work/two
mkdir "$two"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" \
  -af "volume=4,pan=stereo|c0=c0|c1=c0" -c:a pcm_s16le "$two/a.wav"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=550:sample_rate=48000:duration=1" \
  -af "volume=4" -ac 1 -c:a pcm_s16le "$two/b.wav"
start_quon "$two" quon4.log a.wav b.wav
both=$(printf '%s\n' "Quon - a.wav" "Quon - b.wav")
wait_until 20 windows_are "$both" || fail "\"quon a.wav b.wav\" shows the windows: $(quon_windows | paste -sd '|')"
for _ in $(seq 10); do
  windows_are "$both" || fail "\"quon a.wav b.wav\" shows the windows: $(quon_windows | paste -sd '|')"
  sleep 0.1
done
wa=$(xdotool search --onlyvisible --name '^Quon - a\.wav$' | head -n 1)
wb=$(xdotool search --onlyvisible --name '^Quon - b\.wav$' | head -n 1)
# No window manager places them: both open at 0,0, and the second is moved below the first.
timeout 5 xdotool windowmove --sync "$wb" 0 320 || fail "the window of b.wav could not be moved"
both_loaded() { waveform_shown "$wa" && waveform_shown "$wb"; }
wait_until 15 both_loaded || { shot two-files.png; fail "the two windows show no waveforms within 15 s (two-files.png)"; }
shot two-files.png
windows_are "$both" || fail "after the loads, quon shows: $(quon_windows | paste -sd '|')"
quit_quon "$wa"
expect_clean_exit "$two" "$(printf '%s\n' a.wav b.wav)"
echo "opened a.wav and b.wav in two windows, Quit, exit 0"

# No sound server: the window opens and one alert says, in the user's words, that the sound
# server cannot be reached; standard error names no internal step or status code.
start_quon_without_server() {
  quon_log=$out/quon5.log
  rm -rf "$qtmp"
  mkdir -m 700 "$qtmp"
  (cd "$work" && PULSE_SERVER="unix:$work/no-sound-server" TMPDIR=$qtmp QT_QPA_PLATFORM=xcb exec "$quon") \
    >"$quon_log" 2>&1 &
  quon_pid=$!
  pids+=($quon_pid)
}
start_quon_without_server
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quon - Unnamed$' | head -n 1) ||
  fail "without a sound server, no window titled \"Quon - Unnamed\" within 20 s"
alert=
for _ in $(seq 50); do
  alert=$(xdotool search --onlyvisible --pid "$quon_pid" 2>/dev/null | grep -vx "$wid" | head -n 1 || true)
  [ -n "$alert" ] && break
  sleep 0.1
done
[ -n "$alert" ] || fail "without a sound server quon showed no alert"
sleep 0.5
shot no-sound-server.png
if grep -Ei "core audio|AudioQueue|'nsrv'|returned the error" "$quon_log"; then
  fail "quon's standard error names an internal step or code (above)"
fi
xdotool windowfocus --sync "$alert"
xdotool key Return
wait_until 5 windows_are "Quon - Unnamed" || fail "the alert did not close with Return: $(quon_windows | paste -sd '|')"
quit_quon "$wid"
echo "no sound server: one alert (no-sound-server.png), closed with Return, Quit, exit 0"

echo "PASS: recorded, heard, asked, discarded; New Window, Close, Quit; opened, saved as, quit; two files; no sound server; screenshots in $out"
