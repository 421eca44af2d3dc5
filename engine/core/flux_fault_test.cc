// The stream writer and the stream opener with their nth allocation failing
// (operator new, then global-memory blocks), for n = 1, 2, ... until the
// operation needs fewer: each time a failure result, no block or object
// left behind (LeakSanitizer checks the run), nothing torn in the storage,
// and the same operation then works.
#include <gtest/gtest.h>
#include <qx/comptr.h>
#include <qx/memory.h>
#include <qx/qxzipunzip.h>
#include <qx/storage.h>

#include <string>
#include <vector>

#include "engine/core/flux.h"
#include "platform/fs/io.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "tests/support/alloc_fault.h"
#include "tests/support/testsupport.h"

namespace {

using qx::com::ComPtr;

using qx::test::AllocationFailure;
using qx::test::AllocKind;

void Quiet(void*, const std::string&, const std::string&, UINT) {}

const std::vector<std::string> kData{"KEYWORD", "TITRE", std::string(3000, 'x'), "ATLAS"};

class FluxFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    qx::test::UseFreshRegistry(dir_);
    ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), S_OK);
    previous_ = qx::ui::SetMessageSink(Quiet, nullptr, &previousContext_);
    const std::u16string file = qx::text::Utf8ToUtf16(dir_.File("flux.cat"));
    ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                               storage_.Put()),
              S_OK);
    // The component's module is loaded once, before any failure is armed.
    ASSERT_EQ(Write("warm"), S_OK);
  }
  void TearDown() override {
    storage_ = nullptr;
    qx::ui::SetMessageSink(previous_, previousContext_, nullptr);
    CoUninitialize();
  }

  void Reopen() {
    storage_ = nullptr;
    const std::u16string file = qx::text::Utf8ToUtf16(dir_.File("flux.cat"));
    ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr,
                             0, storage_.Put()),
              S_OK);
  }
  HRESULT Write(const char* name) {
    CQXFluxEcriture w(storage_.Get(), name, 16);
    w.GetArchive()->WriteStringArray(kData);
    return w.Close();
  }
  // True when the stream opens and holds kData.
  bool ReadsBack(const char* name) {
    CQXFluxLecture r(storage_.Get(), name);
    std::vector<std::string> got;
    return r.GetArchive() && r.GetArchive()->ReadStringArray(&got) && got == kData;
  }
  // The raw size of a stream, -1 when it is missing.
  long long RawSize(const char16_t* name) {
    ComPtr<IStream> s;
    if (FAILED(storage_->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.Put())))
      return -1;
    STATSTG st{};
    s->Stat(&st, STATFLAG_NONAME);
    return static_cast<long long>(st.cbSize.QuadPart);
  }

  qx::test::TempDir dir_;
  ComPtr<IStorage> storage_;
  qx::ui::MessageSink previous_ = nullptr;
  void* previousContext_ = nullptr;
};

class FluxFaults : public FluxFixture, public ::testing::WithParamInterface<AllocKind> {};
using FluxIoFaults = FluxFixture;

TEST_P(FluxFaults, WriterFailsWholeAndTheNextWriteWorks) {
  const size_t blocks = qx::memory::BlocksHeld();
  const int failures = qx::test::ForEachAllocationFailure([&](uint64_t n) {
    HRESULT hr;
    bool fired;
    {
      AllocationFailure fail(GetParam(), n);
      hr = Write("S");
      fired = fail.fired();
    }
    EXPECT_EQ(qx::memory::BlocksHeld(), blocks) << "allocation " << n;
    if (!fired) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_TRUE(ReadsBack("S"));
      return false;
    }
    EXPECT_TRUE(FAILED(hr)) << "allocation " << n;
    // Nothing torn: the stream is missing, empty or still the whole earlier
    // version, never part of the new ZIP data.
    const long long size = RawSize(u"S");
    EXPECT_TRUE(size == -1 || size == 0 || ReadsBack("S"))
        << "allocation " << n << ": " << size << " bytes";
    HRESULT again = Write("S");
    if (again == STG_E_INSUFFICIENTMEMORY) {
      // The failure cut a change of the file short: the open file takes no
      // more writes (the file on disk is as the last flush left it).
      // Reopened, it works.
      Reopen();
      again = Write("S");
    }
    EXPECT_EQ(again, S_OK) << "allocation " << n << " failed with " << std::hex << hr;
    EXPECT_TRUE(ReadsBack("S")) << "allocation " << n;
    return true;
  });
  EXPECT_GT(failures, 0);
}

TEST_P(FluxFaults, OpenerFailsAndTheNextOpenWorks) {
  ASSERT_EQ(Write("Z"), S_OK);
  {
    qx::engine::ArchiveWriter raw;
    raw.WriteStringArray(kData);
    ComPtr<IStream> s;
    ASSERT_EQ(storage_->CreateStream(u"R", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                     0, s.Put()),
              S_OK);
    ASSERT_EQ(s->Write(raw.bytes().data(), ULONG(raw.size()), nullptr), S_OK);
  }
  for (const char* name : {"Z", "R"}) {
    SCOPED_TRACE(name);
    const size_t blocks = qx::memory::BlocksHeld();
    const int failures = qx::test::ForEachAllocationFailure([&](uint64_t n) {
      HRESULT status;
      bool archive, read, fired;
      std::vector<std::string> got;
      {
        AllocationFailure fail(GetParam(), n);
        CQXFluxLecture r(storage_.Get(), name);
        status = r.status();
        archive = r.GetArchive() != nullptr;
        read = archive && r.GetArchive()->ReadStringArray(&got);
        fired = fail.fired();
      }
      EXPECT_EQ(qx::memory::BlocksHeld(), blocks) << "allocation " << n;
      // A failure is reported (by the opener, or by the read of the archive
      // when it is the one that ran out); what is read is never wrong.
      EXPECT_EQ(archive, status == S_OK) << "allocation " << n;
      if (read) {
        EXPECT_EQ(got, kData) << "allocation " << n;
      }
      if (!fired) {
        EXPECT_TRUE(read);
      }
      EXPECT_TRUE(ReadsBack(name)) << "allocation " << n;
      return fired;
    });
    EXPECT_GT(failures, 0);
  }
}

// The disk fails under the writer: the nth write of the file (when the
// stream's bytes or the file's tables reach it, at the latest on Commit).
TEST_F(FluxIoFaults, FailedWritesAreReported) {
  namespace io = qx::fs::io;
  const std::u16string file = qx::text::Utf8ToUtf16(dir_.File("io.cat"));
  int failures = 0;
  for (uint64_t n = 1;; ++n) {
    // A fresh file each time: after a failed write the open file refuses
    // every later write (what is on disk is no longer known).
    storage_ = nullptr;
    ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                               storage_.Put()),
              S_OK);
    bool ok, fired;
    {
      io::ScopedFault fault({io::Op::kWrite, n, ENOSPC});
      ok = SUCCEEDED(Write("S")) && SUCCEEDED(storage_->Commit(STGC_DEFAULT));
      fired = fault.fired();
    }
    if (!fired) {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(ReadsBack("S"));
      break;
    }
    ++failures;
    EXPECT_FALSE(ok) << "write " << n << " failed unreported";
    // Reopened, the file takes a new stream (or is refused for writing).
    storage_ = nullptr;
    if (SUCCEEDED(StgOpenStorage(file.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                 nullptr, 0, storage_.Put()))) {
      EXPECT_EQ(Write("T"), S_OK) << "write " << n;
      EXPECT_TRUE(ReadsBack("T")) << "write " << n;
    } else {
      ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                 0, storage_.Put()),
                S_OK);
    }
  }
  EXPECT_GT(failures, 0);
}

TEST_F(FluxIoFaults, FailedReadsAreReported) {
  namespace io = qx::fs::io;
  ASSERT_EQ(Write("Z"), S_OK);
  ASSERT_EQ(storage_->Commit(STGC_DEFAULT), S_OK);
  int failures = 0;
  for (uint64_t n = 1;; ++n) {
    bool whole, fired;
    HRESULT status;
    {
      io::ScopedFault fault({io::Op::kRead, n, EIO});
      CQXFluxLecture r(storage_.Get(), "Z");
      std::vector<std::string> got;
      status = r.status();
      whole = r.GetArchive() && r.GetArchive()->ReadStringArray(&got) && got == kData;
      fired = fault.fired();
    }
    if (!fired) {
      EXPECT_TRUE(whole);
      break;
    }
    ++failures;
    EXPECT_TRUE(FAILED(status)) << "read " << n;
    EXPECT_TRUE(ReadsBack("Z")) << "read " << n;
  }
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FluxFaults, ::testing::Values(AllocKind::kNew, AllocKind::kGlobal),
                         [](const auto& info) {
                           return info.param == AllocKind::kNew ? "New" : "Global";
                         });

}  // namespace
