#!/usr/bin/env bash
# The main job on the bundled sample: builds a Release tree, then packs a
# small folder into a compound file and lists it back.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target qxindex
q=build/release/bin/qxindex
export QX_REGISTRY="$PWD/build/release/demo-registry.reg"
work=build/release/demo
rm -rf "$work" && mkdir -p "$work/tree/Index/KEYWORD"
printf 'ECOLE\nCOTE\n' > "$work/tree/Index/KEYWORD/1"
printf 'Bases.txt\n' > "$work/tree/Content"
"$q" storage pack "$work/tree" "$work/demo.cat"
"$q" storage list "$work/demo.cat"
