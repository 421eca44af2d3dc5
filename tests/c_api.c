/* The public headers seen by a C host: this file is compiled as C11 with the
   warnings of the tree, so a header that is C++ only fails the build. It
   tells c_api_test.cc where each vtable slot of the C declarations lies and
   calls a few functions through their C linkage. */
#include <qx/com.h>
#include <qx/memory.h>
#include <qx/qxindex3.h>
#include <qx/qxzipunzip.h>
#include <qx/registry.h>
#include <qx/storage.h>
#include <qx/text.h>
#include <qx/ui.h>

#include <stddef.h>
#include <string.h>

#include "tests/c_api.h"

#define SLOT(type, name) {#type, #name, (int)(offsetof(type##Vtbl, name) / sizeof(void*))}

static const QxCSlot kSlots[] = {
    SLOT(IUnknown, QueryInterface), SLOT(IUnknown, Release), SLOT(IDispatch, Invoke),
    SLOT(IPersistFile, Load), SLOT(IPersistFile, GetCurFile), SLOT(IStorage, Stat),
    SLOT(IStream, Clone), SLOT(IQXZipUnzip, Expand),
#define R(name) SLOT(IQXResult3, name)
    R(GetCount), R(AddElt), R(Get), R(Sort), R(AND), R(EXCLUDE), R(RemoveAt), R(ADD),
    R(ExcludeDoublon), R(ExcludeDoublonContent), R(SetSize), R(SetElt), R(ExcludeDoublonIDL),
    R(Dump), R(SORTEDAND), R(SORTEDADD), R(SORTEDExcludeDoublonContent),
#undef R
#define M(name) SLOT(IQXIndexManager3, name)
    M(Search), M(GetBase), M(GetNbIndex), M(GetIndex), M(GetNbBase), M(LoadIndex),
    M(UnloadIndex), M(GetUsedMemory), M(GetStatus), M(SearchLibelle), M(GetIndexFromIDL),
    M(GetTimeOperation), M(GetTimeToDecompress), M(GetTimeToSearch), M(SearchSecondaire),
    M(GetMaxMemoryOperation), M(UnloadLibelle), M(SearchTertiaire), M(LoadIndexBase),
    M(UnloadIndexBase), M(SearchInBase), M(SearchKeyword), M(SearchByIDCourant),
    M(get_RegistryRoot), M(put_RegistryRoot), M(GetNbKeywordToSearch), M(SearchKeyword2),
    M(SearchInBaseName), M(GetIndexFromIDLBase), M(SearchSecondaireBase), M(SetJaugeRecherche),
    M(GetIDBase), M(AnalyseChaineRecherche), M(RechercheMotCle), M(RechercheThematique),
    M(ExisteDansRECH), M(RechercheIntegrale), M(SearchListeLibelle), M(RechercheListeSecondaire),
    M(RechercheAtlas), M(RechercheChrono), M(EstUneDate),
#undef M
    SLOT(IQXIndexManager4, LoadDataStream), SLOT(IQXIndexManager4, RechercheName),
    SLOT(IQXIndexManager4, EstUneDate),
#define M(name) SLOT(IQXIndexManager5, name)
    M(Init5), M(ChargeKWCombi), M(LibereKWCombi), M(SearchExisteCombi), M(SearchInterCombi),
    M(SearchByPosition), M(SearchByDebFin), M(SearchGraphie), M(SearchDefGraphie),
    M(LoadDataStream), M(Search),
#undef M
};

const QxCSlot* QxCSlots(int* count) {
  *count = (int)(sizeof kSlots / sizeof kSlots[0]);
  return kSlots;
}

/* Sets, reads back and deletes a value under HKEY_CURRENT_USER\key through
   the ANSI registry functions, and makes a BSTR from Windows-1252 text with
   MultiByteToWideChar; returns 0, or the number of the step that failed. */
int QxCRoundTrip(const char* key) {
  HKEY h = NULL;
  DWORD disposition = 0, type = 0, size = 0;
  char data[16];
  static const char kText[] = "\xE9t\xE9"; /* "été" in Windows-1252 */
  OLECHAR wide[8];
  BSTR b;
  int ok;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, key, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                     NULL, &h, &disposition) != ERROR_SUCCESS ||
      disposition != REG_CREATED_NEW_KEY)
    return 1;
  if (RegSetValueEx(h, "v", 0, REG_SZ, (const BYTE*)kText, sizeof kText) != ERROR_SUCCESS)
    return 2;
  size = sizeof data;
  if (RegQueryValueEx(h, "v", NULL, &type, (BYTE*)data, &size) != ERROR_SUCCESS ||
      type != REG_SZ || size != sizeof kText || memcmp(data, kText, sizeof kText) != 0)
    return 3;
  if (RegDeleteValue(h, "v") != ERROR_SUCCESS || RegDeleteValue(h, "v") != ERROR_FILE_NOT_FOUND)
    return 4;
  if (RegCloseKey(h) != ERROR_SUCCESS || RegDeleteKey(HKEY_CURRENT_USER, key) != ERROR_SUCCESS)
    return 5;
  if (MultiByteToWideChar(1252, 0, kText, -1, wide, 8) != 4 || wide[0] != 0xE9) return 6;
  b = SysAllocString(wide);
  ok = b && SysStringLen(b) == 3 && IsEqualIID(&IID_IQXResult3, &IID_IQXResult3) &&
       !IsEqualIID(&IID_IQXResult3, &IID_IQXIndexManager3);
  SysFreeString(b);
  return ok ? 0 : 7;
}
