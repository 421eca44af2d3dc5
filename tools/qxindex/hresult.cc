// HRESULTs in words, for every message of qxindex that shows one.
#include <qx/com.h>
#include <qx/storage.h>

#include "tools/qxindex/verbs.h"

namespace qx::tool {
namespace {

// Puts a symbolic name and a short explanation beside an HRESULT. HrWords looks the value up in
// kCodes and adds the two texts in parentheses to what HrText gives; a value not in the table gets
// the HrText form alone. There is no state beyond the constant table, so calls need no order.
struct Code {
  // The lookup key, compared for exact equality: neither the severity bit nor the facility is
  // examined separately, and a code from the same family does not match.
  HRESULT hr;
  // The constant's spelling in the headers, printed as it stands so that a reader can search for
  // it.
  const char* name;
  // Printed after the name and a colon, inside parentheses, so it is a phrase without a capital or
  // a full stop.
  const char* words;
};

// The search goes from top to bottom and stops at the first match, so order would matter only
// between two rows of equal value. A new code needs just a row here. The texts are string
// literals, which last as long as the program.
const Code kCodes[] = {
    {S_OK, "S_OK", "success"},
    {S_FALSE, "S_FALSE", "done, with nothing to give"},
    {E_NOTIMPL, "E_NOTIMPL", "not implemented"},
    {E_NOINTERFACE, "E_NOINTERFACE", "the object has no such interface"},
    {E_POINTER, "E_POINTER", "a null pointer was passed"},
    {E_ABORT, "E_ABORT", "the operation was cancelled"},
    {E_FAIL, "E_FAIL", "unspecified failure"},
    {E_UNEXPECTED, "E_UNEXPECTED", "unexpected failure"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "access denied"},
    {E_HANDLE, "E_HANDLE", "invalid handle"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
    {E_INVALIDARG, "E_INVALIDARG", "an argument is invalid"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION", "the class cannot be aggregated"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "the module does not serve that class"},
    {REGDB_E_READREGDB, "REGDB_E_READREGDB", "the registry cannot be read"},
    {REGDB_E_WRITEREGDB, "REGDB_E_WRITEREGDB", "the registry cannot be written"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "the class is not registered"},
    {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND", "the registered module cannot be loaded"},
    {CO_E_ERRORINDLL, "CO_E_ERRORINDLL", "the registered module is not a COM server"},
    {CO_E_CLASSSTRING, "CO_E_CLASSSTRING", "not a class identifier or ProgID"},
    {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED", "COM is not initialised"},
    {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND", "no such member"},
    {DISP_E_PARAMNOTFOUND, "DISP_E_PARAMNOTFOUND", "a parameter is missing"},
    {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH", "an argument has the wrong type"},
    {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME", "unknown name"},
    {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT", "wrong number of arguments"},
    {DISP_E_OVERFLOW, "DISP_E_OVERFLOW", "a number is out of range"},
    {DISP_E_EXCEPTION, "DISP_E_EXCEPTION", "the method raised an exception"},
    {TYPE_E_LIBNOTREGISTERED, "TYPE_E_LIBNOTREGISTERED", "the type library is not registered"},
    {TYPE_E_CANTLOADLIBRARY, "TYPE_E_CANTLOADLIBRARY", "the type library cannot be loaded"},
    {STG_E_INVALIDFUNCTION, "STG_E_INVALIDFUNCTION", "invalid function"},
    {STG_E_FILENOTFOUND, "STG_E_FILENOTFOUND", "the file does not exist"},
    {STG_E_PATHNOTFOUND, "STG_E_PATHNOTFOUND", "the folder does not exist"},
    {STG_E_TOOMANYOPENFILES, "STG_E_TOOMANYOPENFILES", "too many open files"},
    {STG_E_ACCESSDENIED, "STG_E_ACCESSDENIED", "access denied"},
    {STG_E_INSUFFICIENTMEMORY, "STG_E_INSUFFICIENTMEMORY", "out of memory"},
    {STG_E_INVALIDPOINTER, "STG_E_INVALIDPOINTER", "invalid pointer"},
    {STG_E_WRITEFAULT, "STG_E_WRITEFAULT", "a write failed"},
    {STG_E_READFAULT, "STG_E_READFAULT", "a read failed"},
    {STG_E_SHAREVIOLATION, "STG_E_SHAREVIOLATION", "the file is in use by another opener"},
    {STG_E_LOCKVIOLATION, "STG_E_LOCKVIOLATION", "the file is locked"},
    {STG_E_FILEALREADYEXISTS, "STG_E_FILEALREADYEXISTS",
     "the file exists (or is not a compound file)"},
    {STG_E_INVALIDPARAMETER, "STG_E_INVALIDPARAMETER", "invalid parameter"},
    {STG_E_MEDIUMFULL, "STG_E_MEDIUMFULL", "the disk is full"},
    {STG_E_INVALIDHEADER, "STG_E_INVALIDHEADER", "not a compound file, or a damaged header"},
    {STG_E_INVALIDNAME, "STG_E_INVALIDNAME", "invalid element name"},
    {STG_E_INVALIDFLAG, "STG_E_INVALIDFLAG", "invalid open mode"},
    {STG_E_DOCFILECORRUPT, "STG_E_DOCFILECORRUPT", "the compound file is damaged"},
};

}  // namespace

// Failure codes have the top bit set and so are negative as int32_t: E_FAIL, 0x80004005, is
// -2147467259. For S_FALSE the addition is " (S_FALSE: done, with nothing to give)".
std::string HrWords(int32_t hr) {
  for (const Code& c : kCodes)
    if (c.hr == hr) return HrText(hr) + " (" + c.name + ": " + c.words + ")";
  // An unlisted code is no error here; the caller still gets text to print.
  return HrText(hr);
}

}  // namespace qx::tool
