#!/usr/bin/env bash
# The real quon executable in a Wayland session of its own: sway on its headless backend (no
# GPU, no input devices, no X server), run with everything quon needs by an unprivileged user
# (nobody, when the tests run as root) whose runtime folder is its own, mode 0700. quon is told
# nothing about the platform: XDG_SESSION_TYPE=wayland and WAYLAND_DISPLAY, as a Wayland login
# sets them, and no QT_QPA_PLATFORM. Input goes through the compositor: keys from its virtual
# keyboard (wtype), the pointer through sway's own cursor commands (with a virtual pointer held
# by wayland_pointer.py, without which a headless seat has no pointer at all); the window list
# comes from the compositor (swaymsg -t get_tree), the screenshots from grim.
#
#   - one window "Quon - Unnamed" at start, with the app id org.quon_recorder.Quon, on Qt's
#     Wayland plugin, and with the keyboard focus;
#   - R records the tone fed into "mic", R pauses; Space plays the take, heard at
#     "speaker.monitor" at its frequency; a click in the middle of the waveform sets the
#     position (Space plays the second half); Return goes to the start (Space plays it all);
#     holding R at the end of the take (one press, Qt's own repeats, one release) is one
#     toggle, at the release: nothing fed while the key is down is recorded, what is fed from
#     the release until the next R is;
#   - the spectrum button grows the floating window by the spectrum and shrinks it again; in a
#     tile the compositor keeps its size, and the window fills the tile with the spectrum shown
#     and hidden (the screenshot's rows: menu bar, waveform, transport bar, spectrum);
#   - Ctrl+O, a path typed into the file dialog, Return: the file opens in a window of its own;
#     Ctrl+Shift+S, a new name typed into the dialog: the same audio saved as WAV, the title follows;
#   - a second "quon FILE" hands the file over the session bus to the running quon and ends;
#   - quon killed (SIGKILL) with its recorded take: the next start asks, Return recovers it;
#     Ctrl+Q there asks about the unsaved take, Don't Save ends quon with 0, no take left.
#
#   quon_under_wayland.sh QUON OUTDIR
# OUTDIR receives the screenshots (idle.png, recording.png, spectrum-*.png, open-dialog.png,
# save-dialog.png, recovery-question.png, quit-question.png), quon's and sway's output and the
# audio heard. Exits 77 (skipped) when sway, wtype or grim is missing. The sound server's
# environment (PULSE_SERVER, ...) comes from CTest.
set -euo pipefail
# shellcheck source=support.sh
source "$(dirname "$0")/support.sh"

quon=$(realpath "${1:?usage: $0 QUON OUTDIR}")
out=$(realpath -m "${2:?usage: $0 QUON OUTDIR}")
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log "$out"/heard-*.raw

for tool in sway swaymsg wtype grim; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done
need_tools setpriv pacat parec pactl sox ffmpeg ffprobe python3 dbus-daemon
[ -n "${PULSE_SERVER:-}" ] || { echo "FAIL: no test sound server (PULSE_SERVER comes from CTest)"; exit 1; }

started_at=$SECONDS
# The session's user: nobody when we are root (sway is not to run as root, and nothing of the
# session should), else ourselves.
if [ "$(id -u)" -eq 0 ]; then
  uid=$(id -u nobody) gid=$(id -g nobody)
  drop=(setpriv "--reuid=$uid" "--regid=$gid" --clear-groups)
else
  uid=$(id -u) gid=$(id -g)
  drop=()
fi

begin_work quon-wayland
kill_signal=KILL
run=$work/run
files=$work/files
mkdir -m 700 "$run"
mkdir "$work/home" "$work/state" "$work/config" "$work/data" "$files"
mkdir -m 700 "$work/tmp"
module=
at_exit() { [ -z "$module" ] || pactl unload-module "$module" 2>/dev/null || true; }

# The user reaches the test sound server over the loopback (its socket is in our private
# runtime folder): a listener of the server's own for this run, anonymous, on a free port.
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  module=$(pactl load-module module-native-protocol-tcp "port=$port" listen=127.0.0.1 auth-anonymous=1 2>/dev/null) && break
  module=
done
[ -n "$module" ] || fail "the sound server opened no loopback listener"
printf 'autospawn = no\n' >"$work/client.conf"

# The tone recorded (880 Hz, long enough for every take), the files opened and handed over.
fmt=(--raw --format=float32le --rate=44100 --channels=2)
sox -n -r 44100 -c 2 -e floating-point -b 32 -t raw "$work/tone.raw" synth 30 sine 880 gain -6
# While R is held: 1.4 s of the tone, then a quiet one (a twentieth of its level).
sox -n -r 44100 -c 2 -e floating-point -b 32 -t raw "$work/loud.raw" synth 1.4 sine 880 gain -6
sox -n -r 44100 -c 2 -e floating-point -b 32 -t raw "$work/quiet.raw" synth 10 sine 880 gain -32
cat "$work/loud.raw" "$work/quiet.raw" >"$work/hold.raw"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=3" \
  -af "volume=4,pan=stereo|c0=c0|c1=0.5*c0" -c:a libmp3lame -b:a 128k "$files/tone.mp3"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1" \
  -af "volume=4,pan=stereo|c0=c0|c1=c0" -c:a pcm_s16le "$files/handed.wav"
[ "$uid" -eq "$(id -u)" ] || chown -R "$uid:$gid" "$work"
chmod 700 "$work"

cat >"$work/sway.conf" <<EOF
output HEADLESS-1 resolution 1280x800
xwayland disable
swaynag_command -
default_border none
default_floating_border none
focus_follows_mouse no
# A desktop's stacking windows: each sizes itself (the tiled case is made on purpose below).
for_window [app_id="org.quon_recorder.Quon"] floating enable
EOF
chmod 644 "$work/sway.conf"
(exec "${drop[@]}" env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$run" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$work/sway.conf") \
  >"$out/sway.log" 2>&1 &
pids+=($!)
sway_ready() { ls "$run"/wayland-* "$run"/sway-ipc.* >/dev/null 2>&1 && [ -S "$(ls "$run"/wayland-[0-9] 2>/dev/null | head -n 1)" ]; }
wait_until 10 sway_ready || { tail -n 20 "$out/sway.log"; fail "sway did not start"; }
display=$(basename "$(ls "$run"/wayland-[0-9] | head -n 1)")
swaysock=$(ls "$run"/sway-ipc.*.sock | head -n 1)

# What every program of the session sees. No QT_QPA_PLATFORM, no DISPLAY.
session_env=(env -i PATH="$PATH" HOME="$work/home" LANG=C.UTF-8 LANGUAGE=en
  XDG_RUNTIME_DIR="$run" XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY="$display" SWAYSOCK="$swaysock"
  DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus" XDG_STATE_HOME="$work/state"
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp"
  PULSE_SERVER="tcp:127.0.0.1:$port" PULSE_CLIENTCONFIG="$work/client.conf")
as_user() { "${drop[@]}" "${session_env[@]}" "$@"; }

cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$run/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
chmod 644 "$work/bus.conf"
(exec "${drop[@]}" "${session_env[@]}" dbus-daemon --nofork --nopidfile "--config-file=$work/bus.conf") \
  >"$out/dbus.log" 2>&1 &
pids+=($!)
wait_until 10 test -S "$run/bus" || fail "the session bus did not start"

(exec "${drop[@]}" "${session_env[@]}" python3 "$here/wayland_pointer.py") >"$work/pointer.out" 2>"$out/pointer.log" &
pids+=($!)
wait_until 10 grep -qx ready "$work/pointer.out" || fail "no virtual pointer: $(cat "$out/pointer.log")"
echo "sway on $display as uid $uid, sound server at tcp:127.0.0.1:$port"

# ---- The compositor's view: windows, keys, the pointer, screenshots
cat >"$work/tree.py" <<'PY'
# tree.py PID [TITLE-REGEX]: the windows of PID in sway's tree, one a line:
# "id x y width height focused floating app_id title"; exit 1 when none matches.
import json, re, sys
pid, pattern = int(sys.argv[1]), re.compile(sys.argv[2] if len(sys.argv) > 2 else "")
found = []
def walk(node, floating=False):
    if node.get("pid") == pid and node.get("app_id") is not None and pattern.search(node.get("name") or ""):
        r = node["rect"]
        found.append(f'{node["id"]} {r["x"]} {r["y"]} {r["width"]} {r["height"]} {int(node["focused"])} '
                     f'{int(floating)} {node["app_id"]} {node["name"]}')
    for child in node.get("nodes", []):
        walk(child, floating)
    for child in node.get("floating_nodes", []):
        walk(child, True)
walk(json.load(sys.stdin))
print("\n".join(found))
sys.exit(0 if found else 1)
PY
windows() { as_user swaymsg -r -t get_tree | python3 "$work/tree.py" "$@"; }  # PID [TITLE-REGEX]
titles() { windows "$1" 2>/dev/null | cut -d' ' -f9- | LC_ALL=C sort || true; }
# Sets win (id), wx, wy, ww, wh, wfocused, wfloating for the first window of PID titled so.
win=
find_window() {  # PID TITLE-REGEX
  local line
  line=$(windows "$1" "$2" 2>/dev/null | head -n 1) || return 1
  [ -n "$line" ] || return 1
  read -r win wx wy ww wh wfocused wfloating _ <<<"$line"
}
wait_window() {  # SECONDS PID TITLE-REGEX
  wait_until "$1" find_window "$2" "$3"
}
focus() { as_user swaymsg "[con_id=$1] focus" >/dev/null; }
# Keys through a new virtual keyboard each time, which loses its first key without a pause.
keys() { as_user wtype -s 300 "$@"; }
click() {  # X Y: button 1 there, then the cursor out of the way of the screenshots
  as_user swaymsg seat - cursor set "$1" "$2" >/dev/null
  as_user swaymsg seat - cursor press button1 >/dev/null
  as_user swaymsg seat - cursor release button1 >/dev/null
  as_user swaymsg seat - cursor set 1279 799 >/dev/null
}
shot() { as_user grim - >"$out/$1" || echo "note: no screenshot $1"; }
grab() { as_user grim -t ppm -g "$1,$2 $3x$4" -; }  # X Y W H: that region as PPM on stdout

quon_pid=
start_quon() {  # LOG [ENV=VALUE...] [-- ARGS...]: quon in the files folder; sets quon_pid
  quon_log=$out/$1
  shift
  local extra=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do extra+=("$1"); shift; done
  [ $# -eq 0 ] || shift
  (cd "$files" && exec "${drop[@]}" "${session_env[@]}" "${extra[@]}" "$quon" "$@") >"$quon_log" 2>&1 &
  quon_pid=$!
  pids+=($quon_pid)
}

# ---- One window at start, native on Wayland, with the focus
start_quon quon.log
first=$quon_pid
wait_window 20 "$first" '^Quon - Unnamed$' || fail "no window titled \"Quon - Unnamed\" within 20 s"
main=$win
sleep 0.5
[ "$(titles "$first")" = "Quon - Unnamed" ] || fail "at start quon shows: $(titles "$first" | paste -sd '|')"
app_id=$(windows "$first" | head -n 1 | cut -d' ' -f8)
[ "$app_id" = org.quon_recorder.Quon ] || fail "the window's app id is \"$app_id\""
grep -q 'libqwayland' "/proc/$first/maps" || fail "quon does not run on Qt's Wayland plugin"
if grep -q 'libqxcb' "/proc/$first/maps"; then fail "quon loaded Qt's X11 plugin"; fi
find_window "$first" '^Quon - Unnamed$' || fail "the window is gone"
[ "$wfocused" -eq 1 ] || fail "the new window has not the keyboard focus"
read -r _ x0 y0 w0 h0 _ <<<"$(windows "$first" '^Quon - Unnamed$')"
echo "one window at start: ${w0}x$h0 at $x0,$y0, app id $app_id, Qt's Wayland plugin, focused"

pacat --playback -d mic "${fmt[@]}" "$work/tone.raw" &
feed=$!
pids+=($feed)
sleep 0.5
shot idle.png

# ---- Transport keys, heard at the speaker
# Plays what KEYS start, listening for SECONDS, at the speaker's monitor.
cat >"$work/heard.py" <<'PY'
import array, math, sys
data = array.array("f")
with open(sys.argv[1], "rb") as f:
    raw = f.read()
data.frombytes(raw[: len(raw) // 8 * 8])
left = data[0::2]
rate, win = 44100, 2205
loud, quiet, crossings, full = 0, 0, 0, 0
for start in range(0, len(left) - win, win):
    w = left[start:start + win + 1]
    rms = math.sqrt(sum(x * x for x in w) / len(w))
    if rms > 0.2:
        loud += 1
    elif 0.01 < rms < 0.04:  # the quiet tone (0.018 RMS)
        quiet += 1
    if rms > 0.34:  # the whole window holds the tone (0.354 RMS)
        full += win
        crossings += sum(1 for a, b in zip(w, w[1:]) if a < 0 <= b)
print(f"{loud * win / rate:.2f} {crossings * rate / full if full else 0.0:.1f} {quiet * win / rate:.2f}")
PY
listens=0
heard=0 freq=0 quiet=0
listen() {  # SECONDS KEYS...: sets heard (seconds of the tone), freq, quiet (seconds of the quiet tone)
  local seconds=$1 parec_pid
  shift
  listens=$((listens + 1))
  parec -d speaker.monitor "${fmt[@]}" --latency-msec=20 >"$out/heard-$listens.raw" &
  parec_pid=$!
  pids+=($parec_pid)
  sleep 0.3
  focus "$main"
  keys "$@"
  sleep "$seconds"
  kill "$parec_pid"
  wait "$parec_pid" 2>/dev/null || true
  read -r heard freq quiet <<<"$(python3 "$work/heard.py" "$out/heard-$listens.raw")"
}
near() { python3 -c 'import sys; a, lo, hi = map(float, sys.argv[1:]); sys.exit(0 if lo <= a <= hi else 1)' "$@"; }

focus "$main"
rec_start=$SECONDS
keys r
sleep 1
shot recording.png
sleep 1
keys r
sleep 0.5
listen 3.5 -k space
near "$freq" 870 890 || fail "Space: the tone was not heard at 880 Hz (heard ${heard} s at ${freq} Hz)"
near "$heard" 1.5 3.5 || fail "Space: ${heard} s of the recorded tone heard"
whole=$heard
echo "R, R, Space: the take heard whole, ${whole} s at ${freq} Hz"

# A click halfway along the waveform (below the menu bar, above the transport bar).
click $((x0 + w0 / 2)) $((y0 + (h0 - 44) / 2 + 10))
listen 3 -k space
near "$heard" "$(python3 -c "print($whole / 2 - 0.4)")" "$(python3 -c "print($whole / 2 + 0.4)")" ||
  fail "after a click in the middle of the waveform Space played ${heard} s of a ${whole} s take"
echo "a click in the middle of the waveform: Space played ${heard} s"
click $((x0 + w0 / 2)) $((y0 + (h0 - 44) / 2 + 10))
listen 3.5 -k Return -k space
near "$heard" "$(python3 -c "print($whole - 0.4)")" "$(python3 -c "print($whole + 0.4)")" ||
  fail "after Return Space played ${heard} s of a ${whole} s take"
echo "Return, Space: the whole take again, ${heard} s"

# Holding R: one press, Qt's repeats for 1.5 s, one release: one toggle, at the release as
# for any key of the transport, and the take goes on until the next R. Held at the end of the
# take, with the tone fed only while the key is down and a quiet tone after it: nothing of the
# loud tone may be appended (a repeat taken for a press would record while the key is down),
# and the quiet one from the release to the next R.
kill "$feed" 2>/dev/null || true
click $((x0 + w0 - 1)) $((y0 + (h0 - 44) / 2 + 10))
focus "$main"
pacat --playback -d mic "${fmt[@]}" "$work/hold.raw" &
feed=$!
pids+=($feed)
keys -P r -s 1500 -p r
sleep 2
keys r
sleep 0.5
kill "$feed" 2>/dev/null || true
listen 6.5 -k Return -k space
near "$heard" "$(python3 -c "print($whole - 0.2)")" "$(python3 -c "print($whole + 0.2)")" ||
  fail "holding R: ${heard} s of the tone in the take, ${whole} s before (recorded while the key was down, or toggled more than once)"
near "$quiet" 1.8 3.2 || fail "holding R: ${quiet} s recorded from the release until the next R instead of about 2.3 s"
echo "holding R toggled once, at the release: nothing recorded while it was down, ${quiet} s from the release until the next R"

# ---- The spectrum: a floating window grows and shrinks; a tile keeps its size
# The rows of the region a screenshot shows, down a column with no control in it: the menu
# bar, the waveform, the transport bar, the spectrum; the compositor's background shows
# where the window does not reach.
cat >"$work/layout.py" <<'PY'
# layout.py W H EXPECTED: the PPM on stdin; EXPECTED is "menu,waveform,transport[,spectrum]".
import sys
w, h, expected = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3].split(",")
data = sys.stdin.buffer.read()
# PPM: "P6\n<w> <h>\n255\n" then RGB
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace():
        pos += 1
    end = pos
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[pos:end])
    pos = end
pixels = data[pos + 1:]
assert int(fields[1]) == w and int(fields[2]) == h, fields
x = w * 3 // 4
def kind(y):
    r, g, b = pixels[(y * w + x) * 3:(y * w + x) * 3 + 3]
    if abs(r - g) < 6 and abs(g - b) < 6 and 50 <= r <= 80:
        return "background"
    if min(r, g, b) >= 170:
        return "light"
    if max(r, g, b) <= 140 and b > r:
        return "dark"
    return "other"
runs = []
for y in range(h):
    k = kind(y)
    if runs and runs[-1][0] == k:
        runs[-1][2] = y
    else:
        runs.append([k, y, y])
# Lines, shadows and edges of one or two pixels belong to their neighbours.
merged = []
for k, a, b in runs:
    if merged and (b - a < 3 or merged[-1][0] == k):
        merged[-1][2] = b
    else:
        merged.append([k, a, b])
names = {"menu": "light", "waveform": "dark", "transport": "light", "spectrum": "dark"}
seen = " ".join(f"{k}:{b - a + 1}" for k, a, b in merged)
ok = [k for k, _, _ in merged] == [names[e] for e in expected]
if ok:
    heights = dict(zip(expected, (b - a + 1 for _, a, b in merged)))
    ok = (heights["menu"] <= 30 and heights["waveform"] >= 100 and 30 <= heights["transport"] <= 60
          and heights.get("spectrum", 200) >= 180)
print(seen)
sys.exit(0 if ok else 1)
PY
layout_holds() {  # NAME EXPECTED: the window's region as the compositor shows it, into NAME too
  local rows
  find_window "$first" "$main_title" || return 1
  shot "$1"
  rows=$(grab "$wx" "$wy" "$ww" "$wh" | python3 "$work/layout.py" "$ww" "$wh" "$2") ||
    { echo "$1: the window ${ww}x$wh shows, top to bottom: $rows (expected $2)"; return 1; }
  echo "$1: ${ww}x$wh, $rows"
}
height_is() { find_window "$first" "$main_title" && [ "$wh" -eq "$1" ] && [ "$ww" -eq "$2" ]; }
# The spectrum button, at the right end of the transport bar: [SHOWN] when the spectrum is below it.
spectrum_button() {
  local below=0
  [ -z "${1:-}" ] || below=200
  click $((wx + ww - 30)) $((wy + wh - below - 22))
}

# The recorded window's title marks it edited now.
main_title='^Quon - Unnamed'
focus "$main"
find_window "$first" "$main_title" || fail "the recorded window is gone: $(titles "$first" | paste -sd '|')"
spectrum_button
wait_until 3 height_is $((h0 + 200)) "$w0" || fail "the spectrum button did not grow the window by 200 (${ww}x$wh)"
sleep 0.3
layout_holds spectrum-floating.png menu,waveform,transport,spectrum || fail "the grown window's layout (spectrum-floating.png)"
spectrum_button shown
wait_until 3 height_is "$h0" "$w0" || fail "the spectrum button did not shrink the window back (${ww}x$wh)"
sleep 0.3
layout_holds spectrum-hidden.png menu,waveform,transport || fail "the shrunk window's layout (spectrum-hidden.png)"

# Grown, then tiled: the compositor sizes the window to the whole output now, and hiding the
# spectrum must not shrink it inside its tile; showing it again must not grow it past the tile.
spectrum_button
wait_until 3 height_is $((h0 + 200)) "$w0" || fail "the spectrum button did not grow the window again"
as_user swaymsg "[con_id=$main] floating disable" >/dev/null
wait_until 3 height_is 800 1280 || fail "the tiled window is ${ww}x$wh"
sleep 0.5
layout_holds spectrum-tiled.png menu,waveform,transport,spectrum || fail "the tiled window's layout with the spectrum (spectrum-tiled.png)"
for state in hidden shown hidden; do
  find_window "$first" "$main_title" || fail "the tiled window is gone"
  if [ $state = shown ]; then spectrum_button; else spectrum_button shown; fi
  sleep 0.7
  if [ $state = shown ]; then
    layout_holds "spectrum-tiled-$state.png" menu,waveform,transport,spectrum ||
      fail "the spectrum shown in a tile (spectrum-tiled-$state.png)"
  else
    layout_holds "spectrum-tiled-$state.png" menu,waveform,transport ||
      fail "the spectrum hidden in a tile (spectrum-tiled-$state.png)"
  fi
done
as_user swaymsg "[con_id=$main] floating enable" >/dev/null
echo "the spectrum: the floating window grew by 200 and shrank back; in a tile the window filled it, shown and hidden"

# ---- Open and Save As through their dialogs, typed into
dialog_shown() {  # TITLE
  find_window "$first" "^$1\$" && [ "$wfocused" -eq 1 ]
}
focus "$main"
keys -M ctrl o -m ctrl
wait_window 10 "$first" '^Open$' || fail "Ctrl+O showed no Open dialog"
wait_until 5 dialog_shown Open || fail "the Open dialog has not the keyboard focus"
keys -d 10 "$files/tone.mp3"
sleep 0.3
shot open-dialog.png
keys -k Return
wait_window 20 "$first" '^Quon - tone\.mp3$' || fail "the file typed into the Open dialog did not open"
opened=$win
cat >"$work/waveform.py" <<'PY'
# The PPM on stdin: at least 95% of its columns hold 40 pixels or more of the waveform's teal.
import sys
data = sys.stdin.buffer.read()
head = data.split(maxsplit=4)
w, h, pixels = int(head[1]), int(head[2]), head[4]
pixels = data[len(data) - w * h * 3:]
banded = 0
for x in range(w):
    n = 0
    for y in range(h):
        r, g, b = pixels[(y * w + x) * 3:(y * w + x) * 3 + 3]
        if g > 85 and g > r + 40 and b > g - 10:
            n += 1
    banded += n >= 40
sys.exit(0 if banded >= 0.95 * w else 1)
PY
waveform_shown() {  # TITLE-REGEX
  find_window "$first" "$1" && grab "$wx" "$wy" "$ww" "$wh" | python3 "$work/waveform.py"
}
wait_until 15 waveform_shown '^Quon - tone\.mp3$' || fail "no waveform of tone.mp3 within 15 s"
echo "Ctrl+O, the path typed, Return: tone.mp3 in a window of its own"

save_dialog=
for press in 1 2 3; do
  focus "$opened"
  keys -M ctrl -M shift s -m shift -m ctrl
  wait_until 3 dialog_shown 'Save As' && break
done
dialog_shown 'Save As' || fail "Ctrl+Shift+S showed no Save As dialog with the focus"
keys -M ctrl a -m ctrl
keys -d 10 'tone copy.wav'
sleep 0.3
shot save-dialog.png
keys -k Return
saved=$files/"tone copy.wav"
saved_and_renamed() { [ -f "$saved" ] && find_window "$first" '^Quon - tone copy\.wav$'; }
wait_until 10 saved_and_renamed || fail "within 10 s of Save: file $([ -f "$saved" ] && echo there || echo missing), windows: $(titles "$first" | paste -sd '|')"
python3 - "$files/tone.mp3" "$saved" <<'PY' || fail "the saved file does not hold the opened file's audio"
import array, subprocess, sys
def load(path):
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-f", "f32le", "-ar", "44100", "-ac", "2", "-"],
                         check=True, capture_output=True).stdout
    data = array.array("f")
    data.frombytes(raw[: len(raw) // 4 * 4])
    return data
src, out = load(sys.argv[1]), load(sys.argv[2])
n = min(len(src), len(out))
worst = max((abs(a - b) for a, b in zip(src[:n], out[:n])), default=1.0)
print(f"opened {len(src) / 88200:.4f} s, saved {len(out) / 88200:.4f} s, largest sample difference {worst:.6f}")
sys.exit(0 if abs(len(src) - len(out)) <= 441 * 2 and worst < 1e-3 else 1)
PY
grep -qx 'format_name=wav' <<<"$(ffprobe -v error -show_entries format=format_name -of default=nw=1 "$saved")" ||
  fail "the saved file is no WAV file"
echo "Ctrl+Shift+S, the name typed, Return: saved as \"tone copy.wav\", the window renamed"

# ---- A second start hands its file to the running quon over the session bus
rc=0
(cd "$files" && exec "${drop[@]}" "${session_env[@]}" QUON_REPORT_SHOWN=each timeout 20 "$quon" handed.wav) \
  >"$out/quon-second.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "the second start exited with $rc (124: it did not end)"
if grep -q '^shown ' "$out/quon-second.log"; then fail "the second start showed a window itself"; fi
wait_window 20 "$first" '^Quon - handed\.wav$' || fail "handed.wav did not open in the running quon"
handed=$win
echo "a second \"quon handed.wav\": handed over and ended with 0; the file opened in the first quon"

# The two unedited windows close with Ctrl+W, so that only the recorded take is left.
for w in "$handed" "$(windows "$first" '^Quon - tone copy\.wav$' | cut -d' ' -f1)"; do
  focus "$w"
  keys -M ctrl w -m ctrl
done
only_main() { [ "$(titles "$first" | grep -c .)" -eq 1 ] && find_window "$first" "$main_title"; }
wait_until 5 only_main || fail "after Ctrl+W quon shows: $(titles "$first" | paste -sd '|')"

# ---- A crash, the recovery question, the quit question
kill -9 "$first"
wait "$first" 2>/dev/null || true
start_quon quon-recovered.log
second=$quon_pid
wait_window 20 "$second" '^Quon$' || fail "after the crash quon asked nothing about the take left behind"
sleep 0.3
shot recovery-question.png
[ "$wfocused" -eq 1 ] || fail "the recovery question has not the keyboard focus"
keys -k Return
wait_window 20 "$second" '^Quon - Recording of ' || fail "Recover opened no window of the take (quon shows: $(titles "$second" | paste -sd '|'))"
recovered=$win
wait_until 10 test "$(titles "$second" | grep -c .)" -eq 1 || fail "beside the recovered take quon shows: $(titles "$second" | paste -sd '|')"
echo "killed with its take: the next start asked, Return recovered it"

focus "$recovered"
keys -M ctrl q -m ctrl
wait_window 10 "$second" '^Quon$' || fail "Ctrl+Q asked nothing about the unsaved recovered take"
sleep 0.3
shot quit-question.png
keys -M alt d -m alt
wait_until 5 gone "$second" || fail "quon still runs 5 s after Don't Save"
rc=0
wait "$second" || rc=$?
[ "$rc" -eq 0 ] || fail "quon exited with $rc"
left=$(ls -A "$work/state/quon/takes" 2>/dev/null || true)
[ -z "$left" ] || fail "take folders outlived quon: $left"
echo "Ctrl+Q asked, Don't Save, exit 0, no take left"

echo "PASS in $((SECONDS - started_at)) s: one native window; R, Space, a click, Return, held R; the spectrum floating and tiled; Open and Save As; the handover; recovery; the quit question; screenshots in $out"
