#!/usr/bin/env python3
"""End-to-end check of the keyword and full-text searches on the sample
encyclopedia:

    check_sample.py QXINDEX SOURCES_DIR [--root KEY]

For a few typed requests, the answer of `qxindex search --raw --limit 0` is
compared with an answer computed here from the index sources alone
(KEYWORD, VALEUR, FFlechie, FCanon, Libelle), with the matching rules of
docs/records.md and the combination of docs/query-language.md:

- every content answered must be one the sources give (nothing invented);
- every content the sources give through a single-word sense must be
  answered (the locution pruning may only drop locution senses);
- each row's label must be the one the label index holds for its article;
- the relevance markers must say how the article was reached.

For the full-text search (`qxindex search --integrale`), the contents and
their occurrence counts are computed from the texts (texts.txt beside the
sources) and must be exactly those answered.

Exit status 0 when every request agrees, 1 otherwise (each difference is
printed). Standard library only.
"""

import argparse
import os
import subprocess
import sys

# ---- letter folding (docs/records.md) ------------------------------------------------

ACCENTS = {}
for chars, plain in (("àáâãäå", "a"), ("æ", "ae"), ("ç", "c"), ("èéêë", "e"), ("ìíîï", "i"),
                     ("ð", "d"), ("ñ", "n"), ("òóôõöø", "o"), ("ùúûü", "u"), ("ýÿ", "y"),
                     ("þ", "th"), ("ß", "ss"), ("œ", "oe"), ("š", "s"), ("ž", "z"), ("ƒ", "f")):
    for ch in chars:
        ACCENTS[ch] = plain


def case_fold(text):
    out = []
    for ch in text:
        if "A" <= ch <= "Z" or ("\xc0" <= ch <= "\xde" and ch != "\xd7"):
            out.append(chr(ord(ch) + 0x20))
        else:
            out.append({"Š": "š", "Œ": "œ", "Ž": "ž", "Ÿ": "ÿ"}.get(ch, ch))
    return "".join(out)


def full_fold(text):
    return "".join(ACCENTS.get(ch, ch) for ch in case_fold(text))


def unescape(col):
    out, i = [], 0
    while i < len(col):
        c = col[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        n = col[i + 1]
        if n == "x":
            out.append(chr(int(col[i + 2:i + 4], 16)))
            i += 4
        else:
            out.append({"\\": "\\", "t": "\t", "n": "\n", "r": "\r"}[n])
            i += 2
    return "".join(out)


def read_source(sources, name):
    rows = []
    with open(os.path.join(sources, "ALL_%s.IDXDP2.txt" % name), encoding="utf-8") as fh:
        next(fh)
        for line in fh:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                rows.append(line.split("\t"))
    return rows


class StringIndex:
    """A "chaine" index: stored text -> payloads, looked up as the engine does."""

    def __init__(self, rows, payload):
        self.by_full = {}
        for r in rows:
            text = unescape(r[0])
            self.by_full.setdefault(full_fold(text), []).append((text, payload(r[1:])))

    def match(self, key):
        accented = full_fold(key) != case_fold(key)
        out = []
        for text, p in self.by_full.get(full_fold(key), []):
            if not accented or case_fold(text) == case_fold(key):
                out.append(p)
        return out


class Sources:
    def __init__(self, sources):
        sense = lambda c: tuple(int(x) for x in c)  # base, idl, content, world, attrs, cat
        self.keyword = StringIndex(read_source(sources, "KEYWORD"), sense)
        self.fflechie = StringIndex(read_source(sources, "FFLECHIE"), lambda c: int(c[0]))
        self.fcanon = {}
        for r in read_source(sources, "FCANON"):
            self.fcanon.setdefault(int(r[0]), []).append(unescape(r[1]))
        self.valeur = [(int(r[0]), int(r[1])) + tuple(int(x) for x in r[2:])
                       for r in read_source(sources, "VALEUR")]
        self.labels = {}
        for r in read_source(sources, "LIBELLE"):
            self.labels[(int(r[0]), int(r[1]))] = unescape(r[2])

    def forms(self, word):
        ids = sorted(set(self.fflechie.match(word)))
        group = []
        for i in ids:
            canon = self.fcanon.get(i, [])
            group.append(canon[0] if len(canon) == 1 and canon[0] != word else " ")
        return group or [" "]

    def values(self, number):
        return [v[2:] for v in self.valeur if v[0] <= number <= v[1]]

    def label(self, base, content, idl):
        record = self.labels.get((base, content))
        if record is None:
            return "pas de Libellé"
        if "\x07" not in record:
            return record.split("\x03", 1)[1] if "\x03" in record else record
        parts = record.split("\x03")
        keys = [int(k) for k in parts[1].split("\x07") if k]
        texts = parts[3].split("\x07")
        k = keys.index(idl) if idl in keys else 0
        return texts[k] if k < len(texts) else ""


# ---- the expected answer -----------------------------------------------------------------

AND, OR, EXCEPT, NEAR = 3, 4, 5, 6


def article(s):
    return (s[0], s[2], s[1])  # base, content, idl


def fold(sets, ops):
    acc = set(sets[0])
    for op, s in zip(ops, sets[1:]):
        if op in (AND, NEAR):
            acc &= s
        elif op == OR:
            acc |= s
        elif op == EXCEPT:
            acc -= s
    return acc


def expected(src, pivot, words, ops, numbers, world):
    """Senses the search may answer: {article: (sense, how)} with how one of
    "requête", "mot", "forme"."""
    found = {}

    def add(senses, how):
        for s in senses:
            found.setdefault(article(s), (s, how))

    def word_set(i):
        w = words[i]
        senses = src.keyword.match(w)
        if i in numbers:
            senses = senses + src.values(int(w))
        return senses

    add(src.keyword.match(pivot), "requête")
    if len(words) == 1:
        if words[0] == pivot:
            if 0 in numbers:
                add(src.values(int(words[0])), "requête")
            for f in src.forms(words[0]):
                if f != " ":
                    add(src.keyword.match(f), "forme")
        else:
            add(word_set(0), "mot")
    elif len(words) >= 2:
        per_word = [word_set(i) for i in range(len(words))]
        by_art = {}
        for senses in per_word:
            for s in senses:
                by_art.setdefault(article(s), s)
        s_set = fold([{article(s) for s in ws} for ws in per_word], ops)
        add([by_art[a] for a in sorted(s_set)], "mot")
        per_form = []
        for i, w in enumerate(words):
            after_except = i > 0 and ops[i - 1] == EXCEPT
            group = [" "] if after_except else src.forms(w)
            u = set()
            for f in group:
                senses = per_word[i] if f == " " else src.keyword.match(f)
                for s in senses:
                    by_art.setdefault(article(s), s)
                    u.add(article(s))
            per_form.append(u)
        add([by_art[a] for a in sorted(fold(per_form, ops))], "forme")
    if world:
        found = {a: v for a, v in found.items() if v[0][3] & world}
    return found


# ---- the requests ---------------------------------------------------------------------------

# Typed text, then what the converter makes of it (docs/query-language.md):
# pivot, words, operators, indexes of the number words; and the world byte.
REQUESTS = [
    ("chevaux", "chevaux", ["chevaux"], [], set(), 0),
    ("ecole", "ecole", ["ecole"], [], set(), 0),
    ("cote", "cote", ["cote"], [], set(), 0),
    ("côte", "côte", ["côte"], [], set(), 0),
    ("pomme de terre", "pomme de terre", ["pomme", "terre"], [AND], set(), 0),
    ("1990", "1990", ["1990"], [], {0}, 0),
    ("France et région", "France et région", ["France", "région"], [AND], set(), 0),
    ("Belgique ou Suisse", "Belgique ou Suisse", ["Belgique", "Suisse"], [OR], set(), 0),
    ("cheval sauf hongre", "cheval sauf hongre", ["cheval", "hongre"], [EXCEPT], set(), 0),
    ("fichier près de compresser", "fichier près de compresser", ["fichier", "compresser"],
     [NEAR], set(), 0),
    ("langue", "langue", ["langue"], [], set(), 4),
    ("xylophonique", "xylophonique", ["xylophonique"], [], set(), 0),
]

FLAG_FORME, FLAG_MOT = 0x200, 0x400


def run_search(qxindex, root, text, world):
    cmd = [qxindex, "search", text, "--raw", "--limit", "0"]
    if root:
        cmd += ["--root", root]
    if world:
        cmd += ["--world", str(world)]
    out = subprocess.run(cmd, stdout=subprocess.PIPE, check=True).stdout.decode("utf-8")
    rows = []
    for line in out.split("\n"):
        if not line:
            continue
        label, element = line.split("\t", 1)
        cols = element.split("|")
        rows.append((label, int(cols[1]), int(cols[2]), int(cols[3]), int(cols[4])))
    return rows  # label, idl, content, flag word, base


def check(qxindex, sources, root):
    src = Sources(sources)
    failures = 0
    for text, pivot, words, ops, numbers, world in REQUESTS:
        want = expected(src, pivot, words, ops, numbers, world)
        got = run_search(qxindex, root, text, world)
        problems = []
        want_contents = {(a[0], a[1]) for a in want}
        required = {(a[0], a[1]) for a, (s, _) in want.items() if not s[4] & 0x04}
        got_contents = {(r[4], r[2]) for r in got}
        for c in sorted(got_contents - want_contents):
            problems.append("answered content %s that the sources do not give" % (c,))
        for c in sorted(required - got_contents):
            problems.append("missing content %s" % (c,))
        for label, idl, content, flags, base in got:
            a = (base, content, idl)
            if label != src.label(base, content, idl):
                problems.append("label %r for %s, the label index holds %r"
                                % (label, a, src.label(base, content, idl)))
            if a in want and want[a][1] == "forme" and not flags & FLAG_FORME:
                problems.append("%s reached through a canonical form is not marked so" % (a,))
        status = "ok" if not problems else "DIFFÉRENCES"
        print("%-30s %4d résultats, %4d attendus au plus : %s"
              % ("« %s »" % text, len(got), len(want_contents), status))
        for p in problems[:10]:
            print("    " + p)
        failures += bool(problems)
    return failures


# ---- the full-text search ------------------------------------------------------------------
#
# The answer computed from the texts (OUT_DIR/texts.txt, beside sources/):
# each word of each text with its position, matched against the request's
# words and forms with the rules of docs/records.md, combined as
# docs/query-language.md says ("The full-text search").

FT_REQUESTS = [
    # typed text, words, operators
    ("compresser", ["compresser"], []),
    ("chevaux", ["chevaux"], []),
    ("Fichiers", ["Fichiers"], []),
    ("élément", ["élément"], []),
    ("element", ["element"], []),
    ("fichier ou archive", ["fichier", "archive"], [OR]),
    ("fichier sauf archive", ["fichier", "archive"], [EXCEPT]),
    ("fichier près de archive", ["fichier", "archive"], [NEAR]),
    ("archive près de fichier", ["archive", "fichier"], [NEAR]),
    ("fichier et archive", ["fichier", "archive"], [AND]),
    ("*tion", ["*tion"], []),
    ("*ique", ["*ique"], []),
    ("xylophonique", ["xylophonique"], []),
]


def read_texts(path):
    """Every word of the texts (letter case folded) -> its occurrences
    (base, content, position)."""
    here = os.path.dirname(os.path.abspath(__file__))
    if here not in sys.path:
        sys.path.insert(0, here)
    import sample_fulltext
    words = {}
    with open(path, encoding="utf-8") as fh:
        for line in fh:
            base, content, text = line.rstrip("\n").split("\t", 2)
            for pos, w in enumerate(sample_fulltext.words(text), 1):
                words.setdefault(case_fold(w), []).append((int(base), int(content), pos))
    # Each word with its folds, forwards and backwards.
    return [(w, full_fold(w), w[::-1], full_fold(w[::-1]), occ) for w, occ in words.items()]


def ft_occurrences(words, key, inverse):
    """The occurrences a key of the word index answers: the key is a word
    (written backwards for a search by word ending) or a prefix pattern."""
    out = set()
    prefix = key.endswith("*")
    k = key[:-1] if prefix else key
    accented = full_fold(k) != case_fold(k)
    fk, ck = full_fold(k), case_fold(k)
    for w, fw, r, fr, occ in words:
        entry, folded = (r, fr) if inverse else (w, fw)
        if prefix:
            ok = folded.startswith(fk)
        elif accented:
            ok = entry == ck
        else:
            ok = folded == fk
        if ok:
            out.update(occ)
    return out


def ft_expected(src, text_words, words, ops, distance):
    """{(base, content): count} for the counts that are exact, and the set of
    contents; "et" pairs occurrences, so only its contents are compared."""
    inverse = words[0].startswith("*")
    keys = [w[::-1] if inverse else w for w in words]
    word_occ = [ft_occurrences(text_words, k, inverse) for k in keys]
    unions = []
    for i, w in enumerate(words):
        after_except = i > 0 and ops[i - 1] == EXCEPT
        group = [" "] if after_except or inverse and w.startswith("*") else src.forms(w)
        u = set()
        for f in group:
            u |= word_occ[i] if f == " " else ft_occurrences(text_words, f, inverse)
        unions.append(u)

    def contents(occ):
        return {(o[0], o[1]) for o in occ}

    def combine(sets):
        acc = set(sets[0])
        for op, b in zip(ops, sets[1:]):
            if op == OR:
                acc |= b
            elif op == EXCEPT:
                acc = {o for o in acc if (o[0], o[1]) not in contents(b)}
            elif op == NEAR:
                acc = {y for y in b if any(x[0] == y[0] and x[1] == y[1] and abs(x[2] - y[2]) <= distance
                                           for x in acc)}
            elif op == AND:
                both = contents(acc) & contents(b)
                acc = {o for o in acc | b if (o[0], o[1]) in both}
        return acc

    answer = combine(word_occ) | combine(unions)
    counts = {}
    for o in answer:
        counts[(o[0], o[1])] = min(255, counts.get((o[0], o[1]), 0) + 1)
    return counts, AND not in ops


def run_fulltext(qxindex, root, text):
    cmd = [qxindex, "search", text, "--integrale", "--raw", "--limit", "0"]
    if root:
        cmd += ["--root", root]
    out = subprocess.run(cmd, stdout=subprocess.PIPE, check=True).stdout.decode("utf-8")
    got = {}
    labels = {}
    for line in out.split("\n"):
        if line:
            label, element = line.split("\t", 1)
            cols = element.split("|")
            got[(int(cols[4]), int(cols[2]))] = int(cols[5])
            labels[(int(cols[4]), int(cols[2]))] = label
    return got, labels


def check_fulltext(qxindex, sources, root, distance):
    texts = os.path.join(os.path.dirname(os.path.abspath(sources)), "texts.txt")
    src = Sources(sources)
    text_words = read_texts(texts)
    failures = 0
    for text, words, ops in FT_REQUESTS:
        want, exact = ft_expected(src, text_words, words, ops, distance)
        got, labels = run_fulltext(qxindex, root, text)
        problems = []
        for c in sorted(set(got) - set(want)):
            problems.append("answered content %s that the texts do not give" % (c,))
        for c in sorted(set(want) - set(got)):
            problems.append("missing content %s" % (c,))
        if exact:
            for c in sorted(set(got) & set(want)):
                if got[c] != want[c]:
                    problems.append("content %s: %d occurrences, the texts give %d"
                                    % (c, got[c], want[c]))
        for c, label in labels.items():
            if label != src.label(c[0], c[1], c[1]):
                problems.append("label %r for %s, the label index holds %r"
                                % (label, c, src.label(c[0], c[1], c[1])))
        status = "ok" if not problems else "DIFFÉRENCES"
        print("%-30s %4d contenus, %4d attendus : %s"
              % ("« %s » (intégral)" % text, len(got), len(want), status))
        for p in problems[:10]:
            print("    " + p)
        failures += bool(problems)
    return failures


# ---- plain searches, keyword paging, articles (docs/query-language.md) ----------------------

BASES = ("MANUEL", "ATLAS", "DICO")


def read_file(sources, file_name):
    rows = []
    path = os.path.join(sources, file_name + ".txt")
    if not os.path.exists(path):
        return rows
    with open(path, encoding="utf-8") as fh:
        next(fh)
        for line in fh:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                rows.append([unescape(c) for c in line.split("\t")])
    return rows


def upper(text):
    """Windows-1252 upper case (what the keyword table holds)."""
    out = []
    for ch in text:
        if "a" <= ch <= "z" or ("\xe0" <= ch <= "\xfe" and ch != "\xf7"):
            out.append(chr(ord(ch) - 0x20))
        else:
            out.append({"š": "Š", "œ": "Œ", "ž": "Ž", "ÿ": "Ÿ"}.get(ch, ch))
    return "".join(out)


def french_key(text):
    return (full_fold(text).encode("cp1252"), case_fold(text).encode("cp1252"),
            text.encode("cp1252"))


def run(qxindex, root, *args):
    cmd = [qxindex] + list(args)
    if root:
        cmd += ["--root", root]
    return subprocess.run(cmd, stdout=subprocess.PIPE, check=True).stdout.decode("utf-8")


def raw_rows(qxindex, root, *args):
    out = run(qxindex, root, *(list(args) + ["--raw", "--limit", "0"]))
    rows = []
    for line in out.split("\n"):
        if line:
            c = line.rsplit("|", 5)
            rows.append((c[0], int(c[1]), int(c[2]), int(c[4]), int(c[5])))
    return sorted(rows)  # label, n1, n2, base, list


def bounds_match(label, v, exact):
    if "[" not in label or "]" not in label:
        return False
    text = label[:label.index("]")].replace("[", " ", 1)
    lo, hi, rng = 0, -2000000000, ";" in text
    nums = text.strip().split(";")
    try:
        lo = int(nums[0])
        if rng and len(nums) > 1 and nums[1].strip():
            hi = int(nums[1])
    except ValueError:
        pass
    if not rng:
        return v == lo
    if lo == 0 and hi == 0:
        return False
    if exact:
        return v == hi if lo == 0 else v == lo if hi == 0 else v in (lo, hi)
    return v <= hi if lo == 0 else v <= lo if hi == 0 else lo <= v <= hi


def check_plain(qxindex, sources, root):
    problems = []
    articles = {b: read_file(sources, "%s_ARTICLES.IDXP2" % b) for b in BASES}
    for prefix in ("cheval", "Fran", "gz"):
        want = sorted((r[0], int(r[1]), int(r[2]), i, 0) for i, b in enumerate(BASES)
                      for r in articles[b] if case_fold(r[0]).startswith(case_fold(prefix)))
        got = raw_rows(qxindex, root, "list", "ARTICLES", prefix + "*")
        print("%-30s %4d entrées, %4d attendues : %s"
              % ("list ARTICLES « %s* »" % prefix, len(got), len(want),
                 "ok" if got == want else "DIFFÉRENCES"))
        if got != want:
            problems.append("list ARTICLES %s*" % prefix)
    values = {b: read_file(sources, "%s_VALEUR.IDXT2" % b) for b in BASES}
    for query, v, exact in (("1990\u00a4", 1990, True), ("1990", 1990, False)):
        want = sorted((r[0], int(r[1]), int(r[2]), i, 0) for i, b in enumerate(BASES)
                      for r in values[b] if bounds_match(r[0], v, exact))
        got = raw_rows(qxindex, root, "list", "VALEUR", query, "--tertiary")
        print("%-30s %4d entrées, %4d attendues : %s"
              % ("list VALEUR « %s » (tertiaire)" % query, len(got), len(want),
                 "ok" if got == want else "DIFFÉRENCES"))
        if got != want:
            problems.append("list VALEUR %s" % query)
    # The keyword table: single words, once per base part, upper-cased, in
    # the French order; ATLAS is never listed.
    table = []
    for i, b in enumerate(BASES):
        if b == "ATLAS":
            continue
        last = None
        for r in read_file(sources, "%s_KEYWORD.IDXP2" % b):
            if " " in r[0] or "&nbsp;" in r[0] or (last is not None and
                                                  case_fold(r[0]) == case_fold(last)):
                continue
            last = r[0]
            table.append(upper(r[0]))
    table.sort(key=french_key)
    for prefix, n in (("ecol", 3), ("zo", 2)):
        m = next((k for k, t in enumerate(table)
                  if full_fold(t).startswith(full_fold(prefix))), None)
        want = []
        if m is not None:
            picked, prev = [m], m
            for k in range(m - 1, -1, -1):
                if len(picked) > n:
                    break
                if case_fold(table[k]) != case_fold(table[prev]):
                    picked.append(k)
                    prev = k
            back, prev = len(picked), m
            for k in range(m + 1, len(table)):
                if len(picked) - back >= n:
                    break
                if case_fold(table[k]) != case_fold(table[prev]):
                    picked.append(k)
                    prev = k
            want = [table[k] for k in sorted(picked)]
        out = run(qxindex, root, "keywords", prefix, "--page", str(n))
        got = [line[12:].split()[0] for line in out.split("\n")[1:] if line.strip()]
        got = [g for g in got if g]
        ok = [w.split()[0] for w in want] == got
        print("%-30s %4d mots-clés, %4d attendus : %s"
              % ("keywords « %s » --page %d" % (prefix, n), len(got), len(want),
                 "ok" if ok else "DIFFÉRENCES"))
        if not ok:
            problems.append("keywords %s: %s instead of %s" % (prefix, got, want))
    texts = {}
    for name, text in read_file(sources, "ALL_TEXTES.FLUX2"):
        texts.setdefault(name, []).append(text)
    for base, idl in (("DICO", 2038), ("ATLAS", 75), ("MANUEL", 1)):
        out = run(qxindex, root, "article", base, str(idl))
        lines = out.split("\n")
        got_text = [l[2:] for l in lines[lines.index("texte") + 1:] if l.startswith("  ")]
        ok = got_text == texts.get("%s_%d" % (base, idl), [])
        print("%-30s %4d paragraphes : %s" % ("article %s %d" % (base, idl), len(got_text),
                                              "ok" if ok else "DIFFÉRENCES"))
        if not ok:
            problems.append("article %s %d" % (base, idl))
    for p in problems:
        print("    " + p)
    return len(problems)


# ---- the specialised searches (themes, atlas, chronology, names, words, spellings) -----------
#
# Each answer of the index manager (through `qxindex shell`, one manager for
# all) is compared with one computed here from the index sources alone:
# words from the word list ADRESSE (not from the position indexes), names
# from KEYWORD, years from CHRONO, definitions from DEFGRAPHIE and Libelle.


def matches(stored, key):
    """The string matching rules of docs/records.md (key may end with "*")."""
    if key.endswith("*") and len(key) > 1:
        return full_fold(stored).startswith(full_fold(key[:-1]))
    if full_fold(key) != case_fold(key):
        return case_fold(stored) == case_fold(key)
    return full_fold(stored) == full_fold(key)


def shell_answers(qxindex, root, lines):
    """The output of each line of a `qxindex shell` session, in order."""
    cmd = [qxindex, "shell"] + (["--root", root] if root else [])
    out = subprocess.run(cmd, input="\n".join(lines).encode("utf-8"), stdout=subprocess.PIPE,
                         check=True).stdout.decode("utf-8")
    blocks = out.split("\n> ")[1:]
    return [b.split("\n", 1)[1] if "\n" in b else "" for b in blocks]


def list_of(answer):
    """The elements of a result list in a shell answer."""
    lines = answer.split("\n")
    for i, l in enumerate(lines):
        if l.endswith(" elements)"):
            n = int(l[l.index("(") + 1:l.index(" elements)")])
            return lines[i + 1:i + 1 + n]
    return []


def value_of(answer, name):
    for l in answer.split("\n"):
        if l.startswith(name + " = "):
            return l[len(name) + 3:]
    return None


def quoted(arg):
    return "'" + arg.replace("\\", "\\\\").replace("'", "\\'") + "'"


class Special:
    def __init__(self, sources):
        self.words = []  # (text, base, idl, content), word-list order
        for r in read_file(sources, "ALL_ADRESSE.IDXDP2"):
            self.words.append((r[0], int(r[1]), int(r[2]), int(r[3])))
        self.words.sort(key=lambda w: w[3])
        self.keywords = [(r[0],) + tuple(int(x) for x in r[1:])
                         for r in read_file(sources, "ALL_KEYWORD.IDXDP2")]
        self.chrono = [tuple(int(x) for x in r) for r in read_file(sources, "ALL_CHRONO.IDXDP2")]
        self.graphie = {(int(r[0]), int(r[1])): r[2]
                        for r in read_file(sources, "ALL_GRAPHIE.IDXDP2")}
        self.defs = {}
        for r in read_file(sources, "ALL_DEFGRAPHIE.IDXDP2"):
            self.defs.setdefault(int(r[0]), []).append(tuple(int(x) for x in r[1:]))
        self.labels = {(int(r[0]), int(r[1])): r[2] for r in read_file(sources, "ALL_LIBELLE.IDXDP2")}
        self.atlas = [(r[0], int(r[1])) for r in read_file(sources, "ALL_KEYWORD1.IDXDP2")]

    def by_position(self, pattern, option_length):
        out = []
        for text, base, idl, content in self.words:
            if (idl >> 8) & 0xFF == 7 or (idl & 0xFF) != option_length or len(text) < len(pattern):
                continue
            if all(c == "*" or matches(text[i], c) for i, c in enumerate(pattern)):
                out.append(content)
        return out

    def by_ends(self, begin, end, word_class):
        out = []
        for text, base, idl, content in self.words:
            if word_class is not None and (idl >> 8) & 0xFF != word_class:
                continue
            if begin and not full_fold(text).startswith(full_fold(begin)):
                continue
            if end and not full_fold(text).endswith(full_fold(end)):
                continue
            out.append(content)
        return out

    def names(self, begin, end, p, q, r, s):
        """The contents the name search must answer, and those it may: an
        article reached through several keywords holds the attributes of
        one of them (the union keeps one of equal senses), so it must be
        answered when all of them pass the criteria, may when one does."""
        senses = {}
        for text, base, idl, content, world, attrs, cat in self.keywords:
            if begin and not full_fold(text).startswith(full_fold(begin)):
                continue
            if end and not full_fold(text).endswith(full_fold(end)):
                continue
            senses.setdefault((base, content, idl), set()).add((attrs, cat))

        def passes(attrs, cat):
            locution, feminine, both = attrs & 0x04, attrs & 0x08, attrs & 0x10
            return ({0: not locution, 1: bool(locution), 2: True}.get(q, False) and
                    (p == 3 or both or (p == 0 and not feminine) or (p == 1 and feminine)) and
                    r <= cat <= s)
        required, allowed, last = [], [], None
        for article in sorted(senses):
            # An element whose identifier repeats the one kept before goes.
            if last is not None and article[2] == last:
                continue
            last = article[2]
            ok = [passes(a, c) for a, c in senses[article]]
            if all(ok):
                required.append(article)
            if any(ok):
                allowed.append(article)
        return required, allowed

    def years(self, y):
        return "".join("%d|" % i for i in sorted({c[2] for c in self.chrono if c[0] <= y <= c[1]}))

    def definitions(self, word):
        found = sorted((w[1], w[3], w[2]) for w in self.words if matches(w[0], word.lower()))
        if not found:
            return "|_|"
        defs = sorted(set((b, c, i) for b, i, c in self.defs.get(found[0][1], [])))
        part = "".join("%d_%d_%d|" % (i, c, b) for b, c, i in defs)
        labels = ""
        for b, c, i in defs:
            record = self.labels.get((b, c), "pas de Libellé")
            labels += label_item(record, i)
        return part + "|_|" + labels

    def atlas_ids(self, words, ops):
        sets = [{i for t, i in self.atlas if matches(t, w)} for w in words]
        return fold(sets, ops)


def label_item(record, selector):
    """DecodeLibelle(record, selector, withNumber true) for sound records."""
    if "\x03" not in record:
        return "%s|0|" % record
    if "\x07" not in record:
        w, label = record.split("\x03", 1)
        return "%s|%d|" % (label, int(w or 0))
    parts = record.split("\x03")
    keys = [int(k) for k in parts[1].split("\x07") if k]
    numbers = [int(k) for k in parts[2].split("\x07") if k]
    texts = parts[3].split("\x07")
    k = keys.index(selector) if selector in keys else 0
    return "%s|%d|" % (texts[k] if k < len(texts) else "", numbers[k] if k < len(numbers) else 0)


class Between(list):
    """An answer in set order that holds every required article and only
    allowed ones; equal to any other such answer."""

    def __init__(self, got, required, allowed):
        super().__init__(got)
        self.required, self.allowed = required, allowed

    def __eq__(self, other):
        a = set(self.allowed)
        return (all(x in a for x in self) and set(self.required) <= set(self) and
                [x for x in self.allowed if x in set(self)] == list(self))

    __hash__ = None


def check_special(qxindex, sources, root):
    sp = Special(sources)
    if not sp.words:
        print("pas de liste de mots dans les sources : recherches spécialisées non vérifiées")
        return 0
    cases = []  # (title, shell line, how to read the answer, expected)
    contents = lambda a: [int(e.split("|")[2]) for e in list_of(a)]
    articles = lambda a: [(int(e.split("|")[4]), int(e.split("|")[2]), int(e.split("|")[1]))
                          for e in list_of(a)]
    for pattern in ("*a***", "c*e*a*", "****s", "*é*é"):
        cases.append(("SearchByPosition « %s »" % pattern,
                      "SearchByPosition %s |0_%d" % (quoted(pattern), len(pattern)), contents,
                      sp.by_position(pattern, len(pattern))))
    for begin, end, cls in (("anti", "ment", None), ("", "tion", 1), ("CHEV", "", 2)):
        option = "" if cls is None else "|1_%d" % cls
        cases.append(("SearchByDebFin « %s » « %s » %s" % (begin, end, option),
                      "SearchByDebFin %s %s %s" % (quoted(begin), quoted(end), quoted(option)),
                      contents, sp.by_ends(begin, end, cls)))
    for begin, end, crit in (("", "ville", (3, 2, 7, 7)), ("jean", "", (3, 1, 0, 255)),
                             ("", "ette", (1, 0, 0, 255)), ("", "", (0, 1, 3, 3))):
        required, allowed = sp.names(begin, end, *crit)
        cases.append(("RechercheName « %s » « %s » %s" % (begin, end, "|".join(map(str, crit))),
                      "RechercheName %s %s %s" % (quoted(begin), quoted(end),
                                                  "|".join(map(str, crit))),
                      lambda a, req=required, ok=allowed: Between(articles(a), req, ok),
                      Between(required, required, allowed)))
    for y in (1990, 2005, 1789):
        cases.append(("RechercheChrono %d" % y, "RechercheChrono %d" % y,
                      lambda a: value_of(a, "a_tResultat"), sp.years(y)))
    for word in ("chevaux", "CHEVAL", "pomme de terre", "xylophonique"):
        cases.append(("SearchDefGraphie « %s »" % word, "SearchDefGraphie %s" % quoted(word),
                      lambda a: value_of(a, "a_pbstrListDefGraphie"), sp.definitions(word)))
    picked = sp.words[::max(1, len(sp.words) // 5)][:5]
    cases.append(("SearchGraphie de 5 mots",
                  "SearchGraphie %s %s 5" % ("".join("%d|" % w[3] for w in picked),
                                             quoted("".join(chr(w[1] + 1) for w in picked))),
                  lambda a: value_of(a, "a_pbstrtstrListeLibelle"),
                  "".join(label_item(sp.graphie.get((w[1], w[3]), "No Graphie"), 0)
                          for w in picked)))
    answers = shell_answers(qxindex, root, [c[1] for c in cases])
    problems = 0
    for (title, _, read, want), answer in zip(cases, answers):
        got = read(answer)
        ok = got == want
        n = len(got) if isinstance(got, list) else len(got or "")
        print("%-44s %6d %s : %s" % (title, n, "éléments" if isinstance(got, list) else "octets",
                                     "ok" if ok else "DIFFÉRENCES"))
        if not ok:
            problems += 1
            print("    obtenu %r\n    attendu %r" % (str(got)[:200], str(want)[:200]))
    # The atlas, through its verb: words and operators as the converter
    # gives them, the pivot's own entries added.
    for text, pivot, words, ops in (("Rennes", "Rennes", ["Rennes"], []),
                                    ("Ille-et-Vilaine et commune", "Ille-et-Vilaine et commune",
                                     ["Ille-et-Vilaine", "commune"], [AND])):
        out = run(qxindex, root, "atlas", text, "--limit", "0")
        got = sorted(int(l.split()[1]) for l in out.split("\n")
                     if l[:3].strip().isdigit() and l[3:5] == "  ")
        want = sp.atlas_ids(words, ops) | {i for t, i in sp.atlas if matches(t, pivot)}
        ok = got == sorted(want)
        print("%-44s %6d entrées : %s" % ("atlas « %s »" % text, len(got),
                                          "ok" if ok else "DIFFÉRENCES"))
        problems += not ok
    return problems


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("qxindex")
    p.add_argument("sources")
    p.add_argument("--root", default="")
    p.add_argument("--distance", type=int, default=5,
                   help="the installation's PROXIMITE_FT (5, as qxindex setup writes it)")
    args = p.parse_args(argv)
    failures = check(args.qxindex, args.sources, args.root)
    failures += check_fulltext(args.qxindex, args.sources, args.root, args.distance)
    failures += check_plain(args.qxindex, args.sources, args.root)
    failures += check_special(args.qxindex, args.sources, args.root)
    if failures:
        print("%d requête(s) en désaccord" % failures)
        return 1
    print("toutes les réponses sont conformes aux sources")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
