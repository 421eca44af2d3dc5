#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# warnings as errors, and runs every test. The build tree is build/check.
set -euo pipefail
cd "$(dirname "$0")/.."
# The sample's Debian packages feed some tests too (word list, man pages).
QX_WITH_SAMPLE=1 bash tools/setup-deps.sh
cmake -S . -B build/check -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON -DQX_WERROR=ON -DQX_BENCH=OFF >/dev/null
cmake --build build/check -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/check --output-on-failure -j"$(nproc)"
