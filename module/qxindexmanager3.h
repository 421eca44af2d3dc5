// CQXIndexManager3: the COM object behind the class QXIndexManager3. One
// identity answers IUnknown, IQXIndexManager3, IQXIndexManager4,
// IQXIndexManager5 and IDispatch (all on the IQXIndexManager5 table),
// IPersistFile and IPersistStorage; IPersist alone is not answered.
// With an outer unknown the object is aggregated: the caller receives the
// inner (non-delegating) unknown and every other IUnknown call goes to the
// outer object.
//
// The object owns one qx::manager::IndexManager and turns interface
// arguments (BSTR, out pointers) into its Windows-1252 calls. No method takes
// a lock: one host thread at a time.
#pragma once

#include <qx/com.h>
#include <qx/qxindex3.h>
#include <qx/storage.h>

#include <atomic>

#include "manager/index_manager.h"

// Declares a COM object that outside code can create only through CreateInstance, as its
// constructor and destructor are private. Calls arrive through one of three interface bases, whose
// IUnknown methods are overridden once for all of them and defer to controlling_. Inner supplies
// the second, non-delegating IUnknown that aggregation needs, and reaches the object through self.
// refs_ starts with one reference, so creation has to hand that reference to the caller or give it
// back.
class CQXIndexManager3 final : public IQXIndexManager5, public IPersistFile, public IPersistStorage {
 public:
  // E_POINTER for a null ppv; CLASS_E_NOAGGREGATION when outer is given and
  // riid is not IID_IUnknown; E_OUTOFMEMORY; E_NOINTERFACE.
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

  // A copy would hold an inner_.self that still points at the source object, and a COM identity
  // cannot be duplicated.
  CQXIndexManager3(const CQXIndexManager3&) = delete;
  CQXIndexManager3& operator=(const CQXIndexManager3&) = delete;

  // Hands out the member itself without adding a reference, so the result is valid only while the
  // caller keeps the COM object alive.
  qx::manager::IndexManager& manager() { return manager_; }

  // IUnknown (delegating to the outer object when aggregated)
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  // This one override fills the AddRef slot of all three bases, so a call through a persistence
  // pointer and one through a manager pointer reach the same code.
  ULONG AddRef() override;
  ULONG Release() override;

  // IDispatch, through the IQXIndexManager5 type information
  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT cNames, LCID lcid,
                        DISPID* dispids) override;
  // Automation passes arguments in reverse order in DISPPARAMS. The dispids are those of
  // module/typelib.cc, where the three manager interfaces use distinct numbers, so one table can
  // serve them all.
  HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr) override;

  // IQXIndexManager3
  HRESULT Search(BSTR bstr_TypeIndex, BSTR bstr_Search, IQXResult3** ppResult) override;
  // Reordering these overrides moves no vtable slot, because slots come from the interface
  // definitions. Changing a signature does need the same change there and in module/typelib.cc.
  HRESULT GetBase(LONG lBase, BSTR* pbstr_Base) override;
  HRESULT GetNbIndex(LONG* pl_NbElts) override;
  HRESULT GetIndex(LONG Indice, BSTR* pbstr) override;
  HRESULT GetNbBase(LONG* pl_NbBases) override;
  HRESULT LoadIndex(BSTR bstr_Index, LONG* pl_NbElts) override;
  HRESULT UnloadIndex(BSTR bstr_Index) override;
  HRESULT GetUsedMemory(LONG* pl_memory) override;
  HRESULT GetStatus(LONG* pl_Status) override;
  HRESULT SearchLibelle(LONG bTitre, LONG IDL, LONG Base, BSTR* pbstr_Libelle) override;
  HRESULT GetIndexFromIDL(BSTR TypeIndex, LONG IDL, IQXResult3** ppResult) override;
  HRESULT GetTimeOperation(LONG* pl_Time) override;
  HRESULT GetTimeToDecompress(LONG* pl_Time) override;
  HRESULT GetTimeToSearch(LONG* pl_Time) override;
  HRESULT SearchSecondaire(BSTR bstr_TypeIndex, LONG IDL, IQXResult3** ppResult) override;
  HRESULT GetMaxMemoryOperation(LONG* pMaxMemory) override;
  HRESULT UnloadLibelle() override;
  HRESULT SearchTertiaire(BSTR bstr_TypeIndex, BSTR bstr_Search, IQXResult3** ppResult) override;
  HRESULT LoadIndexBase(BSTR bstr_Index, LONG IndiceBase, LONG* pl_NbElts) override;
  HRESULT UnloadIndexBase(BSTR bstr_Index, LONG IndiceBase) override;
  HRESULT SearchInBase(BSTR bstr_TypeIndex, BSTR bstr_Search, LONG IndiceBase,
                       IQXResult3** ppResult) override;
  HRESULT SearchKeyword(BSTR psz_Search, LONG NbParPage, IQXResult3** ppResult) override;
  HRESULT SearchByIDCourant(BSTR bstr_TypeIndex, LONG lBase, LONG IdCourant,
                            IQXResult3** ppResult) override;
  // The get and put halves are one property to Automation callers: they share dispid 24 and differ
  // by invoke kind.
  HRESULT get_RegistryRoot(BSTR* pVal) override;
  HRESULT put_RegistryRoot(BSTR newVal) override;
  HRESULT GetNbKeywordToSearch(LONG* pl_NbKeyword) override;
  HRESULT SearchKeyword2(BSTR psz_Search, LONG NbParPage, IQXResult3** ppResult, LONG* pl_Indice,
                         IQXResult3** ppResult2) override;
  HRESULT SearchInBaseName(BSTR bstr_TypeIndex, BSTR bstr_Search, BSTR NameBase,
                           IQXResult3** ppResult) override;
  // The base name comes after the out pointer here, while SearchSecondaireBase takes it before the
  // IDL.
  HRESULT GetIndexFromIDLBase(BSTR TypeIndex, LONG IDL, IQXResult3** ppResult,
                              BSTR bstr_Base) override;
  HRESULT SearchSecondaireBase(BSTR bstr_TypeIndex, BSTR bstr_Base, LONG IDL,
                               IQXResult3** ppResult) override;
  HRESULT SetJaugeRecherche(LONG bJauge) override;
  HRESULT GetIDBase(BSTR bstr_Base, LONG* plBase) override;
  HRESULT AnalyseChaineRecherche(BSTR a_strChaineRecherche, BSTR* a_strChaineRecherchePivot,
                                 BSTR* a_tstrMotNonVides, BSTR* a_tbValeur, BSTR* a_twOperateur,
                                 BSTR* a_ttstrFormeCanonique) override;
  // The canonical forms come third here, but AnalyseChaineRecherche returns them last, after
  // a_tbValeur and a_twOperateur. All are BSTRs, so the compiler does not notice when its outputs
  // are passed on in the wrong order.
  HRESULT RechercheMotCle(BSTR a_strChaineRecherchePivot, BSTR a_tstrMotNonVides,
                          BSTR a_ttstrFormeCanonique, BSTR a_tbValeur, BSTR a_twOperateur,
                          BYTE a_ucMonde, IQXResult3** pResult) override;
  HRESULT RechercheThematique(BSTR a_strChaineRecherchePivot, BSTR a_tstrMotNonVides,
                              BSTR a_ttstrFormeCanonique, BSTR a_tbValeur, BSTR a_twOperateur,
                              BYTE a_ucMonde, IQXResult3** pResult) override;
  HRESULT ExisteDansRECH(BSTR a_bstrEntreeSaisie, BSTR a_bstrEntreeCanonique,
                         LONG* a_bExiste) override;
  HRESULT RechercheIntegrale(BSTR a_strChaineRecherchePivot, BSTR a_tstrMotNonVides,
                             BSTR a_ttstrFormeCanonique, BSTR a_tbValeur, BSTR a_twOperateur,
                             BYTE a_ucMonde, IQXResult3** pResult) override;
  HRESULT SearchListeLibelle(BSTR a_bstrtuiIDL, BSTR a_bstrtuiIDContent, BSTR a_bstrtwBase,
                             LONG NbLibelle, BSTR* a_tstrListeLibelle) override;
  HRESULT RechercheListeSecondaire(BSTR bstr_TypeIndex, BSTR IDL, IQXResult3** ppResult) override;
  HRESULT RechercheAtlas(BSTR a_strChaineRecherchePivot, BSTR a_tstrMotNonVides,
                         BSTR a_ttstrFormeCanonique, BSTR a_tbValeur, BSTR a_twOperateur,
                         BYTE a_ucMonde, IQXResult3** pResult) override;
  HRESULT RechercheChrono(BSTR a_strChaineRecherchePivot, BSTR* a_tResultat) override;
  HRESULT EstUneDate(BSTR a_strChaineRecherchePivot, LONG* a_bEstUneDate) override;

  // IQXIndexManager4
  HRESULT LoadDataStream(BSTR a_IdStream, BSTR* ListData) override;
  HRESULT RechercheName(BSTR a_bstrDebName, BSTR a_bstrFinName, BSTR a_bstrInfoName,
                        IQXResult3** pResult) override;

  // IQXIndexManager5
  HRESULT Init5() override;
  HRESULT ChargeKWCombi() override;
  HRESULT LibereKWCombi() override;
  HRESULT SearchExisteCombi(BSTR a_bstrEnsMotCombi, BSTR a_bstrOption,
                            IQXResult3** pResult) override;
  HRESULT SearchInterCombi(BSTR a_bstrEnsMotCombi, LONG* lNbCombiOk,
                           BSTR* bstrListCombiOk) override;
  HRESULT SearchByPosition(BSTR a_bstrKey, BSTR a_bstrOption, IQXResult3** pResult) override;
  HRESULT SearchByDebFin(BSTR a_bstrKeyDeb, BSTR a_bstrKeyFin, BSTR a_bstrOption,
                         IQXResult3** pResult) override;
  HRESULT SearchGraphie(BSTR a_bstrtuiIDContent, BSTR a_bstrtwBase, LONG a_iNbEntree,
                        BSTR* a_pbstrtstrListeLibelle) override;
  HRESULT SearchDefGraphie(BSTR a_bstrtGraphie, BSTR* a_pbstrListDefGraphie) override;

  // IPersist (through IPersistFile and IPersistStorage)
  HRESULT GetClassID(CLSID* clsid) override;
  // IPersistFile and IPersistStorage each declare IsDirty with this signature, so the single
  // override gives both interfaces the same answer.
  HRESULT IsDirty() override;
  // IPersistFile
  HRESULT Load(LPCOLESTR fileName, DWORD mode) override;
  HRESULT Save(LPCOLESTR fileName, BOOL remember) override;
  // Overloaded with the IStorage* form below. A bare nullptr matches both, so a call on the class
  // itself needs a typed null; a call through one of the interfaces does not.
  HRESULT SaveCompleted(LPCOLESTR fileName) override;
  HRESULT GetCurFile(LPOLESTR* fileName) override;
  // IPersistStorage
  HRESULT InitNew(IStorage* stg) override;
  HRESULT Load(IStorage* stg) override;
  HRESULT Save(IStorage* stg, BOOL sameAsLoad) override;
  HRESULT SaveCompleted(IStorage* stg) override;
  HRESULT HandsOffStorage() override;

 private:
  explicit CQXIndexManager3(IUnknown* outer);
  // Private, so neither a stack object nor a delete from outside compiles; destruction has to come
  // from the class's own code when the count runs out.
  ~CQXIndexManager3();

  // The IUnknown an outer object holds on to. If the outer were given the delegating methods
  // instead, its Release would come straight back to itself and this object would never be freed.
  struct Inner final : IUnknown {
    // Not counted: Inner lives inside the object it points to, and a reference here would keep
    // that object alive for ever. It has no initializer, so it must be set before inner_ is handed
    // out.
    CQXIndexManager3* self;
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
  };

  Inner inner_;
  // A plain pointer that takes no reference by itself. Under aggregation the outer object owns
  // this one, so a counted pointer back would form a cycle that neither side could release.
  IUnknown* controlling_;
  // Starting at 1 keeps a QueryInterface and Release pair during creation from destroying the
  // object. Being atomic protects the count alone, not manager_.
  std::atomic<ULONG> refs_{1};
  // Held by value and declared last, so it is built after the other members and destroyed before
  // them.
  qx::manager::IndexManager manager_;
};
