#!/usr/bin/env python3
"""The French corpus of bench/fulltext_bench.cc: the sample's texts, then the
French help of Debian's documentation packages, one text per HTML page.

    fulltext_corpus.py SAMPLE_TEXTS OUT_TEXTS

SAMPLE_TEXTS is the sample's texts.txt (base TAB content TAB text per
line, docs/sample.md); OUT_TEXTS gets the same lines, then one line per
document: help pages (base 3), whole man pages of every section (base 4)
and the French TeX manuals (base 5, through pdftotext), contents numbered
from 1 in path order in each base. Markup, scripts, styles and program
listings are left out; characters Windows-1252 cannot hold become blanks.
Prints the size of the text. The packages are installed by
`QX_WITH_BENCH=1 bash tools/setup-deps.sh`.
"""

import gzip
import html.parser
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools",
                                "sample"))
import make_sample  # noqa: E402  (its roff reader)

# Folders of help pages (HTML, or the XML pages of the GNOME help).
HELP_DIRS = [
    "/usr/share/libreoffice/help/fr",
    "/usr/share/gimp/2.0/help/fr",
    "/usr/share/doc/lilypond/html",
    "/usr/share/debian-reference",
    "/usr/share/doc/kicad/help/fr",
    "/usr/share/doc/debian-handbook/html/fr-FR",
    "/usr/share/help/fr",
    "/usr/share/texworks-help/fr",
    "/usr/share/developers-reference/fr",
    "/usr/share/doc/maint-guide-fr/html",
    "/usr/share/doc/debian/FAQ/fr",
    "/usr/share/doc/aptitude/html/fr",
]
MAN_DIR = "/usr/share/man/fr"            # manpages-fr and manpages-fr-dev, every section
PDF_PACKAGE = "texlive-lang-french"      # the manuals of the French TeX packages
BASE_HELP, BASE_MAN, BASE_PDF = 3, 4, 5
SKIP = {"script", "style", "pre", "code", "head"}


class Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        if tag in SKIP:
            self.skip += 1

    def handle_endtag(self, tag):
        if tag in SKIP and self.skip:
            self.skip -= 1

    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)


def page_text(path):
    with open(path, encoding="utf-8", errors="replace") as fh:
        p = Text()
        p.feed(fh.read())
    return clean(" ".join(p.parts))


def french(path):
    # lilypond and the Debian reference install the pages of every language
    # side by side: the French ones end in .fr.html.
    if "/lilypond/" in path or "/debian-reference/" in path:
        return path.endswith(".fr.html")
    return True


def clean(text):
    text = " ".join(text.split())
    return "".join(ch if ch.encode("cp1252", "ignore") else " " for ch in text)


def man_text(path):
    try:
        with open(path, "rb") as fh:
            data = fh.read()
        if path.endswith(".gz"):
            data = gzip.decompress(data)
    except (OSError, EOFError):
        return ""
    source = data.decode("utf-8", errors="replace")
    sections, _ = make_sample.parse_man(source)
    return clean(" ".join(sections.values()))


def pdf_text(path):
    r = subprocess.run(["pdftotext", "-enc", "UTF-8", path, "-"], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    return clean(r.stdout.decode("utf-8", errors="replace")) if r.returncode == 0 else ""


def files(top, keep):
    out = []
    for d in top:
        for root, _, names in os.walk(d):
            out += [os.path.join(root, f) for f in names if keep(os.path.join(root, f))]
    return sorted(out)


def package_pdfs(package):
    r = subprocess.run(["dpkg-query", "-L", package], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    return sorted(p for p in r.stdout.decode().split("\n") if p.endswith(".pdf"))


def main(argv):
    sample, out = argv
    total = 0
    counts = {}
    with open(out, "w", encoding="utf-8", newline="\n") as fh:
        with open(sample, encoding="utf-8") as s:
            for line in s:
                fh.write(line)
                total += len(line.split("\t", 2)[2].encode("utf-8"))
        kinds = [
            (BASE_HELP, files(HELP_DIRS, lambda p: p.endswith((".html", ".htm", ".xhtml", ".page"))
                              and french(p)), page_text),
            (BASE_MAN, files([MAN_DIR], lambda p: "/man" in p[len(MAN_DIR):]), man_text),
            (BASE_PDF, package_pdfs(PDF_PACKAGE), pdf_text),
        ]
        for base, paths, read in kinds:
            n = 0
            for path in paths:
                text = read(path)
                if not text:
                    continue
                n += 1
                fh.write("%d\t%d\t%s\n" % (base, n, text))
                total += len(text.encode("utf-8"))
            counts[base] = n
    print("corpus: %d help pages, %d man pages, %d manuals, %.1f MB of text"
          % (counts[BASE_HELP], counts[BASE_MAN], counts[BASE_PDF], total / 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
