// OLE structured storage on the Compound File Binary format: root storages
// are compound files (version 3 written; versions 3 and 4 read), holding
// sub-storages and streams. Semantics are those of the Windows API: STGM
// flags, share modes enforced within the process and across processes, the
// STG_E_ codes. File names go through the file-system layer, so "\" and "/"
// both separate and letter case is ignored when an existing file is opened.
// Implemented by the platform library qx_storage (C linkage); the
// interfaces are declared for C++ and for C as in <qx/com.h>.
#pragma once

#include <qx/com.h>

typedef OLECHAR** SNB;

// ---- Codes -------------------------------------------------------------------
#define STG_E_INVALIDFUNCTION QX_HR(0x80030001)
#define STG_E_FILENOTFOUND QX_HR(0x80030002)
#define STG_E_PATHNOTFOUND QX_HR(0x80030003)
#define STG_E_TOOMANYOPENFILES QX_HR(0x80030004)
#define STG_E_ACCESSDENIED QX_HR(0x80030005)
#define STG_E_INVALIDHANDLE QX_HR(0x80030006)
#define STG_E_INSUFFICIENTMEMORY QX_HR(0x80030008)
#define STG_E_INVALIDPOINTER QX_HR(0x80030009)
#define STG_E_NOMOREFILES QX_HR(0x80030012)
#define STG_E_DISKISWRITEPROTECTED QX_HR(0x80030013)
#define STG_E_SEEKERROR QX_HR(0x80030019)
#define STG_E_WRITEFAULT QX_HR(0x8003001D)
#define STG_E_READFAULT QX_HR(0x8003001E)
#define STG_E_SHAREVIOLATION QX_HR(0x80030020)
#define STG_E_LOCKVIOLATION QX_HR(0x80030021)
#define STG_E_FILEALREADYEXISTS QX_HR(0x80030050)
#define STG_E_INVALIDPARAMETER QX_HR(0x80030057)
#define STG_E_MEDIUMFULL QX_HR(0x80030070)
#define STG_E_ABNORMALAPIEXIT QX_HR(0x800300FA)
#define STG_E_INVALIDHEADER QX_HR(0x800300FB)
#define STG_E_INVALIDNAME QX_HR(0x800300FC)
#define STG_E_UNKNOWN QX_HR(0x800300FD)
#define STG_E_UNIMPLEMENTEDFUNCTION QX_HR(0x800300FE)
#define STG_E_INVALIDFLAG QX_HR(0x800300FF)
#define STG_E_INUSE QX_HR(0x80030100)
#define STG_E_NOTCURRENT QX_HR(0x80030101)
#define STG_E_REVERTED QX_HR(0x80030102)
#define STG_E_CANTSAVE QX_HR(0x80030103)
#define STG_E_OLDFORMAT QX_HR(0x80030104)
#define STG_E_OLDDLL QX_HR(0x80030105)
#define STG_E_SHAREREQUIRED QX_HR(0x80030106)
#define STG_E_NOTFILEBASEDSTORAGE QX_HR(0x80030107)
#define STG_E_EXTANTMARSHALLINGS QX_HR(0x80030108)
#define STG_E_DOCFILECORRUPT QX_HR(0x80030109)
#define STG_E_DOCFILETOOLARGE QX_HR(0x80030111)

// ---- Flags -------------------------------------------------------------------
#define STGM_DIRECT 0x00000000
#define STGM_TRANSACTED 0x00010000
#define STGM_SIMPLE 0x08000000
#define STGM_READ 0x00000000
#define STGM_WRITE 0x00000001
#define STGM_READWRITE 0x00000002
#define STGM_SHARE_DENY_NONE 0x00000040
#define STGM_SHARE_DENY_READ 0x00000030
#define STGM_SHARE_DENY_WRITE 0x00000020
#define STGM_SHARE_EXCLUSIVE 0x00000010
#define STGM_PRIORITY 0x00040000
#define STGM_DELETEONRELEASE 0x04000000
#define STGM_NOSCRATCH 0x00100000
#define STGM_CREATE 0x00001000
#define STGM_CONVERT 0x00020000
#define STGM_FAILIFTHERE 0x00000000
#define STGM_NOSNAPSHOT 0x00200000
#define STGM_DIRECT_SWMR 0x00400000

enum STGMOVE { STGMOVE_MOVE = 0, STGMOVE_COPY = 1 };
enum STGTY { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
enum STREAM_SEEK { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STATFLAG { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };
enum STGC {
  STGC_DEFAULT = 0,
  STGC_OVERWRITE = 1,
  STGC_ONLYIFCURRENT = 2,
  STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4,
  STGC_CONSOLIDATE = 8
};

// What Stat and EnumElements report. pwcsName is CoTaskMemAlloc'ed (the
// caller frees it) unless STATFLAG_NONAME was given.
typedef struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;  // STGTY
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
} STATSTG;

// ---- Interfaces ----------------------------------------------------------------
QX_GUID_CONST(IID, IID_IStorage) = QX_OLE_GUID(0x0000000B);
QX_GUID_CONST(IID, IID_IStream) = QX_OLE_GUID(0x0000000C);
QX_GUID_CONST(IID, IID_IEnumSTATSTG) = QX_OLE_GUID(0x0000000D);
// {0C733A30-2A1C-11CE-ADE5-00AA0044773D}
QX_GUID_CONST(IID, IID_ISequentialStream) = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};

typedef struct ISequentialStream ISequentialStream;
typedef struct IStream IStream;
typedef struct IEnumSTATSTG IEnumSTATSTG;

#ifdef __cplusplus

struct ISequentialStream : IUnknown {
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* cbRead) = 0;
  virtual HRESULT Write(const void* pv, ULONG cb, ULONG* cbWritten) = 0;
};

struct IStream : ISequentialStream {
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
  virtual HRESULT CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* cbRead,
                         ULARGE_INTEGER* cbWritten) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
  virtual HRESULT Stat(STATSTG* statstg, DWORD flag) = 0;
  virtual HRESULT Clone(IStream** ppstm) = 0;
};

struct IEnumSTATSTG : IUnknown {
  virtual HRESULT Next(ULONG celt, STATSTG* rgelt, ULONG* celtFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumSTATSTG** ppenum) = 0;
};

struct IStorage : IUnknown {
  virtual HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                               IStream** ppstm) = 0;
  virtual HRESULT OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2,
                             IStream** ppstm) = 0;
  virtual HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1,
                                DWORD reserved2, IStorage** ppstg) = 0;
  virtual HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                              DWORD reserved, IStorage** ppstg) = 0;
  virtual HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude,
                         IStorage* dest) = 0;
  virtual HRESULT MoveElementTo(const OLECHAR* name, IStorage* dest, const OLECHAR* newName,
                                DWORD flags) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                               IEnumSTATSTG** ppenum) = 0;
  virtual HRESULT DestroyElement(const OLECHAR* name) = 0;
  virtual HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) = 0;
  virtual HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* ctime,
                                  const FILETIME* atime, const FILETIME* mtime) = 0;
  virtual HRESULT SetClass(REFCLSID clsid) = 0;
  virtual HRESULT SetStateBits(DWORD stateBits, DWORD mask) = 0;
  virtual HRESULT Stat(STATSTG* statstg, DWORD flag) = 0;
};
#else
#define QX_ISEQUENTIALSTREAM_SLOTS(T)                                   \
  QX_IUNKNOWN_SLOTS(T)                                                  \
  HRESULT (*Read)(T * This, void* pv, ULONG cb, ULONG* cbRead);         \
  HRESULT (*Write)(T * This, const void* pv, ULONG cb, ULONG* cbWritten);
#define QX_ISTREAM_SLOTS(T)                                                                  \
  QX_ISEQUENTIALSTREAM_SLOTS(T)                                                              \
  HRESULT (*Seek)(T * This, LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER * newPosition); \
  HRESULT (*SetSize)(T * This, ULARGE_INTEGER newSize);                                      \
  HRESULT (*CopyTo)(T * This, IStream * dest, ULARGE_INTEGER cb, ULARGE_INTEGER * cbRead,     \
                    ULARGE_INTEGER * cbWritten);                                             \
  HRESULT (*Commit)(T * This, DWORD flags);                                                  \
  HRESULT (*Revert)(T * This);                                                               \
  HRESULT (*LockRegion)(T * This, ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType); \
  HRESULT (*UnlockRegion)(T * This, ULARGE_INTEGER offset, ULARGE_INTEGER cb,                \
                          DWORD lockType);                                                   \
  HRESULT (*Stat)(T * This, STATSTG * statstg, DWORD flag);                                  \
  HRESULT (*Clone)(T * This, IStream * *ppstm);
#define QX_IENUMSTATSTG_SLOTS(T)                                              \
  QX_IUNKNOWN_SLOTS(T)                                                        \
  HRESULT (*Next)(T * This, ULONG celt, STATSTG * rgelt, ULONG * celtFetched); \
  HRESULT (*Skip)(T * This, ULONG celt);                                      \
  HRESULT (*Reset)(T * This);                                                 \
  HRESULT (*Clone)(T * This, IEnumSTATSTG * *ppenum);
#define QX_ISTORAGE_SLOTS(T)                                                                   \
  QX_IUNKNOWN_SLOTS(T)                                                                         \
  HRESULT (*CreateStream)(T * This, const OLECHAR* name, DWORD mode, DWORD reserved1,          \
                          DWORD reserved2, IStream** ppstm);                                   \
  HRESULT (*OpenStream)(T * This, const OLECHAR* name, void* reserved1, DWORD mode,            \
                        DWORD reserved2, IStream** ppstm);                                     \
  HRESULT (*CreateStorage)(T * This, const OLECHAR* name, DWORD mode, DWORD reserved1,         \
                           DWORD reserved2, IStorage** ppstg);                                 \
  HRESULT (*OpenStorage)(T * This, const OLECHAR* name, IStorage* priority, DWORD mode,        \
                         SNB exclude, DWORD reserved, IStorage** ppstg);                       \
  HRESULT (*CopyTo)(T * This, DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude,      \
                    IStorage* dest);                                                           \
  HRESULT (*MoveElementTo)(T * This, const OLECHAR* name, IStorage* dest,                      \
                           const OLECHAR* newName, DWORD flags);                               \
  HRESULT (*Commit)(T * This, DWORD flags);                                                    \
  HRESULT (*Revert)(T * This);                                                                 \
  HRESULT (*EnumElements)(T * This, DWORD reserved1, void* reserved2, DWORD reserved3,         \
                          IEnumSTATSTG** ppenum);                                              \
  HRESULT (*DestroyElement)(T * This, const OLECHAR* name);                                    \
  HRESULT (*RenameElement)(T * This, const OLECHAR* oldName, const OLECHAR* newName);          \
  HRESULT (*SetElementTimes)(T * This, const OLECHAR* name, const FILETIME* ctime,             \
                             const FILETIME* atime, const FILETIME* mtime);                    \
  HRESULT (*SetClass)(T * This, REFCLSID clsid);                                               \
  HRESULT (*SetStateBits)(T * This, DWORD stateBits, DWORD mask);                              \
  HRESULT (*Stat)(T * This, STATSTG * statstg, DWORD flag);

QX_C_INTERFACE(ISequentialStream, QX_ISEQUENTIALSTREAM_SLOTS)
QX_C_INTERFACE(IStream, QX_ISTREAM_SLOTS)
QX_C_INTERFACE(IEnumSTATSTG, QX_IENUMSTATSTG_SLOTS)
QX_C_INTERFACE(IStorage, QX_ISTORAGE_SLOTS)
#endif

// Root storages. Direct mode only: STGM_TRANSACTED (and STGM_SIMPLE,
// STGM_PRIORITY) are accepted and work as direct mode, so every change is in
// the file once Commit returns or the root is released; Revert does nothing.
// Share modes (STGM_SHARE_*) are enforced within the process and across
// processes (STG_E_SHAREVIOLATION); an opener with write access always
// denies write to other openers. A missing share flag means DENY_NONE.
// Child elements must be opened STGM_SHARE_EXCLUSIVE (else
// STG_E_INVALIDFLAG), and only once at a time (else STG_E_ACCESSDENIED).
// Element names are 1 to 31 characters without / \ : !, compared ignoring
// letter case. A file that is not a compound file gives
// STG_E_FILEALREADYEXISTS, as on Windows; a damaged one STG_E_INVALIDHEADER
// or STG_E_DOCFILECORRUPT. Objects are reference counted; every object keeps
// the file open, so children stay usable after their parent is released.
//
// Creates a compound file (STGM_CREATE replaces an existing one; without it
// an existing file gives STG_E_FILEALREADYEXISTS). A null name makes a
// temporary file deleted on release. Needs write access (else
// STG_E_INVALIDFLAG).
QX_EXTERN_C_BEGIN
QX_API HRESULT StgCreateDocfile(const OLECHAR* name, DWORD mode, DWORD reserved,
                                IStorage** ppstg);
QX_API HRESULT StgOpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                              DWORD reserved, IStorage** ppstg);
// S_OK for a compound file, S_FALSE for another file, STG_E_FILENOTFOUND.
QX_API HRESULT StgIsStorageFile(const OLECHAR* name);
QX_EXTERN_C_END
