// qxindex zip: look into, check, expand and make the one-member ZIP blocks of
// the QXZipUnzip component (docs/zip-component.md), with the codec itself, so
// a damaged block can be diagnosed without registering anything.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "tools/qxindex/verbs.h"
#include "zip/zipcodec.h"

namespace qx::tool {
namespace {

// Reads the input file whole, picks one action by its word and its exact argument count, and hands
// the bytes to the codec. RunZip does the work and VerbZip is its way out of the anonymous
// namespace. Output is written only after the codec has answered kOk, so a failed expansion or
// compression never touches OUT. Wrong use returns 2; other failures take the default code of
// Fail.
constexpr char kUsage[] =
    "qxindex zip test FILE               check a ZIP block: member, sizes, CRC, expansion\n"
    "qxindex zip expand FILE OUT         write the expanded bytes of a ZIP block to OUT\n"
    "qxindex zip compress FILE OUT [LEVEL]   make a ZIP block of FILE (level 0-12, default 1)";

// When the read fails, *bytes keeps what it held; otherwise assign replaces it.
bool ReadBytes(const std::string& path, std::vector<uint8_t>* bytes) {
  std::string s;
  if (!fs::ReadFile(path, &s)) return false;
  bytes->assign(s.begin(), s.end());
  return true;
}

int RunZip(const std::vector<std::string>& args) {
  // args[0] is the verb itself, so three words are what make args[1] and args[2] valid below.
  if (args.size() < 3) return Fail(std::string("usage:\n") + kUsage, 2);
  const std::string& what = args[1];
  std::vector<uint8_t> in;
  // The input is read before the action is recognised, so a misspelt action with an unreadable
  // file reports the file and not the usage.
  if (!ReadBytes(args[2], &in)) return Fail("cannot read " + args[2]);

  if (what == "test" && args.size() == 3) {
    zip::Member m;
    const char* why = "";
    // Locate runs on its own first so that the member's details are printed even when the
    // expansion after it fails.
    zip::Status s = zip::Locate(in, zip::MaxExpandedSize(), &m, &why);
    if (s != zip::Status::kOk) return Fail(args[2] + ": " + zip::StatusText(s) + " (" + why + ")");
    std::printf("member \"%s\" method %u flags 0x%04X crc %08X\n", m.name.c_str(), m.method,
                m.flags, m.crc32);
    std::printf("data at %llu, %llu bytes -> %llu bytes (sizes from the %s)\n",
                static_cast<unsigned long long>(m.data_offset),
                static_cast<unsigned long long>(m.compressed_size),
                static_cast<unsigned long long>(m.expanded_size),
                m.central_directory ? "central directory" : "local header");
    // The expanded bytes are dropped at the end of the block; only the status of Expand matters to
    // this action.
    std::vector<uint8_t> out;
    s = zip::Expand(in, zip::MaxExpandedSize(), &out, &why);
    if (s != zip::Status::kOk) return Fail(args[2] + ": " + zip::StatusText(s) + " (" + why + ")");
    std::printf("ok\n");
    return 0;
  }
  if (what == "expand" && args.size() == 4) {
    std::vector<uint8_t> out;
    const char* why = "";
    zip::Status s = zip::Expand(in, zip::MaxExpandedSize(), &out, &why);
    if (s != zip::Status::kOk) return Fail(args[2] + ": " + zip::StatusText(s) + " (" + why + ")");
    // Building the string from a pair of iterators keeps zero bytes, which a C string would cut
    // at.
    if (!fs::WriteFileAtomic(args[3], std::string(out.begin(), out.end())))
      return Fail("cannot write " + args[3]);
    return 0;
  }
  if (what == "compress" && (args.size() == 4 || args.size() == 5)) {
    int level = 1;
    if (args.size() == 5) {
      char* end = nullptr;
      // end is left on the first character that is not part of the number: "6x" stops at x and is
      // refused, "6" stops at the terminator. An empty text also stops at its terminator, hence
      // the separate test.
      level = static_cast<int>(std::strtol(args[4].c_str(), &end, 10));
      if (args[4].empty() || *end) return Fail("bad level " + args[4], 2);
    }
    std::vector<uint8_t> out;
    zip::Status s = zip::Compress(in, level, &out);
    if (s != zip::Status::kOk) return Fail(args[2] + ": " + zip::StatusText(s));
    if (!fs::WriteFileAtomic(args[3], std::string(out.begin(), out.end())))
      return Fail("cannot write " + args[3]);
    return 0;
  }
  // Reached by an unknown action and by a known one with too few or too many arguments.
  return Fail(std::string("usage:\n") + kUsage, 2);
}


}  // namespace
}  // namespace qx::tool

int qx::tool::VerbZip(const std::vector<std::string>& args) { return RunZip(args); }
