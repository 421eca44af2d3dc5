#!/usr/bin/env python3
"""The sample encyclopedia: real French text and lexicon from Debian packages
turned into index sources for `qxindex build` (docs/index-sources.md) and the
base list Bases.txt. docs/sample.md says where every index comes from.

    make_sample.py OUT_DIR [--max-per-base N] [--man DIR] [--iso DIR]
                   [--locale DIR] [--dict FILE.index] [--hunspell DIR]

Writes OUT_DIR/Bases.txt and OUT_DIR/sources/ALL_<INDEX>.IDXDP2.txt, one file
per index. The same input gives the same bytes: every collection is sorted
before it is written, and nothing depends on time or hashing.

Layout of the work, so that a new index is one function:
  1. readers (read_man_pages, read_atlas, read_dictionary, read_lexicon)
     fill one Sample: bases, articles and the lexicon;
  2. one function per index (index_keyword, index_valeur, ...) turns the
     Sample into rows; INDEXES lists them with their record classes;
  3. write_source writes each index source.
Standard library only.
"""

import argparse
import importlib
import base64
import gettext
import gzip
import json
import os
import re
import subprocess
import sys
import tempfile

# ---- the model ------------------------------------------------------------------------

# Worlds of the senses (world byte: bit i = world i + 1; the host filters on it).
WORLD_INFORMATIQUE = 0x01
WORLD_GEOGRAPHIE = 0x02
WORLD_LANGUE = 0x04

# Attribute byte of a sense with relevance (docs/records.md).
ATTR_LOCUTION = 0x04
ATTR_FEMININ = 0x08

# Identifiers of the articles after the first one of a content start here, so
# that an article identifier never equals a content identifier of its base
# (the label index is keyed by both).
EXTRA_IDL_START = 500000

MAX_TEXT = 255  # longest entry text and element text


class Article:
    """One article: an identifier (IDL) inside a content."""

    def __init__(self, idl, label, title):
        self.idl = idl
        self.label = label
        self.title = title


class Content:
    """One text body of a base, holding one or more articles. The first article
    is the main one; its IDL equals the content identifier."""

    def __init__(self, base, number, world, category, theme):
        self.base = base          # base number (line of Bases.txt)
        self.number = number      # content identifier
        self.world = world        # world byte of its senses
        self.category = category  # category byte of its senses
        self.theme = theme        # theme string ("ATLAS.PAYS", ...)
        self.articles = []
        self.keywords = []        # (text, idl, attributes), in the order found
        self.values = []          # (lower, upper)
        self.text = ""            # body text, for later full-text indexes

    def add_article(self, label, title, extra_counter):
        idl = self.number if not self.articles else extra_counter.next()
        self.articles.append(Article(idl, label, title))
        return idl

    def main_idl(self):
        return self.articles[0].idl


class Counter:
    def __init__(self, start):
        self.value = start - 1

    def next(self):
        self.value += 1
        return self.value


class Base:
    def __init__(self, name, number):
        self.name = name
        self.number = number
        self.contents = []
        self.extra = Counter(EXTRA_IDL_START)

    def new_content(self, world, category, theme):
        c = Content(self.number, len(self.contents) + 1, world, category, theme)
        self.contents.append(c)
        return c


class Sample:
    def __init__(self):
        self.bases = []
        self.lemma_of = {}   # inflected form -> set of lemmas
        self.themes = {}     # theme word -> set of theme strings

    def base(self, name):
        b = Base(name, len(self.bases))
        self.bases.append(b)
        return b

    def add_theme(self, word, theme):
        self.themes.setdefault(word, set()).add(theme)


# ---- text helpers ---------------------------------------------------------------------

def cp1252_ok(text):
    try:
        text.encode("cp1252")
        return True
    except UnicodeEncodeError:
        return False


def clean(text):
    """One line of display text: blanks collapsed, "|" (the element separator)
    written as "/", cut to 255 bytes."""
    text = re.sub(r"\s+", " ", text).strip().replace("|", "/")
    return text[:MAX_TEXT].rstrip()


LETTER = "A-Za-zÀ-ÖØ-öø-ÿŒœŠšŽžŸ"
WORD_RE = re.compile("[%s][%s0-9'’\\-]*" % (LETTER, LETTER))
ELISION_RE = re.compile("^(?:[cdjlmnst]|qu|jusqu|lorsqu|puisqu|quoiqu)['’]", re.I)

# Function words never used as keywords (they are what a request links, not
# what it looks for).
STOP_WORDS = set("""
a à au aux avec ce ces cet cette ceci cela celui celle ceux celles comme dans de des du
elle elles en entre est et été être eux il ils je la le les leur leurs lui ma mais me même
mes moi mon ne ni nos notre nous on ou où par pas pour qu que quel quelle quels quelles
qui sa sans se ses si son sont sous sur ta te tes toi ton tu un une vos votre vous y ont
peut peuvent fait faire plus moins très aussi alors ainsi donc car or puis lorsque quand
dont leurs cela celui afin chaque tout tous toute toutes autre autres sauf près
""".split())


def words_of(text):
    """The words of a text, elided articles removed ("l'extension" gives
    "extension"), hyphenated words kept whole."""
    out = []
    for w in WORD_RE.findall(text):
        w = w.strip("-'’")
        while True:
            m = ELISION_RE.match(w)
            if not m or len(m.group(0)) >= len(w):
                break
            w = w[m.end():]
        if len(w) >= 2 and cp1252_ok(w):
            out.append(w)
    return out


def keyword_forms(sample, word):
    """The keyword under which a word of a text is filed: its lemma when the
    lexicon gives exactly one, else the word itself. None for a function word."""
    low = word.lower()
    if low in STOP_WORDS:
        return None
    lemmas = sample.lemma_of.get(low) or sample.lemma_of.get(word)
    if lemmas and len(lemmas) == 1:
        lemma = next(iter(lemmas))
        if lemma.lower() in STOP_WORDS:
            return None
        return lemma
    return word


# The converter's stop words (docs/stop-words.md): a request loses them at its
# two ends, so a keyword entry is written without them there too.
PIVOT_STOP_WORDS = set("""
le la les un une des du de au aux à a en dans par pour sur sous avec chez vers ni mais que
qui quoi dont lequel laquelle lesquels lesquelles je tu il elle on nous vous ils elles se y ne
ce cet cette ces ma mes ta tes sa ses mon notre nos votre vos leur leurs et ou où sauf
""".split())
TOKEN_RE = re.compile("[%s0-9][%s0-9'’\\-]*" % (LETTER, LETTER))


def keyword_text(name):
    """A name written as the converter writes a request's pivot: signs
    dropped, single spaces, apostrophe "'", no stop word or elision at either
    end ("Yémen, République" gives "Yémen République", "Le Caire" "Caire")."""
    tokens = [t.replace("’", "'").strip("-") for t in TOKEN_RE.findall(name)]
    tokens = [t for t in tokens if t]
    if tokens:
        m = ELISION_RE.match(tokens[0])
        if m and len(m.group(0)) < len(tokens[0]):
            tokens[0] = tokens[0][m.end():]
    while tokens and (tokens[0].lower() in PIVOT_STOP_WORDS or tokens[0].endswith("'")):
        tokens.pop(0)
    while tokens and (tokens[-1].lower() in PIVOT_STOP_WORDS or tokens[-1].endswith("'")):
        tokens.pop()
    return " ".join(tokens)[:MAX_TEXT].rstrip()


def add_name_keywords(sample, content, idl, name, attributes=0):
    """A name as a keyword (a locution when it has several words), and each of
    its significant words."""
    text = keyword_text(name)
    if not text:
        return
    multi = " " in text
    content.keywords.append((text, idl, attributes | (ATTR_LOCUTION if multi else 0)))
    if multi or "-" in text or "'" in text:
        for w in words_of(text):
            k = keyword_forms(sample, w)
            if k and k != text:
                content.keywords.append((k, idl, attributes))


def add_text_keywords(sample, content, idl, text, limit):
    n = 0
    for w in words_of(text):
        k = keyword_forms(sample, w)
        if k:
            content.keywords.append((k, idl, 0))
            n += 1
            if n >= limit:
                break


YEAR_RANGE_RE = re.compile(r"(?<![\w.\-])((?:1[89]|20)\d\d)\s*[-–]\s*((?:1[89]|20)\d\d)(?![\w.\-])")
NUMBER_RE = re.compile(r"(?<![\w.,\-/])(\d{1,6})(?![\w.,\-/]\d|\w)")


def numbers_of(text):
    """Numbers standing alone in a text ("14 caractères", "1996"), and year
    ranges ("1992-2010") as one range."""
    values = []

    def take_range(m):
        lo, hi = int(m.group(1)), int(m.group(2))
        if lo > hi:
            return m.group(0)  # not a range: two numbers
        values.append((lo, hi))
        return " "
    text = YEAR_RANGE_RE.sub(take_range, text)
    for m in NUMBER_RE.finditer(text):
        values.append((int(m.group(1)), int(m.group(1))))
    return values


# ---- reader: manual pages (manpages-fr) ------------------------------------------------

MAN_SECTIONS = {
    "1": ("commandes utilisateur", "commande"),
    "2": ("appels système", "appel"),
    "3": ("fonctions de bibliothèque", "fonction"),
    "4": ("fichiers spéciaux", "périphérique"),
    "5": ("formats de fichiers", "format"),
    "6": ("jeux", "jeu"),
    "7": ("divers", "divers"),
    "8": ("administration système", "administration"),
}

ROFF_ESCAPES = {
    "-": "-", "e": "\\", "&": "", " ": " ", "~": " ", "0": " ", "|": "", "^": "",
    "(em": "—", "(en": "–", "(aq": "'", "(dq": '"', "(lq": "“", "(rq": "”", "(co": "©",
    "(bu": "•", "(cq": "’", "(oq": "‘", "(Fo": "«", "(Fc": "»", "(hy": "-", "(mi": "-",
    "(rs": "\\", "(ti": "~", "(ha": "^", "(de": "°", "(ga": "`", "(pl": "+", "(>=": "≥",
    "(<=": "≤", "(mu": "×", "(lh": "", "(rh": "",
}


def roff_text(line):
    """The visible text of one line of roff source."""
    out = []
    i = 0
    n = len(line)
    while i < n:
        c = line[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        i += 1
        if i >= n:
            break
        c = line[i]
        if c == '"':  # comment to the end of the line
            break
        # A name argument to skip: fonts \fB, \f(CW, \f[B]; strings and
        # registers \*(xx, \*x, \n[x].
        if c in "fF*n":
            i += 1
            if i < n and line[i] == "(":
                i += 3
            elif i < n and line[i] == "[":
                j = line.find("]", i)
                i = j + 1 if j >= 0 else n
            else:
                i += 1
            continue
        if c == "(":
            out.append(ROFF_ESCAPES.get(line[i:i + 3], ""))
            i += 3
            continue
        if c == "[":
            j = line.find("]", i)
            name = line[i + 1:j] if j >= 0 else ""
            out.append(ROFF_ESCAPES.get("(" + name, ""))
            i = j + 1 if j >= 0 else n
            continue
        if c in "s":  # size change \s+2, \s0
            i += 1
            while i < n and (line[i] in "+-" or line[i].isdigit()):
                i += 1
            continue
        if c in "kwhvlLoxbXYZzdur":  # motions and the like: skip their argument
            i += 1
            if i < n and line[i] == "'":
                j = line.find("'", i + 1)
                i = j + 1 if j >= 0 else n
            continue
        # Other escapes: a sign stands for itself, a letter is dropped.
        out.append(ROFF_ESCAPES.get(c, "" if c.isalnum() else c))
        i += 1
    return "".join(out)


TEXT_MACROS = {"B", "I", "BR", "BI", "IB", "IR", "RB", "RI", "SM", "SB", "TP", "IP", "HP",
               "Nm", "Nd", "Ar", "Fl", "Pa", "Em", "Sy", "Xr", "Dq", "Ql"}


def roff_args(rest):
    args = []
    for m in re.finditer(r'"((?:[^"]|"")*)"|(\S+)', rest):
        args.append(m.group(1).replace('""', '"') if m.group(1) is not None else m.group(2))
    return args


def parse_man(source):
    """Sections of a man page: {"NOM": text, "DESCRIPTION": text, ...} and the
    section number from .TH. Paragraph breaks become blank lines."""
    sections = {}
    order = []
    current = None
    th_section = None
    lines = source.split("\n")
    for raw in lines:
        if raw.startswith(".\\\"") or raw.startswith("'\\\"") or raw.startswith('.\\"'):
            continue
        if raw.startswith(".") or raw.startswith("'"):
            m = re.match(r"[.'](\S+)\s*(.*)", raw)
            if not m:
                continue
            macro, rest = m.group(1), m.group(2)
            if macro in ("TH", "Dt"):
                a = roff_args(rest)
                if len(a) >= 2:
                    th_section = a[1]
                continue
            if macro in ("SH", "Sh"):
                current = roff_text(" ".join(roff_args(rest))).strip().upper()
                sections.setdefault(current, [])
                order.append(current)
                continue
            if current is None:
                continue
            if macro in ("PP", "LP", "P", "Pp", "sp", "br", "IP", "TP", "HP", "SS", "Ss"):
                sections[current].append("\n")
                if macro in ("SS", "Ss", "IP"):
                    sections[current].append(roff_text(" ".join(roff_args(rest))))
                continue
            if macro in TEXT_MACROS:
                a = roff_args(rest)
                sections[current].append(roff_text(("" if macro in ("BR", "IR", "RB", "RI",
                                                                     "BI", "IB")
                                                    else " ").join(a)))
            continue
        if current is not None:
            sections[current].append(roff_text(raw))
    text = {k: re.sub(r"[ \t]+", " ", " ".join(v)).strip() for k, v in sections.items()}
    return text, th_section


def read_man_pages(sample, base, man_dir, limit):
    files = []
    for sec in sorted(os.listdir(man_dir)):
        d = os.path.join(man_dir, sec)
        if not sec.startswith("man") or not os.path.isdir(d):
            continue
        for f in sorted(os.listdir(d)):
            files.append(os.path.join(d, f))
    seen = set()
    for path in files:
        if limit and len(base.contents) >= limit:
            break
        try:
            with open(path, "rb") as fh:
                data = fh.read()
            if path.endswith(".gz"):
                data = gzip.decompress(data)
            source = data.decode("utf-8", errors="replace")
        except (OSError, EOFError, gzip.BadGzipFile):
            continue
        if re.search(r"^\.so\s", source, re.M):
            continue  # a page that only includes another one
        sections, th = parse_man(source)
        name_line = sections.get("NOM") or sections.get("NAME") or ""
        # The same page installed under several file names is one content.
        fingerprint = (name_line, sections.get("DESCRIPTION", ""))
        if fingerprint in seen:
            continue
        seen.add(fingerprint)
        m = re.match(r"(.*?)\s+[-—–]\s+(.*)", name_line)
        if not m:
            continue
        names = [clean(n) for n in re.split(r",\s*", m.group(1)) if clean(n)]
        names = [n for n in names if cp1252_ok(n)]
        if not names:
            continue
        summary = "".join(ch for ch in m.group(2).strip() if cp1252_ok(ch))
        fname = os.path.basename(path)
        section = th or re.sub(r"^[^.]+\.", "", fname).split(".")[0]
        section = section[:1] if section[:1] in MAN_SECTIONS else "7"
        section_name, theme_word = MAN_SECTIONS[section]
        theme = "MANUEL.%s" % section
        sample.add_theme(theme_word, theme)
        sample.add_theme(section_name, theme)
        content = base.new_content(WORLD_INFORMATIQUE, int(section), theme)
        content.see_also = sections.get("VOIR AUSSI") or sections.get("SEE ALSO") or ""
        description = sections.get("DESCRIPTION", "")
        content.text = clean_paragraphs(summary + "\n" + description)
        for n in names:
            title = clean("%s(%s) : %s" % (n, section, summary))
            idl = content.add_article(n, title, base.extra)
            add_name_keywords(sample, content, idl, n)
        main = content.main_idl()
        add_text_keywords(sample, content, main, summary, 40)
        add_text_keywords(sample, content, main, description, 120)
        dated = " ".join(sections.get(k, "") for k in
                         ("DESCRIPTION", "COPYRIGHT", "AUTEUR", "AUTEURS", "HISTORIQUE"))
        content.values.extend(numbers_of(dated))


def clean_paragraphs(text):
    return "\n".join(clean(p) for p in text.split("\n") if clean(p))


# ---- reader: the atlas (iso-codes) --------------------------------------------------------

SUBDIVISION_TYPES = {
    "Province": "province", "District": "district", "Municipality": "municipalité",
    "Region": "région", "State": "État", "Department": "département", "County": "comté",
    "Governorate": "gouvernorat", "Prefecture": "préfecture",
    "Metropolitan department": "département", "Metropolitan region": "région",
    "Overseas department": "département", "Overseas region": "région",
    "Overseas collectivity": "collectivité", "European collectivity": "collectivité",
    "Unitary authority": "autorité unitaire", "Parish": "paroisse",
    "Local council": "conseil local", "Rayon": "raïon", "Administrative region": "région",
    "Canton": "canton", "Commune": "commune", "City": "ville", "Capital city": "capitale",
    "Autonomous region": "région autonome", "Autonomous community": "communauté autonome",
    "Autonomous province": "province", "Territory": "territoire", "Island": "île",
    "Emirate": "émirat", "Oblast": "oblast", "Republic": "république",
    "Federal district": "district fédéral", "Borough": "arrondissement",
    "Arrondissement": "arrondissement", "Entity": "entité", "Voivodship": "voïvodie",
}

FRENCH_SPEAKING = {"FR", "BE", "CH", "CA", "LU", "MC"}

# Category bytes of the atlas senses.
CAT_PAYS, CAT_ANCIEN_PAYS, CAT_SUBDIVISION, CAT_MONNAIE, CAT_LANGUE, CAT_ECRITURE = 1, 2, 3, 4, 5, 6


def iso_items(iso_dir, name):
    with open(os.path.join(iso_dir, "iso_%s.json" % name), encoding="utf-8") as fh:
        return json.load(fh)[name]


def translator(locale_dir, domain):
    try:
        return gettext.translation(domain, locale_dir, ["fr"]).gettext
    except OSError:
        return lambda s: s


def read_atlas(sample, base, iso_dir, locale_dir, limit):
    def full():
        return limit and len(base.contents) >= limit

    def article(world, category, theme, label, title, names, codes, theme_words, values):
        if not cp1252_ok(label):
            return None
        c = base.new_content(world, category, theme)
        idl = c.add_article(clean(label), clean(title if cp1252_ok(title) else label),
                            base.extra)
        for n in names:
            if cp1252_ok(n):
                add_name_keywords(sample, c, idl, n)
        for code in codes:
            if code:
                c.keywords.append((code, idl, 0))
        for w in theme_words:
            c.keywords.append((w, idl, 0))
            sample.add_theme(w, theme)
        c.values.extend(values)
        c.text = clean(title)
        return c

    t1 = translator(locale_dir, "iso_3166-1")
    country_fr = {}
    for it in sorted(iso_items(iso_dir, "3166-1"), key=lambda i: i["alpha_2"]):
        name = t1(it["name"])
        country_fr[it["alpha_2"]] = name
        if full():
            continue
        official = t1(it["official_name"]) if "official_name" in it else name
        common = t1(it["common_name"]) if "common_name" in it else None
        names = [name] + [n for n in (official, common) if n and n != name]
        c = article(WORLD_GEOGRAPHIE, CAT_PAYS, "ATLAS.PAYS", name,
                    official if official != name else "%s (pays)" % name, names,
                    [it.get("alpha_2"), it.get("alpha_3")], ["pays"],
                    [(int(it["numeric"]), int(it["numeric"]))] if "numeric" in it else [])
        if c:
            c.code = it["alpha_2"]  # its subdivisions name it

    t3 = translator(locale_dir, "iso_3166-3")
    for it in sorted(iso_items(iso_dir, "3166-3"), key=lambda i: i["alpha_4"]):
        if full():
            break
        name = t3(it["name"])
        year = int(it["withdrawal_date"][:4])
        article(WORLD_GEOGRAPHIE, CAT_ANCIEN_PAYS, "ATLAS.ANCIEN_PAYS", name,
                "%s (ancien pays, jusqu'en %d)" % (name, year), [name],
                [it.get("alpha_4")], ["pays"], [(year, year)])

    t2 = translator(locale_dir, "iso_3166-2")
    for it in sorted(iso_items(iso_dir, "3166-2"), key=lambda i: i["code"]):
        if full():
            break
        country = it["code"].split("-")[0]
        name = t2(it["name"])
        if country not in FRENCH_SPEAKING and name == it["name"]:
            continue
        kind = SUBDIVISION_TYPES.get(it["type"], "subdivision")
        where = country_fr.get(country, country)
        c = article(WORLD_GEOGRAPHIE, CAT_SUBDIVISION, "ATLAS.SUBDIVISION", name,
                    "%s (%s, %s)" % (name, kind, where), [name, where], [it["code"]],
                    [keyword_forms(sample, kind.split()[0]) or kind], [])
        if c:
            c.country = country  # the alpha-2 code of its country

    t4 = translator(locale_dir, "iso_4217")
    for it in sorted(iso_items(iso_dir, "4217"), key=lambda i: i["alpha_3"]):
        if full():
            break
        name = t4(it["name"])
        article(WORLD_GEOGRAPHIE, CAT_MONNAIE, "ATLAS.MONNAIE", name,
                "%s (monnaie, %s)" % (name, it["alpha_3"]), [name], [it["alpha_3"]],
                ["monnaie"],
                [(int(it["numeric"]), int(it["numeric"]))] if "numeric" in it else [])

    t5 = translator(locale_dir, "iso_639-2")
    for it in sorted(iso_items(iso_dir, "639-2"), key=lambda i: i["alpha_3"]):
        if full():
            break
        name = t5(it["name"])
        first = re.split(r"[;,(]", name)[0].strip()
        article(WORLD_GEOGRAPHIE | WORLD_LANGUE, CAT_LANGUE, "ATLAS.LANGUE", first,
                "%s (langue, %s)" % (name, it["alpha_3"]), [first],
                [it.get("alpha_2"), it["alpha_3"]], ["langue"], [])

    t6 = translator(locale_dir, "iso_15924")
    for it in sorted(iso_items(iso_dir, "15924"), key=lambda i: i["alpha_4"]):
        if full():
            break
        name = t6(it["name"])
        first = re.split(r"[;,(]", name)[0].strip()
        article(WORLD_GEOGRAPHIE | WORLD_LANGUE, CAT_ECRITURE, "ATLAS.ECRITURE", first,
                "%s (écriture, %s)" % (name, it["alpha_4"]), [first], [it["alpha_4"]],
                ["écriture"],
                [(int(it["numeric"]), int(it["numeric"]))] if "numeric" in it else [])


# ---- reader: the dictionary (dict-freedict-fra-eng) ------------------------------------------

B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

POS = {"n": (1, "nom"), "v": (2, "verbe"), "adj": (3, "adjectif"), "adv": (4, "adverbe")}


def dictd_number(s):
    v = 0
    for ch in s:
        v = v * 64 + B64.index(ch)
    return v


def read_dictionary(sample, base, index_path, limit):
    data_path = index_path[:-len(".index")] + ".dict.dz"
    with gzip.open(data_path) as fh:
        data = fh.read()
    spans = set()
    with open(index_path, encoding="utf-8") as fh:
        for line in fh:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 3 or parts[0].startswith("00database"):
                continue
            spans.add((dictd_number(parts[1]), dictd_number(parts[2])))
    entries = {}
    for off, length in sorted(spans):
        text = data[off:off + length].decode("utf-8", errors="replace")
        lines = [l for l in text.split("\n") if l.strip()]
        if not lines:
            continue
        m = re.match(r"(.*?)\s*(?:/[^/]*/)?\s*(?:<([^>]*)>)?\s*$", lines[0])
        head = clean(m.group(1)) if m else ""
        if not head or not cp1252_ok(head) or head in entries:
            continue
        gram = [g.strip() for g in (m.group(2) or "").split(",")]
        senses = [re.sub(r"^\d+\.\s*", "", l).strip() for l in lines[1:]]
        entries[head] = (gram, senses)
    for head in sorted(entries, key=lambda h: (h.lower(), h)):
        if limit and len(base.contents) >= limit:
            break
        gram, senses = entries[head]
        category, pos_word = POS.get(gram[0] if gram else "", (5, "mot"))
        feminine = "fem" in gram
        theme = "DICO.%s" % pos_word.upper()
        sample.add_theme(pos_word, theme)
        c = base.new_content(WORLD_LANGUE, category, theme)
        english = "; ".join(s for s in senses if cp1252_ok(s))
        gender = ""
        if pos_word == "nom":
            gender = " m." if "masc" in gram else " f." if feminine else ""
        title = "%s (%s%s) : %s" % (head, pos_word, gender, english or "-")
        idl = c.add_article(head, clean(title), base.extra)
        add_name_keywords(sample, c, idl, head, ATTR_FEMININ if feminine else 0)
        c.text = clean(title)


# ---- reader: the lexicon (hunspell-fr through unmunch) -------------------------------------

SEPARATOR = "qxzqxsep"


def read_lexicon(sample, hunspell_dir, unmunch, max_stems):
    """Every inflected form of the French dictionary with its lemma (the stem
    of its dictionary line). unmunch expands all lines at once; a marker word
    between two lines tells which forms belong to which stem."""
    dic = os.path.join(hunspell_dir, "fr_FR.dic")
    aff = os.path.join(hunspell_dir, "fr_FR.aff")
    with open(dic, encoding="utf-8") as fh:
        lines = fh.read().split("\n")[1:]
    stems = []
    for l in lines:
        l = l.strip()
        if not l:
            continue
        word = re.split(r"[/\s]", l, 1)[0]
        if word:
            stems.append((word, l.split()[0]))
    if max_stems:
        stems = stems[:max_stems]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "lexicon.dic")
        with open(path, "w", encoding="utf-8") as fh:
            fh.write("%d\n" % (2 * len(stems)))
            for _, entry in stems:
                fh.write(entry + "\n" + SEPARATOR + "\n")
        out = subprocess.run([unmunch, path, aff], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, check=True).stdout
    forms = out.decode("utf-8", errors="replace").split("\n")
    k = 0
    group = []
    for f in forms:
        f = f.split("/")[0].strip()
        if f == SEPARATOR:
            if k < len(stems):
                add_lemma_group(sample, stems[k][0], group)
            k += 1
            group = []
        elif f:
            group.append(f)


DIGIT_RE = re.compile(r"\d")


def add_lemma_group(sample, lemma, forms):
    if not cp1252_ok(lemma) or len(lemma) > MAX_TEXT:
        return
    lemma_digits = DIGIT_RE.search(lemma) is not None
    lemma_of = sample.lemma_of
    for f in set(forms) | {lemma}:
        # Forms carrying an elided article ("l'arbre") or a stray digit are
        # expansions of prefixes, not words of their own.
        if "'" in f or "’" in f or (not lemma_digits and DIGIT_RE.search(f)):
            continue
        if len(f) > MAX_TEXT or not cp1252_ok(f):
            continue
        lemma_of.setdefault(f, set()).add(lemma)


# ---- one function per index -------------------------------------------------------------------
# Each returns the rows of its source (lists of column values); write_source
# escapes and writes them. Row order does not matter to the builder (it sorts
# paged indexes); the rows are sorted anyway so that the sources diff well.

def senses(c, idl, attributes):
    return [c.base, idl, c.number, c.world, attributes, c.category]


def index_keyword(sample):
    """KEYWORD: keyword or locution -> sense (base, IDL, content, world,
    attributes, category). One row per distinct (text, article)."""
    rows = set()
    for b in sample.bases:
        for c in b.contents:
            seen = {}
            for text, idl, attrs in c.keywords:
                if not text or len(text.encode("cp1252")) > MAX_TEXT or text.endswith("*"):
                    continue
                key = (text, idl)
                seen[key] = seen.get(key, 0) | attrs
            for (text, idl), attrs in seen.items():
                rows.add(tuple([text] + senses(c, idl, attrs)))
    return sorted(rows, key=lambda r: (r[0].lower(), r))


def merged_ranges(values):
    """The ranges of one content with overlapping ones merged, so that a number
    finds the content once."""
    out = []
    for lo, hi in sorted(set(values)):
        if out and lo <= out[-1][1]:
            out[-1] = (out[-1][0], max(out[-1][1], hi))
        else:
            out.append((lo, hi))
    return out


def index_valeur(sample):
    """VALEUR: number range -> sense of the main article of the content.
    Value entries have no order: the index is scanned whole and a key's
    payloads come out in stored order, so the rows are written in sense
    order (base, content, IDL) to give every key a set in set order."""
    rows = []
    for b in sample.bases:
        for c in b.contents:
            for lo, hi in merged_ranges(c.values):
                if -2**31 <= lo <= hi < 2**31:
                    rows.append((lo, hi) + tuple(senses(c, c.main_idl(), 0)))
    return sorted(rows, key=lambda r: (r[2], r[4], r[3], r[0], r[1]))


def lemma_ids(sample):
    lemmas = sorted({l for ls in sample.lemma_of.values() for l in ls})
    return {l: i + 1 for i, l in enumerate(lemmas)}


def index_fflechie(sample):
    """FFlechie: inflected form -> lemma identifier."""
    ids = lemma_ids(sample)
    rows = []
    for form in sorted(sample.lemma_of):
        for lemma in sorted(sample.lemma_of[form]):
            rows.append((form, ids[lemma]))
    return rows


def index_fcanon(sample):
    """FCanon: lemma identifier -> canonical form."""
    return [(i, lemma) for lemma, i in sorted(lemma_ids(sample).items(), key=lambda x: x[1])]


def index_rech(sample):
    """RECH: theme word -> theme string, for the thematic search."""
    return sorted((w, t) for w, ts in sample.themes.items() for t in ts)


def label_record(items):
    """A label record (docs/result-elements.md): single "W 03 S", or with
    variants "N 03 V1 07 ... 03 W1 07 ... 03 S1 07 ... SN". The variant key V
    and the number W are both the article identifier."""
    if len(items) == 1:
        idl, text = items[0]
        return "%d\x03%s" % (idl, text)
    keys = "".join("%d\x07" % idl for idl, _ in items)
    return "%d\x03%s\x03%s\x03%s" % (len(items), keys, keys,
                                     "\x07".join(text for _, text in items))


def label_rows(sample, pick):
    """Key (base, content) -> the record of every article of the content; each
    further article also under its own identifier, so that both the content
    key and the article key find it."""
    rows = []
    for b in sample.bases:
        for c in b.contents:
            record = label_record([(a.idl, pick(a)) for a in c.articles])
            rows.append((b.number, c.number, record))
            for a in c.articles[1:]:
                rows.append((b.number, a.idl, record))
    return sorted(rows)


def index_libelle(sample):
    """Libelle: (base, content or article) -> label record."""
    return label_rows(sample, lambda a: a.label)


def index_titre(sample):
    """Titre: (base, content or article) -> title record."""
    return label_rows(sample, lambda a: a.title)


# Index name, entry class, info class, rows. Add a line (and a function) for
# a new index.
INDEXES = [
    ("KEYWORD", "chaine", "senspertinence", index_keyword),
    ("VALEUR", "valeur", "senspertinence", index_valeur),
    ("FFlechie", "chaine", "id", index_fflechie),
    ("FCanon", "id", "chaine", index_fcanon),
    ("RECH", "chaine", "chaine", index_rech),
    ("Libelle", "baseid", "chaine", index_libelle),
    ("Titre", "baseid", "chaine", index_titre),
]


# ---- extensions -----------------------------------------------------------------------------
#
# Each family of searches keeps the indexes it adds in a module of its own,
# tools/sample/sample_<family>.py, found here and loaded in name order. A
# module may define:
#
#   add_arguments(parser)   options of its own (package paths, limits)
#   read(sample, args)      reads more data into the sample, after the bases
#                           above are read (it may add bases after them)
#   SOURCES                 a list of (file name, header, rows(sample)):
#                           "ALL_THEGP.IDXDP2", "paged chaine sens", ... or
#                           "MANUEL_NOMS.IDXP2", "array", ... (the header
#                           follows "#qxindex ", docs/index-sources.md)


def extensions():
    here = os.path.dirname(os.path.abspath(__file__))
    if here not in sys.path:
        sys.path.insert(0, here)
    mods = []
    for f in sorted(os.listdir(here)):
        if f.startswith("sample_") and f.endswith(".py") and not f.endswith("_test.py"):
            mods.append(importlib.import_module(f[:-3]))
    return mods


# ---- writing -------------------------------------------------------------------------------

NEEDS_ESCAPE = re.compile(r"[\\\x00-\x1f\x7f]|^#")


def escape(value):
    """A column of an index source: backslash, tab, line ends and control
    bytes escaped; a leading "#" escaped so that the line is no comment."""
    if isinstance(value, int):
        return str(value)
    if not NEEDS_ESCAPE.search(value):
        return value
    out = []
    for ch in value:
        o = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif o < 0x20 or o == 0x7F:
            out.append("\\x%02X" % o)
        else:
            out.append(ch)
    s = "".join(out)
    if s.startswith("#"):
        s = "\\x23" + s[1:]
    return s


def write_source(out_dir, file_name, header, rows):
    """Writes the source of one delivered file FILE_NAME (BASE_INDEX.EXT):
    FILE_NAME.txt, the header line "#qxindex HEADER", then the rows."""
    path = os.path.join(out_dir, file_name.upper() + ".txt")
    with open(path, "w", encoding="utf-8", newline="\n") as fh:
        fh.write("#qxindex %s\n" % header)
        for r in rows:
            fh.write("\t".join(escape(v) for v in r) + "\n")
    return path


def write_bases(out_dir, sample):
    with open(os.path.join(out_dir, "Bases.txt"), "w", encoding="cp1252", newline="\r\n") as fh:
        for b in sample.bases:
            fh.write(b.name + "\n")


def build(args):
    sample = Sample()
    if args.hunspell:
        read_lexicon(sample, args.hunspell, args.unmunch, args.max_stems)
    manuel = sample.base("MANUEL")
    atlas = sample.base("ATLAS")
    dico = sample.base("DICO")
    if args.man:
        read_man_pages(sample, manuel, args.man, args.max_per_base)
    if args.iso:
        read_atlas(sample, atlas, args.iso, args.locale, args.max_per_base)
    if args.dict:
        read_dictionary(sample, dico, args.dict, args.max_per_base)
    return sample


def main(argv):
    p = argparse.ArgumentParser(description="Make the index sources of the sample encyclopedia.")
    p.add_argument("out")
    p.add_argument("--man", default="/usr/share/man/fr")
    p.add_argument("--iso", default="/usr/share/iso-codes/json")
    p.add_argument("--locale", default="/usr/share/locale")
    p.add_argument("--dict", default="/usr/share/dictd/freedict-fra-eng.index")
    p.add_argument("--hunspell", default="/usr/share/hunspell")
    p.add_argument("--unmunch", default="unmunch")
    p.add_argument("--max-per-base", type=int, default=0,
                   help="at most N contents per base (0: all), for small samples")
    p.add_argument("--max-stems", type=int, default=0,
                   help="at most N dictionary lines of the lexicon (0: all)")
    mods = extensions()
    for m in mods:
        if hasattr(m, "add_arguments"):
            m.add_arguments(p)
    args = p.parse_args(argv)
    for attr in ("man", "iso", "dict", "hunspell"):
        v = getattr(args, attr)
        if v in ("", "none"):
            setattr(args, attr, None)
    sample = build(args)
    for m in mods:
        if hasattr(m, "read"):
            m.read(sample, args)
    src = os.path.join(args.out, "sources")
    os.makedirs(src, exist_ok=True)
    for f in os.listdir(src):
        if f.endswith(".txt"):
            os.remove(os.path.join(src, f))
    write_bases(args.out, sample)
    sources = [("ALL_%s.IDXDP2" % name, "paged %s %s" % (entry, info), fn)
               for name, entry, info, fn in INDEXES]
    for m in mods:
        sources += list(getattr(m, "SOURCES", []))
    for file_name, header, fn in sources:
        rows = fn(sample)
        write_source(src, file_name, header, rows)
        print("%-24s %8d rows" % (file_name, len(rows)))
    for b in sample.bases:
        n = sum(len(c.articles) for c in b.contents)
        print("%-9s %8d contents %8d articles" % (b.name, len(b.contents), n))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
