// The page object: a page read through the catalogue and expanded by the
// QXZipUnzip component, or a page the catalogue already keeps.
#include "engine/paged/pageindex.h"

#include <qx/qxzipunzip.h>

#include "platform/com/comptr.h"
#include "platform/memory/block.h"

namespace qx::engine {

CQXPageBase::CQXPageBase(Catalogue& catalogue, const std::string& indexName_, int16_t minSpan_)
    : indexName(indexName_), minSpan(minSpan_), catalogue_(catalogue) {}

CQXPageBase::~CQXPageBase() { LiberePage(); }

bool CQXPageBase::ChargePage(int16_t k, HGLOBAL* block, DWORD* size) {
  return catalogue_.ReadPage(indexName, k, block, size);
}

bool CQXPageBase::Decompresse(HGLOBAL block, DWORD size) {
  // The compressed block is freed on every path, running out of memory
  // (an exception) included.
  qx::memory::Block compressed(block);
  if (!pageData && block) {
    qx::com::ComPtr<IQXZipUnzip> zip;
    if (SUCCEEDED(CoCreateInstance(CLSID_QXZipUnzip, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQXZipUnzip, zip.PutVoid())) &&
        zip) {
      HGLOBAL out = nullptr;
      DWORD outSize = 0;
      if (SUCCEEDED(zip->Expand(block, size, &out, &outSize)) && out) {
        // The block is at least as large as announced; never trust more.
        DWORD sure = static_cast<DWORD>(std::min<size_t>(outSize, GlobalSize(out)));
        auto page = std::shared_ptr<PageData>(new (std::nothrow) PageData(out, sure));
        if (page) {
          fresh_ = page;
          Show(std::move(page));
          ++catalogue_.stats().expansions;
          catalogue_.stats().expandedBytes += sure;
        } else {
          GlobalFree(out);
        }
      } else if (out) {
        GlobalFree(out);
      }
    }
  }
  return pageData != nullptr;
}

bool CQXPageBase::Adopte(std::shared_ptr<const PageData> page) {
  if (!pageData && page) Show(std::move(page));
  return pageData != nullptr;
}

void CQXPageBase::Show(std::shared_ptr<const PageData> page) {
  page_ = std::move(page);
  pageData = page_->data();
  pageSize = page_->size();
  pageEnd = pageData + pageSize;
}

void CQXPageBase::LiberePage() {
  fresh_.reset();
  page_.reset();
  pageData = nullptr;
  pageEnd = nullptr;
  pageSize = 0;
}

}  // namespace qx::engine
