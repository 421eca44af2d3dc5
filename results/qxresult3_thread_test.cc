// Result lists in several threads at once, one list per thread (the rule of
// the class): the process-wide parts (the live count, the hash key of the
// duplicate tables, made on first use) are shared by all of them.
#include <gtest/gtest.h>
#include <qx/comptr.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/com/bstr_util.h"
#include "results/qxresult3.h"

namespace {

TEST(QXResult3Threads, OneListPerThread) {
  constexpr int kThreads = 8;
  const LONG before = CQXResult3::LiveObjects();
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &good] {
      qx::com::ComPtr<IQXResult3> a, b;
      bool ok = CQXResult3::CreateInstance(nullptr, IID_IQXResult3, a.PutVoid()) == S_OK &&
                CQXResult3::CreateInstance(nullptr, IID_IQXResult3, b.PutVoid()) == S_OK;
      for (int i = 0; ok && i < 300; ++i) {
        BSTR e = qx::com::AnsiToBstr("t" + std::to_string(i % 50) + "|" + std::to_string(i) + "|" +
                                     std::to_string(i % 70) + "|0|" + std::to_string(t) + "|0");
        ok = a->AddElt(e) == S_OK && (i % 2 == 0 || b->AddElt(e) == S_OK);
        SysFreeString(e);
      }
      LONG n = 0;
      ok = ok && a->ExcludeDoublonContent() == S_OK && a->GetCount(&n) == S_OK && n == 70;
      ok = ok && a->AND(b.Get()) == S_OK && a->GetCount(&n) == S_OK &&
           n == 35;  // b: the even contents
      ok = ok && a->EXCLUDE(b.Get()) == S_OK && a->GetCount(&n) == S_OK && n == 0;
      good[size_t(t)] = ok;
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(good[size_t(t)]) << "thread " << t;
  EXPECT_EQ(CQXResult3::LiveObjects(), before);
}

}  // namespace
