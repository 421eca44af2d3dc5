// The specialised searches (search/thematique.h, chrono.h, noms.h,
// adresse.h, graphie.h) on a small catalogue made once with the index
// builder, every index cut into pages of a few records: the first byte
// chooses the method, the rest gives its strings (length-prefixed), counts
// and world byte. Promises: each method answers its status and a list (or
// string) whatever the input; the word-list answers are articles of the
// word-list base that the letter-count option keeps; a label answer has
// exactly one item per key it may read; a chronology answer is "%d|" items;
// a definition answer holds its "|_|"; nothing is kept from one input to
// the next.
#include <qx/com.h>
#include <qx/comptr.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "manager/index_manager.h"
#include "platform/com/bstr_util.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "results/element.h"
#include "search/search.h"
#include "tools/builder/builder.h"

using qx::fuzz::Require;

namespace {

using qx::com::ComPtr;

// Sources: name -> lines after the header "#qxindex paged ...".
const std::map<std::string, std::string>& Sources() {
  // The indexes have to agree with each other. The _INVERSE and _INV sources hold the strings of
  // KEYWORD and ADRESSE backwards with the same numbers, and POS_1 to POS_3 hold the first three
  // letters of the single words of ADRESSE. In ADRESSE the low byte of the second number is the
  // length: 262 = 0x106 for cheval (6), 1806 = 0x70E for "pomme de terre" (14, spaces included). A
  // literal is split after \xB4 because the c that follows would be read as another hex digit.
  static const std::map<std::string, std::string> kSources = {
      {"KEYWORD",
       "chaine senspertinence\nRennes\t2\t5\t5\t2\t0\t7\nRedon\t2\t6\t6\t2\t8\t7\n"
       "pomme de terre\t1\t9\t9\t4\t12\t1\ncheval\t1\t8\t8\t4\t16\t1\n"},
      {"KEYWORD_INVERSE",
       "chaine senspertinence\nsenneR\t2\t5\t5\t2\t0\t7\nnodeR\t2\t6\t6\t2\t8\t7\n"
       "erret ed emmop\t1\t9\t9\t4\t12\t1\nlavehc\t1\t8\t8\t4\t16\t1\n"},
      {"VALEUR", "valeur senspertinence\n1789\t1789\t1\t8\t8\t4\t0\t1\n1700\t1799\t2\t5\t5\t2\t0\t7\n"},
      {"RECH", "chaine chaine\ncommune\tATLAS.COMMUNE\ncheval\tANIMAL\nvide\tVIDE\n"},
      {"RTHEGP",
       "chaine senspertinence\nATLAS.COMMUNE\t2\t5\t5\t2\t0\t7\nATLAS.COMMUNE\t2\t6\t6\t2\t0\t7\n"
       "ANIMAL\t1\t8\t8\t4\t0\t1\n"},
      {"KEYWORD1", "chaine id\nRennes\t5\nRedon\t6\ncommune\t5\ncommune\t6\n"},
      {"CHRONO", "valeur id\n1990\t1990\t8388613\n1700\t1800\t7\n-5\t5\t3\n"},
      {"ADRESSE",
       "chaine article\ncheval\t3\t262\t1\nchevaux\t3\t263\t2\nchenal\t3\t262\t3\n"
       "c\xC3\xB4te\t3\t260\t4\npomme de terre\t3\t1806\t5\n"},
      {"ADRESSE_INV",
       "chaine article\nlavehc\t3\t262\t1\nxuavehc\t3\t263\t2\nlanehc\t3\t262\t3\n"
       "et\xC3\xB4""c\t3\t260\t4\nerret ed emmop\t3\t1806\t5\n"},
      {"POS_1", "chaine article\nc\t3\t262\t1\nc\t3\t263\t2\nc\t3\t262\t3\nc\t3\t260\t4\n"},
      {"POS_2", "chaine article\nh\t3\t262\t1\nh\t3\t263\t2\nh\t3\t262\t3\n\xC3\xB4\t3\t260\t4\n"},
      {"POS_3", "chaine article\ne\t3\t262\t1\ne\t3\t263\t2\ne\t3\t262\t3\nt\t3\t260\t4\n"},
      {"GRAPHIE",
       "baseid chaine\n3\t1\t262\\x03cheval\n3\t2\t263\\x03chevaux\n3\t3\t2\\x031\\x072\\x07"
       "\\x03262\\x07262\\x07\\x03chenal\\x07chenaux\n"},
      {"DEFGRAPHIE", "id article\n1\t1\t8\t8\n2\t1\t8\t8\n5\t1\t9\t9\n5\t1\t10\t9\n"},
      {"Libelle", "baseid chaine\n1\t8\t8\\x03cheval\n1\t9\t9\\x03pomme de terre\n"},
  };
  return kSources;
}

// Made once by LLVMFuzzerInitialize and shared by all inputs, so a case that changes it must put
// it back.
qx::manager::IndexManager* g_manager = nullptr;

// Builds every index and copies it into IndexPrimaireDicho/<INDEX> of the
// catalogue `file` in the work folder.
void Assemble(const std::string& file) {
  const std::string work = qx::fuzz::WorkDir() + "/built/";
  ComPtr<IStorage> root;
  // STGM_CREATE replaces a catalogue left in the folder by an earlier run.
  Require(
      StgCreateDocfile(qx::text::Utf8ToUtf16(qx::fuzz::WorkDir() + "/" + file).c_str(),
                       STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.Put()) == S_OK,
      "the catalogue");
  ComPtr<IStorage> type;
  Require(root->CreateStorage(u"IndexPrimaireDicho", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                              type.Put()) == S_OK,
          "the paged type storage");
  for (const auto& [name, lines] : Sources()) {
    qx::builder::Options options;
    // Small pages spread even these short sources over several, so lookups also have to cross page
    // boundaries.
    options.pageSize = 48;
    std::vector<std::string> errors;
    Require(qx::builder::BuildText("ALL_" + name + ".IDXDP2.txt", "#qxindex paged " + lines, work,
                                   options, &errors),
            "a sound source");
    ComPtr<IStorage> src, index;
    // The built file is opened under an upper-case name, ALL_LIBELLE.IDXDP2 for Libelle, while the
    // storage created in the catalogue keeps the spelling of the source name.
    const std::string built = work + qx::text::Upper("ALL_" + name + ".IDXDP2");
    Require(StgOpenStorage(qx::text::Utf8ToUtf16(built).c_str(), nullptr,
                           STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, src.Put()) == S_OK,
            "the built index");
    Require(type->CreateStorage(qx::text::AnsiToUtf16(name).c_str(),
                                STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, index.Put()) == S_OK,
            "the index storage");
    // With no exclusions, CopyTo copies all streams and substorages straight into the index
    // storage. The storages were opened in direct mode, so no Commit is needed, and they close as
    // their pointers go out of scope.
    Require(src->CopyTo(0, nullptr, nullptr, index.Get()) == S_OK, "copying the index");
  }
}

// Owns one BSTR.
struct B {
  // Owned by the holder and freed by its destructor; copying is deleted because two holders would
  // free the same string.
  BSTR b;
  explicit B(const std::string& ansi) : b(qx::com::AnsiToBstr(ansi)) {}
  B() : b(nullptr) {}
  ~B() { SysFreeString(b); }
  B(const B&) = delete;
  B& operator=(const B&) = delete;
  std::string ansi() const { return qx::com::BstrToAnsi(b); }
};

// The elements of a list; the caller keeps its reference.
std::vector<std::string> Take(const ComPtr<IQXResult3>& list) {
  // The list must exist even when nothing was found; an empty answer is a list with count 0.
  Require(bool(list), "a result list");
  std::vector<std::string> out;
  LONG n = 0;
  list->GetCount(&n);
  for (LONG i = 0; i < n; ++i) {
    // A new holder for each element, so the string is freed before the next Get.
    B e;
    list->Get(i, &e.b);
    out.push_back(e.ansi());
  }
  return out;
}

size_t Pieces(const std::string& s, char sep) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), sep));
}

// The letter count the option keeps, or -1 when it keeps every length.
int Length(const std::string& option) {
  // The option counts only if a 0 follows the first bar and a digit follows the next underscore:
  // "x|0_6" gives 6, while "x|1_6", "x|0_" and "x" give -1.
  size_t bar = option.find('|');
  if (bar == std::string::npos || bar + 1 >= option.size() || option[bar + 1] != '0') return -1;
  size_t u = option.find('_', bar + 1);
  if (u == std::string::npos || u + 1 >= option.size()) return -1;
  const std::string n = option.substr(u + 1);
  if (n.empty() || n[0] < '0' || n[0] > '9') return -1;
  return qx::results::ParseInt(n);
}

void WordList(const std::vector<std::string>& elements, const std::string& option) {
  // -1 means that no length was asked, and then just the base and the count are checked.
  const int length = Length(option);
  for (const std::string& e : elements) {
    auto c = qx::results::ParseElement(e);
    Require(c.base == 3 && c.count == 5, "an article of the word list");
    // The low byte of idl is the letter count: 262 & 0xFF = 6 for cheval, 263 & 0xFF = 7 for
    // chevaux. With the option "x|0_6", chevaux in the answer would fail here.
    if (length >= 0) Require((c.idl & 0xFF) == length, "the letter count the option asks");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Pages are expanded by a component created through COM, so it has to be registered before the
  // first page is read.
  qx::fuzz::RegisterZipComponent();
  qx::fuzz::RegisterModule("QXIndex3");
  // Messages go to an empty sink, so an input that triggers one does not stop the run.
  qx::ui::SetMessageSink([](void*, const std::string&, const std::string&, UINT) {}, nullptr,
                         nullptr);
  // Must come before the first search; the data path and file name set below point to the
  // catalogue written here.
  Assemble("SPECIAL.CAT");
  g_manager = new qx::manager::IndexManager();
  g_manager->dataPath = qx::fuzz::WorkDir() + "/";
  g_manager->currentFile = "SPECIAL.CAT";
  g_manager->catalogue().SetCacheLimit(2000);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::Input in(data, size);
  qx::manager::IndexManager& m = *g_manager;
  // Values 0 to 12 have their own case and 13 falls to default, so a new case also needs a larger
  // modulus.
  const uint8_t method = in.Byte() % 14;
  // The five strings, the count and the world byte are read whatever the method, so an input keeps
  // one layout and changing its first byte sends the same arguments to another method.
  B a(in.Text()), b(in.Text()), c(in.Text()), d(in.Text()), e(in.Text());
  // The cast lets the count be negative, which case 10 has to allow for.
  const LONG count = static_cast<LONG>(in.Dword());
  const BYTE world = in.Byte();
  ComPtr<IQXResult3> list;
  switch (method) {
    case 0:
      // The exact status is checked, not just success: S_FALSE is the normal answer of most
      // methods here, whether or not the list is empty.
      Require(
          qx::search::RechercheThematique(m, a.b, b.b, c.b, d.b, e.b, world, list.Put()) == S_FALSE,
          "RechercheThematique answers S_FALSE");
      Take(list);
      break;
    case 1:
      Require(qx::search::RechercheAtlas(m, a.b, b.b, c.b, d.b, e.b, world, list.Put()) == S_FALSE,
              "RechercheAtlas answers S_FALSE");
      Take(list);
      break;
    case 2: {
      // Starts outside the accepted range 0 to 3, so a method that returns S_OK without setting it
      // is caught.
      LONG code = -1;
      Require(qx::search::EstUneDate(m, a.b, &code) == S_OK && code >= 0 && code <= 3,
              "EstUneDate answers a value code");
      break;
    }
    case 3: {
      B out;
      Require(qx::search::RechercheChrono(m, a.b, &out.b) == S_FALSE, "RechercheChrono");
      const std::string s = out.ansi();
      // An empty answer is allowed. "5|7|" passes, "5|7" fails for its missing last bar, and "-5|"
      // fails the next check because of the sign.
      Require(s.empty() || s.back() == '|', "every identifier followed by |");
      Require(s.find_first_not_of("0123456789|") == std::string::npos, "\"%d|\" items");
      break;
    }
    case 4:
      Require(qx::search::RechercheName(m, a.b, b.b, c.b, list.Put()) == S_FALSE, "RechercheName");
      Take(list);
      break;
    case 5:
      // Called twice in a row, as loading must also succeed when the page is already resident.
      Require(qx::search::ChargeKWCombi(m) == S_FALSE && qx::search::ChargeKWCombi(m) == S_FALSE,
              "ChargeKWCombi");
      Require(m.residentKeywordPage != nullptr, "the resident page");
      // Frees the page again so that the next input starts without it.
      Require(qx::search::LibereKWCombi(m) == S_FALSE && !m.residentKeywordPage, "LibereKWCombi");
      break;
    case 6:
      Require(qx::search::SearchExisteCombi(m, a.b, b.b, list.Put()) == S_FALSE,
              "SearchExisteCombi");
      WordList(Take(list), b.ansi());
      // The letter-count option is the second string here, but the third in SearchByDebFin.
      break;
    case 7: {
      LONG n = -1;
      B found;
      Require(qx::search::SearchInterCombi(m, a.b, &n, &found.b) == S_FALSE, "SearchInterCombi");
      // n starts at -1 so that an unset count fails; the upper bound is the length of the typed
      // string.
      Require(n >= 0 && static_cast<size_t>(n) <= a.ansi().size(), "a count of combinations");
      break;
    }
    case 8:
      Require(qx::search::SearchByPosition(m, a.b, b.b, list.Put()) == S_FALSE, "SearchByPosition");
      WordList(Take(list), b.ansi());
      break;
    case 9:
      Require(qx::search::SearchByDebFin(m, a.b, b.b, c.b, list.Put()) == S_FALSE,
              "SearchByDebFin");
      WordList(Take(list), c.ansi());
      break;
    case 10: {
      B out;
      Require(qx::search::SearchGraphie(m, a.b, b.b, count, &out.b) == S_OK, "SearchGraphie");
      const std::string contents = a.ansi();
      size_t keys = 0;
      // Counts the non-empty pieces between bars: "8||9|" holds 2 keys. The <= lets the loop reach
      // the piece after the last bar, and start then passes the end, which stops it.
      for (size_t start = 0; start <= contents.size();) {
        size_t p = contents.find('|', start);
        if (p == std::string::npos) p = contents.size();
        if (p > start) ++keys;
        start = p + 1;
      }
      // The shortest of the three inputs decides, with one base character per key and a negative
      // count taken as 0: 3 keys, 2 base characters and a count of 5 leave 2 keys.
      keys = std::min({keys, b.ansi().size(), count > 0 ? static_cast<size_t>(count) : 0});
      // Each item has two bars, so 2 keys must give exactly 4. A null answer is refused even for 0
      // keys.
      Require(out.b != nullptr && Pieces(out.ansi(), '|') == 2 * keys,
              "one label|number| item per key, never past the lists");
      break;
    }
    case 11: {
      B out;
      Require(qx::search::SearchDefGraphie(m, a.b, &out.b) == S_OK, "SearchDefGraphie");
      Require(out.ansi().find("|_|") != std::string::npos, "the definition part and its |_|");
      break;
    }
    case 12:
      Require(qx::search::Init5(m) == S_FALSE, "Init5");
      // currentFile is shared state: if Init5 changed it, the inputs that follow would search
      // another catalogue.
      Require(m.currentFile == "SPECIAL.CAT", "no registry root: the catalogue name stays");
      break;
    default:
      // Same method as case 4 but with null strings for the last two. The temporary holders live
      // until the whole expression ends, so they outlast the call.
      Require(qx::search::RechercheName(m, a.b, B().b, B().b, list.Put()) == S_FALSE,
              "RechercheName");
      Take(list);
      break;
  }
  return 0;
}
