// The stream classes of the engine: CQXFluxLecture reads one named stream of
// a storage whole into memory, expands it when it holds ZIP data (first two
// bytes "PK"), and offers the bytes as a read archive; CQXFluxEcriture
// collects what a caller serialises and, on Close, writes it compressed into
// a new stream. See docs/archive-encodings.md ("Stream opener and writer").
//
// Both take a storage the caller keeps alive for the object's life; neither
// adds a reference to it. Neither is copyable. Single-threaded use.
#pragma once

#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/storage.h>

#include <cstddef>
#include <memory>

#include "engine/core/archive.h"

class QX_API CQXFluxLecture {
 public:
  // streamName is Windows-1252 text. The stream is opened read-only and
  // exclusive, and stays open (so locked) until the opener dies.
  CQXFluxLecture(IStorage* storage, const char* streamName);
  // The same with a UTF-16 name, for callers whose names are not 8-bit.
  CQXFluxLecture(IStorage* storage, const OLECHAR* streamName);
  ~CQXFluxLecture();  // releases the stream and frees the data block
  CQXFluxLecture(const CQXFluxLecture&) = delete;
  CQXFluxLecture& operator=(const CQXFluxLecture&) = delete;

  // Read archive over the (expanded) bytes, positioned at the first byte,
  // owned by the opener. Null when the stream is missing or locked, cannot
  // be read, holds ZIP data that cannot be expanded, or expands to nothing.
  // An empty raw stream gives an archive over zero bytes.
  qx::engine::ArchiveReader* GetArchive();

  // The bytes the archive reads, owned by the opener; valid while it lives.
  const BYTE* data() const { return data_; }
  size_t size() const { return size_; }

  // Why there is or is no archive: S_OK with an archive; S_FALSE when the
  // stream held ZIP data that expanded to zero bytes (no archive, but not
  // damage); otherwise the failure (opening, reading, creating the
  // component, expanding).
  HRESULT status() const { return status_; }
  // True when the stream held ZIP data that was expanded.
  bool expanded() const { return expanded_; }

 private:
  void Open(IStorage* storage, const OLECHAR* name);

  qx::com::ComPtr<IStream> stream_;  // opened stream, released before the block is freed
  HGLOBAL block_ = nullptr;          // raw or expanded bytes, freed by the destructor
  const BYTE* data_ = nullptr;
  size_t size_ = 0;
  bool expanded_ = false;
  HRESULT status_ = E_FAIL;
  std::unique_ptr<qx::engine::ArchiveReader> archive_;
};

class QX_API CQXFluxEcriture {
 public:
  // Creates (or replaces) the stream streamName (Windows-1252) of storage,
  // read-write and exclusive. expectedSize only sizes the first buffer: the
  // serialising archive grows as needed and keeps everything written to it.
  CQXFluxEcriture(IStorage* storage, const char* streamName, DWORD expectedSize);
  CQXFluxEcriture(IStorage* storage, const OLECHAR* streamName, DWORD expectedSize);
  ~CQXFluxEcriture();  // calls Close()
  CQXFluxEcriture(const CQXFluxEcriture&) = delete;
  CQXFluxEcriture& operator=(const CQXFluxEcriture&) = delete;

  // The archive the caller serialises into, owned by the writer. It still
  // accepts data after Close, but nothing more reaches the stream.
  qx::engine::ArchiveWriter* GetArchive() { return &archive_; }

  // Compresses what was serialised, in memory, with the QXZipUnzip
  // component and writes the ZIP bytes (they begin with "PK") into the
  // stream, then releases the stream. Runs once; later calls return the
  // first result. Failures: the stream could not be created (its code), the
  // component cannot be created (a message box, nothing written), the
  // compression or the write failed.
  HRESULT Close();

 private:
  void Create(IStorage* storage, const OLECHAR* name, DWORD expectedSize);
  HRESULT WriteCompressed();

  qx::com::ComPtr<IStream> stream_;  // created stream until Close
  HRESULT createStatus_ = E_FAIL;
  bool closed_ = false;
  HRESULT closeStatus_ = E_FAIL;
  qx::engine::ArchiveWriter archive_;
};
