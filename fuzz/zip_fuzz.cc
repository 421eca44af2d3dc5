// The QXZipUnzip component, created through CoCreateInstance as the engine
// creates it: any bytes given to Expand and ExpandBlock end in a result;
// what expands is a block of exactly the announced size, the same through
// both methods; any bytes come back unchanged through CompressBlock and
// Expand; no global-memory block is left behind.
#include <qx/com.h>
#include <qx/memory.h>
#include <qx/qxzipunzip.h>

#include <cstring>

#include "fuzz/fuzz.h"

namespace {
IQXZipUnzip* g_zip = nullptr;

HGLOBAL BlockOf(const void* data, size_t size) {
  HGLOBAL b = GlobalAlloc(GMEM_FIXED, size);
  qx::fuzz::Require(b != nullptr, "a block for the input");
  if (size) std::memcpy(b, data, size);
  return b;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qx::fuzz::RegisterZipComponent();
  HRESULT hr = CoCreateInstance(CLSID_QXZipUnzip, nullptr, CLSCTX_INPROC_SERVER, IID_IQXZipUnzip,
                                reinterpret_cast<void**>(&g_zip));
  qx::fuzz::Require(SUCCEEDED(hr) && g_zip, "creating the component");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t blocks = qx::memory::BlocksHeld();
  HGLOBAL in = BlockOf(data, size);

  HGLOBAL out = nullptr;
  DWORD outSize = 0;
  const HRESULT hr = g_zip->Expand(in, static_cast<DWORD>(size), &out, &outSize);
  HGLOBAL out2 = nullptr;
  const HRESULT hr2 = g_zip->ExpandBlock(in, &out2);
  qx::fuzz::Require(hr == hr2, "Expand and ExpandBlock agree");
  if (SUCCEEDED(hr)) {
    qx::fuzz::Require(out && out2 && GlobalSize(out) == outSize && GlobalSize(out2) == outSize,
                      "an expanded block has the announced size");
    qx::fuzz::Require(outSize == 0 || std::memcmp(out, out2, outSize) == 0, "same bytes both ways");
  } else {
    qx::fuzz::Require(!out && !out2 && outSize == 0, "a failure hands out nothing");
  }
  if (out) GlobalFree(out);
  if (out2) GlobalFree(out2);

  // A prefix of the block only: the size argument is honoured.
  if (size > 1) {
    out = nullptr;
    g_zip->Expand(in, static_cast<DWORD>(size / 2), &out, &outSize);
    if (out) GlobalFree(out);
  }

  HGLOBAL zip = nullptr;
  DWORD zipSize = 0;
  qx::fuzz::Require(g_zip->CompressBlock(in, static_cast<DWORD>(size), &zip, &zipSize) == S_OK,
                    "any bytes compress");
  HGLOBAL back = nullptr;
  DWORD backSize = 0;
  qx::fuzz::Require(g_zip->Expand(zip, zipSize, &back, &backSize) == S_OK && backSize == size &&
                        (size == 0 || std::memcmp(back, data, size) == 0),
                    "compressed bytes expand to themselves");
  GlobalFree(back);
  GlobalFree(zip);
  GlobalFree(in);
  qx::fuzz::Require(qx::memory::BlocksHeld() == blocks, "no block left behind");
  return 0;
}
