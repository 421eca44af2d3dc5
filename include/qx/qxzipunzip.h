// The QXZipUnzip component: an in-process server of its own module, created
// only through CoCreateInstance. Compressed data are ZIP archives with one
// member ("PK" local header, deflate, CRC-32, central directory, end record).
// Every block it returns is a new fixed global-memory block owned by the
// caller, who frees it with GlobalFree.
#pragma once

#include <qx/com.h>
#include <qx/memory.h>

// {9FA65AFD-73FF-11D2-8A0B-00A0C9A0F9F2}
inline constexpr CLSID CLSID_QXZipUnzip = {
    0x9FA65AFD, 0x73FF, 0x11D2, {0x8A, 0x0B, 0x00, 0xA0, 0xC9, 0xA0, 0xF9, 0xF2}};
// {9FA65AFC-73FF-11D2-8A0B-00A0C9A0F9F2}
inline constexpr IID IID_IQXZipUnzip = {
    0x9FA65AFC, 0x73FF, 0x11D2, {0x8A, 0x0B, 0x00, 0xA0, 0xC9, 0xA0, 0xF9, 0xF2}};

struct IQXZipUnzip : IUnknown {
  // Slot 3. Compresses the file "data.tmp" of the current directory into the
  // ZIP file "data.zip" beside it. `level` 1 is what the stream writer used.
  virtual HRESULT CompressFile(LONG level) = 0;
  // Slot 4. Expands the ZIP data filling the whole block `in` (its size is
  // GlobalSize(in)); *out receives a new block holding the expanded bytes, or
  // null on damaged input.
  virtual HRESULT ExpandBlock(HGLOBAL in, HGLOBAL* out) = 0;
  // Slot 5. Compresses inSize bytes of `in` into a new block of ZIP data.
  virtual HRESULT CompressBlock(HGLOBAL in, DWORD inSize, HGLOBAL* out, DWORD* outSize) = 0;
  // Slot 6. Expands inSize bytes of ZIP data; *out is null and *outSize 0 on
  // damaged, truncated or oversized input.
  virtual HRESULT Expand(HGLOBAL in, DWORD inSize, HGLOBAL* out, DWORD* outSize) = 0;
};
