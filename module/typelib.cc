// The type library QXINDEX3Lib embedded in the module: IQXIndexManager3/4/5,
// IQXResult3 and the two coclasses, in the description format of
// platform/com/typeinfo.h (docs/typelib.md). Vtable slots are absolute:
// IUnknown 0-2, IDispatch 3-6, then each interface's methods in order.
#include <qx/qxindex3.h>

#include "module/module.h"
#include "platform/com/typeinfo.h"

namespace qx::module {
namespace {

using qx::com::CoclassDesc;
using qx::com::FuncDesc;
using qx::com::InterfaceDesc;
using qx::com::InvokeKind;
using qx::com::kParamIn;
using qx::com::kParamOut;
using qx::com::kParamRetval;
using qx::com::ParamDesc;
using qx::com::TypeLibDesc;

// Describes the module's COM interfaces as linked constant tables, built from the bottom up:
// parameter lists feed function rows, function rows feed interface rows, and these join the
// coclasses under one library descriptor. The links are raw pointers to objects with static
// storage, so nothing is allocated or freed. Two functions at the end expose the root, one to C++
// callers and one as a C export. Dispids, slots and types are written by hand, so they must change
// together with the interface declarations.
constexpr uint16_t kRet = kParamOut | kParamRetval;
// Combined with a base type to describe a pointer to it: VT_BYREF | VT_I4 is 0x4000 | 3 = 0x4003,
// the form of a LONG* parameter.
constexpr VARTYPE kRef = VT_BYREF;

// The macros expand to a braced initializer, so they work only as elements of a ParamDesc array.
// GUID_NULL fills the interface id, which has no meaning for plain values.
#define P_BSTR(n) {n, VT_BSTR, kParamIn, GUID_NULL}
#define P_I4(n) {n, VT_I4, kParamIn, GUID_NULL}
// Kept apart from P_I4 because the type code follows the declared C++ type: int gives VT_INT, LONG
// gives VT_I4.
#define P_INT(n) {n, VT_INT, kParamIn, GUID_NULL}
#define P_UI1(n) {n, VT_UI1, kParamIn, GUID_NULL}
// VT_DISPATCH alone would only say that some automation object is passed; the IID names the
// interface expected.
#define P_LIST(n) {n, VT_DISPATCH, kParamIn, IID_IQXResult3}
// The O_ forms are out parameters without the retval flag, so a late-bound caller has to pass a
// variable by reference to receive the value.
#define O_BSTR(n) {n, kRef | VT_BSTR, kParamOut, GUID_NULL}
#define O_I4(n) {n, kRef | VT_I4, kParamOut, GUID_NULL}
#define O_LIST(n) {n, kRef | VT_DISPATCH, kParamOut, IID_IQXResult3}
// The R_ forms add the retval flag, which lets a late-bound caller take the value as the result of
// the call. Automation expects such a parameter to be last, and each list here that has one ends
// with it.
#define R_BSTR(n) {n, kRef | VT_BSTR, kRet, GUID_NULL}
#define R_I4(n) {n, kRef | VT_I4, kRet, GUID_NULL}
#define R_LIST(n) {n, kRef | VT_DISPATCH, kRet, IID_IQXResult3}

// The count comes from the array's size, so r_Get with its two entries gives 2. params must
// therefore be the array itself: a pointer would compile and yield a wrong count.
#define FN(name, dispid, slot, params) \
  {name, dispid, slot, InvokeKind::kMethod, VT_HRESULT, sizeof(params) / sizeof(ParamDesc), params}
// C++ has no empty arrays, so a method without parameters needs this form with a zero count and a
// null list.
#define FN0(name, dispid, slot) {name, dispid, slot, InvokeKind::kMethod, VT_HRESULT, 0, nullptr}

// ---- IQXResult3 ------------------------------------------------------------
const ParamDesc r_GetCount[] = {R_I4("pNbElts")};
const ParamDesc r_AddElt[] = {P_BSTR("bstr_Elt")};
const ParamDesc r_Get[] = {P_I4("Indice"), R_BSTR("pbstr_Elt")};
const ParamDesc r_Sort[] = {P_BSTR("bstr_ListCol")};
const ParamDesc r_AND[] = {P_LIST("pIQXResult")};
// Differs from r_AND only in the parameter name. Names are part of the published description, so
// sharing one list would change what callers see.
const ParamDesc r_EXCLUDE[] = {P_LIST("pQXResult")};
const ParamDesc r_RemoveAt[] = {P_I4("Indice")};
const ParamDesc r_ADD[] = {P_LIST("pIQXResult")};
const ParamDesc r_SetSize[] = {P_INT("iSize")};
const ParamDesc r_SetElt[] = {P_INT("iPos"), P_BSTR("bstr_Elt")};
const ParamDesc r_Dump[] = {R_BSTR("pbstr")};
// Shared by SORTEDAND and SORTEDADD, whose single parameter has the same name and type.
const ParamDesc r_Sorted[] = {P_LIST("pQXResult")};

// Slots run from 7 to 23 without a gap, but dispids do not follow them: the first three use
// 0x60020000 to 0x60020002, then Sort restarts at 1 with slot 10. Neither number can be derived
// from the other across the whole table.
const FuncDesc kResultFuncs[] = {
    FN("GetCount", 0x60020000, 7, r_GetCount),
    FN("AddElt", 0x60020001, 8, r_AddElt),
    FN("Get", 0x60020002, 9, r_Get),
    FN("Sort", 1, 10, r_Sort),
    FN("AND", 2, 11, r_AND),
    FN("EXCLUDE", 3, 12, r_EXCLUDE),
    FN("RemoveAt", 4, 13, r_RemoveAt),
    FN("ADD", 5, 14, r_ADD),
    FN0("ExcludeDoublon", 6, 15),
    FN0("ExcludeDoublonContent", 7, 16),
    FN("SetSize", 8, 17, r_SetSize),
    FN("SetElt", 9, 18, r_SetElt),
    FN0("ExcludeDoublonIDL", 10, 19),
    FN("Dump", 11, 20, r_Dump),
    FN("SORTEDAND", 12, 21, r_Sorted),
    FN("SORTEDADD", 13, 22, r_Sorted),
    FN0("SORTEDExcludeDoublonContent", 14, 23),
};

// ---- IQXIndexManager3 ------------------------------------------------------------
const ParamDesc m_Search[] = {P_BSTR("bstr_TypeIndex"), P_BSTR("bstr_Search"), O_LIST("ppResult")};
const ParamDesc m_GetBase[] = {P_I4("lBase"), O_BSTR("pbstr_Base")};
const ParamDesc m_GetNbIndex[] = {O_I4("pl_NbElts")};
const ParamDesc m_GetIndex[] = {P_I4("Indice"), O_BSTR("pbstr")};
const ParamDesc m_GetNbBase[] = {O_I4("pl_NbBases")};
const ParamDesc m_LoadIndex[] = {P_BSTR("bstr_Index"), O_I4("pl_NbElts")};
const ParamDesc m_UnloadIndex[] = {P_BSTR("bstr_Index")};
const ParamDesc m_GetUsedMemory[] = {O_I4("pl_memory")};
const ParamDesc m_GetStatus[] = {O_I4("pl_Status")};
const ParamDesc m_SearchLibelle[] = {P_I4("bTitre"), P_I4("IDL"), P_I4("Base"),
                                     O_BSTR("pbstr_Libelle")};
const ParamDesc m_GetIndexFromIDL[] = {P_BSTR("TypeIndex"), P_I4("IDL"), O_LIST("ppResult")};
// Serves the three timing getters, which all name their parameter pl_Time; a different name would
// need its own list.
const ParamDesc m_Time[] = {O_I4("pl_Time")};
const ParamDesc m_SearchSecondaire[] = {P_BSTR("bstr_TypeIndex"), P_I4("IDL"), O_LIST("ppResult")};
const ParamDesc m_GetMaxMemoryOperation[] = {O_I4("pMaxMemory")};
const ParamDesc m_SearchTertiaire[] = {P_BSTR("bstr_TypeIndex"), P_BSTR("bstr_Search"),
                                       O_LIST("ppResult")};
const ParamDesc m_LoadIndexBase[] = {P_BSTR("bstr_Index"), P_I4("IndiceBase"), O_I4("pl_NbElts")};
const ParamDesc m_UnloadIndexBase[] = {P_BSTR("bstr_Index"), P_I4("IndiceBase")};
const ParamDesc m_SearchInBase[] = {P_BSTR("bstr_TypeIndex"), P_BSTR("bstr_Search"),
                                    P_I4("IndiceBase"), O_LIST("ppResult")};
const ParamDesc m_SearchKeyword[] = {P_BSTR("psz_Search"), P_I4("NbParPage"), O_LIST("ppResult")};
// The list is a retval here but a plain out parameter in m_Search, so a script gets it as the
// call's result from this method and through a by-reference argument from Search.
const ParamDesc m_SearchByIDCourant[] = {P_BSTR("bstr_TypeIndex"), P_I4("lBase"),
                                         P_I4("IdCourant"), R_LIST("ppResult")};
// The getter's value is a retval and the setter's a plain input, as Automation requires for a
// property.
const ParamDesc m_getRegistryRoot[] = {R_BSTR("pVal")};
const ParamDesc m_putRegistryRoot[] = {P_BSTR("newVal")};
const ParamDesc m_GetNbKeywordToSearch[] = {O_I4("pl_NbKeyword")};
const ParamDesc m_SearchKeyword2[] = {P_BSTR("psz_Search"), P_I4("NbParPage"), O_LIST("ppResult"),
                                      O_I4("pl_Indice"), O_LIST("ppResult2")};
const ParamDesc m_SearchInBaseName[] = {P_BSTR("bstr_TypeIndex"), P_BSTR("bstr_Search"),
                                        P_BSTR("NameBase"), O_LIST("ppResult")};
// The out parameter is third and an input follows it. The order must stay that of the C++
// signature, since arguments are matched by position.
const ParamDesc m_GetIndexFromIDLBase[] = {P_BSTR("TypeIndex"), P_I4("IDL"), O_LIST("ppResult"),
                                           P_BSTR("bstr_Base")};
const ParamDesc m_SearchSecondaireBase[] = {P_BSTR("bstr_TypeIndex"), P_BSTR("bstr_Base"),
                                            P_I4("IDL"), O_LIST("ppResult")};
const ParamDesc m_SetJaugeRecherche[] = {P_I4("bJauge")};
const ParamDesc m_GetIDBase[] = {P_BSTR("bstr_Base"), O_I4("plBase")};
const ParamDesc m_AnalyseChaineRecherche[] = {
    P_BSTR("a_strChaineRecherche"), O_BSTR("a_strChaineRecherchePivot"),
    O_BSTR("a_tstrMotNonVides"),    O_BSTR("a_tbValeur"),
    O_BSTR("a_twOperateur"),        O_BSTR("a_ttstrFormeCanonique")};
// Shared by RechercheMotCle, RechercheThematique, RechercheIntegrale and RechercheAtlas. A change
// to the signature of one of them needs a separate list, or the other three would be described
// wrongly.
const ParamDesc m_Recherche[] = {P_BSTR("a_strChaineRecherchePivot"), P_BSTR("a_tstrMotNonVides"),
                                 P_BSTR("a_ttstrFormeCanonique"),     P_BSTR("a_tbValeur"),
                                 P_BSTR("a_twOperateur"),             P_UI1("a_ucMonde"),
                                 R_LIST("pResult")};
const ParamDesc m_ExisteDansRECH[] = {P_BSTR("a_bstrEntreeSaisie"),
                                      P_BSTR("a_bstrEntreeCanonique"), R_I4("a_bExiste")};
const ParamDesc m_SearchListeLibelle[] = {P_BSTR("a_bstrtuiIDL"), P_BSTR("a_bstrtuiIDContent"),
                                          P_BSTR("a_bstrtwBase"), P_I4("NbLibelle"),
                                          R_BSTR("a_tstrListeLibelle")};
const ParamDesc m_RechercheListeSecondaire[] = {P_BSTR("bstr_TypeIndex"), P_BSTR("IDL"),
                                                R_LIST("ppResult")};
const ParamDesc m_RechercheChrono[] = {P_BSTR("a_strChaineRecherchePivot"), R_BSTR("a_tResultat")};
const ParamDesc m_EstUneDate[] = {P_BSTR("a_strChaineRecherchePivot"), R_I4("a_bEstUneDate")};

// The 42 rows fill slots 7 to 48. The RegistryRoot rows share dispid 24 but take slots 30 and 31,
// so the distance between dispid and slot grows from 6 to 7 after them: GetNbKeywordToSearch is 25
// and 32. Dispid 31 is unused, which brings it back to 6 from GetIDBase on, at 32 and 38.
const FuncDesc kManager3Funcs[] = {
    FN("Search", 1, 7, m_Search),
    FN("GetBase", 2, 8, m_GetBase),
    FN("GetNbIndex", 3, 9, m_GetNbIndex),
    FN("GetIndex", 4, 10, m_GetIndex),
    FN("GetNbBase", 5, 11, m_GetNbBase),
    FN("LoadIndex", 6, 12, m_LoadIndex),
    FN("UnloadIndex", 7, 13, m_UnloadIndex),
    FN("GetUsedMemory", 8, 14, m_GetUsedMemory),
    FN("GetStatus", 9, 15, m_GetStatus),
    FN("SearchLibelle", 10, 16, m_SearchLibelle),
    FN("GetIndexFromIDL", 11, 17, m_GetIndexFromIDL),
    FN("GetTimeOperation", 12, 18, m_Time),
    FN("GetTimeToDecompress", 13, 19, m_Time),
    FN("GetTimeToSearch", 14, 20, m_Time),
    FN("SearchSecondaire", 15, 21, m_SearchSecondaire),
    FN("GetMaxMemoryOperation", 16, 22, m_GetMaxMemoryOperation),
    FN0("UnloadLibelle", 17, 23),
    FN("SearchTertiaire", 18, 24, m_SearchTertiaire),
    FN("LoadIndexBase", 19, 25, m_LoadIndexBase),
    FN("UnloadIndexBase", 20, 26, m_UnloadIndexBase),
    FN("SearchInBase", 21, 27, m_SearchInBase),
    FN("SearchKeyword", 22, 28, m_SearchKeyword),
    FN("SearchByIDCourant", 23, 29, m_SearchByIDCourant),
    {"RegistryRoot", 24, 30, InvokeKind::kPropertyGet, VT_HRESULT, 1, m_getRegistryRoot},
    {"RegistryRoot", 24, 31, InvokeKind::kPropertyPut, VT_HRESULT, 1, m_putRegistryRoot},
    FN("GetNbKeywordToSearch", 25, 32, m_GetNbKeywordToSearch),
    FN("SearchKeyword2", 26, 33, m_SearchKeyword2),
    FN("SearchInBaseName", 27, 34, m_SearchInBaseName),
    FN("GetIndexFromIDLBase", 28, 35, m_GetIndexFromIDLBase),
    FN("SearchSecondaireBase", 29, 36, m_SearchSecondaireBase),
    FN("SetJaugeRecherche", 30, 37, m_SetJaugeRecherche),
    FN("GetIDBase", 32, 38, m_GetIDBase),
    FN("AnalyseChaineRecherche", 33, 39, m_AnalyseChaineRecherche),
    FN("RechercheMotCle", 34, 40, m_Recherche),
    FN("RechercheThematique", 35, 41, m_Recherche),
    FN("ExisteDansRECH", 36, 42, m_ExisteDansRECH),
    FN("RechercheIntegrale", 37, 43, m_Recherche),
    FN("SearchListeLibelle", 38, 44, m_SearchListeLibelle),
    FN("RechercheListeSecondaire", 39, 45, m_RechercheListeSecondaire),
    FN("RechercheAtlas", 40, 46, m_Recherche),
    FN("RechercheChrono", 41, 47, m_RechercheChrono),
    FN("EstUneDate", 42, 48, m_EstUneDate),
};

// ---- IQXIndexManager4 and 5 ----------------------------------------------------
const ParamDesc m_LoadDataStream[] = {P_BSTR("a_IdStream"), R_BSTR("ListData")};
const ParamDesc m_RechercheName[] = {P_BSTR("a_bstrDebName"), P_BSTR("a_bstrFinName"),
                                     P_BSTR("a_bstrInfoName"), O_LIST("pResult")};
// Slots go on at 49, right after the last one of kManager3Funcs, because the interface extends
// that vtable; the dispids jump to 100.
const FuncDesc kManager4Funcs[] = {
    FN("LoadDataStream", 100, 49, m_LoadDataStream),
    FN("RechercheName", 101, 50, m_RechercheName),
};

const ParamDesc m_SearchExisteCombi[] = {P_BSTR("a_bstrEnsMotCombi"), P_BSTR("a_bstrOption"),
                                         O_LIST("pResult")};
// Two out parameters and no retval, so both values come back through by-reference arguments.
const ParamDesc m_SearchInterCombi[] = {P_BSTR("a_bstrEnsMotCombi"), O_I4("lNbCombiOk"),
                                        O_BSTR("bstrListCombiOk")};
const ParamDesc m_SearchByPosition[] = {P_BSTR("a_bstrKey"), P_BSTR("a_bstrOption"),
                                        O_LIST("pResult")};
const ParamDesc m_SearchByDebFin[] = {P_BSTR("a_bstrKeyDeb"), P_BSTR("a_bstrKeyFin"),
                                      P_BSTR("a_bstrOption"), O_LIST("pResult")};
const ParamDesc m_SearchGraphie[] = {P_BSTR("a_bstrtuiIDContent"), P_BSTR("a_bstrtwBase"),
                                     P_I4("a_iNbEntree"), O_BSTR("a_pbstrtstrListeLibelle")};
const ParamDesc m_SearchDefGraphie[] = {P_BSTR("a_bstrtGraphie"), O_BSTR("a_pbstrListDefGraphie")};
// Continues at slot 51. Its dispids, 110 to 118, stay clear of both earlier tables, so one
// IDispatch can serve all three interfaces without ambiguity.
const FuncDesc kManager5Funcs[] = {
    FN0("Init5", 110, 51),
    FN0("ChargeKWCombi", 111, 52),
    FN0("LibereKWCombi", 112, 53),
    FN("SearchExisteCombi", 113, 54, m_SearchExisteCombi),
    FN("SearchInterCombi", 114, 55, m_SearchInterCombi),
    FN("SearchByPosition", 115, 56, m_SearchByPosition),
    FN("SearchByDebFin", 116, 57, m_SearchByDebFin),
    FN("SearchGraphie", 117, 58, m_SearchGraphie),
    FN("SearchDefGraphie", 118, 59, m_SearchDefGraphie),
};

// Works on arrays only, like the division in FN. The cast narrows the count to 16 bits, so more
// than 65535 elements would wrap.
#define COUNT(a) static_cast<uint16_t>(sizeof(a) / sizeof((a)[0]))

// Each row lists only its own methods and names its base, so inherited ones are found by following
// the chain. The first slot must be the base's first slot plus its count: 7 + 42 = 49, then 49 + 2
// = 51. A method added to an earlier interface would shift every later slot and break compiled
// clients.
const InterfaceDesc kInterfaces[] = {
    {IID_IQXIndexManager3, "IQXIndexManager3", "IQXIndexManager3 Interface", IID_IDispatch, true,
     7, COUNT(kManager3Funcs), kManager3Funcs},
    {IID_IQXIndexManager4, "IQXIndexManager4", "IQXIndexManager4 Interface",
     IID_IQXIndexManager3, true, 49, COUNT(kManager4Funcs), kManager4Funcs},
    {IID_IQXIndexManager5, "IQXIndexManager5", "IQXIndexManager5 Interface",
     IID_IQXIndexManager4, true, 51, COUNT(kManager5Funcs), kManager5Funcs},
    {IID_IQXResult3, "IQXResult3", "IQXResult3 Interface", IID_IDispatch, true, 7,
     COUNT(kResultFuncs), kResultFuncs},
};

// The two persistence interfaces appear by id alone, as they have no row in kInterfaces. Keep the
// list in step with what the object's QueryInterface answers.
const GUID kManagerInterfaces[] = {IID_IQXIndexManager3, IID_IQXIndexManager4,
                                   IID_IQXIndexManager5, IID_IPersistFile, IID_IPersistStorage};
// An array even for one entry, because COUNT and the descriptor both need one.
const GUID kResultInterfaces[] = {IID_IQXResult3};
const CoclassDesc kCoclasses[] = {
    {CLSID_QXIndexManager3, "QXIndexManager3", "QXIndexManager3 Class", COUNT(kManagerInterfaces),
     kManagerInterfaces, 0},
    {CLSID_QXResult3, "QXResult3", "QXResult3 Class", COUNT(kResultInterfaces), kResultInterfaces,
     0},
};

// The numbers 1 and 0 agree with the "1.0" in the description text, so a version change has to
// touch both.
const TypeLibDesc kTypeLib = {
    qx::com::kTypeLibMagic, LIBID_QXINDEX3Lib, 1, 0, 0x409, "QXINDEX3Lib",
    "QXIndex3 1.0 Type Library", COUNT(kInterfaces), kInterfaces, COUNT(kCoclasses), kCoclasses,
};

}  // namespace

// The result points at static data of this module: the caller must not free it, nor use it once
// the module is unloaded.
const qx::com::TypeLibDesc* TypeLibrary() { return &kTypeLib; }

}  // namespace qx::module

// C linkage keeps the name unmangled, so a loader can look it up by its plain name.
extern "C" QX_API const qx::com::TypeLibDesc* DllGetTypeLibResource(UINT id) {
  // The module holds one library, under id 1. Other ids give null, which the caller has to check
  // for.
  return id == 1 ? qx::module::TypeLibrary() : nullptr;
}
