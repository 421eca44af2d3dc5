// Compound files: any bytes as a file opened read-only, every element
// enumerated, every storage opened, every stream read and stat'ed; then the
// same bytes opened for writing: a new stream written, an existing stream
// grown and another element destroyed; the file must then reopen and give
// back the new stream's bytes. A file that cannot be written safely must be
// refused for writing at open, never damaged by the writes.
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/storage.h>

#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "platform/text/text.h"

namespace {

using qx::com::ComPtr;

constexpr DWORD kRootRead = STGM_READ | STGM_SHARE_DENY_WRITE;
constexpr DWORD kRootRW = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kChildRead = STGM_READ | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kChildRW = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 7 + 3);
  return s;
}

// Enumerates, opens and reads everything below stg (bounded); collects the
// names of the root's own elements in *names when given.
void WalkAll(IStorage* stg, int depth, int* budget, std::vector<std::u16string>* names) {
  if (depth > 16) return;
  ComPtr<IEnumSTATSTG> e;
  if (FAILED(stg->EnumElements(0, nullptr, 0, e.Put()))) return;
  STATSTG st;
  ULONG n = 0;
  while (*budget > 0 && e->Next(1, &st, &n) == S_OK && n == 1) {
    --*budget;
    if (names) names->push_back(st.pwcsName);
    if (st.type == STGTY_STREAM) {
      ComPtr<IStream> s;
      if (SUCCEEDED(stg->OpenStream(st.pwcsName, nullptr, kChildRead, 0, s.Put()))) {
        char buf[4096];
        ULONG got = 0;
        uint64_t total = 0;
        while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got > 0) total += got;
        STATSTG ss;
        if (SUCCEEDED(s->Stat(&ss, STATFLAG_NONAME)))
          qx::fuzz::Require(total == ss.cbSize.QuadPart, "a stream reads as long as its size");
        s = nullptr;
      }
    } else if (st.type == STGTY_STORAGE) {
      ComPtr<IStorage> sub;
      if (SUCCEEDED(stg->OpenStorage(st.pwcsName, nullptr, kChildRead, nullptr, 0, sub.Put()))) {
        WalkAll(sub.Get(), depth + 1, budget, nullptr);
      }
    }
    CoTaskMemFree(st.pwcsName);
  }
}

bool ReadStream(IStorage* stg, const char16_t* name, std::string* out) {
  ComPtr<IStream> s;
  if (FAILED(stg->OpenStream(name, nullptr, kChildRead, 0, s.Put()))) return false;
  char buf[4096];
  ULONG got = 0;
  HRESULT hr;
  while (SUCCEEDED(hr = s->Read(buf, sizeof buf, &got)) && got > 0) out->append(buf, got);
  return SUCCEEDED(hr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = qx::fuzz::WorkDir() + "/input.cfb";
  const std::u16string name = qx::text::Utf8ToUtf16(file);
  qx::fuzz::Require(
      qx::fuzz::WriteFile(file, std::string_view(reinterpret_cast<const char*>(data), size)),
      "writing the input file");

  std::vector<std::u16string> names;
  ComPtr<IStorage> root;
  if (SUCCEEDED(StgOpenStorage(name.c_str(), nullptr, kRootRead, nullptr, 0, root.Put()))) {
    int budget = 2000;
    WalkAll(root.Get(), 0, &budget, &names);
    STATSTG st;
    if (SUCCEEDED(root->Stat(&st, STATFLAG_DEFAULT))) CoTaskMemFree(st.pwcsName);
    root = nullptr;
  }

  if (FAILED(StgOpenStorage(name.c_str(), nullptr, kRootRW, nullptr, 0, root.Put()))) return 0;
  const std::string small = Pattern(100), big = Pattern(5000);
  bool written = false;
  ComPtr<IStream> s;
  if (SUCCEEDED(root->CreateStream(u"QXFuzzNew", kChildRW | STGM_CREATE, 0, 0, s.Put()))) {
    ULONG put = 0;
    written = SUCCEEDED(s->Write(small.data(), ULONG(small.size()), &put)) && put == small.size();
    written =
        written && SUCCEEDED(s->Write(big.data(), ULONG(big.size()), &put)) && put == big.size();
    s = nullptr;
  }
  // Grow the first existing stream, destroy the second element, rename the
  // third; add a storage with a stream that crosses into the mini stream.
  for (size_t i = 0; i < names.size() && i < 3; ++i) {
    if (names[i] == u"QXFuzzNew" || names[i] == u"QXFuzzSub") continue;
    if (i == 0) {
      if (SUCCEEDED(root->OpenStream(names[i].c_str(), nullptr, kChildRW, 0, s.Put()))) {
        STATSTG st;
        if (SUCCEEDED(s->Stat(&st, STATFLAG_NONAME)) && st.cbSize.QuadPart < (1u << 20)) {
          s->SetSize(ULARGE_INTEGER{st.cbSize.QuadPart + 700});
          LARGE_INTEGER at;
          at.QuadPart = LONGLONG(st.cbSize.QuadPart);
          s->Seek(at, STREAM_SEEK_SET, nullptr);
          s->Write(big.data(), 300, nullptr);
        }
        s = nullptr;
      }
    } else if (i == 1) {
      root->DestroyElement(names[i].c_str());
    } else {
      root->RenameElement(names[i].c_str(), u"QXFuzzRenamed");
    }
  }
  bool subWritten = false;
  ComPtr<IStorage> sub;
  if (SUCCEEDED(root->CreateStorage(u"QXFuzzSub", kChildRW | STGM_CREATE, 0, 0, sub.Put()))) {
    if (SUCCEEDED(sub->CreateStream(u"s", kChildRW, 0, 0, s.Put()))) {
      ULONG put = 0;
      subWritten = SUCCEEDED(s->Write(big.data(), ULONG(big.size()), &put)) && put == big.size() &&
                   SUCCEEDED(s->SetSize(ULARGE_INTEGER{100}));  // back into the mini stream
      s = nullptr;
    }
    sub = nullptr;
  }
  const bool committed = SUCCEEDED(root->Commit(STGC_DEFAULT));
  root = nullptr;
  if (!written || !committed) return 0;

  // What was accepted for writing and written must reopen whole.
  qx::fuzz::Require(
      SUCCEEDED(StgOpenStorage(name.c_str(), nullptr, kRootRead, nullptr, 0, root.Put())),
      "a written file reopens");
  std::string back;
  qx::fuzz::Require(ReadStream(root.Get(), u"QXFuzzNew", &back) && back == small + big,
                    "the written stream reads back");
  if (subWritten) {
    ComPtr<IStorage> again;
    back.clear();
    qx::fuzz::Require(
        SUCCEEDED(root->OpenStorage(u"QXFuzzSub", nullptr, kChildRead, nullptr, 0, again.Put())) &&
            ReadStream(again.Get(), u"s", &back) && back == big.substr(0, 100),
        "the new storage's stream reads back");
  }
  int budget = 2000;
  WalkAll(root.Get(), 0, &budget, nullptr);
  return 0;
}
