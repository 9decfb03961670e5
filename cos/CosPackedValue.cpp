/*
 * Writes a handle as a kind byte followed by only the data that kind needs, and reads it back.
 * KindOf makes the choice for both the size and the writing, so the two agree as long as their
 * switches treat each kind alike. The document index is not stored in the short forms, so
 * unpacking must be given the same docIndex as packing. The reader checks ranges and refuses a raw
 * form that a short form covers.
 */
#include "cos/CosPackedValue.h"

namespace {

enum Kind : uint8_t {
    kNull = 0,
    kInteger = 1,   // zigzag varint of an integer kept in the handle
    kName = 2,      // varint of the name word
    kFalse = 3,
    kTrue = 4,
    kDirect = 5,    // a direct composite of the body's document: stamp, slot
    kIndirect = 6,  // an indirect object of the body's document: stamp, slot
    kRaw = 7,       // anything else: the handle's two words
};

// A handle gets a short form only if that form can restore its exact bits. A boolean with a
// payload other than 0 or 1 therefore stays raw, as does an integer whose tag is not the inline
// one.
Kind KindOf(CosObj value, uint32_t docIndex) noexcept {
    if (CosObjIsZero(value)) return kNull;
    if (CosHandleIsDocObj(value)) {
        // The short forms leave out the document index, so an object of another document has to
        // keep both handle words.
        if (CosHandleDocIndex(value) != docIndex) return kRaw;
        return CosHandleIsIndirect(value) ? kIndirect : kDirect;
    }
    if ((value.tag & 0xFC000000u) == kCosTagInteger) return kInteger;
    if (value.tag == kCosTagName) return kName;
    if (value.tag == kCosTagBoolean && value.payload <= 1) return value.payload ? kTrue : kFalse;
    return kRaw;
}

// Moves the sign to the lowest bit so that small negative numbers stay small as varints: 3 becomes
// 6, -3 becomes 5 and -1 becomes 1. UnZigZag turns 5 back into 2 ^ -1, which is -3.
uint64_t ZigZag(int64_t value) noexcept { return (uint64_t(value) << 1) ^ uint64_t(value >> 63); }
int64_t UnZigZag(uint64_t value) noexcept { return int64_t(value >> 1) ^ -int64_t(value & 1); }

}  // namespace

uint32_t CosPackedValueSize(CosObj value, uint32_t docIndex) noexcept {
    switch (KindOf(value, docIndex)) {
        case kInteger:
            return 1 + StructuredDataBuffer::VarintSize(ZigZag(CosDecodeInlineInteger(value)));
        case kName:
            return 1 + StructuredDataBuffer::VarintSize(value.payload);
        case kDirect:
        case kIndirect:
            return 1 + StructuredDataBuffer::VarintSize(CosHandleStamp(value)) +
                   StructuredDataBuffer::VarintSize(CosHandleSlot(value));
        case kRaw:
            // One kind byte and two 4-byte words, which is the maximum that kCosPackedValueRoom
            // allows for.
            return 9;
        default:
            return 1;
    }
}

void CosPackValue(StructuredDataBuffer& buffer, CosObj value, uint32_t docIndex) {
    const Kind kind = KindOf(value, docIndex);
    buffer.Put<uint8_t>(kind);
    switch (kind) {
        case kInteger:
            buffer.PutVarint(ZigZag(CosDecodeInlineInteger(value)));
            break;
        case kName:
            buffer.PutVarint(value.payload);
            break;
        case kDirect:
        case kIndirect:
            buffer.PutVarint(CosHandleStamp(value));
            buffer.PutVarint(CosHandleSlot(value));
            break;
        case kRaw:
            buffer.Put<uint32_t>(value.tag);
            buffer.Put<uint32_t>(value.payload);
            break;
        // Null, false and true are complete with the kind byte.
        default:
            break;
    }
}

bool CosUnpackValue(StructuredDataBuffer& buffer, uint32_t docIndex, CosObj* value) {
    switch (buffer.Get<uint8_t>()) {
        case kNull:
            *value = CosNullObj();
            return true;
        case kInteger: {
            const int64_t number = UnZigZag(buffer.GetVarint());
            // The writer uses this kind only for integers kept in the handle, so a number too
            // large for that did not come from it.
            if (!CosIntegerFitsInline(number)) return false;
            *value = CosEncodeInlineInteger(number);
            return true;
        }
        case kName:
            *value = CosMakeObj(kCosTagName, buffer.GetVarint32());
            return true;
        case kFalse:
        case kTrue:
            *value = CosMakeObj(kCosTagBoolean, buffer.Data()[buffer.Cursor() - 1] == kTrue ? 1 : 0);
            return true;
        case kDirect:
        case kIndirect: {
            // Get has already moved past the kind byte, so it is read again from one position
            // before the cursor. This must happen before the varints move the cursor on.
            const bool indirect = buffer.Data()[buffer.Cursor() - 1] == kIndirect;
            const uint64_t stamp = buffer.GetVarint();
            const uint32_t slot = buffer.GetVarint32();
            // The stamp is cut to 16 bits below; without this test 0x10001 would pass as stamp 1
            // and name another object.
            if (stamp > 0xFFFF || docIndex > 0x3FFF) return false;
            *value = CosMakeDocHandle(indirect, docIndex, uint16_t(stamp), slot);
            return true;
        }
        case kRaw: {
            CosObj raw;
            raw.tag = buffer.Get<uint32_t>();
            raw.payload = buffer.Get<uint32_t>();
            // The short forms are the only forms of what they cover.
            if (KindOf(raw, docIndex) != kRaw) return false;
            *value = raw;
            return true;
        }
        default:
            return false;
    }
}
