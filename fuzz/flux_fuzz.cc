// The stream opener and writer: any bytes as the content of a stream of a
// compound file, opened with CQXFluxLecture (raw bytes, or ZIP data
// expanded through the QXZipUnzip component when they begin with "PK");
// then the same bytes serialised with CQXFluxEcriture and opened again,
// which must give them back exactly. No global-memory block is left behind.
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/memory.h>
#include <qx/storage.h>

#include <cstring>

#include "engine/core/flux.h"
#include "fuzz/fuzz.h"

namespace {
using qx::com::ComPtr;
// Opened once and held for the whole run.
IStorage* g_root = nullptr;
constexpr DWORD kChildRW = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qx::fuzz::RegisterZipComponent();
  HRESULT hr =
      StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &g_root);
  qx::fuzz::Require(SUCCEEDED(hr), "a scratch compound file");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t blocks = qx::memory::BlocksHeld();
  ComPtr<IStream> s;
  qx::fuzz::Require(SUCCEEDED(g_root->CreateStream(u"raw", kChildRW | STGM_CREATE, 0, 0, s.Put())),
                    "a stream");
  ULONG put = 0;
  qx::fuzz::Require(size == 0 || (SUCCEEDED(s->Write(data, ULONG(size), &put)) && put == size),
                    "writing it");
  s = nullptr;  // the opener needs the stream exclusively
  {
    CQXFluxLecture flux(g_root, "raw");
    qx::engine::ArchiveReader* ar = flux.GetArchive();
    const bool zip = size >= 2 && data[0] == 'P' && data[1] == 'K';
    qx::fuzz::Require(flux.expanded() == zip, "ZIP data are expanded, nothing else");
    if (ar) {
      qx::fuzz::Require(flux.status() == S_OK && ar->remaining() == flux.size(),
                        "an archive over the data");
      if (!zip)
        qx::fuzz::Require(
            flux.size() == size && (size == 0 || std::memcmp(flux.data(), data, size) == 0),
            "raw bytes read as they are");
      std::string str;
      while (ar->ReadString(&str)) {
      }
    } else {
      qx::fuzz::Require(zip && flux.status() != S_OK, "only ZIP data may give no archive");
    }
  }
  {
    CQXFluxEcriture out(g_root, "written", 16);
    out.GetArchive()->WriteBytes(data, size);
    qx::fuzz::Require(out.Close() == S_OK, "the writer writes");
  }
  {
    CQXFluxLecture back(g_root, "written");
    if (size == 0) {
      qx::fuzz::Require(back.GetArchive() == nullptr && back.status() == S_FALSE,
                        "nothing written, nothing read");
    } else {
      qx::fuzz::Require(
          back.GetArchive() && back.size() == size && std::memcmp(back.data(), data, size) == 0,
          "written bytes read back");
    }
  }
  qx::fuzz::Require(qx::memory::BlocksHeld() == blocks, "no block left behind");
  return 0;
}
