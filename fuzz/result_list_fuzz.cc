// The result list CQXResult3 on arbitrary element strings: the bytes give
// two lists and a sequence of operations (Sort with any column list, AND,
// EXCLUDE, ADD, SORTEDAND, SORTEDADD, the de-duplications, RemoveAt,
// SetSize, SetElt, Dump). After each operation the list must be what the
// operation promises, computed here from the elements it started with
// through the element readers of results/element.h.
#include <qx/com.h>
#include <qx/comptr.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "platform/com/bstr_util.h"
#include "results/element.h"
#include "results/qxresult3.h"

using qx::fuzz::Require;
using Elements = std::vector<std::string>;

namespace {

using qx::com::ComPtr;

ComPtr<CQXResult3> NewList(const Elements& elts) {
  ComPtr<IQXResult3> list;
  Require(CQXResult3::CreateInstance(nullptr, IID_IQXResult3, list.PutVoid()) == S_OK,
          "a new list");
  for (const std::string& e : elts) {
    BSTR b = qx::com::AnsiToBstr(e);
    Require(list->AddElt(b) == S_OK, "AddElt");
    SysFreeString(b);
  }
  // The cast holds because CQXResult3::CreateInstance made the object; the class pointer is needed
  // for elements() and SortColumns. Detach then Adopt moves the single reference from one pointer
  // to the other.
  return ComPtr<CQXResult3>::Adopt(static_cast<CQXResult3*>(list.Detach()));
}

// Two elements count as the same content when these keys are equal, whatever else differs in their
// strings. AND, EXCLUDE, SORTEDAND and ExcludeDoublonContent are all judged by it.
uint64_t Key(const std::string& e) { return qx::results::ContentKey(qx::results::ParseElement(e)); }

// Reads a column list as Sort is expected to: empty pieces and numbers below 1 are dropped, so
// "5;3;" and ";5;0;3" both give {5, 3}.
std::vector<int> Columns(const std::string& list) {
  std::vector<int> cols;
  std::vector<std::string> pieces;
  size_t start = 0;
  // The bound includes list.size() so that a last piece without a semicolon is read too; start
  // then becomes size + 1 and ends the loop.
  while (start <= list.size()) {
    size_t semi = list.find(';', start);
    if (semi == std::string::npos) semi = list.size();
    if (semi > start) {
      int c = qx::results::ParseInt(std::string_view(list).substr(start, semi - start));
      if (c >= 1) cols.push_back(c);
    }
    start = semi + 1;
  }
  return cols;
}

// <0, 0, >0 as x sorts before, with, after y on the columns.
int CompareOn(const std::vector<int>& cols, const std::string& x, const std::string& y) {
  // The first column that differs decides. An empty column list makes every pair equal, so the
  // stable sort leaves the order as it was.
  for (int c : cols) {
    if (c == 1) {
      int r = qx::results::TextColumn(x).compare(qx::results::TextColumn(y));
      if (r) return r;
    } else {
      int32_t a = qx::results::IntColumn(x, c), b = qx::results::IntColumn(y, c);
      // Compared rather than subtracted, since the difference of two int32_t values can overflow.
      if (a != b) return a < b ? -1 : 1;
    }
  }
  return 0;
}

// The stable sort Sort promises, computed with the element readers.
Elements Sorted(Elements e, const std::vector<int>& cols) {
  std::stable_sort(e.begin(), e.end(), [&](const std::string& x, const std::string& y) {
    return CompareOn(cols, x, y) < 0;
  });
  return e;
}

// Calls keep once per element, in list order. The de-duplication cases rely on this, as their
// predicates remember what they have already seen.
template <class Keep>
Elements Filter(const Elements& e, Keep keep) {
  Elements out;
  for (const std::string& s : e)
    if (keep(s)) out.push_back(s);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::Input in(data, size);
  Elements a0, b0;
  for (int n = in.Byte() % 24; n > 0; --n) a0.push_back(in.Text(40));
  for (int n = in.Byte() % 24; n > 0; --n) b0.push_back(in.Text(40));
  ComPtr<CQXResult3> a = NewList(a0);
  ComPtr<CQXResult3> b = NewList(b0);
  const std::vector<int> contentOrder{5, 3};

  for (int step = 0; step < 12 && !in.empty(); ++step) {
    // Taken from the lists and not from a0 and b0, because a string may change on its way through
    // a BSTR.
    const Elements before = a->elements();
    const Elements other = b->elements();
    // Collected before the operation runs. A sort only reorders the other list, so the set still
    // holds after AND or SortColumns has sorted it.
    std::set<uint64_t> otherKeys;
    for (const std::string& o : other) otherKeys.insert(Key(o));
    Elements expect;
    HRESULT want = S_OK;
    HRESULT hr = S_OK;
    switch (in.Byte() % 16) {
      case 0: {
        const std::string list = in.Text(16);
        BSTR cols = qx::com::AnsiToBstr(list);
        hr = a->Sort(cols);
        SysFreeString(cols);
        expect = Sorted(before, Columns(list));
        break;
      }
      // AND sorts both lists by columns 5 and 3 as a side effect, so both orders are checked.
      // Repeated matches in this list all stay.
      case 1:
        hr = a->AND(b.Get());
        expect = Filter(Sorted(before, contentOrder),
                        [&](const std::string& s) { return otherKeys.count(Key(s)) > 0; });
        Require(b->elements() == Sorted(other, contentOrder), "AND sorts the other list");
        break;
      // Unlike AND, EXCLUDE must leave the survivors in their original order.
      case 2:
        hr = a->EXCLUDE(b.Get());
        expect = Filter(before, [&](const std::string& s) { return otherKeys.count(Key(s)) == 0; });
        break;
      case 3:
        hr = a->ADD(b.Get());
        expect = before;
        expect.insert(expect.end(), other.begin(), other.end());
        break;
      case 4: {
        // Both sorted first: the sorted operations' precondition.
        a->SortColumns("5;3;");
        b->SortColumns("5;3;");
        // Read after the sorts: the expected merge starts from the sorted lists, not from before
        // and other.
        const Elements sa = a->elements(), sb = b->elements();
        hr = a->SORTEDADD(b.Get());
        expect = sa;
        expect.insert(expect.end(), sb.begin(), sb.end());
        expect = Sorted(expect, contentOrder);  // ties: this list's first, each in its order
        break;
      }
      case 5: {
        a->SortColumns("5;3;");
        b->SortColumns("5;3;");
        const Elements sa = a->elements();
        hr = a->SORTEDAND(b.Get());
        expect = Filter(sa, [&](const std::string& s) { return otherKeys.count(Key(s)) > 0; });
        break;
      }
      // Three de-duplications follow, by whole string, by content key and by idl. In each,
      // insert(...).second is true for the first occurrence only, so that one is kept in its
      // place.
      case 6: {
        hr = a->ExcludeDoublon();
        std::set<std::string> seen;
        expect = Filter(before, [&](const std::string& s) { return seen.insert(s).second; });
        break;
      }
      case 7: {
        hr = a->ExcludeDoublonContent();
        std::set<uint64_t> seen;
        expect = Filter(before, [&](const std::string& s) { return seen.insert(Key(s)).second; });
        break;
      }
      case 8: {
        hr = a->ExcludeDoublonIDL();
        std::set<int32_t> seen;
        expect = Filter(before, [&](const std::string& s) {
          return seen.insert(qx::results::ParseElement(s).idl).second;
        });
        break;
      }
      // Compares neighbours by content alone and starts from 0, so contents 0, 0, 3, 3, 0 keep the
      // first 3 and the last 0. The list is not sorted beforehand, and S_FALSE is expected
      // whatever was removed.
      case 9: {
        hr = a->SORTEDExcludeDoublonContent();
        want = S_FALSE;
        int32_t previous = 0;
        expect = Filter(before, [&](const std::string& s) {
          const int32_t c = qx::results::ParseElement(s).content;
          if (c == previous) return false;
          previous = c;
          return true;
        });
        break;
      }
      // The index runs from -8 to 247, to reach both sides of the list. Outside it, S_FALSE and an
      // unchanged list are expected.
      case 10: {
        const LONG at = LONG(in.Byte()) - 8;
        hr = a->RemoveAt(at);
        expect = before;
        if (at >= 0 && size_t(at) < before.size())
          expect.erase(expect.begin() + at);
        else
          want = S_FALSE;
        break;
      }
      // Sizes run from -4 to 35. Growing must add empty elements at the end; a negative size must
      // change nothing.
      case 11: {
        const INT n = INT(in.Byte() % 40) - 4;
        hr = a->SetSize(n);
        expect = before;
        if (n >= 0)
          expect.resize(size_t(n));
        else
          want = S_FALSE;
        break;
      }
      case 12: {
        const INT at = INT(in.Byte()) - 4;
        const std::string e = in.Text(40);
        BSTR be = qx::com::AnsiToBstr(e);
        hr = a->SetElt(at, be);
        SysFreeString(be);
        expect = before;
        if (at >= 0 && size_t(at) < before.size()) {
          // Stored as it comes back from a round trip through a BSTR.
          ComPtr<CQXResult3> one = NewList({e});
          expect[size_t(at)] = one->elements()[0];
        } else {
          want = S_FALSE;
        }
        break;
      }
      case 13: {
        BSTR dump = nullptr;
        hr = a->Dump(&dump);
        std::string joined;
        // The separator stands between elements only, so one element gives no \xA4 and an empty
        // list gives an empty string.
        for (size_t i = 0; i < before.size(); ++i) joined += (i ? "\xA4" : "") + before[i];
        Require(hr == S_OK && qx::com::BstrToAnsi(dump) == joined, "Dump joins the elements");
        SysFreeString(dump);
        expect = before;
        break;
      }
      case 14: {
        // Swap the roles: the other list becomes the list under test.
        std::swap(a, b);
        // Skips the checks after the switch, which would compare the list with an expect that was
        // never filled. The swap still uses up one of the 12 steps.
        continue;
      }
      // Reached by the value 15 alone. It only reads, so the list must come out unchanged.
      default: {
        LONG n = -1;
        Require(a->GetCount(&n) == S_OK && size_t(n) == before.size(), "GetCount");
        for (LONG i = 0; i < n; ++i) {
          BSTR e = nullptr;
          Require(a->Get(i, &e) == S_OK, "Get");
          SysFreeString(e);
        }
        BSTR e = nullptr;
        Require(a->Get(n, &e) == S_FALSE && a->Get(-1, &e) == S_FALSE, "Get out of range");
        expect = before;
        break;
      }
    }
    Require(hr == want, "the operation's result");
    Require(a->elements() == expect, "the list holds what the operation promises");
  }
  return 0;
}
