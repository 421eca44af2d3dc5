#!/usr/bin/env bash
# The page and the JSON API of qxindex serve on the sample encyclopedia:
#
#   tools/serve/test.sh BUILD_DIR
#
# BUILD_DIR is a configured and built tree (qxindex and the modules);
# QX_SAMPLE_QXINDEX names another qxindex to make the sample with. The
# script installs what the tests need (Chromium; puppeteer-core with npm into
# BUILD_DIR/serve-browser, from the committed lockfile), makes the sample in
# BUILD_DIR/sample (reused when up to date), a fresh installation in
# BUILD_DIR/serve-test with a registry file of its own, starts
# `qxindex serve` on a free loopback port while the delivered files are
# still to merge, then runs the API test (api_test.py) and the page test in
# headless Chromium (browser/page_test.js). The screenshots stay in
# BUILD_DIR/serve-test (page.png, article.png); the server's output in
# serve.out and serve.err there.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: tools/serve/test.sh BUILD_DIR" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
q="$build/bin/qxindex"
[ -x "$q" ] || { echo "serve test: no $q (build the tree first)" >&2; exit 1; }

QX_WITH_BROWSER=1 QX_WITH_SAMPLE=1 bash "$here/../setup-deps.sh"

# puppeteer-core, pinned by the lockfile; installed again only when it changes.
modules="$build/serve-browser"
mkdir -p "$modules"
if ! cmp -s "$here/browser/package-lock.json" "$modules/package-lock.json" ||
   [ ! -d "$modules/node_modules/puppeteer-core" ]; then
  cp "$here/browser/package.json" "$here/browser/package-lock.json" "$modules/"
  (cd "$modules" && npm ci --no-audit --no-fund --loglevel=error)
fi

work="$build/serve-test"
rm -rf "$work"
mkdir -p "$work"
export QX_REGISTRY="$work/registry.reg"
root='SOFTWARE\Dorvale\ServeTest'
"$q" register >/dev/null
# The sample may be made by a faster qxindex than the one under test
# (QX_SAMPLE_QXINDEX, e.g. a build without sanitizers), registered in a
# registry of its own so that the server still uses BUILD_DIR's modules.
sample_q="${QX_SAMPLE_QXINDEX:-$q}"
QX_REGISTRY="$work/sample-registry.reg" \
  bash "$here/../sample/make-sample.sh" "$build/sample" "$(cd "$(dirname "$sample_q")" && pwd)/$(basename "$sample_q")"
"$q" setup --root "$root" --index "$work/inst/index" --deliveries "$work/inst/livraison" \
  --data "$work/inst/data" --gui "$build/sample/gui" >/dev/null
cp "$build/sample/Bases.txt" "$work/inst/data/"
cp "$build/sample"/delivered/* "$work/inst/livraison/"

# The server starts merging the deliveries at once; the API test watches
# the progress from the first moment.
"$q" serve --listen 127.0.0.1:0 --root "$root" >"$work/serve.out" 2>"$work/serve.err" &
server=$!
stop() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap stop EXIT
url=""
for _ in $(seq 1 600); do
  url="$(sed -n 's|^qxindex serve: \(http://[^ ]*\) .*|\1|p' "$work/serve.out")"
  [ -n "$url" ] && break
  kill -0 "$server" 2>/dev/null || { cat "$work/serve.err" >&2; exit 1; }
  sleep 0.1
done
[ -n "$url" ] || { echo "serve test: the server did not start" >&2; exit 1; }
echo "serve test: $url"

python3 "$here/api_test.py" "$url" "$q" "$root"
NODE_PATH="$modules/node_modules" node "$here/browser/page_test.js" "$url" "$q" "$root" "$work"

# A clean stop on SIGTERM, with nothing reported on the way (sanitizers).
kill -TERM "$server"
status=0
wait "$server" || status=$?
trap - EXIT
if [ "$status" -ne 0 ] || grep -q "ERROR: \|runtime error" "$work/serve.err"; then
  echo "serve test: the server ended with status $status:" >&2
  cat "$work/serve.err" >&2
  exit 1
fi
echo "serve test: passed"
