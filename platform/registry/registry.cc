// The registry API over one ".reg" file.
//
// Reads: the parsed tree is cached with the identity of the file it came
// from (device, inode, size, modification and change times in ns); each API
// call re-checks that identity with one stat() and re-reads only when the
// file changed. A missing file is an empty registry.
// Writes: under an exclusive flock on "<file>.lock", the file is read again,
// the change applied, and the whole tree written to a temporary file in the
// same folder, synced and renamed over the file. Readers never need the lock:
// they see either the old or the new file.
// An HKEY is a number standing for (root, key path, access); the path is
// looked up again at every use, so a key deleted by anybody else gives
// ERROR_KEY_DELETED. One mutex serialises everything in the process.
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "platform/fs/fs.h"
#include "platform/registry/regfile.h"
#include "platform/text/text.h"

namespace qx::registry {
namespace {

using detail::Key;
using detail::Op;
using detail::Tree;
using detail::Value;

// Serves registry calls from a cached Tree and turns each change into a rewrite of the file. The
// Win32 functions convert their arguments and run the shared work inside Guard, which takes
// State::mu, resolves the HKEY and then reads through Refresh or changes through Mutate. Load
// replaces the whole tree, so Key pointers must not be kept across it. Helpers that take a State&
// expect the mutex to be held; it is not recursive, so they must not call a function that locks
// it. COXRegistry is a layer on top that owns one handle.
struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  bool operator==(const FileId&) const = default;
};

// Folds seconds and nanoseconds into one number, so 2 s and 5 ns become 2000000005. Setting
// `exists` keeps any real file distinct from the default FileId, which means "no file".
FileId IdOf(const struct stat& st) {
  FileId id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

// The path counts from the root, and an empty one is the root itself. sam holds the rights given
// at open, which later calls test.
struct Handle {
  int root;
  std::vector<std::u16string> path;
  REGSAM sam;
};

// mu guards all the other members. The cache fields describe one load and belong together:
// changing the tree without renewing id would make Refresh trust the wrong content.
struct State {
  std::mutex mu;
  // Cache of the file.
  std::string path;
  // While false, the next Refresh loads the file whatever its identity says.
  bool cached = false;
  // The default value also stands for a missing file, so repeated calls without a file compare
  // equal and do not load again.
  FileId id;
  LSTATUS loadStatus = ERROR_SUCCESS;  // ERROR_BADDB / ERROR_CANTREAD when unusable
  std::string loadError;
  Tree tree;
  // Open keys.
  std::unordered_map<uintptr_t, Handle> handles;
  // Only counts upwards, so a closed number is not handed to a later key: 0x1000, 0x1004, 0x1008
  // and so on.
  uintptr_t nextHandle = 0x1000;
};

State& S() {
  static State* s = new State;  // never destroyed: usable from other statics' destructors
  return *s;
}

// Evaluated anew on each use, so a change of the environment takes effect with the next call;
// Refresh notices the different path.
std::string ComputeFilePath() {
  const char* env = std::getenv("QX_REGISTRY");
  // Used exactly as given, with no folder or file name added. An empty variable counts as unset.
  if (env && *env) return env;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over, and the home folder is tried instead.
  if (xdg && *xdg == '/') return std::string(xdg) + "/qxindex/registry.reg";
  const char* home = std::getenv("HOME");
  std::string h = home && *home ? home : "";
  // Falls back to the user database when HOME is unset or empty. If that has no folder either, the
  // path starts at "/.config".
  if (h.empty())
    if (passwd* pw = getpwuid(getuid())) h = pw->pw_dir ? pw->pw_dir : "";
  return h + "/.config/qxindex/registry.reg";
}

// Reads and parses the file into the cache. Caller holds the mutex.
void Load(State& s, const std::string& path) {
  // All cache fields are reset before anything can fail, so each early return leaves an empty tree
  // with a matching status.
  s.path = path;
  s.cached = true;
  s.tree = Tree();
  s.loadStatus = ERROR_SUCCESS;
  s.loadError.clear();
  s.id = FileId();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only "no such file" counts as an empty registry. Other failures must be reported, or a later
    // write could replace data that merely could not be read.
    if (errno != ENOENT) {
      s.loadStatus = ERROR_CANTREAD;
      s.loadError = path + ": " + std::strerror(errno);
    }
    return;
  }
  struct stat st;
  std::string bytes;
  // Asks the open descriptor, not the path, so the identity belongs to the bytes read below even
  // if the file is replaced meanwhile. Anything but a regular file is refused.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    s.id = IdOf(st);
    // The size is only a hint for the allocation; the loop reads until end of file.
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
      ssize_t r = ::read(fd, buf, sizeof buf);
      // A signal may interrupt the read before any data arrive; that is no error, and the read is
      // repeated.
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) ok = false;
      if (r <= 0) break;
      bytes.append(buf, static_cast<size_t>(r));
    }
  }
  ::close(fd);
  if (!ok) {
    s.loadStatus = ERROR_CANTREAD;
    s.loadError = path + ": cannot be read";
    return;
  }
  std::vector<Op> ops;
  std::string error;
  if (!detail::Parse(bytes, &ops, &error)) {
    s.loadStatus = ERROR_BADDB;
    s.loadError = path + ": " + error;
    return;
  }
  // Checked before Apply, so a refused file leaves the cached tree empty and not partly filled.
  for (const Op& op : ops)
    if (op.kind == Op::kDeleteKey || op.kind == Op::kDeleteValue) {
      s.loadStatus = ERROR_BADDB;
      s.loadError = path + ": deletion lines belong in files to import, not in the registry";
      return;
    }
  detail::Apply(ops, &s.tree);
}

// Brings the cache up to date with one stat(). Caller holds the mutex.
LSTATUS Refresh(State& s) {
  std::string path = ComputeFilePath();
  struct stat st;
  FileId now;
  // When stat fails, `now` keeps its default and compares as a missing file.
  if (::stat(path.c_str(), &st) == 0) now = IdOf(st);
  // The path is compared as well, since the environment may name another file by now.
  if (!s.cached || path != s.path || !(now == s.id)) Load(s, path);
  // A failed load is cached too: while the file stays the same, an unparsable one gives the same
  // error without being parsed again.
  return s.loadStatus;
}

// Predefined keys are recognised by number and have no entry in the handle table, so they need no
// opening and closing them has no effect.
bool RootOfPredefined(HKEY key, int* root) {
  switch (reinterpret_cast<uintptr_t>(key)) {
    case 0x80000000u:
      *root = detail::kClassesRoot;
      return true;
    case 0x80000001u:
      *root = detail::kCurrentUser;
      return true;
    case 0x80000002u:
      *root = detail::kLocalMachine;
      return true;
    default:
      return false;
  }
}

// The handle behind `key` (predefined roots have every right).
LSTATUS GetHandle(State& s, HKEY key, Handle* out) {
  int root;
  if (RootOfPredefined(key, &root)) {
    *out = Handle{root, {}, KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  }
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(key));
  // Numbers never issued and handles already closed both end here.
  if (it == s.handles.end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

// Handle and its key in the current tree.
LSTATUS GetKey(State& s, HKEY key, Handle* h, Key** k) {
  // The handle is resolved before the file is looked at, so a bad handle is reported as such even
  // when the file is unusable.
  LSTATUS st = GetHandle(s, key, h);
  if (st != ERROR_SUCCESS) return st;
  st = Refresh(s);
  if (st != ERROR_SUCCESS) return st;
  *k = s.tree.Find(h->root, h->path);
  // The pointer leads into the cached tree. It holds only while the mutex is held and no Load
  // runs, so code that calls Mutate has to look the key up again.
  return *k ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

HKEY NewHandle(State& s, Handle h) {
  uintptr_t id = s.nextHandle;
  s.nextHandle += 4;
  s.handles.emplace(id, std::move(h));
  return reinterpret_cast<HKEY>(id);
}

// A null string becomes an empty one, which means the key itself for a subkey and the default
// value for a value name.
std::u16string ToU16(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// Runs `change` on a freshly read tree under the file lock and writes the
// result. `change` returns a status and sets *modified when there is
// something to write; it must leave the tree unchanged when it fails.
template <typename Change>
LSTATUS Mutate(State& s, Change change) {
  std::string path = ComputeFilePath();
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // An error here is not examined: if the folder is still missing, opening the lock file below
  // fails and gives the status.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  // The lock has a file of its own because every write renames a new file over the registry. A
  // lock on the old file would not hold off a process that opens the new one.
  std::string lockPath = path + ".lock";
  int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock < 0) return ERROR_LOCK_FAILED;
  int r;
  // Blocks until other holders let go; an interrupting signal just repeats the wait.
  do r = ::flock(lock, LOCK_EX);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(lock);
    return ERROR_LOCK_FAILED;
  }
  // Another process may have written since our last look: read it again.
  Load(s, path);
  LSTATUS st = s.loadStatus;
  // A file that could not be read or parsed is left alone: neither the change nor the write runs,
  // so damaged content is not overwritten by an empty tree.
  if (st == ERROR_SUCCESS) {
    bool modified = false;
    st = change(s.tree, &modified);
    // A change that succeeds without altering anything costs no write and leaves the file's
    // identity as it was.
    if (st == ERROR_SUCCESS && modified) {
      if (!qx::fs::WriteFileAtomic(path, detail::EncodeFile(s.tree))) {
        st = ERROR_CANTWRITE;
        s.cached = false;  // the tree in memory is not what the file holds
      } else {
        struct stat sb;
        // Takes over the identity of the file just written, so the next Refresh does not parse
        // again what memory already holds. This happens before the lock is released, while other
        // users of the lock cannot write.
        if (::stat(path.c_str(), &sb) == 0)
          s.id = IdOf(sb);
        else
          s.cached = false;
      }
    }
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return st;
}

// Converts the API's failures of memory into a status at the boundary.
template <typename Fn>
LSTATUS Guard(Fn fn) {
  // Callers of the Win32 functions expect status codes, so exceptions end here. A lock_guard
  // inside fn releases the mutex during unwinding.
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    return ERROR_BADDB;
  }
}

// Copies type and data out under the mutex, so callers can convert and measure them after it is
// released.
LSTATUS QueryRaw(HKEY key, std::u16string_view name, DWORD* type, std::string* data) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  Handle h;
  Key* k;
  LSTATUS st = GetKey(s, key, &h, &k);
  if (st != ERROR_SUCCESS) return st;
  if (!(h.sam & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Value* v = k->FindValue(name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  *type = v->type;
  *data = v->data;
  return ERROR_SUCCESS;
}

// Copies value data out with the Win32 size rules.
LSTATUS CopyOut(const std::string& bytes, DWORD vtype, DWORD* type, BYTE* data, DWORD* cbData) {
  // The type is delivered even when the buffer turns out to be too small.
  if (type) *type = vtype;
  DWORD size = static_cast<DWORD>(bytes.size());
  // Without a buffer this is a size query, and it succeeds.
  if (!data) {
    if (cbData) *cbData = size;
    return ERROR_SUCCESS;
  }
  // cbData must not be null here, which the callers check first. With room for 2 bytes and a
  // 4-byte value it is set to 4, nothing is copied, and the caller can retry.
  if (*cbData < size) {
    *cbData = size;
    return ERROR_MORE_DATA;
  }
  if (size) std::memcpy(data, bytes.data(), size);
  *cbData = size;
  return ERROR_SUCCESS;
}

// Decides which types the A functions convert between ANSI and UTF-16; data of other types pass
// through byte for byte.
bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::string Utf16BytesToAnsi(const std::string& bytes) {
  // Whole code units only: 5 bytes make two units and the odd last byte is dropped. The conversion
  // covers the terminator too, if there is one.
  std::u16string w(bytes.size() / 2, u'\0');
  if (!w.empty()) std::memcpy(w.data(), bytes.data(), w.size() * 2);
  return text::Utf16ToAnsi(w);
}

// Converts the full length, so a terminator counted by the caller is widened along with the text:
// "A" and its NUL, 2 bytes, become 4.
std::string AnsiToUtf16Bytes(std::string_view ansi) {
  std::u16string w = text::AnsiToUtf16(ansi);
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

LSTATUS SetRaw(HKEY key, std::u16string name, DWORD type, std::string data) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  Handle h;
  // Only the handle is resolved here; the key is looked up inside Mutate, in the tree freshly read
  // under the file lock.
  LSTATUS st = GetHandle(s, key, &h);
  if (st != ERROR_SUCCESS) return st;
  if (!(h.sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // Refuses names that the text form cannot hold, before any lock is taken or file read.
  if (!detail::ValidValueName(name)) return ERROR_INVALID_PARAMETER;
  return Mutate(s, [&](Tree& tree, bool* modified) -> LSTATUS {
    Key* k = tree.Find(h.root, h.path);
    if (!k) return ERROR_KEY_DELETED;
    if (Value* v = k->FindValue(name)) {
      // Setting the same type and bytes again leaves the file untouched.
      if (v->type == type && v->data == data) return ERROR_SUCCESS;  // nothing to write
      v->type = type;
      v->data = std::move(data);
    } else {
      k->values.push_back(Value{std::move(name), type, std::move(data)});
    }
    *modified = true;
    return ERROR_SUCCESS;
  });
}

// The names of a key path relative to an open key; false (a bad path) when
// it starts with a backslash or has an empty part.
bool SplitSubKey(const std::u16string& subKey, std::vector<std::u16string>* parts) {
  // The test for a leading backslash matters for "\" alone, which SplitKeyPath would strip as a
  // trailing one and accept as an empty path.
  return (subKey.empty() || subKey[0] != u'\\') && detail::SplitKeyPath(subKey, parts);
}

// Follows `parts` down from `k`, appending each key's name as stored to
// *path; null at the first missing part.
Key* Descend(Key* k, const std::vector<std::u16string>& parts, std::vector<std::u16string>* path) {
  // With no parts the key itself comes back. When a part is missing, *path already holds the names
  // found before it, so callers must not use it after a null result.
  for (const auto& p : parts) {
    k = k->Find(p);
    if (!k) return nullptr;
    path->push_back(k->name);
  }
  return k;
}

LSTATUS OpenImpl(HKEY key, const std::u16string& subKey, REGSAM sam, HKEY* result) {
  // The line after this check clears *result, so a failed open does not leave an old handle in the
  // caller's variable.
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::u16string> parts;
  if (!SplitSubKey(subKey, &parts)) return ERROR_BAD_PATHNAME;
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  Handle h;
  Key* k;
  LSTATUS st = GetKey(s, key, &h, &k);
  if (st != ERROR_SUCCESS) return st;
  // h.path starts as the parent's path and is extended in place, so the new handle counts from the
  // root and does not depend on the parent handle staying open.
  if (!Descend(k, parts, &h.path)) return ERROR_FILE_NOT_FOUND;
  // Replaces the rights copied from the parent handle with those asked for.
  h.sam = sam;
  *result = NewHandle(s, std::move(h));
  return ERROR_SUCCESS;
}

LSTATUS CreateImpl(HKEY key, const std::u16string& subKey, REGSAM sam, HKEY* result,
                   DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::u16string> parts;
  if (!SplitSubKey(subKey, &parts)) return ERROR_BAD_PATHNAME;
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  Handle h;
  Key* k;
  LSTATUS st = GetKey(s, key, &h, &k);
  if (st != ERROR_SUCCESS) return st;
  // Already there: a plain open, nothing written.
  std::vector<std::u16string> found = h.path;
  // Looks in the cached tree first: opening what exists needs neither the file lock nor the right
  // to create subkeys.
  if (!Descend(k, parts, &found)) {
    if (!(h.sam & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // All names are checked before the first Add, so a bad third part does not leave the first two
    // behind.
    for (const auto& p : parts)
      if (!detail::ValidKeyName(p)) return ERROR_INVALID_PARAMETER;
    bool createdAny = false;
    st = Mutate(s, [&](Tree& tree, bool* modified) -> LSTATUS {
      Key* base = tree.Find(h.root, h.path);
      if (!base) return ERROR_KEY_DELETED;
      // Starts over, because the first Descend may have added some names and the tree has been
      // read again since.
      found = h.path;
      for (const auto& p : parts) {
        bool created = false;
        base = base->Add(p, &created);
        // True if at least one part was new: for "A\B" with only A present, B makes it true. If
        // another process created them all in the meantime, it stays false and the key counts as
        // opened.
        createdAny = createdAny || created;
        // Records the stored spelling, which for an existing key can differ from the one
        // requested.
        found.push_back(base->name);
      }
      *modified = createdAny;
      return ERROR_SUCCESS;
    });
    if (st != ERROR_SUCCESS) return st;
    if (disposition) *disposition = createdAny ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  } else if (disposition) {
    *disposition = REG_OPENED_EXISTING_KEY;
  }
  *result = NewHandle(s, Handle{h.root, std::move(found), sam});
  return ERROR_SUCCESS;
}

LSTATUS DeleteValueImpl(HKEY key, const std::u16string& name) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  Handle h;
  LSTATUS st = GetHandle(s, key, &h);
  if (st != ERROR_SUCCESS) return st;
  if (!(h.sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return Mutate(s, [&](Tree& tree, bool* modified) -> LSTATUS {
    Key* k = tree.Find(h.root, h.path);
    if (!k) return ERROR_KEY_DELETED;
    // A missing value is an error here, unlike in an imported file, where Apply passes over it.
    // Nothing is written in that case.
    if (!k->RemoveValue(name)) return ERROR_FILE_NOT_FOUND;
    *modified = true;
    return ERROR_SUCCESS;
  });
}

// Deletes the key `subKey` of `key` ("" = the key itself); `tree`: with its
// subkeys, else only when it has none.
LSTATUS DeleteKeyImpl(HKEY key, const std::u16string& subKey, bool withSubkeys) {
  std::vector<std::u16string> parts;
  if (!SplitSubKey(subKey, &parts)) return ERROR_BAD_PATHNAME;
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  Handle h;
  LSTATUS st = GetHandle(s, key, &h);
  if (st != ERROR_SUCCESS) return st;
  // Joins the handle's path and the subkey into one path from the root: a handle on A with subkey
  // "B\C" gives A, B, C.
  std::vector<std::u16string> target = h.path;
  target.insert(target.end(), parts.begin(), parts.end());
  if (target.empty()) return ERROR_ACCESS_DENIED;  // a root key cannot go
  return Mutate(s, [&](Tree& tree, bool* modified) -> LSTATUS {
    // Two lookups tell two failures apart: the handle's own key is gone, or only the subkey below
    // it is missing.
    if (!tree.Find(h.root, h.path)) return ERROR_KEY_DELETED;
    Key* k = tree.Find(h.root, target);
    if (!k) return ERROR_FILE_NOT_FOUND;
    // A key with subkeys is refused unless the caller asked for the whole tree; values do not
    // stand in the way.
    if (!withSubkeys && !k->subkeys.empty()) return ERROR_ACCESS_DENIED;
    std::vector<std::u16string> parent(target.begin(), target.end() - 1);
    // The parent exists because the target was just found below it, and end() - 1 is valid because
    // an empty target was refused earlier.
    tree.Find(h.root, parent)->Remove(target.back());
    *modified = true;
    return ERROR_SUCCESS;
  });
}

// Empties the key but keeps it, so the handle stays usable. A key that was already empty causes no
// write.
LSTATUS ClearKeyImpl(HKEY key) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  Handle h;
  LSTATUS st = GetHandle(s, key, &h);
  if (st != ERROR_SUCCESS) return st;
  if (!(h.sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return Mutate(s, [&](Tree& tree, bool* modified) -> LSTATUS {
    Key* k = tree.Find(h.root, h.path);
    if (!k) return ERROR_KEY_DELETED;
    *modified = !k->values.empty() || !k->subkeys.empty();
    k->values.clear();
    k->subkeys.clear();
    return ERROR_SUCCESS;
  });
}

// "HKLM\\SOFTWARE\\..." (UTF-8) -> its root and the text after the first
// backslash ("" when there is none); false for an unknown root.
bool SplitRoot(const std::string& utf8, int* root, std::u16string* rest) {
  std::u16string w = text::Utf8ToUtf16(utf8);
  size_t slash = w.find(u'\\');
  // Without a backslash slash is npos, and the whole text is taken as the root name.
  if (!detail::ParseRoot(std::u16string_view(w).substr(0, slash), root)) return false;
  *rest = slash == std::u16string::npos ? u"" : w.substr(slash + 1);
  return true;
}

bool ParseFullKeyPath(const std::string& utf8, int* root, std::vector<std::u16string>* path) {
  std::u16string rest;
  return SplitRoot(utf8, root, &rest) && detail::SplitKeyPath(rest, path);
}

}  // namespace

std::string FilePath() { return ComputeFilePath(); }

// Sets both results only on success. The subkey text is not checked here: a doubled backslash
// passes and is refused when the key is opened.
bool SplitRootKey(const std::string& utf8Path, HKEY* root, std::u16string* subKey) {
  int r;
  std::u16string rest;
  if (!SplitRoot(utf8Path, &r, &rest)) return false;
  // ParseRoot yields just three roots, so the default case is the local machine.
  switch (r) {
    case detail::kClassesRoot:
      *root = HKEY_CLASSES_ROOT;
      break;
    case detail::kCurrentUser:
      *root = HKEY_CURRENT_USER;
      break;
    default:
      *root = HKEY_LOCAL_MACHINE;
      break;
  }
  *subKey = std::move(rest);
  return true;
}

// A missing file passes, since it counts as an empty registry. *error is set only on failure.
bool CheckFile(std::string* error) {
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (Refresh(s) == ERROR_SUCCESS) return true;
  if (error) *error = s.loadError;
  return false;
}

bool ImportFile(const std::string& utf8Path, std::string* error) {
  std::string local;
  // Lets the code below write a message without testing for null each time.
  std::string* err = error ? error : &local;
  try {
    std::string bytes;
    if (!qx::fs::ReadFile(utf8Path, &bytes)) {
      *err = utf8Path + ": cannot be read";
      return false;
    }
    std::vector<Op> ops;
    std::string why;
    // The whole import is parsed before the registry is locked, so an error on its last line
    // changes nothing.
    if (!detail::Parse(bytes, &ops, &why)) {
      *err = utf8Path + ": " + why;
      return false;
    }
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    LSTATUS st = Mutate(s, [&](Tree& tree, bool* modified) -> LSTATUS {
      // Deletion records are allowed here, while Load refuses them in the registry file itself.
      detail::Apply(ops, &tree);
      *modified = true;
      return ERROR_SUCCESS;
    });
    if (st == ERROR_SUCCESS) return true;
    // These two come from the Load inside Mutate, which left its text in loadError; the mutex is
    // still held, so the text belongs to this attempt.
    if (st == ERROR_BADDB || st == ERROR_CANTREAD)
      *err = "the registry file is unusable: " + s.loadError;
    else if (st == ERROR_LOCK_FAILED)
      *err = "cannot lock the registry file " + ComputeFilePath();
    else
      *err = "cannot write the registry file " + ComputeFilePath();
    return false;
  } catch (...) {
    *err = "out of memory";
    return false;
  }
}

bool ExportText(const std::string& keyPath, std::string* utf8Text) {
  if (!utf8Text) return false;
  try {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    if (Refresh(s) != ERROR_SUCCESS) return false;
    // An empty path exports the whole registry. The result is UTF-8 without a BOM and with plain
    // line feeds, a form that Parse reads too.
    if (keyPath.empty()) {
      *utf8Text = text::Utf16ToUtf8(detail::Format(s.tree, u"\n"));
      return true;
    }
    int root;
    std::vector<std::u16string> path;
    if (!ParseFullKeyPath(keyPath, &root, &path)) return false;
    // Write the key with the spelling it has in the registry.
    std::vector<std::u16string> spelled;
    // Only the subkeys need their stored spelling; FormatKey writes the root by its long name, so
    // "HKLM" comes out as HKEY_LOCAL_MACHINE.
    Key* k = Descend(&s.tree.roots[root], path, &spelled);
    if (!k) return false;
    *utf8Text = text::Utf16ToUtf8(detail::FormatKey(*k, root, spelled, u"\n"));
    return true;
  } catch (...) {
    return false;
  }
}

// ---- COXRegistry -------------------------------------------------------------

COXRegistry::~COXRegistry() { Close(); }

bool COXRegistry::Open(HKEY root, const std::string& subKey, REGSAM access, bool create) {
  // An object holds one handle at most, so the previous one is given back first, even if the new
  // open then fails.
  Close();
  LSTATUS st = create ? RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        access, nullptr, &key_, nullptr)
                      : RegOpenKeyExA(root, subKey.c_str(), 0, access, &key_);
  if (st != ERROR_SUCCESS) key_ = nullptr;
  return st == ERROR_SUCCESS;
}

void COXRegistry::Close() {
  // Clearing key_ afterwards makes a second Close, or the destructor after Close, do nothing.
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

bool COXRegistry::GetValue(const std::string& name, std::string* value) const {
  if (!key_ || !value) return false;
  DWORD type = 0;
  std::string data;
  if (QueryRaw(key_, text::AnsiToUtf16(name), &type, &data) != ERROR_SUCCESS) return false;
  // Numbers and binary data are not turned into text. As with each failure here, *value keeps its
  // old content.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  std::string ansi = Utf16BytesToAnsi(data);
  // Cuts at the first NUL, so the stored terminator does not become part of the std::string.
  size_t end = ansi.find('\0');
  if (end != std::string::npos) ansi.resize(end);
  *value = std::move(ansi);
  return true;
}

bool COXRegistry::GetValue(const std::string& name, DWORD* value) const {
  if (!key_ || !value) return false;
  DWORD type = 0;
  std::string data;
  if (QueryRaw(key_, text::AnsiToUtf16(name), &type, &data) != ERROR_SUCCESS) return false;
  // The size is checked as well as the type, because a value may carry the REG_DWORD type with
  // another length, and exactly 4 bytes are copied.
  if (type != REG_DWORD || data.size() != 4) return false;
  std::memcpy(value, data.data(), 4);
  return true;
}

bool COXRegistry::SetValue(const std::string& name, const std::string& value) {
  if (!key_) return false;
  // Text after an embedded NUL is dropped, which matches what GetValue returns.
  std::string z = value.substr(0, value.find('\0'));
  // The size includes the terminator: "abc" is passed as 4 bytes.
  return RegSetValueExA(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(z.c_str()),
                        static_cast<DWORD>(z.size() + 1)) == ERROR_SUCCESS;
}

bool COXRegistry::SetValue(const std::string& name, DWORD value) {
  if (!key_) return false;
  return RegSetValueExA(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        4) == ERROR_SUCCESS;
}

bool COXRegistry::DeleteValue(const std::string& name) {
  if (!key_) return false;
  // Calls the implementation directly instead of a Win32 function, so it needs its own Guard to
  // turn exceptions into a status.
  return Guard([&] { return DeleteValueImpl(key_, text::AnsiToUtf16(name)); }) == ERROR_SUCCESS;
}

}  // namespace qx::registry

// ---- Win32 API ------------------------------------------------------------------

using namespace qx::registry;

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, HKEY* result) {
  return Guard([&] { return OpenImpl(key, ToU16(subKey), sam, result); });
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM sam, void* security, HKEY* result, DWORD* disposition) {
  return Guard([&] { return CreateImpl(key, ToU16(subKey), sam, result, disposition); });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* cbData) {
  // CopyOut reads *cbData when there is a buffer, so a buffer without a size is refused here.
  // Leaving out both is allowed and tests only for existence and type.
  if (reserved || (data && !cbData)) return ERROR_INVALID_PARAMETER;
  return Guard([&]() -> LSTATUS {
    DWORD vtype;
    std::string bytes;
    LSTATUS st = QueryRaw(key, ToU16(name), &vtype, &bytes);
    if (st != ERROR_SUCCESS) return st;
    return CopyOut(bytes, vtype, type, data, cbData);
  });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD cbData) {
  // Null data with size 0 are fine and store an empty value.
  if (!data && cbData) return ERROR_INVALID_PARAMETER;
  return Guard([&] {
    std::string bytes;
    // Stored exactly as given; no terminator is added when the caller's size leaves it out.
    if (data) bytes.assign(reinterpret_cast<const char*>(data), cbData);
    return SetRaw(key, ToU16(name), type, std::move(bytes));
  });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
  return Guard([&] { return DeleteValueImpl(key, ToU16(name)); });
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  // Null is refused, but an empty string is accepted and deletes the key behind the handle.
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return Guard([&] { return DeleteKeyImpl(key, ToU16(subKey), false); });
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  return Guard([&] {
    std::u16string sub = ToU16(subKey);
    // With no subkey the key is only emptied; with one, that subkey itself goes along with
    // everything below it.
    return sub.empty() ? ClearKeyImpl(key) : DeleteKeyImpl(key, sub, true);
  });
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* cchName, DWORD* reserved,
                      LPWSTR keyClass, DWORD* cchClass, FILETIME* lastWrite) {
  if (!name || !cchName || reserved) return ERROR_INVALID_PARAMETER;
  return Guard([&]() -> LSTATUS {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Handle h;
    Key* k;
    LSTATUS st = GetKey(s, key, &h, &k);
    if (st != ERROR_SUCCESS) return st;
    if (!(h.sam & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    // The index is a position in the sorted list. Adding or deleting subkeys between calls shifts
    // the later ones, so a loop that deletes must allow for it.
    if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    const std::u16string& n = k->subkeys[index]->name;
    // The buffer must also hold the terminator, but the length returned leaves it out: "Sub" needs
    // room for 4 and reports 3.
    if (*cchName < n.size() + 1) return ERROR_MORE_DATA;
    std::memcpy(name, n.c_str(), (n.size() + 1) * sizeof(char16_t));
    *cchName = static_cast<DWORD>(n.size());
    // Keys keep no class and no write time, so both come back empty.
    if (keyClass && cchClass && *cchClass > 0) keyClass[0] = 0;
    if (cchClass) *cchClass = 0;
    if (lastWrite) *lastWrite = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* cchName, DWORD* reserved,
                      DWORD* type, BYTE* data, DWORD* cbData) {
  if (!name || !cchName || reserved || (data && !cbData)) return ERROR_INVALID_PARAMETER;
  return Guard([&]() -> LSTATUS {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    Handle h;
    Key* k;
    LSTATUS st = GetKey(s, key, &h, &k);
    if (st != ERROR_SUCCESS) return st;
    if (!(h.sam & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    // Values come in creation order, not sorted like subkeys.
    if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = k->values[index];
    if (*cchName < v.name.size() + 1) return ERROR_MORE_DATA;
    std::memcpy(name, v.name.c_str(), (v.name.size() + 1) * sizeof(char16_t));
    *cchName = static_cast<DWORD>(v.name.size());
    // The name is already delivered at this point, even if the data turn out not to fit and
    // ERROR_MORE_DATA is returned.
    return CopyOut(v.data, v.type, type, data, cbData);
  });
}

LSTATUS RegCloseKey(HKEY key) {
  int root;
  if (RootOfPredefined(key, &root)) return ERROR_SUCCESS;
  State& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  // erase returns the number of entries removed, so closing a handle twice gives
  // ERROR_INVALID_HANDLE the second time.
  return s.handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM sam, HKEY* result) {
  return Guard(
      [&] { return OpenImpl(key, qx::text::AnsiToUtf16(subKey ? subKey : ""), sam, result); });
}

LSTATUS RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                        REGSAM sam, void* security, HKEY* result, DWORD* disposition) {
  return Guard([&] {
    return CreateImpl(key, qx::text::AnsiToUtf16(subKey ? subKey : ""), sam, result, disposition);
  });
}

LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* cbData) {
  if (reserved || (data && !cbData)) return ERROR_INVALID_PARAMETER;
  return Guard([&]() -> LSTATUS {
    DWORD vtype;
    std::string bytes;
    LSTATUS st = QueryRaw(key, qx::text::AnsiToUtf16(name ? name : ""), &vtype, &bytes);
    if (st != ERROR_SUCCESS) return st;
    // Converted before CopyOut, so the sizes reported are ANSI bytes: eight letters with their
    // terminator count 9, not 18.
    if (IsStringType(vtype)) bytes = Utf16BytesToAnsi(bytes);
    return CopyOut(bytes, vtype, type, data, cbData);
  });
}

LSTATUS RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD cbData) {
  if (!data && cbData) return ERROR_INVALID_PARAMETER;
  return Guard([&] {
    std::string bytes;
    if (data) bytes.assign(reinterpret_cast<const char*>(data), cbData);
    // Only string types are widened; a REG_DWORD or binary value must keep its bytes.
    if (IsStringType(type)) bytes = AnsiToUtf16Bytes(bytes);
    return SetRaw(key, qx::text::AnsiToUtf16(name ? name : ""), type, std::move(bytes));
  });
}

LSTATUS RegDeleteValueA(HKEY key, const char* name) {
  // A null name selects the default value, as in the wide version.
  return Guard([&] { return DeleteValueImpl(key, qx::text::AnsiToUtf16(name ? name : "")); });
}

LSTATUS RegDeleteKeyA(HKEY key, const char* subKey) {
  // Keeps the wide version's rule, so that null is not taken for an empty string, which would
  // delete the key itself.
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return Guard([&] { return DeleteKeyImpl(key, qx::text::AnsiToUtf16(subKey), false); });
}
