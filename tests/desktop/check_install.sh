#!/usr/bin/env bash
# `cmake --install` of a built tree into a staging folder (DESTDIR), once for each prefix in
# the table below: exactly the files a package needs are installed below the prefix and nothing
# else (no tests, benchmarks or fuzzers; .qm translations may come too), the program is an
# executable, each PNG icon has its size, the D-Bus service starts the installed program by its full path, the
# installed program finds the installed codec module through its run path (and nothing of the
# build tree), both are linked with full RELRO, and, started from there with LANGUAGE=de, shows its German title, the installed
# desktop entry validates and names an installed program and icon, and the manual
# page and changelog are compressed and the page formats without a warning.
#
#   check_install.sh BUILD_DIR WORK_DIR
set -euo pipefail
# shellcheck source=support.sh
source "$(dirname "$0")/../app/support.sh"
build=${1:?usage: $0 BUILD_DIR WORK_DIR}
work=${2:?usage: $0 BUILD_DIR WORK_DIR}
id=org.quon_recorder.Quon
sizes=(16 22 24 32 48 64 128 256 512)
prefixes=(/usr /opt/quon)

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || { echo "FAIL: no CMAKE_INSTALL_LIBDIR in $build/CMakeCache.txt"; exit 1; }

need_tools desktop-file-validate groff gzip od readelf

mkdir -p "$work"
status=0
fail() { echo "FAIL [$prefix]: $*"; status=1; }

png_size() {  # width x height from a PNG's IHDR chunk, or nothing if it is no PNG
  local f=$1
  [ "$(od -An -tx1 -N8 "$f" | tr -d ' \n')" = 89504e470d0a1a0a ] || return 0
  echo "$(od -An -tu4 --endian=big -j16 -N4 "$f" | tr -d ' ')x$(od -An -tu4 --endian=big -j20 -N4 "$f" | tr -d ' ')"
}

for prefix in "${prefixes[@]}"; do
  dest=$work/dest$(echo "$prefix" | tr / _)
  rm -rf "$dest"
  DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >"$dest.log" 2>&1 ||
    { fail "cmake --install failed:"; cat "$dest.log"; continue; }
  root=$dest$prefix

  expected=(
    bin/quon
    $libdir/quon/libquon_codecs.so
    share/applications/$id.desktop
    share/metainfo/$id.metainfo.xml
    share/dbus-1/services/$id.service
    share/mime/packages/$id.xml
    share/icons/hicolor/scalable/apps/$id.svg
    share/man/man1/quon.1.gz
    share/doc/quon/copyright
    share/doc/quon/changelog.gz
  )
  for s in "${sizes[@]}"; do expected+=("share/icons/hicolor/${s}x${s}/apps/$id.png"); done

  # Everything lands below the prefix, and nothing but the expected files (and translations).
  outside=$(cd "$dest" && find . \( -type f -o -type l \) | sed 's|^\.||' | grep -v "^$prefix/" || true)
  [ -z "$outside" ] || fail "installed outside the prefix: $outside"
  actual=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' |
    grep -v '^share/quon/translations/[^/]*\.qm$' | sort)
  unexpected=$(comm -13 <(printf '%s\n' "${expected[@]}" | sort) <(echo "$actual"))
  missing=$(comm -23 <(printf '%s\n' "${expected[@]}" | sort) <(echo "$actual"))
  [ -z "$unexpected" ] || fail "installed but not expected: $(echo $unexpected)"
  [ -z "$missing" ] || fail "not installed: $(echo $missing)"

  [ -x "$root/bin/quon" ] && [ "$(od -An -c -N4 "$root/bin/quon" | tr -d ' ')" = '177ELF' ] ||
    fail "bin/quon is not an executable program"

  runpath=$(readelf -d "$root/bin/quon" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = "\$ORIGIN/../$libdir/quon" ] || fail "bin/quon's run path is '$runpath', not '\$ORIGIN/../$libdir/quon'"
  [ -f "$root/bin/${runpath#\$ORIGIN/}/libquon_codecs.so" ] || fail "the run path '$runpath' does not lead to the codec module"

  # Both are linked with full RELRO: a read-only relocation segment, every symbol bound at load.
  for elf in bin/quon "$libdir/quon/libquon_codecs.so"; do
    [ -f "$root/$elf" ] || continue
    readelf -lW "$root/$elf" | grep -q GNU_RELRO || fail "$elf has no RELRO segment"
    readelf -dW "$root/$elf" | grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
      fail "$elf is not linked with -z now (no BIND_NOW or FLAGS_1 NOW)"
  done

  # The installed program itself, offscreen, with folders of its own and neither a sound server
  # nor a session bus to reach: its report of the texts its first window shows.
  run=$dest.run
  rm -rf "$run" && mkdir -p "$run/runtime" && chmod 700 "$run/runtime"
  env -u LC_ALL -u LC_MESSAGES -u LANG LANGUAGE=de QT_QPA_PLATFORM=offscreen QUON_REPORT_TEXTS=1 \
    TMPDIR=$run XDG_RUNTIME_DIR=$run/runtime XDG_STATE_HOME=$run/state XDG_DATA_HOME=$run/data \
    PULSE_SERVER=unix:$run/no-server DBUS_SESSION_BUS_ADDRESS=unix:path=$run/no-bus \
    timeout 30 "$root/bin/quon" </dev/null >/dev/null 2>"$run/report" &
  started=$!
  for _ in $(seq 300); do grep -q '^texts end$' "$run/report" 2>/dev/null && break; sleep 0.1; done
  kill "$started" 2>/dev/null || true
  wait "$started" 2>/dev/null || true
  grep -qx 'title Quon - Unbenannt' "$run/report" ||
    fail "the installed quon with LANGUAGE=de did not show 'Quon - Unbenannt': $(head -c 600 "$run/report")"

  for s in "${sizes[@]}"; do
    f=$root/share/icons/hicolor/${s}x${s}/apps/$id.png
    [ -f "$f" ] || continue
    got=$(png_size "$f")
    [ "$got" = "${s}x${s}" ] || fail "${s}x${s} icon is ${got:-no PNG}"
  done

  service=$root/share/dbus-1/services/$id.service
  if [ -f "$service" ]; then
    grep -qx '\[D-BUS Service\]' "$service" || fail "service file has no [D-BUS Service] group"
    grep -qx "Name=$id" "$service" || fail "service Name is not $id"
    exec_line=$(sed -n 's/^Exec=//p' "$service")
    [ "$exec_line" = "$prefix/bin/quon --gapplication-service" ] ||
      fail "service Exec is '$exec_line', not '$prefix/bin/quon --gapplication-service'"
  fi

  entry=$root/share/applications/$id.desktop
  if [ -f "$entry" ]; then
    out=$(desktop-file-validate "$entry" 2>&1) || fail "installed desktop entry: $out"
    [ -z "$out" ] || fail "installed desktop entry: $out"
    program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    [ -x "$root/bin/$program" ] || fail "Exec names '$program', which is not in bin/"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -f "$root/share/icons/hicolor/scalable/apps/$icon.svg" ] && [ -f "$root/share/icons/hicolor/48x48/apps/$icon.png" ] ||
      fail "Icon names '$icon', which is not installed"
  fi

  for z in share/man/man1/quon.1.gz share/doc/quon/changelog.gz; do
    [ -f "$root/$z" ] || continue
    gzip -t "$root/$z" 2>/dev/null || fail "$z is not gzip-compressed"
  done
  if [ -f "$root/share/man/man1/quon.1.gz" ]; then
    warnings=$(gzip -dc "$root/share/man/man1/quon.1.gz" | groff -man -Tutf8 -ww -z 2>&1) || true
    [ -z "$warnings" ] || fail "manual page: $warnings"
    gzip -dc "$root/share/man/man1/quon.1.gz" | grep -q '^\.SH SYNOPSIS' || fail "manual page has no SYNOPSIS"
  fi
  [ $status -eq 0 ] && echo "ok: install to $prefix ($(echo "$actual" | wc -l) files)"
done

[ $status -eq 0 ] && echo "install: all checks passed"
exit $status
