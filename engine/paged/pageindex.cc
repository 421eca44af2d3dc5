// Page loading: the catalogue slot, page streams and their expansion.
//
//   page stream "k":  offset 0, 4 bytes: record count (ignored here)
//                     offset 4, 4 bytes: S, little-endian
//                     offset 8, S bytes: ZIP data (QXZipUnzip)
#include "engine/paged/pageindex.h"

#include <qx/qxzipunzip.h>

#include <algorithm>
#include <string>

#include "platform/text/text.h"

namespace qx::engine {

PageCounters& Counters() {
  static PageCounters counters;
  return counters;
}

namespace {

// Reads exactly n bytes; false on a short read or an error.
bool ReadAll(IStream* stream, void* out, size_t n) {
  BYTE* p = static_cast<BYTE*>(out);
  while (n > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(n, 0x40000000u));
    ULONG got = 0;
    if (FAILED(stream->Read(p, chunk, &got)) || got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

DWORD Le32(const BYTE* b) {
  return static_cast<DWORD>(b[0]) | static_cast<DWORD>(b[1]) << 8 |
         static_cast<DWORD>(b[2]) << 16 | static_cast<DWORD>(b[3]) << 24;
}

}  // namespace

CatalogueUse::CatalogueUse(IStorage*& slot, const std::string& path, IndexLayout layout)
    : slot_(slot) {
  if (slot_) return;
  std::u16string name = qx::text::AnsiToUtf16(path);
  DWORD mode = layout == IndexLayout::kCatalogue ? STGM_READWRITE | STGM_SHARE_EXCLUSIVE
                                                 : STGM_READ | STGM_SHARE_EXCLUSIVE;
  IStorage* root = nullptr;
  if (SUCCEEDED(StgOpenStorage(name.c_str(), nullptr, mode, nullptr, 0, &root)) && root) {
    slot_ = root;
    opened_ = true;
  }
}

CatalogueUse::~CatalogueUse() {
  if (opened_ && slot_) {
    slot_->Release();
    slot_ = nullptr;
  }
}

IStorage* OpenIndexStorage(IStorage* root, const std::string& indexName, IndexLayout layout) {
  if (!root) return nullptr;
  if (layout == IndexLayout::kDeliveredFile) {
    root->AddRef();
    return root;
  }
  IStorage* type = nullptr;
  if (FAILED(root->OpenStorage(u"IndexPrimaireDicho", nullptr,
                               STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &type)) ||
      !type)
    return nullptr;
  std::u16string name = qx::text::AnsiToUtf16(indexName);
  IStorage* index = nullptr;
  if (FAILED(type->OpenStorage(name.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                               nullptr, 0, &index)))
    index = nullptr;
  type->Release();
  return index;
}

CQXPageBase::CQXPageBase(const std::string& dataPath_, const std::string& currentFile_,
                         const std::string& indexName_, IndexLayout layout_, int16_t minSpan_)
    : dataPath(dataPath_),
      currentFile(currentFile_),
      indexName(indexName_),
      layout(layout_),
      minSpan(minSpan_) {}

CQXPageBase::~CQXPageBase() { LiberePage(); }

bool CQXPageBase::ChargePage(IStorage*& slot, int16_t k, HGLOBAL* block, DWORD* size) {
  PageCounters& c = Counters();
  if (c.pageLog) c.pageLog->push_back(k);
  CatalogueUse use(slot, CataloguePath(), layout);
  if (!use.root()) return false;
  IStorage* index = OpenIndexStorage(use.root(), indexName, layout);
  if (!index) return true;
  std::u16string name = qx::text::AnsiToUtf16(std::to_string(k));
  IStream* stream = nullptr;
  if (SUCCEEDED(index->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                  &stream)) &&
      stream) {
    BYTE header[8];
    STATSTG st{};
    bool statOk = SUCCEEDED(stream->Stat(&st, STATFLAG_NONAME));
    if (statOk && st.cbSize.QuadPart >= 8 && ReadAll(stream, header, 8)) {
      DWORD s = Le32(header + 4);
      // A size beyond the stream's bytes is a lie: no block rather than a
      // huge allocation that a short read would then waste.
      if (s <= st.cbSize.QuadPart - 8) {
        // Not zero-filled: every byte is read from the stream before the
        // block is handed out, and a short read frees it.
        HGLOBAL data = GlobalAlloc(GMEM_FIXED, s);
        if (data && ReadAll(stream, data, s)) {
          *block = data;
          *size = s;
          ++c.pageLoads;
          c.compressedBytes += s + 8;
        } else if (data) {
          GlobalFree(data);
        }
      }
    }
    stream->Release();
  }
  index->Release();
  return true;
}

bool CQXPageBase::Decompresse(HGLOBAL block, DWORD size) {
  if (!pageData && block) {
    IQXZipUnzip* zip = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_QXZipUnzip, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQXZipUnzip, reinterpret_cast<void**>(&zip))) &&
        zip) {
      HGLOBAL out = nullptr;
      DWORD outSize = 0;
      if (SUCCEEDED(zip->Expand(block, size, &out, &outSize)) && out) {
        pageData = static_cast<const BYTE*>(out);
        // The block is at least as large as announced; never trust more.
        pageSize = static_cast<DWORD>(std::min<size_t>(outSize, GlobalSize(out)));
        pageEnd = pageData + pageSize;
        ++Counters().expansions;
        Counters().expandedBytes += pageSize;
      } else if (out) {
        GlobalFree(out);
      }
      zip->Release();
    }
  }
  if (block) GlobalFree(block);
  return pageData != nullptr;
}

void CQXPageBase::LiberePage() {
  if (pageData) GlobalFree(const_cast<BYTE*>(pageData));
  pageData = nullptr;
  pageEnd = nullptr;
  pageSize = 0;
}

}  // namespace qx::engine
