/* The same host as search_host.cc, in C: the settings written with the
   registry functions, the manager activated by its ProgID and called
   through its vtable (m->lpVtbl->Method(m, ...)), the labels of the answers
   printed one per line (UTF-8).

   usage: search_host_c ROOT INDEX_DIR DELIVERY_DIR DATA_DIR GUI_DIR REQUEST */
#include <qx/com.h>
#include <qx/qxindex3.h>
#include <qx/registry.h>
#include <qx/text.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Sizes the three buffers in Search: 12 characters a result hold a 32-bit number with its sign, at
   most 11 characters, and its bar. */
#define MAX_SHOWN 50

/* A new BSTR holding UTF-8 text; the caller frees it. */
static BSTR ToBstr(const char* utf8) {
  /* With length -1 the count includes the terminator, so "Redon" gives n = 6 and a BSTR of 5
     units; SysAllocStringLen adds room for a terminator, so writing n units still fits. */
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
  BSTR b = n > 0 ? SysAllocStringLen(NULL, (UINT)(n - 1)) : NULL;
  if (b) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, b, n);
  return b;
}

/* The UTF-8 form of a BSTR in out (size bytes, always terminated). */
static void FromBstr(BSTR b, char* out, int size) {
  /* An explicit length means no terminator is written, so one byte is held back for it. An empty
     BSTR or a failed conversion gives n = 0, and out becomes the empty string. */
  int n = WideCharToMultiByte(CP_UTF8, 0, b, (int)SysStringLen(b), out, size - 1, NULL, NULL);
  out[n > 0 ? n : 0] = '\0';
}

static int SetString(HKEY key, const char* name, const char* value) {
  /* The size of a REG_SZ value counts its terminator, hence the + 1. */
  return RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)value, (DWORD)strlen(value) + 1) ==
         ERROR_SUCCESS;
}

static int Configure(const char* root, char** dirs) {
  HKEY key = NULL, shared = NULL;
  DWORD proximity = 5;
  /* The chain stops at the first failure, and values written before it stay in the registry. dirs
     starts at argv[2], so dirs[0] to dirs[3] are the index, delivery, data and GUI folders. */
  int ok = RegCreateKeyExA(HKEY_LOCAL_MACHINE, root, 0, NULL, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, NULL, &key, NULL) == ERROR_SUCCESS &&
           SetString(key, "INDEX_PATH", dirs[0]) && SetString(key, "LIVR_INDEX_PATH", dirs[1]) &&
           SetString(key, "DATA_PATH", dirs[2]) && SetString(key, "LANGUAGE", "FRANCAIS") &&
           RegSetValueExA(key, "PROXIMITE_FT", 0, REG_DWORD, (const BYTE*)&proximity, 4) ==
               ERROR_SUCCESS &&
           RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared", 0, NULL,
                           REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &shared,
                           NULL) == ERROR_SUCCESS &&
           SetString(shared, "GUI_PATH", dirs[3]);
  /* A key that was not reached is still null and is skipped. */
  if (key) RegCloseKey(key);
  if (shared) RegCloseKey(shared);
  return ok;
}

static int Search(IQXIndexManager3* m, const char* request) {
  /* Each BSTR starts null so that the exit at done can free the whole set from whatever point it
     is reached; SysFreeString accepts null. */
  BSTR text = ToBstr(request), pivot = NULL, words = NULL, values = NULL, ops = NULL,
       forms = NULL, bIdls = NULL, bContents = NULL, bBases = NULL, labels = NULL;
  IQXResult3* list = NULL;
  char idls[MAX_SHOWN * 12 + 1] = "", contents[MAX_SHOWN * 12 + 1] = "", element[1024];
  OLECHAR bases[MAX_SHOWN];
  LONG count = 0, i;
  int rc = 1;
  HRESULT hr = m->lpVtbl->AnalyseChaineRecherche(m, text, &pivot, &words, &values, &ops, &forms);
  if (FAILED(hr)) {
    fprintf(stderr, "AnalyseChaineRecherche: 0x%08X\n", (unsigned)hr);
    goto done;
  }
  /* The analysis returned values, ops, forms; the search takes forms, values, ops. The types are
     all BSTR, so the compiler cannot catch a swapped pair. */
  hr = m->lpVtbl->RechercheMotCle(m, pivot, words, forms, values, ops, 0, &list);
  if (FAILED(hr) || !list) {
    fprintf(stderr, "RechercheMotCle: 0x%08X\n", (unsigned)hr);
    goto done;
  }
  /* Each element is "text|IDL|content|flags|base|last". */
  list->lpVtbl->GetCount(list, &count);
  /* The loop below writes into arrays of MAX_SHOWN results, so the cap must come first; the total
     printed is the capped one. */
  if (count > MAX_SHOWN) count = MAX_SHOWN;
  for (i = 0; i < count; ++i) {
    BSTR e = NULL;
    long col[5] = {0, 0, 0, 0, 0};
    const char* p;
    int k;
    list->lpVtbl->Get(list, i, &e);
    FromBstr(e, element, sizeof element);
    SysFreeString(e);
    /* p moves from bar to bar and strtol stops at the next one: "cheval|1800|12|0|2|7" gives col =
       1800, 12, 0, 2, 7. Missing fields stay 0. */
    for (k = 0, p = strchr(element, '|'); k < 5 && p; ++k, p = strchr(p + 1, '|'))
      col[k] = strtol(p + 1, NULL, 10);
    sprintf(idls + strlen(idls), "%ld|", col[0]);
    sprintf(contents + strlen(contents), "%ld|", col[1]);
    /* One UTF-16 unit per result, its code being the base plus 1: base 2 is stored as code 3. */
    bases[i] = (OLECHAR)(col[3] + 1);
  }
  printf("%d result(s)\n", (int)count);
  rc = 0;
  if (count > 0) {
    char all[8192];
    const char* start;
    const char* bar;
    int field = 0;
    bIdls = ToBstr(idls);
    bContents = ToBstr(contents);
    /* bases has no terminator, so the BSTR is made from an explicit length. */
    bBases = SysAllocStringLen(bases, (UINT)count);
    hr = m->lpVtbl->SearchListeLibelle(m, bIdls, bContents, bBases, count, &labels);
    if (FAILED(hr)) {
      fprintf(stderr, "SearchListeLibelle: 0x%08X\n", (unsigned)hr);
      rc = 1;
      goto done;
    }
    /* "label|number|" per result. */
    FromBstr(labels, all, sizeof all);
    /* Even fields are labels and odd ones numbers: "cheval|5|Redon|7|" prints cheval and Redon. */
    for (start = all; (bar = strchr(start, '|')) != NULL; start = bar + 1, ++field)
      if (field % 2 == 0) printf("%.*s\n", (int)(bar - start), start);
  }
/* Success and failure both leave through here, so a new BSTR or interface needs its release added
   below. */
done:
  if (list) list->lpVtbl->Release(list);
  SysFreeString(text);
  SysFreeString(pivot);
  SysFreeString(words);
  SysFreeString(values);
  SysFreeString(ops);
  SysFreeString(forms);
  SysFreeString(bIdls);
  SysFreeString(bContents);
  SysFreeString(bBases);
  SysFreeString(labels);
  return rc;
}

int main(int argc, char** argv) {
  CLSID clsid;
  IQXIndexManager3* manager = NULL;
  IPersistFile* file = NULL;
  int rc = 1;
  if (argc != 7) {
    fprintf(stderr, "usage: search_host_c ROOT INDEX_DIR DELIVERY_DIR DATA_DIR GUI_DIR REQUEST\n");
    return 2;
  }
  if (!Configure(argv[1], argv + 2)) {
    fprintf(stderr, "cannot write the settings\n");
    return 1;
  }
  /* COM is initialised before the first activation and closed after the last Release. */
  CoInitialize(NULL);
  if (FAILED(CLSIDFromProgID(u"QXIndex3.QXIndexManager3", &clsid))) {
    fprintf(stderr, "QXIndex3.QXIndexManager3 is not registered\n");
  } else if (FAILED(CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IQXIndexManager3,
                                     (void**)&manager))) {
    fprintf(stderr, "cannot create the index manager\n");
  } else {
    BSTR root = ToBstr(argv[1]);
    HRESULT hr;
    manager->lpVtbl->put_RegistryRoot(manager, root);
    SysFreeString(root);
    hr = manager->lpVtbl->QueryInterface(manager, &IID_IPersistFile, (void**)&file);
    /* Load runs only if QueryInterface filled file; otherwise hr keeps that failure for the
       message. */
    if (SUCCEEDED(hr)) hr = file->lpVtbl->Load(file, u"INDEX.CAT", 0);
    /* Only S_OK goes on to the search: S_FALSE, though a success code, is reported too and leaves
       rc at 1. */
    if (hr != S_OK)
      fprintf(stderr, "Load: 0x%08X\n", (unsigned)hr);
    else
      rc = Search(manager, argv[6]);
  }
  /* file and manager are two references, each released on its own, before CoUninitialize. */
  if (file) file->lpVtbl->Release(file);
  if (manager) manager->lpVtbl->Release(manager);
  CoUninitialize();
  return rc;
}
