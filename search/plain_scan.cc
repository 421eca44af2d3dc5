// The scan path of the plain searches: the query language, the entry
// tests and the result builder (search/plain_scan.h).
#include "search/plain_scan.h"

#include <qx/memory.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>

#include "gauge/jauge.h"
#include "platform/gdi/gdi.h"
#include "records/fold.h"
#include "engine/paged/index_names.h"
#include "results/element.h"

namespace qx::search::detail {

namespace {

constexpr char kSection = '\xA7';   // "§": whole-word term
constexpr char kCurrency = '\xA4';  // "¤": a space inside a term, or an exact bound

constexpr uint32_t kTerme = 0x08;
constexpr uint32_t kDebutJoker = 0x10;  // "*term"
constexpr uint32_t kFinJoker = 0x20;    // "term*"
constexpr uint32_t kEt = 0x01;
constexpr uint32_t kOu = 0x02;
constexpr uint32_t kJoker = 0x20;       // a lone "*"

bool EgalSansCasse(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (qx::records::FoldCase(static_cast<BYTE>(a[i])) !=
        qx::records::FoldCase(static_cast<BYTE>(b[i])))
      return false;
  return true;
}

// Every occurrence of `t` in `l` (case-sensitive), as positions, until
// `accept` takes one.
template <class Accept>
bool UneOccurrence(std::string_view l, std::string_view t, Accept&& accept) {
  if (t.empty()) return accept(size_t{0});
  const char* base = l.data();
  size_t from = 0;
  while (from + t.size() <= l.size()) {
    const void* hit = memmem(base + from, l.size() - from, t.data(), t.size());
    if (!hit) return false;
    size_t p = static_cast<size_t>(static_cast<const char*>(hit) - base);
    if (accept(p)) return true;
    from = p + 1;
  }
  return false;
}

bool FinDeMot(char c) { return c == ' ' || c == '\'' || c == '-'; }

bool Separateur(char c) {
  return std::string_view(" '-,;.()!?").find(c) != std::string_view::npos;
}

// "[lo;hi] ..." or "[v] ...": the bounds a "VALEUR" label holds. False when
// the label lacks "[" or "]".
struct Bornes {
  bool plage = false;
  int32_t lo = 0, hi = -2000000000;
};

// Reads a decimal integer as sscanf's %d does at `*s` (blanks, sign,
// digits; saturating), advancing *s; false when there is no digit.
bool LitEntier(std::string_view text, size_t* s, int32_t* v) {
  size_t i = *s;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
    ++i;
  size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  *v = qx::results::ParseInt(text.substr(start, i - start));
  *s = i;
  return true;
}

bool LitBornes(std::string_view label, Bornes* b) {
  size_t open = label.find('[');
  size_t close = label.find(']');
  if (open == std::string_view::npos || close == std::string_view::npos) return false;
  std::string text(label.substr(0, close));
  if (open < text.size()) text[open] = ' ';
  b->plage = text.find(';') != std::string::npos;
  size_t s = 0;
  if (!LitEntier(text, &s, &b->lo)) return true;
  if (b->plage && s < text.size() && text[s] == ';') {
    ++s;
    LitEntier(text, &s, &b->hi);
  }
  return true;
}

bool ValeurRepond(const Bornes& b, int32_t v, bool exact) {
  if (!b.plage) return v == b.lo;
  const int32_t lo = b.lo, hi = b.hi;
  if (lo == 0 && hi == 0) return false;
  if (exact) {
    if (lo == 0) return v == hi;
    if (hi == 0) return v == lo;
    return v == lo || v == hi;
  }
  if (lo == 0) return v <= hi;
  if (hi == 0) return v <= lo;
  return lo <= v && v <= hi;
}

bool TesteValeur(const RequeteScan& q, std::string_view label) {
  Bornes b;
  if (!LitBornes(label, &b)) return false;
  for (size_t k = 0; k < q.values.size(); ++k)
    if (ValeurRepond(b, q.values[k], q.exact[k])) return true;
  return false;
}

}  // namespace

std::string ElementEntree(std::string_view label, uint32_t n1, uint32_t n2, uint32_t n3, int base,
                          bool liste) {
  std::string e(label);
  std::replace(e.begin(), e.end(), '|', '/');
  char numbers[80];
  std::snprintf(numbers, sizeof numbers, "|%u|%u|%u|%d|%d", n1, n2, n3, base, liste ? 1 : 0);
  return e + numbers;
}

RequeteScan LitRequeteScan(const std::string& search, bool valeur) {
  RequeteScan q;
  std::vector<std::string>& terms = q.terms;
  std::vector<uint32_t>& codes = q.codes;
  size_t start = 0;
  while (start < search.size()) {
    size_t end = search.find(' ', start);
    if (end == std::string::npos) end = search.size();
    std::string token = search.substr(start, end - start);
    start = end + 1;
    if (token.empty()) continue;  // consecutive spaces make no token
    // A lone "*" is the wildcard code wherever it stands ("* pomme": the
    // term " pomme" ending a word); the operators need a term before them
    // ("ET pomme" is one phrase).
    if (token == "*") {
      codes.push_back(kJoker);
    } else if (!terms.empty() && (token == "ET" || token == "AND")) {
      codes.push_back(kEt);
    } else if (!terms.empty() && (token == "OU" || token == "OR")) {
      codes.push_back(kOu);
    } else {
      uint32_t code = kTerme;
      if (token[0] == '*') {
        token.erase(0, 1);
        code |= kDebutJoker;
      } else if (token.back() == '*') {
        token.pop_back();
        code |= kFinJoker;
      }
      codes.push_back(code);
    }
    const size_t n = codes.size();
    if (n > 1 && codes[n - 2] == kJoker) {
      if (codes[n - 1] == kTerme) {  // "* term": the term ends a word
        terms.push_back(" " + token);
        codes[n - 1] |= kDebutJoker;
        codes.erase(codes.begin() + static_cast<std::ptrdiff_t>(n - 2));
      }
    } else if (n > 1 && codes[n - 1] == kJoker) {
      if (codes[n - 2] == kTerme) {  // "term *": labels beginning with "term "
        codes[n - 2] = kTerme | kFinJoker;
        terms.back() += ' ';
        codes.pop_back();
      }
    } else if (codes[n - 1] & kTerme) {
      terms.push_back(token);
      // A run of plain words at the start is one phrase.
      if (codes.size() >= 2 && codes[0] == kTerme && codes[1] == kTerme && terms.size() >= 2) {
        terms[0] += " " + terms[1];
        terms.erase(terms.begin() + 1);
        codes.erase(codes.begin() + 1);
      }
    }
  }
  if (terms.empty()) {  // an empty search lists every entry
    terms.emplace_back();
    codes.push_back(kTerme | kFinJoker);
  }
  size_t k = 0;
  for (std::string& t : terms) {
    if (k < codes.size() && !(codes[k] & kTerme)) ++k;
    uint32_t code = k < codes.size() ? codes[k] : kTerme;
    ++k;
    Mode m;
    if (code & kDebutJoker) {
      m = Mode::kFinDeMot;
    } else if (code & kFinJoker) {
      m = Mode::kPrefixe;
    } else if (t.find(kSection) != std::string::npos) {
      t.erase(std::remove(t.begin(), t.end(), kSection), t.end());
      m = Mode::kMotEntier;
    } else {
      m = Mode::kExact;
    }
    q.modes.push_back(m);
  }
  q.et = codes.size() >= 2 && (codes[1] & kEt);
  q.valeur = valeur;
  if (valeur) {
    for (std::string& t : terms) {
      bool exact = !t.empty() && t.back() == kCurrency;
      if (exact) t.pop_back();
      q.values.push_back(qx::results::ParseInt(t));
      q.exact.push_back(exact);
    }
  }
  for (std::string& t : terms) std::replace(t.begin(), t.end(), kCurrency, ' ');
  return q;
}

RequeteScan RequeteExacte(const std::string& term) {
  RequeteScan q;
  q.terms.push_back(term);
  q.codes.push_back(kTerme);
  q.modes.push_back(Mode::kExact);
  return q;
}

bool Teste(const RequeteScan& q, size_t j, std::string_view l) {
  if (q.valeur) return TesteValeur(q, l);
  std::string_view t = q.terms[j];
  switch (q.modes[j]) {
    case Mode::kFinDeMot:
      return UneOccurrence(l, t, [&](size_t p) {
        size_t e = p + t.size();
        return e == l.size() || FinDeMot(l[e]);
      });
    case Mode::kPrefixe:
      return l.size() >= t.size() && EgalSansCasse(l.substr(0, t.size()), t);
    case Mode::kExact:
      return EgalSansCasse(l, t);
    case Mode::kMotEntier:
      return UneOccurrence(l, t, [&](size_t p) {
        size_t e = p + t.size();
        return (p == 0 || Separateur(l[p - 1])) && (e == l.size() || Separateur(l[e]));
      });
  }
  return false;
}

namespace {

// The gauge of a scan: shown when the manager asks for it.
class JaugeRecherche {
 public:
  JaugeRecherche(IndexManager& m, size_t parts) {
    if (m.jaugeRecherche == 1)
      gauge_.emplace(8, static_cast<LONG>(parts), "Recherche ...", m.guiPath, "Vantelis");
  }
  void Avance(size_t done) {
    if (gauge_) (*gauge_)->SetPosition(static_cast<LONG>(done));
  }

 private:
  std::optional<qx::gauge::ShownGauge> gauge_;
};

uint64_t Cle(uint32_t n1, uint32_t n2) { return (uint64_t(n1) << 24) | n2; }

// The next occurrence of a term that must occur in the label (modes "ends
// a word" and "whole word") in the whole expanded block, found ahead of the
// walk: an entry whose label holds no occurrence is not tested at all. The
// search only moves forward, so a part costs one pass of the searcher
// whatever the number of entries, and nothing is stored.
class Occurrences {
 public:
  Occurrences(std::string_view term, const char* begin, const char* end)
      : term_(term), end_(end), next_(begin) {}
  // The first occurrence that starts at or after `from` (the block's end
  // when there is none).
  const char* Prochaine(const char* from) {
    if (next_ < from) {
      const void* hit = memmem(from, static_cast<size_t>(end_ - from), term_.data(), term_.size());
      next_ = hit ? static_cast<const char*>(hit) : end_;
    }
    return next_;
  }
  // True when an occurrence starts inside [from, to).
  bool Dans(const char* from, const char* to) { return Prochaine(from) < to; }

 private:
  std::string_view term_;
  const char* end_;
  const char* next_;
};

size_t Taille(HGLOBAL h) { return h ? GlobalSize(h) : 0; }

}  // namespace

bool ConstruitResultats(IndexManager& manager, IndexRecordArray& parts, const RequeteScan& q,
                        std::vector<std::string>* elements) {
  elements->clear();
  const size_t nTerms = q.terms.size();
  const bool et = q.et && nTerms >= 2;
  // AND query: the hits of the first term with their keys; the other terms
  // only need the keys of their hits, which are found whatever the order
  // of the entries (a set, not a search over the stored order).
  std::vector<std::pair<uint64_t, std::string>> first;
  std::vector<std::unordered_set<uint64_t>> others(et ? nTerms - 1 : 0);
  JaugeRecherche gauge(manager, parts.size());
  size_t done = 0;
  for (auto& part : parts) {
    IndexBaseRecord& r = *part;
    if (!r.expanded && !manager.decompressor) return false;
    IndexManager::PartInUse use(manager, r);
    if (const BYTE* data = use.data()) {
      const int base = r.base;
      const bool liste = r.typeName == qx::names::kIndexSecondaireListe;
      const char* begin = reinterpret_cast<const char*>(data);
      const char* end = begin + r.expandedSize;
      std::vector<std::unique_ptr<Occurrences>> ahead(nTerms);
      for (size_t j = 0; j < nTerms && !q.valeur; ++j)
        if ((q.modes[j] == Mode::kFinDeMot || q.modes[j] == Mode::kMotEntier) &&
            !q.terms[j].empty())
          ahead[j] = std::make_unique<Occurrences>(q.terms[j], begin, end);
      // Entry e answers term j: its element joins the answer, or, with "et",
      // the first term's candidates or the keys of term j.
      auto answers = [&](const Entree& e, size_t j) {
        if (!et)
          elements->push_back(ElementEntree(e.label, e.n1, e.n2, e.n3, base, liste));
        else if (j == 0)
          first.emplace_back(Cle(e.n1, e.n2), ElementEntree(e.label, e.n1, e.n2, e.n3, base, liste));
        else
          others[j - 1].insert(Cle(e.n1, e.n2));
      };
      auto visit = [&](const Entree& e) {
        if (q.valeur) {
          // A "VALEUR" entry that holds any of the values answers every term.
          if (!TesteValeur(q, e.label)) return true;
          for (size_t j = 0; j < nTerms; ++j) answers(e, j);
          return true;
        }
        for (size_t j = 0; j < nTerms; ++j) {
          if (ahead[j] && !ahead[j]->Dans(e.label.data(), e.label.data() + e.label.size()))
            continue;
          if (!Teste(q, j, e.label)) continue;
          answers(e, j);
        }
        return true;
      };
      bool allAhead = !q.valeur && nTerms > 0;
      for (const auto& a : ahead) allAhead = allAhead && a;
      if (!allAhead) {
        ParcourtEntrees(data, r.expandedSize, visit);
      } else {
        // Every term must occur in the label: only the entries that hold an
        // occurrence are read and tested, the others are only stepped over.
        const size_t size = r.expandedSize;
        size_t pos = 0;
        uint32_t ordinal = 0;
        while (pos < size) {
          const char* next = end;
          for (const auto& a : ahead) next = std::min(next, a->Prochaine(begin + pos));
          if (next == end) break;
          const size_t target = static_cast<size_t>(next - begin);
          size_t nul = FinLibelle(data, size, pos);
          while (size - nul >= 10 && target >= nul + 10) {
            pos = nul + 10;
            ++ordinal;
            nul = FinLibelle(data, size, pos);
          }
          if (size - nul < 10) break;
          if (target < nul) visit(LitEntree(data, pos, nul, ordinal));
          pos = nul + 10;
          ++ordinal;
        }
      }
      manager.TrackPeak(static_cast<int32_t>(
          std::min<size_t>(Taille(r.compressed) + Taille(r.expanded), INT32_MAX)));
    }
    gauge.Avance(++done);
  }
  if (et) {
    for (auto& [key, element] : first) {
      bool everywhere = true;
      for (const auto& set : others) everywhere = everywhere && set.count(key) > 0;
      if (everywhere) elements->push_back(std::move(element));
    }
  }
  return true;
}

bool RechercheScan(IndexManager& manager, IndexRecordArray& parts, const std::string& indexName,
                   const std::string& search, std::vector<std::string>* elements) {
  DWORD start = GetTickCount();
  RequeteScan q = LitRequeteScan(search, indexName == qx::names::kValeur);
  bool ok = ConstruitResultats(manager, parts, q, elements);
  manager.timeToSearch = static_cast<int32_t>(GetTickCount() - start);
  return ok;
}

}  // namespace qx::search::detail
