#!/usr/bin/env bash
# Takes that survive a crash, on the real quon under Xvfb with the private test sound server.
#
# A signal whose every frame tells its own number (the left channel counts modulo 1000, the
# right modulo 997: together a frame number modulo 997000, 22 s) is fed into "mic". For each
# moment of a seeded table quon records it and is killed with SIGKILL: while recording (from
# outside, at a seeded time), or from inside (QUON_TEST_KILL_AT) a seeded number of microseconds
# into a pause's merge pass and sync, a cut (Remove Before/After Marker) or a save. quon is
# started again; its question is answered with Return (Recover, the default); the recovered
# window is saved with its own Save As to WAV; then Ctrl+Q ends it, and the take's folder must
# be gone. The saved audio is read frame by frame: every frame a frame of the signal, each the
# one after the one before (nothing corrupt, reordered or missing inside), and at most a second
# missing at the end (a cut's take is either the take before the cut or the cut's result).
# A take whose audio file held data must open, whatever its journal holds; only one whose
# audio file is empty may come to nothing.
#
# Then, with folders of their own: a take kept with Later and recovered at a later start, a
# take that another running quon owns not offered, two crashed takes recovered at once, Discard
# deleting a take at a start with a file on the command line (which opens as always, and no
# empty window), an orderly quit with two windows (one recorded, not saved) removing both
# takes, a disk-buffer file a crashed run left in the temporary folder removed at start, a take
# whose journal is of another kind opening from its audio file (every frame, in order), and a
# take that cannot be read: Recover shows an alert and leaves its files as they were.
#
#   quon_crash_recovery.sh QUON OUTDIR [SEED]
# OUTDIR receives the table of moments and results (faults.txt), quon's output of each run and
# screenshots: question.png (the recovery question), recovered.png (a recovered window) and
# two-recovered.png. The sound server's environment comes from CTest.
set -euo pipefail
# shellcheck source=support.sh
source "$(dirname "$0")/support.sh"

quon=${1:?usage: $0 QUON OUTDIR [SEED]}
out=${2:?usage: $0 QUON OUTDIR [SEED]}
seed=${3:-${QUON_CRASH_SEED:-20261219}}
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log "$out"/faults.txt

need_tools Xvfb xdotool pacat ffmpeg python3

begin_work quon-crash
kill_signal=KILL

now_ns() { date +%s%N; }

start_xvfb
# No session bus: every start is a quon of its own (two may run at once), none hands over.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-such-bus
export LANGUAGE=en QT_QPA_PLATFORM=xcb
echo "Xvfb on $DISPLAY, seed $seed"

# The counting signal, 60 s (pacat stops at its end; no take here is that long).
python3 - "$work/count.raw" <<'PY'
import array, sys
out = array.array("f")
for n in range(60 * 44100):
    out.append(((n % 1000) - 499.5) * 0.0016)
    out.append(((n % 997) - 498.0) * 0.0016)
with open(sys.argv[1], "wb") as f:
    out.tofile(f)
PY
cat >"$work/check.py" <<'PY'
# check.py WAV START END KIND [FRACTION]: the saved take against the counting signal. START and
# END are the signal's frames being fed when recording began and when it ended (the kill, or
# the pause before a merge, cut or save), taken from the feed's start, which is earlier than
# its first frame: END is late, so what is missing at the end is, if anything, overstated.
# Prints "frames start_s missing_s verdict" (start_s: where the take begins after the frame fed
# at the press of R; the recorder's own start, not the crash's) and exits 1 on a fault.
import array, subprocess, sys
path, start, end, kind = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
fraction = float(sys.argv[5]) if len(sys.argv) > 5 else 0.0
raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-f", "f32le", "-ac", "2", "-ar", "44100", "-"],
                     check=True, capture_output=True).stdout
data = array.array("f")
data.frombytes(raw[: len(raw) // 8 * 8])
frames = len(data) // 2
def fail(why):
    print(f"{frames} frames: {why}")
    sys.exit(1)
if frames == 0:
    fail("no audio")
# A new capture stream may begin with one cycle of the server's silence (PipeWire gives a
# cycle of exact zeros before the device's first frame): it stands at the take's start, where R
# was pressed before sound came. No frame of the signal is exactly zero.
lead = 0
while lead < min(frames, 2048) and data[2 * lead] == 0.0 and data[2 * lead + 1] == 0.0:
    lead += 1
if lead == frames:
    fail("nothing but silence")
numbers = []
for i in range(lead, frames):
    a = data[2 * i] / 0.0016 + 499.5
    b = data[2 * i + 1] / 0.0016 + 498.0
    ra, rb = round(a), round(b)
    if abs(a - ra) > 0.2 or abs(b - rb) > 0.2 or not (0 <= ra < 1000 and 0 <= rb < 997):
        fail(f"frame {i} is no frame of the signal ({data[2 * i]:.5f}, {data[2 * i + 1]:.5f})")
    # The frame number modulo 997000 from its two counters (1000 and 997 are coprime); no
    # feed here lasts that long (22 s).
    n = (ra + 1000 * (((rb - ra) * pow(1000, -1, 997)) % 997)) % 997000
    numbers.append(n)
for i in range(1, len(numbers)):
    if numbers[i] != numbers[i - 1] + 1:
        fail(f"frame {lead + i} is signal frame {numbers[i]} after {numbers[i - 1]} (reordered or missing inside)")
rate = 44100
first, last = numbers[0], numbers[-1]
missing = (end - (last + 1)) / rate
verdict = "ok"
if kind.startswith("cut"):
    whole = (end - start) / rate
    seconds = frames / rate
    if seconds < 0.8 * whole:
        # The cut reached the take: what is left is the marker's share (the click's place).
        share = fraction if kind == "cut-after" else 1.0 - fraction
        if abs(seconds - share * whole) > 0.06 * whole + 0.3:
            fail(f"a cut at {fraction:.2f} left {seconds:.3f} s of {whole:.3f} s")
        verdict = "cut kept"
        if kind == "cut-after":
            missing = 0.0  # the end is the marker's, nothing to measure
    else:
        verdict = "cut lost"
# What the take promises: a second at most. The capture path holds about 0.1 s more between
# the sound server and the buffer's file, and END is late by the feed's own start.
if missing > 1.0 + 0.25:
    fail(f"{missing:.3f} s missing at the end (last frame {last}, the feed at {end:.0f})")
print(f"{frames} {(first - lead - start) / rate:.3f} {missing:.3f} {verdict}")
PY

# ---- Runs of quon: each with its own log; the takes live under $state.
state=$work/state
export XDG_STATE_HOME=$state XDG_DATA_HOME=$work/data
takes=$state/quon/takes
qtmp=$work/tmp
mkdir -p -m 700 "$qtmp"
export TMPDIR=$qtmp
run=0
start_quon() {  # [ENV=VALUE...] : sets quon_pid, quon_log
  run=$((run + 1))
  quon_log=$out/run-$run.log
  env "$@" "$quon" </dev/null >"$quon_log" 2>&1 &
  quon_pid=$!
  pids+=($quon_pid)
}
crash() {  # PID: SIGKILL, as a crash
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
window_of() {  # PID TITLE-REGEX: the first visible window of PID with that title
  { xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null || true; } | head -n 1
}
titles_of() {  # PID: the titles of its visible windows, sorted
  local w
  for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null || true); do
    xdotool getwindowname "$w" 2>/dev/null || true
  done | LC_ALL=C sort
}
found=
find_window() {  # SECONDS PID TITLE-REGEX: sets found
  local end=$(($(date +%s) + $1))
  found=
  while [ "$(date +%s)" -le "$end" ]; do
    found=$(window_of "$2" "$3")
    [ -n "$found" ] && return 0
    gone "$2" && return 1
    sleep 0.05
  done
  return 1
}
folders() { find "$takes" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | LC_ALL=C sort; }
folder_count() { folders | grep -c . || true; }
quit_quon() {  # PID WINDOW: Ctrl+Q, gone with status 0 within 10 s
  xdotool windowfocus --sync "$2"
  xdotool key ctrl+q
  wait_until 10 gone "$1" || fail "Ctrl+Q did not end quon"
  local rc=0
  wait "$1" || rc=$?
  [ "$rc" -eq 0 ] || fail "quon exited with $rc"
}
feed_pid=
feed() {  # the counting signal into "mic", from its first frame; sets feed_started (ns)
  stop_feed
  feed_started=$(now_ns)
  pacat --playback -d mic --raw --format=float32le --rate=44100 --channels=2 --latency-msec=20 "$work/count.raw" </dev/null &
  feed_pid=$!
  pids+=($feed_pid)
  sleep 0.3
}
stop_feed() {
  [ -n "$feed_pid" ] || return 0
  kill "$feed_pid" 2>/dev/null || true
  wait "$feed_pid" 2>/dev/null || true
  feed_pid=
}
# Records in WINDOW of PID for SECONDS (R, wait, ...); sets rec_started (ns), leaves it recording.
record_for() {
  xdotool windowfocus --sync "$2"
  rec_started=$(now_ns)
  xdotool key r
  sleep "$3"
}
save_dialog=
save_dialog_shown() {
  save_dialog=$(xdotool search --all --onlyvisible --pid "$1" --name '^Save As$' 2>/dev/null | head -n 1 || true)
  [ -n "$save_dialog" ]
}
# Saves WINDOW of PID as PATH through Ctrl+S (a take without a file asks for one: Save As).
# The item is enabled once the summary's rebuild is over: tried a few times.
save_as() {
  local press
  save_dialog=
  for press in 1 2 3 4 5 6; do
    xdotool windowfocus --sync "$2"
    xdotool key ctrl+s
    wait_until 2 save_dialog_shown "$1" && break
  done
  [ -n "$save_dialog" ] || fail "Ctrl+S showed no Save As dialog"
  xdotool windowfocus --sync "$save_dialog"
  xdotool key ctrl+a
  xdotool type --delay 5 "$3"
  xdotool key Return
}
saved_as() {  # PID WINDOW NAME: the file's name is the window's title
  [ "$(xdotool getwindowname "$2" 2>/dev/null)" = "Quon - $3" ]
}
question=
question_shown() { question=$(window_of "$1" '^Quon$'); [ -n "$question" ]; }
# Starts quon, which must ask about the takes; ANSWER is a key (Return, alt+d, alt+l).
start_and_answer() {  # ANSWER [SHOT]
  start_quon
  wait_until 20 question_shown "$quon_pid" || fail "quon asked nothing about the takes left behind"
  sleep 0.2
  [ -z "${2:-}" ] || shot "$2"
  xdotool windowfocus --sync "$question"
  xdotool key "$1"
}

# ---- The table of moments
python3 - "$seed" >"$work/moments" <<'PY'
import random, sys
rng = random.Random(int(sys.argv[1]))
rows = []
# kind, seconds recorded, the kill's delay (recording: after those seconds; else microseconds
# into the phase), the marker's place for cuts.
rows.append(("recording", 0.3, 0, 0))
for _ in range(8):
    rows.append(("recording", round(rng.uniform(0.8, 4.0), 2), 0, 0))
for _ in range(4):
    rows.append(("merge", round(rng.uniform(0.8, 3.0), 2), rng.randrange(0, 3000), 0))
for kind in ("cut-after", "cut-before", "cut-after", "cut-before"):
    rows.append((kind, round(rng.uniform(1.5, 3.0), 2), rng.randrange(0, 3000), round(rng.uniform(0.3, 0.7), 2)))
for _ in range(4):
    rows.append(("save", round(rng.uniform(1.0, 3.0), 2), rng.randrange(0, 20000), 0))
rng.shuffle(rows)
for r in rows:
    print(*r)
PY

printf '%-3s %-10s %8s %8s %6s | %8s %8s %9s %s\n' "#" moment recorded delay_us marker frames start_s missing_s result >"$out/faults.txt"
i=0
while read -r kind seconds delay marker <&9; do
  i=$((i + 1))
  case $kind in
    recording) start_quon ;;
    merge) start_quon QUON_TEST_KILL_AT=merge:$delay ;;
    cut-*) start_quon QUON_TEST_KILL_AT=cut:$delay ;;
    save) start_quon QUON_TEST_KILL_AT=save:$delay ;;
  esac
  pid=$quon_pid
  find_window 20 "$pid" '^Quon - Unnamed$' || fail "moment $i: no window"
  wid=$found
  sleep 0.4  # the recorder is made once the window is on screen
  feed
  record_for "$pid" "$wid" "$seconds"
  case $kind in
    recording)
      ended=$(now_ns)
      crash "$pid"
      ;;
    merge)
      xdotool key r  # the pause: merge pass and sync, killed inside
      ended=$(now_ns)
      wait_until 5 gone "$pid" || fail "moment $i: the kill point in the merge pass was not reached"
      ;;
    cut-*)
      xdotool key r
      ended=$(now_ns)
      sleep 0.4
      # The marker: a click in the waveform at the marker's share of its width.
      eval "$(xdotool getwindowgeometry --shell "$wid")"
      xdotool mousemove --window "$wid" "$(python3 -c "print(int($marker * $WIDTH))")" 90 click 1
      sleep 0.2
      xdotool key alt+e
      sleep 0.2
      if [ "$kind" = cut-after ]; then xdotool key f; else xdotool key b; fi
      wait_until 5 gone "$pid" || fail "moment $i: the kill point in the cut was not reached"
      ;;
    save)
      xdotool key r
      ended=$(now_ns)
      sleep 0.3
      save_as "$pid" "$wid" "$work/crashed-save-$i.wav"
      wait_until 10 gone "$pid" || fail "moment $i: the kill point in the save was not reached"
      ;;
  esac
  crash "$pid"
  stop_feed
  grep -q "kill point" "$quon_log" || [ "$kind" = recording ] || fail "moment $i: no kill point in the log"
  [ "$(folder_count)" -eq 1 ] || fail "moment $i: $(folder_count) take folders after the crash"
  audio_bytes=$(stat -c %s "$(folders)/audio" 2>/dev/null || echo 0)

  # Recover: Return takes the default button. Whatever the journal says, a take whose audio
  # file holds data is asked about and opens (from the audio file, if the journal has nothing
  # yet). Only a take killed before its first audio reached the file has nothing to ask
  # about: it goes at start, and quon opens its usual empty window.
  start_quon
  pid=$quon_pid
  question=
  asked_or_empty() { question_shown "$pid" || [ -n "$(window_of "$pid" '^Quon - Unnamed$')" ]; }
  wait_until 20 asked_or_empty || fail "moment $i: neither a question nor a window"
  wid=
  if [ -n "$question" ]; then
    sleep 0.2
    [ "$i" -eq 1 ] && shot question.png
    xdotool windowfocus --sync "$question"
    xdotool key Return
    shown_or_empty() { [ -n "$(window_of "$pid" '^Quon - (Recording of |Unnamed$)')" ]; }
    wait_until 20 shown_or_empty || fail "moment $i: no window after Recover"
    wid=$(window_of "$pid" '^Quon - Recording of ')
  fi
  if [ -z "$wid" ]; then
    [ "$audio_bytes" -eq 0 ] ||
      fail "moment $i: nothing recovered of a take whose audio file held $audio_bytes bytes (quon shows: $(titles_of "$pid" | paste -sd '|'))"
    took=$(python3 -c "print(f'{($ended - $rec_started) / 1e9:.3f}')")
    python3 -c "import sys; sys.exit(0 if $took <= 1.25 else 1)" ||
      fail "moment $i: no audio reached the file in $took s of recording"
    quit_quon "$pid" "$(window_of "$pid" '^Quon - Unnamed$')"
    [ "$(folder_count)" -eq 0 ] || fail "moment $i: take folders outlived the orderly quit: $(folders)"
    printf '%-3s %-10s %8s %8s %6s | %8s %8s %9s %s\n' "$i" "$kind" "$seconds" "$delay" "$marker" 0 - "$took" \
      "nothing on disk yet" | tee -a "$out/faults.txt"
    continue
  fi
  [ "$(titles_of "$pid")" = "$(xdotool getwindowname "$wid")" ] ||
    fail "moment $i: quon shows $(titles_of "$pid" | paste -sd '|') beside the recovered window"
  if [ "$i" -eq 1 ]; then sleep 1; shot recovered.png; fi
  save_as "$pid" "$wid" "$work/recovered-$i.wav"
  wait_until 15 saved_as "$pid" "$wid" "recovered-$i.wav" || fail "moment $i: the recovered take was not saved"
  quit_quon "$pid" "$wid"
  [ "$(folder_count)" -eq 0 ] || fail "moment $i: the take's folder outlived the orderly quit: $(folders)"
  frame_at() { python3 -c "print(($1 - $feed_started) * 44100 / 1e9)"; }
  result=$(python3 "$work/check.py" "$work/recovered-$i.wav" "$(frame_at "$rec_started")" "$(frame_at "$ended")" "$kind" "$marker") ||
    fail "moment $i ($kind, $seconds s, delay $delay): $result"
  read -r frames begins missing verdict <<<"$result"
  printf '%-3s %-10s %8s %8s %6s | %8s %8s %9s %s\n' "$i" "$kind" "$seconds" "$delay" "$marker" "$frames" "$begins" "$missing" "$verdict" |
    tee -a "$out/faults.txt"
  [ "$i" -eq 1 ] && cp "$work/recovered-$i.wav" "$out/recovered-1.wav"
  rm -f "$work/recovered-$i.wav"
done 9<"$work/moments"
echo "all $i moments recovered"

# ---- Later, another quon's take, two crashed takes at once
start_quon
find_window 20 "$quon_pid" '^Quon - Unnamed$' || fail "no window"
sleep 0.4
feed
record_for "$quon_pid" "$found" 1.2
crash "$quon_pid"                             # take A, crashed
start_and_answer alt+l                        # Later: A kept; a new empty window (take B)
q2=$quon_pid
find_window 20 "$q2" '^Quon - Unnamed$' || fail "Later opened no window"
w2=$found
[ "$(folder_count)" -eq 2 ] || fail "after Later: $(folder_count) take folders instead of A and the new window's"
# A second quon while the first runs: it offers A, never the running quon's B.
start_and_answer Return
q3=$quon_pid
find_window 20 "$q3" '^Quon - Recording of ' || fail "the second quon recovered nothing"
sleep 1
[ "$(titles_of "$q3" | grep -c .)" -eq 1 ] || fail "the second quon shows $(titles_of "$q3" | paste -sd '|')"
gone "$q2" && fail "the first quon ended"
[ "$(folder_count)" -eq 2 ] || fail "the second quon's recovery left $(folder_count) take folders"
# Both crash: the first while recording into B, the second with A recovered.
sleep 0.3
record_for "$q2" "$w2" 1.5
crash "$q2"
crash "$q3"
stop_feed
start_and_answer Return
q4=$quon_pid
two_recovered() { [ "$(titles_of "$q4" | grep -c '^Quon - Recording of ')" -eq 2 ]; }
wait_until 20 two_recovered || fail "two crashed takes: quon shows $(titles_of "$q4" | paste -sd '|')"
[ "$(titles_of "$q4" | grep -c .)" -eq 2 ] || fail "beside the two takes quon shows $(titles_of "$q4" | paste -sd '|')"
wa=$(xdotool search --all --onlyvisible --pid "$q4" --name '^Quon - Recording of ' | head -n 1)
wb=$(xdotool search --all --onlyvisible --pid "$q4" --name '^Quon - Recording of ' | tail -n 1)
timeout 5 xdotool windowmove --sync "$wb" 0 320 || true
sleep 1
shot two-recovered.png
save_as "$q4" "$wa" "$work/two-a.wav"
wait_until 15 saved_as "$q4" "$wa" two-a.wav || fail "the first of two takes was not saved"
save_as "$q4" "$wb" "$work/two-b.wav"
wait_until 15 saved_as "$q4" "$wb" two-b.wav || fail "the second of two takes was not saved"
# Both are whole runs of the signal (their ends are not measured here).
for f in two-a two-b; do
  python3 "$work/check.py" "$work/$f.wav" 0 0 recording >/dev/null || fail "$f: $(python3 "$work/check.py" "$work/$f.wav" 0 0 recording)"
done
quit_quon "$q4" "$wa"
[ "$(folder_count)" -eq 0 ] || fail "after the two takes were saved and quon quit: $(folders)"
echo "Later kept a take, another quon's take was not offered, two crashed takes recovered and saved"

# ---- Discard (at a start with a file to open); a stale disk-buffer file; the orderly quit
# with two windows
start_quon
find_window 20 "$quon_pid" '^Quon - Unnamed$' || fail "no window"
sleep 0.4
feed
record_for "$quon_pid" "$found" 0.8
crash "$quon_pid"
stop_feed
crashed=$(folders)
stale=$(mktemp "$qtmp/quon_XXXXXX.flt")
# A file named on the command line opens as always, beside the question, and no empty window.
cp "$out/recovered-1.wav" "$work/given.wav"
run=$((run + 1))
quon_log=$out/run-$run.log
"$quon" "$work/given.wav" </dev/null >"$quon_log" 2>&1 &
quon_pid=$!
pids+=($quon_pid)
wait_until 20 question_shown "$quon_pid" || fail "a start with a file asked nothing about the take left behind"
find_window 20 "$quon_pid" '^Quon - given\.wav$' || fail "the file given on the command line did not open"
w=$found
xdotool windowfocus --sync "$question"
xdotool key alt+d
sleep 1
[ "$(titles_of "$quon_pid")" = "Quon - given.wav" ] || fail "after Discard quon shows $(titles_of "$quon_pid" | paste -sd '|')"
[ ! -e "$crashed" ] || fail "Discard kept $crashed"
[ "$(folder_count)" -eq 1 ] || fail "after Discard: $(folder_count) take folders instead of the file window's"
[ ! -e "$stale" ] || fail "the crashed run's disk-buffer file $stale is still there"
xdotool windowfocus --sync "$w"
xdotool key ctrl+n
two_windows() { [ "$(titles_of "$quon_pid" | grep -c '^Quon - ')" -eq 2 ]; }
wait_until 10 two_windows || fail "Ctrl+N opened no second window"
[ "$(folder_count)" -eq 2 ] || fail "two windows, $(folder_count) take folders"
sleep 0.4
feed
record_for "$quon_pid" "$w" 0.5
xdotool key r
stop_feed
xdotool key ctrl+q
wait_until 10 question_shown "$quon_pid" || fail "Ctrl+Q asked nothing about the recorded take"
save_q=$question
xdotool windowfocus --sync "$save_q"
xdotool key alt+d
wait_until 10 gone "$quon_pid" || fail "Don't Save did not end quon"
rc=0
wait "$quon_pid" || rc=$?
[ "$rc" -eq 0 ] || fail "quon exited with $rc"
[ "$(folder_count)" -eq 0 ] || fail "the orderly quit of two windows left $(folders)"
echo "Discard deleted the take (a file given on the command line opened beside the question); the stale disk-buffer file went at start; quitting two windows removed both takes"

# ---- Two takes whose journals are no help, offered at one start: one with a journal of
# another kind beside 2 s of the signal (and a partial frame) opens from its audio file, all of
# its frames in file order; one whose audio cannot be read (a folder where the file should be)
# is named in the alert and kept as it was. Then the usual window does not open: one did.
mkdir -p -m 700 "$takes/take-journal" "$takes/take-unread"
plain=$takes/take-journal
bad=$takes/take-unread
date +%s >"$plain/info"
date +%s >"$bad/info"
python3 - "$work/count.raw" "$plain/audio" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
first, frames = 12345, 2 * 44100
open(sys.argv[2], "wb").write(data[first * 8:(first + frames) * 8] + b"\x01\x02\x03")
PY
printf 'NOTOURSxxxxxxxxxxxxxxxx' >"$plain/journal"
mkdir -m 700 "$bad/audio"
printf 'NOTOURSxxxxxxxxxxxxxxxx' >"$bad/journal"
chmod 600 "$plain"/* "$bad/info" "$bad/journal"
before=$(cd "$bad" && sha256sum info journal && find . | LC_ALL=C sort)
start_and_answer Return
alert=
alert_shown() {  # a visible window of quon that is neither the question nor a recorder window
  local w
  for w in $(xdotool search --onlyvisible --pid "$quon_pid" 2>/dev/null || true); do
    [ "$w" != "$question" ] || continue
    case "$(xdotool getwindowname "$w" 2>/dev/null)" in "Quon - "*) ;; *) alert=$w; return 0 ;; esac
  done
  return 1
}
wait_until 10 alert_shown || fail "Recover of an unreadable take showed no alert"
sleep 0.2
shot unreadable-alert.png
xdotool windowfocus --sync "$alert"
xdotool key Return
find_window 10 "$quon_pid" '^Quon - Recording of ' || fail "the take with a journal of another kind did not open"
w=$found
sleep 0.5
[ "$(titles_of "$quon_pid")" = "$(xdotool getwindowname "$w")" ] ||
  fail "beside the take from its audio file quon shows $(titles_of "$quon_pid" | paste -sd '|')"
[ "$(cd "$bad" && sha256sum info journal && find . | LC_ALL=C sort)" = "$before" ] || fail "the unreadable take's files changed"
ls "$plain" | grep -q '^journal-damaged-' || fail "the journal of another kind was not kept aside: $(ls "$plain")"
save_as "$quon_pid" "$w" "$work/from-audio.wav"
wait_until 15 saved_as "$quon_pid" "$w" from-audio.wav || fail "the take from its audio file was not saved"
quit_quon "$quon_pid" "$w"
result=$(python3 "$work/check.py" "$work/from-audio.wav" 12345 $((12345 + 88200)) recording) ||
  fail "the take from its audio file: $result"
read -r frames begins missing verdict <<<"$result"
[ "$frames" -eq 88200 ] && [ "$begins" = "0.000" ] ||
  fail "the take from its audio file: $frames frames from $begins s instead of 88200 from 0.000 s"
[ "$(folders)" = "$bad" ] || fail "after the two takes: $(folders)"
rm -rf "$bad"
echo "a journal of another kind: its take opened from its audio file, every frame in order; an unreadable take: the alert, its files kept as they were"

echo "PASS: $i crash moments recovered (table in $out/faults.txt); Later, another quon's take, two takes, Discard, quit, a take from its audio file, an unreadable take"
