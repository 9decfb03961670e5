// The process-wide atom table and its operations. Lookups of names and atoms
// take no lock (the table publishes what it adds safely); only additions and
// the table's life hold the table lock. Names and pairs handed out stay in
// place until the table is torn down.
#include "support/KEAtom.h"

#include <atomic>
#include <cinttypes>
#include <new>

#include "include/KEErrors.h"
#include "support/KEAtomNames.h"
#include "support/KEAtomTable.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"
#include "support/KEReentrantLock.h"
#include "support/KESafeString.h"

namespace {

KEStaticLock g_atomLock(0);
// Set and cleared under g_atomLock, read without it.
std::atomic<KEAtomTable*> g_table{nullptr};

KEAtomTable* Table() noexcept { return g_table.load(std::memory_order_acquire); }

const char* EmptyName() noexcept { return kKEAtomPredefinedNames[kKEAtomEmpty]; }

// Runs body under the table lock inside a library frame and returns the code
// of a failure, so that the caller raises it again only once the lock has
// been released, whatever kind of frame receives the raise.
template <class Body>
KEErrorCode UnderLockGuarded(Body&& body) {
    try {
        return KECatchRaise([&] {
            KELockHolder hold(g_atomLock);
            body();
        });
    } catch (const std::bad_alloc&) {
        return KE_ERR_NO_MEMORY;
    }
}

}  // namespace

void KEAtomTableInit() {
    const KEErrorCode code = UnderLockGuarded([] {
        if (Table() || !VornInitCountIsZero()) return;
        g_table.store(KEAtomTable::Create(), std::memory_order_release);
    });
    if (code != 0) KERaiseFatal(code);
}

void KEAtomTableTerm() noexcept {
    KELockHolder hold(g_atomLock);
    if (!VornInitCountIsZero()) return;
    delete Table();
    g_table.store(nullptr, std::memory_order_release);
}

KEAtom KEAtomFromString(const char* name) {
    if (!name) return kKEAtomNone;
    if (!*name) return kKEAtomEmpty;
    KEAtom atom = kKEAtomNone;
    if (KEAtomTable* table = Table(); table && table->Find(name, &atom)) return atom;
    // A new name: adding it may raise.
    const KEErrorCode code = UnderLockGuarded([&] {
        KEAtomTable* table = Table();
        if (!table) KERaiseFatal(KE_ERR_GENERAL);
        atom = table->FindOrAdd(name);
    });
    if (code != 0) KERaiseFatal(code);
    return atom;
}

bool KEAtomExistsForString(const char* name, KEAtom* atom) noexcept {
    KEAtom found = kKEAtomNone;
    bool present = false;
    if (name && !*name) {
        found = kKEAtomEmpty;
        present = true;
    } else if (name) {
        KEAtomTable* table = Table();
        present = table && table->Find(name, &found);
        if (!present) found = kKEAtomNone;
    }
    if (atom) *atom = found;
    return present;
}

const char* KEAtomGetString(KEAtom atom) noexcept {
    if (atom == kKEAtomEmpty || atom == kKEAtomNone) return EmptyName();
    KEAtomTable* table = Table();
    const NOV_NT_MT::CNOVStringAtom* entry = table ? table->Entry(atom) : nullptr;
    return entry ? entry->name : nullptr;
}

NOV_NT_MT::CNOVStringAtom* KEAtomGetStringAtom(NOV_NT_MT::CNOVStringAtom* out, KEAtom atom) noexcept {
    if (atom == kKEAtomNone) {
        *out = {kKEAtomNone, EmptyName()};
        return out;
    }
    KEAtomTable* table = Table();
    const NOV_NT_MT::CNOVStringAtom* entry = table ? table->Entry(atom) : nullptr;
    *out = entry ? *entry : NOV_NT_MT::CNOVStringAtom{0, nullptr};
    return out;
}

uint32_t KEAtomGetCount() noexcept {
    KEAtomTable* table = Table();
    return table ? table->Count() : 0;
}

namespace NOV_NT_MT {

void CNOVStringAtom::InitFromString(const char* text) {
    const KEAtom value = KEAtomFromString(text);
    atom = value;
    name = KEAtomGetString(value);
}

void CNOVStringAtom::InitFromNameAndAtom(const char* tableName, KEAtom value) {
    atom = value;
    name = tableName;
}

void CNOVStringAtom::CopyFrom(const CNOVStringAtom* other) {
    atom = other->atom;
    name = other->name;
}

void CNOVStringAtom::InitEmpty() {
    atom = 0;
    name = nullptr;
}

CNOVStringAtom& CNOVStringAtom::AssignString(const char* text) {
    InitFromString(text);
    return *this;
}

CNOVStringAtom& CNOVStringAtom::InitFromHex64(uint64_t value) {
    char text[19];
    KEsprintf_safe(text, "0x%016" PRIx64, value);
    InitFromString(text);
    return *this;
}

}  // namespace NOV_NT_MT
