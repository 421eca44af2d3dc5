#!/usr/bin/env python3
"""End-to-end check of the keyword search on the sample encyclopedia:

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


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("qxindex")
    p.add_argument("sources")
    p.add_argument("--root", default="")
    args = p.parse_args(argv)
    failures = check(args.qxindex, args.sources, args.root)
    failures += check_plain(args.qxindex, args.sources, args.root)
    if failures:
        print("%d requête(s) en désaccord" % failures)
        return 1
    print("toutes les réponses sont conformes aux sources")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
