// Every operation of the result list with its nth allocation failing, for
// n = 1, 2, ... until the operation needs fewer: each time E_OUTOFMEMORY,
// the list as it was (AND may have sorted it), no leak (LeakSanitizer
// checks the run), and the same call without a failure then gives the
// answer an untouched list gives.
#include <gtest/gtest.h>
#include <qx/comptr.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/bstr_util.h"
#include "results/qxresult3.h"
#include "tests/support/alloc_fault.h"

namespace {

using qx::com::ComPtr;
using qx::test::AllocationFailure;
using qx::test::AllocKind;
using Items = std::vector<std::string>;

// Elements go in through AddElt, as a host would add them, but the result is typed as the class
// because the tests also need elements() and SortColumns. The reference moves from p to the
// returned pointer.
ComPtr<CQXResult3> Make(const Items& items) {
  ComPtr<IQXResult3> p;
  EXPECT_EQ(CQXResult3::CreateInstance(nullptr, IID_IQXResult3, p.PutVoid()), S_OK);
  for (const std::string& s : items) {
    BSTR b = qx::com::AnsiToBstr(s);
    EXPECT_EQ(p->AddElt(b), S_OK);
    SysFreeString(b);
  }
  return ComPtr<CQXResult3>::Adopt(static_cast<CQXResult3*>(p.Detach()));
}

// The order AND may leave behind when it fails: its sort by column 5, then column 3, has finished
// but nothing has been removed yet.
Items Sorted53(const Items& items) {
  ComPtr<CQXResult3> l = Make(items);
  l->SortColumns("5;3;");
  return l->elements();
}

struct Operation {
  const char* name;
  std::function<HRESULT(IQXResult3* mine, IQXResult3* other)> run;
  HRESULT success = S_OK;
};

// A BSTR argument made before the failure is armed.
struct Arg {
  // Converting here keeps this allocation out of the ones counted while an operation runs.
  explicit Arg(const std::string& s) : b(qx::com::AnsiToBstr(s)) {}
  ~Arg() { SysFreeString(b); }
  BSTR b;
};

TEST(QXResult3Faults, EveryOperationUnderFailingNew) {
  // The first and last elements are equal, so the duplicate removers have work to do. Three
  // elements share base 2 and content 30, and the second has an empty text.
  const Items mineItems{"cheval|1|30|0|2|0", "|2|10|0|1|0",          "arc|3|30|0|2|0",
                        "arc|4|20|0|1|1",    "b\xE9t\xE9|5|5|0|9|0", "cheval|1|30|0|2|0"};
  // Shares the (base, content) pairs (2,30), (1,10) and (9,5) with mineItems. AND therefore drops
  // just the element with (1,20), and EXCLUDE keeps just that one.
  const Items otherItems{"x|9|30|0|2|0", "y|9|10|0|1|0", "z|9|11|0|1|0", "w|9|5|0|9|0"};
  // The text is too long for the usual small buffer of std::string, so storing it has to allocate.
  const Arg cols("5;3;1;"), text("un \xE9l\xE9ment plus long que le petit tampon|1|2|3|4|5");
  const Operation ops[] = {
      {"AddElt", [&](IQXResult3* m, IQXResult3*) { return m->AddElt(text.b); }},
      {"Get",
       [](IQXResult3* m, IQXResult3*) {
         // Starts null because SysFreeString accepts null, so a failed Get needs no separate path.
         BSTR b = nullptr;
         HRESULT hr = m->Get(2, &b);
         SysFreeString(b);
         return hr;
       }},
      {"Sort", [&](IQXResult3* m, IQXResult3*) { return m->Sort(cols.b); }},
      {"AND", [](IQXResult3* m, IQXResult3* o) { return m->AND(o); }},
      {"EXCLUDE", [](IQXResult3* m, IQXResult3* o) { return m->EXCLUDE(o); }},
      {"ADD", [](IQXResult3* m, IQXResult3* o) { return m->ADD(o); }},
      {"SORTEDAND", [](IQXResult3* m, IQXResult3* o) { return m->SORTEDAND(o); }},
      {"SORTEDADD", [](IQXResult3* m, IQXResult3* o) { return m->SORTEDADD(o); }},
      {"ExcludeDoublon", [](IQXResult3* m, IQXResult3*) { return m->ExcludeDoublon(); }},
      {"ExcludeDoublonContent",
       [](IQXResult3* m, IQXResult3*) { return m->ExcludeDoublonContent(); }},
      {"ExcludeDoublonIDL", [](IQXResult3* m, IQXResult3*) { return m->ExcludeDoublonIDL(); }},
      {"SORTEDExcludeDoublonContent",
       [](IQXResult3* m, IQXResult3*) { return m->SORTEDExcludeDoublonContent(); }, S_FALSE},
      {"SetSize", [](IQXResult3* m, IQXResult3*) { return m->SetSize(40); }},
      {"SetElt", [&](IQXResult3* m, IQXResult3*) { return m->SetElt(1, text.b); }},
      {"Dump",
       [](IQXResult3* m, IQXResult3*) {
         BSTR b = nullptr;
         HRESULT hr = m->Dump(&b);
         SysFreeString(b);
         return hr;
       }},
  };
  for (const Operation& op : ops) {
    SCOPED_TRACE(op.name);
    // The answer of an untouched list.
    ComPtr<CQXResult3> ref = Make(mineItems);
    ComPtr<CQXResult3> refOther = Make(otherItems);
    ASSERT_EQ(op.run(ref.Get(), refOther.Get()), op.success);
    // Copied out, because the list is released before the failing runs start.
    const Items expected = ref->elements();
    ref = nullptr;
    refOther = nullptr;

    const int failures = qx::test::ForEachAllocationFailure([&](uint64_t n) {
      // Both lists are rebuilt for each n, before the failure is armed, so n counts allocations of
      // the operation alone.
      ComPtr<CQXResult3> mine = Make(mineItems);
      ComPtr<CQXResult3> other = Make(otherItems);
      // Declared outside the block so that the failure is disarmed before the checks below, which
      // may allocate themselves.
      HRESULT hr;
      bool fired;
      {
        AllocationFailure fail(AllocKind::kNew, n);
        hr = op.run(mine.Get(), other.Get());
        fired = fail.fired();
      }
      if (fired) {
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << n;
        // AND may stop before or after its sort, so two states are accepted: untouched, or fully
        // sorted. A partly sorted list matches neither.
        if (std::string(op.name) == "AND" && mine->elements() != mineItems)
          EXPECT_EQ(mine->elements(), Sorted53(mineItems)) << "allocation " << n;
        else
          EXPECT_EQ(mine->elements(), mineItems) << "allocation " << n;
        // Nothing broken: the same call now gives the answer.
        EXPECT_EQ(op.run(mine.Get(), other.Get()), op.success) << "allocation " << n;
      } else {
        EXPECT_EQ(hr, op.success);
      }
      EXPECT_EQ(mine->elements(), expected) << "allocation " << n;
      // False means the operation finished before reaching its nth allocation, which ends the
      // series.
      return fired;
    });
    // With no failure at all, the checks in the fired branch would not have run.
    EXPECT_GT(failures, 0) << "the operation allocates";
  }
}

TEST(QXResult3Faults, CreateInstanceUnderFailingNew) {
  const int failures = qx::test::ForEachAllocationFailure([](uint64_t n) {
    ComPtr<IQXResult3> p;
    HRESULT hr;
    bool fired;
    {
      AllocationFailure fail(AllocKind::kNew, n);
      hr = CQXResult3::CreateInstance(nullptr, IID_IQXResult3, p.PutVoid());
      fired = fail.fired();
    }
    if (fired) {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      EXPECT_FALSE(p);
    } else {
      EXPECT_EQ(hr, S_OK);
    }
    return fired;
  });
  // Creating an empty list takes a single allocation: n = 1 fails and n = 2 is not reached. A
  // member that allocates during construction would change this number.
  EXPECT_EQ(failures, 1);
}

}  // namespace
