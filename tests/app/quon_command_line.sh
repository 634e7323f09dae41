#!/usr/bin/env bash
# quon --version and --help on a terminal with no display (no X, no Wayland, no platform
# named): the text on standard output and status 0. An unknown option: status 1 and a message.
#   quon_command_line.sh QUON VERSION
set -euo pipefail
quon=${1:?usage: $0 QUON VERSION}
version=${2:?usage: $0 QUON VERSION}
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
fail() { echo "FAIL: $*"; exit 1; }

for option in --version -v "-platform xcb --version"; do
  # shellcheck disable=SC2086 # the options are words
  text=$("${nodisplay[@]}" "$quon" $option 2>&1) || fail "quon $option exited with $?: $text"
  [ "$text" = "quon $version" ] || fail "quon $option printed \"$text\", not \"quon $version\""
done

for option in --help -h; do
  text=$("${nodisplay[@]}" "$quon" "$option" 2>&1) || fail "quon $option exited with $?: $text"
  for want in "Usage: " "[FILE...]" "--version" "--help"; do
    grep -qF -- "$want" <<<"$text" || fail "quon $option does not show \"$want\":"$'\n'"$text"
  done
  ! grep -qF -- "--gapplication-service" <<<"$text" || fail "quon $option shows the bus's own option"
done

rc=0
text=$(QT_QPA_PLATFORM=offscreen "$quon" --bogus a.wav 2>&1) || rc=$?
[ "$rc" -eq 1 ] || fail "an unknown option exited with $rc, not 1: $text"
grep -qF "bogus" <<<"$text" || fail "an unknown option's message does not name it: $text"

echo "PASS: --version, --help without a display; an unknown option refused"
