#!/usr/bin/env bash
# The real quon on its own X server (Xvfb): the class of its window (WM_CLASS, which desktops
# on X11 match against the desktop entry's StartupWMClass to tie the window to its launcher
# and icon) is the desktop entry's StartupWMClass. No sound server is reachable: the window
# opens all the same.
#
#   check_window_class.sh QUON DESKTOP_ENTRY
set -euo pipefail
quon=${1:?usage: $0 QUON DESKTOP_ENTRY}
entry=${2:?usage: $0 QUON DESKTOP_ENTRY}

for tool in Xvfb xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/setup installs it)"; exit 1; }
done

work=$(mktemp -d /tmp/quon-wmclass.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=:$(tr -d '[:space:]' <"$work/display")

# A sound server that is not there, so that the user's own is never touched.
QT_QPA_PLATFORM=xcb PULSE_SERVER=unix:$work/no-server XDG_RUNTIME_DIR=$work "$quon" >"$work/quon.log" 2>&1 &
pids+=($!)
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quon - ' | head -n 1) ||
  { tail -n 20 "$work/quon.log"; echo "FAIL: no Quon window within 20 s"; exit 1; }

wm_class=$(xprop -id "$wid" WM_CLASS)
class=$(echo "$wm_class" | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
echo "window $wid: $wm_class; StartupWMClass=$wanted"
[ -n "$class" ] || { echo "FAIL: could not read the window's class"; exit 1; }
[ "$class" = "$wanted" ] || { echo "FAIL: window class '$class' is not StartupWMClass '$wanted'"; exit 1; }
echo "window class: ok"
