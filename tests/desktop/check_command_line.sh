#!/usr/bin/env bash
# The options of the manual page's synopsis, on a terminal without a display: --version prints
# the version and --help a summary naming both options, each exiting 0 at once, with no window.
#
#   check_command_line.sh QUON VERSION
set -uo pipefail
quon=${1:?usage: $0 QUON VERSION}
version=${2:?usage: $0 QUON VERSION}

status=0
# option, then what its output must hold (extended regular expressions, all of them), by tabs
tab=$'\t'
cases=(
  "--version${tab}(^|[^0-9.])${version//./\\.}([^0-9.]|$)"
  "--help${tab}--help${tab}--version"
)
for c in "${cases[@]}"; do
  IFS=$tab read -r -a wanted <<<"$c"
  option=${wanted[0]}
  wanted=("${wanted[@]:1}")
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 10 "$quon" "$option" 2>&1 </dev/null)
  code=$?
  if [ $code -ne 0 ]; then
    echo "FAIL: quon $option exited $code:"; echo "$out" | head -n 10; status=1; continue
  fi
  for w in "${wanted[@]}"; do
    grep -Eq -- "$w" <<<"$out" || { echo "FAIL: quon $option printed no match for /$w/:"; echo "$out" | head -n 10; status=1; }
  done
  [ $status -eq 0 ] && echo "ok: quon $option"
done
exit $status
