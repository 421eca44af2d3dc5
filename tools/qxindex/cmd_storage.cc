// qxindex storage: look into compound files and build them from folders.
//
//   storage list FILE                     the tree, with stream sizes
//   storage cat FILE PATH [--expand]      one stream's bytes to stdout
//   storage pack DIR FILE [--compress]    folders -> storages, files -> streams
//   storage unpack FILE DIR [--expand]    the reverse
//
// Stream paths inside a file use "/". Linux names are UTF-8, element names
// UTF-16 (at most 31 units). pack builds a temporary file beside FILE and
// renames it into place, unpack a temporary folder beside DIR, so a failure
// changes nothing.
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/storage.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "engine/core/flux.h"
#include "platform/text/text.h"
#include "tools/qxindex/verbs.h"

namespace qx::tool {
namespace {

namespace stdfs = std::filesystem;

constexpr size_t kMaxNameUnits = 31;  // element names hold 32 UTF-16 units with the terminator
// Deepest nesting the recursive walkers accept. The root counts as depth 0, so depths 0 to 256
// pass and 257 is refused, which bounds the call stack and the number of storages held open at
// once.
constexpr int kMaxDepth = 256;

using qx::com::ComPtr;

std::string U8(std::u16string_view s) { return qx::text::Utf16ToUtf8(s); }
std::u16string U16(std::string_view s) { return qx::text::Utf8ToUtf16(s); }

// Error text accumulated by the walkers; the verb prints it once.
struct Failure {
  std::string message;
  // Returns false whatever the text, so a walker can store the message and fail in one return
  // statement. A later call replaces the earlier message.
  bool Set(std::string m) {
    message = std::move(m);
    return false;
  }
};

struct Element {
  std::u16string name;
  DWORD type;
  ULONGLONG size;
};

bool ListElements(IStorage* stg, const std::string& where, std::vector<Element>* out, Failure* f) {
  ComPtr<IEnumSTATSTG> en;
  HRESULT hr = stg->EnumElements(0, nullptr, 0, en.Put());
  if (FAILED(hr) || !en) return f->Set("cannot list \"" + where + "\" (" + HrText(hr) + ")");
  for (;;) {
    STATSTG st{};
    ULONG got = 0;
    hr = en->Next(1, &st, &got);
    if (FAILED(hr)) return f->Set("cannot list \"" + where + "\" (" + HrText(hr) + ")");
    // Next answers S_FALSE when nothing is left. That is a success code which FAILED does not
    // catch, so the end of the list needs its own test.
    if (hr != S_OK || got == 0) break;
    Element e{st.pwcsName ? std::u16string(st.pwcsName) : std::u16string(), st.type,
              st.cbSize.QuadPart};
    // The enumerator allocates the name with the COM task allocator and hands over ownership, so
    // it is freed here, after e has taken its copy.
    CoTaskMemFree(st.pwcsName);
    out->push_back(std::move(e));
  }
  std::sort(out->begin(), out->end(),
            [](const Element& a, const Element& b) { return U8(a.name) < U8(b.name); });
  return true;
}

bool OpenRoot(const std::string& file, ComPtr<IStorage>* root, Failure* f) {
  std::error_code ec;
  if (!stdfs::exists(file, ec)) return f->Set("no such file: " + file);
  if (!stdfs::is_regular_file(file, ec)) return f->Set("not a file: " + file);
  std::u16string name = U16(file);
  HRESULT hr = StgIsStorageFile(name.c_str());
  // Only S_FALSE means the file was examined and is no compound file. An error code from this call
  // falls through, and StgOpenStorage then reports its own result.
  if (hr == S_FALSE) return f->Set("not a compound file: " + file);
  hr = StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                      root->Put());
  if (FAILED(hr) || !*root)
    return f->Set("cannot open compound file " + file + " (damaged or locked, " + HrText(hr) + ")");
  return true;
}

// Empty parts are dropped, so leading, trailing and doubled slashes do not matter: "/a//b/" gives
// "a" and "b". A lone "/" or an empty string gives no parts, which Cat reports as an error.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Reads a whole stream through IStream::Read.
bool ReadRawStream(IStream* stream, std::string* bytes, const std::string& where, Failure* f) {
  bytes->clear();
  std::vector<char> chunk(1 << 16);
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &got);
    if (FAILED(hr)) return f->Set("cannot read stream \"" + where + "\" (" + HrText(hr) + ")");
    // The loop ends on zero bytes rather than on a short read, since a Read may return less than
    // the 65536 bytes asked for and still have more to give.
    if (got == 0) return true;
    bytes->append(chunk.data(), got);
  }
}

// The bytes of stream `name` of `parent`: raw, or through the stream opener.
bool StreamBytes(IStorage* parent, const std::u16string& name, bool expand,
                 const std::string& where, std::string* bytes, Failure* f) {
  if (expand) {
    CQXFluxLecture reader(parent, name.c_str());
    HRESULT hr = reader.status();
    // S_FALSE is a success code, so this test must stand apart from FAILED below. Without it the
    // empty case would go on to the copy from reader.data().
    if (hr == S_FALSE) {  // ZIP data holding zero bytes
      bytes->clear();
      return true;
    }
    if (FAILED(hr)) {
      if (hr == STG_E_FILENOTFOUND) return f->Set("no stream \"" + where + "\"");
      return f->Set("cannot read or expand stream \"" + where + "\" (" + HrText(hr) + ")");
    }
    bytes->assign(reinterpret_cast<const char*>(reader.data()), reader.size());
    return true;
  }
  ComPtr<IStream> stream;
  // Structured storage demands STGM_SHARE_EXCLUSIVE for streams and storages opened inside a file,
  // even for reading, so an element can be open only once at a time.
  HRESULT hr =
      parent->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Put());
  if (hr == STG_E_FILENOTFOUND) return f->Set("no stream \"" + where + "\"");
  if (FAILED(hr) || !stream)
    return f->Set("cannot open stream \"" + where + "\" (" + HrText(hr) + ")");
  return ReadRawStream(stream.Get(), bytes, where, f);
}

bool WriteOut(FILE* out, const std::string& bytes) {
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

// ---- list ----------------------------------------------------------------------

bool ListTree(IStorage* stg, const std::string& where, int depth, Failure* f) {
  if (depth > kMaxDepth) return f->Set("storage tree too deep at \"" + where + "\"");
  std::vector<Element> elements;
  if (!ListElements(stg, where.empty() ? "/" : where, &elements, f)) return false;
  std::string indent(2 * depth, ' ');
  for (const Element& e : elements) {
    std::string name = U8(e.name);
    std::string path = where + "/" + name;
    // Rows are printed while walking, so a storage that fails to open further down leaves the rows
    // before it on stdout, and the verb still fails. Element types other than storage and stream
    // are passed over.
    if (e.type == STGTY_STORAGE) {
      std::printf("%s%s/\n", indent.c_str(), name.c_str());
      ComPtr<IStorage> sub;
      HRESULT hr = stg->OpenStorage(e.name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                    nullptr, 0, sub.Put());
      if (FAILED(hr) || !sub)
        return f->Set("cannot open storage \"" + path + "\" (" + HrText(hr) + ")");
      if (!ListTree(sub.Get(), path, depth + 1, f)) return false;
    } else if (e.type == STGTY_STREAM) {
      std::printf("%s%s  %llu\n", indent.c_str(), name.c_str(),
                  static_cast<unsigned long long>(e.size));
    }
  }
  return true;
}

int List(const std::vector<std::string>& a) {
  if (a.size() != 3) return Fail("usage: qxindex storage list FILE", 2);
  Failure f;
  ComPtr<IStorage> root;
  if (!OpenRoot(a[2], &root, &f) || !ListTree(root.Get(), "", 0, &f)) return Fail(f.message);
  return 0;
}

// The two operands and the one option of cat, pack and unpack, from a[2..]:
// *flag is set when `option` is given. `form` is the verb with its operands
// ("cat FILE PATH") for the usage line. Returns 0, or the exit code of the
// usage error it reported.
int TwoOperands(const std::vector<std::string>& a, const std::string& form,
                const std::string& option, bool* flag, std::vector<std::string>* pos) {
  const std::string usage = "qxindex storage " + form + " [" + option + "]";
  // The option and the operands may come in any order. A lone "-" has size 1 and counts as an
  // operand; a name that starts with a dash has to be written with a path in front, such as
  // "./-x".
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == option)
      *flag = true;
    else if (a[i].size() > 1 && a[i][0] == '-')
      return Fail("unknown option " + a[i] + " (usage: " + usage + ")", 2);
    else
      pos->push_back(a[i]);
  }
  if (pos->size() != 2) return Fail("usage: " + usage, 2);
  return 0;
}

// ---- cat -------------------------------------------------------------------------

int Cat(const std::vector<std::string>& a) {
  bool expand = false;
  std::vector<std::string> pos;
  if (int rc = TwoOperands(a, "cat FILE PATH", "--expand", &expand, &pos)) return rc;
  std::vector<std::string> parts = SplitPath(pos[1]);
  if (parts.empty()) return Fail("empty stream path", 2);

  Failure f;
  ComPtr<IStorage> root;
  if (!OpenRoot(pos[0], &root, &f)) return Fail(f.message);
  // Keeps the storages on the way open, since closing a parent makes its children unusable. The
  // vector has its full size from the start, and its last slot stays empty because the last part
  // names a stream.
  std::vector<ComPtr<IStorage>> chain(parts.size());
  IStorage* parent = root.Get();
  std::string where;
  // Stops before the last part: for "a/b/c" it opens a and then b, and c is left for StreamBytes.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    where += "/" + parts[i];
    std::u16string name = U16(parts[i]);
    HRESULT hr = parent->OpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                     nullptr, 0, chain[i].Put());
    if (FAILED(hr) || !chain[i])
      return Fail("no storage \"" + where + "\" in " + pos[0] + " (" + HrText(hr) + ")");
    parent = chain[i].Get();
  }
  where += "/" + parts.back();
  std::u16string name = U16(parts.back());
  std::string bytes;
  if (!StreamBytes(parent, name, expand, where, &bytes, &f)) {
    // A name that failed as a stream is tried as a storage, so that this mistake gets a message of
    // its own instead of the stream error.
    ComPtr<IStorage> probe;
    if (SUCCEEDED(parent->OpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                      nullptr, 0, probe.Put())))
      return Fail("\"" + where + "\" is a storage, not a stream");
    return Fail(f.message + " in " + pos[0]);
  }
  // The flush forces buffered bytes out now; otherwise a full disk or a closed pipe would show
  // only at exit, after success had been returned.
  if (!WriteOut(stdout, bytes) || std::fflush(stdout) != 0)
    return Fail("cannot write to standard output");
  return 0;
}

// ---- pack --------------------------------------------------------------------------

bool ReadLinuxFile(const stdfs::path& p, std::string* bytes, Failure* f) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return f->Set("cannot read " + p.string());
  std::error_code ec;
  auto size = stdfs::file_size(p, ec);
  if (!ec) bytes->reserve(static_cast<size_t>(size));
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return f->Set("cannot read " + p.string());
  return true;
}

struct NoCaseLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    return qx::text::CompareNoCase(a, b) < 0;
  }
};

bool CheckElementName(const stdfs::path& p, const std::u16string& name, Failure* f) {
  // Counts UTF-16 units, not characters: 31 units pass and 32 fail, and a character outside the
  // basic plane, such as an emoji, uses two.
  if (name.size() > kMaxNameUnits)
    return f->Set("name too long for a compound file (" + std::to_string(name.size()) +
                  " UTF-16 characters, at most 31): " + p.string());
  if (name.find_first_of(u"\\/:!") != std::u16string::npos)
    return f->Set("name holds a character a compound file cannot hold (\\ : !): " + p.string());
  return true;
}

// Fills stg from dir and recurses into subfolders. It commits the substorages it creates but not
// stg itself, which is left to the caller.
bool PackFolder(const stdfs::path& dir, IStorage* stg, bool compress, const stdfs::path& skip,
                int depth, Failure* f) {
  if (depth > kMaxDepth) return f->Set("folder tree too deep at " + dir.string());
  std::error_code ec;
  std::vector<stdfs::path> entries;
  for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec) return f->Set("cannot list folder " + dir.string() + " (" + ec.message() + ")");
  // Directory order is arbitrary, so sorting makes the order of creation, and which of two
  // clashing names is reported, repeatable.
  std::sort(entries.begin(), entries.end());

  std::set<std::u16string, NoCaseLess> seen;
  for (const stdfs::path& p : entries) {
    // When FILE lies inside DIR, the temporary file being written shows up in the listing and must
    // not be packed into itself. equivalent compares file identity, so differently spelled paths
    // still match.
    if (!skip.empty() && stdfs::equivalent(p, skip, ec)) continue;
    std::u16string name = U16(p.filename().string());
    if (!CheckElementName(p, name, f)) return false;
    if (!seen.insert(name).second)
      return f->Set("two names in " + dir.string() +
                    " differ only in letter case, which a compound file cannot hold: " +
                    p.filename().string());
    // status follows symbolic links: a link to a file or folder is packed as its target's content,
    // and a dangling link ends in the error at the bottom.
    stdfs::file_status st = stdfs::status(p, ec);
    if (stdfs::is_directory(st)) {
      ComPtr<IStorage> sub;
      HRESULT hr =
          stg->CreateStorage(name.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, sub.Put());
      if (FAILED(hr) || !sub)
        return f->Set("cannot create storage for " + p.string() + " (" + HrText(hr) + ")");
      if (!PackFolder(p, sub.Get(), compress, skip, depth + 1, f)) return false;
      // Runs after the recursion, so the substorage is committed with its content complete; Pack
      // commits the root last.
      hr = sub->Commit(STGC_DEFAULT);
      if (FAILED(hr)) return f->Set("cannot commit storage for " + p.string());
    } else if (stdfs::is_regular_file(st)) {
      if (compress) {
        CQXFluxEcriture writer(stg, name.c_str(), 4096);
        if (!ReadLinuxFile(p, &writer.GetArchive()->bytes(), f)) return false;
        if (writer.GetArchive()->size() > 0xFFFFFFFFu)
          return f->Set("file too large to compress (4 GiB or more): " + p.string());
        HRESULT hr = writer.Close();
        if (FAILED(hr))
          return f->Set("cannot write compressed stream for " + p.string() + " (" + HrText(hr) +
                        ")");
      } else {
        std::string bytes;
        if (!ReadLinuxFile(p, &bytes, f)) return false;
        ComPtr<IStream> stream;
        HRESULT hr = stg->CreateStream(name.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                       stream.Put());
        if (FAILED(hr) || !stream)
          return f->Set("cannot create stream for " + p.string() + " (" + HrText(hr) + ")");
        size_t done = 0;
        // Writes at most 1 MiB at a time, because Write takes a 32-bit count. A file of 2.5 MiB
        // goes out as 1048576, 1048576 and 524288 bytes; an empty file skips the loop and leaves
        // an empty stream.
        while (done < bytes.size()) {
          ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size() - done, 1 << 20));
          ULONG put = 0;
          hr = stream->Write(bytes.data() + done, chunk, &put);
          // Zero bytes written counts as a failure even with a success code, since done would
          // never advance.
          if (FAILED(hr) || put == 0)
            return f->Set("cannot write stream for " + p.string() + " (" + HrText(hr) + ")");
          done += put;
        }
      }
    } else {
      return f->Set("neither a file nor a folder: " + p.string());
    }
  }
  return true;
}

int Pack(const std::vector<std::string>& a) {
  bool compress = false;
  std::vector<std::string> pos;
  if (int rc = TwoOperands(a, "pack DIR FILE", "--compress", &compress, &pos)) return rc;
  const std::string& dir = pos[0];
  const std::string& file = pos[1];
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) return Fail("no such folder: " + dir);
  if (stdfs::is_directory(file, ec)) return Fail("the target is a folder: " + file);

  // Lies beside FILE so that the rename stays on one file system; the process id keeps two
  // simultaneous runs apart.
  std::string temp = file + ".qxpack-" + std::to_string(getpid()) + ".tmp";
  Failure f;
  bool ok = false;
  {
    // root lives in its own block so that the compound file is closed before the rename or the
    // removal below.
    ComPtr<IStorage> root;
    std::u16string tname = U16(temp);
    HRESULT hr = StgCreateDocfile(
        tname.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.Put());
    if (FAILED(hr) || !root) {
      f.Set("cannot create " + temp + " (" + HrText(hr) + ")");
    } else if (PackFolder(dir, root.Get(), compress, temp, 0, &f)) {
      hr = root->Commit(STGC_DEFAULT);
      ok = SUCCEEDED(hr) || f.Set("cannot write " + temp + " (" + HrText(hr) + ")");
    }
  }
  if (ok) {
    // POSIX rename replaces an existing FILE in one step, so a reader sees either the old file or
    // the complete new one.
    stdfs::rename(temp, file, ec);
    if (ec) ok = f.Set("cannot rename " + temp + " to " + file + " (" + ec.message() + ")");
  }
  if (!ok) {
    stdfs::remove(temp, ec);
    return Fail(f.message);
  }
  return 0;
}

// ---- unpack --------------------------------------------------------------------------

bool SafeLinuxName(const std::string& name) {
  // Element names come from the file and become parts of a path: ".." would climb out of the
  // target folder, and a slash would point into another one.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool UnpackStorage(IStorage* stg, const std::string& where, const stdfs::path& dir, bool expand,
                   int depth, Failure* f) {
  if (depth > kMaxDepth) return f->Set("storage tree too deep at \"" + where + "\"");
  std::vector<Element> elements;
  if (!ListElements(stg, where.empty() ? "/" : where, &elements, f)) return false;
  std::error_code ec;
  for (const Element& e : elements) {
    std::string name = U8(e.name);
    std::string path = where + "/" + name;
    if (!SafeLinuxName(name))
      return f->Set("element name cannot be a Linux file name: \"" + path + "\"");
    stdfs::path target = dir / name;
    if (stdfs::exists(stdfs::symlink_status(target, ec)))
      return f->Set("two elements give the same Linux name: \"" + path + "\"");
    if (e.type == STGTY_STORAGE) {
      ComPtr<IStorage> sub;
      HRESULT hr = stg->OpenStorage(e.name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                    nullptr, 0, sub.Put());
      if (FAILED(hr) || !sub)
        return f->Set("cannot open storage \"" + path + "\" (" + HrText(hr) + ")");
      if (!stdfs::create_directory(target, ec))
        return f->Set("cannot create folder " + target.string());
      if (!UnpackStorage(sub.Get(), path, target, expand, depth + 1, f)) return false;
    } else if (e.type == STGTY_STREAM) {
      std::string bytes;
      if (!StreamBytes(stg, e.name, expand, path, &bytes, f)) return false;
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // Closing before the test brings a failed final flush into the stream state; the destructor
      // would swallow it.
      out.close();
      if (!out) return f->Set("cannot write " + target.string());
    }
  }
  return true;
}

int Unpack(const std::vector<std::string>& a) {
  bool expand = false;
  std::vector<std::string> pos;
  if (int rc = TwoOperands(a, "unpack FILE DIR", "--expand", &expand, &pos)) return rc;
  const std::string& file = pos[0];
  stdfs::path dir = stdfs::path(pos[1]).lexically_normal();
  // A trailing slash leaves an empty file name, so "out/" is turned into "out". Without this step
  // the suffix below would name a folder inside the target rather than beside it.
  if (dir.has_filename() == false) dir = dir.parent_path();
  std::error_code ec;
  // symlink_status reports a link even when its target is missing, so such a link counts as
  // existing and is refused.
  if (stdfs::exists(stdfs::symlink_status(dir, ec)) &&
      !(stdfs::is_directory(dir, ec) && stdfs::is_empty(dir, ec)))
    return Fail("the target exists and is not an empty folder: " + pos[1]);

  Failure f;
  ComPtr<IStorage> root;
  if (!OpenRoot(file, &root, &f)) return Fail(f.message);

  stdfs::path temp = dir;
  temp += ".qxunpack-" + std::to_string(getpid()) + ".tmp";
  if (!stdfs::create_directory(temp, ec))
    return Fail("cannot create folder " + temp.string() + " (" + ec.message() + ")");
  bool ok = UnpackStorage(root.Get(), "", temp, expand, 0, &f);
  root.Reset();
  if (ok) {
    // rename may land on an existing directory as long as it is empty, which is why the check at
    // the top accepts an empty DIR.
    stdfs::rename(temp, dir, ec);
    if (ec)
      ok = f.Set("cannot rename " + temp.string() + " to " + pos[1] + " (" + ec.message() + ")");
  }
  if (!ok) {
    stdfs::remove_all(temp, ec);
    return Fail(f.message);
  }
  return 0;
}

// ---- dispatch ----------------------------------------------------------------------

int Storage(const std::vector<std::string>& a) {
  if (a.size() < 2) return Fail("usage: qxindex storage list|cat|pack|unpack ...", 2);
  // The verbs are functions of their own, so their ComPtrs are released before CoUninitialize. An
  // early return between the two calls would skip the second.
  CoInitialize(nullptr);
  int rc;
  if (a[1] == "list")
    rc = List(a);
  else if (a[1] == "cat")
    rc = Cat(a);
  else if (a[1] == "pack")
    rc = Pack(a);
  else if (a[1] == "unpack")
    rc = Unpack(a);
  else
    rc = Fail("unknown storage verb \"" + a[1] + "\" (list, cat, pack, unpack)", 2);
  CoUninitialize();
  return rc;
}

}  // namespace


}  // namespace qx::tool

int qx::tool::VerbStorage(const std::vector<std::string>& args) { return Storage(args); }
