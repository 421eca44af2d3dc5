#!/usr/bin/env bash
# The full-text benchmark, from a fresh machine: installs the engines and
# the French documentation packages of the corpus (never committed), makes
# the sample when it is missing (tools/demo.sh's Release tree), writes the
# corpus (bench/fulltext_corpus.py, about 50 MB of text) into
# build/bench-corpus, builds bench/fulltext_bench.cc in build/bench and
# runs it. Extra arguments go to the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
QX_WITH_BENCH=1 QX_WITH_SAMPLE=1 bash tools/setup-deps.sh
if [ ! -f build/release/sample/texts.txt ]; then
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=OFF >/dev/null
  cmake --build build/release -j6 --target qxindex QXZipUnzip QXIndex3
  QX_REGISTRY="$PWD/build/release/demo-registry.reg" \
    bash tools/sample/make-sample.sh build/release/sample "$PWD/build/release/bin/qxindex"
fi
mkdir -p build/bench-corpus
corpus=build/bench-corpus/corpus.txt
if [ ! -s "$corpus" ] || [ build/release/sample/texts.txt -nt "$corpus" ] ||
   [ bench/fulltext_corpus.py -nt "$corpus" ]; then
  python3 bench/fulltext_corpus.py build/release/sample/texts.txt "$corpus.tmp"
  mv "$corpus.tmp" "$corpus"
fi
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON >/dev/null
cmake --build build/bench -j6 --target fulltext_bench
QX_FT_CORPUS="$PWD/$corpus" build/bench/bin/fulltext_bench "$@"
