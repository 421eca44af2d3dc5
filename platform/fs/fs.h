// Windows path strings on the Linux file system. Paths are UTF-8 (convert
// Windows-1252 text with qx::text first). "\" and "/" both separate and
// repeated separators collapse. Each component of an existing path is
// resolved ignoring letter case, as on Windows: "INDEX.CAT", "Index.cat" and
// "index.cat" name one file; creating a file whose name differs only in case
// from an existing one opens that one.
// Implemented by the platform library qx_fs.
#pragma once

#include <qx/com.h>

#include <string>
#include <string_view>
#include <vector>

namespace qx::fs {

// The Linux path that a Windows path names: separators normalised, every
// existing component replaced by its on-disk spelling (exact match first,
// else the first case-insensitive match); the components from the first
// missing one on are kept as given. A leading separator keeps the path
// absolute; otherwise it is relative to the current directory.
QX_API std::string Resolve(std::string_view path);

QX_API bool Exists(std::string_view path);
QX_API bool IsFile(std::string_view path);
QX_API bool IsDirectory(std::string_view path);
QX_API bool CreateDirectories(std::string_view path);

// Files (not folders, no recursion) of the folder of `pattern` whose names
// match its last component ("*" and "?" wildcards, letter case ignored;
// "*.*" matches every name, as on Windows), each returned as the pattern's
// folder text followed by the on-disk name, in name order (upper-cased
// UTF-16, then bytes). A missing folder gives an empty list.
QX_API std::vector<std::string> ListFiles(std::string_view pattern);

// Rename; across file systems copy (to a temporary file beside the
// target), sync, rename, then delete the source. Fails when the target
// exists, unless it is the source itself spelled in another letter case
// (then the file takes the new spelling).
QX_API bool MoveFile(std::string_view from, std::string_view to);
QX_API bool DeleteFile(std::string_view path);
// Every line of a text file, line ends (CRLF or LF) removed, empty lines
// kept; false when the file cannot be read.
QX_API bool ReadLines(std::string_view path, std::vector<std::string>* lines);
QX_API bool ReadFile(std::string_view path, std::string* bytes);
// Writes bytes to a new file beside `path`, syncs it and renames it over
// `path`, so readers see the old or the new content, never a torn one.
QX_API bool WriteFileAtomic(std::string_view path, std::string_view bytes);

}  // namespace qx::fs
