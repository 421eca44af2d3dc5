// The files of the search page (tools/serve/page/), built into the binary:
// the build turns each into bytes of a generated source (embed.cmake), so
// the server reads nothing from disk and needs no build step of its own.
#pragma once

#include <cstddef>
#include <string_view>

namespace qx::serve {

struct Asset {
  const char* path;  // "/index.html"
  const char* type;  // "text/html; charset=utf-8"
  const unsigned char* data;
  size_t size;
};

// The page file served at `path`, or null.
const Asset* FindAsset(std::string_view path);

}  // namespace qx::serve
