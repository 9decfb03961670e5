#include "cos/CosSpillRecord.h"

#include <cstring>

#include "cos/CacheFileMgr.h"
#include "cos/CosBody.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/ObjMaster.h"
#include "support/KEExceptions.h"

namespace {

constexpr uint32_t kCollectionTag = 0xC0110000u;

bool HasPackedBody(const ObjMaster& master) noexcept {
    return master.type >= kCosString && master.type <= kCosArray && master.GetBody() != nullptr;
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

uint32_t CosSpillPackedBodySize(const ObjMaster& master) noexcept {
    return HasPackedBody(master) ? master.GetBody()->PackedSize() : 0;
}

uint32_t CosSpillRecordLength(const ObjMaster& master) noexcept {
    const uint64_t size = uint64_t(CosSpillPackedBodySize(master)) + kCosSpillHeaderSize;
    return size > 0xFFFFFFFFu ? 0 : CacheFileMgr::RecordLength(uint32_t(size));
}

void CosSpillPackHeader(const ObjMaster& master, StructuredDataBuffer& buffer, uint32_t length, uint32_t packed) {
    const uint8_t type = RecordedType(master);
    buffer.Rewind();
    buffer.Put<uint32_t>(length);
    buffer.Put<CosObj>(master.handle);
    buffer.Put<uint8_t>(type);
    // Scalars carry their value; a body is packed below or stays in memory.
    buffer.Put<uint64_t>(type >= kCosInteger && type <= kCosName ? master.value : 0);
    buffer.Put<uint8_t>(master.digits);
    buffer.Put<uint8_t>(master.objStm);
    buffer.Put<uint8_t>(master.xrefStm);
    buffer.Put<int32_t>(master.weakMarks);
    buffer.Put<CosObj>(master.owner);
    buffer.Put<uint64_t>(master.serial);
    buffer.Put<uint32_t>(packed);
}

void CosSpillPackRecord(const ObjMaster& master, StructuredDataBuffer& buffer) {
    const uint32_t packed = CosSpillPackedBodySize(master);
    CosSpillPackHeader(master, buffer, buffer.Size(), packed);
    if (packed != 0) master.GetBody()->Pack(buffer);
    // A body whose packed form is not the size it announced cannot be read
    // back.
    if (buffer.Cursor() != kCosSpillHeaderSize + packed) BadRecord();
}

void CosSpillReadHeader(StructuredDataBuffer& buffer, CosObj handle, uint32_t docIndex, bool stream,
                        CosSpillHeader& out) {
    buffer.Rewind();
    if (buffer.Get<uint32_t>() != buffer.Size()) BadRecord();
    if (!CosObjSame(buffer.Get<CosObj>(), handle)) BadRecord();
    CosSpillHeader header;
    header.type = buffer.Get<uint8_t>();
    if (header.type > kCosStream && header.type != kCosTypeNotLoaded) BadRecord();
    if ((header.type == kCosStream) != stream) BadRecord();
    header.value = buffer.Get<uint64_t>();
    header.digits = buffer.Get<uint8_t>();
    header.objStm = buffer.Get<uint8_t>();
    header.xrefStm = buffer.Get<uint8_t>();
    header.weakMarks = buffer.Get<int32_t>();
    header.owner = buffer.Get<CosObj>();
    header.serial = buffer.Get<uint64_t>();
    header.packed = buffer.Get<uint32_t>();
    if (!ValueFits(header.type, header.value) || header.digits < 6 || header.digits > 16 || header.objStm > 1 ||
        header.xrefStm > 1 || header.weakMarks < 0 || !OwnerFits(CosHandleIsIndirect(handle), docIndex, header.owner))
        BadRecord();
    const bool packs = header.type >= kCosString && header.type <= kCosArray;
    if (packs != (header.packed != 0) || header.packed > buffer.Size() - kCosSpillHeaderSize) BadRecord();
    // The rest of the record after the body is zeros.
    const uint8_t* data = buffer.Data();
    for (uint32_t at = kCosSpillHeaderSize + header.packed; at < buffer.Size(); ++at)
        if (data[at] != 0) BadRecord();
    out = header;
}

void CosSpillUnpackRecord(ObjMaster& master, StructuredDataBuffer& buffer, bool stream) {
    CosSpillHeader header;
    CosBody* body = nullptr;
    const KEErrorCode code = KECatchRaise([&] {
        CosSpillReadHeader(buffer, master.handle, master.doc->index, stream, header);
        if (header.type >= kCosString && header.type <= kCosArray) {
            body = CosBody::NewFromPacked(master.storage, header.type, buffer);
            if (!body || buffer.Cursor() != kCosSpillHeaderSize + header.packed) BadRecord();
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
}

uint64_t CosSpillRecordDigest(const uint8_t* bytes, uint32_t length) noexcept {
    const uint32_t header = length < kCosSpillHeaderSize ? length : kCosSpillHeaderSize;
    return CosSpillJoinDigests(CosSpillPartDigest(bytes, header),
                               CosSpillPartDigest(bytes + header, length - header), length);
}

uint64_t CosSpillJoinDigests(uint64_t header, uint64_t rest, uint32_t length) noexcept {
    uint64_t hash = header ^ (rest * 0x9E3779B97F4A7C15ull) ^ (uint64_t(length) << 17);
    hash ^= hash >> 31;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    return hash;
}

uint64_t CosSpillPartDigest(const uint8_t* bytes, uint32_t length) noexcept {
    // Multiply-and-fold over 64-bit words (records are whole multiples of
    // 16 bytes; a shorter tail is taken byte by byte).
    uint64_t hash = 0x243F6A8885A308D3ull ^ (uint64_t(length) * 0x9E3779B97F4A7C15ull);
    uint32_t at = 0;
    for (; at + 8 <= length; at += 8) {
        uint64_t word;
        memcpy(&word, bytes + at, 8);
        hash ^= word;
        hash *= 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    for (; at < length; ++at) {
        hash ^= bytes[at];
        hash *= 0xC4CEB9FE1A85EC53ull;
        hash ^= hash >> 29;
    }
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53ull;
    hash ^= hash >> 33;
    return hash;
}
