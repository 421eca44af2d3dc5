// Keyword paging over the non-paged "KEYWORD" index (search/motsclefs.h).
// Its parts hold entries "label 0x00 n1 n2 n3" (search/plain_scan.h) in
// keyword order, one entry per keyword and article; a keyword's entries
// follow each other.
//
// SearchKeyword keeps nothing between calls: per part, the last n distinct
// keywords before the part's first match and the n + 1 distinct keywords
// from the match on are all that a page of n before and n after can take
// from that part, so that is what is kept, whatever n.
#include "search/motsclefs.h"

#include <qx/memory.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string_view>

#include "gauge/jauge.h"
#include "platform/com/bstr_util.h"
#include "platform/gdi/gdi.h"
#include "platform/text/text.h"
#include "records/fold.h"
#include "search/internal.h"
#include "search/plain_scan.h"

namespace qx::search {

using namespace detail;
using qx::com::AnsiToBstr;
using qx::com::BstrToAnsi;
using qx::records::CompareFrench;
using qx::records::StartsFolded;

namespace {

// Bases whose keywords are never listed: any base whose name is part of
// this text.
constexpr std::string_view kBasesExclues = "ATLAS FILM OEUVRE QUARTELIA";
constexpr char kNbsp[] = "&nbsp;";

bool EgalSansCasse(std::string_view a, std::string_view b) {
  return qx::text::CompareNoCase(a, b) == 0;
}

bool Exclue(const IndexManager& m, BYTE base) {
  std::string name = base < m.baseNames.size() ? qx::text::Upper(m.baseNames[base]) : "";
  return kBasesExclues.find(name) != std::string_view::npos;
}

// The base's name, upper-cased in the manager's list (which keeps it so).
void NomEnCapitales(IndexManager& m, BYTE base) {
  if (base >= m.baseNames.size()) return;
  std::string up = qx::text::Upper(m.baseNames[base]);
  if (up != m.baseNames[base]) m.baseNames[base] = up;
}

// A keyword the table takes: one word, no "&nbsp;".
bool MotSimple(std::string_view label) {
  return label.find(' ') == std::string_view::npos &&
         label.find(kNbsp) == std::string_view::npos;
}

// The parts of "KEYWORD", loaded for all bases when they are not (and
// kept); null when they cannot be loaded. The caller holds tablesMutex.
IndexRecordArray* PartiesKeyword(IndexManager& m) {
  auto it = m.loadedIndexes.find(names::kKeyword);
  if (it == m.loadedIndexes.end()) {
    IndexRecordArray parts;
    if (!m.LoadAllBases(names::kIndexPrimaire, names::kKeyword, &parts)) return nullptr;
    it = m.loadedIndexes.emplace(names::kKeyword, std::move(parts)).first;
  }
  return &it->second;
}

// Walks the expanded entries of a part (expanded here and left so).
template <class Visit>
void Parcourt(IndexManager& m, IndexBaseRecord& r, Visit&& visit) {
  if (!m.Expand(r)) return;
  const BYTE* data = static_cast<const BYTE*>(GlobalLock(r.expanded));
  if (!data) return;
  ParcourtEntrees(data, r.expandedSize, visit);
  GlobalUnlock(r.expanded);
}

const char* Texte(const IndexManager& m, const IndexManager::KeywordItem& item) {
  return static_cast<const char*>(m.keywordTextBlock) + item.text;
}

// Counts the table's keywords and their text size, once. False when
// "KEYWORD" cannot be loaded. The caller holds tablesMutex.
bool Compte(IndexManager& m) {
  if (m.keywordCount != 0) return true;
  IndexRecordArray* parts = PartiesKeyword(m);
  if (!parts) return false;
  int64_t count = 0, size = 0;
  for (auto& part : *parts) {
    if (Exclue(m, part->base)) continue;
    NomEnCapitales(m, part->base);
    std::string_view last;
    bool haveLast = false;
    Parcourt(m, *part, [&](const Entree& e) {
      if (!MotSimple(e.label) || (haveLast && EgalSansCasse(e.label, last))) return true;
      last = e.label;
      haveLast = true;
      ++count;
      size += static_cast<int64_t>(e.label.size()) + 1;
      return true;
    });
  }
  m.keywordCount = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
  m.keywordTextSize = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
  return true;
}

// Builds the keyword table with the gauge of the keyword paging. The
// caller holds tablesMutex.
void ConstruitTable(IndexManager& m) {
  HFONT font = qx::gauge::CreateGaugeFont(10);
  CJaugeWnd gauge(4, font, "Mots-cl\xE9s", m.guiPath);
  gauge.Create();
  auto step = [&](const char* text, LONG position) {
    gauge.LowerText() = text;
    gauge.SetPosition(position);
  };
  auto close = [&] {
    gauge.Destroy();
    if (font) DeleteObject(reinterpret_cast<HGDIOBJ>(font));
  };
  step("Chargement ...", 0);
  LONG loaded = 0;
  if (m.LoadIndex(names::kKeyword, &loaded) != S_OK) return close();
  step("S\xE9lection ...", 1);
  if (!Compte(m)) return close();
  step("Copie ...", 2);
  if (m.keywordTextBlock) {
    GlobalUnlock(m.keywordTextBlock);
    GlobalFree(m.keywordTextBlock);
    m.keywordTextBlock = nullptr;
  }
  m.keywordTable.clear();
  const size_t size = static_cast<size_t>(m.keywordTextSize);
  if (size > 0) {
    m.keywordTextBlock = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
    if (!m.keywordTextBlock) throw std::bad_alloc();
    GlobalLock(m.keywordTextBlock);
  }
  m.keywordTable.reserve(static_cast<size_t>(m.keywordCount));
  char* block = static_cast<char*>(m.keywordTextBlock);
  size_t used = 0;
  IndexRecordArray none;
  IndexRecordArray* parts = PartiesKeyword(m);
  for (auto& part : parts ? *parts : none) {
    if (Exclue(m, part->base)) continue;
    std::string_view last;
    bool haveLast = false;
    Parcourt(m, *part, [&](const Entree& e) {
      if (!MotSimple(e.label) || (haveLast && EgalSansCasse(e.label, last))) return true;
      if (used + e.label.size() + 1 > size) return false;  // never past the block
      last = e.label;
      haveLast = true;
      for (size_t i = 0; i < e.label.size(); ++i) block[used + i] = qx::text::ToUpper(e.label[i]);
      block[used + e.label.size()] = 0;
      m.keywordTable.push_back({static_cast<uint32_t>(used), part->base,
                                static_cast<int32_t>(e.n2)});
      used += e.label.size() + 1;
      return true;
    });
    if (part->expanded && part->compressed) {
      GlobalFree(part->expanded);
      part->expanded = nullptr;
    }
  }
  step("Tri ...", 3);
  std::sort(m.keywordTable.begin(), m.keywordTable.end(),
            [&](const IndexManager::KeywordItem& a, const IndexManager::KeywordItem& b) {
              return CompareFrench(Texte(m, a), Texte(m, b)) < 0;
            });
  step("Termin\xE9 ...", 4);
  m.UnloadIndex(names::kKeyword);
  close();
}

}  // namespace

HRESULT SearchKeyword(IndexManager& manager, BSTR searchBstr, LONG n, IQXResult3** result) {
  Set<IQXResult3*>(result, nullptr);
  const std::string s = BstrToAnsi(searchBstr);
  std::vector<std::string> page;
  HRESULT hr = S_OK;
  {
    std::lock_guard<std::recursive_mutex> lock(manager.tablesMutex);
    IndexRecordArray* parts = PartiesKeyword(manager);
    if (!parts) {
      hr = S_FALSE;
    } else if (n > 0) {
      const size_t count = static_cast<size_t>(n);
      std::vector<std::string> list;
      for (auto& part : *parts) {
        if (Exclue(manager, part->base)) continue;
        std::deque<std::string_view> before;  // the last `count` distinct keywords
        std::vector<std::string_view> after;  // from the match: count + 1 distinct
        bool matched = false;
        Parcourt(manager, *part, [&](const Entree& e) {
          if (!matched && StartsFolded(e.label, s)) matched = true;
          if (matched) {
            if (after.empty() || !EgalSansCasse(after.back(), e.label)) after.push_back(e.label);
            return after.size() <= count;
          }
          if (before.empty() || !EgalSansCasse(before.back(), e.label)) {
            before.push_back(e.label);
            if (before.size() > count) before.pop_front();
          }
          return true;
        });
        if (!matched) continue;
        NomEnCapitales(manager, part->base);
        if (after.size() > count + 1) after.pop_back();
        for (std::string_view k : after) list.emplace_back(k);
        for (std::string_view k : before) list.emplace_back(k);
      }
      std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
        return CompareFrench(a, b) < 0;
      });
      list.erase(std::unique(list.begin(), list.end(), EgalSansCasse), list.end());
      size_t m = 0;
      while (m < list.size() && !StartsFolded(list[m], s)) ++m;
      if (m < list.size()) {
        size_t first = m >= count ? m - count : 0;
        size_t last = std::min(list.size() - 1, m + std::min(count, list.size()));
        page.assign(list.begin() + static_cast<std::ptrdiff_t>(first),
                    list.begin() + static_cast<std::ptrdiff_t>(last + 1));
      }
    }
  }
  Rend(result, std::move(page));
  return hr;
}

HRESULT GetNbKeywordToSearch(IndexManager& manager, LONG* count) {
  Set<LONG>(count, 0);
  std::lock_guard<std::recursive_mutex> lock(manager.tablesMutex);
  if (!Compte(manager)) return S_FALSE;
  Set<LONG>(count, manager.keywordCount);
  return S_OK;
}

HRESULT SearchKeyword2(IndexManager& manager, BSTR searchBstr, LONG n, IQXResult3** keywords,
                       LONG* indice, IQXResult3** positions) {
  Set<IQXResult3*>(keywords, nullptr);
  Set<IQXResult3*>(positions, nullptr);
  Set<LONG>(indice, 0);
  const std::string s = BstrToAnsi(searchBstr);
  std::vector<std::string> texts, numbers;
  {
    std::lock_guard<std::recursive_mutex> lock(manager.tablesMutex);
    // Built once: when the table is still empty (GetNbKeywordToSearch may
    // have counted the keywords already, which must not keep it unbuilt).
    if (manager.keywordTable.empty()) ConstruitTable(manager);
    const auto& table = manager.keywordTable;
    if (!s.empty() && n > 0 && !table.empty()) {
      const size_t count = static_cast<size_t>(n);
      auto it = std::lower_bound(table.begin(), table.end(), s,
                                 [&](const IndexManager::KeywordItem& item, const std::string& key) {
                                   return qx::records::CompareFolded(Texte(manager, item), key) < 0;
                                 });
      if (it != table.end() && StartsFolded(Texte(manager, *it), s)) {
        const size_t m = static_cast<size_t>(it - table.begin());
        std::vector<size_t> picked{m};
        size_t prev = m;
        for (size_t i = m; i-- > 0 && picked.size() <= count;)
          if (!EgalSansCasse(Texte(manager, table[i]), Texte(manager, table[prev])))
            picked.push_back(prev = i);
        const size_t backward = picked.size();
        prev = m;
        for (size_t i = m + 1; i < table.size() && picked.size() - backward < count; ++i)
          if (!EgalSansCasse(Texte(manager, table[i]), Texte(manager, table[prev])))
            picked.push_back(prev = i);
        // The table is in keyword order: position order is keyword order.
        std::sort(picked.begin(), picked.end());
        Set<LONG>(indice, static_cast<LONG>(picked.front()));
        for (size_t p : picked) {
          texts.emplace_back(Texte(manager, table[p]));
          numbers.push_back(std::to_string(table[p].number) + "|" +
                            std::to_string(table[p].base));
        }
      }
    }
  }
  Rend(keywords, std::move(texts));
  Rend(positions, std::move(numbers));
  return S_OK;
}

}  // namespace qx::search
