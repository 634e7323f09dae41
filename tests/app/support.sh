# shellcheck shell=bash
# What the scripts that run the real quon on a display of their own share. Sourced after
# `set -euo pipefail`; each piece is used by the script as it needs it.
#
#   begin_work NAME      a work folder of this run's own ($work, made under /tmp as NAME.XXXXXX);
#                        at exit every process in $pids is killed ($kill_signal, TERM unless the
#                        script sets it) and reaped, then the script's at_exit runs if it has one,
#                        then the folder goes
#   fail MESSAGE...      FAIL and the message, the end of quon's output ($quon_log, when set and
#                        not empty), exit status 1
#   wait_until SECONDS COMMAND [ARGS...]
#                        polls COMMAND every 0.05 s: status 0 once it succeeds, 1 when SECONDS
#                        (whole seconds) have passed first
#   gone PID             the process is no longer there
#   start_xvfb [ARGS...] Xvfb, 1280x800, on a display number of its own choosing (-displayfd picks a
#                        free one and locks it), ARGS added to its command line; DISPLAY is exported.
#                        -noreset: the server does not reset when its last client leaves (a client
#                        that looks in and goes, as the accessibility bus's launcher does, would
#                        otherwise make it refuse the next one for a moment)
#   shot NAME            the whole screen into $out/NAME (a note, not a failure, when it cannot)
#   need_tools TOOL...   each is on PATH, or FAIL naming the first missing one

# This folder: atspi_support.py, which the AT-SPI probes import (PYTHONPATH=$support_dir).
support_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
kill_signal=TERM
quon_log=

begin_work() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  pids=()
  trap end_work EXIT
}

end_work() {
  local p
  for p in "${pids[@]}"; do kill -s "$kill_signal" "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if declare -F at_exit >/dev/null; then at_exit || true; fi
  rm -rf "$work"
}

fail() {
  echo "FAIL: $*"
  if [ -n "$quon_log" ] && [ -s "$quon_log" ]; then echo "--- quon's output ($quon_log)"; tail -n 40 "$quon_log"; fi
  exit 1
}

wait_until() {
  local end=$(($(date +%s%N) + $1 * 1000000000))
  shift
  until "$@"; do
    [ "$(date +%s%N)" -lt "$end" ] || return 1
    sleep 0.05
  done
}

gone() { ! kill -0 "$1" 2>/dev/null; }

start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset "$@" 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_until 5 test -s "$work/display" || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
  export DISPLAY=:$(tr -d '[:space:]' <"$work/display")
}

shot() {
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$out/$1" ||
    echo "note: no screenshot $1"
}

# need_tools TOOL...: each is on PATH, or FAIL naming the first missing one.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/setup installs it)"; exit 1; }
  done
}
