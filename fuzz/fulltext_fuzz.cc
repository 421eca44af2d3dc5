// The full-text search (RechercheIntegrale) on a small catalogue made once
// from a few texts, with the five analysis strings, the base-group mask and
// the distance taken from the bytes: whatever a host passes, the answer is
// S_FALSE and a list of one element per content, in content order, each
// with its occurrence count and a base its mask keeps.
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/qxindex3.h>
#include <qx/storage.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "manager/index_manager.h"
#include "platform/com/bstr_util.h"
#include "platform/text/text.h"
#include "results/element.h"
#include "search/fulltext.h"
#include "tools/builder/builder.h"

namespace {

using qx::com::ComPtr;

// Set once by LLVMFuzzerInitialize and shared by every input. Only its proximiteFT changes between
// runs.
qx::manager::IndexManager* g_manager = nullptr;

// The texts: (base, content, words), positions from 1.
const struct {
  // Content numbers repeat across bases: 1 is in bases 0 and 19, 2 in bases 0 and 34. The number
  // alone does not identify a text.
  int base, content;
  const char* words;
} kTexts[] = {
    {0, 1, "le cheval court vers la station du nord"},
    {0, 2, "les chevaux de la nation courent"},
    {0, 3, "cheval un deux trois quatre cheval station"},
    {19, 1, "revolution et nation et station revolution"},
    {25, 4, "cheval de trait cheval de course"},
    {34, 2, "station nation motion portion"},
};

// Builds one index from its source and copies it into the catalogue.
void AddIndex(IStorage* type, const std::string& name, const std::string& header,
              const std::string& lines) {
  const std::string dir = qx::fuzz::WorkDir() + "/built/";
  std::vector<std::string> errors;
  qx::builder::Options options;
  options.pageSize = 128;  // several pages: runs of a word cross them
  qx::fuzz::Require(qx::builder::BuildText("ALL_" + name + ".IDXDP2.txt",
                                           "#qxindex " + header + "\n" + lines, dir, options, &errors),
                    "building a full-text index");
  ComPtr<IStorage> src, index;
  const std::string delivered = dir + qx::text::Upper("ALL_" + name + ".IDXDP2");
  qx::fuzz::Require(StgOpenStorage(qx::text::Utf8ToUtf16(delivered).c_str(), nullptr,
                                   STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, src.Put()) == S_OK,
                    "opening a built index");
  // Without STGM_CREATE an existing element of that name makes the call fail, so each name can be
  // added only once.
  qx::fuzz::Require(
      type->CreateStorage(qx::text::AnsiToUtf16(name).c_str(),
                          STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, index.Put()) == S_OK,
      "an index storage");
  qx::fuzz::Require(src->CopyTo(0, nullptr, nullptr, index.Get()) == S_OK, "copying an index");
}

// The test's own statement of the mask rule, checked against each base returned. Mask 0 filters
// nothing, bit 1 keeps the first group and bit 2 the second. Base 25 lies inside 19 to 27 but
// belongs to the first group, so mask 1 keeps it and mask 2 drops it. A mask with neither bit,
// such as 4, keeps no base, so any element returned then fails the check.
bool Kept(int base, BYTE mask) {
  if (mask == 0) return true;
  const bool first = base < 19 || base == 25;
  const bool second = (base >= 19 && base <= 27 && base != 25) || base == 34;
  return ((mask & 1) && first) || ((mask & 2) && second);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qx::fuzz::RegisterModule("QXZipUnzip");
  qx::fuzz::RegisterModule("QXIndex3");
  CoInitialize(nullptr);
  // Words are gathered first and numbered afterwards, because identifiers follow the map's sorted
  // order, which is known only once every text has been read.
  std::map<std::string, int> id;
  std::string occurrence;
  for (const auto& t : kTexts) {
    std::istringstream in(t.words);
    int position = 0;
    for (std::string w; in >> w;) {
      id.emplace(w, 0);
      // Positions restart at 1 in each text. The second word of the first text gives cheval, 0, 2,
      // 1: word, base, position, content.
      occurrence += w + "\t" + std::to_string(t.base) + "\t" + std::to_string(++position) + "\t" +
                    std::to_string(t.content) + "\n";
    }
  }
  std::string keyword, inverse;
  int next = 0;
  for (auto& [w, i] : id) {
    i = ++next;
    keyword += w + "\t" + std::to_string(i) + "\n";
    // The reversed spelling keeps the identifier of the word itself: cheval sorts first, so both
    // cheval and lavehc carry 1.
    inverse += std::string(w.rbegin(), w.rend()) + "\t" + std::to_string(i) + "\n";
  }
  // The occurrence lines name their word: give them its identifier.
  std::string lines;
  std::istringstream occ(occurrence);
  for (std::string line; std::getline(occ, line);) {
    const size_t tab = line.find('\t');
    // Only the text before the first tab is replaced, so cheval, 0, 2, 1 becomes 1, 0, 2, 1.
    lines += std::to_string(id[line.substr(0, tab)]) + line.substr(tab) + "\n";
  }
  ComPtr<IStorage> root;
  const std::string file = qx::fuzz::WorkDir() + "/FT.CAT";
  qx::fuzz::Require(
      StgCreateDocfile(qx::text::Utf8ToUtf16(file).c_str(),
                       STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.Put()) == S_OK,
      "a catalogue");
  ComPtr<IStorage> type;
  qx::fuzz::Require(
      root->CreateStorage(u"IndexPrimaireDicho", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                          type.Put()) == S_OK,
      "the paged storage");
  AddIndex(type.Get(), "KEYWORD_FT", "paged chaine id", keyword);
  AddIndex(type.Get(), "KEYWORD_FT_INV", "paged chaine id", inverse);
  AddIndex(type.Get(), "OCCURRENCE_FT", "paged id article", lines);
  // Both storages were opened for exclusive use, so they are released before any search needs the
  // catalogue.
  type = nullptr;
  root = nullptr;
  g_manager = new qx::manager::IndexManager;  // kept for the whole run
  g_manager->dataPath = qx::fuzz::WorkDir() + "/";
  g_manager->currentFile = "FT.CAT";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::Input in(data, size);
  // The order of these reads is the input's layout: five strings, each behind a length byte, then
  // the mask and the distance. Short input leaves the rest empty or zero, and a zero mask accepts
  // every base.
  const std::string pivot = in.Text(), words = in.Text(), forms = in.Text(), values = in.Text(),
                    operators = in.Text();
  const BYTE mask = in.Byte();
  // Set again for each input, so no distance carries over from the run before.
  g_manager->proximiteFT = in.Byte();
  BSTR b[5] = {qx::com::AnsiToBstr(pivot), qx::com::AnsiToBstr(words), qx::com::AnsiToBstr(forms),
               qx::com::AnsiToBstr(values), qx::com::AnsiToBstr(operators)};
  ComPtr<IQXResult3> list;
  const HRESULT hr =
      qx::search::RechercheIntegrale(*g_manager, b[0], b[1], b[2], b[3], b[4], mask, list.Put());
  for (BSTR s : b) SysFreeString(s);
  // S_FALSE is itself a success code, so a SUCCEEDED test would also let S_OK through.
  qx::fuzz::Require(hr == S_FALSE, "RechercheIntegrale answers S_FALSE");
  qx::fuzz::Require(bool(list), "a list, possibly empty");
  LONG n = 0;
  list->GetCount(&n);
  uint64_t previous = 0;
  for (LONG i = 0; i < n; ++i) {
    BSTR e = nullptr;
    list->Get(i, &e);
    const std::string element = qx::com::BstrToAnsi(e);
    SysFreeString(e);
    const auto c = qx::results::ParseElement(element);
    qx::fuzz::Require(c.count == 5 && c.idl == c.content && c.flags == 0,
                      "an element stands for its content");
    qx::fuzz::Require(c.last >= 1 && c.last <= 255, "an occurrence count from 1 to 255");
    qx::fuzz::Require(Kept(c.base, mask), "a base of the mask's groups");
    const uint64_t key = qx::results::ContentKey(c);
    // The strict comparison catches a repeated content as well as a misplaced one. The first
    // element is exempt because previous holds no real key yet.
    qx::fuzz::Require(i == 0 || key > previous, "one element per content, in content order");
    previous = key;
  }
  return 0;
}
