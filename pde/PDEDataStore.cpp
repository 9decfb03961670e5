#include "pde/PDEDataStore.h"

#include <climits>
#include <cstring>

#include "files/KEFileAPI.h"
#include "files/KEFileStream.h"
#include "files/KEFileSysAPI.h"
#include "files/KEIOStmFormat.h"
#include "include/KEErrors.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr int32_t kFileBuffer = 4096;

// Memory readers and the memory block take 31-bit lengths.
void RequireMemorySize(uint64_t size) {
    if (size > static_cast<uint64_t>(INT32_MAX)) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
}

// The reader of a memory store holds a reference on it until it dies.
void DropStore(void* clientData, const void*) { static_cast<PDEDataStoreRec*>(clientData)->Release(); }

// A reader over size bytes at data (which need not stay alive).
void ReaderOver(KEIOStmPtr* out, const void* data, uint64_t size) {
    RequireMemorySize(size);
    KEIOStmNewMemoryReader(*out, data, static_cast<int32_t>(size), nullptr, nullptr);
}

}  // namespace

void PDEDataStoreRec::AllocateMemory(uint64_t size) {
    RequireMemorySize(size);
    // One byte at least, so that an empty store still has an address.
    memory = static_cast<uint8_t*>(KEMemCallocOrRaise(1, size ? size : 1));
    length = size;
}

void PDEDataStoreRec::Clear() noexcept {
    KEMemFree(memory);
    memory = nullptr;
    if (file) {
        KECatchRaise([&] { KEFileCloseAndRemove(file); });
        file = nullptr;
    }
    source = KEIOStmPtr();
}

PDEDataStoreRec::PDEDataStoreRec(uint64_t size) { AllocateMemory(size); }

PDEDataStoreRec::PDEDataStoreRec(const void* bytes, uint64_t size, bool keepInMemory) {
    if (size < kPDEDataStoreSpill || keepInMemory) {
        AllocateMemory(size);
        if (bytes && size) std::memcpy(memory, bytes, size);
        return;
    }
    const KEErrorCode raised = KECatchRaise([&] {
        if (bytes) {
            KEIOStmPtr reader;
            ReaderOver(&reader, bytes, size);
            Spill(reader, size);
        } else {
            // Zeros, written through a zeroed block of the file buffer's size.
            PDEDataStoreRec zeros(static_cast<uint64_t>(kFileBuffer));
            Spill(KEIOStmPtr(), 0);
            KEIOStmPtr writer;
            KEIOStmNewFileWriter(writer, file, kFileBuffer);
            for (uint64_t done = 0; done < size;) {
                const uint64_t n = size - done < kFileBuffer ? size - done : kFileBuffer;
                KEStmWriteBytes(writer, zeros.memory, static_cast<int64_t>(n));
                done += n;
            }
            writer->Flush();
            length = size;
        }
    });
    if (raised) {
        Clear();
        KERaiseFatal(raised);
    }
}

PDEDataStoreRec::PDEDataStoreRec(const KEIOStmPtr& from, uint64_t size, bool keepInMemory, bool keepSource) {
    if (!from) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const KEErrorCode raised = KECatchRaise([&] {
        if (size < kPDEDataStoreSpill || keepInMemory)
            FillFromStream(from, size);
        else if (keepSource) {
            source = from;
            length = size;
        } else
            Spill(from, size);
    });
    if (raised) {
        Clear();
        KERaiseFatal(raised);
    }
}

void PDEDataStoreRec::FillFromStream(const KEIOStmPtr& from, uint64_t size) {
    AllocateMemory(size);
    // The length is what the source delivered: a short source leaves no
    // uninitialised bytes behind the data.
    uint64_t done = 0;
    while (done < size) {
        const uint64_t want = size - done < (1u << 30) ? size - done : (1u << 30);
        from->Read(memory + done, static_cast<int32_t>(want));
        const int32_t got = from->GetLastCount();
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
    }
    length = done;
}

void PDEDataStoreRec::Spill(const KEIOStmPtr& from, uint64_t size) {
    // Created and opened in one step, owner-only, never through a name made
    // beforehand; the file layer encrypts temporary files of the default
    // file system with the process's key.
    KEPathName path = nullptr;
    const KEErrorCode error =
        KEFileOpenNewTemp(nullptr, nullptr,
                          KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE | KE_FILE_MODE_TEMPORARY,
                          &file, &path);
    if (path) KEFileSysReleasePathName(KEFileGetFileSys(file), path);
    if (error) {
        file = nullptr;
        KERaiseFatal(error);
    }
    if (!from) return;
    KEIOStmPtr writer;
    KEIOStmNewFileWriter(writer, file, kFileBuffer);
    const int64_t copied = KEStmCopy(size ? static_cast<int64_t>(size) : -1, from, writer);
    writer->Flush();
    length = static_cast<uint64_t>(copied);
}

PDEDataStoreRec::~PDEDataStoreRec() { Clear(); }

KEIOStmPtr PDEDataStoreRec::Open() {
    if (source) return source;
    KEIOStmPtr out;
    if (memory) {
        RequireMemorySize(length);
        AddRef();
        const KEErrorCode raised = KECatchRaise(
            [&] { KEIOStmNewMemoryReader(out, memory, static_cast<int32_t>(length), DropStore, this); });
        if (raised) {
            Release();
            KERaiseFatal(raised);
        }
        return out;
    }
    if (!file) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEIOStmNewFileReader(out, file, kFileBuffer);
    out->SeekTo(0);
    return out;
}

KEIOStmPtr PDEDataStoreRec::Open(uint64_t* lengthOut) {
    KEIOStmPtr out = Open();
    if (lengthOut) *lengthOut = length;
    return out;
}

uint8_t* PDEDataStoreRec::GetMemory(uint64_t* lengthOut) const noexcept {
    if (lengthOut) *lengthOut = length;
    return memory;
}
