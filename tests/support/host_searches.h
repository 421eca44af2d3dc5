// A small installation of the index manager that makes every search that
// answers give something, and the table of those searches as a host calls
// them through the interface: for the tests that run each search with its
// allocations or disk calls failing, and from several threads at once.
//
// An Installation owns its folders (inside a TempDir of the caller) and its
// settings under HKLM\<root> of the process's registry file; the caller has
// pointed QX_REGISTRY at a fresh file and registered the modules. Each
// HostOp holds its arguments (BSTRs it frees) and a call that fills an
// Outputs; Outputs::Read gives the whole answer as one string, so two runs
// compare by text.
#pragma once

#include <qx/com.h>
#include <qx/qxindex3.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/comptr.h"

namespace qx::test {

// Index sources, (file, text), in the index builder's format.
using Sources = std::vector<std::pair<std::string, std::string>>;

// What the searches of HostOps read, beyond a first delivery's keywords,
// labels, forms, names and data streams (both lists are delivered
// together). Bases: UN 0, DEUX 1, MEDICAL 2.
const Sources& FirstSources();
const Sources& SearchSources();
// The base list written to Bases.txt.
inline constexpr char kBaseList[] = "UN\r\nDEUX\r\nMEDICAL\r\n";

class Installation {
 public:
  // Makes <folder>/{INDEX_PATH,LIVR_INDEX_PATH,DATA_PATH}, writes the
  // settings under HKLM\<root> (and GUI_PATH, shared by every installation)
  // and the base list. ok() says whether all of it worked.
  Installation(std::string folder, std::string root);
  bool ok() const { return ok_; }
  const std::string& root() const { return root_; }
  std::string Deliveries() const { return folder_ + "/LIVR_INDEX_PATH"; }
  std::string Data() const { return folder_ + "/DATA_PATH/"; }

  // Builds the sources into the delivery folder; false with *error set when
  // the builder refuses one.
  bool Deliver(const Sources& sources, std::string* error) const;
  // Copies every file of `built` (delivery files made once) into the
  // delivery folder, replacing those of the same name: the next Load merges.
  bool DeliverCopies(const std::string& built) const;
  // A new manager with the installation's registry root, not loaded.
  qx::com::ComPtr<IQXIndexManager5> NewManager() const;

 private:
  std::string folder_, root_;
  bool ok_ = false;
};

// IPersistFile::Load of "Index.cat".
HRESULT LoadCatalogue(IQXIndexManager5* m);

// Everything a call answers: up to five strings, two lists, two numbers.
struct Outputs {
  BSTR b[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  qx::com::ComPtr<IQXResult3> list;
  qx::com::ComPtr<IQXResult3> list2;
  LONG count = -1;
  LONG count2 = -1;
  Outputs() = default;
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;
  ~Outputs() { Clear(); }
  void Clear();
  std::string Read() const;
};

// BSTRs made from Windows-1252 texts, freed with the object.
class Args {
 public:
  Args(std::initializer_list<const char*> texts);
  Args(Args&& other) noexcept : in_(std::move(other.in_)) { other.in_.clear(); }
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  ~Args();
  BSTR operator[](size_t i) const { return in_[i]; }

 private:
  std::vector<BSTR> in_;
};

struct HostOp {
  const char* name;
  Args args;
  std::function<HRESULT(IQXIndexManager5*, const Args&, Outputs*)> call;
  // The answer depends on manager state the call sets and undoes itself
  // (a part loaded for one base, the resident keyword page, the memory
  // figure): from several threads on one manager its answer may differ.
  bool ownState = false;
};

// Loading and every search that answers today, with arguments that make
// each answer something in an installation of FirstSources and
// SearchSources. A call that loads something unloads it again.
std::vector<HostOp> HostOps();

// The unloads a host makes between searches: every index of the
// catalogue's list, then the labels. What the manager keeps of them (pages,
// loaded parts) is let go.
void UnloadEverything(IQXIndexManager5* m);

// What one op answers, as one string: "<name> hr=<hex> <outputs>".
std::string Answer(IQXIndexManager5* m, const HostOp& op);
// The answers of every op, in order.
std::vector<std::string> Answers(IQXIndexManager5* m, const std::vector<HostOp>& ops);

}  // namespace qx::test
