#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# warnings as errors, and runs every test. The build tree is build/check.
#
#   tools/check.sh --tsan   builds the tests labelled "concurrency" (and what
#                           they load) with ThreadSanitizer in build/tsan and
#                           runs them. A test takes the label with
#                           set_tests_properties(NAME PROPERTIES LABELS
#                           concurrency); its name must be its target's.
#   tools/check.sh --clang  builds everything (benchmarks included) with clang,
#                           warnings as errors, in build/clang-check, and
#                           replays the fuzz corpora there (ctest -L fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
# The sample's Debian packages feed some tests too (word list, man pages).
QX_WITH_SAMPLE=1 bash tools/setup-deps.sh

if [ "${1:-}" = --tsan ]; then
  flags="-fsanitize=thread -O1 -g -fno-omit-frame-pointer"
  cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=None -DQX_SANITIZE=OFF -DQX_WERROR=ON -DQX_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
    -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread >/dev/null
  mapfile -t tests < <(ctest --test-dir build/tsan -N -L concurrency | sed -n 's/^ *Test *#[0-9]*: //p')
  [ ${#tests[@]} -gt 0 ] || { echo "check: no test labelled concurrency" >&2; exit 1; }
  cmake --build build/tsan -j"$(nproc)" --target "${tests[@]}"
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  ctest --test-dir build/tsan -L concurrency --output-on-failure -j"$(nproc)"
  exit 0
fi

if [ "${1:-}" = --clang ]; then
  CC=clang CXX=clang++ cmake -S . -B build/clang-check -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=OFF \
    -DQX_WERROR=ON -DQX_BENCH=ON >/dev/null
  cmake --build build/clang-check -j"$(nproc)"
  ctest --test-dir build/clang-check -L fuzz --output-on-failure -j"$(nproc)"
  exit 0
fi

cmake -S . -B build/check -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON -DQX_WERROR=ON -DQX_BENCH=OFF >/dev/null
cmake --build build/check -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/check --output-on-failure -j"$(nproc)"
