// The --kind=ENTRY,INFO option that the verbs reading index files share.
#pragma once

#include <string>
#include <vector>

#include "tools/builder/examine.h"
#include "tools/qxindex/verbs.h"

namespace qx::tool {

// Splits args[1..] into the positional arguments (*pos, in order) and the
// --kind option (*kind, untouched when absent). On a malformed --kind, says
// so on standard error, sets *exitCode to 2 and returns false.
inline bool SplitKindOption(const std::vector<std::string>& args, qx::builder::IndexKind* kind,
                            std::vector<std::string>* pos, int* exitCode) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].rfind("--kind=", 0) == 0) {
      if (!qx::builder::ParseKind(args[i].substr(7), kind)) {
        *exitCode = Fail("bad --kind \"" + args[i].substr(7) + "\"", 2);
        return false;
      }
    } else {
      pos->push_back(args[i]);
    }
  }
  return true;
}

}  // namespace qx::tool
