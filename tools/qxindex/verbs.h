// The verbs of the qxindex command. Each cmd_*.cc file defines its verbs
// and registers them with a static QX_VERB(...) line; main() dispatches.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qx::tool {

// argv[0] is the verb's first word ("storage", "reg", ...). Returns the
// process exit code. Errors: one clear line on standard error, non-zero.
typedef int (*VerbFn)(const std::vector<std::string>& args);

struct Verb {
  const char* name;
  const char* usage;  // one or more lines shown by "qxindex help"
  VerbFn run;
};

bool RegisterVerb(const Verb& verb);

// Prints "qxindex: <message>" on standard error and returns 2 (bad usage) or
// 1 (failure) for `return Fail(...)`.
int Fail(const std::string& message, int code = 1);

// An HRESULT as the verbs print it: "0x8007000E".
inline std::string HrText(int32_t hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

}  // namespace qx::tool

#define QX_VERB_CAT2(a, b) a##b
#define QX_VERB_CAT(a, b) QX_VERB_CAT2(a, b)
#define QX_VERB(name, usage, fn) \
  static const bool QX_VERB_CAT(qx_verb_, __LINE__) = ::qx::tool::RegisterVerb({name, usage, fn})
