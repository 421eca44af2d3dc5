#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing.
# Runs apt-get update first, and only when something must be installed.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libdeflate-dev libsqlite3-dev libffi-dev
  libcpp-httplib-dev
  python3 python3-olefile libgsf-bin zip unzip
  clang libclang-rt-dev
)
if [ "${QX_WITH_BENCH:-0}" = 1 ]; then
  # The engines the benchmarks measure against (SQLite is above).
  packages+=(libxapian-dev)
fi
if [ "${QX_WITH_SAMPLE:-0}" = 1 ]; then
  # Real French text and lexicon for the sample encyclopedia.
  packages+=(wfrench hunspell-fr hunspell-tools manpages-fr iso-codes dict-freedict-fra-eng mythes-fr)
fi

# Installed without the packages they merely recommend (a desktop's worth
# for a browser).
lean=()
if [ "${QX_WITH_BROWSER:-0}" = 1 ]; then
  # The browser tests of qxindex serve: headless Chromium driven from Node
  # (puppeteer-core, installed by npm into the build tree), and a font for
  # the page. Node and npm come from Debian unless some are already there.
  lean+=(chromium fonts-dejavu-core)
  command -v node >/dev/null 2>&1 || lean+=(nodejs)
  command -v npm >/dev/null 2>&1 || lean+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
missing_lean=()
for p in "${lean[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing_lean+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ ${#missing_lean[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "setup: installing ${missing[*]} ${missing_lean[*]}" >&2
  $sudo apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
  if [ ${#missing_lean[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
      "${missing_lean[@]}" >/dev/null
  fi
fi
