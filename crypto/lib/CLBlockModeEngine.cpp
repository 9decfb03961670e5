// The block-mode engine: ECB over a block cipher, with a mode driver that
// feeds whole blocks through the cipher and buffers partial ones.
#include <cstring>

#include "crypto/CryptoGlue.h"
#include "crypto/lib/CLCipherEngines.h"

namespace {

// Working context of the ECB driver.
struct DriverState {
    uint8_t* work;  // one block
    uint32_t blockSize;
};

// Releases just the work block and not the state, which lives in the engine's context buffer. The
// pointer is null when setup had no block size or got no memory.
void DriverDestroy(void* pointer) {
    auto* driver = static_cast<DriverState*>(pointer);
    if (driver->work) {
        explicit_bzero(driver->work, driver->blockSize);
        CryptoGlueFree(driver->work);
    }
    driver->work = nullptr;
}

int32_t DriverContextSize(uint32_t* size) {
    *size = sizeof(DriverState);
    return 0;
}

// Takes the low byte of the info word as the block size, so 16 stays 16 while 256 becomes 0. A
// missing or zero size still succeeds here; DriverProcess and DriverBlockSize then answer 11.
int32_t DriverSetup(void* pointer, const void* infoData) {
    auto* driver = static_cast<DriverState*>(pointer);
    driver->work = nullptr;
    driver->blockSize = infoData ? (*static_cast<const uint32_t*>(infoData) & 0xFF) : 0;
    if (driver->blockSize == 0) return 0;
    driver->work = static_cast<uint8_t*>(CryptoGlueAlloc(driver->blockSize));
    return driver->work ? 0 : 16;
}

int32_t DriverReinitialize(void*) { return 9; }

// Handles each block on its own through the work block, with no value carried between blocks.
// Bytes after the last whole block are ignored, so callers pass multiples of the block size.
template <bool Encrypt>
int32_t DriverProcess(void* pointer, const CLBlockCipherOps* cipher, void* cipherContext, uint8_t* out,
                      uint32_t* outLength, const uint8_t* in, uint32_t length) {
    auto* driver = static_cast<DriverState*>(pointer);
    const uint32_t size = driver->blockSize;
    uint32_t produced = 0;
    if (size == 0 || !driver->work) return 11;
    for (; length >= size; in += size, out += size, length -= size) {
        // The block is copied before any output is written, so out may equal in.
        memcpy(driver->work, in, size);
        const int32_t status = Encrypt ? cipher->encryptBlocks(cipherContext, driver->work, size)
                                       : cipher->decryptBlocks(cipherContext, driver->work, size);
        if (status != 0) return status;
        memcpy(out, driver->work, size);
        produced += size;
    }
    explicit_bzero(driver->work, size);
    *outLength = produced;
    return 0;
}

int32_t DriverFinish(void*) { return 0; }

int32_t DriverBlockSize(void* pointer, uint32_t* size) {
    const auto* driver = static_cast<const DriverState*>(pointer);
    // Init relies on this refusal: it keeps a block size of zero out of the engine, where Update
    // divides by it.
    if (driver->blockSize == 0) return 11;
    *size = driver->blockSize;
    return 0;
}

void DriverInstallDestroy(CLBuffer* buffer) { buffer->destroy = DriverDestroy; }

// The initialisers are positional and must follow the member order of CLBlockModeDriverOps. The
// two tables differ just in the direction given to DriverProcess.
const CLBlockModeDriverOps kEncryptDriver = {DriverContextSize, DriverSetup,     DriverReinitialize,
                                             DriverProcess<true>, DriverFinish, DriverBlockSize,
                                             DriverInstallDestroy};
const CLBlockModeDriverOps kDecryptDriver = {DriverContextSize, DriverSetup,      DriverReinitialize,
                                             DriverProcess<false>, DriverFinish, DriverBlockSize,
                                             DriverInstallDestroy};

// The parameter must point to a full uint32_t, the width that DriverSetup reads, although
// DriverSetup keeps just the low byte.
CLStatus SetBlockSizeWord(const CLInfoType* type, CLContext* context, const void* parameter) {
    if (!parameter) return kCLErrNullData;
    void* word = nullptr;
    const CLObjectLists lists = CLListsOf(context);
    if (CLStatus status = CLAllocCopy(lists, &word, parameter, sizeof(uint32_t)); status != kCLOk) return status;
    return CLInfoListAdd(lists, type, word);
}

const CLInfoTypeOps kBlockModeInfoOps = {SetBlockSizeWord, nullptr, CLInfoGetUnsupported};

// The cast works only while base is the first member of CLBlockModeEngine; CLBlockModeEngineCreate
// hands out the address of that member.
CLBlockModeEngine* AsBlockMode(CLEngine* engine) { return reinterpret_cast<CLBlockModeEngine*>(engine); }

// Sizes and clears the context, then lets the driver set it up. Driver statuses are small numbers
// of their own and go through CLMapMethodError before they leave the engine.
CLStatus DriverBind(CLEnginePart* part, const void*, int32_t, const CLMethod* record, CLHost*) {
    const auto* ops = static_cast<const CLBlockModeDriverOps*>(record->ops);
    uint32_t size = 0;
    if (int32_t status = ops->contextSize(&size); status != 0) return CLMapMethodError(status);
    if (CLStatus status = CLBufferResize(&part->context, size); status != kCLOk) return status;
    memset(part->context.pointer, 0, size_t(part->context.size));
    // The hook goes in before setup, so the context already has its destroy function when setup
    // allocates the work block.
    ops->installDestroy(&part->context);
    return CLMapMethodError(ops->setup(part->context.pointer, part->infoData));
}

CLStatus CipherBind(CLEnginePart* part, const void* keyData, int32_t, const CLMethod* record, CLHost*) {
    const auto* ops = static_cast<const CLBlockCipherOps*>(record->ops);
    uint32_t size = 0;
    if (int32_t status = ops->contextSize(&size); status != 0) return CLMapMethodError(status);
    if (CLStatus status = CLBufferResize(&part->context, size); status != kCLOk) return status;
    memset(part->context.pointer, 0, size_t(part->context.size));
    return CLMapMethodError(ops->setup(part->context.pointer, keyData, record));
}

// The wipe length comes from blockSize, which must therefore still be the value the buffer was
// allocated with. Init calls this before it changes blockSize.
void ReleaseBuffer(CLBlockModeEngine* engine) {
    if (engine->buffer) {
        explicit_bzero(engine->buffer, 2 * size_t(engine->blockSize));
        CryptoGlueFree(engine->buffer);
    }
    engine->buffer = nullptr;
    engine->buffered = 0;
}

// Releases what the engine holds but not the engine record itself.
void Destroy(CLEngine* base) {
    CLBlockModeEngine* engine = AsBlockMode(base);
    CLBufferFree(&engine->driver.context);
    CLBufferFree(&engine->cipher.context);
    ReleaseBuffer(engine);
}

CLStatus BlockSize(CLEngine* base, uint32_t* size) {
    *size = AsBlockMode(base)->blockSize;
    return kCLOk;
}

// Binds the cipher with the key and the driver without it, checks that both agree on the block
// size, and then starts with an empty buffer. It must succeed once before Update or Final will
// run.
CLStatus Init(CLEngine* base, CLKey* key, CLMethodList list, int32_t direction) {
    CLBlockModeEngine* engine = AsBlockMode(base);
    // Modes 4 to 7 use the cipher's encrypt direction even for decryption, while the driver keeps
    // the caller's direction. Decrypting in mode 5 selects an encrypting cipher, in mode 3 a
    // decrypting one.
    const int32_t cipherDirection =
        (direction == kCLDirectionDecrypt && engine->mode >= 4 && engine->mode <= 7) ? kCLDirectionEncrypt
                                                                                      : direction;
    if (CLStatus status = CLEngineSelectMethod(base, &engine->cipher, cipherDirection, key, 0, list); status != kCLOk)
        return status;
    uint32_t cipherBlock = 0, driverBlock = 0;
    if (int32_t status = static_cast<const CLBlockCipherOps*>(engine->cipher.methodOps)->blockSize(&cipherBlock);
        status != 0)
        return CLMapMethodError(status);
    if (CLStatus status = CLEngineSelectMethod(base, &engine->driver, direction, nullptr, 0, list); status != kCLOk)
        return status;
    const auto* driver = static_cast<const CLBlockModeDriverOps*>(engine->driver.methodOps);
    if (int32_t status = driver->blockSize(engine->driver.context.pointer, &driverBlock); status != 0)
        return CLMapMethodError(status);
    if (cipherBlock != driverBlock) return kCLErrBadPadding;
    ReleaseBuffer(engine);
    // Cleared first so that a failed allocation leaves size 0 and a null buffer, which Update and
    // Final answer with kCLErrNotInitialized.
    engine->blockSize = 0;
    // The first block collects pending input; the second receives the last decrypted block in
    // FinalBody while its padding is checked.
    engine->buffer = static_cast<uint8_t*>(CryptoGlueAlloc(2 * cipherBlock));
    if (!engine->buffer) return kCLErrNoMemory;
    engine->blockSize = cipherBlock;
    return kCLOk;
}

CLStatus EncryptInit(CLEngine* base, CLKey* key, CLMethodList list) {
    return Init(base, key, list, kCLDirectionEncrypt);
}
CLStatus DecryptInit(CLEngine* base, CLKey* key, CLMethodList list) {
    return Init(base, key, list, kCLDirectionDecrypt);
}

// Runs whole blocks through the driver.
CLStatus Process(CLBlockModeEngine* engine, uint8_t* out, const uint8_t* in, uint32_t length) {
    if (length == 0) return kCLOk;
    const auto* driver = static_cast<const CLBlockModeDriverOps*>(engine->driver.methodOps);
    uint32_t produced = 0;
    return CLMapMethodError(driver->process(engine->driver.context.pointer,
                                            static_cast<const CLBlockCipherOps*>(engine->cipher.methodOps),
                                            engine->cipher.context.pointer, out, &produced, in, length));
}

// Joins the buffered bytes with the new input, sends out the whole blocks and keeps the rest. At
// most one block stays buffered between calls. When bytes are buffered, out must not overlap in,
// because the output then runs ahead of the input still to be read.
CLStatus Update(CLEngine* base, uint8_t* out, uint32_t* outLength, uint32_t capacity, const uint8_t* in,
                uint32_t length, bool encrypt) {
    CLBlockModeEngine* engine = AsBlockMode(base);
    if (!engine->buffer || !engine->driver.methodOps || !engine->cipher.methodOps) return kCLErrNotInitialized;
    const uint32_t size = engine->blockSize;
    // This setting bypasses the buffer, so Final has nothing to write. The capacity is compared
    // with the full input length, not with the rounded one.
    if (engine->padding == 2) {
        if (capacity < length) return kCLErrOutputTooSmall;
        *outLength = length - length % size;
        return Process(engine, out, in, length);
    }
    // Added in 64 bits, since the buffered count plus a length near the 32-bit limit would wrap.
    const uint64_t total = uint64_t(engine->buffered) + length;
    const bool holdBack = !encrypt && engine->padding == 1;
    // Decryption with padding keeps back the last full block, as it may be the one with the
    // padding. With 16-byte blocks, 32 bytes release 16 and 33 release 32. The test for zero stops
    // total - 1 from wrapping.
    const uint64_t produced = holdBack ? (total == 0 ? 0 : size * ((total - 1) / size)) : size * (total / size);
    // Tested before any state changes, so the caller can repeat the call with more room.
    if (produced > capacity) return kCLErrOutputTooSmall;
    *outLength = uint32_t(produced);
    if (produced == 0) {
        // Nothing is released, so the total is at most one block and fits the buffer.
        if (length) memcpy(engine->buffer + engine->buffered, in, length);
        engine->buffered = uint32_t(total);
        return kCLOk;
    }
    uint64_t blocks = produced / size;
    // Blocks start with the buffered bytes, completed from the input.
    while (blocks > 0 && engine->buffered > 0) {
        if (engine->buffered < size) {
            // A block is due, so the input holds at least these bytes. With 5 bytes buffered and
            // 30 arriving to be encrypted, 11 complete the first block, 16 go straight through and
            // 3 stay.
            const uint32_t take = size - engine->buffered;
            memcpy(engine->buffer + engine->buffered, in, take);
            in += take;
            length -= take;
            engine->buffered = size;
        }
        if (CLStatus status = Process(engine, out, engine->buffer, size); status != kCLOk) return status;
        engine->buffered -= size;
        memmove(engine->buffer, engine->buffer + size, engine->buffered);
        out += size;
        --blocks;
    }
    // The following whole blocks come straight from the input.
    const uint32_t direct = uint32_t(blocks * size);
    if (CLStatus status = Process(engine, out, in, direct); status != kCLOk) return status;
    in += direct;
    length -= direct;
    // Wipes the block that was just sent before the tail is stored at the front.
    explicit_bzero(engine->buffer + engine->buffered, 2 * size_t(size) - engine->buffered);
    if (length) memcpy(engine->buffer + engine->buffered, in, length);
    engine->buffered += length;
    return kCLOk;
}

CLStatus EncryptUpdate(CLEngine* base, uint8_t* out, uint32_t* outLength, uint32_t capacity, const uint8_t* in,
                       uint32_t length) {
    return Update(base, out, outLength, capacity, in, length, true);
}
CLStatus DecryptUpdate(CLEngine* base, uint8_t* out, uint32_t* outLength, uint32_t capacity, const uint8_t* in,
                       uint32_t length) {
    return Update(base, out, outLength, capacity, in, length, false);
}

CLStatus FinalBody(CLBlockModeEngine* engine, uint8_t* out, uint32_t* outLength, uint32_t capacity, bool encrypt) {
    const uint32_t size = engine->blockSize;
    *outLength = 0;
    switch (engine->padding) {
        // Without padding, the message has to end on a block boundary.
        case 0: return engine->buffered ? kCLErrPartialBlock : kCLOk;
        case 2: return kCLOk;
        case 1: break;
        default: return kCLErrNotFound;
    }
    if (encrypt) {
        if (capacity < size) return kCLErrPartialBlock;
        // Each added byte holds the number of bytes added: 5 buffered bytes of 16 get eleven bytes
        // of value 11. An aligned message gets a whole block of 16s, so decryption can always find
        // a count.
        memset(engine->buffer + engine->buffered, int(size - engine->buffered), size - engine->buffered);
        if (CLStatus status = Process(engine, out, engine->buffer, size); status != kCLOk) return status;
        *outLength = size;
        return kCLOk;
    }
    // Update has held back exactly one block if the ciphertext was non-empty and aligned; an empty
    // message fails here too.
    if (engine->buffered != size) return kCLErrPartialBlock;
    if (capacity < size) return kCLErrOutputTooSmall;
    // Decrypted into the second half of the buffer, so nothing reaches out before the padding has
    // been checked.
    uint8_t* plain = engine->buffer + size;
    if (CLStatus status = Process(engine, plain, engine->buffer, size); status != kCLOk) return status;
    const uint32_t value = plain[size - 1];
    uint32_t bad = uint32_t(value == 0) | uint32_t(value > size);
    // Visits every byte and gathers mismatches without stopping early. With a last byte of 3 and
    // 16-byte blocks, just positions 13 to 15 count, as 16 - 13 is the first distance not above 3.
    for (uint32_t i = 0; i < size; ++i) bad |= uint32_t(size - i <= value) & uint32_t(plain[i] != value);
    if (bad) return kCLErrBadPadding;
    // A full block of padding leaves no bytes to copy. The checks above keep value within 1 to
    // size, so the subtraction cannot wrap.
    if (size - value) memcpy(out, plain, size - value);
    *outLength = size - value;
    return kCLOk;
}

// Ends the message whatever FinalBody answers: the buffer is wiped even after an error, so unlike
// Update this call cannot be repeated with a larger output.
CLStatus Final(CLEngine* base, uint8_t* out, uint32_t* outLength, uint32_t capacity, bool encrypt) {
    CLBlockModeEngine* engine = AsBlockMode(base);
    if (!engine->buffer || !engine->driver.methodOps || !engine->cipher.methodOps) return kCLErrNotInitialized;
    const CLStatus status = FinalBody(engine, out, outLength, capacity, encrypt);
    static_cast<const CLBlockModeDriverOps*>(engine->driver.methodOps)->finish(engine->driver.context.pointer);
    // The next message starts with nothing buffered.
    explicit_bzero(engine->buffer, 2 * size_t(engine->blockSize));
    engine->buffered = 0;
    return status;
}

CLStatus EncryptFinal(CLEngine* base, uint8_t* out, uint32_t* outLength, uint32_t capacity) {
    return Final(base, out, outLength, capacity, true);
}
CLStatus DecryptFinal(CLEngine* base, uint8_t* out, uint32_t* outLength, uint32_t capacity) {
    return Final(base, out, outLength, capacity, false);
}

const CLCipherEngineOps kBlockModeOps = {Destroy,       BlockSize,     EncryptInit,  DecryptInit,
                                         EncryptUpdate, DecryptUpdate, EncryptFinal, DecryptFinal};

}  // namespace

const CLInfoType CLInfoBlockModeECB = {&kBlockModeInfoOps, nullptr};
// Both records share one info type and differ in direction and operation table; DriverBind reads
// that table from the chosen record.
const CLMethod CLMethodECBDriverEncrypt = {&CLInfoBlockModeECB, kCLDirectionEncrypt, nullptr, &kEncryptDriver};
const CLMethod CLMethodECBDriverDecrypt = {&CLInfoBlockModeECB, kCLDirectionDecrypt, nullptr, &kDecryptDriver};

// Creates an engine that is not yet ready for data: the zeroed record has no buffer until Init
// succeeds. Padding is not checked here, and a value other than 0, 1 or 2 makes Final answer
// kCLErrNotFound.
CLEngine* CLBlockModeEngineCreate(CLHost* host, const CLInfoType* cipherType, const void* blockSizeWord,
                                  int32_t padding, int32_t mode) noexcept {
    auto* engine = static_cast<CLBlockModeEngine*>(CryptoGlueAlloc(sizeof(CLBlockModeEngine)));
    if (!engine) return nullptr;
    memset(engine, 0, sizeof *engine);
    engine->base = {CLCipherClass, host, nullptr, &kBlockModeOps};
    engine->driver.infoType = &CLInfoBlockModeECB;
    // Just the pointer is kept, and DriverBind reads through it during Init, so the caller's word
    // must still exist then.
    engine->driver.infoData = blockSizeWord;
    engine->driver.bind = DriverBind;
    engine->cipher.infoType = cipherType;
    engine->cipher.bind = CipherBind;
    engine->padding = padding;
    engine->mode = mode;
    return &engine->base;
}
