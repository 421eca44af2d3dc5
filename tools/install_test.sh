#!/usr/bin/env bash
# The installed package, tried as a host developer would: `cmake --install`
# into an empty prefix, the modules registered by the installed qxindex,
# a tiny installation made with the installed qxindex build, and the example
# hosts (examples/, C++ and C) built against the prefix alone, through
# find_package and through pkg-config, then run.
#
# usage: install_test.sh BUILD_DIR SOURCE_DIR [C_COMPILER CXX_COMPILER [FLAGS]]
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
cc=${3:-cc}
cxx=${4:-c++}
flags=${5:-}
# The headers must compile cleanly in a host with the usual warnings.
warn="-Wall -Wextra -Werror"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
fail() {
  echo "install_test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && ls -d lib*/libqx_com.so | xargs dirname)
for f in bin/qxindex "$libdir"/qxindex3/QXIndex3.so "$libdir"/qxindex3/QXZipUnzip.so \
  include/qx/com.h include/qx/qxindex3.h include/qx/registry.h include/qx/text.h \
  include/qx/comptr.h share/man/man1/qxindex.1 "$libdir"/cmake/QXIndex3/QXIndex3Config.cmake \
  "$libdir"/pkgconfig/qxindex3.pc; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
# Every installed binary finds the others relative to itself, never in the build tree.
for f in "$prefix"/bin/qxindex "$prefix/$libdir"/*.so "$prefix/$libdir"/qxindex3/*.so; do
  runpath=$(readelf -d "$f" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
  case "$runpath" in
    '$ORIGIN'*) ;;
    *) fail "$f has RUNPATH \"$runpath\"" ;;
  esac
  if grep -q "$build" <<<"$runpath"; then fail "$f points into the build tree"; fi
done

export QX_REGISTRY="$tmp/registry.reg"
q="$prefix/bin/qxindex"
"$q" register >/dev/null
registered=$("$q" reg query 'HKCR\CLSID\{6C879914-3B7F-11D4-9660-0060085DA2BC}\InprocServer32' "")
[ "$registered" = "$prefix/$libdir/qxindex3/QXIndex3.so" ] ||
  fail "qxindex register registered $registered"
man_out=$("$q" help search)
grep -q -- '--offset N' <<<"$man_out" || fail "qxindex help search lacks --offset"

# A tiny installation: three keywords and their labels, delivered by qxindex build.
inst="$tmp/inst"
mkdir -p "$tmp/sources" "$inst/index" "$inst/livraison" "$inst/data" "$inst/gui"
printf '#qxindex paged chaine senspertinence\ncheval\t0\t10\t10\t1\t0\t0\njument\t0\t12\t12\t1\t0\t0\n\xc3\xa9t\xc3\xa9\t0\t13\t13\t1\t0\t0\n' \
  >"$tmp/sources/ALL_KEYWORD.IDXDP2.txt"
printf '#qxindex paged baseid chaine\n0\t10\t10\\x03Cheval\n0\t12\t12\\x03Jument\n0\t13\t13\\x03\xc3\x89t\xc3\xa9\n' \
  >"$tmp/sources/ALL_LIBELLE.IDXDP2.txt"
echo ANIMAUX >"$inst/data/Bases.txt"
"$q" build "$tmp/sources" "$inst/livraison" >/dev/null

cmake -S "$src/examples" -B "$tmp/examples" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS="$flags $warn" \
  -DCMAKE_CXX_FLAGS="$flags $warn" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$tmp/examples" >/dev/null
# The C host once more, built with the flags pkg-config gives.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
# shellcheck disable=SC2046
"$cc" -std=c11 $flags $warn $(pkg-config --cflags qxindex3) "$src/examples/search_host.c" -o "$tmp/host_pc" \
  $(pkg-config --libs qxindex3) -Wl,-rpath,"$(pkg-config --variable=libdir qxindex3)"

expect() {
  local request=$1 want=$2 host got
  for host in "$tmp/examples/search_host" "$tmp/examples/search_host_c" "$tmp/host_pc"; do
    got=$("$host" 'SOFTWARE\Example' "$inst/index/" "$inst/livraison/" "$inst/data/" "$inst/gui/" \
      "$request" 2>"$tmp/host.err") || fail "$host \"$request\" failed: $(cat "$tmp/host.err")"
    [ "$got" = "$want" ] || fail "$host \"$request\" printed:
$got
instead of:
$want"
  done
}
expect "cheval ou jument" $'2 result(s)\nCheval\nJument'
expect "été" $'1 result(s)\nÉté'
expect "zèbre" '0 result(s)'
echo "install_test: the installed package builds and runs both example hosts"
