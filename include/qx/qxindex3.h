// The QXIndex3 interfaces, as a host sees them: the index manager
// (IQXIndexManager3, extended by IQXIndexManager4 and IQXIndexManager5) and
// the result list IQXResult3, with their class, interface and type-library
// identifiers. Every interface is dual: its vtable follows IDispatch's seven
// slots in the order declared here, and IDispatch reaches the same methods
// by name through the registered type library QXINDEX3Lib.
//
// Strings are BSTR (the caller frees what it receives); long is 32 bits.
// Methods return S_OK (0) or S_FALSE (1); see each method's documentation in
// docs/ for which of the two means what.
#pragma once

#include <qx/com.h>

// {6C879904-3B7F-11D4-9660-0060085DA2BC}
inline constexpr GUID LIBID_QXINDEX3Lib = {
    0x6C879904, 0x3B7F, 0x11D4, {0x96, 0x60, 0x00, 0x60, 0x08, 0x5D, 0xA2, 0xBC}};
// {6C879914-3B7F-11D4-9660-0060085DA2BC}
inline constexpr CLSID CLSID_QXIndexManager3 = {
    0x6C879914, 0x3B7F, 0x11D4, {0x96, 0x60, 0x00, 0x60, 0x08, 0x5D, 0xA2, 0xBC}};
// {6C879916-3B7F-11D4-9660-0060085DA2BC}
inline constexpr CLSID CLSID_QXResult3 = {
    0x6C879916, 0x3B7F, 0x11D4, {0x96, 0x60, 0x00, 0x60, 0x08, 0x5D, 0xA2, 0xBC}};
// {6C879913-3B7F-11D4-9660-0060085DA2BC}
inline constexpr IID IID_IQXIndexManager3 = {
    0x6C879913, 0x3B7F, 0x11D4, {0x96, 0x60, 0x00, 0x60, 0x08, 0x5D, 0xA2, 0xBC}};
// {57145200-B8E2-11D5-94C8-0060087303DF}
inline constexpr IID IID_IQXIndexManager4 = {
    0x57145200, 0xB8E2, 0x11D5, {0x94, 0xC8, 0x00, 0x60, 0x08, 0x73, 0x03, 0xDF}};
// {33DCED79-5436-4092-A828-B8E093C4FCB0}
inline constexpr IID IID_IQXIndexManager5 = {
    0x33DCED79, 0x5436, 0x4092, {0xA8, 0x28, 0xB8, 0xE0, 0x93, 0xC4, 0xFC, 0xB0}};
// {6C879915-3B7F-11D4-9660-0060085DA2BC}
inline constexpr IID IID_IQXResult3 = {
    0x6C879915, 0x3B7F, 0x11D4, {0x96, 0x60, 0x00, 0x60, 0x08, 0x5D, 0xA2, 0xBC}};

// An ordered list of result element strings: "text|IDL|content|flags|base|last".
struct IQXResult3 : IDispatch {
  virtual HRESULT GetCount(LONG* pNbElts) = 0;                    // DISPID 0x60020000
  virtual HRESULT AddElt(BSTR bstr_Elt) = 0;                      // 0x60020001
  virtual HRESULT Get(LONG Indice, BSTR* pbstr_Elt) = 0;          // 0x60020002
  virtual HRESULT Sort(BSTR bstr_ListCol) = 0;                    // 1
  virtual HRESULT AND(IQXResult3* pIQXResult) = 0;                // 2
  virtual HRESULT EXCLUDE(IQXResult3* pQXResult) = 0;             // 3
  virtual HRESULT RemoveAt(LONG Indice) = 0;                      // 4
  virtual HRESULT ADD(IQXResult3* pIQXResult) = 0;                // 5
  virtual HRESULT ExcludeDoublon() = 0;                           // 6
  virtual HRESULT ExcludeDoublonContent() = 0;                    // 7
  virtual HRESULT SetSize(INT iSize) = 0;                         // 8
  virtual HRESULT SetElt(INT iPos, BSTR bstr_Elt) = 0;            // 9
  virtual HRESULT ExcludeDoublonIDL() = 0;                        // 10
  virtual HRESULT Dump(BSTR* pbstr) = 0;                          // 11
  virtual HRESULT SORTEDAND(IQXResult3* pQXResult) = 0;           // 12
  virtual HRESULT SORTEDADD(IQXResult3* pQXResult) = 0;           // 13
  virtual HRESULT SORTEDExcludeDoublonContent() = 0;              // 14
};

struct IQXIndexManager3 : IDispatch {
  virtual HRESULT Search(BSTR bstr_TypeIndex, BSTR bstr_Search, IQXResult3** ppResult) = 0;  // 1
  virtual HRESULT GetBase(LONG lBase, BSTR* pbstr_Base) = 0;                                // 2
  virtual HRESULT GetNbIndex(LONG* pl_NbElts) = 0;                                          // 3
  virtual HRESULT GetIndex(LONG Indice, BSTR* pbstr) = 0;                                   // 4
  virtual HRESULT GetNbBase(LONG* pl_NbBases) = 0;                                          // 5
  virtual HRESULT LoadIndex(BSTR bstr_Index, LONG* pl_NbElts) = 0;                          // 6
  virtual HRESULT UnloadIndex(BSTR bstr_Index) = 0;                                         // 7
  virtual HRESULT GetUsedMemory(LONG* pl_memory) = 0;                                       // 8
  virtual HRESULT GetStatus(LONG* pl_Status) = 0;                                           // 9
  virtual HRESULT SearchLibelle(LONG bTitre, LONG IDL, LONG Base, BSTR* pbstr_Libelle) = 0; // 10
  virtual HRESULT GetIndexFromIDL(BSTR TypeIndex, LONG IDL, IQXResult3** ppResult) = 0;     // 11
  virtual HRESULT GetTimeOperation(LONG* pl_Time) = 0;                                      // 12
  virtual HRESULT GetTimeToDecompress(LONG* pl_Time) = 0;                                   // 13
  virtual HRESULT GetTimeToSearch(LONG* pl_Time) = 0;                                       // 14
  virtual HRESULT SearchSecondaire(BSTR bstr_TypeIndex, LONG IDL, IQXResult3** ppResult) = 0;  // 15
  virtual HRESULT GetMaxMemoryOperation(LONG* pMaxMemory) = 0;                              // 16
  virtual HRESULT UnloadLibelle() = 0;                                                      // 17
  virtual HRESULT SearchTertiaire(BSTR bstr_TypeIndex, BSTR bstr_Search,
                                  IQXResult3** ppResult) = 0;                               // 18
  virtual HRESULT LoadIndexBase(BSTR bstr_Index, LONG IndiceBase, LONG* pl_NbElts) = 0;     // 19
  virtual HRESULT UnloadIndexBase(BSTR bstr_Index, LONG IndiceBase) = 0;                    // 20
  virtual HRESULT SearchInBase(BSTR bstr_TypeIndex, BSTR bstr_Search, LONG IndiceBase,
                               IQXResult3** ppResult) = 0;                                  // 21
  virtual HRESULT SearchKeyword(BSTR psz_Search, LONG NbParPage, IQXResult3** ppResult) = 0;  // 22
  virtual HRESULT SearchByIDCourant(BSTR bstr_TypeIndex, LONG lBase, LONG IdCourant,
                                    IQXResult3** ppResult) = 0;                             // 23
  virtual HRESULT get_RegistryRoot(BSTR* pVal) = 0;                                         // 24
  virtual HRESULT put_RegistryRoot(BSTR newVal) = 0;                                        // 24
  virtual HRESULT GetNbKeywordToSearch(LONG* pl_NbKeyword) = 0;                             // 25
  virtual HRESULT SearchKeyword2(BSTR psz_Search, LONG NbParPage, IQXResult3** ppResult,
                                 LONG* pl_Indice, IQXResult3** ppResult2) = 0;              // 26
  virtual HRESULT SearchInBaseName(BSTR bstr_TypeIndex, BSTR bstr_Search, BSTR NameBase,
                                   IQXResult3** ppResult) = 0;                              // 27
  virtual HRESULT GetIndexFromIDLBase(BSTR TypeIndex, LONG IDL, IQXResult3** ppResult,
                                      BSTR bstr_Base) = 0;                                  // 28
  virtual HRESULT SearchSecondaireBase(BSTR bstr_TypeIndex, BSTR bstr_Base, LONG IDL,
                                       IQXResult3** ppResult) = 0;                          // 29
  virtual HRESULT SetJaugeRecherche(LONG bJauge) = 0;                                       // 30
  virtual HRESULT GetIDBase(BSTR bstr_Base, LONG* plBase) = 0;                              // 32
  virtual HRESULT AnalyseChaineRecherche(BSTR a_strChaineRecherche,
                                         BSTR* a_strChaineRecherchePivot,
                                         BSTR* a_tstrMotNonVides, BSTR* a_tbValeur,
                                         BSTR* a_twOperateur,
                                         BSTR* a_ttstrFormeCanonique) = 0;                  // 33
  virtual HRESULT RechercheMotCle(BSTR a_strChaineRecherchePivot, BSTR a_tstrMotNonVides,
                                  BSTR a_ttstrFormeCanonique, BSTR a_tbValeur,
                                  BSTR a_twOperateur, BYTE a_ucMonde,
                                  IQXResult3** pResult) = 0;                                // 34
  virtual HRESULT RechercheThematique(BSTR a_strChaineRecherchePivot, BSTR a_tstrMotNonVides,
                                      BSTR a_ttstrFormeCanonique, BSTR a_tbValeur,
                                      BSTR a_twOperateur, BYTE a_ucMonde,
                                      IQXResult3** pResult) = 0;                            // 35
  virtual HRESULT ExisteDansRECH(BSTR a_bstrEntreeSaisie, BSTR a_bstrEntreeCanonique,
                                 LONG* a_bExiste) = 0;                                      // 36
  virtual HRESULT RechercheIntegrale(BSTR a_strChaineRecherchePivot, BSTR a_tstrMotNonVides,
                                     BSTR a_ttstrFormeCanonique, BSTR a_tbValeur,
                                     BSTR a_twOperateur, BYTE a_ucMonde,
                                     IQXResult3** pResult) = 0;                             // 37
  virtual HRESULT SearchListeLibelle(BSTR a_bstrtuiIDL, BSTR a_bstrtuiIDContent,
                                     BSTR a_bstrtwBase, LONG NbLibelle,
                                     BSTR* a_tstrListeLibelle) = 0;                         // 38
  virtual HRESULT RechercheListeSecondaire(BSTR bstr_TypeIndex, BSTR IDL,
                                           IQXResult3** ppResult) = 0;                      // 39
  virtual HRESULT RechercheAtlas(BSTR a_strChaineRecherchePivot, BSTR a_tstrMotNonVides,
                                 BSTR a_ttstrFormeCanonique, BSTR a_tbValeur,
                                 BSTR a_twOperateur, BYTE a_ucMonde,
                                 IQXResult3** pResult) = 0;                                 // 40
  virtual HRESULT RechercheChrono(BSTR a_strChaineRecherchePivot, BSTR* a_tResultat) = 0;  // 41
  virtual HRESULT EstUneDate(BSTR a_strChaineRecherchePivot, LONG* a_bEstUneDate) = 0;     // 42
};

struct IQXIndexManager4 : IQXIndexManager3 {
  virtual HRESULT LoadDataStream(BSTR a_IdStream, BSTR* ListData) = 0;  // 100
  virtual HRESULT RechercheName(BSTR a_bstrDebName, BSTR a_bstrFinName, BSTR a_bstrInfoName,
                                IQXResult3** pResult) = 0;              // 101
};

struct IQXIndexManager5 : IQXIndexManager4 {
  virtual HRESULT Init5() = 0;                                                          // 110
  virtual HRESULT ChargeKWCombi() = 0;                                                  // 111
  virtual HRESULT LibereKWCombi() = 0;                                                  // 112
  virtual HRESULT SearchExisteCombi(BSTR a_bstrEnsMotCombi, BSTR a_bstrOption,
                                    IQXResult3** pResult) = 0;                          // 113
  virtual HRESULT SearchInterCombi(BSTR a_bstrEnsMotCombi, LONG* lNbCombiOk,
                                   BSTR* bstrListCombiOk) = 0;                          // 114
  virtual HRESULT SearchByPosition(BSTR a_bstrKey, BSTR a_bstrOption,
                                   IQXResult3** pResult) = 0;                           // 115
  virtual HRESULT SearchByDebFin(BSTR a_bstrKeyDeb, BSTR a_bstrKeyFin, BSTR a_bstrOption,
                                 IQXResult3** pResult) = 0;                             // 116
  virtual HRESULT SearchGraphie(BSTR a_bstrtuiIDContent, BSTR a_bstrtwBase, LONG a_iNbEntree,
                                BSTR* a_pbstrtstrListeLibelle) = 0;                     // 117
  virtual HRESULT SearchDefGraphie(BSTR a_bstrtGraphie, BSTR* a_pbstrListDefGraphie) = 0;  // 118
};
