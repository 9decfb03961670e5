// Open files: the handle a client holds (KEFileHandle) and the descriptor
// of the open file it points to (FileNumDesc). A descriptor owns the file
// system's file value, the file's cache, a copy of its path and its client
// sets; several handles (a file and its bounded views) can share one.
#pragma once

#include <atomic>

#include <pthread.h>
#include <cstdint>
#include <thread>

#include "include/KEFileSys.h"
#include "support/KEContainers.h"
#include "support/KEReentrantLock.h"

class KEFileSysInterface;
class FileCache;
class FileEncryptor;
class KEFileReadClient;
class KEFileWriteClient;
struct KEFileStatics;
struct FileNumDesc;

using KEFileClientProc = void (*)(uint32_t a, uint32_t b, void* clientData);

struct KEFileHandle {
    char tag[16];
    FileNumDesc* desc;
    uint8_t isView;
    uint8_t isOpen;
    uint64_t viewLength;
    uint64_t position;
    KEFileMode mode;
    int32_t reserved;
    KEFileClientProc clientProc;
    void* clientData;
};

// A read client that keeps blocks of the file in memory, the handle it
// reads through, its read flags and the one thread that uses it.
struct KEFileKeepingClient {
    KEFileReadClient* client;
    KEFile file;
    uint32_t flags;
    std::thread::id thread;
};

struct FileNumDesc {
    char tag[16];
    KEFileSysInterface* iface;
    KEPathName path;
    KEFileMode mode;
    FileCache* cache;
    int32_t openCount;
    uint64_t eof;
    uint8_t eofKnown;
    KEFileSysFile fsFile;
    bool hasFile;  // fsFile is a live value (descriptor numbers start at 0)
    char* displayName;
    uint32_t closeTime;
    uint64_t serial;
    KE_set<KEFileReadClient*> readClients;
    KE_set<KEFileWriteClient*> writeClients;
    // readClients' size, kept under lock; writers read it without the lock
    // to skip telling no one about every small write.
    std::atomic<uint32_t> readClientCount{0};
    // Read clients that keep blocks for range readers of the same handle
    // on their thread (under lock; the count is read without it).
    KE_vector<KEFileKeepingClient> keepingClients;
    std::atomic<uint32_t> keepingClientCount{0};
    KEFile primary;
    int32_t handleCount;  // handles still allocated, open or closed
    KEReentrantLock lock;
    KEFileStatics* owner;
    pthread_t thread;
};

// Internal mode bit: create the file exclusively (never through an existing
// name or link). Only the Unix file system gives it a meaning; it is not
// passed to other file systems.
constexpr KEFileMode kKEFileModeExclusive = 0x100;

// The handle behind file: raises KE_ERR_FILE_BAD_HANDLE for null, for a
// pointer that is not a live handle, and (with requireOpen) for a closed
// handle or one without a descriptor.
KEFileHandle* KEFileCheck(KEFile file, bool requireOpen = true);
// Whether file is a live handle (open or closed); no raise.
bool KEFileIsLive(KEFile file) noexcept;

// Opening. adopted, when given, is a file value the file system already
// opened for path (an exclusively created temporary file); it is taken
// instead of calling the open procedure and closed again on failure.
KEErrorCode KEFileOpenWith(KEFileSys fs, KEPathName path, KEFileMode mode, KEFile* out,
                           const KEFileSysFile* adopted = nullptr);

// A bounded read-only view: a new open handle on desc.
KEErrorCode KEFileOpenViewHandle(FileNumDesc* desc, uint64_t length, KEFile* view);

// Descriptor-level operations.
KEErrorCode KEFileDescReopen(FileNumDesc* desc, KEFileMode mode);
KEErrorCode KEFileDescRename(FileNumDesc* desc, KEPathName newPath);
uint64_t KEFileDescGetEOF(FileNumDesc* desc);
uint64_t KEFileDescSetEOF(FileNumDesc* desc, uint64_t size);
uint64_t KEFileHandleRead(KEFileHandle* handle, uint64_t offset, void* buffer, uint64_t count, uint32_t flags);
uint64_t KEFileHandleWrite(KEFileHandle* handle, uint64_t offset, const void* buffer, uint64_t count);
KEErrorCode KEFileHandleClose(KEFileHandle* handle, bool remove);
// Frees a closed handle that no client refers to, and its descriptor when
// that was its last handle and no client is left.
void KEFileMaybeFree(KEFileHandle* handle) noexcept;
// Tells the read or write clients of desc about a range, each client's own
// handle position kept as it was.
void KEFileNotifyReadClients(FileNumDesc* desc, uint64_t offset, uint64_t length);
void KEFileNotifyWriteClients(FileNumDesc* desc, uint64_t offset, uint64_t length);

// Forgets every descriptor of the registry without closing its file.
void KEFileForgetDescriptors(KEFileStatics* statics) noexcept;
