// Shared pieces of the fuzz targets (fuzz/*_fuzz.cc).
//
// A target is one file NAME_fuzz.cc defining LLVMFuzzerTestOneInput (and,
// when it needs set-up, LLVMFuzzerInitialize). fuzz/CMakeLists.txt builds
// every such file twice: as a libFuzzer binary NAME_fuzz in clang trees
// configured with QX_FUZZ=ON, and in every tree as NAME_replay, which feeds
// each file of fuzz/corpus/NAME and fuzz/regressions/NAME to the same
// function (registered with CTest as fuzz_NAME). See docs/fuzzing.md.
//
// A target never returns a failure for bad input: any bytes must end in a
// result, never in a crash, a sanitizer report, a leak or an abort. Checks
// that a decoded value behaves as the code promises call Require, which
// aborts (the fuzzer keeps the input as a crasher).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace qx::fuzz {

// Aborts with a message when a promise of the code under test is broken.
inline void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: broken promise: %s\n", what);
  std::abort();
}

// Reads typed values off the front of the fuzz bytes; past the end every
// read gives zeros / empty strings, so a target never runs out of input.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t Dword() { return Word() | (static_cast<uint32_t>(Word()) << 16); }
  // A value in [0, n) (0 when n is 0).
  uint32_t Below(uint32_t n) { return n ? Dword() % n : 0; }
  // Up to `max` bytes: a length byte, then the bytes (cut at the end).
  std::string Text(size_t max = 255) {
    size_t n = Byte();
    if (n > max) n = max;
    if (n > left()) n = left();
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }
  // Bytes up to the next `sep` byte (not included) or the end.
  std::string Until(uint8_t sep) {
    const uint8_t* q = p_;
    while (q < end_ && *q != sep) ++q;
    std::string s(reinterpret_cast<const char*>(p_), static_cast<size_t>(q - p_));
    p_ = q < end_ ? q + 1 : q;
    return s;
  }
  // Everything left.
  std::string Rest() {
    std::string s(reinterpret_cast<const char*>(p_), left());
    p_ = end_;
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// A folder of the process's own under the temporary directory, made once
// and removed at exit: targets that need files write them there.
const std::string& WorkDir();

// Points QX_REGISTRY at a fresh registry file in WorkDir() and registers
// the QXZipUnzip module found beside the running binary (or in
// QX_MODULE_DIR), so CoCreateInstance finds the component. Aborts when the
// module cannot be registered: a target that needs it would test nothing.
void RegisterZipComponent();

// Writes bytes to a file (created or replaced); false on failure.
bool WriteFile(const std::string& path, std::string_view bytes);

}  // namespace qx::fuzz
