// The verbs of the qxindex command. Each verb is one function, defined in a
// cmd_*.cc file and declared below, and one entry of the table kVerbs in
// verb_table.cc, which holds everything the command says about it: the
// synopsis, a summary, a description and its options. `qxindex help`,
// `qxindex help VERB`, `qxindex VERB --help`, the check of unknown options
// and the manual page (qxindex help --man, installed as qxindex.1) are all
// made from that table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qx::tool {

// args[0] is the verb ("storage", "reg", ...). Returns the process exit
// code. Errors: one clear line on standard error, non-zero.
typedef int (*VerbFn)(const std::vector<std::string>& args);

struct Option {
  const char* name;   // "--root"
  const char* value;  // what follows it ("KEY"), or null for a flag
  const char* help;
  bool joined = false;  // the value is written --name=VALUE (else --name VALUE)
};

struct Verb {
  const char* name;
  VerbFn run;
  const char* synopsis;     // one form per line, each after "qxindex "
  const char* summary;      // one line
  const char* description;  // paragraphs separated by a blank line
  std::vector<Option> options;
  // True when the words after the first argument are not the verb's own
  // (call: the method's arguments), so they are not checked as options.
  bool optionsEndAtFirstArgument = false;
};

const std::vector<Verb>& Verbs();
const Verb* FindVerb(const std::string& name);

// Prints "qxindex: <message>" on standard error and returns 2 (bad usage) or
// 1 (failure) for `return Fail(...)`.
int Fail(const std::string& message, int code = 1);
// The usage error of a verb, on one line: "qxindex: <message> (qxindex help
// VERB shows the usage)". Returns 2.
int UsageError(const std::string& verb, const std::string& message = "");

// An HRESULT as the verbs print it: "0x8007000E".
inline std::string HrText(int32_t hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}
// The same with its meaning: "0x80030002 (STG_E_FILENOTFOUND: the file does
// not exist)"; unknown codes are shown as a number alone.
std::string HrWords(int32_t hr);

// The verbs (one per entry of kVerbs).
int VerbStorage(const std::vector<std::string>& args);
int VerbReg(const std::vector<std::string>& args);
int VerbRegister(const std::vector<std::string>& args);
int VerbUnregister(const std::vector<std::string>& args);
int VerbBuild(const std::vector<std::string>& args);
int VerbDump(const std::vector<std::string>& args);
int VerbLookup(const std::vector<std::string>& args);
int VerbSetup(const std::vector<std::string>& args);
int VerbLoad(const std::vector<std::string>& args);
int VerbCall(const std::vector<std::string>& args);
int VerbShell(const std::vector<std::string>& args);
int VerbSearch(const std::vector<std::string>& args);
int VerbServe(const std::vector<std::string>& args);
int VerbZip(const std::vector<std::string>& args);
int VerbTypelib(const std::vector<std::string>& args);
int VerbList(const std::vector<std::string>& args);
int VerbKeywords(const std::vector<std::string>& args);
int VerbArticle(const std::vector<std::string>& args);
int VerbThemes(const std::vector<std::string>& args);
int VerbAtlas(const std::vector<std::string>& args);
int VerbYear(const std::vector<std::string>& args);
int VerbNames(const std::vector<std::string>& args);
int VerbPattern(const std::vector<std::string>& args);
int VerbWords(const std::vector<std::string>& args);
int VerbSpelling(const std::vector<std::string>& args);

}  // namespace qx::tool
