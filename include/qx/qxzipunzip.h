// The QXZipUnzip component: an in-process server of its own module, created
// only through CoCreateInstance. Compressed data are ZIP archives with one
// member ("PK" local header, deflate, CRC-32, central directory, end record).
// Every block it returns is a new fixed global-memory block owned by the
// caller, who frees it with GlobalFree.
#pragma once

#include <qx/com.h>
#include <qx/memory.h>

// {9FA65AFD-73FF-11D2-8A0B-00A0C9A0F9F2}
QX_GUID_CONST(CLSID, CLSID_QXZipUnzip) = {
    0x9FA65AFD, 0x73FF, 0x11D2, {0x8A, 0x0B, 0x00, 0xA0, 0xC9, 0xA0, 0xF9, 0xF2}};
// {9FA65AFC-73FF-11D2-8A0B-00A0C9A0F9F2}
QX_GUID_CONST(IID, IID_IQXZipUnzip) = {
    0x9FA65AFC, 0x73FF, 0x11D2, {0x8A, 0x0B, 0x00, 0xA0, 0xC9, 0xA0, 0xF9, 0xF2}};

// Failures: E_POINTER for a null out pointer; E_INVALIDARG for a null `in`
// or a size past the end of the block `in`; E_FAIL for input that does not
// begin with "PK" or is damaged, truncated, encrypted, of another method or
// of several members; E_OUTOFMEMORY when the announced expanded size is above
// the cap (1 GiB, or the DWORD "MaxExpandedSize" under
// HKEY_LOCAL_MACHINE\SOFTWARE\Dorvale\QXZipUnzip) or memory runs out. On
// failure *out is null and *outSize 0. A member of 0 bytes expands to a valid
// block of 0 bytes. Objects hold no state: one may serve several threads.
// Byte layout of what is written and what is read: docs/zip-component.md.
typedef struct IQXZipUnzip IQXZipUnzip;
#ifdef __cplusplus
struct IQXZipUnzip : IUnknown {
  // Slot 3. Compresses the file "data.tmp" of the current directory into the
  // ZIP file "data.zip" beside it (data.tmp stays). `level` is the deflate
  // level 0 ... 12; 1 is what the stream writer used. E_FAIL when data.tmp
  // is missing or data.zip cannot be written; after a failure no data.zip is
  // left (an older one is deleted).
  virtual HRESULT CompressFile(LONG level) = 0;
  // Slot 4. Expands the ZIP data filling the whole block `in` (its size is
  // GlobalSize(in)); *out receives a new block holding exactly the expanded
  // bytes (their number is GlobalSize(*out)), or null on damaged input.
  virtual HRESULT ExpandBlock(HGLOBAL in, HGLOBAL* out) = 0;
  // Slot 5. Compresses inSize bytes of `in` into a new block of ZIP data of
  // exactly *outSize bytes, the same bytes CompressFile(1) would write.
  virtual HRESULT CompressBlock(HGLOBAL in, DWORD inSize, HGLOBAL* out, DWORD* outSize) = 0;
  // Slot 6. Expands inSize bytes of ZIP data; *out is null and *outSize 0 on
  // damaged, truncated or oversized input.
  virtual HRESULT Expand(HGLOBAL in, DWORD inSize, HGLOBAL* out, DWORD* outSize) = 0;
};
#else
#define QX_IQXZIPUNZIP_SLOTS(T)                                                      \
  QX_IUNKNOWN_SLOTS(T)                                                               \
  HRESULT (*CompressFile)(T * This, LONG level);                                     \
  HRESULT (*ExpandBlock)(T * This, HGLOBAL in, HGLOBAL * out);                       \
  HRESULT (*CompressBlock)(T * This, HGLOBAL in, DWORD inSize, HGLOBAL * out,        \
                           DWORD * outSize);                                         \
  HRESULT (*Expand)(T * This, HGLOBAL in, DWORD inSize, HGLOBAL * out, DWORD * outSize);
QX_C_INTERFACE(IQXZipUnzip, QX_IQXZIPUNZIP_SLOTS)
#endif
