// Stream opener and writer.
//
// What a stream written by CQXFluxEcriture holds: the ZIP data that the
// QXZipUnzip component's CompressBlock made of the serialised bytes (one
// member, beginning with the local-header signature "PK" 03 04). What
// CQXFluxLecture accepts: any stream; one whose first two bytes are "PK" is
// expanded with the component's Expand, any other (including "pk", "P?",
// one byte or none) is read as it is.
#include "engine/core/flux.h"

#include <qx/comptr.h>
#include <qx/memory.h>
#include <qx/qxzipunzip.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "platform/text/text.h"
#include "platform/ui/msgbox.h"

namespace {

constexpr const char* kNoComponent = "CoCreateInstance fail on CLSID_QXZipUnzip";
constexpr const char* kCaption = "QXIndex3";

// A fresh component for one operation; null when it cannot be created,
// after the message box that says so (not for a lack of memory, which says
// nothing about the component).
qx::com::ComPtr<IQXZipUnzip> CreateZipUnzip(HRESULT* hr) {
  qx::com::ComPtr<IQXZipUnzip> zip;
  *hr = CoCreateInstance(CLSID_QXZipUnzip, nullptr, CLSCTX_INPROC_SERVER, IID_IQXZipUnzip,
                         zip.PutVoid());
  if (FAILED(*hr) || !zip) {
    if (SUCCEEDED(*hr)) *hr = E_FAIL;
    if (*hr != E_OUTOFMEMORY) MessageBoxA(nullptr, kNoComponent, kCaption, MB_OK);
    return nullptr;
  }
  return zip;
}

// The UTF-16 form of a Windows-1252 stream name; false when memory runs out.
bool WideName(const char* name, std::u16string* out) {
  try {
    *out = qx::text::AnsiToUtf16(name ? name : "");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Reads exactly n bytes; a short read is a failure.
HRESULT ReadAll(IStream* stream, BYTE* out, size_t n) {
  while (n > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(n, 0x40000000u));
    ULONG got = 0;
    HRESULT hr = stream->Read(out, chunk, &got);
    if (FAILED(hr)) return hr;
    if (got == 0) return STG_E_READFAULT;
    out += got;
    n -= got;
  }
  return S_OK;
}

HRESULT WriteAll(IStream* stream, const BYTE* p, size_t n) {
  while (n > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(n, 0x40000000u));
    ULONG put = 0;
    HRESULT hr = stream->Write(p, chunk, &put);
    if (FAILED(hr)) return hr;
    if (put == 0) return STG_E_WRITEFAULT;
    p += put;
    n -= put;
  }
  return S_OK;
}

}  // namespace

// ---- CQXFluxLecture --------------------------------------------------------

CQXFluxLecture::CQXFluxLecture(IStorage* storage, const char* streamName) {
  std::u16string name;
  if (!WideName(streamName, &name)) {
    status_ = E_OUTOFMEMORY;
    return;
  }
  Open(storage, name.c_str());
}

CQXFluxLecture::CQXFluxLecture(IStorage* storage, const OLECHAR* streamName) {
  Open(storage, streamName ? streamName : u"");
}

void CQXFluxLecture::Open(IStorage* storage, const OLECHAR* name) {
  if (!storage) {
    status_ = E_POINTER;
    return;
  }
  status_ = storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream_.Put());
  if (FAILED(status_) || !stream_) {
    if (SUCCEEDED(status_)) status_ = E_FAIL;
    stream_ = nullptr;
    return;
  }

  STATSTG st{};
  status_ = stream_->Stat(&st, STATFLAG_NONAME);
  if (FAILED(status_)) return;
  if (st.cbSize.QuadPart > SIZE_MAX / 2) {
    status_ = E_OUTOFMEMORY;
    return;
  }
  size_t length = static_cast<size_t>(st.cbSize.QuadPart);
  block_ = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, length);
  if (!block_) {
    status_ = E_OUTOFMEMORY;
    return;
  }
  BYTE* raw = static_cast<BYTE*>(GlobalLock(block_));
  status_ = length ? ReadAll(stream_.Get(), raw, length) : S_OK;
  if (FAILED(status_)) return;  // a stream that cannot be read is no data

  if (length < 2 || raw[0] != 'P' || raw[1] != 'K') {
    archive_.reset(new (std::nothrow) qx::engine::ArchiveReader(raw, length));
    if (!archive_) {
      status_ = E_OUTOFMEMORY;
      return;
    }
    data_ = raw;
    size_ = length;
    status_ = S_OK;
    return;
  }

  // ZIP data: expand into a new block and drop the raw one.
  GlobalUnlock(block_);
  HRESULT hr;
  qx::com::ComPtr<IQXZipUnzip> zip = CreateZipUnzip(&hr);
  if (!zip) {
    status_ = hr;
    return;
  }
  HGLOBAL out = nullptr;
  DWORD outSize = 0;
  hr = length > 0xFFFFFFFFu ? E_OUTOFMEMORY
                            : zip->Expand(block_, static_cast<DWORD>(length), &out, &outSize);
  zip = nullptr;
  GlobalFree(block_);
  block_ = out;
  expanded_ = true;
  if (FAILED(hr) || !out) {
    status_ = FAILED(hr) ? hr : E_FAIL;
    return;
  }
  // Never trust a size beyond the block that came back.
  size_ = std::min<size_t>(outSize, GlobalSize(out));
  data_ = static_cast<const BYTE*>(GlobalLock(out));
  if (size_ == 0) {
    status_ = S_FALSE;
    return;
  }
  archive_.reset(new (std::nothrow) qx::engine::ArchiveReader(data_, size_));
  status_ = archive_ ? S_OK : E_OUTOFMEMORY;
}

CQXFluxLecture::~CQXFluxLecture() {
  archive_.reset();
  stream_ = nullptr;
  if (block_) {
    GlobalUnlock(block_);
    GlobalFree(block_);
  }
}

qx::engine::ArchiveReader* CQXFluxLecture::GetArchive() { return archive_.get(); }

// ---- CQXFluxEcriture ---------------------------------------------------------

CQXFluxEcriture::CQXFluxEcriture(IStorage* storage, const char* streamName, DWORD expectedSize) {
  std::u16string name;
  if (!WideName(streamName, &name)) {
    createStatus_ = E_OUTOFMEMORY;
    return;
  }
  Create(storage, name.c_str(), expectedSize);
}

CQXFluxEcriture::CQXFluxEcriture(IStorage* storage, const OLECHAR* streamName, DWORD expectedSize) {
  Create(storage, streamName ? streamName : u"", expectedSize);
}

void CQXFluxEcriture::Create(IStorage* storage, const OLECHAR* name, DWORD expectedSize) {
  // The expected size is a hint only; a damaged caller value must not cost
  // more than a modest first allocation.
  archive_.Reserve(std::min<size_t>(static_cast<size_t>(expectedSize) + 10, 1u << 20));
  if (!storage) {
    createStatus_ = E_POINTER;
    return;
  }
  createStatus_ = storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                        0, 0, stream_.Put());
  if (FAILED(createStatus_) || !stream_) {
    if (SUCCEEDED(createStatus_)) createStatus_ = E_FAIL;
    stream_ = nullptr;
  }
}

CQXFluxEcriture::~CQXFluxEcriture() { Close(); }

HRESULT CQXFluxEcriture::Close() {
  if (closed_) return closeStatus_;
  closed_ = true;
  closeStatus_ = stream_ ? WriteCompressed() : createStatus_;
  stream_ = nullptr;
  return closeStatus_;
}

HRESULT CQXFluxEcriture::WriteCompressed() {
  const std::string& bytes = archive_.bytes();
  // A serialisation that ran out of memory is incomplete: nothing of it is
  // written (the new stream stays empty).
  if (!archive_.ok() || bytes.size() > 0xFFFFFFFFu) return E_OUTOFMEMORY;

  HRESULT hr;
  qx::com::ComPtr<IQXZipUnzip> zip = CreateZipUnzip(&hr);
  if (!zip) return hr;

  HGLOBAL in = GlobalAlloc(GMEM_FIXED, bytes.size());
  if (!in) return E_OUTOFMEMORY;
  if (!bytes.empty()) {
    std::memcpy(GlobalLock(in), bytes.data(), bytes.size());
    GlobalUnlock(in);
  }

  HGLOBAL out = nullptr;
  DWORD outSize = 0;
  hr = zip->CompressBlock(in, static_cast<DWORD>(bytes.size()), &out, &outSize);
  zip = nullptr;
  GlobalFree(in);
  if (SUCCEEDED(hr) && (!out || outSize == 0 || outSize > GlobalSize(out))) hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    hr = WriteAll(stream_.Get(), static_cast<const BYTE*>(GlobalLock(out)), outSize);
    GlobalUnlock(out);
    if (FAILED(hr)) stream_->SetSize(ULARGE_INTEGER{0});  // no torn ZIP data left behind
  }
  if (out) GlobalFree(out);
  return FAILED(hr) ? hr : S_OK;
}
