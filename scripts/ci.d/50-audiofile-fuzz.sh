#!/usr/bin/env bash
# Builds the audio-file reader's fuzz target with clang under AddressSanitizer +
# UndefinedBehaviorSanitizer in a build tree of its own, and runs it for a minute on a
# freshly generated seed corpus.
#
# Memory: any single allocation over 512 MB fails the run (-malloc_limit_mb), which is the
# cap the program sets on FFmpeg's (kQVMaxFFmpegAllocation): one that gets past it is ours,
# or a path around the cap. The process as a whole may grow to 4 GB: FFmpeg's demuxers keep
# several tables sized from a damaged file's header at once (each under the cap), and
# AddressSanitizer holds freed memory back for a while; at 2 GB that failed one run in many.
set -euo pipefail
src=${QUON_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
base=${QUON_BUILD_PLAIN:-$src/build-test/plain}
build=${QUON_FUZZ_BUILD:-$(dirname "$base")/fuzz}
seconds=${QUON_FUZZ_SECONDS:-60}
jobs=${QUON_JOBS:-$(nproc)}

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUON_SANITIZE=address -DQUON_BUILD_FUZZ=ON -DQUON_BUILD_TESTS=OFF >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" --target fuzz_audiofile_reader

corpus=$build/audiofile-corpus
rm -rf "$corpus"
"$src/fuzz/make-seeds" "$corpus"
cp "$src"/fuzz/seeds/* "$corpus"/  # inputs that once found faults
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions=$src/tests/lsan.supp TMPDIR=$work \
  "$build/fuzz/fuzz_audiofile_reader" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -malloc_limit_mb=512 \
  -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/" "$corpus" >"$build/fuzz.log" 2>&1 || status=$?
# The reader's "Error: ..." lines for rejected inputs are expected; show the rest.
grep -v '^Error: ' "$build/fuzz.log" | tail -n 40 || true
[ "$status" -eq 0 ] && echo "audiofile fuzz: no failures in ${seconds} s" || echo "audiofile fuzz: FAILED (artifacts in $build)"
exit "$status"
