// A host of the index manager, written as a Windows host is: it writes an
// installation's settings with the registry functions, activates the
// manager by its ProgID, loads the catalogue, analyses and searches a typed
// request and prints the labels of the answers, one per line (UTF-8).
//
// usage: search_host ROOT INDEX_DIR DELIVERY_DIR DATA_DIR GUI_DIR REQUEST
// (folders absolute, with their final '/'; ROOT a key under
// HKEY_LOCAL_MACHINE such as SOFTWARE\Maker\Encyclopedia)
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/qxindex3.h>
#include <qx/registry.h>
#include <qx/text.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qx::com::ComPtr;

// The UTF-16 form of UTF-8 text, through the Win32 conversion.
std::u16string Wide(const char* utf8) {
  // n counts the terminator because the length passed is -1: "Redon" gives n = 6, and the last
  // line cuts the string back to 5. If the conversion fails, n is 0 and the single unit allocated
  // is cut off, which leaves an empty string.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::u16string w(n > 0 ? n : 1, u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), n);
  w.resize(w.size() - 1);
  return w;
}

std::string Utf8(BSTR b) {
  // The first conversion measures and the second writes. The length is explicit, so n has no
  // terminator in it; a null BSTR has length 0 and gives an empty string.
  UINT len = SysStringLen(b);
  if (len == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, b, len, nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, b, len, s.data(), n, nullptr, nullptr);
  return s;
}

bool SetString(HKEY key, const char* name, const char* value) {
  // The size of a REG_SZ value includes its terminator.
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                        static_cast<DWORD>(std::strlen(value) + 1)) == ERROR_SUCCESS;
}

bool Configure(const char* root, char** dirs) {
  HKEY key = nullptr, shared = nullptr;
  // Each step runs only if the ones before it succeeded, so ok tells whether the whole set was
  // written. dirs holds the index, delivery, data and GUI folders, in that order.
  bool ok = RegCreateKeyExA(HKEY_LOCAL_MACHINE, root, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS &&
            SetString(key, "INDEX_PATH", dirs[0]) && SetString(key, "LIVR_INDEX_PATH", dirs[1]) &&
            SetString(key, "DATA_PATH", dirs[2]) && SetString(key, "LANGUAGE", "FRANCAIS");
  DWORD proximity = 5;
  ok = ok && RegSetValueExA(key, "PROXIMITE_FT", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&proximity), 4) == ERROR_SUCCESS;
  ok = ok && RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &shared,
                             nullptr) == ERROR_SUCCESS &&
       SetString(shared, "GUI_PATH", dirs[3]);
  if (key) RegCloseKey(key);
  if (shared) RegCloseKey(shared);
  return ok;
}

// Owns one BSTR.
struct Bstr {
  // Starts null so that its address can be passed as an output argument. A holder must not be
  // copied, as both copies would free the same string, nor filled twice, as the first string would
  // be lost.
  BSTR b = nullptr;
  ~Bstr() { SysFreeString(b); }
};

int Search(IQXIndexManager3* m, const char* request) {
  Bstr text, pivot, words, values, operators, forms;
  text.b = SysAllocString(Wide(request).c_str());
  HRESULT hr = m->AnalyseChaineRecherche(text.b, &pivot.b, &words.b, &values.b, &operators.b,
                                         &forms.b);
  // The comma operator prints the message, then makes 1 the return value; the holders free their
  // strings on the way out.
  if (FAILED(hr)) return std::fprintf(stderr, "AnalyseChaineRecherche: 0x%08X\n", hr), 1;
  ComPtr<IQXResult3> list;
  // The order differs from that of the analysis: forms moves ahead of values and operators.
  hr = m->RechercheMotCle(pivot.b, words.b, forms.b, values.b, operators.b, 0, list.Put());
  // The list is tested as well as the status, because it is dereferenced just below.
  if (FAILED(hr) || !list) return std::fprintf(stderr, "RechercheMotCle: 0x%08X\n", hr), 1;
  // Each element is "text|IDL|content|flags|base|last"; the labels want the
  // IDL and content lists ("n|n|") and one character per result, base + 1.
  LONG count = 0;
  list->GetCount(&count);
  std::string idls, contents;
  std::u16string bases;
  for (LONG i = 0; i < count; ++i) {
    // Declared inside the loop so that each element is freed before the next Get writes its
    // pointer.
    Bstr element;
    list->Get(i, &element.b);
    std::string e = Utf8(element.b);
    long col[5] = {0, 0, 0, 0, 0};
    size_t p = e.find('|');
    // Each number starts just after a bar: "cheval|1800|12|0|2|7" gives col = 1800, 12, 0, 2, 7.
    // An element with fewer fields leaves the rest at 0.
    for (int k = 0; k < 5 && p != std::string::npos; ++k, p = e.find('|', p + 1))
      col[k] = std::strtol(e.c_str() + p + 1, nullptr, 10);
    idls += std::to_string(col[0]) + "|";
    contents += std::to_string(col[1]) + "|";
    // Exactly one UTF-16 unit is added per result, so position i in bases matches item i of both
    // lists; base 2 becomes code 3.
    bases.push_back(static_cast<char16_t>(col[3] + 1));
  }
  std::printf("%d result(s)\n", count);
  // No result is a normal answer, with exit code 0, and the label call is skipped.
  if (count == 0) return 0;
  Bstr bIdls, bContents, bBases, labels;
  bIdls.b = SysAllocString(Wide(idls.c_str()).c_str());
  bContents.b = SysAllocString(Wide(contents.c_str()).c_str());
  bBases.b = SysAllocStringLen(bases.data(), static_cast<UINT>(bases.size()));
  hr = m->SearchListeLibelle(bIdls.b, bContents.b, bBases.b, count, &labels.b);
  if (FAILED(hr)) return std::fprintf(stderr, "SearchListeLibelle: 0x%08X\n", hr), 1;
  // "label|number|" per result.
  std::string all = Utf8(labels.b);
  // Splits at the bars and prints the even fields: "cheval|5|Redon|7|" gives cheval and Redon.
  // Text after the last bar is ignored.
  for (size_t start = 0, field = 0, p; (p = all.find('|', start)) != std::string::npos;
       start = p + 1, ++field)
    if (field % 2 == 0) std::printf("%s\n", all.substr(start, p - start).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: search_host ROOT INDEX_DIR DELIVERY_DIR DATA_DIR GUI_DIR REQUEST\n");
    return 2;
  }
  if (!Configure(argv[1], argv + 2)) return std::fprintf(stderr, "cannot write the settings\n"), 1;
  CoInitialize(nullptr);
  // Stays 1 unless Search runs and returns its own code.
  int rc = 1;
  CLSID clsid;
  ComPtr<IQXIndexManager3> manager;
  ComPtr<IPersistFile> file;
  if (FAILED(CLSIDFromProgID(u"QXIndex3.QXIndexManager3", &clsid))) {
    std::fprintf(stderr, "QXIndex3.QXIndexManager3 is not registered\n");
  } else if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQXIndexManager3,
                                     manager.PutVoid()))) {
    std::fprintf(stderr, "cannot create the index manager\n");
  } else {
    Bstr root;
    root.b = SysAllocString(Wide(argv[1]).c_str());
    manager->put_RegistryRoot(root.b);
    HRESULT hr = manager->QueryInterface(IID_IPersistFile, file.PutVoid());
    if (SUCCEEDED(hr)) hr = file->Load(u"INDEX.CAT", 0);
    // A plain S_OK is required; S_FALSE is a success code but does not lead to the search.
    if (hr != S_OK)
      std::fprintf(stderr, "Load: 0x%08X\n", hr);
    else
      rc = Search(manager.Get(), argv[6]);
  }
  // Both pointers are emptied by hand because their destructors run at the end of main, which is
  // after CoUninitialize.
  file = nullptr;
  manager = nullptr;
  CoUninitialize();
  return rc;
}
