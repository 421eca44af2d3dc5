"""The full text of the sample's contents (docs/sample.md, "Full text"):
every word of every content's text (Content.text) with its position, in
three indexes, and the texts themselves for the benchmarks.

  KEYWORD_FT      word (letter case folded) -> word identifier
  KEYWORD_FT_INV  the same word written backwards -> the same identifier
  OCCURRENCE_FT   word identifier -> occurrence: base, position, content

and OUT_DIR/texts.txt: one line per content, "base TAB content TAB text"
(UTF-8), the text with its tabs and line ends made blanks.

Words are read as the query converter reads a request
(docs/query-language.md): Windows-1252 letters and digits, a hyphen
between two of them and an apostrophe inside a word belong to the word, an
elided article is cut ("l'État" gives "État"), a trailing apostrophe is
dropped, and everything else separates words. Stop words are words too:
positions count every word, 1 for the first word of a content.
"""

import os

MAX_TEXT = 255

# Windows-1252 letters beyond A-Z and a-z (records/convert.cc).
_EXTRA_LETTERS = {0x83, 0x8A, 0x8C, 0x8E, 0x9A, 0x9C, 0x9E, 0x9F, 0xAA, 0xB5, 0xBA}
_APOSTROPHES = set("'’‘´`")
_HYPHENS = set("-–")
_ELISIONS = {"l", "d", "j", "m", "n", "s", "t", "c", "qu", "lorsqu", "puisqu", "jusqu"}


def _cp1252(ch):
    try:
        return ch.encode("cp1252")[0]
    except UnicodeEncodeError:
        return None


def _word_char(ch):
    if ch.isascii():
        return ch.isalnum()
    b = _cp1252(ch)
    return b is not None and (b in _EXTRA_LETTERS or (b >= 0xC0 and b not in (0xD7, 0xF7)))


def case_fold(text):
    """The case fold of docs/records.md."""
    out = []
    for ch in text:
        if "A" <= ch <= "Z" or ("\xc0" <= ch <= "\xde" and ch != "\xd7"):
            out.append(chr(ord(ch) + 0x20))
        else:
            out.append({"Š": "š", "Œ": "œ", "Ž": "ž", "Ÿ": "ÿ"}.get(ch, ch))
    return "".join(out)


def words(text):
    """The words of a text, in order, as the query converter cuts a request."""
    out = []
    n = len(text)
    i = 0
    while i < n:
        if not _word_char(text[i]):
            i += 1
            continue
        w = []
        j = i
        while j < n:
            c = text[j]
            if _word_char(c):
                w.append(c)
                j += 1
            elif c in _HYPHENS and j + 1 < n and _word_char(text[j + 1]):
                w.append("-")
                j += 1
            elif c in _APOSTROPHES:
                w.append("'")
                j += 1
                if not (j < n and _word_char(text[j])):
                    break
            else:
                break
        i = j
        word = "".join(w)
        apo = word.find("'")
        if apo >= 0 and case_fold(word[:apo]) in _ELISIONS:
            word = word[apo + 1:]
        word = word.rstrip("'")
        if word:
            out.append(word)
    return out


class FullText:
    """The words of every content: identifiers and occurrences."""

    def __init__(self, sample):
        occurrences = []  # (word, base, position, content)
        vocabulary = set()
        for b in sample.bases:
            for c in b.contents:
                for position, w in enumerate(words(c.text), 1):
                    w = case_fold(w)
                    if len(w.encode("cp1252")) > MAX_TEXT:
                        continue  # no index entry holds it; it still takes its place
                    vocabulary.add(w)
                    occurrences.append((w, c.base, position, c.number))
        # Identifiers in the words' order, so that the words a prefix
        # answers have neighbouring identifiers.
        self.ids = {w: i + 1 for i, w in enumerate(sorted(vocabulary, key=_entry_order))}
        self.occurrences = occurrences


_PLAIN = {}
for _chars, _p in (("àáâãäå", "a"), ("æ", "ae"), ("ç", "c"), ("èéêë", "e"), ("ìíîï", "i"),
                   ("ð", "d"), ("ñ", "n"), ("òóôõöø", "o"), ("ùúûü", "u"), ("ýÿ", "y"),
                   ("þ", "th"), ("ß", "ss"), ("œ", "oe"), ("š", "s"), ("ž", "z"), ("ƒ", "f")):
    for _ch in _chars:
        _PLAIN[_ch] = _p


def _full_fold(text):
    return "".join(_PLAIN.get(ch, ch) for ch in case_fold(text))


def _entry_order(w):
    return (_full_fold(w).encode("cp1252"), w.encode("cp1252"))


def _fulltext(sample):
    if not hasattr(sample, "fulltext"):
        sample.fulltext = FullText(sample)
    return sample.fulltext


def index_keyword_ft(sample):
    return sorted((w, i) for w, i in _fulltext(sample).ids.items())


def index_keyword_ft_inv(sample):
    return sorted((w[::-1], i) for w, i in _fulltext(sample).ids.items())


def index_occurrence_ft(sample):
    ft = _fulltext(sample)
    return [(ft.ids[w], base, position, content)
            for w, base, position, content in ft.occurrences]


SOURCES = [
    ("ALL_KEYWORD_FT.IDXDP2", "paged chaine id", index_keyword_ft),
    ("ALL_KEYWORD_FT_INV.IDXDP2", "paged chaine id", index_keyword_ft_inv),
    ("ALL_OCCURRENCE_FT.IDXDP2", "paged id article", index_occurrence_ft),
]


def write(sample, out_dir):
    """OUT_DIR/texts.txt: the texts the full-text indexes were made from."""
    with open(os.path.join(out_dir, "texts.txt"), "w", encoding="utf-8", newline="\n") as fh:
        for b in sample.bases:
            for c in b.contents:
                text = " ".join(c.text.replace("\t", " ").replace("\r", " ").split("\n"))
                fh.write("%d\t%d\t%s\n" % (c.base, c.number, text))
