#!/usr/bin/env bash
# Fuzzing with libFuzzer (clang). Builds the fuzz tree build/fuzz and runs
# the targets of fuzz/ (see docs/fuzzing.md).
#
#   tools/fuzz.sh [TARGET] [SECONDS]   run TARGET (default: every target in
#                                      turn) for SECONDS each (default 60)
#   tools/fuzz.sh --list               the targets
#   tools/fuzz.sh --seeds              rewrite fuzz/corpus with fresh seeds
#
# Environment: QX_FUZZ_JOBS parallel fuzzing processes (default 4; the
# machine is shared), QX_FUZZ_MERGE=1 merges the inputs that add coverage
# into fuzz/corpus/TARGET at the end of a run. New inputs go to
# build/fuzz/corpus/TARGET, crashers to build/fuzz/crashes/TARGET; the last
# status line of each run is printed and kept in build/fuzz/logs/TARGET.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build/fuzz
jobs=${QX_FUZZ_JOBS:-4}

targets=()
for f in fuzz/*_fuzz.cc; do
  t=$(basename "$f" _fuzz.cc)
  targets+=("$t")
done

if [ "${1:-}" = --list ]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi

bash tools/setup-deps.sh
command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (apt-get install clang)" >&2; exit 1; }
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DQX_SANITIZE=OFF -DQX_WERROR=ON \
  -DQX_BENCH=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null

if [ "${1:-}" = --seeds ]; then
  cmake --build "$build" -j"$jobs" --target fuzz_seeds >/dev/null
  rm -rf fuzz/corpus
  QX_MODULE_DIR="$root/$build/bin" "$build/bin/fuzz_seeds" fuzz/corpus
  find fuzz/corpus -type f | wc -l | xargs echo "fuzz: seeds written:"
  exit 0
fi

run=("${targets[@]}")
if [ $# -ge 1 ]; then
  found=0
  for t in "${targets[@]}"; do [ "$t" = "$1" ] && found=1; done
  [ $found = 1 ] || { echo "fuzz: no target $1 (tools/fuzz.sh --list)" >&2; exit 2; }
  run=("$1")
fi
seconds=${2:-60}

cmake --build "$build" -j"$jobs" --target $(printf '%s_fuzz ' "${run[@]}") QXZipUnzip >/dev/null

# Scratch files of the targets go to memory when it can.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
export QX_MODULE_DIR="$root/$build/bin"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${run[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/crashes/$t" "$build/logs" "fuzz/corpus/$t"
  log="$build/logs/$t.log"
  echo "fuzz: $t for ${seconds}s on $jobs processes" >&2
  (cd "$build/crashes/$t" &&
    "$root/$build/bin/${t}_fuzz" -fork="$jobs" -ignore_crashes=1 -max_total_time="$seconds" \
      -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$root/$build/crashes/$t/" \
      "$root/$build/corpus/$t" "$root/fuzz/corpus/$t") >"$log" 2>&1 || status=1
  # The run's own last status line (the merge below prints its own).
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  if [ "${QX_FUZZ_MERGE:-0}" = 1 ]; then
    # Only inputs that reach new edges (not new hit counts), cut to 4 KB:
    # the kept corpus stays small.
    "$build/bin/${t}_fuzz" -merge=1 -use_counters=0 -max_len=4096 "fuzz/corpus/$t" "$build/corpus/$t" \
      >>"$log" 2>&1 || status=1
  fi
  crashes=$(find "$build/crashes/$t" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  echo "$t: ${last:-no status line} | corpus $(find "$build/corpus/$t" -type f | wc -l) new inputs | $crashes crashers in $build/crashes/$t"
done
exit $status
