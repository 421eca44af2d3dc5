#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing.
# Runs apt-get update first, and only when something must be installed.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libdeflate-dev libsqlite3-dev libffi-dev
  python3 python3-olefile libgsf-bin zip unzip
)
docs=()
if [ "${QX_WITH_BENCH:-0}" = 1 ]; then
  # The engines the benchmarks measure against (SQLite is above).
  packages+=(libxapian-dev)
  # The French documentation of the full-text benchmark's corpus
  # (bench/fulltext_corpus.py), without what they recommend (office suite,
  # browsers); pdftotext reads the TeX manuals.
  docs+=(libreoffice-help-fr gimp-help-fr lilypond-doc-html-fr kicad-doc-fr debian-reference-fr
         debian-handbook gnome-user-docs manpages-fr-dev texworks-help-fr developers-reference-fr
         maint-guide-fr debian-faq-fr aptitude-doc-fr texlive-lang-french poppler-utils)
fi
if [ "${QX_WITH_SAMPLE:-0}" = 1 ]; then
  # Real French text and lexicon for the sample encyclopedia.
  packages+=(wfrench hunspell-fr hunspell-tools manpages-fr iso-codes dict-freedict-fra-eng mythes-fr)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
missing=()
for p in "${docs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
