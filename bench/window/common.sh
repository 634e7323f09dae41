# Shared by the window benchmarks that drive the real build/app/quon (sourced, not run):
# a private sound server, an Xvfb display (with openbox when asked), quon started on it with
# folders of its own, and key presses into its window. The caller sets src, build and work
# (a folder of its own, removed by bench_cleanup) and calls bench_cleanup on exit.
bench_pids=()

# bench_stop: ends what the benchmark started (its processes, the server).
bench_stop() {
  local p
  for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${bench_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  bench_pids=()
  "$src/scripts/sound-server" stop "$work/server" >/dev/null 2>&1 || true
}

bench_cleanup() {
  bench_stop
  rm -rf "$work"
}

bench_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
  done
}

# bench_server: starts the private server (QUON_SOUND_SERVER, QUON_SOUND_QUANTUM) and exports
# the variables that reach it; its first line of output in $server_line.
bench_server() {
  "$src/scripts/sound-server" start "$work/server" >"$work/server.log"
  set -a; eval "$("$src/scripts/sound-server" env "$work/server")"; set +a
  server_line=$(head -n 1 "$work/server.log")
}

# bench_display [openbox]: an Xvfb display of its own (DISPLAY exported), a window manager on it
# when asked.
bench_display() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  bench_pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || { echo "bench: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=:$(tr -d '[:space:]' <"$work/display") QT_QPA_PLATFORM=xcb
  if [ "${1:-none}" = openbox ]; then
    openbox >"$work/openbox.log" 2>&1 &
    bench_pids+=($!)
    sleep 1
  fi
}

# bench_quon NAME [ARG...]: quon with its own home and XDG folders under $work/NAME; sets
# quon_pid, quon_home and quon_win (its window, once visible).
bench_quon() {
  local name=$1; shift
  quon_home=$work/$name
  mkdir -p "$quon_home/tmp"
  chmod 700 "$quon_home" "$quon_home/tmp"
  (cd "$quon_home" && HOME=$quon_home XDG_STATE_HOME=$quon_home/state XDG_CONFIG_HOME=$quon_home/config \
     XDG_DATA_HOME=$quon_home/data TMPDIR=$quon_home/tmp exec "$build/app/quon" "$@") >"$work/$name.log" 2>&1 &
  quon_pid=$!
  bench_pids+=($quon_pid)
  quon_win=
  for _ in $(seq 100); do
    quon_win=$(xdotool search --onlyvisible --pid "$quon_pid" 2>/dev/null | head -n 1 || true)
    [ -n "$quon_win" ] && break
    sleep 0.1
  done
  [ -n "$quon_win" ] || { echo "bench: quon showed no window" >&2; cat "$work/$name.log" >&2; exit 1; }
}

# bench_focus: the quon window gets the keyboard.
bench_focus() {
  xdotool windowactivate --sync "$quon_win" 2>/dev/null || xdotool windowfocus --sync "$quon_win"
}

bench_key() { bench_focus; xdotool key "$@"; }

# bench_feed: a 440 Hz sine into "mic" for an hour, a second of it kept at the server.
bench_feed() {
  sox -n -r 44100 -c 2 -e floating-point -b 32 -t raw - synth 3600 sine 440 gain -6 |
    pacat --playback -d mic --raw --format=float32le --rate=44100 --channels=2 --latency-msec=1000 &
  bench_pids+=($!)
}
