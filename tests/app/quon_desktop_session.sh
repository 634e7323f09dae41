#!/usr/bin/env bash
# The real quon executable in a desktop session of its own: a private session bus
# (dbus-run-session with a configuration that knows only this test's service file), the
# offscreen platform, the private test sound server, and a private XDG_DATA_HOME for the list
# of recently used files. Each quon reports every window it shows on standard error
# (QUON_REPORT_SHOWN=each: "shown <ns> <title>").
#
#   - A second start with two files (relative to another folder, one name with a space, a '#'
#     and a non-ASCII letter) opens both in the first instance, shows nothing itself and ends
#     with 0; both files are then in the recently used list, absolute, with Quon as their program.
#   - A second start without files raises the first instance's window and opens none;
#     ActivateAction "new-window" opens an empty one.
#   - A first instance that does not answer (stopped): a second start runs on its own.
#   - The first instance gone: Activate on the bus starts "quon --gapplication-service",
#     which opens one empty window and nothing else; Open hands it a file.
#   - No session bus (none named and none at the usual place, or a dead address): two starts
#     each open their own window.
#   - A file that does not exist still gets its window, and the load's alert.
#
#   quon_desktop_session.sh QUON OUTDIR
# OUTDIR receives every quon's standard error. The sound server's environment comes from CTest.
set -euo pipefail
# shellcheck source=support.sh
source "$(dirname "$0")/support.sh"

quon=$(realpath "${1:?usage: $0 QUON OUTDIR}")
out=${2:?usage: $0 QUON OUTDIR}

need_tools dbus-run-session gdbus sox python3

# ---- Outside the private bus: set it up, run this script again inside it, clean up.
if [ -z "${QUON_SESSION_WORK:-}" ]; then
  mkdir -p "$out"
  rm -f "$out"/*.log
  work=$(mktemp -d /tmp/quon-session.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/services" "$work/data" "$work/files/sub" "$work/elsewhere" "$work/no-runtime"
  chmod 0700 "$work/no-runtime"
  # The bus starts this for a request to a name nobody owns (D-Bus activation).
  cat >"$work/activated.sh" <<EOF
#!/bin/sh
XDG_STATE_HOME=\$(mktemp -d "$work/state.XXXXXX") exec "$quon" --gapplication-service 2>>"$out/activated.log"
EOF
  chmod +x "$work/activated.sh"
  cat >"$work/services/org.quon_recorder.Quon.service" <<EOF
[D-BUS Service]
Name=org.quon_recorder.Quon
Exec=$work/activated.sh
EOF
  cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$work/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  rc=0
  QUON_SESSION_WORK=$work QT_QPA_PLATFORM=offscreen QUON_REPORT_SHOWN=each XDG_DATA_HOME=$work/data \
    dbus-run-session --config-file="$work/bus.conf" -- "$0" "$@" || rc=$?
  exit $rc
fi

# ---- Inside the private bus.
work=$QUON_SESSION_WORK
files=$work/files
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null || true; kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  # The instance the bus started is no child of ours.
  pkill_activated
}
pkill_activated() {
  local p
  for p in $(cat "$work"/activated.pid 2>/dev/null); do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  local f
  for f in "$out"/*.log; do echo "--- $(basename "$f")"; tail -n 20 "$f"; done
  exit 1
}

# The windows a quon has shown, by title, one a line.
shown() { sed -n 's/^shown [0-9]* //p' "$1" 2>/dev/null || true; }
# Waits (up to 20 s) until the log shows a window titled so, N times (default 1).
wait_shown() {  # log title [n]
  local n=${3:-1} _
  for _ in $(seq 200); do
    [ "$(shown "$1" | grep -cxF -- "$2" || true)" -ge "$n" ] && return 0
    sleep 0.1
  done
  return 1
}
# Starts quon in the background with its standard error in $out/NAME.log; the pid in $started.
start_quon() {  # name args...
  local name=$1; shift
  XDG_STATE_HOME=$(mktemp -d "$work/state.XXXXXX") "$quon" "$@" 2>"$out/$name.log" &
  started=$!
  pids+=("$started")
}
# Runs a start that is to hand over and end: exit 0, within 20 s, no window of its own.
second_start() {  # name args...
  local name=$1 rc=0; shift
  XDG_STATE_HOME=$(mktemp -d "$work/state.XXXXXX") timeout 20 "$quon" "$@" 2>"$out/$name.log" || rc=$?
  [ "$rc" -eq 0 ] || fail "$name: the second start exited with $rc (124: it did not end)"
  [ -z "$(shown "$out/$name.log")" ] || fail "$name: the second start showed a window itself"
}
call_app() {  # method args...
  gdbus call --session --dest org.quon_recorder.Quon --object-path /org/quon_recorder/Quon \
    --method "org.freedesktop.Application.$1" "${@:2}" >/dev/null
}

# Two short files, one with a name that URIs and shells treat specially.
odd="b c#1 ü.wav"
sox -n -r 44100 -c 2 "$files/a.wav" synth 0.3 sine 440
sox -n -r 44100 -c 2 "$files/sub/$odd" synth 0.3 sine 660

# ---- Handing files to the first instance
start_quon first
first=$started
wait_shown "$out/first.log" "Quon - Unnamed" || fail "the first instance showed no window"
(cd "$files/sub" && second_start second ../a.wav "$odd")
wait_shown "$out/first.log" "Quon - a.wav" || fail "a.wav did not open in the first instance"
wait_shown "$out/first.log" "Quon - $odd" || fail "\"$odd\" did not open in the first instance"
echo "second start with two files: both opened in the first instance; it exited 0"

# Both are in the recently used list, by absolute path, with Quon as the program.
python3 - "$work/data/recently-used.xbel" "$files/a.wav" "$files/sub/$odd" <<'PY' ||
import sys, time, urllib.parse, xml.etree.ElementTree as ET
list_path, wanted = sys.argv[1], sys.argv[2:]
ns = {"bookmark": "http://www.freedesktop.org/standards/desktop-bookmarks"}
for _ in range(100):  # the list is written in the background
    try:
        root = ET.parse(list_path).getroot()
        found = {}
        for b in root.iter("bookmark"):
            path = urllib.parse.unquote(urllib.parse.urlparse(b.get("href")).path)
            found[path] = [a.get("name") for a in b.iter("{%s}application" % ns["bookmark"])]
        if all("Quon" in found.get(p, []) for p in wanted):
            sys.exit(0)
    except (OSError, ET.ParseError):
        pass
    time.sleep(0.1)
print("recently used:", found if "found" in dir() else "no list")
sys.exit(1)
PY
  fail "the opened files are not in the recently used list"
echo "recently used: both files, absolute, by Quon"

# ---- Activation: raise, or a new window on request
unnamed_before=$(shown "$out/first.log" | grep -cxF "Quon - Unnamed" || true)
second_start activate
sleep 1  # a window it wrongly opened would show by now
[ "$(shown "$out/first.log" | grep -cxF "Quon - Unnamed" || true)" -eq "$unnamed_before" ] ||
  fail "a start without files opened a window beside the visible ones"
call_app ActivateAction new-window '[]' '{}' || fail "ActivateAction failed"
wait_shown "$out/first.log" "Quon - Unnamed" $((unnamed_before + 1)) || fail "ActivateAction new-window opened no window"
call_app ActivateAction no-such-action '[]' '{}' || fail "an unknown action was refused"
echo "a start without files raised the first instance; new-window opened one"

# ---- A first instance that does not answer
kill -STOP "$first"
start_quon alone-hung "$files/a.wav"
hung=$started
wait_shown "$out/alone-hung.log" "Quon - a.wav" || fail "with the first instance stopped, the start showed no window of its own"
kill -0 "$hung" || fail "the start beside a stopped instance ended"
kill "$hung"; wait "$hung" 2>/dev/null || true
kill -CONT "$first"
echo "first instance stopped: the second ran on its own"

# ---- The first instance gone: the bus starts quon itself
kill "$first"; wait "$first" 2>/dev/null || true
for _ in $(seq 50); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.quon_recorder.Quon | grep -q false && break
  sleep 0.1
done
call_app Activate '{}' || fail "Activate did not start quon through the bus"
wait_shown "$out/activated.log" "Quon - Unnamed" || fail "the instance the bus started showed no window"
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID org.quon_recorder.Quon |
  sed -E 's/.*uint32 ([0-9]+).*/\1/' >"$work/activated.pid"
uri=$(python3 -c 'import pathlib, sys; print(pathlib.Path(sys.argv[1]).as_uri())' "$files/sub/$odd")
call_app Open "['$uri']" '{}' || fail "Open failed"
wait_shown "$out/activated.log" "Quon - $odd" || fail "Open did not open the file in the instance the bus started"
[ "$(shown "$out/activated.log" | wc -l)" -eq 2 ] || fail "the instance the bus started showed more than its two windows"
pkill_activated
echo "Activate started quon --gapplication-service: one empty window; Open opened the file there"

# ---- No session bus
for case in unset dead; do
  if [ $case = unset ]; then
    bus_env=(env -u DBUS_SESSION_BUS_ADDRESS "XDG_RUNTIME_DIR=$work/no-runtime")
  else
    bus_env=(env "DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-such-bus")
  fi
  "${bus_env[@]}" XDG_STATE_HOME=$(mktemp -d "$work/state.XXXXXX") "$quon" "$files/a.wav" 2>"$out/nobus-$case-1.log" &
  one=$!; pids+=("$one")
  wait_shown "$out/nobus-$case-1.log" "Quon - a.wav" || fail "no bus ($case): the first start showed no window"
  "${bus_env[@]}" XDG_STATE_HOME=$(mktemp -d "$work/state.XXXXXX") "$quon" "$files/a.wav" 2>"$out/nobus-$case-2.log" &
  two=$!; pids+=("$two")
  wait_shown "$out/nobus-$case-2.log" "Quon - a.wav" || fail "no bus ($case): the second start showed no window of its own"
  kill "$one" "$two"; wait "$one" "$two" 2>/dev/null || true
done
echo "no session bus: each start ran on its own"

# ---- A file that does not exist
start_quon missing "$files/missing.wav"
missing=$started
wait_shown "$out/missing.log" "Quon - missing.wav" || fail "a missing file got no window"
for _ in $(seq 100); do [ "$(shown "$out/missing.log" | wc -l)" -ge 2 ] && break; sleep 0.1; done
[ "$(shown "$out/missing.log" | wc -l)" -ge 2 ] || fail "a missing file showed no alert"
kill "$missing"; wait "$missing" 2>/dev/null || true
echo "a missing file: its window and the alert"

echo "PASS: handover of files and activation, a stopped instance, bus activation, no bus, a missing file"
