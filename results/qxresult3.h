// CQXResult3: the result list behind IQXResult3, an ordered list of result
// element strings (results/element.h) that searches fill and hosts read,
// sort and combine.
//
// A COM object: created with CreateInstance (reference count 1 is the
// caller's), destroyed by its last Release. QueryInterface answers
// IUnknown, IQXResult3 and IDispatch on one identity. With an outer unknown
// the object is aggregated: only IID_IUnknown may be requested, the caller
// receives the inner (non-delegating) unknown, and every other call of
// IUnknown goes to the outer object.
//
// Elements are stored as 8-bit Windows-1252 strings; BSTR arguments are
// converted on the way in, and every BSTR handed out is new (the caller
// frees it with SysFreeString). The other list of AND, EXCLUDE, ADD,
// SORTEDAND and SORTEDADD is read through its interface only (GetCount, Get
// each element); a null other list answers S_FALSE and changes nothing.
// Positions that are negative or out of range change nothing and answer
// S_FALSE; null out pointers answer E_POINTER. Running out of memory
// answers E_OUTOFMEMORY and leaves this list's elements as they were
// before the call (AND may have sorted both lists by then); so does a
// failure of the other list (its Get or, for AND, its Sort).
// No method throws.
//
// No lock: one thread at a time per list (two lists may be used at once).
// The cost of each method is in docs/result-elements.md.
#pragma once

#include <qx/com.h>
#include <qx/qxindex3.h>

#include <atomic>
#include <string>
#include <vector>

// Dispatch by name. The module installs one handler for the process (it
// resolves names and invokes through the IQXResult3 type information);
// until then GetTypeInfoCount answers 0 and the other three E_NOTIMPL.
class CQXResult3DispatchHandler {
 public:
  virtual ~CQXResult3DispatchHandler() = default;
  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT cNames, LCID lcid, DISPID* dispids) = 0;
  // `self` is the list being called, to invoke its IQXResult3 methods.
  virtual HRESULT Invoke(IQXResult3* self, DISPID dispid, REFIID riid, LCID lcid, WORD flags,
                         DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr) = 0;
};

class CQXResult3 final : public IQXResult3 {
 public:
  // Creates a list and queries it for riid into *ppv (null on failure).
  // E_POINTER for a null ppv; CLASS_E_NOAGGREGATION when outer is given and
  // riid is not IID_IUnknown; E_OUTOFMEMORY; E_NOINTERFACE.
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);
  // Lists alive in the process (for DllCanUnloadNow).
  static LONG LiveObjects();
  // The handler stays owned by the caller and must outlive every call
  // made through IDispatch; null removes it.
  static void SetDispatchHandler(CQXResult3DispatchHandler* handler);

  CQXResult3(const CQXResult3&) = delete;
  CQXResult3& operator=(const CQXResult3&) = delete;

  // IUnknown (delegating to the outer object when aggregated).
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT cNames, LCID lcid, DISPID* dispids) override;
  HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepinfo, UINT* argErr) override;

  // IQXResult3
  HRESULT GetCount(LONG* pNbElts) override;
  HRESULT AddElt(BSTR bstr_Elt) override;
  HRESULT Get(LONG Indice, BSTR* pbstr_Elt) override;
  HRESULT Sort(BSTR bstr_ListCol) override;
  HRESULT AND(IQXResult3* pIQXResult) override;
  HRESULT EXCLUDE(IQXResult3* pQXResult) override;
  HRESULT RemoveAt(LONG Indice) override;
  HRESULT ADD(IQXResult3* pIQXResult) override;
  HRESULT ExcludeDoublon() override;
  HRESULT ExcludeDoublonContent() override;
  HRESULT SetSize(INT iSize) override;
  HRESULT SetElt(INT iPos, BSTR bstr_Elt) override;
  HRESULT ExcludeDoublonIDL() override;
  HRESULT Dump(BSTR* pbstr) override;
  HRESULT SORTEDAND(IQXResult3* pQXResult) override;
  HRESULT SORTEDADD(IQXResult3* pQXResult) override;
  HRESULT SORTEDExcludeDoublonContent() override;

  // In-process access for the engine and tests (no conversion).
  const std::vector<std::string>& elements() const { return elts_; }
  // Replaces the elements (Windows-1252 element strings) in one step.
  void Adopt(std::vector<std::string> elements) { elts_ = std::move(elements); }
  // A list of this module answers QueryInterface for kIidSelf with its own
  // IQXResult3 pointer (one reference added): a caller that gets it knows
  // the object is a CQXResult3 and may fill it without conversions. An
  // aggregated list does not answer it (its outer object does not know it).
  static const IID kIidSelf;
  // Sorts by the columns of a sort list such as "5;3;" (see Sort).
  void SortColumns(const std::string& columns);

 private:
  explicit CQXResult3(IUnknown* outer);
  ~CQXResult3();

  // The non-delegating unknown: owns the reference count.
  struct Inner final : IUnknown {
    CQXResult3* self;
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
  };

  // Reads every element of another list through its interface.
  static HRESULT ReadOther(IQXResult3* other, std::vector<std::string>* out);
  // The frame of the methods that combine with another list: S_FALSE for a
  // null list; otherwise reads it whole and runs op(std::vector<std::string>&)
  // on its elements, a failed allocation giving E_OUTOFMEMORY.
  template <class Op>
  HRESULT WithOther(IQXResult3* list, Op op);
  void KeepSortedAnd(const std::vector<std::string>& other);

  Inner inner_;
  IUnknown* controlling_;  // the outer unknown, or &inner_
  std::atomic<ULONG> refs_{0};
  std::vector<std::string> elts_;
};
