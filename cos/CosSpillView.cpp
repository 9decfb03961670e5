#include "cos/CosSpillView.h"

#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosIndexedStore.h"
#include "cos/CosNames.h"
#include "cos/CosSpill.h"
#include "cos/CosStorage.h"
#include "cos/StreamBody.h"
#include "support/KEExceptions.h"

namespace {

// A value a record of document docIndex may hold.
bool OfDocument(CosObj value, uint32_t docIndex) noexcept {
    return !CosHandleIsDocObj(value) || CosHandleDocIndex(value) == docIndex;
}

CosObj ObjAt(const uint8_t* at) noexcept {
    CosObj obj;
    memcpy(&obj, at, sizeof obj);
    return obj;
}

}  // namespace

bool CosSpillView::Read(CosObj obj) {
    record_.reset();
    count_ = 0;
    CosStorageManager* storage = nullptr;
    RecyclableIndexedStorageEntry* entry = CosSpillEntryOf(obj, &storage);
    if (!entry || entry->spilledType > kCosArray) return false;
    const uint64_t flags = entry->masterOrLocation >> kCosSpillFlagShift;
    bool sound = false;
    const KEErrorCode code = KECatchRaise([&] {
        uint64_t headerDigest = 0;
        record_.emplace(storage->ReadRecord(*entry, &headerDigest));
        CosSpillReadHeader(*record_, obj, storage->doc->index, (entry->state & kCosSlotStreamBit) != 0, header_);
        sound = header_.type <= kCosArray && ReadBody(storage->doc->index);
    });
    if (code == KE_ERR_NO_MEMORY) KERaiseFatal(code);
    if (!sound) {
        record_.reset();
        count_ = 0;
        return false;
    }
    hex_ = (flags & 2u) != 0;
    reportMark_ = (flags & 4u) != 0;
    return true;
}

bool CosSpillView::ReadBody(uint32_t docIndex) {
    StructuredDataBuffer& buffer = *record_;
    const uint32_t end = kCosSpillHeaderSize + header_.packed;
    switch (header_.type) {
        case kCosString: {
            const uint32_t length = buffer.Get<uint32_t>();
            if (length > 0x7FFFFFFFu || length > buffer.Size() - buffer.Cursor()) return false;
            count_ = length;
            return buffer.Cursor() + length == end;
        }
        case kCosArray: {
            const uint32_t count = buffer.Get<uint32_t>();
            if (uint64_t(count) * sizeof(CosObj) > buffer.Size() - buffer.Cursor()) return false;
            if (buffer.Cursor() + count * uint32_t(sizeof(CosObj)) != end) return false;
            const uint8_t* at = buffer.Data() + buffer.Cursor();
            for (uint32_t i = 0; i < count; ++i)
                if (!OfDocument(ObjAt(at + i * sizeof(CosObj)), docIndex)) return false;
            count_ = count;
            return true;
        }
        case kCosDict: {
            // Keys as a rebuilt body would order them: one that does not
            // follow the one before (out of order, or a repeat) is left to
            // the rebuild.
            const CNSALess less;
            NOV_NT_MT::CNOVStringAtom previous{};
            uint32_t count = 0;
            for (;;) {
                const uint64_t word = buffer.Get<uint64_t>();
                if (word == 0) break;
                if ((word >> 32) != 1) return false;
                const CosObj value = buffer.Get<CosObj>();
                if (CosObjIsZero(value) || !OfDocument(value, docIndex)) return false;
                const NOV_NT_MT::CNOVStringAtom key = CosKeyOfNameWord(nullptr, uint32_t(word));
                if (count != 0 && !less(previous, key)) return false;
                previous = key;
                ++count;
            }
            count_ = count;
            return buffer.Cursor() == end;
        }
        default:
            // Scalars and null: the header holds everything.
            return true;
    }
}

CosObj CosSpillView::Element(uint32_t index) const noexcept {
    const uint8_t* body = record_->Data() + kCosSpillHeaderSize;
    if (header_.type == kCosDict) return ObjAt(body + 16 * size_t(index) + 8);
    return ObjAt(body + 4 + sizeof(CosObj) * size_t(index));
}

const char* CosSpillView::Key(uint32_t index) const {
    uint64_t word;
    memcpy(&word, record_->Data() + kCosSpillHeaderSize + 16 * size_t(index), sizeof word);
    return CosKeyOfNameWord(nullptr, uint32_t(word)).name;
}

CosObj CosSpillView::Find(const char* key) const {
    if (header_.type != kCosDict) return CosNullObj();
    for (uint32_t i = 0; i < count_; ++i)
        if (strcmp(Key(i), key) == 0) return Element(i);
    return CosNullObj();
}

bool CosSpillDictLookup(CosObj dict, const char* key, CosObj* value) {
    CosSpillView view;
    if (!view.Read(dict) || view.Type() != kCosDict) return false;
    *value = view.Find(key);
    return true;
}

bool CosSpillView::StreamDict(CosObj stream, CosObj* dict) {
    CosStorageManager* storage = nullptr;
    RecyclableIndexedStorageEntry* entry = CosSpillEntryOf(stream, &storage);
    if (!entry || entry->spilledType != kCosStream || !(entry->state & kCosSlotStreamBit)) return false;
    const uint32_t docIndex = storage->doc->index;
    bool sound = false;
    const KEErrorCode code = KECatchRaise([&] {
        uint64_t headerDigest = 0;
        StructuredDataBuffer record = storage->ReadRecord(*entry, &headerDigest);
        CosSpillHeader header;
        CosSpillReadHeader(record, stream, docIndex, true, header);
        sound = header.type == kCosStream;
    });
    if (code == KE_ERR_NO_MEMORY) KERaiseFatal(code);
    if (!sound) return false;
    const auto kept = storage->spilledStreams_.find(
        CosStorageManager::SlotKey(CosHandleIsIndirect(stream), CosHandleSlot(stream)));
    if (kept == storage->spilledStreams_.end() || !kept->second) return false;
    const CosObj found = static_cast<const StreamBody*>(kept->second)->Dict();
    if (CosObjIsZero(found) || !CosHandleIsDocObj(found) || CosHandleDocIndex(found) != docIndex) return false;
    *dict = found;
    return true;
}
