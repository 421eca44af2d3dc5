// qxindex call / shell: invoke any method of the index manager by name
// through IDispatch, the way a scripting host does. Arguments are given as
// text; the type information decides what each becomes (the dispatcher
// converts the text to the declared type). Out values are printed: strings
// as text (control bytes escaped, \x03), numbers in decimal, result lists
// one element per line. A unique beginning of a method name (case ignored)
// stands for the method; the shell lists the methods on `help`.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/qxindex3.h>

#include "platform/com/bstr_util.h"
#include "platform/com/typeinfo.h"
#include "platform/text/text.h"
#include "tools/qxindex/host.h"
#include "tools/qxindex/verbs.h"

namespace qx::tool {
namespace {

using qx::com::ComPtr;
using qx::com::FuncDesc;
using qx::com::InterfaceDesc;
using qx::com::InvokeKind;

// The description of `dispid` with the invoke kind wanted, looked up in the
// interface of `info` and its bases.
const FuncDesc* FindFunc(ITypeInfo* info, DISPID dispid, InvokeKind kind) {
  ComPtr<ITypeLib> lib;
  UINT index = 0;
  if (FAILED(info->GetContainingTypeLib(lib.Put(), &index)) || !lib) return nullptr;
  const FuncDesc* found = nullptr;
  ComPtr<ITypeInfo> current(info);
  while (current && !found) {
    UINT count = 0;
    current->GetFuncCount(&count);
    for (UINT i = 0; i < count && !found; ++i) {
      const FuncDesc* f = nullptr;
      if (SUCCEEDED(current->GetFuncDesc(i, &f)) && f->dispid == dispid && f->kind == kind)
        found = f;
    }
    const InterfaceDesc* attr = nullptr;
    ComPtr<ITypeInfo> base;
    if (!found && SUCCEEDED(current->GetTypeAttr(&attr)) && attr->baseIid != IID_IDispatch)
      lib->GetTypeInfoOfGuid(attr->baseIid, base.Put());
    current = std::move(base);
  }
  return found;
}

// UTF-8 text with its control bytes (and DEL) written \xHH, so labels and
// element strings never drive the terminal.
std::string Escaped(const std::string& utf8) {
  std::string out;
  for (unsigned char c : utf8) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Every function of the manager's interface and of its bases, the interface
// itself first.
std::vector<const FuncDesc*> AllFuncs(IQXIndexManager5* manager) {
  std::vector<const FuncDesc*> out;
  ComPtr<ITypeInfo> info;
  if (FAILED(manager->GetTypeInfo(0, 0, info.Put())) || !info) return out;
  ComPtr<ITypeLib> lib;
  UINT index = 0;
  if (FAILED(info->GetContainingTypeLib(lib.Put(), &index)) || !lib) return out;
  while (info) {
    UINT count = 0;
    info->GetFuncCount(&count);
    for (UINT i = 0; i < count; ++i) {
      const FuncDesc* f = nullptr;
      if (SUCCEEDED(info->GetFuncDesc(i, &f)) && f) out.push_back(f);
    }
    const InterfaceDesc* attr = nullptr;
    ComPtr<ITypeInfo> base;
    if (SUCCEEDED(info->GetTypeAttr(&attr)) && attr->baseIid != IID_IDispatch)
      lib->GetTypeInfoOfGuid(attr->baseIid, base.Put());
    info = std::move(base);
  }
  return out;
}

// "Name(in, in) -> out" for the method list.
std::string Signature(const FuncDesc& f) {
  std::string in, out;
  for (uint16_t i = 0; i < f.paramCount; ++i) {
    const qx::com::ParamDesc& p = f.params[i];
    std::string& side = (p.flags & qx::com::kParamOut) ? out : in;
    side += (side.empty() ? "" : ", ") + std::string(p.name);
  }
  std::string kind = f.kind == InvokeKind::kPropertyGet   ? " (property, read)"
                     : f.kind == InvokeKind::kPropertyPut ? " (property, write)"
                                                          : "";
  return std::string(f.name) + "(" + in + ")" + (out.empty() ? "" : " -> " + out) + kind;
}

bool NoCaseStartsWith(const std::string& name, const std::string& prefix) {
  return name.size() >= prefix.size() &&
         qx::text::EqualNoCase(name.substr(0, prefix.size()), prefix);
}

// help [METHOD]: the methods with their arguments, or the ones whose names
// begin with METHOD.
void PrintMethods(IQXIndexManager5* manager, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const FuncDesc* f : AllFuncs(manager))
    if (NoCaseStartsWith(f->name, prefix)) lines.push_back(Signature(*f));
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  if (lines.empty()) std::printf("no method begins with \"%s\"\n", prefix.c_str());
  for (const std::string& l : lines) std::printf("  %s\n", l.c_str());
}

void PrintList(IDispatch* object) {
  ComPtr<IQXResult3> list;
  if (!object || FAILED(object->QueryInterface(IID_IQXResult3, list.PutVoid()))) {
    std::printf("(no list)\n");
    return;
  }
  LONG n = 0;
  list->GetCount(&n);
  std::printf("(%d elements)\n", n);
  for (LONG i = 0; i < n; ++i) {
    BSTR e = nullptr;
    list->Get(i, &e);
    std::printf("%s\n", Escaped(qx::com::BstrToUtf8(e)).c_str());
    SysFreeString(e);
  }
}

void PrintValue(const char* name, const VARIANT& v) {
  VARTYPE t = v.vt & ~VT_BYREF;
  bool ref = v.vt & VT_BYREF;
  std::printf("%s = ", name);
  switch (t) {
    case VT_BSTR: {
      BSTR s = ref ? *v.pbstrVal : v.bstrVal;
      std::printf("%s\n", s ? Escaped(qx::com::BstrToUtf8(s)).c_str() : "(null)");
      break;
    }
    case VT_I4:
      std::printf("%d\n", ref ? *v.plVal : v.lVal);
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      PrintList(reinterpret_cast<IDispatch*>(ref ? *v.ppdispVal : v.pdispVal));
      break;
    case VT_EMPTY:
      std::printf("(nothing)\n");
      break;
    default:
      std::printf("(type %d)\n", t);
  }
}

// A call resolved through the type information.
struct Resolved {
  DISPID dispid = DISPID_UNKNOWN;
  InvokeKind kind = InvokeKind::kMethod;
  const FuncDesc* f = nullptr;
};

// Finds METHOD (a unique beginning of a name stands for it) and checks the
// number of ARGs; 0, else the exit code after the message, which begins
// with `where` ("line 3: " in the shell).
int Resolve(IQXIndexManager5* manager, std::vector<std::string> words, Resolved* out,
            const std::string& where = "") {
  if (words.empty()) return Fail(where + "no method given", 2);
  std::u16string name = qx::text::Utf8ToUtf16(words[0]);
  LPOLESTR names[1] = {name.data()};
  DISPID dispid = DISPID_UNKNOWN;
  if (FAILED(manager->GetIDsOfNames(GUID_NULL, names, 1, 0, &dispid))) {
    std::vector<std::string> candidates;
    for (const FuncDesc* f : AllFuncs(manager))
      if (NoCaseStartsWith(f->name, words[0]) &&
          std::find(candidates.begin(), candidates.end(), f->name) == candidates.end())
        candidates.push_back(f->name);
    if (candidates.size() != 1) {
      std::string list;
      for (const std::string& c : candidates) list += (list.empty() ? "" : ", ") + c;
      return Fail(where + "unknown method " + words[0] +
                  (candidates.empty() ? " (help lists the methods)"
                                      : "; \"" + words[0] + "\" begins " + list));
    }
    words[0] = candidates[0];
    name = qx::text::Utf8ToUtf16(words[0]);
    names[0] = name.data();
    if (FAILED(manager->GetIDsOfNames(GUID_NULL, names, 1, 0, &dispid)))
      return Fail(where + "unknown method " + words[0]);
  }
  ComPtr<ITypeInfo> info;
  if (FAILED(manager->GetTypeInfo(0, 0, info.Put())) || !info)
    return Fail(where + "no type information (is QXIndex3.so registered?)");

  // A property: with a value it is put, without one it is read.
  InvokeKind kind = InvokeKind::kMethod;
  const FuncDesc* f = FindFunc(info.Get(), dispid, InvokeKind::kMethod);
  if (!f) {
    kind = words.size() > 1 ? InvokeKind::kPropertyPut : InvokeKind::kPropertyGet;
    f = FindFunc(info.Get(), dispid, kind);
  }
  if (!f) return Fail(where + "no description of " + words[0]);

  size_t inputs = 0;
  for (uint16_t i = 0; i < f->paramCount; ++i)
    if (!(f->params[i].flags & qx::com::kParamOut)) ++inputs;
  if (words.size() - 1 != inputs)
    return Fail(where + words[0] + " takes " + std::to_string(inputs) + " argument" +
                    (inputs == 1 ? "" : "s") + ", " + std::to_string(words.size() - 1) +
                    " given: " + Signature(*f),
                2);
  out->dispid = dispid;
  out->kind = kind;
  out->f = f;
  return 0;
}

// Invokes a resolved call and prints its HRESULT and out values. Returns
// the exit code.
int Run(IQXIndexManager5* manager, const std::vector<std::string>& words, const Resolved& call,
        const std::string& where = "") {
  const FuncDesc* f = call.f;
  const DISPID dispid = call.dispid;
  const InvokeKind kind = call.kind;

  // Storage for the out parameters, and the arguments in declaration order.
  std::vector<BSTR> outStrings(f->paramCount, nullptr);
  std::vector<LONG> outLongs(f->paramCount, 0);
  std::vector<ComPtr<IDispatch>> outObjects(f->paramCount);
  std::vector<VARIANT> args;
  int retval = -1;
  size_t next = 1;
  for (uint16_t i = 0; i < f->paramCount; ++i) {
    const qx::com::ParamDesc& p = f->params[i];
    if (p.flags & qx::com::kParamRetval) {
      retval = i;
      continue;
    }
    VARIANT v;
    VariantInit(&v);
    if (p.flags & qx::com::kParamOut) {
      v.vt = p.vt;
      switch (p.vt & ~VT_BYREF) {
        case VT_BSTR: v.pbstrVal = &outStrings[i]; break;
        case VT_I4: v.plVal = &outLongs[i]; break;
        default:
          v.ppdispVal = outObjects[i].Put();
          break;
      }
    } else {
      v.vt = VT_BSTR;
      v.bstrVal = qx::com::Utf8ToBstr(words[next++]);
    }
    args.push_back(v);
  }
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), kind == InvokeKind::kPropertyPut ? &putId : nullptr,
                    static_cast<UINT>(reversed.size()),
                    kind == InvokeKind::kPropertyPut ? 1u : 0u};
  VARIANT result;
  VariantInit(&result);
  UINT argErr = 0;
  HRESULT hr = manager->Invoke(dispid, GUID_NULL, 0, static_cast<WORD>(kind), &params, &result,
                               nullptr, &argErr);
  std::printf("HRESULT = %s\n", HrWords(hr).c_str());
  if (hr == DISP_E_TYPEMISMATCH) std::printf("(argument %u has the wrong type)\n", argErr);
  size_t a = 0;
  for (uint16_t i = 0; i < f->paramCount; ++i) {
    const qx::com::ParamDesc& p = f->params[i];
    if (static_cast<int>(i) == retval) {
      PrintValue(p.name, result);
      continue;
    }
    VARIANT& v = args[a++];
    if (p.flags & qx::com::kParamOut) {
      if (SUCCEEDED(hr)) PrintValue(p.name, v);
      SysFreeString(outStrings[i]);
    } else {
      VariantClear(&v);
    }
  }
  VariantClear(&result);
  if (FAILED(hr)) {
    if (!where.empty()) Fail(where + f->name + " failed: " + HrWords(hr));
    return 1;
  }
  return 0;
}

int CallOne(IQXIndexManager5* manager, const std::vector<std::string>& words,
            const std::string& where) {
  Resolved call;
  if (int rc = Resolve(manager, words, &call, where)) return rc;
  return Run(manager, words, call, where);
}

// Splits a line into words; "..." and '...' keep spaces, \ escapes.
std::vector<std::string> SplitLine(const std::string& line) {
  std::vector<std::string> words;
  std::string w;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      else if (c == '\\' && i + 1 < line.size())
        w += line[++i];
      else
        w += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(w);
      w.clear();
      inWord = false;
    } else {
      if (c == '\\' && i + 1 < line.size()) c = line[++i];
      w += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(w);
  return words;
}

bool ParseHostOptions(const std::vector<std::string>& args, size_t* i, std::string* root,
                      std::string* file) {
  for (; *i < args.size(); ++*i) {
    if (args[*i] == "--root" && *i + 1 < args.size())
      *root = args[++*i];
    else if (args[*i] == "--file" && *i + 1 < args.size())
      *file = args[++*i];
    else
      break;
  }
  return !root->empty();
}

int Call(const std::vector<std::string>& args) {
  std::string root, file = "INDEX.CAT";
  size_t i = 1;
  if (!ParseHostOptions(args, &i, &root, &file) || i >= args.size())
    return UsageError("call", "call wants --root KEY and a METHOD");
  // The call is checked before Load, so a bad call changes nothing.
  Host host;
  if (FAILED(host.Create(root))) return 1;
  const std::vector<std::string> words(args.begin() + i, args.end());
  Resolved call;
  if (int rc = Resolve(host.manager(), words, &call)) return rc;
  HRESULT hr = host.Load(file);
  if (hr != S_OK) {
    std::printf("Load = %s\n", HrWords(hr).c_str());
    Fail("Load failed: " + WhyLoadFailed(root, file));
  }
  return Run(host.manager(), words, call);
}

int Shell(const std::vector<std::string>& args) {
  std::string root, file = "INDEX.CAT";
  size_t i = 1;
  if (!ParseHostOptions(args, &i, &root, &file) || i != args.size())
    return UsageError("shell", "shell wants --root KEY");
  Host host;
  HRESULT hr = host.Start(root, file);
  if (!host.manager()) return 1;
  std::printf("Load = %s\n", HrWords(hr).c_str());
  if (hr != S_OK) Fail("Load failed: " + WhyLoadFailed(root, file));
  std::printf("(help lists the methods, quit ends)\n");
  std::fflush(stdout);
  int failures = 0;
  std::string line;
  for (size_t number = 1; std::getline(std::cin, line); ++number) {
    std::vector<std::string> words = SplitLine(line);
    if (words.empty() || words[0][0] == '#') continue;
    std::printf("> %s\n", Escaped(line).c_str());
    if (words[0] == "quit" || words[0] == "exit") break;
    if (words[0] == "help" || words[0] == "?") {
      PrintMethods(host.manager(), words.size() > 1 ? words[1] : "");
    } else {
      failures += CallOne(host.manager(), words, "line " + std::to_string(number) + ": ") != 0;
    }
    std::fflush(stdout);
  }
  return failures ? 1 : 0;
}

}  // namespace
}  // namespace qx::tool

int qx::tool::VerbCall(const std::vector<std::string>& args) { return Call(args); }
int qx::tool::VerbShell(const std::vector<std::string>& args) { return Shell(args); }
