// qxindex lookup FILE INDEX KEY... [--kind=ENTRY,INFO]
#include <iostream>

#include "tools/builder/examine.h"
#include "tools/qxindex/kind_option.h"
#include "tools/qxindex/verbs.h"

namespace {

// Takes the kind option out, requires a file, an index and at least one key, and passes all the
// keys to the builder's Lookup in a single call, which prints to standard output.
int Lookup(const std::vector<std::string>& args) {
  qx::builder::IndexKind kind;
  std::vector<std::string> pos;
  int rc = 0;
  if (!qx::tool::SplitKindOption(args, &kind, &pos, &rc)) return rc;
  if (pos.size() < 3)
    return qx::tool::Fail("usage: qxindex lookup FILE INDEX KEY... [--kind=ENTRY,INFO]", 2);
  // The keys start at the third operand, in the order typed.
  std::vector<std::string> keys(pos.begin() + 2, pos.end());
  std::string error;
  if (!qx::builder::Lookup(pos[0], pos[1], kind, keys, std::cout, &error))
    return qx::tool::Fail(error);
  return 0;
}

}  // namespace

int qx::tool::VerbLookup(const std::vector<std::string>& args) { return Lookup(args); }
