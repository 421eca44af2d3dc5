// The QXIndex3 interfaces, as a host sees them: the index manager
// (IQXIndexManager3, extended by IQXIndexManager4 and IQXIndexManager5) and
// the result list IQXResult3, with their class, interface and type-library
// identifiers. Every interface is dual: its vtable follows IDispatch's seven
// slots in the order declared here, and IDispatch reaches the same methods
// by name through the registered type library QXINDEX3Lib.
//
// Strings are BSTR (the caller frees what it receives); long is 32 bits.
// Declared for C++ and for C (vtable structs), as in <qx/com.h>.
// Methods return S_OK (0) or S_FALSE (1); see each method's documentation in
// docs/ for which of the two means what.
#pragma once

#include <qx/com.h>

// {6C879904-3B7F-11D4-9660-0060085DA2BC}
QX_GUID_CONST(GUID, LIBID_QXINDEX3Lib) = {
    0x6C879904, 0x3B7F, 0x11D4, {0x96, 0x60, 0x00, 0x60, 0x08, 0x5D, 0xA2, 0xBC}};
// {6C879914-3B7F-11D4-9660-0060085DA2BC}
QX_GUID_CONST(CLSID, CLSID_QXIndexManager3) = {
    0x6C879914, 0x3B7F, 0x11D4, {0x96, 0x60, 0x00, 0x60, 0x08, 0x5D, 0xA2, 0xBC}};
// {6C879916-3B7F-11D4-9660-0060085DA2BC}
QX_GUID_CONST(CLSID, CLSID_QXResult3) = {
    0x6C879916, 0x3B7F, 0x11D4, {0x96, 0x60, 0x00, 0x60, 0x08, 0x5D, 0xA2, 0xBC}};
// {6C879913-3B7F-11D4-9660-0060085DA2BC}
QX_GUID_CONST(IID, IID_IQXIndexManager3) = {
    0x6C879913, 0x3B7F, 0x11D4, {0x96, 0x60, 0x00, 0x60, 0x08, 0x5D, 0xA2, 0xBC}};
// {57145200-B8E2-11D5-94C8-0060087303DF}
QX_GUID_CONST(IID, IID_IQXIndexManager4) = {
    0x57145200, 0xB8E2, 0x11D5, {0x94, 0xC8, 0x00, 0x60, 0x08, 0x73, 0x03, 0xDF}};
// {33DCED79-5436-4092-A828-B8E093C4FCB0}
QX_GUID_CONST(IID, IID_IQXIndexManager5) = {
    0x33DCED79, 0x5436, 0x4092, {0xA8, 0x28, 0xB8, 0xE0, 0x93, 0xC4, 0xFC, 0xB0}};
// {6C879915-3B7F-11D4-9660-0060085DA2BC}
QX_GUID_CONST(IID, IID_IQXResult3) = {
    0x6C879915, 0x3B7F, 0x11D4, {0x96, 0x60, 0x00, 0x60, 0x08, 0x5D, 0xA2, 0xBC}};

// Naming the four structs here lets the method signatures below refer to them before their bodies
// exist. C needs this most: the slot macros use the bare names, so the typedefs must stand before
// the macros are expanded at the end of the header. In C++ they act as forward declarations, and
// the interfaces are then defined as real classes.
typedef struct IQXResult3 IQXResult3;
typedef struct IQXIndexManager3 IQXIndexManager3;
typedef struct IQXIndexManager4 IQXIndexManager4;
typedef struct IQXIndexManager5 IQXIndexManager5;

#ifdef __cplusplus
// An ordered list of result element strings: "text|IDL|content|flags|base|last".
struct IQXResult3 : IDispatch {
  // First slot after IDispatch: index 7, which is byte offset 56 in a vtable of 8-byte pointers.
  // S_OK and S_FALSE are both success codes, so SUCCEEDED(hr) is true for 0 and for 1; a caller
  // that must tell them apart compares hr with S_OK.
  virtual HRESULT GetCount(LONG* pNbElts) = 0;                    // DISPID 0x60020000
  // The string is an input passed by value, so under the COM rules the caller still owns it after
  // the call and frees it.
  virtual HRESULT AddElt(BSTR bstr_Elt) = 0;                      // 0x60020001
  // Each successful call hands the caller a string to free with SysFreeString. A loop that reuses
  // one BSTR variable must free it before the next call, or the earlier element leaks.
  virtual HRESULT Get(LONG Indice, BSTR* pbstr_Elt) = 0;          // 0x60020002
  // The explicit ids restart at 1 here and have nothing to do with the slot. From this method to
  // the end of the interface the slot is the id plus 9: Sort is id 1 in slot 10, Dump is id 11 in
  // slot 20.
  virtual HRESULT Sort(BSTR bstr_ListCol) = 0;                    // 1
  // The other list is lent for the call: the caller keeps its reference, and an implementation
  // that stored the pointer would have to AddRef it. There is no out parameter, so no new list
  // comes back and the caller has only the HRESULT and the two lists it already holds.
  virtual HRESULT AND(IQXResult3* pIQXResult) = 0;                // 2
  virtual HRESULT EXCLUDE(IQXResult3* pQXResult) = 0;             // 3
  virtual HRESULT RemoveAt(LONG Indice) = 0;                      // 4
  virtual HRESULT ADD(IQXResult3* pIQXResult) = 0;                // 5
  virtual HRESULT ExcludeDoublon() = 0;                           // 6
  virtual HRESULT ExcludeDoublonContent() = 0;                    // 7
  // INT here and LONG in RemoveAt are both 32 bits, but they are distinct types in the signature.
  // An override must repeat INT exactly, or it declares a new method and leaves this one pure.
  virtual HRESULT SetSize(INT iSize) = 0;                         // 8
  virtual HRESULT SetElt(INT iPos, BSTR bstr_Elt) = 0;            // 9
  virtual HRESULT ExcludeDoublonIDL() = 0;                        // 10
  virtual HRESULT Dump(BSTR* pbstr) = 0;                          // 11
  // The parameter type is the same as for AND, so the compiler cannot tell an ordered list from an
  // unordered one. Any requirement on the order of the elements has to be met by the caller.
  virtual HRESULT SORTEDAND(IQXResult3* pQXResult) = 0;           // 12
  virtual HRESULT SORTEDADD(IQXResult3* pQXResult) = 0;           // 13
  // Last slot, number 23, which makes a table of 24 pointers. The IID stands for exactly this
  // layout: inserting, removing or reordering a method would make already built clients call the
  // wrong function, so additions belong in a new interface with its own IID.
  virtual HRESULT SORTEDExcludeDoublonContent() = 0;              // 14
};

// The 42 methods fill slots 7 to 48. There is deliberately no virtual destructor to be found in
// these structs, and one must not be added: it would take vtable slots of its own and shift what
// follows. Objects end through Release, never through delete on an interface pointer.
struct IQXIndexManager3 : IDispatch {
  // The result is a new reference for the caller to release. ComPtr<IQXResult3>::Put() fits this
  // parameter: it drops the old list first, then lets the callee store the new one. The same holds
  // for the other IQXResult3** parameters below.
  virtual HRESULT Search(BSTR bstr_TypeIndex, BSTR bstr_Search, IQXResult3** ppResult) = 0;  // 1
  // Takes a number and gives a string; GetIDBase, further down, has the mirrored signature, from
  // string to number.
  virtual HRESULT GetBase(LONG lBase, BSTR* pbstr_Base) = 0;                                // 2
  virtual HRESULT GetNbIndex(LONG* pl_NbElts) = 0;                                          // 3
  virtual HRESULT GetIndex(LONG Indice, BSTR* pbstr) = 0;                                   // 4
  virtual HRESULT GetNbBase(LONG* pl_NbBases) = 0;                                          // 5
  // No handle comes back, only a number, so UnloadIndex has to name the index again by its string.
  virtual HRESULT LoadIndex(BSTR bstr_Index, LONG* pl_NbElts) = 0;                          // 6
  virtual HRESULT UnloadIndex(BSTR bstr_Index) = 0;                                         // 7
  // LONG is the 32-bit COM type, so the largest figure that can be reported is 2147483647, while
  // the qx::memory counters are size_t. Pass a LONG variable, not a native long: where long has 8
  // bytes, the callee would fill only 4 of them.
  virtual HRESULT GetUsedMemory(LONG* pl_memory) = 0;                                       // 8
  virtual HRESULT GetStatus(LONG* pl_Status) = 0;                                           // 9
  // Three LONG arguments in a row, so swapping two of them compiles without a warning. The order
  // is IDL, then Base; SearchSecondaireBase and SearchByIDCourant put the base first.
  virtual HRESULT SearchLibelle(LONG bTitre, LONG IDL, LONG Base, BSTR* pbstr_Libelle) = 0; // 10
  virtual HRESULT GetIndexFromIDL(BSTR TypeIndex, LONG IDL, IQXResult3** ppResult) = 0;     // 11
  // This method and the next two take no argument that names a search or a load, so a caller
  // cannot ask through them for the figure of one particular operation.
  virtual HRESULT GetTimeOperation(LONG* pl_Time) = 0;                                      // 12
  virtual HRESULT GetTimeToDecompress(LONG* pl_Time) = 0;                                   // 13
  virtual HRESULT GetTimeToSearch(LONG* pl_Time) = 0;                                       // 14
  // IDL is a number here, but a BSTR in RechercheListeSecondaire.
  virtual HRESULT SearchSecondaire(BSTR bstr_TypeIndex, LONG IDL, IQXResult3** ppResult) = 0;  // 15
  virtual HRESULT GetMaxMemoryOperation(LONG* pMaxMemory) = 0;                              // 16
  virtual HRESULT UnloadLibelle() = 0;                                                      // 17
  virtual HRESULT SearchTertiaire(BSTR bstr_TypeIndex, BSTR bstr_Search,
                                  IQXResult3** ppResult) = 0;                               // 18
  // The base is given by number next to the index name. UnloadIndexBase takes the same pair, so a
  // caller needs to keep both values to address the same item again.
  virtual HRESULT LoadIndexBase(BSTR bstr_Index, LONG IndiceBase, LONG* pl_NbElts) = 0;     // 19
  virtual HRESULT UnloadIndexBase(BSTR bstr_Index, LONG IndiceBase) = 0;                    // 20
  // Selects the base by number; SearchInBaseName takes a BSTR in the same position instead.
  virtual HRESULT SearchInBase(BSTR bstr_TypeIndex, BSTR bstr_Search, LONG IndiceBase,
                               IQXResult3** ppResult) = 0;                                  // 21
  virtual HRESULT SearchKeyword(BSTR psz_Search, LONG NbParPage, IQXResult3** ppResult) = 0;  // 22
  // Both numbers are LONG and the base comes first, so exchanged arguments are not caught at
  // compile time.
  virtual HRESULT SearchByIDCourant(BSTR bstr_TypeIndex, LONG lBase, LONG IdCourant,
                                    IQXResult3** ppResult) = 0;                             // 23
  // Getter and setter of one property, which is why both carry id 24. IDispatch::Invoke tells them
  // apart by its flags (DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT), while vtable callers use
  // two separate slots, 30 and 31.
  virtual HRESULT get_RegistryRoot(BSTR* pVal) = 0;                                         // 24
  // Because this method shares an id but takes a slot, the distance between the two grows: up to
  // get_RegistryRoot the slot is the id plus 6, and from GetNbKeywordToSearch (id 25, slot 32) to
  // SetJaugeRecherche (id 30, slot 37) it is the id plus 7.
  virtual HRESULT put_RegistryRoot(BSTR newVal) = 0;                                        // 24
  virtual HRESULT GetNbKeywordToSearch(LONG* pl_NbKeyword) = 0;                             // 25
  // Can hand out two lists, each with its own reference, so both have to be released. The LONG
  // output sits between them, which makes the argument order easy to get wrong when extending a
  // SearchKeyword call.
  virtual HRESULT SearchKeyword2(BSTR psz_Search, LONG NbParPage, IQXResult3** ppResult,
                                 LONG* pl_Indice, IQXResult3** ppResult2) = 0;              // 26
  virtual HRESULT SearchInBaseName(BSTR bstr_TypeIndex, BSTR bstr_Search, BSTR NameBase,
                                   IQXResult3** ppResult) = 0;                              // 27
  // The base name follows the out parameter here, unlike in SearchSecondaireBase, where it
  // precedes IDL.
  virtual HRESULT GetIndexFromIDLBase(BSTR TypeIndex, LONG IDL, IQXResult3** ppResult,
                                      BSTR bstr_Base) = 0;                                  // 28
  virtual HRESULT SearchSecondaireBase(BSTR bstr_TypeIndex, BSTR bstr_Base, LONG IDL,
                                       IQXResult3** ppResult) = 0;                          // 29
  virtual HRESULT SetJaugeRecherche(LONG bJauge) = 0;                                       // 30
  // Id 31 is not used in this interface, but the vtable has no gap: this is slot 38, and from here
  // on the slot is again the id plus 6, up to EstUneDate with id 42 in slot 48.
  virtual HRESULT GetIDBase(BSTR bstr_Base, LONG* plBase) = 0;                              // 32
  // Gives back five strings, each for the caller to free. Their order differs from the one the
  // Recherche methods below expect: here a_ttstrFormeCanonique comes last, there it is third,
  // before a_tbValeur and a_twOperateur. As all are BSTR, passing them on in the output order
  // compiles and silently mixes them up.
  virtual HRESULT AnalyseChaineRecherche(BSTR a_strChaineRecherche,
                                         BSTR* a_strChaineRecherchePivot,
                                         BSTR* a_tstrMotNonVides, BSTR* a_tbValeur,
                                         BSTR* a_twOperateur,
                                         BSTR* a_ttstrFormeCanonique) = 0;                  // 33
  // Takes the five strings in the order pivot, words, canonical forms, values, operators, which is
  // not the output order of AnalyseChaineRecherche. a_ucMonde is a single byte, so a wider integer
  // is cut to its low 8 bits: 256 arrives as 0.
  virtual HRESULT RechercheMotCle(BSTR a_strChaineRecherchePivot, BSTR a_tstrMotNonVides,
                                  BSTR a_ttstrFormeCanonique, BSTR a_tbValeur,
                                  BSTR a_twOperateur, BYTE a_ucMonde,
                                  IQXResult3** pResult) = 0;                                // 34
  // RechercheMotCle, RechercheThematique, RechercheIntegrale and RechercheAtlas have identical
  // parameter types. If two of them traded places in one declaration, nothing would fail to
  // compile, and calls would simply reach the other search.
  virtual HRESULT RechercheThematique(BSTR a_strChaineRecherchePivot, BSTR a_tstrMotNonVides,
                                      BSTR a_ttstrFormeCanonique, BSTR a_tbValeur,
                                      BSTR a_twOperateur, BYTE a_ucMonde,
                                      IQXResult3** pResult) = 0;                            // 35
  // The answer travels in the LONG, separately from the HRESULT, so check the return value for
  // failure before reading it.
  virtual HRESULT ExisteDansRECH(BSTR a_bstrEntreeSaisie, BSTR a_bstrEntreeCanonique,
                                 LONG* a_bExiste) = 0;                                      // 36
  virtual HRESULT RechercheIntegrale(BSTR a_strChaineRecherchePivot, BSTR a_tstrMotNonVides,
                                     BSTR a_ttstrFormeCanonique, BSTR a_tbValeur,
                                     BSTR a_twOperateur, BYTE a_ucMonde,
                                     IQXResult3** pResult) = 0;                             // 37
  // The number of entries is passed on its own beside the three input strings, so the caller has
  // to keep it in step with what they contain. One BSTR comes back for the whole request, not one
  // per entry.
  virtual HRESULT SearchListeLibelle(BSTR a_bstrtuiIDL, BSTR a_bstrtuiIDContent,
                                     BSTR a_bstrtwBase, LONG NbLibelle,
                                     BSTR* a_tstrListeLibelle) = 0;                         // 38
  virtual HRESULT RechercheListeSecondaire(BSTR bstr_TypeIndex, BSTR IDL,
                                           IQXResult3** ppResult) = 0;                      // 39
  virtual HRESULT RechercheAtlas(BSTR a_strChaineRecherchePivot, BSTR a_tstrMotNonVides,
                                 BSTR a_ttstrFormeCanonique, BSTR a_tbValeur,
                                 BSTR a_twOperateur, BYTE a_ucMonde,
                                 IQXResult3** pResult) = 0;                                 // 40
  // Needs only the pivot string and returns a BSTR, not an IQXResult3, so the result is freed with
  // SysFreeString and not with Release.
  virtual HRESULT RechercheChrono(BSTR a_strChaineRecherchePivot, BSTR* a_tResultat) = 0;  // 41
  virtual HRESULT EstUneDate(BSTR a_strChaineRecherchePivot, LONG* a_bEstUneDate) = 0;     // 42
};

// Single inheritance keeps slots 0 to 48 as they are and appends two, 49 and 50, so a pointer to
// this interface also works as an IQXIndexManager3 pointer. The jump of the ids from 42 to 100
// leaves no hole in the table.
struct IQXIndexManager4 : IQXIndexManager3 {
  virtual HRESULT LoadDataStream(BSTR a_IdStream, BSTR* ListData) = 0;  // 100
  virtual HRESULT RechercheName(BSTR a_bstrDebName, BSTR a_bstrFinName, BSTR a_bstrInfoName,
                                IQXResult3** pResult) = 0;              // 101
};

// Appends nine slots, 51 to 59, after those of IQXIndexManager4. Clients holding an older
// interface pointer get this one through QueryInterface with IID_IQXIndexManager5; a plain
// downcast would assume slots the object may not have.
struct IQXIndexManager5 : IQXIndexManager4 {
  virtual HRESULT Init5() = 0;                                                          // 110
  // Neither this method nor LibereKWCombi takes or returns anything but the HRESULT, so whatever
  // they change stays inside the manager and the caller receives nothing to free.
  virtual HRESULT ChargeKWCombi() = 0;                                                  // 111
  virtual HRESULT LibereKWCombi() = 0;                                                  // 112
  virtual HRESULT SearchExisteCombi(BSTR a_bstrEnsMotCombi, BSTR a_bstrOption,
                                    IQXResult3** pResult) = 0;                          // 113
  // Reports through a number and a string, where SearchExisteCombi returns a result list; the
  // caller has a BSTR to free and no interface to release.
  virtual HRESULT SearchInterCombi(BSTR a_bstrEnsMotCombi, LONG* lNbCombiOk,
                                   BSTR* bstrListCombiOk) = 0;                          // 114
  virtual HRESULT SearchByPosition(BSTR a_bstrKey, BSTR a_bstrOption,
                                   IQXResult3** pResult) = 0;                           // 115
  virtual HRESULT SearchByDebFin(BSTR a_bstrKeyDeb, BSTR a_bstrKeyFin, BSTR a_bstrOption,
                                 IQXResult3** pResult) = 0;                             // 116
  // Resembles SearchListeLibelle but has no IDL string: the content ids come first, then the
  // bases, then the count.
  virtual HRESULT SearchGraphie(BSTR a_bstrtuiIDContent, BSTR a_bstrtwBase, LONG a_iNbEntree,
                                BSTR* a_pbstrtstrListeLibelle) = 0;                     // 117
  // Slot 59, the end of a table of 60 pointers.
  virtual HRESULT SearchDefGraphie(BSTR a_bstrtGraphie, BSTR* a_pbstrListDefGraphie) = 0;  // 118
};
#else
// The same vtables for C hosts: m->lpVtbl->Method(m, ...), slots in the
// order above (IUnknown 0-2, IDispatch 3-6, then each interface's methods).
#define QX_IQXRESULT3_SLOTS(T)                                                                    \
  QX_IDISPATCH_SLOTS(T)                                                                           \
  HRESULT (*GetCount)(T * This, LONG* pNbElts);                                                   \
  HRESULT (*AddElt)(T * This, BSTR bstr_Elt);                                                     \
  HRESULT (*Get)(T * This, LONG Indice, BSTR* pbstr_Elt);                                         \
  HRESULT (*Sort)(T * This, BSTR bstr_ListCol);                                                   \
  HRESULT (*AND)(T * This, IQXResult3* pIQXResult);                                               \
  HRESULT (*EXCLUDE)(T * This, IQXResult3* pQXResult);                                            \
  HRESULT (*RemoveAt)(T * This, LONG Indice);                                                     \
  HRESULT (*ADD)(T * This, IQXResult3* pIQXResult);                                               \
  HRESULT (*ExcludeDoublon)(T * This);                                                            \
  HRESULT (*ExcludeDoublonContent)(T * This);                                                     \
  HRESULT (*SetSize)(T * This, INT iSize);                                                        \
  HRESULT (*SetElt)(T * This, INT iPos, BSTR bstr_Elt);                                           \
  HRESULT (*ExcludeDoublonIDL)(T * This);                                                         \
  HRESULT (*Dump)(T * This, BSTR* pbstr);                                                         \
  HRESULT (*SORTEDAND)(T * This, IQXResult3* pQXResult);                                          \
  HRESULT (*SORTEDADD)(T * This, IQXResult3* pQXResult);                                          \
  HRESULT (*SORTEDExcludeDoublonContent)(T * This);
// Must list the methods in the same order and with the same parameters as the C++ struct above; no
// compiler sees both branches at once, so a mismatch shows only when a C host calls the wrong
// slot. Every line but the last ends in a backslash, and a // comment inside would swallow the
// lines joined after it.
#define QX_IQXINDEXMANAGER3_SLOTS(T)                                                              \
  QX_IDISPATCH_SLOTS(T)                                                                           \
  HRESULT (*Search)(T * This, BSTR bstr_TypeIndex, BSTR bstr_Search, IQXResult3** ppResult);      \
  HRESULT (*GetBase)(T * This, LONG lBase, BSTR* pbstr_Base);                                     \
  HRESULT (*GetNbIndex)(T * This, LONG* pl_NbElts);                                               \
  HRESULT (*GetIndex)(T * This, LONG Indice, BSTR* pbstr);                                        \
  HRESULT (*GetNbBase)(T * This, LONG* pl_NbBases);                                               \
  HRESULT (*LoadIndex)(T * This, BSTR bstr_Index, LONG* pl_NbElts);                               \
  HRESULT (*UnloadIndex)(T * This, BSTR bstr_Index);                                              \
  HRESULT (*GetUsedMemory)(T * This, LONG* pl_memory);                                            \
  HRESULT (*GetStatus)(T * This, LONG* pl_Status);                                                \
  HRESULT (*SearchLibelle)(T * This, LONG bTitre, LONG IDL, LONG Base, BSTR* pbstr_Libelle);      \
  HRESULT (*GetIndexFromIDL)(T * This, BSTR TypeIndex, LONG IDL, IQXResult3** ppResult);          \
  HRESULT (*GetTimeOperation)(T * This, LONG* pl_Time);                                           \
  HRESULT (*GetTimeToDecompress)(T * This, LONG* pl_Time);                                        \
  HRESULT (*GetTimeToSearch)(T * This, LONG* pl_Time);                                            \
  HRESULT (*SearchSecondaire)(T * This, BSTR bstr_TypeIndex, LONG IDL, IQXResult3** ppResult);    \
  HRESULT (*GetMaxMemoryOperation)(T * This, LONG* pMaxMemory);                                   \
  HRESULT (*UnloadLibelle)(T * This);                                                             \
  HRESULT (*SearchTertiaire)(T * This, BSTR bstr_TypeIndex, BSTR bstr_Search,                     \
                             IQXResult3** ppResult);                                              \
  HRESULT (*LoadIndexBase)(T * This, BSTR bstr_Index, LONG IndiceBase, LONG* pl_NbElts);          \
  HRESULT (*UnloadIndexBase)(T * This, BSTR bstr_Index, LONG IndiceBase);                         \
  HRESULT (*SearchInBase)(T * This, BSTR bstr_TypeIndex, BSTR bstr_Search, LONG IndiceBase,       \
                          IQXResult3** ppResult);                                                 \
  HRESULT (*SearchKeyword)(T * This, BSTR psz_Search, LONG NbParPage, IQXResult3** ppResult);     \
  HRESULT (*SearchByIDCourant)(T * This, BSTR bstr_TypeIndex, LONG lBase, LONG IdCourant,         \
                               IQXResult3** ppResult);                                            \
  HRESULT (*get_RegistryRoot)(T * This, BSTR* pVal);                                              \
  HRESULT (*put_RegistryRoot)(T * This, BSTR newVal);                                             \
  HRESULT (*GetNbKeywordToSearch)(T * This, LONG* pl_NbKeyword);                                  \
  HRESULT (*SearchKeyword2)(T * This, BSTR psz_Search, LONG NbParPage, IQXResult3** ppResult,     \
                            LONG* pl_Indice, IQXResult3** ppResult2);                             \
  HRESULT (*SearchInBaseName)(T * This, BSTR bstr_TypeIndex, BSTR bstr_Search, BSTR NameBase,     \
                              IQXResult3** ppResult);                                             \
  HRESULT (*GetIndexFromIDLBase)(T * This, BSTR TypeIndex, LONG IDL, IQXResult3** ppResult,       \
                                 BSTR bstr_Base);                                                 \
  HRESULT (*SearchSecondaireBase)(T * This, BSTR bstr_TypeIndex, BSTR bstr_Base, LONG IDL,        \
                                  IQXResult3** ppResult);                                         \
  HRESULT (*SetJaugeRecherche)(T * This, LONG bJauge);                                            \
  HRESULT (*GetIDBase)(T * This, BSTR bstr_Base, LONG* plBase);                                   \
  HRESULT (*AnalyseChaineRecherche)(T * This, BSTR a_strChaineRecherche,                          \
                                    BSTR* a_strChaineRecherchePivot, BSTR* a_tstrMotNonVides,     \
                                    BSTR* a_tbValeur, BSTR* a_twOperateur,                        \
                                    BSTR* a_ttstrFormeCanonique);                                 \
  HRESULT (*RechercheMotCle)(T * This, BSTR a_strChaineRecherchePivot, BSTR a_tstrMotNonVides,    \
                             BSTR a_ttstrFormeCanonique, BSTR a_tbValeur, BSTR a_twOperateur,     \
                             BYTE a_ucMonde, IQXResult3** pResult);                               \
  HRESULT (*RechercheThematique)(T * This, BSTR a_strChaineRecherchePivot,                        \
                                 BSTR a_tstrMotNonVides, BSTR a_ttstrFormeCanonique,              \
                                 BSTR a_tbValeur, BSTR a_twOperateur, BYTE a_ucMonde,             \
                                 IQXResult3** pResult);                                           \
  HRESULT (*ExisteDansRECH)(T * This, BSTR a_bstrEntreeSaisie, BSTR a_bstrEntreeCanonique,        \
                            LONG* a_bExiste);                                                     \
  HRESULT (*RechercheIntegrale)(T * This, BSTR a_strChaineRecherchePivot, BSTR a_tstrMotNonVides, \
                                BSTR a_ttstrFormeCanonique, BSTR a_tbValeur, BSTR a_twOperateur,  \
                                BYTE a_ucMonde, IQXResult3** pResult);                            \
  HRESULT (*SearchListeLibelle)(T * This, BSTR a_bstrtuiIDL, BSTR a_bstrtuiIDContent,             \
                                BSTR a_bstrtwBase, LONG NbLibelle, BSTR* a_tstrListeLibelle);     \
  HRESULT (*RechercheListeSecondaire)(T * This, BSTR bstr_TypeIndex, BSTR IDL,                    \
                                      IQXResult3** ppResult);                                     \
  HRESULT (*RechercheAtlas)(T * This, BSTR a_strChaineRecherchePivot, BSTR a_tstrMotNonVides,     \
                            BSTR a_ttstrFormeCanonique, BSTR a_tbValeur, BSTR a_twOperateur,      \
                            BYTE a_ucMonde, IQXResult3** pResult);                                \
  HRESULT (*RechercheChrono)(T * This, BSTR a_strChaineRecherchePivot, BSTR* a_tResultat);        \
  HRESULT (*EstUneDate)(T * This, BSTR a_strChaineRecherchePivot, LONG* a_bEstUneDate);
// C has no inheritance, so the base slots are expanded in place, giving one flat table. T is
// passed down, which types This as the derived interface even for inherited methods: an
// IQXIndexManager4 pointer calls Search without a cast. No semicolon follows the nested macro
// because its last slot already ends with one.
#define QX_IQXINDEXMANAGER4_SLOTS(T)                                                              \
  QX_IQXINDEXMANAGER3_SLOTS(T)                                                                    \
  HRESULT (*LoadDataStream)(T * This, BSTR a_IdStream, BSTR* ListData);                           \
  HRESULT (*RechercheName)(T * This, BSTR a_bstrDebName, BSTR a_bstrFinName, BSTR a_bstrInfoName, \
                           IQXResult3** pResult);
// Expands through three levels, IDispatch, IQXIndexManager3 and IQXIndexManager4, before its own
// methods: 7 + 42 + 2 + 9 = 60 slots. A method added to an inner macro would therefore shift the
// slots of the outer ones as well.
#define QX_IQXINDEXMANAGER5_SLOTS(T)                                                              \
  QX_IQXINDEXMANAGER4_SLOTS(T)                                                                    \
  HRESULT (*Init5)(T * This);                                                                     \
  HRESULT (*ChargeKWCombi)(T * This);                                                             \
  HRESULT (*LibereKWCombi)(T * This);                                                             \
  HRESULT (*SearchExisteCombi)(T * This, BSTR a_bstrEnsMotCombi, BSTR a_bstrOption,               \
                               IQXResult3** pResult);                                             \
  HRESULT (*SearchInterCombi)(T * This, BSTR a_bstrEnsMotCombi, LONG* lNbCombiOk,                 \
                              BSTR* bstrListCombiOk);                                             \
  HRESULT (*SearchByPosition)(T * This, BSTR a_bstrKey, BSTR a_bstrOption,                        \
                              IQXResult3** pResult);                                              \
  HRESULT (*SearchByDebFin)(T * This, BSTR a_bstrKeyDeb, BSTR a_bstrKeyFin, BSTR a_bstrOption,    \
                            IQXResult3** pResult);                                                \
  HRESULT (*SearchGraphie)(T * This, BSTR a_bstrtuiIDContent, BSTR a_bstrtwBase,                  \
                           LONG a_iNbEntree, BSTR* a_pbstrtstrListeLibelle);                      \
  HRESULT (*SearchDefGraphie)(T * This, BSTR a_bstrtGraphie, BSTR* a_pbstrListDefGraphie);

// The slot macros are passed by name only. Without parentheses after it a function-like macro is
// not expanded, so QX_C_INTERFACE receives the name itself and can apply it to the interface type.
// The tables come to 24, 49, 51 and 60 slots, as in C++.
QX_C_INTERFACE(IQXResult3, QX_IQXRESULT3_SLOTS)
QX_C_INTERFACE(IQXIndexManager3, QX_IQXINDEXMANAGER3_SLOTS)
QX_C_INTERFACE(IQXIndexManager4, QX_IQXINDEXMANAGER4_SLOTS)
QX_C_INTERFACE(IQXIndexManager5, QX_IQXINDEXMANAGER5_SLOTS)
#endif
