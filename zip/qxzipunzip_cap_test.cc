// The module's cap on expanded sizes, set in the registry before the module
// creates its first object (its own process, so no earlier object has read
// the setting yet).
#include <gtest/gtest.h>
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/memory.h>
#include <qx/qxzipunzip.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/testsupport.h"
#include "zip/zipcodec.h"

namespace {

// Stores a 4096-byte cap under the module's registry key, creates the component, then asks it to
// expand members at the cap, one byte past it and far past it. The codec builds the archives
// directly, and BlockOf copies them into fixed blocks, the input form Expand takes. The value has
// to be stored before CoCreateInstance, because the module reads it with its first object.
HGLOBAL BlockOf(const std::vector<uint8_t>& bytes) {
  HGLOBAL h = GlobalAlloc(GMEM_FIXED, bytes.size());
  if (h) std::memcpy(h, bytes.data(), bytes.size());
  return h;
}

TEST(ZipModuleCap, RegistryValueLimitsExpandedSize) {
  qx::test::TempDir dir;
  qx::test::UseFreshRegistry(dir);
  ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), S_OK);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dorvale\\QXZipUnzip", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD cap = 4096;
  ASSERT_EQ(RegSetValueExW(key, u"MaxExpandedSize", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&cap), sizeof cap),
            ERROR_SUCCESS);
  RegCloseKey(key);

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  qx::com::ComPtr<IQXZipUnzip> zip;
  ASSERT_EQ(CoCreateInstance(CLSID_QXZipUnzip, nullptr, CLSCTX_INPROC_SERVER, IID_IQXZipUnzip,
                             zip.PutVoid()),
            S_OK);
  // 4096 passes because only a size above the cap is refused, and 4097 fails by one byte. 1 << 20
  // equal bytes pack very small, so the expanded size is what counts, not the input length.
  for (size_t n : {size_t{4096}, size_t{4097}, size_t{1} << 20}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> data(n, 'a'), packed;
    ASSERT_EQ(qx::zip::Compress(data, 1, &packed), qx::zip::Status::kOk);
    HGLOBAL in = BlockOf(packed);
    HGLOBAL out = nullptr;
    DWORD outSize = 0;
    HRESULT hr = zip->Expand(in, static_cast<DWORD>(packed.size()), &out, &outSize);
    if (n <= cap) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(outSize, n);
    } else {
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(outSize, 0u);
    }
    if (out) GlobalFree(out);
    GlobalFree(in);
  }
  // The last reference goes before CoUninitialize ends COM for this thread.
  zip = nullptr;
  CoUninitialize();
}

}  // namespace
