/*
 * Exposes one index manager as a COM object: calls arrive through IQXIndexManager5, IPersistFile
 * or IPersistStorage and mostly end in manager_ or in a qx::search function that receives it. The
 * methods share that one manager_, so a search works on whatever state earlier calls left there.
 * Reference counting has two layers: the interfaces forward to controlling_, which is either an
 * outer object or inner_, and only inner_ changes the count whose fall to 0 destroys the object.
 * Loads and searches run inside Guard, which turns exceptions into HRESULTs before they reach the
 * caller.
 */
#include "module/qxindexmanager3.h"

#include <cstring>
#include <new>

#include "module/module.h"
#include "platform/com/bstr_util.h"
#include "platform/com/typeinfo.h"
#include "platform/text/text.h"
#include "search/search.h"

using qx::com::AnsiToBstr;
using qx::com::BstrToAnsi;

namespace {

// One helper serves all managers; the object to act on is given to Invoke with each call. The
// library version, 1.0, is the one DllUnregisterServer removes, so the two change together.
const qx::com::DispatchHelper kDispatch{LIBID_QXINDEX3Lib, 1, 0, IID_IQXIndexManager5};

// The answer of a getter: E_POINTER when there is no place to put it.
HRESULT Answer(LONG* out, LONG value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// Entry i of a catalogue list as a new BSTR the caller frees; S_FALSE and a
// null *out when i is out of range.
HRESULT NameAt(const std::vector<std::string>& names, LONG i, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The sign is tested before the cast, because a negative i would turn into a huge size_t. With
  // three names, 0 to 2 are valid and 3 gives S_FALSE. S_FALSE counts as success for SUCCEEDED, so
  // callers must compare the code or test for null.
  if (i < 0 || static_cast<size_t>(i) >= names.size()) return S_FALSE;
  *out = AnsiToBstr(names[i]);
  return S_OK;
}

// Every method that allocates runs through Guard: running out of memory
// gives E_OUTOFMEMORY at the interface, never an exception through it.
template <class F>
HRESULT Guard(F&& f) noexcept {
  // The callable runs to its end before Guard returns, which is why the lambdas below can capture
  // parameters by reference. Its own HRESULT passes through unchanged, failures included. The
  // bad_alloc handler must stand before the catch-all, which would otherwise take that case too.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace

HRESULT CQXIndexManager3::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregating outer object must ask for IUnknown first: that is the only request answered
  // with inner_, the pointer through which it controls this object's lifetime. Any other interface
  // would count references on the outer object instead.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  auto* object = new (std::nothrow) CQXIndexManager3(outer);
  if (!object) return E_OUTOFMEMORY;
  // The new object holds one reference: the query adds the caller's, the
  // release drops the creation one (destroying the object on failure).
  HRESULT hr = object->inner_.QueryInterface(riid, ppv);
  // On success the count goes 1, 2, 1 and the caller owns the remaining reference. On failure it
  // goes from 1 to 0 and the object is deleted, so object must not be used after this line.
  object->inner_.Release();
  return hr;
}

CQXIndexManager3::CQXIndexManager3(IUnknown* outer) {
  inner_.self = this;
  // Without an outer object the manager controls itself, so the interface methods end in inner_.
  // The outer pointer is stored without AddRef: the outer object owns this one, and a reference
  // back would form a cycle that keeps both alive.
  controlling_ = outer ? outer : &inner_;
  qx::module::ObjectCreated();
}

CQXIndexManager3::~CQXIndexManager3() { qx::module::ObjectDestroyed(); }

// Answers for this object itself, never for the outer one. IUnknown gives inner_, while the three
// manager interfaces and IDispatch share one IQXIndexManager5 pointer, so that interface must
// begin with the methods of the older ones in the same order.
HRESULT CQXIndexManager3::Inner::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown) {
    *ppv = static_cast<IUnknown*>(this);
  } else if (riid == IID_IQXIndexManager3 || riid == IID_IQXIndexManager4 ||
             riid == IID_IQXIndexManager5 || riid == IID_IDispatch) {
    *ppv = static_cast<IQXIndexManager5*>(self);
  } else if (riid == IID_IPersistFile) {
    *ppv = static_cast<IPersistFile*>(self);
  } else if (riid == IID_IPersistStorage) {
    *ppv = static_cast<IPersistStorage*>(self);
  } else {
    return E_NOINTERFACE;
  }
  // The call goes through the pointer just handed out, so the right count rises: inner_ for
  // IUnknown, controlling_ for the other interfaces. Reading the void pointer as IUnknown works
  // because each of these interfaces starts with the IUnknown methods.
  static_cast<IUnknown*>(*ppv)->AddRef();
  return S_OK;
}

ULONG CQXIndexManager3::Inner::AddRef() { return ++self->refs_; }

ULONG CQXIndexManager3::Inner::Release() {
  // The new count is kept in a local because delete destroys inner_ along with the object, after
  // which no member may be read.
  ULONG left = --self->refs_;
  if (left == 0) delete self;
  return left;
}

HRESULT CQXIndexManager3::QueryInterface(REFIID riid, void** ppv) {
  // Queries on an aggregated manager go to the outer object, so asking any of these interfaces for
  // IUnknown yields one identity. Answering from inner_ here would give the client two different
  // ones.
  return controlling_->QueryInterface(riid, ppv);
}
ULONG CQXIndexManager3::AddRef() { return controlling_->AddRef(); }
ULONG CQXIndexManager3::Release() { return controlling_->Release(); }

// ---- IDispatch ---------------------------------------------------------------

HRESULT CQXIndexManager3::GetTypeInfoCount(UINT* pctinfo) {
  return kDispatch.GetTypeInfoCount(pctinfo);
}
HRESULT CQXIndexManager3::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) {
  return kDispatch.GetTypeInfo(iTInfo, lcid, ppTInfo);
}
HRESULT CQXIndexManager3::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT cNames, LCID lcid,
                                        DISPID* dispids) {
  return kDispatch.GetIDsOfNames(riid, names, cNames, lcid, dispids);
}
HRESULT CQXIndexManager3::Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags,
                                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepinfo,
                                 UINT* argErr) {
  // The cast selects the interface named in kDispatch. With several base interfaces, the plain
  // object pointer could address a different method table.
  return kDispatch.Invoke(static_cast<IQXIndexManager5*>(this), dispid, riid, lcid, flags, params,
                          result, excepinfo, argErr);
}

// ---- configuration, lists and figures --------------------------------------------

HRESULT CQXIndexManager3::get_RegistryRoot(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = AnsiToBstr(manager_.registryRoot);
  return S_OK;
}

HRESULT CQXIndexManager3::put_RegistryRoot(BSTR newVal) {
  // The text is only converted and stored; this call itself loads nothing.
  manager_.registryRoot = BstrToAnsi(newVal);
  return S_OK;
}

HRESULT CQXIndexManager3::GetNbBase(LONG* n) {
  return Answer(n, static_cast<LONG>(manager_.baseNames.size()));
}

HRESULT CQXIndexManager3::GetBase(LONG lBase, BSTR* out) {
  // Valid numbers run from 0 to one less than the figure GetNbBase returns. They are positions in
  // baseNames, so they hold only while that list is unchanged.
  return NameAt(manager_.baseNames, lBase, out);
}

HRESULT CQXIndexManager3::GetIDBase(BSTR bstr_Base, LONG* plBase) {
  if (!plBase) return E_POINTER;
  *plBase = manager_.FindBase(BstrToAnsi(bstr_Base));
  // An unknown name still writes the negative result to *plBase and returns S_FALSE, which is not
  // a failure code. Callers should test for S_OK before using the number.
  return *plBase < 0 ? S_FALSE : S_OK;
}

HRESULT CQXIndexManager3::GetNbIndex(LONG* n) {
  return Answer(n, static_cast<LONG>(manager_.indexNames.size()));
}

HRESULT CQXIndexManager3::GetIndex(LONG Indice, BSTR* out) {
  return NameAt(manager_.indexNames, Indice, out);
}

HRESULT CQXIndexManager3::GetStatus(LONG* p) { return Answer(p, manager_.GetStatus()); }

HRESULT CQXIndexManager3::GetUsedMemory(LONG* p) { return Answer(p, manager_.GetUsedMemory()); }

// This figure and the other time and memory maxima below are read straight from fields, so asking
// for them measures nothing.
HRESULT CQXIndexManager3::GetTimeOperation(LONG* p) { return Answer(p, manager_.timeOperation); }

HRESULT CQXIndexManager3::GetTimeToDecompress(LONG* p) {
  return Answer(p, manager_.timeToDecompress);
}

HRESULT CQXIndexManager3::GetTimeToSearch(LONG* p) { return Answer(p, manager_.timeToSearch); }

HRESULT CQXIndexManager3::GetMaxMemoryOperation(LONG* p) {
  return Answer(p, manager_.maxMemoryOperation);
}

HRESULT CQXIndexManager3::SetJaugeRecherche(LONG bJauge) {
  // The value is stored as given and not reduced to 0 or 1.
  manager_.jaugeRecherche = bJauge;
  return S_OK;
}

// ---- loading -------------------------------------------------------------------

HRESULT CQXIndexManager3::LoadIndex(BSTR name, LONG* count) {
  if (!count) return E_POINTER;
  // The name is converted inside the lambda, so running out of memory during the conversion is
  // also caught by Guard.
  return Guard([&] { return manager_.LoadIndex(BstrToAnsi(name), count); });
}

HRESULT CQXIndexManager3::UnloadIndex(BSTR name) {
  return Guard([&] { return manager_.UnloadIndex(BstrToAnsi(name)); });
}

HRESULT CQXIndexManager3::LoadIndexBase(BSTR name, LONG base, LONG* count) {
  if (!count) return E_POINTER;
  // The base is given by number here, and its range is not tested at this level; the answer comes
  // from manager_.
  return Guard([&] { return manager_.LoadIndexBase(BstrToAnsi(name), base, count); });
}

HRESULT CQXIndexManager3::UnloadIndexBase(BSTR name, LONG base) {
  return Guard([&] { return manager_.UnloadIndexBase(BstrToAnsi(name), base); });
}

HRESULT CQXIndexManager3::UnloadLibelle() {
  return Guard([&] { return manager_.UnloadLibelle(); });
}

// ---- searches ----------------------------------------------------------------------

HRESULT CQXIndexManager3::Search(BSTR type, BSTR search, IQXResult3** r) {
  // Unlike the load methods, the searches pass their BSTRs on unconverted, and output pointers go
  // along as received. Argument checks and the filling of results therefore belong to the
  // qx::search functions, whose HRESULT is returned as it is.
  return Guard([&] { return qx::search::Search(manager_, type, search, r); });
}
HRESULT CQXIndexManager3::SearchLibelle(LONG bTitre, LONG IDL, LONG Base, BSTR* out) {
  return Guard([&] { return qx::search::SearchLibelle(manager_, bTitre, IDL, Base, out); });
}
HRESULT CQXIndexManager3::GetIndexFromIDL(BSTR type, LONG idl, IQXResult3** r) {
  return Guard([&] { return qx::search::GetIndexFromIDL(manager_, type, idl, r); });
}
HRESULT CQXIndexManager3::SearchSecondaire(BSTR type, LONG idl, IQXResult3** r) {
  return Guard([&] { return qx::search::SearchSecondaire(manager_, type, idl, r); });
}
HRESULT CQXIndexManager3::SearchTertiaire(BSTR type, BSTR search, IQXResult3** r) {
  return Guard([&] { return qx::search::SearchTertiaire(manager_, type, search, r); });
}
HRESULT CQXIndexManager3::SearchInBase(BSTR type, BSTR search, LONG base, IQXResult3** r) {
  return Guard([&] { return qx::search::SearchInBase(manager_, type, search, base, r); });
}
HRESULT CQXIndexManager3::SearchKeyword(BSTR search, LONG n, IQXResult3** r) {
  return Guard([&] { return qx::search::SearchKeyword(manager_, search, n, r); });
}
HRESULT CQXIndexManager3::SearchByIDCourant(BSTR type, LONG base, LONG id, IQXResult3** r) {
  return Guard([&] { return qx::search::SearchByIDCourant(manager_, type, base, id, r); });
}
HRESULT CQXIndexManager3::GetNbKeywordToSearch(LONG* n) {
  return Guard([&] { return qx::search::GetNbKeywordToSearch(manager_, n); });
}
HRESULT CQXIndexManager3::SearchKeyword2(BSTR search, LONG n, IQXResult3** r, LONG* indice,
                                         IQXResult3** r2) {
  return Guard([&] { return qx::search::SearchKeyword2(manager_, search, n, r, indice, r2); });
}
HRESULT CQXIndexManager3::SearchInBaseName(BSTR type, BSTR search, BSTR base, IQXResult3** r) {
  return Guard([&] { return qx::search::SearchInBaseName(manager_, type, search, base, r); });
}
// The base follows the output pointer here, whereas SearchInBaseName and SearchSecondaireBase take
// it earlier. The order is part of the interface, so check it when copying a call from one of
// these methods to another.
HRESULT CQXIndexManager3::GetIndexFromIDLBase(BSTR type, LONG idl, IQXResult3** r, BSTR base) {
  return Guard([&] { return qx::search::GetIndexFromIDLBase(manager_, type, idl, r, base); });
}
HRESULT CQXIndexManager3::SearchSecondaireBase(BSTR type, BSTR base, LONG idl, IQXResult3** r) {
  return Guard([&] { return qx::search::SearchSecondaireBase(manager_, type, base, idl, r); });
}
// The outputs come as pivot, words, values, operators, forms, but RechercheMotCle and its
// relatives take pivot, words, forms, values, operators. All are BSTRs, so the compiler does not
// notice strings passed on in the wrong order.
HRESULT CQXIndexManager3::AnalyseChaineRecherche(BSTR request, BSTR* pivot, BSTR* words,
                                                 BSTR* values, BSTR* operators, BSTR* forms) {
  return Guard([&] {
    return qx::search::AnalyseChaineRecherche(manager_, request, pivot, words, values, operators,
                                              forms);
  });
}
HRESULT CQXIndexManager3::RechercheMotCle(BSTR pivot, BSTR words, BSTR forms, BSTR values,
                                          BSTR operators, BYTE world, IQXResult3** r) {
  return Guard([&] {
    return qx::search::RechercheMotCle(manager_, pivot, words, forms, values, operators, world, r);
  });
}
HRESULT CQXIndexManager3::RechercheThematique(BSTR pivot, BSTR words, BSTR forms, BSTR values,
                                              BSTR operators, BYTE world, IQXResult3** r) {
  return Guard([&] {
    return qx::search::RechercheThematique(manager_, pivot, words, forms, values, operators,
                                           world, r);
  });
}
HRESULT CQXIndexManager3::ExisteDansRECH(BSTR typed, BSTR canonical, LONG* exists) {
  return Guard([&] { return qx::search::ExisteDansRECH(manager_, typed, canonical, exists); });
}
HRESULT CQXIndexManager3::RechercheIntegrale(BSTR pivot, BSTR words, BSTR forms, BSTR values,
                                             BSTR operators, BYTE baseGroups, IQXResult3** r) {
  // The last byte is named baseGroups here and world in the sibling searches. It has the same type
  // and place, so a value meant for one is accepted by the other without a warning.
  return Guard([&] {
    return qx::search::RechercheIntegrale(manager_, pivot, words, forms, values, operators,
                                          baseGroups, r);
  });
}
HRESULT CQXIndexManager3::SearchListeLibelle(BSTR idls, BSTR contents, BSTR bases, LONG count,
                                             BSTR* out) {
  return Guard([&] {
    return qx::search::SearchListeLibelle(manager_, idls, contents, bases, count, out);
  });
}
HRESULT CQXIndexManager3::RechercheListeSecondaire(BSTR type, BSTR idls, IQXResult3** r) {
  return Guard([&] { return qx::search::RechercheListeSecondaire(manager_, type, idls, r); });
}
HRESULT CQXIndexManager3::RechercheAtlas(BSTR pivot, BSTR words, BSTR forms, BSTR values,
                                         BSTR operators, BYTE world, IQXResult3** r) {
  return Guard([&] {
    return qx::search::RechercheAtlas(manager_, pivot, words, forms, values, operators, world, r);
  });
}
HRESULT CQXIndexManager3::RechercheChrono(BSTR request, BSTR* out) {
  return Guard([&] { return qx::search::RechercheChrono(manager_, request, out); });
}
HRESULT CQXIndexManager3::EstUneDate(BSTR request, LONG* out) {
  return Guard([&] { return qx::search::EstUneDate(manager_, request, out); });
}
HRESULT CQXIndexManager3::LoadDataStream(BSTR name, BSTR* out) {
  return Guard([&] { return qx::search::LoadDataStream(manager_, name, out); });
}
// begin and end are separate strings, as in SearchByDebFin, and reach the search without being
// compared or swapped here.
HRESULT CQXIndexManager3::RechercheName(BSTR begin, BSTR end, BSTR criteria, IQXResult3** r) {
  return Guard([&] { return qx::search::RechercheName(manager_, begin, end, criteria, r); });
}
HRESULT CQXIndexManager3::Init5() {
  return Guard([&] { return qx::search::Init5(manager_); });
}
HRESULT CQXIndexManager3::ChargeKWCombi() {
  // No record is kept here of whether this or LibereKWCombi has run. Repeated or unpaired calls
  // are passed on like any other.
  return Guard([&] { return qx::search::ChargeKWCombi(manager_); });
}
HRESULT CQXIndexManager3::LibereKWCombi() {
  return Guard([&] { return qx::search::LibereKWCombi(manager_); });
}
HRESULT CQXIndexManager3::SearchExisteCombi(BSTR combinations, BSTR option, IQXResult3** r) {
  return Guard([&] { return qx::search::SearchExisteCombi(manager_, combinations, option, r); });
}
// Gives its answer as a number and a text rather than as an IQXResult3, so there is no result
// object to release.
HRESULT CQXIndexManager3::SearchInterCombi(BSTR combinations, LONG* n, BSTR* list) {
  return Guard([&] { return qx::search::SearchInterCombi(manager_, combinations, n, list); });
}
HRESULT CQXIndexManager3::SearchByPosition(BSTR pattern, BSTR option, IQXResult3** r) {
  return Guard([&] { return qx::search::SearchByPosition(manager_, pattern, option, r); });
}
HRESULT CQXIndexManager3::SearchByDebFin(BSTR begin, BSTR end, BSTR option, IQXResult3** r) {
  return Guard([&] { return qx::search::SearchByDebFin(manager_, begin, end, option, r); });
}
HRESULT CQXIndexManager3::SearchGraphie(BSTR contents, BSTR bases, LONG count, BSTR* out) {
  return Guard([&] { return qx::search::SearchGraphie(manager_, contents, bases, count, out); });
}
HRESULT CQXIndexManager3::SearchDefGraphie(BSTR spelling, BSTR* out) {
  return Guard([&] { return qx::search::SearchDefGraphie(manager_, spelling, out); });
}

// ---- persistence -----------------------------------------------------------------

HRESULT CQXIndexManager3::GetClassID(CLSID* clsid) {
  // The identifier must be the one DllGetClassObject accepts for managers, since a client can
  // store it and later use it to create the object again.
  if (!clsid) return E_POINTER;
  *clsid = CLSID_QXIndexManager3;
  return S_OK;
}
// Saving is not offered through either persistence interface: the dirty test and the save methods
// answer E_NOTIMPL, and manager_ is left unchanged.
HRESULT CQXIndexManager3::IsDirty() { return E_NOTIMPL; }

HRESULT CQXIndexManager3::Load(LPCOLESTR fileName, DWORD) {
  return Guard([&] {
    // A null file name becomes an empty string, because building a string_view from null is
    // undefined. The open mode is unnamed and has no effect.
    std::string name = qx::text::Utf16ToAnsi(fileName ? std::u16string_view(fileName) : u"");
    return manager_.Load(name);
  });
}
HRESULT CQXIndexManager3::Save(LPCOLESTR, BOOL) { return E_NOTIMPL; }
HRESULT CQXIndexManager3::SaveCompleted(LPCOLESTR) { return E_NOTIMPL; }

HRESULT CQXIndexManager3::GetCurFile(LPOLESTR* fileName) {
  if (!fileName) return E_POINTER;
  std::u16string w = qx::text::AnsiToUtf16(manager_.currentFile);
  // One extra place holds the terminator: a name of 5 characters needs 6 times 2, or 12 bytes. The
  // block comes from the COM task allocator because the caller frees it with CoTaskMemFree.
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(OLECHAR)));
  // *fileName is written only after this test, so on failure the caller's variable keeps its old
  // value.
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, w.c_str(), (w.size() + 1) * sizeof(OLECHAR));
  *fileName = copy;
  return S_OK;
}

HRESULT CQXIndexManager3::InitNew(IStorage*) { return E_NOTIMPL; }
// Accepts the storage without reading it, so a container that restores its objects this way can
// carry on. Nothing in manager_ changes, and indexes still have to be loaded through the other
// methods.
HRESULT CQXIndexManager3::Load(IStorage*) { return S_OK; }
HRESULT CQXIndexManager3::Save(IStorage*, BOOL) { return E_NOTIMPL; }
HRESULT CQXIndexManager3::SaveCompleted(IStorage*) { return E_NOTIMPL; }
HRESULT CQXIndexManager3::HandsOffStorage() { return E_NOTIMPL; }
