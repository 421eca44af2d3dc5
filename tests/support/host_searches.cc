/*
 * Sets up a small index installation from text sources and puts a fixed list of index manager
 * calls to it, turning each reply into one line of text that can be compared between runs. An
 * Installation first creates the folders and registry values; Deliver or DeliverCopies then fills
 * its deliveries folder, and NewManager makes a manager that reads that registry root. HostOps
 * describes the calls with their arguments already converted, and Answer runs one of them with its
 * own Outputs. The calls use indexes from both FirstSources and SearchSources, so their words and
 * numbers have to stay in step with those tables.
 */
#include "tests/support/host_searches.h"

#include <cstdio>
#include <filesystem>

#include "platform/com/bstr_util.h"
#include "platform/registry/registry.h"
#include "tests/support/testsupport.h"
#include "tools/builder/builder.h"

namespace qx::test {

namespace fs = std::filesystem;
using qx::com::ComPtr;

// Keyword lines: text, base, idl, content, world, attributes, category.
const Sources& FirstSources() {
  // Built on the first call and shared by reference afterwards. The doubled backslash leaves the
  // characters \x03 in the text as they are, for the builder to read, and doesn't put a byte 3
  // there. "cheval" has two lines, with contents 1 and 2, so a search for one word can meet more
  // than one entry.
  static const Sources sources = {
      {"ALL_KEYWORD.IDXDP2",
       "#qxindex paged chaine senspertinence\n"
       "cheval\t0\t1\t1\t1\t0\t1\n"
       "cheval\t0\t2\t2\t1\t0\t1\n"
       "chat\t0\t3\t3\t1\t0\t1\n"
       "arc de triomphe\t0\t4\t4\t2\t4\t2\n"
       "arc\t0\t4\t4\t2\t0\t2\n"},
      {"ALL_Libelle.IDXDP2",
       "#qxindex paged baseid chaine\n"
       "0\t1\t1\\x03Cheval\n0\t2\t2\\x03Poulain\n0\t3\t3\\x03Chat\n0\t4\t4\\x03Arc de triomphe\n"},
      {"ALL_FFlechie.IDXDP2", "#qxindex paged chaine id\nchevaux\t10\ncheval\t10\n"},
      {"ALL_FCanon.IDXDP2", "#qxindex paged id chaine\n10\tcheval\n"},
      {"UN_NOMS.IDXP2", "#qxindex array idl\nLa mer\t1\t2\t3\t4\nMer du Nord\t5\t6\t7\t8\n"},
      {"ALL_TEXTES.FLUX2", "#qxindex flux\nUN_1\tUn cheval.\nUN_1\tDeux chevaux.\n"},
  };
  return sources;
}

const Sources& SearchSources() {
  // A lambda called on the spot lets the table stay const although its last seven entries are made
  // by a loop.
  static const Sources sources = [] {
    Sources s = {
        // Scan searches, keyword paging, identifier lookups.
        {"UN_TITRES.IDXT2", "#qxindex array\nLe chat\t1\t1\t0\nLe cheval\t2\t2\t0\n"},
        {"UN_KEYWORD.IDXP2", "#qxindex array\narc\t4\t4\t0\nchat\t3\t3\t0\ncheval\t1\t1\t0\n"},
        {"DEUX_KEYWORD.IDXP2", "#qxindex array\nchien\t5\t5\t0\n"},
        {"ALL_Secondaire.IDXDP2", "#qxindex paged id article\n1\t0\t1\t1\n1\t1\t5\t5\n2\t0\t2\t2\n"},
        {"UN_LIENS.IDXS2", "#qxindex array\n30\t10\t100\t0\n31\t11\t110\t0\n"},
        {"UN_LIENS.IDXSL2", "#qxindex array\n30\t12\t120\t0\n"},
        // Full text: station at 3 and 20 of content 7, nation at 6 of 7 and
        // at 30 of 8.
        {"ALL_KEYWORD_FT.IDXDP2", "#qxindex paged chaine id\nstation\t1\nnation\t2\n"},
        {"ALL_KEYWORD_FT_INV.IDXDP2", "#qxindex paged chaine id\nnoitats\t1\nnoitan\t2\n"},
        {"ALL_OCCURRENCE_FT.IDXDP2",
         "#qxindex paged id article\n1\t1\t3\t7\n1\t1\t20\t7\n2\t1\t6\t7\n2\t1\t30\t8\n"},
        // Themes, the atlas, the chronology, names by ending.
        {"ALL_RECH.IDXDP2", "#qxindex paged chaine chaine\ncheval\tANIMAUX\n"},
        {"ALL_RTHEGP.IDXDP2",
         "#qxindex paged chaine senspertinence\nANIMAUX\t0\t1\t1\t1\t0\t1\n"
         "ANIMAUX\t0\t3\t3\t1\t0\t1\n"},
        {"ALL_KEYWORD1.IDXDP2", "#qxindex paged chaine id\nchat\t3\ncheval\t1\ncheval\t2\n"},
        {"ALL_CHRONO.IDXDP2", "#qxindex paged valeur id\n1990\t1990\t1\n1989\t1991\t3\n"},
        {"ALL_KEYWORD_INVERSE.IDXDP2",
         "#qxindex paged chaine senspertinence\n"
         "arc\t0\t4\t4\t2\t0\t2\n"
         "lavehc\t0\t1\t1\t1\t0\t1\n"
         "lavehc\t0\t2\t2\t1\t0\t1\n"
         "tahc\t0\t3\t3\t1\t0\t1\n"},
        // Combinations, letter positions, spellings and definitions (base
        // MEDICAL).
        {"ALL_ADRESSE.IDXDP2",
         "#qxindex paged chaine article\ncheval\t2\t262\t1\nchevaux\t2\t263\t2\nchenal\t2\t262\t3\n"},
        {"ALL_ADRESSE_INV.IDXDP2",
         "#qxindex paged chaine article\nlavehc\t2\t262\t1\nxuavehc\t2\t263\t2\nlanehc\t2\t262\t3\n"},
        {"ALL_GRAPHIE.IDXDP2",
         "#qxindex paged baseid chaine\n2\t1\t262\\x03cheval\n2\t2\t263\\x03chevaux\n"
         "2\t3\t262\\x03chenal\n"},
        {"ALL_DEFGRAPHIE.IDXDP2", "#qxindex paged id article\n1\t0\t1\t1\n2\t0\t2\t2\n"},
    };
    // The order matters: w + 1 below is the number each word has in ALL_ADRESSE and ALL_GRAPHIE.
    const char* words[] = {"cheval", "chevaux", "chenal"};
    // One source per letter position, up to the seven letters of "chevaux".
    for (int pos = 1; pos <= 7; ++pos) {
      std::string text = "#qxindex paged chaine article\n";
      for (int w = 0; w < 3; ++w) {
        const std::string word = words[w];
        // A word too short for the position gets no line. Position 4 gives v for cheval, v for
        // chevaux and n for chenal; position 7 gives only the x of chevaux. The 262 and 263 repeat
        // the values these words have in ALL_ADRESSE.
        if (static_cast<int>(word.size()) >= pos)
          text += word.substr(pos - 1, 1) + "\t2\t" + (w == 1 ? "263" : "262") + "\t" +
                  std::to_string(w + 1) + "\n";
      }
      s.emplace_back("ALL_POS_" + std::to_string(pos) + ".IDXDP2", text);
    }
    return s;
  }();
  return sources;
}

// ok_ is assigned only by the last statement, once every earlier step has succeeded; each early
// return leaves it at its initial value.
Installation::Installation(std::string folder, std::string root)
    : folder_(std::move(folder)), root_(std::move(root)) {
  qx::registry::COXRegistry key, shared;
  if (!key.Open(HKEY_LOCAL_MACHINE, root_, KEY_ALL_ACCESS, true)) return;
  for (const char* name : {"INDEX_PATH", "LIVR_INDEX_PATH", "DATA_PATH"}) {
    const std::string path = folder_ + "/" + name;
    std::error_code ec;
    // The error_code form reports a failure through ec instead of throwing out of the constructor.
    fs::create_directories(path, ec);
    // The registry value ends in a slash, the folder path doesn't: for folder "/t" it is
    // "/t/INDEX_PATH/".
    if (ec || !key.SetValue(name, path + "/")) return;
  }
  // The explicit types choose the kind of value written, text for LANGUAGE and a number for
  // PROXIMITE_FT.
  if (!key.SetValue("LANGUAGE", std::string("FRANCAIS")) ||
      !key.SetValue("PROXIMITE_FT", static_cast<DWORD>(5)))
    return;
  // This key doesn't depend on root_, so of two installations in one registry the later one sets
  // GUI_PATH for both.
  if (!shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared", KEY_ALL_ACCESS, true) ||
      !shared.SetValue("GUI_PATH", folder_ + "/"))
    return;
  ok_ = WriteFile(Data() + "Bases.txt", kBaseList);
}

// Builds the sources in order and stops at the first that fails; those before it stay delivered.
// `error` is written only on failure, with the source's name and the builder's first message if
// there is one, so it must not be null.
bool Installation::Deliver(const Sources& sources, std::string* error) const {
  std::vector<std::string> errors;
  for (const auto& [name, text] : sources)
    if (!qx::builder::BuildText(name + ".txt", text, Deliveries(), {}, &errors)) {
      *error = errors.empty() ? name : name + ": " + errors[0];
      return false;
    }
  return true;
}

// Takes files that are already built, which spares a build for each installation. Existing files
// are overwritten, so it can be repeated on the same folder.
bool Installation::DeliverCopies(const std::string& built) const {
  std::error_code ec;
  fs::copy(built, Deliveries(), fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  return !ec;
}

// Returns null when the object can't be created. The registry root is set before the manager is
// handed out, so the caller's first request already goes to this installation.
ComPtr<IQXIndexManager5> Installation::NewManager() const {
  ComPtr<IQXIndexManager5> m;
  if (FAILED(CoCreateInstance(CLSID_QXIndexManager3, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IQXIndexManager5, m.PutVoid())))
    return nullptr;
  BSTR root = qx::com::AnsiToBstr(root_);
  m->put_RegistryRoot(root);
  // An input BSTR stays the property of the caller, so it is freed here after the call.
  SysFreeString(root);
  return m;
}

// The file is named without a folder. A manager that doesn't offer IPersistFile gives E_FAIL,
// whatever QueryInterface itself returned.
HRESULT LoadCatalogue(IQXIndexManager5* m) {
  ComPtr<IPersistFile> file;
  if (FAILED(m->QueryInterface(IID_IPersistFile, file.PutVoid()))) return E_FAIL;
  return file->Load(u"Index.cat", 0);
}

void Outputs::Clear() {
  for (BSTR& x : b) {
    // SysFreeString accepts null, so slots that no call filled need no test; nulling each one
    // afterwards makes a second Clear harmless.
    SysFreeString(x);
    x = nullptr;
  }
  list = nullptr;
  list2 = nullptr;
  // -1 marks a count that no call has written, which a real count of 0 must not be mistaken for.
  count = count2 = -1;
}

// Puts all outputs in one string: both counts, each string followed by a slash, then each list in
// brackets with a semicolon after every element. With counts 3 and -1 it starts "3,-1:". A missing
// list and an empty one both read "[]".
std::string Outputs::Read() const {
  std::string all = std::to_string(count) + "," + std::to_string(count2) + ":";
  for (BSTR x : b) all += qx::com::BstrToAnsi(x) + "/";
  for (IQXResult3* l : {list.Get(), list2.Get()}) {
    LONG n = 0;
    if (l) l->GetCount(&n);
    all += "[";
    for (LONG i = 0; i < n; ++i) {
      // Null at the start of each round, so an element that couldn't be fetched doesn't free the
      // previous one again.
      BSTR e = nullptr;
      l->Get(i, &e);
      all += qx::com::BstrToAnsi(e) + ";";
      SysFreeString(e);
    }
    all += "]";
  }
  return all;
}

Args::Args(std::initializer_list<const char*> texts) {
  for (const char* t : texts) in_.push_back(qx::com::AnsiToBstr(t));
}

// The strings live as long as the Args object. The calls in HostOps only borrow them, so an
// operation can be run again with the same arguments.
Args::~Args() {
  for (BSTR b : in_) SysFreeString(b);
}

// Each entry pairs a name and its arguments with a lambda that captures nothing and is given the
// manager when it runs, so one list serves several managers. The name goes into the answer, which
// is why variants of one method have different names.
std::vector<HostOp> HostOps() {
  using M = IQXIndexManager5*;
  std::vector<HostOp> ops;
  // `own` is passed on to the HostOp as it is; it is true for the two base searches and the memory
  // measurement.
  auto add = [&ops](const char* name, Args args,
                    std::function<HRESULT(M, const Args&, Outputs*)> call, bool own = false) {
    ops.push_back(HostOp{name, std::move(args), std::move(call), own});
  };
  // ---- loading, analysis, keywords, labels, data streams ----
  add("LoadIndex", Args{"NOMS"}, [](M m, const Args& a, Outputs* o) {
    // The result is kept before unloading, so the answer shows how the load went, and the index
    // doesn't stay loaded for the calls that follow.
    HRESULT hr = m->LoadIndex(a[0], &o->count);
    m->UnloadIndex(a[0]);
    return hr;
  });
  add("AnalyseChaineRecherche", Args{"chevaux et chat"}, [](M m, const Args& a, Outputs* o) {
    return m->AnalyseChaineRecherche(a[0], &o->b[0], &o->b[1], &o->b[2], &o->b[3], &o->b[4]);
  });
  add("RechercheMotCle", Args{"cheval", "cheval/", " |/", "\x01", ""},
      [](M m, const Args& a, Outputs* o) {
        return m->RechercheMotCle(a[0], a[1], a[2], a[3], a[4], 0, o->list.Put());
      });
  add("SearchListeLibelle", Args{"1|2|3|", "1|2|3|", "\x01\x01\x01"},
      [](M m, const Args& a, Outputs* o) {
        return m->SearchListeLibelle(a[0], a[1], a[2], 3, &o->b[0]);
      });
  add("LoadDataStream", Args{"UN_1"}, [](M m, const Args& a, Outputs* o) {
    return m->LoadDataStream(a[0], &o->b[0]);
  });
  // ---- plain searches ----
  add("Search", Args{"NOMS", "*mer"}, [](M m, const Args& a, Outputs* o) {
    return m->Search(a[0], a[1], o->list.Put());
  });
  add("Search KEYWORD", Args{"KEYWORD", "cheval ou chat"}, [](M m, const Args& a, Outputs* o) {
    return m->Search(a[0], a[1], o->list.Put());
  });
  add("SearchTertiaire", Args{"TITRES", "le*"}, [](M m, const Args& a, Outputs* o) {
    return m->SearchTertiaire(a[0], a[1], o->list.Put());
  });
  add("SearchInBase", Args{"NOMS", "*mer"}, [](M m, const Args& a, Outputs* o) {
    // The base is loaded just for this search. The load's count goes to o->count and so appears in
    // the answer, while the reported result is the search's own.
    m->LoadIndexBase(a[0], 0, &o->count);
    HRESULT hr = m->SearchInBase(a[0], a[1], 0, o->list.Put());
    m->UnloadIndexBase(a[0], 0);
    return hr;
  }, true);
  add("SearchInBaseName", Args{"NOMS", "la*", "un"}, [](M m, const Args& a, Outputs* o) {
    m->LoadIndexBase(a[0], 0, &o->count);
    HRESULT hr = m->SearchInBaseName(a[0], a[1], a[2], o->list.Put());
    m->UnloadIndexBase(a[0], 0);
    return hr;
  }, true);
  // ---- keyword paging ----
  add("SearchKeyword", Args{"ch"}, [](M m, const Args& a, Outputs* o) {
    return m->SearchKeyword(a[0], 2, o->list.Put());
  });
  add("SearchKeyword2", Args{"chat"}, [](M m, const Args& a, Outputs* o) {
    return m->SearchKeyword2(a[0], 2, o->list.Put(), &o->count, o->list2.Put());
  });
  add("GetNbKeywordToSearch", Args{}, [](M m, const Args&, Outputs* o) {
    return m->GetNbKeywordToSearch(&o->count);
  });
  // ---- identifier lookups ----
  add("SearchSecondaire", Args{"KEYWORD"}, [](M m, const Args& a, Outputs* o) {
    return m->SearchSecondaire(a[0], 1, o->list.Put());
  });
  add("RechercheListeSecondaire", Args{"KEYWORD", "1|2|"}, [](M m, const Args& a, Outputs* o) {
    return m->RechercheListeSecondaire(a[0], a[1], o->list.Put());
  });
  add("SearchSecondaireBase", Args{"LIENS", "UN"}, [](M m, const Args& a, Outputs* o) {
    return m->SearchSecondaireBase(a[0], a[1], 30, o->list.Put());
  });
  add("GetIndexFromIDL", Args{"NOMS"}, [](M m, const Args& a, Outputs* o) {
    // 8 occurs only in the "Mer du Nord" line of NOMS, and the 4 of the next call only in the "La
    // mer" line, so each should lead to a different entry.
    return m->GetIndexFromIDL(a[0], 8, o->list.Put());
  });
  add("GetIndexFromIDLBase", Args{"NOMS", "un"}, [](M m, const Args& a, Outputs* o) {
    return m->GetIndexFromIDLBase(a[0], 4, o->list.Put(), a[1]);
  });
  add("SearchByIDCourant", Args{"NOMS"}, [](M m, const Args& a, Outputs* o) {
    return m->SearchByIDCourant(a[0], 0, 6, o->list.Put());
  });
  // ---- full text ----
  add("RechercheIntegrale", Args{"station", "station/", "", "", ""},
      [](M m, const Args& a, Outputs* o) {
        return m->RechercheIntegrale(a[0], a[1], a[2], a[3], a[4], 0, o->list.Put());
      });
  // The two words occur together only in content 7, with station at 3 and 20 and nation at 6;
  // content 8 has nation alone.
  add("RechercheIntegrale near", Args{"station", "station/nation/", "", "\x01\x01", "\x07"},
      [](M m, const Args& a, Outputs* o) {
        return m->RechercheIntegrale(a[0], a[1], a[2], a[3], a[4], 0, o->list.Put());
      });
  // ---- specialised searches ----
  add("RechercheThematique", Args{"cheval", "cheval/", " |/", "\x01", ""},
      [](M m, const Args& a, Outputs* o) {
        HRESULT hr = m->RechercheThematique(a[0], a[1], a[2], a[3], a[4], 0, o->list.Put());
        // The same search with 1 instead of 0 fills the second list. Its result code is dropped,
        // so a change there shows only through list2.
        m->RechercheThematique(a[0], a[1], a[2], a[3], a[4], 1, o->list2.Put());
        return hr;
      });
  add("RechercheAtlas", Args{"cheval", "cheval/", "", "\x01", ""},
      [](M m, const Args& a, Outputs* o) {
        return m->RechercheAtlas(a[0], a[1], a[2], a[3], a[4], 0, o->list.Put());
      });
  add("EstUneDate", Args{"1990"}, [](M m, const Args& a, Outputs* o) {
    return m->EstUneDate(a[0], &o->count);
  });
  add("RechercheChrono", Args{"1990"}, [](M m, const Args& a, Outputs* o) {
    return m->RechercheChrono(a[0], &o->b[0]);
  });
  add("RechercheName", Args{"ch", "", "3|2|0|255", "al"}, [](M m, const Args& a, Outputs* o) {
    HRESULT hr = m->RechercheName(a[0], a[1], a[2], o->list.Put());
    // The second search swaps the roles: the first text is empty and "al" comes second, where the
    // first search had "ch" and an empty text.
    m->RechercheName(a[1], a[3], a[2], o->list2.Put());
    return hr;
  });
  // The resident keyword page: its bytes, counted by the memory figure
  // while it is held.
  add("Init5 ChargeKWCombi LibereKWCombi", Args{}, [](M m, const Args&, Outputs* o) {
    m->Init5();
    HRESULT hr = m->ChargeKWCombi();
    LONG held = 0, after = 0;
    m->GetUsedMemory(&held);
    m->LibereKWCombi();
    m->GetUsedMemory(&after);
    // The difference of the two figures leaves out whatever else the manager holds: 5000 while
    // held and 1000 after would give 4000.
    o->count = held - after;
    return hr;
  }, true);
  // "xyz" is in none of the sources, so the request mixes a known word with an unknown one; the
  // next call does the same between two known words.
  add("SearchExisteCombi", Args{"cheval/xyz", "|0_6"}, [](M m, const Args& a, Outputs* o) {
    return m->SearchExisteCombi(a[0], a[1], o->list.Put());
  });
  add("SearchInterCombi", Args{"cheval/xyz/chenal"}, [](M m, const Args& a, Outputs* o) {
    return m->SearchInterCombi(a[0], &o->count, &o->b[0]);
  });
  // cheval and chenal both have c, h and a at places 1, 2 and 5 and are six letters long, like the
  // pattern.
  add("SearchByPosition", Args{"ch**a*", "|0_6"}, [](M m, const Args& a, Outputs* o) {
    return m->SearchByPosition(a[0], a[1], o->list.Put());
  });
  add("SearchByDebFin", Args{"CHE", "l", ""}, [](M m, const Args& a, Outputs* o) {
    return m->SearchByDebFin(a[0], a[1], a[2], o->list.Put());
  });
  add("SearchGraphie", Args{"1|2|", "\x03\x03"}, [](M m, const Args& a, Outputs* o) {
    return m->SearchGraphie(a[0], a[1], 2, &o->b[0]);
  });
  add("SearchDefGraphie", Args{"CHEVAL"}, [](M m, const Args& a, Outputs* o) {
    return m->SearchDefGraphie(a[0], &o->b[0]);
  });
  return ops;
}

void UnloadEverything(IQXIndexManager5* m) {
  LONG n = 0;
  m->GetNbIndex(&n);
  for (LONG i = 0; i < n; ++i) {
    BSTR name = nullptr;
    if (SUCCEEDED(m->GetIndex(i, &name)) && name) {
      m->UnloadIndex(name);
      // Bases 0 to 2 are tried for each name whether or not they were loaded, and the results are
      // not looked at.
      for (LONG base = 0; base < 3; ++base) m->UnloadIndexBase(name, base);
    }
    // Also reached when GetIndex failed or gave no name, since freeing null does nothing.
    SysFreeString(name);
  }
  // Labels are released by a call of their own, once the indexes are done.
  m->UnloadLibelle();
}

// Each call gets fresh Outputs, so nothing from an earlier operation can slip into its line.
std::string Answer(IQXIndexManager5* m, const HostOp& op) {
  Outputs out;
  char hr[16];
  // The operation runs here, while the arguments of snprintf are evaluated, so `out` is filled
  // before the next line reads it. Eight hex digits and the final zero fit in hr; E_FAIL prints as
  // 80004005.
  std::snprintf(hr, sizeof hr, "%08X", static_cast<unsigned>(op.call(m, op.args, &out)));
  return std::string(op.name) + " hr=" + hr + " " + out.Read();
}

// All operations run in order on the one manager, so state left by one is there for the next. Line
// i of the result belongs to ops[i].
std::vector<std::string> Answers(IQXIndexManager5* m, const std::vector<HostOp>& ops) {
  std::vector<std::string> all;
  for (const HostOp& op : ops) all.push_back(Answer(m, op));
  return all;
}

}  // namespace qx::test
