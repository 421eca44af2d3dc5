// qxindex build SOURCE_DIR OUT_DIR [--page-size=BYTES]
#include <cstdio>
#include <cstdlib>

#include "tools/builder/builder.h"
#include "tools/qxindex/verbs.h"

namespace {

// Options and directories may come in any order, and nothing is built until every argument has
// been checked.
int Build(const std::vector<std::string>& args) {
  qx::builder::Options options;
  std::vector<std::string> pos;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--page-size=", 0) == 0) {
      char* end = nullptr;
      unsigned long v = std::strtoul(a.c_str() + 12, &end, 10);
      // The number starts after the 12 characters of the prefix. Trailing text ("4096k" stops at
      // "k"), an empty value (read as 0) and anything above 16777216 are refused; overflow yields
      // ULONG_MAX, so it fails the upper bound too.
      if (*end || v == 0 || v > (1u << 24))
        return qx::tool::Fail("bad page size \"" + a.substr(12) + "\"", 2);
      options.pageSize = v;
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != 2) return qx::tool::UsageError("build", "build wants SOURCE_DIR and OUT_DIR");
  std::vector<std::string> errors;
  if (!qx::builder::BuildDirectory(pos[0], pos[1], options, &errors)) {
    for (const std::string& e : errors) std::fprintf(stderr, "qxindex: %s\n", e.c_str());
    return qx::tool::Fail("nothing was written");
  }
  return 0;
}

}  // namespace

int qx::tool::VerbBuild(const std::vector<std::string>& args) { return Build(args); }
