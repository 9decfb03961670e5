/*
 * Packs a document's slot, serial and table id into one 64-bit value and turns such a value back
 * into the record. The lookup does not rely on any single field: the slot bits pick a record, that
 * record's handle is built afresh, and the two must agree in full. The checked variants sit on
 * this lookup and turn a miss into a raise.
 */
#include "cos/CosDocHandle.h"

#include <cstdint>

#include "cos/CosDoc.h"
#include "cos/CosGlobals.h"
#include "support/KEExceptions.h"

namespace {

// Bits of a handle: the slot (0..11), the document's serial (12..43) and
// the low 20 bits of the table's id (44..63). Serials start at 1, so no
// document's handle is null.
constexpr unsigned kSerialShift = 12;
constexpr unsigned kTableShift = 44;
constexpr uint64_t kSlotMask = kCosDocTableSize - 1;
constexpr uint64_t kTableMask = 0xFFFFFu;

static_assert(kCosDocTableSize == uint64_t(1) << kSerialShift, "the slot fills the bits below the serial");
static_assert(sizeof(CosDoc) == sizeof(uint64_t), "a handle is 64 bits");

uint64_t Encode(uint32_t table, uint32_t serial, uint16_t slot) noexcept {
    return (uint64_t(table) & kTableMask) << kTableShift | uint64_t(serial) << kSerialShift | (slot & kSlotMask);
}

}  // namespace

CosDoc CosDocHandle(const _t_CosDoc* doc) noexcept {
    const CosGlobals* globals = CosGlobalsFind();
    if (!doc || !globals) return nullptr;
    return reinterpret_cast<CosDoc>(uintptr_t(Encode(globals->tableId, doc->docSerial, doc->index)));
}

_t_CosDoc* CosDocFind(CosDoc handle) noexcept {
    const uint64_t bits = uint64_t(reinterpret_cast<uintptr_t>(handle));
    const CosGlobals* globals = CosGlobalsFind();
    if (bits == 0 || !globals) return nullptr;
    _t_CosDoc* doc = globals->GetDoc(uint32_t(bits & kSlotMask));
    // Slot 5 with serial 2 in table 1 encodes as 0x100000002005. Once serial 3 holds that slot the
    // fresh value is 0x100000003005, so the old handle finds nothing.
    if (!doc || Encode(globals->tableId, doc->docSerial, doc->index) != bits) return nullptr;
    return doc;
}

_t_CosDoc* CosDocCheck(CosDoc handle) {
    CosGlobalsGet();  // a thread without Cos state raises 0x40000001
    _t_CosDoc* doc = CosDocFind(handle);
    if (!doc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return doc;
}

_t_CosDoc* CosDocCheckOrNull(CosDoc handle) { return handle ? CosDocCheck(handle) : nullptr; }

_t_CosDoc* CosDocRequire(_t_CosDoc* doc) {
    if (!doc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return doc;
}
