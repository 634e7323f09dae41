#!/usr/bin/env bash
# The real quon on its own X server (Xvfb): the class of its window (WM_CLASS, which desktops
# on X11 match against the desktop entry's StartupWMClass to tie the window to its launcher
# and icon) is the desktop entry's StartupWMClass. No sound server is reachable: the window
# opens all the same.
#
#   check_window_class.sh QUON DESKTOP_ENTRY
set -euo pipefail
# shellcheck source=support.sh
source "$(dirname "$0")/../app/support.sh"
quon=${1:?usage: $0 QUON DESKTOP_ENTRY}
entry=${2:?usage: $0 QUON DESKTOP_ENTRY}

need_tools Xvfb xdotool xprop

begin_work quon-wmclass

start_xvfb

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
