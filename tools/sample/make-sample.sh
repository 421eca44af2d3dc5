#!/usr/bin/env bash
# Makes the sample encyclopedia from Debian's French packages:
#
#   tools/sample/make-sample.sh OUT_DIR QXINDEX
#
# OUT_DIR/sources/    index sources (make_sample.py)
# OUT_DIR/Bases.txt   the base list, for the data folder
# OUT_DIR/delivered/  the delivered index files (qxindex build), for the
#                     delivery folder
# OUT_DIR/gui/        the gauge bitmaps
#
# QXINDEX is the built qxindex command. Building a paged index needs the
# QXZipUnzip component registered: the script registers the modules in the
# registry file named by QX_REGISTRY, or in OUT_DIR/build-registry.reg when
# QX_REGISTRY is not set (never in the user's own registry).
# A second run with the same generator and the same packages reuses the
# files already made.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: tools/sample/make-sample.sh OUT_DIR QXINDEX" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
out="$1"
q="$2"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
export QX_REGISTRY="${QX_REGISTRY:-$out/build-registry.reg}"

QX_WITH_SAMPLE=1 bash "$here/../setup-deps.sh"

# What the sample is made from: the generator, the index builder (the
# qxindex binary) and the package versions.
stamp="$( (sha256sum "$here"/make_sample.py "$here"/sample_*.py "$here/gauge_bitmaps.py" "$q" 2>/dev/null;
  dpkg-query -W -f='${Package} ${Version}\n' hunspell-fr hunspell-tools manpages-fr iso-codes \
    dict-freedict-fra-eng mythes-fr 2>/dev/null) | sha256sum | cut -d' ' -f1)"
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$stamp" ] &&
   [ -n "$(ls "$out/delivered" 2>/dev/null)" ]; then
  echo "sample: up to date in $out"
  exit 0
fi
rm -f "$out/stamp"

echo "sample: extracting the French text and lexicon"
python3 "$here/make_sample.py" "$out"
"$q" register >/dev/null
echo "sample: building the index files"
rm -rf "$out/delivered"
"$q" build "$out/sources" "$out/delivered"
python3 "$here/gauge_bitmaps.py" "$out/gui"
echo "$stamp" > "$out/stamp"
echo "sample: ready in $out"
