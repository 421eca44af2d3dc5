// The result list object, driven through IQXResult3 as a host drives it.
#include "results/qxresult3.h"

#include <gtest/gtest.h>
#include <qx/comptr.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/com/bstr_util.h"
#include "results/element.h"
#include "tests/support/colliding_keys.h"

namespace {

using qx::com::AnsiToBstr;
using qx::com::BstrToAnsi;
using qx::com::ComPtr;

// "text|idl|content|0|base|0"
std::string El(const std::string& text, int idl, int content, int base) {
  // Column numbers count from 1: text is 1, idl 2, content 3 and base 5. El("x", 0, 1, 10) gives
  // "x|0|1|0|10|0", which "5;3;" sorts by 10, then 1.
  return text + "|" + std::to_string(idl) + "|" + std::to_string(content) + "|0|" + std::to_string(base) + "|0";
}

// Holds one reference to a new list and takes care of the BSTRs, so tests can work with
// Windows-1252 strings. Calls go through IQXResult3 and not through the class. Not copyable, since
// two wrappers would otherwise share and change one list.
class List {
 public:
  List() { EXPECT_EQ(CQXResult3::CreateInstance(nullptr, IID_IQXResult3, p_.PutVoid()), S_OK); }
  explicit List(const std::vector<std::string>& items) : List() {
    for (const std::string& s : items) Add(s);
  }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  IQXResult3* operator->() const { return p_.Get(); }
  IQXResult3* get() const { return p_.Get(); }

  void Add(const std::string& ansi) {
    BSTR b = AnsiToBstr(ansi);
    EXPECT_EQ(p_->AddElt(b), S_OK);
    // The list holds its own converted string, so the argument can be freed at once.
    SysFreeString(b);
  }
  HRESULT Sort(const std::string& cols) {
    BSTR b = AnsiToBstr(cols);
    const HRESULT hr = p_->Sort(b);
    SysFreeString(b);
    return hr;
  }
  std::vector<std::string> Items() const {
    // Starting at -1 means that a GetCount which writes nothing leads to an empty result and not
    // to a loop over a random count.
    LONG n = -1;
    EXPECT_EQ(p_->GetCount(&n), S_OK);
    std::vector<std::string> out;
    for (LONG i = 0; i < n; ++i) {
      BSTR b = nullptr;
      EXPECT_EQ(p_->Get(i, &b), S_OK);
      out.push_back(BstrToAnsi(b));
      // Each Get hands out a new BSTR that belongs to the caller.
      SysFreeString(b);
    }
    return out;
  }
  // The text column of each element, for compact expectations.
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    // An element without a bar is taken whole: find gives npos, and substr then runs to the end.
    for (const std::string& s : Items()) t.push_back(s.substr(0, s.find('|')));
    return t;
  }

 private:
  ComPtr<IQXResult3> p_;
};

using Texts = std::vector<std::string>;

// ---- Identity and lifetime ---------------------------------------------------------

TEST(QXResult3Com, OneIdentityAndLiveCount) {
  // Compared as a difference, so the test doesn't depend on the count being 0 when it starts.
  const LONG before = CQXResult3::LiveObjects();
  {
    List list;
    EXPECT_EQ(CQXResult3::LiveObjects(), before + 1);
    // These pointers hold references too. They are declared inside the block so that they are gone
    // before the live count is read again.
    ComPtr<IUnknown> u1, u2;
    ComPtr<IDispatch> d;
    ASSERT_EQ(list->QueryInterface(IID_IUnknown, u1.PutVoid()), S_OK);
    ASSERT_EQ(list->QueryInterface(IID_IDispatch, d.PutVoid()), S_OK);
    ASSERT_EQ(d->QueryInterface(IID_IUnknown, u2.PutVoid()), S_OK);
    // COM compares objects by their IUnknown pointer, so the answer must not depend on which
    // interface was asked.
    EXPECT_EQ(u1.Get(), u2.Get());
    EXPECT_EQ(static_cast<IDispatch*>(list.get()), d.Get());
    // A non-null start value proves that the failed query writes null.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(list->QueryInterface(IID_IPersistFile, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
  }
  EXPECT_EQ(CQXResult3::LiveObjects(), before);
  EXPECT_EQ(CQXResult3::CreateInstance(nullptr, IID_IQXResult3, nullptr), E_POINTER);
}

// An outer object that counts the references its inner list gives it.
struct Outer : IUnknown {
  int refs = 1;
  IUnknown* inner = nullptr;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    // Other interfaces come from the inner unknown. It is the non-delegating one, so the query
    // doesn't come back here and loop.
    return inner->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};

TEST(QXResult3Com, Aggregation) {
  Outer outer;
  void* p = reinterpret_cast<void*>(1);
  // Asking for anything but IID_IUnknown with an outer object is refused, and the out pointer is
  // cleared.
  EXPECT_EQ(CQXResult3::CreateInstance(&outer, IID_IQXResult3, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);

  const LONG before = CQXResult3::LiveObjects();
  // The reference received here is counted by the list itself, not in outer.refs, which stays at
  // 1.
  ASSERT_EQ(CQXResult3::CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  IQXResult3* list = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IQXResult3, reinterpret_cast<void**>(&list)), S_OK);
  EXPECT_EQ(outer.refs, 2);  // the interface's reference is the outer object's
  IUnknown* viaList = nullptr;
  // This query reaches the outer object and raises its count from 2 to 3; the two releases below
  // bring it back to 1.
  ASSERT_EQ(list->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaList)), S_OK);
  EXPECT_EQ(viaList, &outer);  // non-IUnknown interfaces delegate to the outer
  viaList->Release();
  list->Release();
  EXPECT_EQ(outer.refs, 1);
  // Giving back the interface leaves the list alive, because outer.inner still holds the list's
  // own count.
  EXPECT_EQ(CQXResult3::LiveObjects(), before + 1);
  outer.inner->Release();  // the inner unknown owns the list's own count
  EXPECT_EQ(CQXResult3::LiveObjects(), before);
}

// Records which list and which DISPID reach Invoke, to show that the list passes itself on along
// with the caller's id.
struct RecordingHandler : CQXResult3DispatchHandler {
  IQXResult3* invokedOn = nullptr;
  DISPID dispid = 0;
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return S_OK; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return S_OK; }
  HRESULT Invoke(IQXResult3* self, DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    invokedOn = self;
    dispid = id;
    return S_OK;
  }
};

TEST(QXResult3Com, DispatchGoesThroughTheInstalledHandler) {
  List list;
  // Starts at 9 so that the 0 checked below must have been written by the call.
  UINT n = 9;
  EXPECT_EQ(list->GetTypeInfoCount(&n), S_OK);
  EXPECT_EQ(n, 0u);
  ITypeInfo* ti = nullptr;
  EXPECT_EQ(list->GetTypeInfo(0, 0, &ti), E_NOTIMPL);
  EXPECT_EQ(list->GetIDsOfNames(GUID_NULL, nullptr, 0, 0, nullptr), E_NOTIMPL);
  EXPECT_EQ(list->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);

  RecordingHandler h;
  CQXResult3::SetDispatchHandler(&h);
  EXPECT_EQ(list->GetTypeInfoCount(&n), S_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(list->Invoke(4, GUID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(h.invokedOn, list.get());
  EXPECT_EQ(h.dispid, 4);
  // The handler is shared by the whole process and h is a local, so it has to be removed before h
  // goes out of scope. Later tests then see the state without a handler again.
  CQXResult3::SetDispatchHandler(nullptr);
}

// ---- Positions ---------------------------------------------------------------------

TEST(QXResult3Positions, OutOfRangeTouchesNothing) {
  List list({"a|1|1|0|1|0", "b|2|2|0|1|0"});
  BSTR b = reinterpret_cast<BSTR>(0x1);  // must stay untouched
  // With two elements, 2 is the first position past the end. INT32_MIN is the lowest value a LONG
  // can hold.
  const LONG bads[] = {2, 3, -1, INT32_MIN};
  for (LONG bad : bads) {
    EXPECT_EQ(list->Get(bad, &b), S_FALSE) << bad;
    EXPECT_EQ(b, reinterpret_cast<BSTR>(0x1));
    EXPECT_EQ(list->RemoveAt(bad), S_FALSE) << bad;
    BSTR x = AnsiToBstr("x");
    EXPECT_EQ(list->SetElt(bad, x), S_FALSE) << bad;
    // SetElt doesn't take over its argument, so the caller frees it after a refused call as well.
    SysFreeString(x);
  }
  EXPECT_EQ(list.Texts(), (Texts{"a", "b"}));
  // Position 0 exists, so the error comes from the null pointer alone.
  EXPECT_EQ(list->Get(0, nullptr), E_POINTER);
  EXPECT_EQ(list->GetCount(nullptr), E_POINTER);

  EXPECT_EQ(list->RemoveAt(0), S_OK);
  // The later element moves down and now has position 0.
  EXPECT_EQ(list.Texts(), (Texts{"b"}));
}

TEST(QXResult3Positions, SetSizeAndSetElt) {
  List list({"a", "b", "c"});
  EXPECT_EQ(list->SetSize(5), S_OK);
  // Growing keeps the elements and fills the new positions with empty strings.
  EXPECT_EQ(list.Items(), (Texts{"a", "b", "c", "", ""}));
  BSTR e = AnsiToBstr("e|1|2|0|3|0");
  EXPECT_EQ(list->SetElt(4, e), S_OK);
  SysFreeString(e);
  // Shrinking cuts from the end, so the element just set at position 4 is dropped.
  EXPECT_EQ(list->SetSize(2), S_OK);
  EXPECT_EQ(list.Items(), (Texts{"a", "b"}));
  EXPECT_EQ(list->SetSize(-1), S_FALSE);
  EXPECT_EQ(list.Items(), (Texts{"a", "b"}));
  EXPECT_EQ(list->SetSize(0), S_OK);
  EXPECT_TRUE(list.Items().empty());
}

TEST(QXResult3Text, StoredAsWindows1252) {
  List list;
  // Both characters exist in Windows-1252: U+00E9 is byte E9 and the euro sign U+20AC is byte 80.
  // A conversion through Latin-1 would lose the euro sign.
  BSTR in = SysAllocString(u"caf\u00E9 \u20AC|1|2|0|3|0");
  EXPECT_EQ(list->AddElt(in), S_OK);
  SysFreeString(in);
  BSTR out = nullptr;
  ASSERT_EQ(list->Get(0, &out), S_OK);
  // Built with SysStringLen, so the comparison covers the whole BSTR and does not stop at a
  // terminator.
  EXPECT_EQ(std::u16string(out, SysStringLen(out)), u"caf\u00E9 \u20AC|1|2|0|3|0");
  EXPECT_EQ(BstrToAnsi(out), "caf\xE9 \x80|1|2|0|3|0");
  SysFreeString(out);
}

// ---- Sort ------------------------------------------------------------------------

TEST(QXResult3Sort, Columns) {
  // In the first case the (base, content) pairs are x (10,1), y (2,10) and z (2,3). Numeric order
  // gives z, y, x. Compared as text, "10" would come before "2" and put x first.
  struct Case {
    const char* name;
    const char* columns;
    std::vector<std::string> items;
    Texts expected;
  } cases[] = {
      {"base then content, numerically",
       "5;3;",
       {El("x", 0, 1, 10), El("y", 0, 10, 2), El("z", 0, 3, 2)},
       {"z", "y", "x"}},
      {"no trailing semicolon, empty pieces skipped",
       ";;5;;3",
       {El("x", 0, 1, 10), El("y", 0, 10, 2), El("z", 0, 3, 2)},
       {"z", "y", "x"}},
      {"negative numbers",
       "2",
       {El("a", 5, 0, 0), El("b", -3, 0, 0), El("c", 0, 0, 0)},
       {"b", "c", "a"}},
      {"text by unsigned bytes, case-sensitive",
       "1",
       {"\xE8te|1", "zoo|2", "Abc|3", "abc|4"},
       {"Abc", "abc", "zoo", "\xE8te"}},
      {"two bars in a row shift the columns",
       "3",
       {"a||9|1|0|0", "b|1|5|0|0|0"},  // a's third piece is 1
       {"a", "b"}},
      {"an empty text is still column 1",
       "5;3;",
       {"|1|10|0|2|0", El("a", 0, 5, 2), El("b", 0, 20, 1)},
       {"b", "a", ""}},
      {"a missing column reads 0",
       "3",
       {"a|1|1", "b|-1"},
       {"b", "a"}},
      {"equal keys keep their list order",
       "5",
       {El("p", 0, 0, 1), El("q", 0, 0, 0), El("r", 0, 0, 1), El("s", 0, 0, 0)},
       {"q", "s", "p", "r"}},
      {"three numeric columns",
       "5;3;2",
       {El("a", 2, 1, 1), El("b", 1, 1, 1), El("c", 0, 0, 1)},
       {"c", "b", "a"}},
      {"no column: nothing moves", "", {"b|1", "a|2"}, {"b", "a"}},
      {"column 0 names nothing", "0", {"b|1", "a|2"}, {"b", "a"}},
  };
  // In the case with an empty text, "|1|10|0|2|0" has base 2 and content 10, so it follows a with
  // (2,5). If the empty first piece were skipped, column 5 would read 0 and the element would come
  // first.
  for (const Case& c : cases) {
    List list(c.items);
    EXPECT_EQ(list.Sort(c.columns), S_OK) << c.name;
    EXPECT_EQ(list.Texts(), c.expected) << c.name;
  }
  // Compares whole elements because the texts repeat: column 1 groups a before b, and column 2
  // decides within each group.
  List mixed({"b|2", "a|9", "b|1", "a|3"});
  EXPECT_EQ(mixed.Sort("1;2;"), S_OK);
  EXPECT_EQ(mixed.Items(), (Texts{"a|3", "a|9", "b|1", "b|2"}));
}

// Random elements and column lists against a plain reading of the rule:
// the text up to the first "|", then the pieces after it skipping empty
// ones; column 1 by unsigned bytes, the others as integers, equal elements
// in list order.
TEST(QXResult3Sort, MatchesReferenceOrder) {
  // A fixed seed gives the same elements on every run, so a failing round can be repeated.
  std::mt19937 rng(5);
  // Few letters make equal texts and shared beginnings likely. The byte E8 sorts after the ASCII
  // letters only when bytes are compared as unsigned.
  const std::string letters = "aab\xE8z ";
  const char* columnLists[] = {"1", "1;2", "2;1", "5;3;", "3;5;1", "5;3;2", "2"};
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> items;
    const int n = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      std::string text(rng() % 22, 'a');  // around the 16 bytes compared at once
      for (char& c : text) c = letters[rng() % letters.size()];
      // The shared prefix is 21 bytes long, so these texts differ from each other only after the
      // first 16 bytes, if at all.
      if (rng() % 3 == 0) text = "same prefix of twenty" + text.substr(0, 2);
      std::string e = text;
      // Values from -2 to 2 cover negative numbers and produce many ties, which bring the later
      // columns and the list order into play.
      for (int k = 0; k < 5; ++k) e += "|" + std::to_string(static_cast<int>(rng() % 5) - 2);
      items.push_back(e);
    }
    const std::string cols = columnLists[rng() % std::size(columnLists)];
    // The added bar closes the last piece. The first piece is kept even when empty, later empty
    // ones are skipped: "a||9" gives "a", "9", and "|1" gives "", "1".
    auto pieces = [](const std::string& e) {
      std::vector<std::string> p;
      std::string cur;
      for (char c : e + "|") {
        if (c != '|') {
          cur += c;
        } else if (p.empty() || !cur.empty()) {
          p.push_back(cur);
          cur.clear();
        }
      }
      return p;
    };
    std::vector<int> colNums;
    std::string list = cols;
    for (char& c : list)
      if (c == ';') c = '|';
    // The column list goes through the same splitter: "5;3;" becomes "5|3|" and yields 5 and 3.
    // None of the lists above starts with a semicolon, so stoi gets no empty piece.
    for (const std::string& p : pieces(list)) colNums.push_back(std::stoi(p));
    std::vector<std::string> expected = items;
    // The sort must be stable, since elements with equal keys have to keep their list order.
    std::stable_sort(expected.begin(), expected.end(), [&](const std::string& x, const std::string& y) {
      const auto px = pieces(x), py = pieces(y);
      for (int c : colNums) {
        if (c == 1) {
          const std::string tx = px.empty() ? "" : px[0], ty = py.empty() ? "" : py[0];
          if (tx != ty)
            return std::lexicographical_compare(tx.begin(), tx.end(), ty.begin(), ty.end(),
                                                [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); });
        } else {
          // Columns count from 1, hence c - 1; a column past the last piece reads as 0.
          const int vx = c <= static_cast<int>(px.size()) ? std::atoi(px[c - 1].c_str()) : 0;
          const int vy = c <= static_cast<int>(py.size()) ? std::atoi(py[c - 1].c_str()) : 0;
          if (vx != vy) return vx < vy;
        }
      }
      // Equal in each listed column: neither element comes before the other, as a strict ordering
      // requires.
      return false;
    });
    List l(items);
    ASSERT_EQ(l.Sort(cols), S_OK);
    ASSERT_EQ(l.Items(), expected) << "round " << round << " columns " << cols;
  }
}

// ---- Combining two lists ---------------------------------------------------------

TEST(QXResult3Combine, AndSortsBothAndKeepsSharedContents) {
  // As (base, content): m1 and m3 are (2,30), m2 (1,10), m4 (1,20), m5 (9,5). The other list has
  // (2,30), (1,10) and (1,11), so m4 and m5 go. Text and IDL play no part in the match.
  List mine({El("m1", 1, 30, 2), El("m2", 2, 10, 1), El("m3", 3, 30, 2), El("m4", 4, 20, 1), El("m5", 5, 5, 9)});
  List other({El("o1", 9, 30, 2), El("o2", 9, 10, 1), El("o3", 9, 11, 1)});
  EXPECT_EQ(mine->AND(other.get()), S_OK);
  EXPECT_EQ(mine.Texts(), (Texts{"m2", "m1", "m3"}));  // sorted; both (2,30) kept
  EXPECT_EQ(other.Texts(), (Texts{"o2", "o3", "o1"}));  // the other list is sorted too

  List empty;
  // An empty list is a valid argument: nothing is shared, so everything goes and the answer is
  // S_OK. A null list answers S_FALSE.
  EXPECT_EQ(mine->AND(empty.get()), S_OK);
  EXPECT_TRUE(mine.Items().empty());
  EXPECT_EQ(mine->AND(nullptr), S_FALSE);
}

TEST(QXResult3Combine, SortedAndWalksAsTheyAre) {
  // Both lists are already in base, then content order, which the walk relies on. The single x
  // with (1,2) keeps both b and c, so a match must not use up the other list's element.
  List mine({El("a", 0, 1, 1), El("b", 0, 2, 1), El("c", 0, 2, 1), El("d", 0, 7, 1), El("e", 0, 1, 2)});
  List other({El("x", 0, 2, 1), El("y", 0, 1, 2), El("z", 0, 3, 2)});
  EXPECT_EQ(mine->SORTEDAND(other.get()), S_OK);
  EXPECT_EQ(mine.Texts(), (Texts{"b", "c", "e"}));
  EXPECT_EQ(other.Texts(), (Texts{"x", "y", "z"}));
  EXPECT_EQ(mine->SORTEDAND(nullptr), S_FALSE);
}

TEST(QXResult3Combine, Exclude) {
  List mine({El("a", 0, 3, 1), El("b", 0, 1, 1), El("c", 0, 3, 2), El("d", 0, 3, 1)});
  List empty;
  EXPECT_EQ(mine->EXCLUDE(empty.get()), S_OK);
  EXPECT_EQ(mine.Texts(), (Texts{"a", "b", "c", "d"}));
  List other({El("other text", 7, 3, 1)});  // same columns 3 and 5, other text and IDL
  EXPECT_EQ(mine->EXCLUDE(other.get()), S_OK);
  // a and d have base 1 and content 3 like the excluded element. c has the same content but base
  // 2, so it stays.
  EXPECT_EQ(mine.Texts(), (Texts{"b", "c"}));
  EXPECT_EQ(mine->EXCLUDE(nullptr), S_FALSE);
  EXPECT_EQ(mine.Texts(), (Texts{"b", "c"}));
}

TEST(QXResult3Combine, AddKeepsDuplicatesThenExcludeDoublon) {
  List mine({"a|1", "b|2"});
  List other({"b|2", "a|1", "a|1 "});
  EXPECT_EQ(mine->ADD(other.get()), S_OK);
  // ADD appends in the other list's order and removes nothing.
  EXPECT_EQ(mine.Items(), (Texts{"a|1", "b|2", "b|2", "a|1", "a|1 "}));
  EXPECT_EQ(mine->ExcludeDoublon(), S_OK);
  // Whole strings are compared, so "a|1 " with its trailing space is different from "a|1".
  EXPECT_EQ(mine.Items(), (Texts{"a|1", "b|2", "a|1 "}));
  // The elements are read out completely before any are appended, so the list goes from 3 to 6 and
  // doesn't chase its own growing end.
  EXPECT_EQ(mine->ADD(mine.get()), S_OK);  // a list added to itself doubles
  EXPECT_EQ(mine.Items().size(), 6u);
  EXPECT_EQ(mine->ADD(nullptr), S_FALSE);
}

TEST(QXResult3Combine, SortedAdd) {
  List t({El("t", 0, 1, 5)});
  List o({El("o", 0, 1, 5)});
  EXPECT_EQ(t->SORTEDADD(o.get()), S_OK);
  EXPECT_EQ(t.Texts(), (Texts{"t", "o"}));  // equal keys: this list's first

  // As (base, content): mine is (1,1), (1,5), (3,1) and other is (1,0), (1,5), (2,9), (4,1). The
  // tie at (1,5) puts m2 before o2, and o4 follows once mine has run out.
  List mine({El("m1", 0, 1, 1), El("m2", 0, 5, 1), El("m3", 0, 1, 3)});
  List other({El("o1", 0, 0, 1), El("o2", 0, 5, 1), El("o3", 0, 9, 2), El("o4", 0, 1, 4)});
  EXPECT_EQ(mine->SORTEDADD(other.get()), S_OK);
  EXPECT_EQ(mine.Texts(), (Texts{"o1", "m1", "m2", "o2", "o3", "m3", "o4"}));
  List empty;
  EXPECT_EQ(empty->SORTEDADD(other.get()), S_OK);
  EXPECT_EQ(empty.Texts(), (Texts{"o1", "o2", "o3", "o4"}));
  EXPECT_EQ(mine->SORTEDADD(nullptr), S_FALSE);
}

// The sorted operations merge by the same columns Sort orders by, also for
// an empty text and for empty pieces between the integers.
TEST(QXResult3Combine, EmptyTextsAndEmptyPiecesKeepTheirColumns) {
  // "b||4|7|0|1|0" has the pieces b, 4, 7, 0, 1, 0, so its content is 7 and its base 1, which
  // matches y. The element with the empty text has (2,10) and matches x.
  List mine({"|1|10|0|2|0", El("a", 0, 3, 1), "b||4|7|0|1|0"});
  List other({El("x", 0, 10, 2), El("y", 0, 7, 1)});
  EXPECT_EQ(mine->AND(other.get()), S_OK);
  EXPECT_EQ(mine.Items(), (Texts{"b||4|7|0|1|0", "|1|10|0|2|0"}));

  List sorted({El("a", 0, 3, 1), "|1|10|0|2|0"});
  List more({El("x", 0, 5, 1), "|2|20|0|2|0"});
  EXPECT_EQ(sorted->SORTEDADD(more.get()), S_OK);
  const Texts merged{El("a", 0, 3, 1), El("x", 0, 5, 1), "|1|10|0|2|0", "|2|20|0|2|0"};
  EXPECT_EQ(sorted.Items(), merged);
  EXPECT_EQ(sorted.Sort("5;3;"), S_OK);  // already in the order Sort makes
  EXPECT_EQ(sorted.Items(), merged);
  // Has another IDL, 9, but the same base and content as "|1|10|0|2|0", which is enough for a
  // match.
  List same({"|9|10|0|2|0"});
  EXPECT_EQ(sorted->SORTEDAND(same.get()), S_OK);
  EXPECT_EQ(sorted.Items(), (Texts{"|1|10|0|2|0"}));
}

// ---- Removing duplicates ---------------------------------------------------------

// Keys chosen to collide under a fixed hash are still told apart and kept
// once each (the time it took is measured by the benchmark).
TEST(QXResult3Doublons, KeysChosenToCollide) {
  using qx::test::FmixInverse;
  // The keys below depend on FmixInverse undoing Fmix, so that is checked first.
  ASSERT_EQ(qx::test::Fmix(FmixInverse(12345)), 12345u);
  std::vector<std::string> items;
  Texts expected;
  const int n = 3000;
  for (int i = 0; i < n; ++i) {
    const uint64_t key = FmixInverse(uint64_t(i) << 20);  // same low 20 bits of the hash
    const int base = qx::test::BaseOfKey(key), content = qx::test::ContentOfKey(key);
    // Makes sure that the base and content written into the element lead back to exactly the key
    // that was chosen.
    ASSERT_EQ(qx::results::ContentKey(base, content), key);
    items.push_back(El("k" + std::to_string(i), i, content, base));
    expected.push_back("k" + std::to_string(i));
  }
  // The loop stops at n and not at items.size(), which grows as it runs. Each copy keeps base and
  // content but becomes a different string through the added piece.
  for (int i = 0; i < n; ++i) items.push_back(items[size_t(i)] + "|dup");
  List list(items);
  EXPECT_EQ(list->ExcludeDoublonContent(), S_OK);
  // Of 6000 elements the first 3000 stay, because each later copy repeats the content key of an
  // earlier element.
  EXPECT_EQ(list.Texts(), expected);
  // Holds the first 1500 elements, so EXCLUDE leaves k1500 to k2999.
  List other(std::vector<std::string>(items.begin(), items.begin() + n / 2));
  EXPECT_EQ(list->EXCLUDE(other.get()), S_OK);
  EXPECT_EQ(list.Texts(), Texts(expected.begin() + n / 2, expected.end()));
  List whole(items);
  EXPECT_EQ(whole->ExcludeDoublon(), S_OK);
  // Nothing is removed here: the added "|dup" makes all 6000 strings different.
  EXPECT_EQ(whole.Items().size(), items.size());
}


TEST(QXResult3Doublons, ContentAndIdl) {
  List content({El("a", 1, 34, 6), El("b", 2, 34, 6), El("c", 3, 34, 7), El("d", 4, 35, 6), El("e", 5, 34, 6)});
  EXPECT_EQ(content->ExcludeDoublonContent(), S_OK);
  // c differs from a in base alone and d in content alone, so both columns must count. b and e
  // repeat a.
  EXPECT_EQ(content.Texts(), (Texts{"a", "c", "d"}));

  List idl({El("a", 1, 1, 1), El("b", 2, 2, 1), El("c", 1, 3, 1), El("d", 3, 4, 1), El("e", 2, 5, 1)});
  EXPECT_EQ(idl->ExcludeDoublonIDL(), S_OK);
  // The IDLs are 1, 2, 1, 3, 2. The first element with each one stays, whatever its content.
  EXPECT_EQ(idl.Texts(), (Texts{"a", "b", "d"}));
}

TEST(QXResult3Doublons, ExtremeKeys) {
  // The largest base and content make the all-ones key; -1 is an ordinary IDL.
  List content({El("a", 1, 2147483647, 2147483647), El("b", 2, 2147483647, 2147483647), El("c", 3, 0, 0)});
  EXPECT_EQ(content->ExcludeDoublonContent(), S_OK);
  // b repeats a and goes. c, with base and content 0, must stay as well: neither extreme may be
  // mistaken for an unused entry.
  EXPECT_EQ(content.Texts(), (Texts{"a", "c"}));
  List other({El("x", 0, 2147483647, 2147483647)});
  EXPECT_EQ(content->EXCLUDE(other.get()), S_OK);
  EXPECT_EQ(content.Texts(), (Texts{"c"}));
  List idl({El("a", -1, 1, 1), El("b", -1, 2, 1), El("c", 0, 3, 1)});
  EXPECT_EQ(idl->ExcludeDoublonIDL(), S_OK);
  // The second -1 is dropped as a duplicate, while 0 counts as a different IDL.
  EXPECT_EQ(idl.Texts(), (Texts{"a", "c"}));
}

// Many colliding keys against a plain reference: first occurrences stay,
// in order.
TEST(QXResult3Doublons, MatchReferenceOnManyElements) {
  std::mt19937 rng(3);
  std::vector<std::string> items;
  // There are 90 times 9, or 810, possible content keys and 700 IDLs for 5000 elements, so repeats
  // are certain in both.
  for (int i = 0; i < 5000; ++i)
    items.push_back(El("t" + std::to_string(rng() % 50), static_cast<int>(rng() % 700), static_cast<int>(rng() % 90),
                       static_cast<int>(rng() % 9)));
  // insert reports true in second just for a key not seen before, so the loop keeps first
  // occurrences in list order. The set's type follows from what the key function returns.
  auto reference = [&](auto key) {
    std::set<decltype(key(items[0]))> seen;
    Texts kept;
    for (const std::string& s : items)
      if (seen.insert(key(s)).second) kept.push_back(s);
    return kept;
  };
  // Three separate lists, because each operation changes the one it runs on.
  List whole(items), content(items), idl(items);
  EXPECT_EQ(whole->ExcludeDoublon(), S_OK);
  EXPECT_EQ(whole.Items(), reference([](const std::string& s) { return s; }));
  EXPECT_EQ(content->ExcludeDoublonContent(), S_OK);
  EXPECT_EQ(content.Items(), reference([&](const std::string& s) {
    // Uses the project's own ParseElement, so this checks which elements are kept and not how
    // columns are read.
    const auto e = qx::results::ParseElement(s);
    return std::make_pair(e.base, e.content);
  }));
  EXPECT_EQ(idl->ExcludeDoublonIDL(), S_OK);
  EXPECT_EQ(idl.Items(), reference([&](const std::string& s) { return qx::results::ParseElement(s).idl; }));
}

TEST(QXResult3Doublons, SortedExcludeDoublonContent) {
  // Column 3 against the element kept before; the start value is 0, so a
  // first element of content 0 goes; column 5 is not compared.
  List list({El("z", 0, 0, 1), El("a", 0, 4, 1), El("b", 0, 4, 2), El("c", 0, 5, 1), El("d", 0, 4, 1)});
  EXPECT_EQ(list->SORTEDExcludeDoublonContent(), S_FALSE);
  // The contents are 0, 4, 4, 5, 4. d stays although a has content 4 too, because it is compared
  // with c, the last element kept.
  EXPECT_EQ(list.Texts(), (Texts{"a", "c", "d"}));
  List empty;
  EXPECT_EQ(empty->SORTEDExcludeDoublonContent(), S_FALSE);
}

// ---- Dump ------------------------------------------------------------------------

TEST(QXResult3Dump, JoinsWithCurrencySign) {
  List two({"a", "b"});
  BSTR b = nullptr;
  ASSERT_EQ(two->Dump(&b), S_OK);
  // The sign U+00A4 stands between elements, with none after the last one.
  EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"a\u00A4b");
  SysFreeString(b);

  List none;
  // An empty list is no error: the answer is S_OK with a string of length 0.
  ASSERT_EQ(none->Dump(&b), S_OK);
  EXPECT_EQ(SysStringLen(b), 0u);
  SysFreeString(b);
  EXPECT_EQ(none->Dump(nullptr), E_POINTER);
}

}  // namespace
