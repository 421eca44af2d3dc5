// BSTR strings, task memory, the tick count and the apartment counter.
//
// A BSTR in memory:
//   offset -4  uint32  length of the text in bytes (not counting the terminator)
//   offset  0  text: UTF-16 units (or any bytes for SysAllocStringByteLen)
//   offset  n  two zero bytes, always present
// The BSTR handed out points at offset 0; SysFreeString frees from offset -4.
#include <qx/com.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

#include "platform/com/bstr_util.h"
#include "platform/text/text.h"

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);

BSTR AllocBytes(const void* bytes, size_t cb) {
  if (cb > UINT32_MAX - kPrefix - sizeof(OLECHAR)) return nullptr;
  // Allocate a whole number of OLECHARs so the terminator is 16-bit aligned
  // whatever cb is; the padding and the terminator are zero.
  const size_t total = kPrefix + cb + 2 * sizeof(OLECHAR);
  auto* raw = static_cast<char*>(std::malloc(total));
  if (!raw) return nullptr;
  const uint32_t len = static_cast<uint32_t>(cb);
  std::memcpy(raw, &len, kPrefix);
  if (bytes)
    std::memcpy(raw + kPrefix, bytes, cb);
  else
    std::memset(raw + kPrefix, 0, cb);
  std::memset(raw + kPrefix + cb, 0, total - kPrefix - cb);
  return reinterpret_cast<BSTR>(raw + kPrefix);
}

size_t Length(const OLECHAR* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

thread_local int t_coinit = 0;

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return AllocBytes(text, Length(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT cch) {
  if (cch > (UINT32_MAX - 16) / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(text, size_t(cch) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT cb) { return AllocBytes(bytes, cb); }

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (!bstr) return FALSE;
  // text may point into *bstr: copy before freeing the old string.
  BSTR fresh = text ? SysAllocString(text) : nullptr;
  if (text && !fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT cch) {
  if (!bstr) return FALSE;
  BSTR fresh = SysAllocStringLen(text, cch);
  if (!fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(reinterpret_cast<char*>(bstr) - kPrefix);
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t len;
  std::memcpy(&len, reinterpret_cast<const char*>(bstr) - kPrefix, kPrefix);
  return len;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

void* CoTaskMemAlloc(size_t cb) { return std::malloc(cb ? cb : 1); }
void* CoTaskMemRealloc(void* pv, size_t cb) { return std::realloc(pv, cb ? cb : 1); }
void CoTaskMemFree(void* pv) { std::free(pv); }

DWORD GetTickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);  // wraps at 2^32 like the Windows count
}

// Apartments do not exist here; the calls are only counted per thread so a
// host's balanced Initialize/Uninitialize pairs behave as on Windows (S_OK
// first, S_FALSE when already initialised).
HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void*, DWORD) { return t_coinit++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_coinit > 0) --t_coinit;
}

namespace qx::com {

std::u16string_view BstrView(BSTR bstr) {
  if (!bstr) return {};
  return std::u16string_view(bstr, SysStringLen(bstr));
}

std::string BstrToAnsi(BSTR bstr) { return qx::text::Utf16ToAnsi(BstrView(bstr)); }
std::string BstrToUtf8(BSTR bstr) { return qx::text::Utf16ToUtf8(BstrView(bstr)); }

BSTR AnsiToBstr(std::string_view ansi) {
  const std::u16string w = qx::text::AnsiToUtf16(ansi);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

BSTR Utf8ToBstr(std::string_view utf8) {
  const std::u16string w = qx::text::Utf8ToUtf16(utf8);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

}  // namespace qx::com
