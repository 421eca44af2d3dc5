// libFuzzer target for the ZIP reader: any bytes must end in a status, never
// in a crash, an out-of-bounds read or an expansion to unchecked bytes; and
// any bytes must come back unchanged through Compress and Expand.
// The codec library alone; zip_fuzz drives the same bytes through the
// component.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zip/zipcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  std::vector<uint8_t> out;
  qx::zip::Member m;
  if (qx::zip::Locate(in, 1 << 24, &m) == qx::zip::Status::kOk) {
    if (qx::zip::Expand(in, 1 << 24, &out) == qx::zip::Status::kOk && out.size() != m.expanded_size)
      std::abort();
  }
  std::vector<uint8_t> zip, back;
  if (qx::zip::Compress(in, 1, &zip) != qx::zip::Status::kOk) std::abort();
  if (qx::zip::Expand(zip, &back) != qx::zip::Status::kOk ||
      back != std::vector<uint8_t>(in.begin(), in.end()))
    std::abort();
  return 0;
}
