#include "cos/CosSpillRecord.h"

#include <cstring>
#include <optional>

#include "cos/CacheFileMgr.h"
#include "cos/CosBody.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "support/KEExceptions.h"

namespace {

constexpr uint32_t kCollectionTag = 0xC0110000u;

// The header's fields byte: which optional fields follow, and in bits 6
// and 7 the form of the owner.
constexpr uint8_t kHasValue = 0x01;
constexpr uint8_t kHasDigits = 0x02;
constexpr uint8_t kObjStmFlag = 0x04;
constexpr uint8_t kXrefStmFlag = 0x08;
constexpr uint8_t kHasWeakMarks = 0x10;
constexpr uint8_t kHasSerial = 0x20;
constexpr int kOwnerShift = 6;
// No owner; a direct or an indirect object of the record's document (its
// stamp and slot follow); any other handle (its two words follow).
enum OwnerForm : uint8_t { kOwnerNone = 0, kOwnerDirect = 1, kOwnerIndirect = 2, kOwnerRaw = 3 };

// The digits a master has unless it was given others.
constexpr uint8_t kDefaultDigits = 6;

OwnerForm OwnerFormOf(CosObj owner, uint32_t docIndex) noexcept {
    if (CosObjIsZero(owner)) return kOwnerNone;
    if (CosHandleIsDocObj(owner) && CosHandleDocIndex(owner) == docIndex)
        return CosHandleIsIndirect(owner) ? kOwnerIndirect : kOwnerDirect;
    return kOwnerRaw;
}

uint8_t RecordedType(const ObjMaster& master) noexcept {
    return master.type <= kCosStream ? master.type : kCosTypeNotLoaded;
}

[[noreturn]] void BadRecord() { KERaiseFatal(kCosErrBadSpillRecord); }

// Whether a container word may stand in a master of this kind: a direct
// object's container is a composite of its own document, an indirect
// object's owner a collection of its document.
bool OwnerFits(bool indirect, uint32_t docIndex, CosObj owner) noexcept {
    if (CosObjIsZero(owner)) return true;
    if (!indirect) return CosHandleIsDocObj(owner) && CosHandleDocIndex(owner) == docIndex;
    return (owner.tag & 0xFFFF0000u) == kCollectionTag && (owner.tag & 0xFFFFu) == docIndex;
}

// Whether a scalar value word is one that a master of the type holds.
bool ValueFits(uint8_t type, uint64_t value) {
    switch (type) {
        case kCosInteger:
        case kCosReal:
            return true;
        case kCosBoolean:
            return value <= 1;
        case kCosName:
            // An atom or an extended name that exists.
            if (value > 0xFFFFFFFFu) return false;
            return KECatchRaise([&] { (void)CosKeyOfNameWord(nullptr, uint32_t(value)); }) == 0;
        default:
            return value == 0;
    }
}

}  // namespace

bool CosSpillReadLength(const uint8_t* bytes, uint32_t available, uint32_t* length) noexcept {
    uint64_t value = 0;
    for (uint32_t i = 0; i < available && i < 5; ++i) {
        value |= uint64_t(bytes[i] & 0x7F) << (7 * i);
        if (!(bytes[i] & 0x80)) {
            if ((bytes[i] == 0 && i != 0) || value > 0xFFFFFFFFu) return false;
            *length = uint32_t(value);
            return true;
        }
    }
    return false;
}

uint32_t CosSpillHeaderEnd(const uint8_t* bytes, uint32_t length) noexcept {
    uint32_t recorded = 0;
    if (!CosSpillReadLength(bytes, length, &recorded)) return length;
    const uint32_t at = StructuredDataBuffer::VarintSize(recorded);
    if (at >= length) return length;
    return bytes[at] < length ? bytes[at] : length;
}

namespace {

// The longest header: the record length (5 bytes), the header length,
// type and field flags (3), the stamp (3) and slot (5), a value (10),
// digits (1), weak marks (5), an owner (8), a serial (10), the packed
// size (5).
constexpr uint32_t kLongestHeader = 55;
static_assert(kLongestHeader <= kCosSpillMaxHeader);

}  // namespace

uint32_t CosSpillPackHeader(const ObjMaster& master, uint32_t packed, uint8_t* header, uint32_t* length) {
    // The fields after the record length and the header length, written
    // straight into a local block: their sizes are bounded above.
    uint8_t fields[kCosSpillMaxHeader];
    uint8_t* p = fields;
    const uint8_t type = RecordedType(master);
    const uint64_t value = type >= kCosInteger && type <= kCosName ? master.value : 0;
    const uint32_t docIndex = CosHandleDocIndex(master.handle);
    const CosObj owner = master.owner;
    const OwnerForm ownerForm = OwnerFormOf(owner, docIndex);
    uint8_t present = 0;
    if (value != 0) present |= kHasValue;
    if (master.digits != kDefaultDigits) present |= kHasDigits;
    if (master.objStm) present |= kObjStmFlag;
    if (master.xrefStm) present |= kXrefStmFlag;
    if (master.weakMarks != 0) present |= kHasWeakMarks;
    if (master.serial != 0) present |= kHasSerial;
    present |= uint8_t(ownerForm << kOwnerShift);
    *p++ = type;
    *p++ = present;
    const uint64_t stamp = uint64_t(CosHandleStamp(master.handle)) << 1 | (CosHandleIsIndirect(master.handle) ? 1 : 0);
    p = StructuredDataBuffer::EncodeVarint(p, stamp);
    p = StructuredDataBuffer::EncodeVarint(p, CosHandleSlot(master.handle));
    if (present & kHasValue) p = StructuredDataBuffer::EncodeVarint(p, value);
    if (present & kHasDigits) *p++ = master.digits;
    if (present & kHasWeakMarks) p = StructuredDataBuffer::EncodeVarint(p, uint32_t(master.weakMarks));
    switch (ownerForm) {
        case kOwnerDirect:
        case kOwnerIndirect:
            p = StructuredDataBuffer::EncodeVarint(p, CosHandleStamp(owner));
            p = StructuredDataBuffer::EncodeVarint(p, CosHandleSlot(owner));
            break;
        case kOwnerRaw:
            memcpy(p, &owner.tag, 4);
            memcpy(p + 4, &owner.payload, 4);
            p += 8;
            break;
        default:
            break;
    }
    if (present & kHasSerial) p = StructuredDataBuffer::EncodeVarint(p, master.serial);
    p = StructuredDataBuffer::EncodeVarint(p, packed);
    const uint32_t fieldLength = uint32_t(p - fields);

    // The length counts its own bytes: the smallest rounded length whose
    // varint fits the room it was given. The check comes last.
    const uint64_t rest = uint64_t(fieldLength) + 1 + packed + kCosSpillCheckSize;
    uint32_t room = 1;
    uint64_t rounded = 0;
    for (;;) {
        if (rest + room > 0xFFFFFFFFu) return 0;
        rounded = CacheFileMgr::RecordLength(uint32_t(rest + room));
        if (rounded == 0) return 0;
        const uint32_t needed = StructuredDataBuffer::VarintSize(rounded);
        if (needed <= room) break;
        room = needed;
    }
    uint8_t* out = StructuredDataBuffer::EncodeVarint(header, rounded);
    const uint32_t headerLength = uint32_t(out - header) + 1 + fieldLength;
    *out++ = uint8_t(headerLength);
    memcpy(out, fields, fieldLength);
    *length = uint32_t(rounded);
    return headerLength;
}

StructuredDataBuffer CosSpillPackRecord(const ObjMaster& master, uint32_t* packed, bool packStream) {
    *packed = 0;
    const bool packs = (master.type >= kCosString && master.type <= kCosArray) ||
                       (packStream && master.type == kCosStream);
    std::optional<StructuredDataBuffer> body;
    if (packs) {
        const CosBody* source = master.GetBody();
        const uint32_t room = source ? source->PackedSize() : 0;
        // A composite without a packed body would come back without one.
        if (room == 0) return StructuredDataBuffer(0);
        body.emplace(room);
        source->Pack(*body);
        *packed = body->Cursor();
    }
    uint8_t header[kCosSpillMaxHeader];
    uint32_t length = 0;
    const uint32_t headerLength = CosSpillPackHeader(master, *packed, header, &length);
    if (headerLength == 0) return StructuredDataBuffer(0);
    StructuredDataBuffer record(length);
    record.Write(header, headerLength);
    if (body) record.Write(body->Data(), *packed);
    return record;
}

void CosSpillReadHeader(StructuredDataBuffer& buffer, CosObj handle, uint32_t docIndex, bool stream,
                        CosSpillHeader& out) {
    buffer.Rewind();
    if (buffer.GetVarint() != buffer.Size()) BadRecord();
    const uint32_t headerLength = buffer.Get<uint8_t>();
    CosSpillHeader header;
    header.type = buffer.Get<uint8_t>();
    if (header.type > kCosStream && header.type != kCosTypeNotLoaded) BadRecord();
    if (stream && header.type != kCosStream) BadRecord();
    const uint8_t present = buffer.Get<uint8_t>();
    const uint64_t stamp = buffer.GetVarint();
    const uint32_t slot = buffer.GetVarint32();
    if (stamp > 0x1FFFF || !CosObjSame(CosMakeDocHandle(stamp & 1, docIndex, uint16_t(stamp >> 1), slot), handle))
        BadRecord();
    // Fields are present exactly when they differ from what their absence
    // stands for, so that a master packs to one record only.
    if (present & kHasValue) {
        header.value = buffer.GetVarint();
        if (header.value == 0) BadRecord();
    }
    header.digits = kDefaultDigits;
    if (present & kHasDigits) {
        header.digits = buffer.Get<uint8_t>();
        if (header.digits == kDefaultDigits) BadRecord();
    }
    header.objStm = (present & kObjStmFlag) ? 1 : 0;
    header.xrefStm = (present & kXrefStmFlag) ? 1 : 0;
    if (present & kHasWeakMarks) {
        const uint64_t marks = buffer.GetVarint();
        if (marks == 0 || marks > INT32_MAX) BadRecord();
        header.weakMarks = int32_t(marks);
    }
    switch (present >> kOwnerShift) {
        case kOwnerDirect:
        case kOwnerIndirect: {
            const uint64_t ownerStamp = buffer.GetVarint();
            const uint32_t ownerSlot = buffer.GetVarint32();
            if (ownerStamp > 0xFFFF) BadRecord();
            header.owner = CosMakeDocHandle((present >> kOwnerShift) == kOwnerIndirect, docIndex,
                                            uint16_t(ownerStamp), ownerSlot);
            break;
        }
        case kOwnerRaw:
            header.owner.tag = buffer.Get<uint32_t>();
            header.owner.payload = buffer.Get<uint32_t>();
            if (OwnerFormOf(header.owner, docIndex) != kOwnerRaw) BadRecord();
            break;
        default:
            break;
    }
    if (present & kHasSerial) {
        header.serial = buffer.GetVarint();
        if (header.serial == 0) BadRecord();
    }
    header.packed = buffer.GetVarint32();
    if (buffer.Cursor() != headerLength) BadRecord();
    header.bodyStart = headerLength;
    if (!ValueFits(header.type, header.value) || header.digits < 6 || header.digits > 16 ||
        !OwnerFits(CosHandleIsIndirect(handle), docIndex, header.owner))
        BadRecord();
    // A stream's record holds its body exactly when the slot kept none.
    const bool packs = (header.type >= kCosString && header.type <= kCosArray) ||
                       (header.type == kCosStream && !stream);
    if (buffer.Size() < headerLength + kCosSpillCheckSize) BadRecord();
    const uint32_t end = buffer.Size() - kCosSpillCheckSize;
    if (packs != (header.packed != 0) || header.packed > end - headerLength) BadRecord();
    // The rest of the record after the body, up to the check, is zeros.
    const uint8_t* data = buffer.Data();
    for (uint32_t at = headerLength + header.packed; at < end; ++at)
        if (data[at] != 0) BadRecord();
    out = header;
}

uint32_t CosSpillUnpackRecord(ObjMaster& master, StructuredDataBuffer& buffer, bool stream) {
    CosSpillHeader header;
    CosBody* body = nullptr;
    const KEErrorCode code = KECatchRaise([&] {
        CosSpillReadHeader(buffer, master.handle, master.Doc()->index, stream, header);
        if (header.type >= kCosString && header.type <= kCosArray) {
            body = CosBody::NewFromPacked(master.storage, header.type, buffer);
            if (!body || buffer.Cursor() != header.bodyStart + header.packed) BadRecord();
        } else if (header.type == kCosStream && !stream) {
            body = StreamBody::NewFromPacked(master.storage, buffer);
            if (buffer.Cursor() != header.bodyStart + header.packed) BadRecord();
        }
    });
    if (code != 0) {
        delete body;
        KERaiseFatal(code == KE_ERR_NO_MEMORY ? code : kCosErrBadSpillRecord);
    }
    master.type = header.type;
    master.value = body ? reinterpret_cast<uint64_t>(body) : header.value;
    master.digits = header.digits;
    master.objStm = header.objStm;
    master.xrefStm = header.xrefStm;
    master.weakMarks = header.weakMarks;
    master.owner = header.owner;
    master.serial = header.serial;
    return header.packed;
}

uint64_t CosSpillRecordDigest(const uint8_t* bytes, uint32_t length) noexcept {
    const uint32_t end = length < kCosSpillCheckSize ? 0 : length - kCosSpillCheckSize;
    const uint32_t header = CosSpillHeaderEnd(bytes, end);
    return CosSpillJoinDigests(CosSpillPartDigest(bytes, header), CosSpillPartDigest(bytes + header, end - header),
                               length);
}

namespace {

uint32_t SealedCheck(uint64_t headerDigest, const uint8_t* bytes, uint32_t header, uint32_t end, uint32_t length,
                     uint64_t seal) noexcept {
    return uint32_t(CosSpillJoinDigests(headerDigest ^ seal, CosSpillPartDigest(bytes + header, end - header), length));
}

}  // namespace

void CosSpillSealRecord(uint8_t* bytes, uint32_t length, uint64_t seal) noexcept {
    if (length < kCosSpillCheckSize) return;
    const uint32_t end = length - kCosSpillCheckSize;
    const uint32_t header = CosSpillHeaderEnd(bytes, end);
    const uint32_t check = SealedCheck(CosSpillPartDigest(bytes, header), bytes, header, end, length, seal);
    memcpy(bytes + end, &check, sizeof check);
}

bool CosSpillRecordSealed(const uint8_t* bytes, uint32_t length, uint64_t seal, uint64_t* headerDigest) noexcept {
    if (length < kCosSpillCheckSize) return false;
    const uint32_t end = length - kCosSpillCheckSize;
    const uint32_t header = CosSpillHeaderEnd(bytes, end);
    *headerDigest = CosSpillPartDigest(bytes, header);
    uint32_t stored;
    memcpy(&stored, bytes + end, sizeof stored);
    return stored == SealedCheck(*headerDigest, bytes, header, end, length, seal);
}

uint64_t CosSpillJoinDigests(uint64_t header, uint64_t rest, uint32_t length) noexcept {
    uint64_t hash = header ^ (rest * 0x9E3779B97F4A7C15ull) ^ (uint64_t(length) << 17);
    hash ^= hash >> 31;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    return hash;
}

uint64_t CosSpillPartDigest(const uint8_t* bytes, uint32_t length) noexcept {
    // Multiply-and-fold in two lanes of 64-bit words, so that the two
    // multiplications overlap, and a tail shorter than a word in one step.
    uint64_t a = 0x243F6A8885A308D3ull ^ (uint64_t(length) * 0x9E3779B97F4A7C15ull);
    uint64_t b = 0x13198A2E03707344ull;
    uint32_t at = 0;
    for (; at + 16 <= length; at += 16) {
        uint64_t x, y;
        memcpy(&x, bytes + at, 8);
        memcpy(&y, bytes + at + 8, 8);
        a = (a ^ x) * 0xFF51AFD7ED558CCDull;
        b = (b ^ y) * 0xC4CEB9FE1A85EC53ull;
        a ^= a >> 32;
        b ^= b >> 29;
    }
    if (at + 8 <= length) {
        uint64_t x;
        memcpy(&x, bytes + at, 8);
        a = (a ^ x) * 0xFF51AFD7ED558CCDull;
        a ^= a >> 32;
        at += 8;
    }
    if (at < length) {
        // One to seven bytes, read as two overlapping halves (or the first,
        // middle and last byte) so that nothing past the end is touched.
        const uint32_t n = length - at;
        const uint8_t* tail = bytes + at;
        uint64_t y;
        if (n >= 4) {
            uint32_t low, high;
            memcpy(&low, tail, 4);
            memcpy(&high, tail + n - 4, 4);
            y = uint64_t(low) | (uint64_t(high) << 32);
        } else {
            y = uint64_t(tail[0]) | (uint64_t(tail[n / 2]) << 8) | (uint64_t(tail[n - 1]) << 16);
        }
        b = (b ^ y ^ n) * 0xC4CEB9FE1A85EC53ull;
        b ^= b >> 29;
    }
    uint64_t hash = a ^ (b * 0x9E3779B97F4A7C15ull);
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53ull;
    hash ^= hash >> 33;
    return hash;
}
