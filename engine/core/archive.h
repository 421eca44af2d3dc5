// Archives: the byte encodings of every catalogue stream (little-endian, no
// padding, no header). See docs/archive-encodings.md.
//
//   32-bit number  4 bytes
//   count          16-bit value when below 0xFFFF, else 0xFFFF then 32 bits
//   string         length then bytes, no terminator: 1-byte length below
//                  0xFF; else 0xFF + 16-bit length below 0xFFFE; else 0xFF,
//                  0xFFFF, 32-bit length. 0xFF 0xFFFE marks a wide string
//                  (never written; read as failure).
//   string array   count, then each string
//   word array     count, then each 16-bit word
//
// ArchiveReader reads from memory it does not own and never reads past the
// end: a read beyond the end fails, leaves the output unchanged, and makes
// the reader fail every later read too (sticky status, see ok()).
// ArchiveWriter appends to a growable buffer; nothing is ever dropped while
// memory lasts. When the buffer cannot grow, the writer fails: that write
// and every later one append nothing, and ok() stays false (sticky, like
// the reader), so a caller checks once at the end. No write throws.
#pragma once

#include <qx/com.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::engine {

class QX_API ArchiveReader {
 public:
  ArchiveReader(const void* data, size_t size);

  bool ReadBytes(void* out, size_t n);
  bool ReadByte(BYTE* v);
  bool ReadWord(WORD* v);
  bool ReadLong(int32_t* v);
  bool ReadDword(DWORD* v);
  bool ReadCount(DWORD* v);
  bool ReadString(std::string* s);                    // 8-bit characters
  bool ReadStringArray(std::vector<std::string>* a);  // appends nothing on failure
  bool ReadWordArray(std::vector<WORD>* a);

  bool ok() const { return ok_; }
  // True once a read failed because memory could not be had (not because
  // the bytes are damaged): a caller must not take what it read for the
  // stream's whole content.
  bool outOfMemory() const { return outOfMemory_; }
  bool AtEnd() const { return pos_ == size_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  const BYTE* current() const { return data_ + pos_; }

 private:
  bool Take(size_t n, const BYTE** p);
  const BYTE* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
  bool outOfMemory_ = false;
};

class QX_API ArchiveWriter {
 public:
  void WriteBytes(const void* p, size_t n);
  void WriteByte(BYTE v);
  void WriteWord(WORD v);
  void WriteLong(int32_t v);
  void WriteDword(DWORD v);
  void WriteCount(DWORD v);
  void WriteString(std::string_view s);
  void WriteStringArray(const std::vector<std::string>& a);
  void WriteWordArray(const std::vector<WORD>& a);

  const std::string& bytes() const { return buf_; }
  std::string& bytes() { return buf_; }
  size_t size() const { return buf_.size(); }
  // False once a write could not get the memory it needed.
  bool ok() const { return ok_; }
  // Reserves room for n bytes in all; false (and the writer failed) when
  // the memory cannot be had.
  bool Reserve(size_t n);

 private:
  std::string buf_;
  bool ok_ = true;
};

}  // namespace qx::engine
