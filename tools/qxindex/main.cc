// qxindex: the command-line host of QXIndex3 and the tool of people who
// build encyclopedias (storage files, registry, index building, searches).
#include "tools/qxindex/verbs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qx::tool {
namespace {
std::vector<Verb>& Verbs() {
  static std::vector<Verb> verbs;
  return verbs;
}

int Help() {
  std::vector<Verb> verbs = Verbs();
  std::sort(verbs.begin(), verbs.end(),
            [](const Verb& a, const Verb& b) { return std::strcmp(a.name, b.name) < 0; });
  std::fprintf(stdout, "usage: qxindex VERB [ARG...]\n\n");
  for (const Verb& v : verbs) std::fprintf(stdout, "%s\n", v.usage);
  return 0;
}
}  // namespace

bool RegisterVerb(const Verb& verb) {
  Verbs().push_back(verb);
  return true;
}

int Fail(const std::string& message, int code) {
  std::fprintf(stderr, "qxindex: %s\n", message.c_str());
  return code;
}
}  // namespace qx::tool

int main(int argc, char** argv) {
  using namespace qx::tool;
  if (argc < 2 || !std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help") ||
      !std::strcmp(argv[1], "-h"))
    return argc < 2 ? (Help(), 2) : Help();
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const Verb& v : Verbs())
    if (args[0] == v.name) return v.run(args);
  return Fail("unknown verb \"" + args[0] + "\" (try: qxindex help)", 2);
}
