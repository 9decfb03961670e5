/*
 * Keeps a thread's table of open documents and decides when their object bodies must leave memory.
 * AllocDoc and FreeDoc change the count of open documents, from which RecomputeBudget derives the
 * shared budget, while AdjustUsage tracks the bytes in use; either one starts SpillAll once usage
 * exceeds that budget. The spillInProgress flag, set by both FreeDoc and SpillAll, stops passes
 * from nesting.
 */
#include "cos/CosGlobals.h"

#include <atomic>

#include "cos/CosDoc.h"
#include "cos/CosErrors.h"
#include "cos/CosStorage.h"
#include "support/KEExceptions.h"
#include "support/KESmallBlock.h"
#include "support/KEThreadContext.h"

namespace {

// Atomic so that tables built on different threads get different ids; no other data hangs on it,
// so relaxed order is enough.
std::atomic<uint32_t> g_nextTableId{1};

}  // namespace

CosGlobals::CosGlobals() noexcept : tableId(g_nextTableId.fetch_add(1, std::memory_order_relaxed)) {}

CosGlobals::~CosGlobals() {
    for (uint32_t slot = 0; slot < kCosDocTableSize; ++slot)
        if (docs[slot]) FreeDoc(docs[slot]);
}

_t_CosDoc* CosGlobals::AllocDoc(bool readOnly) {
    for (uint32_t probe = 0; probe < kCosDocTableSize; ++probe) {
        const uint16_t slot = uint16_t((nextSlot + probe) % kCosDocTableSize);
        if (docs[slot]) continue;
        // Made before any member changes, so a constructor that throws leaves the table, serial
        // and count as they were.
        _t_CosDoc* doc = new _t_CosDoc(readOnly, slot, docSerial);
        nextSlot = uint16_t((slot + 1) % kCosDocTableSize);
        if (++docSerial == 0) docSerial = 1;
        docs[slot] = doc;
        ++openDocs;
        RecomputeBudget();
        return doc;
    }
    KERaiseFatal(COS_ERR_DOC_TABLE_FULL);
}

void CosGlobals::FreeDoc(_t_CosDoc* doc) noexcept {
    if (!doc) return;
    // The earlier value is restored afterwards, so a deletion inside a spill pass does not lift
    // that pass's guard.
    const uint8_t wasSpilling = spillInProgress;
    spillInProgress = 1;
    const uint16_t slot = doc->index;
    delete doc;
    if (slot < kCosDocTableSize && docs[slot] == doc) docs[slot] = nullptr;
    spillInProgress = wasSpilling;
    --openDocs;
    RecomputeBudget();
    // With its last document gone the thread holds no object memory: the
    // blocks its allocator cache keeps go back, so the heap returns to what
    // it was before the documents were opened.
    if (openDocs == 0) KESmallBlockTrimThreadCache();
}

void CosGlobals::AdjustUsage(uint32_t oldSize, uint32_t newSize) noexcept {
    // Unsigned wrap makes shrinking work: going from 100 to 40 adds 2^32 - 60, which lowers usage
    // by 60.
    usage += newSize - oldSize;
    if (newSize > oldSize && usage > totalBudget) SpillAll();
}

void CosGlobals::SetDocBudget(uint32_t bytes) noexcept {
    if (bytes < kCosMinDocBudget) bytes = kCosMinDocBudget;
    if (bytes > budgetCap) bytes = budgetCap;
    docBudget = bytes;
    RecomputeBudget();
}

void CosGlobals::RecomputeBudget() noexcept {
    // Dividing first avoids a 32-bit overflow in the product. With the defaults 536870912 /
    // 31457280 is 17, so 17 documents get 510 MiB and an 18th brings the cap, 512 MiB.
    totalBudget = budgetCap / docBudget >= openDocs ? docBudget * openDocs : budgetCap;
    if (totalBudget < usage) SpillAll();
}

void CosGlobals::SpillAll() noexcept {
    if (spillInProgress) return;
    spillInProgress = 1;
    for (uint32_t slot = 0; slot < kCosDocTableSize; ++slot)
        if (docs[slot]) docs[slot]->storage->SpillPass();
    spillInProgress = 0;
}

CosGlobals* CosGlobalsFind() noexcept {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    return globals ? globals->cos.globals : nullptr;
}

CosGlobals* CosGlobalsGet() {
    CosGlobals* globals = CosGlobalsFind();
    if (!globals) KERaiseFatal(KE_ERR_GENERAL);
    return globals;
}

void CosSetObjCacheBudget(int32_t bytes) {
    if (bytes < 0) return;
    CosGlobalsGet()->SetDocBudget(uint32_t(bytes));
}

bool CosGlobalsGetHeaderFlag() { return CosGlobalsGet()->leadingBytesAllowed != 0; }

void CosGlobalsSetCryptProcs(CosCryptProc decrypt, CosCryptProc encrypt) {
    CosGlobals* globals = CosGlobalsGet();
    globals->decryptProc = decrypt;
    globals->encryptProc = encrypt;
}

void CosGlobalsSetSpillPass(CosSpillPassProc proc) { CosGlobalsGet()->spillPass = proc; }
