// qxindex: the command-line host of QXIndex3 and the tool of people who
// build encyclopedias (storage files, registry, index building, searches).
// main() finds the verb in the table of verb_table.cc, answers --help,
// names unknown options, then runs the verb.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/qxindex/verbs.h"

#ifndef QX_VERSION
// Runs one verb per process: main looks up the first word, answers a request for help before
// options are checked, has CheckOptions bring the arguments to one form, and returns what the
// verb's run function returns. The help, the manual page and the option check all read the same
// verb table, so an edit to an option there changes all three. Fail and UsageError print to
// standard error and give back the exit code, so a caller can report and return in one statement.
#define QX_VERSION "0"
#endif

namespace qx::tool {
namespace {

// There is at least one line even for empty text, and a final newline gives an empty last line:
// "a\n\nb" becomes a, an empty line and b.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p; (p = text.find('\n', start)) != std::string::npos; start = p + 1)
    out.push_back(text.substr(start, p - start));
  out.push_back(text.substr(start));
  return out;
}

// Words of `text` filled into lines of at most `width` columns after `indent`.
void PrintFilled(const std::string& text, size_t indent, size_t width) {
  for (const std::string& paragraph : Lines(text)) {
    if (paragraph.empty()) {
      std::printf("\n");
      continue;
    }
    // Columns are counted from after the indent, so the full line can be indent + width wide.
    size_t column = 0;
    size_t start = 0;
    while (start < paragraph.size()) {
      size_t end = paragraph.find(' ', start);
      if (end == std::string::npos) end = paragraph.size();
      std::string word = paragraph.substr(start, end - start);
      // With width 10 and 6 columns used, a word of 3 still fits (6 + 1 + 3) and one of 4 goes to
      // the next line. The test for column > 0 lets a word longer than the width stand alone
      // without an empty line before it.
      if (column > 0 && column + 1 + word.size() > width) {
        std::printf("\n");
        column = 0;
      }
      if (column == 0)
        std::printf("%*s%s", static_cast<int>(indent), "", word.c_str());
      else
        std::printf(" %s", word.c_str());
      column += (column ? 1 : 0) + word.size();
      // Steps over the space; after the last word start passes the end and the loop stops.
      start = end + 1;
    }
    std::printf("\n");
  }
}

size_t HelpWidth() {
  winsize ws{};
  // Only a terminal is asked for its size. Output to a pipe or file, a failed query and a terminal
  // under 40 columns all get 78. A terminal of 120 columns is capped at 100 and gives 98.
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 40)
    return std::min<size_t>(ws.ws_col, 100) - 2;
  return 78;
}

// The two prefixes should be equally wide so that the forms of a synopsis line up under the first.
void PrintSynopsis(const Verb& v, const char* first, const char* next) {
  std::vector<std::string> forms = Lines(v.synopsis);
  for (size_t i = 0; i < forms.size(); ++i)
    std::printf("%sqxindex %s\n", i == 0 ? first : next, forms[i].c_str());
}

int HelpAll() {
  std::printf("usage: qxindex VERB [ARG...]\n       qxindex help VERB   (or qxindex VERB --help)\n\n");
  for (const Verb& v : Verbs()) std::printf("  %-12s %s\n", v.name, v.summary);
  std::printf("\nqxindex help --man writes the manual page (man qxindex).\n");
  return 0;
}

int HelpVerb(const Verb& v) {
  size_t width = HelpWidth();
  PrintSynopsis(v, "usage: ", "       ");
  std::printf("\n");
  PrintFilled(v.description, 2, width);
  if (!v.options.empty()) {
    std::printf("\noptions:\n");
    for (const Option& o : v.options) {
      // A null value marks a plain switch, shown by name alone; otherwise the head reads
      // --name=VALUE when joined and --name VALUE when not.
      std::string head = std::string(o.name) + (o.value ? (o.joined ? "=" : " ") : "") +
                         (o.value ? o.value : "");
      std::printf("  %s\n", head.c_str());
      PrintFilled(o.help, 6, width);
    }
  }
  return 0;
}

// Text for roff: backslashes, hyphens of options and leading dots escaped.
std::string Roff(const std::string& s) {
  std::string out;
  // Each input character is looked at once, so backslashes added here are not escaped again.
  // "--root" becomes "\-\-root". A dot or apostrophe at the start of a line would be read as a
  // roff request, so the zero-width \& goes before it.
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else if ((c == '.' || c == '\'') && (i == 0 || s[i - 1] == '\n'))
      out += "\\&" + std::string(1, c);
    else
      out += c;
  }
  return out;
}

// The manual page, from the same table as the help.
int Manual() {
  std::printf(".TH QXINDEX 1 \"\" \"QXIndex3 %s\" \"User Commands\"\n", QX_VERSION);
  std::printf(".SH NAME\nqxindex \\- the command-line host and toolkit of QXIndex3\n");
  std::printf(".SH SYNOPSIS\n");
  for (const Verb& v : Verbs())
    for (const std::string& form : Lines(v.synopsis))
      std::printf(".br\n\\fBqxindex\\fR %s\n", Roff(form).c_str());
  std::printf(".SH DESCRIPTION\n"
              "qxindex acts as a host of the QXIndex3 index manager (it activates it through "
              "the registry, sets its registry root and loads the catalogue, as the "
              "encyclopedia does), and makes and examines what an installation holds: "
              "compound files, the registry file, delivered index files, ZIP blocks and type "
              "libraries.\n.PP\n"
              "Every verb answers \\fB\\-\\-help\\fR; \\fBqxindex help\\fR \\fIVERB\\fR says the "
              "same. An unknown option is named in the error. Messages are English; the rows "
              "of \\fBsearch\\fR are the encyclopedia's French view.\n");
  // Synopses, descriptions and option texts go through Roff, while the literals here are already
  // roff and must not.
  std::printf(".SH VERBS\n");
  for (const Verb& v : Verbs()) {
    std::printf(".SS %s\n", v.name);
    for (const std::string& form : Lines(v.synopsis))
      std::printf(".br\n\\fBqxindex\\fR %s\n", Roff(form).c_str());
    std::printf(".PP\n");
    // An empty line in a description becomes a .PP request, which starts a new paragraph.
    for (const std::string& paragraph : Lines(v.description))
      std::printf("%s\n", paragraph.empty() ? ".PP" : Roff(paragraph).c_str());
    for (const Option& o : v.options) {
      // The strings made inside this call live until printf returns, so their c_str pointers stay
      // valid.
      std::printf(".TP\n\\fB%s\\fR%s%s\n%s\n", Roff(o.name).c_str(),
                  o.value ? (o.joined ? "=" : " ") : "",
                  o.value ? ("\\fI" + Roff(o.value) + "\\fR").c_str() : "", Roff(o.help).c_str());
    }
  }
  std::printf(".SH ENVIRONMENT\n"
              ".TP\n\\fBQX_REGISTRY\\fR\nthe registry file (the Windows registry editor's "
              "format); else \\fB$XDG_CONFIG_HOME/qxindex/registry.reg\\fR, or "
              "\\fB~/.config/qxindex/registry.reg\\fR.\n"
              ".SH EXIT STATUS\n0 on success, 1 on a failure, 2 on a usage error.\n"
              ".SH SEE ALSO\nThe formats and the request language are described in the "
              "docs/ folder of the source tree.\n");
  return 0;
}

// Checks args[1..] against the verb's options: unknown ones are named; a
// value option written --name=VALUE becomes --name VALUE (or the reverse
// for options written with "="), so each verb sees one form. "--" ends the
// options. Returns 0, or the exit code of the message printed.
int CheckOptions(const Verb& v, std::vector<std::string>* args) {
  // The result is built apart and moved into *args only on success: references into *args stay
  // valid during the loop, and a usage error leaves the arguments as typed. The verb's name stays
  // first.
  std::vector<std::string> out = {(*args)[0]};
  bool optionsOver = false;
  for (size_t i = 1; i < args->size(); ++i) {
    const std::string& a = (*args)[i];
    // Words with a single dash, such as -1, count as arguments. For a verb with
    // optionsEndAtFirstArgument, the first argument makes all later words pass unchecked, even
    // those that look like options.
    if (optionsOver || a.size() < 3 || a.compare(0, 2, "--") != 0) {
      if (v.optionsEndAtFirstArgument) optionsOver = true;
      out.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsOver = true;
      out.insert(out.end(), args->begin() + i + 1, args->end());
      break;
    }
    // Without an equals sign eq is npos and the name is the whole word.
    size_t eq = a.find('=');
    std::string name = a.substr(0, eq);
    const Option* o = nullptr;
    for (const Option& c : v.options)
      if (name == c.name) o = &c;
    if (!o)
      return UsageError(v.name, "unknown option " + name + " for qxindex " + v.name);
    if (!o->value) {
      if (eq != std::string::npos) return UsageError(v.name, name + " takes no value");
      out.push_back(a);
    } else if (o->joined) {
      if (eq != std::string::npos) {
        out.push_back(a);
      } else if (i + 1 < args->size()) {
        // The next word is the value whatever it looks like, even one starting with two dashes;
        // ++i keeps the loop from checking it as an option.
        out.push_back(a + "=" + (*args)[++i]);
      } else {
        return UsageError(v.name, name + " wants a value (" + name + "=" + o->value + ")");
      }
    } else if (eq != std::string::npos) {
      out.push_back(name);
      // Only the first equals sign separates, so --name=a=b gives the value a=b, and --name= gives
      // an empty one.
      out.push_back(a.substr(eq + 1));
    } else if (i + 1 < args->size()) {
      out.push_back(a);
      out.push_back((*args)[++i]);
    } else {
      return UsageError(v.name, name + " wants a value (" + name + " " + o->value + ")");
    }
  }
  *args = std::move(out);
  return 0;
}

}  // namespace

int Fail(const std::string& message, int code) {
  // Standard output may be buffered; flushing it first keeps earlier rows ahead of the error when
  // both streams go to one place.
  std::fflush(stdout);
  std::fprintf(stderr, "qxindex: %s\n", message.c_str());
  return code;
}

int UsageError(const std::string& verb, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "qxindex: %s (qxindex help %s shows the usage)\n",
               message.empty() ? ("wrong use of " + verb).c_str() : message.c_str(),
               verb.c_str());
  return 2;
}

}  // namespace qx::tool

int main(int argc, char** argv) {
  using namespace qx::tool;
  // Shows the same text as qxindex help, but returns 2 because no verb was given.
  if (argc < 2) {
    HelpAll();
    return 2;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    if (args.size() == 1) return HelpAll();
    if (args.size() == 2 && args[1] == "--man") return Manual();
    // More than one word after help leaves v null and ends in the error below, which names the
    // last word.
    const Verb* v = args.size() == 2 ? FindVerb(args[1]) : nullptr;
    if (!v) return Fail("no verb \"" + args.back() + "\" (qxindex help lists them)", 2);
    return HelpVerb(*v);
  }
  const Verb* v = FindVerb(args[0]);
  if (!v) return Fail("unknown verb \"" + args[0] + "\" (qxindex help lists them)", 2);
  // This pass comes before CheckOptions so that --help is answered even beside an unknown option.
  // Words after "--" are not searched.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] == "--help" || args[i] == "-h") return HelpVerb(*v);
    // For these verbs the search ends at the first plain argument, since a later --help belongs to
    // what follows it. A plain word right after an option may be that option's value, so it does
    // not end the search: in "VERB --opt x --help" the help is still given, in "VERB x --help" it
    // is not.
    if (v->optionsEndAtFirstArgument && args[i].compare(0, 2, "--") != 0 &&
        (i < 2 || args[i - 1].compare(0, 2, "--") != 0))
      break;
  }
  // Must come before run, because the verb's own parsing relies on the single option form made
  // here.
  if (int rc = CheckOptions(*v, &args)) return rc;
  return v->run(args);
}
