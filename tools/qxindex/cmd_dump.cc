// qxindex dump FILE [INDEX] [--kind=ENTRY,INFO]
#include <iostream>

#include "tools/builder/examine.h"
#include "tools/qxindex/kind_option.h"
#include "tools/qxindex/verbs.h"

namespace {

// Requires one or two operands once SplitKindOption has taken out the kind option, then has the
// builder's Dump print to standard output; an absent INDEX goes on as an empty string, and bad
// usage passes 2 to Fail.
int Dump(const std::vector<std::string>& args) {
  qx::builder::IndexKind kind;
  std::vector<std::string> pos;
  int rc = 0;
  if (!qx::tool::SplitKindOption(args, &kind, &pos, &rc)) return rc;
  if (pos.empty() || pos.size() > 2)
    return qx::tool::Fail("usage: qxindex dump FILE [INDEX] [--kind=ENTRY,INFO]", 2);
  std::string error;
  if (!qx::builder::Dump(pos[0], pos.size() > 1 ? pos[1] : "", kind, std::cout, &error))
    return qx::tool::Fail(error);
  return 0;
}

}  // namespace

int qx::tool::VerbDump(const std::vector<std::string>& args) { return Dump(args); }
