// Windows path strings on the Linux file system: separators, letter case of
// existing components, wildcard listing, moves across file systems and
// atomic replacement of a file's content.
#include "platform/fs/fs.h"
#include "platform/fs/io.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/text/text.h"

namespace qx::fs {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Splitting drops the separators, so the two flags keep what the parts cannot show. "\a//b\" gives
// both flags and the parts "a" and "b"; a lone "\" gives both flags and no parts.
struct Split {
  bool absolute = false;
  bool trailingSeparator = false;
  std::vector<std::string> parts;
};

Split SplitPath(std::string_view path) {
  Split s;
  s.absolute = !path.empty() && IsSeparator(path.front());
  s.trailingSeparator = !path.empty() && IsSeparator(path.back());
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && IsSeparator(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    if (i > start) s.parts.emplace_back(path.substr(start, i - start));
  }
  return s;
}

std::string Join(const std::string& dir, const std::string& name) {
  // An empty folder stands for the current one. Putting a slash before the name would turn a
  // relative path into an absolute one.
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The second name arrives already upper-cased, so a folder scan converts the wanted name once and
// not for each entry. Upper-casing works unit by unit and keeps the length, which lets the size
// check reject early.
bool NameEqualNoCase(const std::string& a, const std::u16string& upperB) {
  std::u16string wa = text::Utf8ToUtf16(a);
  if (wa.size() != upperB.size()) return false;
  for (size_t i = 0; i < wa.size(); ++i)
    if (text::ToUpper(wa[i]) != upperB[i]) return false;
  return true;
}

std::u16string UpperUtf16(const std::string& utf8) {
  std::u16string w = text::Utf8ToUtf16(utf8);
  for (char16_t& c : w) c = text::ToUpper(c);
  return w;
}

// The on-disk spelling of `name` inside the folder `dir` ("" = current
// folder): the exact name when it exists, else the first name in byte order
// that matches ignoring case; empty when none does.
std::string FindEntry(const std::string& dir, const std::string& name) {
  struct stat st;
  // The exact spelling is tried first, which avoids a folder scan and lets names that differ only
  // in case be told apart. lstat also finds a link whose target is gone.
  if (::lstat(Join(dir, name).c_str(), &st) == 0) return name;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::string();
  std::u16string want = UpperUtf16(name);
  std::string best;
  while (dirent* e = ::readdir(d)) {
    std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    // readdir gives no useful order, so the smallest match is kept to make the answer repeatable.
    // With "Index.cat" and "index.cat" on disk, "INDEX.CAT" gives "Index.cat", as 'I' sorts before
    // 'i'.
    if (NameEqualNoCase(entry, want) && (best.empty() || entry < best)) best = entry;
  }
  ::closedir(d);
  return best;
}

// "*" any run of characters, "?" exactly one, letter case ignored; both
// sides are upper-cased UTF-16.
bool WildcardMatch(std::u16string_view pat, std::u16string_view name) {
  // Only the latest star is remembered. On a mismatch it swallows one more character and matching
  // resumes just after it. For "A*B" against "AXBYB" the first B matches too early, Y fails, and
  // the star grows until the last B fits.
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == u'?' || pat[p] == name[n])) {
      ++p, ++n;
    } else if (p < pat.size() && pat[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == u'*') ++p;
  // Stars left at the end match nothing, so "AB*" accepts "AB"; any other leftover pattern
  // character means the name was too short.
  return p == pat.size();
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t w = io::Write(fd, data, size);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the data, so the loop moves on by what was accepted and sends
    // the rest.
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

// Expects '/' separators, as Resolve produces. A bare name gives "." and "/x" gives "/", so the
// result can always be opened as a folder.
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes a rename or a new entry durable: syncs the folder that holds it.
void SyncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Syncing the folder is best effort: no result is returned, because the rename before it has
  // already taken effect.
  if (fd < 0) return;
  io::Fsync(fd);
  ::close(fd);
}

// A new, empty temporary file beside `target`; returns its descriptor and
// path, -1 on failure.
int CreateTempBeside(const std::string& target, std::string* tempPath) {
  // The temporary file shares the target's folder so that the later rename stays within one file
  // system. mkstemp fills in the X characters in place. The caller must close the descriptor and
  // rename or unlink the file.
  std::string tmpl = Join(ParentOf(target), "." + BaseName(target) + ".tmp-XXXXXX");
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  *tempPath = tmpl;
  return fd;
}

mode_t DefaultFileMode() {
  // The mask can be read only by setting it, so the next call puts it back. A mask of 022 gives
  // mode 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Renames without replacing an existing target.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (io::RenameNoReplace(from.c_str(), to.c_str()) == 0) return true;
  // Only these two codes lead to the fallback. Others, such as EEXIST or EXDEV, go back with errno
  // intact, and MoveFile depends on that to choose copying.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: a hard link fails when the
  // target exists, then the old name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Copies a regular file to a temporary file in the target's folder, syncs
// it, then gives it the target name (never replacing an existing file).
bool CopyFileDurably(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  std::string temp;
  int out = CreateTempBeside(to, &temp);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[1 << 16];
  for (;;) {
    ssize_t r = io::Read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    // A read error and the end of the file both leave the loop; only the error clears ok.
    if (r < 0) ok = false;
    if (r <= 0) break;
    if (!WriteAll(out, buf, static_cast<size_t>(r))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // mkstemp creates the file readable and writable by its owner alone, so the source's permission
  // bits are copied over.
  ok = ok && ::fchmod(out, st.st_mode & 07777) == 0;
  // The data must reach the disk before the file gets its final name, or a crash could leave that
  // name on incomplete content.
  ok = ok && io::Fsync(out) == 0;
  // close stands on the left so that it runs even after an earlier failure, and its own error
  // counts too.
  ok = ::close(out) == 0 && ok;
  ok = ok && RenameNoReplace(temp, to);
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolder(ParentOf(to));
  return true;
}

}  // namespace

// Walks the path from the left, looking each component up in the folder already resolved. With
// "data/index.cat" on disk, "DATA\Index.cat" gives exactly that, while "DATA\New\X.txt" gives
// "data/New/X.txt" if "New" is absent.
std::string Resolve(std::string_view path) {
  Split s = SplitPath(path);
  std::string out = s.absolute ? "/" : "";
  bool missing = false;
  for (const std::string& part : s.parts) {
    std::string name = part;
    // Nothing can exist below a missing component, so the search stops there and the rest is kept
    // as typed.
    if (!missing && part != "." && part != "..") {
      std::string found = FindEntry(out, part);
      if (found.empty())
        missing = true;
      else
        name = found;
    }
    out = Join(out, name);
  }
  if (s.trailingSeparator && !out.empty() && out.back() != '/') out += '/';
  return out;
}

bool Exists(std::string_view path) {
  if (path.empty()) return false;
  struct stat st;
  // stat follows links, so a link whose target is gone does not count as existing here.
  return ::stat(Resolve(path).c_str(), &st) == 0;
}

bool IsFile(std::string_view path) {
  if (path.empty()) return false;
  struct stat st;
  return ::stat(Resolve(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(std::string_view path) {
  if (path.empty()) return false;
  struct stat st;
  return ::stat(Resolve(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectories(std::string_view path) {
  if (path.empty()) return false;
  std::string resolved = Resolve(path);
  // The resolved path is split, not the given one, so existing folders are reused in their on-disk
  // spelling instead of gaining a twin in another case.
  Split s = SplitPath(resolved);
  std::string cur = s.absolute ? "/" : "";
  for (const std::string& part : s.parts) {
    cur = Join(cur, part);
    // EEXIST is also what mkdir reports when a plain file has the name, so the stat at the end
    // confirms that the result is a folder.
    if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ListFiles(std::string_view pattern) {
  std::vector<std::string> out;
  size_t cut = pattern.find_last_of("\\/");
  // The folder text is kept as typed for the results, while its resolved form is used for access:
  // "DATA\*.idx" can return "DATA\a.idx" from a folder named "data".
  std::string folderText =
      cut == std::string_view::npos ? std::string() : std::string(pattern.substr(0, cut + 1));
  std::string namePattern(cut == std::string_view::npos ? pattern : pattern.substr(cut + 1));
  if (namePattern.empty()) return out;
  std::string folder = folderText.empty() ? std::string() : Resolve(folderText);
  // "*.*" is Windows' way of saying every file, names without a dot too.
  bool all = namePattern == "*.*" || namePattern == "*";
  std::u16string pat = UpperUtf16(namePattern);
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return out;
  std::vector<std::pair<std::u16string, std::string>> found;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::u16string upper = UpperUtf16(name);
    if (!all && !WildcardMatch(pat, upper)) continue;
    struct stat st;
    // The type is checked through links, so a link to a regular file is listed. An entry that
    // vanishes during the scan is skipped.
    if (::stat(Join(folder, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found.emplace_back(std::move(upper), std::move(name));
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  out.reserve(found.size());
  for (auto& f : found) out.push_back(folderText + f.second);
  return out;
}

bool MoveFile(std::string_view from, std::string_view to) {
  if (from.empty() || to.empty()) return false;
  std::string src = Resolve(from);
  std::string dst = Resolve(to);
  struct stat s1, s2;
  // lstat looks at the link itself, since a rename moves the link and not what it points to.
  if (::lstat(src.c_str(), &s1) != 0) return false;
  if (::lstat(dst.c_str(), &s2) == 0) {
    // The target resolves to the source itself: a change of letter case
    // only, which Windows allows. Rename to the name exactly as given.
    Split given = SplitPath(to);
    // Matching device and inode are not enough, because two hard links share them. The folder must
    // also be the same and the names may differ only in case; anything else is an existing target.
    if (s1.st_dev != s2.st_dev || s1.st_ino != s2.st_ino || given.parts.empty() ||
        ParentOf(src) != ParentOf(dst) ||
        !NameEqualNoCase(BaseName(src), UpperUtf16(BaseName(dst))))
      return false;
    // Resolve turned the new name back into the old spelling, so the wanted one comes from the
    // argument: for "a.txt" moved to "A.txt", dst is "a.txt" and this is "A.txt".
    std::string literal = Join(ParentOf(dst), given.parts.back());
    if (literal == src) return true;
    if (io::Rename(src.c_str(), literal.c_str()) != 0) return false;
    SyncFolder(ParentOf(literal));
    return true;
  }
  if (RenameNoReplace(src, dst)) {
    SyncFolder(ParentOf(dst));
    return true;
  }
  // errno still comes from RenameNoReplace, so no call may be placed in between. Only a move
  // between file systems goes on to copy.
  if (errno != EXDEV) return false;
  if (!CopyFileDurably(src, dst)) return false;
  // The source goes only after the copy is synced and named. If this unlink fails, both files
  // exist and the caller gets false.
  if (::unlink(src.c_str()) != 0) return false;
  SyncFolder(ParentOf(src));
  return true;
}

bool DeleteFile(std::string_view path) {
  if (path.empty()) return false;
  return ::unlink(Resolve(path).c_str()) == 0;
}

bool ReadFile(std::string_view path, std::string* bytes) {
  if (!bytes || path.empty()) return false;
  int fd = ::open(Resolve(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // A folder can be opened for reading but not read as a file, so it is turned away here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // Content is gathered locally and handed over at the end, so a failed read leaves the caller's
  // string as it was.
  std::string data;
  // The size is only a hint for the reservation. The loop reads until the end, so a file that
  // grows meanwhile is still read.
  if (S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t r = io::Read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ::close(fd);
      return false;
    }
    if (r == 0) break;
    data.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  *bytes = std::move(data);
  return true;
}

bool ReadLines(std::string_view path, std::vector<std::string>* lines) {
  if (!lines) return false;
  std::string data;
  if (!ReadFile(path, &data)) return false;
  std::vector<std::string> out;
  size_t start = 0;
  // "a\r\n\nb" gives "a", "" and "b". A final newline adds no empty line, because start then
  // equals the size, and an empty file gives no lines.
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    size_t end = nl == std::string::npos ? data.size() : nl;
    size_t len = end - start;
    // The length test keeps an empty line from looking at a character before its own start, which
    // for the first line would lie outside the data.
    if (len > 0 && data[end - 1] == '\r') --len;
    out.emplace_back(data, start, len);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  *lines = std::move(out);
  return true;
}

bool WriteFileAtomic(std::string_view path, std::string_view bytes) {
  if (path.empty()) return false;
  std::string target = Resolve(path);
  // A trailing separator names a folder and would leave no base name for the temporary file.
  if (!target.empty() && target.back() == '/') return false;
  struct stat st;
  // Replacing a file puts a new one in its place, so the old permission bits are carried over; a
  // new file gets the usual mode under the umask.
  mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : DefaultFileMode();
  std::string temp;
  int fd = CreateTempBeside(target, &temp);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  ok = ok && ::fchmod(fd, mode) == 0;
  ok = ok && io::Fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  // Unlike in MoveFile, the rename may replace the target. It comes after the sync, and until it
  // succeeds the old content is untouched.
  ok = ok && io::Rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolder(ParentOf(target));
  return true;
}

}  // namespace qx::fs
