"""Indexes of the plain searches, the keyword paging, the identifier lookups
and the data streams (docs/sample.md, "Plain searches"), made from the
sample's own bases and from the French thesaurus (mythes-fr):

  <BASE>_KEYWORD.IDXP2     keyword -> article, per base, in the French order
  <BASE>_ARTICLES.IDXP2    the label of every article, with its IDL (ArrayIDL)
  <BASE>_VALEUR.IDXP2/.IDXT2  "[lo;hi] label" of every number range
  <BASE>_LIENS.IDXS2/.IDXSL2  links between articles, by IDL, and back
  ALL_Secondaire.IDXDP2    IDL -> the articles of that IDL
  ALL_THEGP.IDXDP2         thesaurus word -> senses of the dictionary
  ALL_KEYWORD1.IDXDP2      atlas name -> atlas article
  ALL_TEXTES.FLUX2         one data stream per article: its text

Entry numbers of the non-paged indexes: n1 the article's IDL, n2 its
content, n3 the flag word of its senses (world << 20 | category).
"""

import os
import re
import unicodedata

import make_sample as ms

BASES = ("MANUEL", "ATLAS", "DICO")


def add_arguments(p):
    p.add_argument("--mythes", default="/usr/share/mythes/thes_fr.dat",
                   help="the French thesaurus (mythes-fr); 'none' for no THEGP rows")


def read(sample, args):
    sample.thesaurus = read_thesaurus(args.mythes if args.mythes not in ("", "none") else None,
                                      {c.articles[0].label for b in sample.bases
                                       if b.name == "DICO" for c in b.contents})


# ---- the French order of the record library (records/fold.h) --------------------------

_LOWER = {c: c.lower() for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞŠŒŽŸ"}
_STRIP = {"ƒ": "f", "š": "s", "œ": "oe", "ž": "z", "æ": "ae", "ç": "c", "ð": "d", "ñ": "n",
          "ø": "o", "ý": "y", "þ": "th", "ÿ": "y", "ß": "ss"}
for _ch in "àáâãäå":
    _STRIP[_ch] = "a"
for _ch in "èéêë":
    _STRIP[_ch] = "e"
for _ch in "ìíîï":
    _STRIP[_ch] = "i"
for _ch in "òóôõö":
    _STRIP[_ch] = "o"
for _ch in "ùúûü":
    _STRIP[_ch] = "u"


def case_fold(text):
    return "".join(_LOWER.get(c, c) for c in text)


def full_fold(text):
    return "".join(_STRIP.get(c, c) for c in case_fold(text))


def french_key(text):
    """Full fold, then case fold, then raw bytes (Windows-1252)."""
    return (full_fold(text).encode("cp1252"), case_fold(text).encode("cp1252"),
            text.encode("cp1252"))


# ---- helpers ------------------------------------------------------------------------------

def flag_word(c):
    return (c.world << 20) | c.category


def base_named(sample, name):
    for b in sample.bases:
        if b.name == name:
            return b
    return None


def articles(sample):
    for b in sample.bases:
        for c in b.contents:
            for a in c.articles:
                yield b, c, a


# ---- KEYWORD (non-paged): what the keyword paging lists ---------------------------------------

def keyword_rows(sample, base_name):
    """One entry per distinct (keyword, article) of the base, in the French
    order of the keywords: label, IDL, content, flag word."""
    b = base_named(sample, base_name)
    rows = set()
    for c in b.contents if b else []:
        for text, idl, _ in c.keywords:
            if text and len(text.encode("cp1252")) <= ms.MAX_TEXT:
                rows.add((text, idl, c.number, flag_word(c)))
    return sorted(rows, key=lambda r: (french_key(r[0]), r[1], r[2]))


# ---- ARTICLES: the labels, with their identifiers -------------------------------------------------

def article_rows(sample, base_name):
    """The label of every article: label, IDL, content, flag word, and the
    IDL again for "ArrayIDL"."""
    b = base_named(sample, base_name)
    rows = []
    for c in b.contents if b else []:
        for a in c.articles:
            rows.append((a.label, a.idl, c.number, flag_word(c), a.idl))
    return rows


# ---- VALEUR (non-paged): the scan with bounds ------------------------------------------------------

def value_rows(sample, base_name):
    """"[lo;hi] label" (or "[v] label" for a single value) of every number
    range of a content, with the main article's IDL and the content."""
    b = base_named(sample, base_name)
    rows = []
    for c in b.contents if b else []:
        for lo, hi in ms.merged_ranges(c.values):
            if not (0 <= lo <= hi <= 0xFFFFFF):
                continue
            bounds = "[%d]" % lo if lo == hi else "[%d;%d]" % (lo, hi)
            label = ms.clean("%s %s" % (bounds, c.articles[0].label))
            rows.append((label, c.main_idl(), c.number, 0))
    return rows


# ---- LIENS: links between articles --------------------------------------------------------------------

SEE_ALSO_RE = re.compile(r"([A-Za-z0-9_.+:\-]+)\s*\((\d)[a-zA-Z]*\)")


def links(sample):
    """(base, source IDL, target IDL, target content) of every link: the
    pages a man page's "VOIR AUSSI" names (those of the sample), and the
    country of each subdivision of the atlas."""
    out = []
    man = base_named(sample, "MANUEL")
    if man:
        by_name = {}
        for c in man.contents:
            for a in c.articles:
                by_name.setdefault((a.label, c.category), (a.idl, c.number))
        for c in man.contents:
            seen = set()
            for name, section in SEE_ALSO_RE.findall(getattr(c, "see_also", "")):
                target = by_name.get((name, int(section)))
                if target and target[1] != c.number and target not in seen:
                    seen.add(target)
                    out.append((man.number, c.main_idl(), target[0], target[1]))
    atlas = base_named(sample, "ATLAS")
    if atlas:
        countries = {getattr(c, "code", None): c for c in atlas.contents if getattr(c, "code", None)}
        for c in atlas.contents:
            country = countries.get(getattr(c, "country", None))
            if country is not None:
                out.append((atlas.number, c.main_idl(), country.main_idl(), country.number))
    return out


def link_rows(sample, base_name, back):
    """IndexSecondaire (back False): label the source's IDL, numbers the
    target's IDL and content. IndexSecondaireListe (back True): the same
    links from the target's side: label the target's IDL, numbers the
    source's IDL and content."""
    b = base_named(sample, base_name)
    if not b:
        return []
    content_of = {a.idl: c.number for c in b.contents for a in c.articles}
    rows = []
    for base, source, target, target_content in links(sample):
        if base != b.number:
            continue
        if back:
            rows.append((str(target), source, content_of.get(source, 0), 0))
        else:
            rows.append((str(source), target, target_content, 0))
    return sorted(rows, key=lambda r: (int(r[0]), r[1]))


# ---- Secondaire: the articles of an identifier ----------------------------------------------------------

def index_secondaire(sample):
    """IDL -> article (base, IDL, content): every article under its IDL; an
    IDL that several bases use has one article per base."""
    return sorted((a.idl, b.number, a.idl, c.number) for b, c, a in articles(sample))


# ---- THEGP: thesaurus words -> senses of the dictionary ------------------------------------------------

MAX_SYNONYMS = 40


def read_thesaurus(path, headwords):
    """word -> its synonyms, for the words of the dictionary, from a
    MyThes data file (UTF-8: "word|n" then n lines "(Kind)|syn|syn...")."""
    out = {}
    if not path or not os.path.exists(path):
        return out
    with open(path, encoding="utf-8", errors="replace") as fh:
        fh.readline()  # the encoding
        word, left = None, 0
        for line in fh:
            line = line.rstrip("\n")
            if left == 0:
                parts = line.split("|")
                if len(parts) == 2 and parts[1].isdigit():
                    word, left = parts[0], int(parts[1])
                continue
            left -= 1
            if word not in headwords:
                continue
            syns = out.setdefault(word, [])
            for s in line.split("|")[1:]:
                s = re.sub(r"\s*\(.*?\)\s*", "", s).strip()
                if s and s != word and s not in syns and ms.cp1252_ok(s) and \
                        len(s.encode("cp1252")) <= ms.MAX_TEXT and len(syns) < MAX_SYNONYMS:
                    syns.append(s)
    return out


def index_thegp(sample):
    """Each synonym of a dictionary headword (and the headword itself) ->
    the sense of that headword's article, with relevance: world, attributes
    (0x04 for a locution), category."""
    rows = set()
    thesaurus = getattr(sample, "thesaurus", {})
    dico = base_named(sample, "DICO")
    for c in dico.contents if dico else []:
        a = c.articles[0]
        syns = thesaurus.get(a.label)
        if not syns:
            continue
        for word in [a.label] + syns:
            text = ms.keyword_text(word)
            if text:
                rows.add((text, c.base, a.idl, c.number, c.world,
                          ms.ATTR_LOCUTION if " " in a.label else 0, c.category))
    return sorted(rows, key=lambda r: (r[0].lower(), r))


# ---- KEYWORD1: atlas names -> atlas articles -------------------------------------------------------------

def atlas_rows(sample):
    """The names under which the atlas files its articles: every keyword of
    an atlas article (its names, their words, its ISO codes, its kind) ->
    the article's IDL. Later atlas data add their rows here."""
    rows = set()
    atlas = base_named(sample, "ATLAS")
    for c in atlas.contents if atlas else []:
        for text, idl, _ in c.keywords:
            if text and len(text.encode("cp1252")) <= ms.MAX_TEXT:
                rows.add((text, idl))
    return sorted(rows, key=lambda r: (r[0].lower(), r))


# ---- data streams: the text of every article ---------------------------------------------------------------

def stream_name(base_name, idl):
    return "%s_%d" % (base_name, idl)


def text_rows(sample):
    """One data stream per article, "<BASE>_<IDL>", holding the paragraphs of
    its content's text (every article of a content has that text)."""
    rows = []
    for b, c, a in articles(sample):
        paragraphs = [p for p in c.text.split("\n") if p.strip()] or [a.title]
        for p in paragraphs:
            # Windows-1252 text: a sign it cannot hold is left out.
            p = "".join(ch for ch in p if ms.cp1252_ok(ch)).strip()
            if p:
                rows.append((stream_name(b.name, a.idl), p))
    return rows


def _per_base(ext, header, fn):
    return [("%s_%s" % (base, ext), header, (lambda s, base=base: fn(s, base))) for base in BASES]


SOURCES = (
    _per_base("KEYWORD.IDXP2", "array", keyword_rows)
    + _per_base("ARTICLES.IDXP2", "array idl", article_rows)
    + _per_base("VALEUR.IDXP2", "array", value_rows)
    + _per_base("VALEUR.IDXT2", "array", value_rows)
    + _per_base("LIENS.IDXS2", "array", lambda s, b: link_rows(s, b, False))
    + _per_base("LIENS.IDXSL2", "array", lambda s, b: link_rows(s, b, True))
    + [
        ("ALL_Secondaire.IDXDP2", "paged id article", index_secondaire),
        ("ALL_THEGP.IDXDP2", "paged chaine senspertinence", index_thegp),
        ("ALL_KEYWORD1.IDXDP2", "paged chaine id", atlas_rows),
        ("ALL_TEXTES.FLUX2", "flux", text_rows),
    ]
)
