// Global-memory blocks with the Windows semantics the system relies on.
// Every block is fixed: its handle is its address, so GlobalLock returns the
// handle itself. Blocks are zero-filled when GMEM_ZEROINIT is given. The
// allocator keeps process-wide counts of the blocks and bytes it holds, read
// by tests (leaks) and by the index manager's memory figures.
// Implemented by the platform library qx_memory; thread-safe; C linkage.
#pragma once

#include <qx/com.h>

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

QX_EXTERN_C_BEGIN
// Null when the memory cannot be had. A block of 0 bytes is a valid block.
QX_API HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
// Returns null on success, the handle itself when it is not a live block.
QX_API HGLOBAL GlobalFree(HGLOBAL block);
QX_API void* GlobalLock(HGLOBAL block);   // null for a null or unknown handle
QX_API BOOL GlobalUnlock(HGLOBAL block);  // FALSE once the lock count is 0
QX_API size_t GlobalSize(HGLOBAL block);  // 0 for a null or unknown handle
// Resizes keeping the content (new bytes zero when GMEM_ZEROINIT); may move.
QX_API HGLOBAL GlobalReAlloc(HGLOBAL block, size_t bytes, UINT flags);
QX_EXTERN_C_END

#ifdef __cplusplus
namespace qx::memory {
QX_API size_t BlocksHeld();  // live blocks of the whole process
QX_API size_t BytesHeld();   // their sizes, summed

// Fault injection, for tests: the nth GlobalAlloc or GlobalReAlloc call
// from now (1: the next one), in any thread, fails as when memory runs out
// (null; a block given to GlobalReAlloc stays valid); the calls after it
// succeed again. 0 disarms. AllocationFailed() tells whether the armed
// failure has happened since the last FailNthAllocation. See
// docs/fault-injection.md.
QX_API void FailNthAllocation(uint64_t n);
QX_API bool AllocationFailed();
}  // namespace qx::memory
#endif
