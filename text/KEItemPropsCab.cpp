// File-system item properties as cabinets, and the cabinet procedures of a
// file-system record.
#include "text/KEItemPropsCab.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "files/KEFileSysInterface.h"
#include "pd/PDDate.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "text/KECab.h"

namespace {

// Converts a file system's item-properties record to and from a cabinet, and calls the cabinet
// procedures of a file-system record. One table, kFields, ties each cabinet key to a kind, an
// offset and a width in the record, and both directions walk that table. Access to the members
// goes through SizedRecord or WritableRecord, which compare offsets with the size the client
// declared. KEFileSysGetItemPropsAsCab joins the two halves: it fetches a full-size record and
// stores it with KEFileSysItemPropsToCab.
constexpr uint64_t kFullSize = sizeof(KEFileSysItemProps);
// The upper limit on a client's declared size is this value, so a change of the record's total
// size stops the build here.
static_assert(kFullSize == 80);
static_assert(sizeof(KETimeRec) == 18);

// Item properties that a file system may report as "absent"; the record is
// still filled and converted.
constexpr KEErrorCode kItemNotThere = 17;
// Room for a formatted date.
constexpr int32_t kDateBufferSize = 64;

enum class Kind { Bool, Kind16, Int, Uns, Date };

// Describes one record member by position, so that generic code can test it against the declared
// size before touching it. flagOffset is 0 and unread for kinds other than Date.
struct Field {
    const char* key;
    Kind kind;
    size_t offset;
    size_t width;
    size_t flagOffset;  // dates: their known flag
};

// The width follows the member's type, but the kind decides how many bytes are moved: 2 for Bool
// and Kind16, 4 for Int and Uns. The kind given has to match the member's width.
#define KE_PROPS_FIELD(key, kind, member) \
    {key, kind, offsetof(KEFileSysItemProps, member), sizeof(KEFileSysItemProps::member), 0}
#define KE_PROPS_DATE(key, member, flag)                                                      \
    {key, Kind::Date, offsetof(KEFileSysItemProps, member), sizeof(KEFileSysItemProps::member), \
     offsetof(KEFileSysItemProps, flag)}

// The cabinet keys in the order they are written and read.
const Field kFields[] = {
    KE_PROPS_FIELD("isThere", Kind::Bool, isThere),
    KE_PROPS_FIELD("type", Kind::Kind16, type),
    KE_PROPS_FIELD("isHidden", Kind::Bool, isHidden),
    KE_PROPS_FIELD("isReadOnly", Kind::Bool, isReadOnly),
    KE_PROPS_DATE("creationDate", creationDate, creationDateKnown),
    KE_PROPS_DATE("modDate", modDate, modDateKnown),
    KE_PROPS_FIELD("fileSize", Kind::Uns, fileSize),
    KE_PROPS_FIELD("fileSizeHigh", Kind::Uns, fileSizeHigh),
    KE_PROPS_FIELD("folderSize", Kind::Int, folderSize),
    KE_PROPS_FIELD("creatorCode", Kind::Uns, creatorCode),
    KE_PROPS_FIELD("typeCode", Kind::Uns, typeCode),
};

#undef KE_PROPS_FIELD
#undef KE_PROPS_DATE

// The record as raw bytes of its declared size: fields outside it belong to
// whatever follows a short client record.
class SizedRecord {
public:
    // Reads props->size at once, so the pointer must be non-null; both conversions test that
    // before they build a record.
    explicit SizedRecord(const KEFileSysItemProps* props) noexcept
        : bytes_(reinterpret_cast<const unsigned char*>(props)), size_(props->size) {}

    bool Valid() const noexcept { return size_ >= 1 && size_ <= kFullSize; }
    // With a declared size of 40, a 4-byte member at offset 36 fits (36 + 4 = 40) and one at
    // offset 38 does not (42).
    bool Holds(size_t offset, size_t width) const noexcept { return offset + width <= size_; }
    // A date counts only when both it and its flag lie inside.
    bool HoldsDate(const Field& field) const noexcept {
        return Holds(field.flagOffset, sizeof(uint16_t)) && Holds(field.offset, field.width);
    }

    template <class T>
    T Load(size_t offset) const noexcept {
        // Makes no bounds check of its own: callers ask Holds or HoldsDate first. T must be a type
        // that can be copied byte by byte.
        T value;
        std::memcpy(&value, bytes_ + offset, sizeof value);
        return value;
    }

protected:
    const unsigned char* bytes_;
    uint64_t size_;
};

class WritableRecord : public SizedRecord {
public:
    explicit WritableRecord(KEFileSysItemProps* props) noexcept : SizedRecord(props) {}
    template <class T>
    void Put(size_t offset, T value) const noexcept {
        // A member outside the declared size is skipped silently, so callers need no test of their
        // own. The const_cast is sound because the constructor took a pointer to a non-const
        // record.
        if (Holds(offset, sizeof value)) std::memcpy(const_cast<unsigned char*>(bytes_) + offset, &value, sizeof value);
    }
};

const Field* FindField(const char* key) noexcept {
    for (const Field& field : kFields)
        if (std::strcmp(field.key, key) == 0) return &field;
    return nullptr;
}

// The date as a PDF date string handed to the cabinet.
void PutDate(KECab cab, const char* key, const KETimeRec& date) {
    // The buffer is freed here only when the put throws; after a successful put it belongs to the
    // cabinet.
    char* buffer = static_cast<char*>(KEMemAllocOrRaise(kDateBufferSize));
    PDTimeRecToDateString(&date, buffer, kDateBufferSize);
    try {
        KECabPutString(cab, key, buffer);
    } catch (...) {
        KEMemFree(buffer);
        throw;
    }
}

// Stores one field when the record holds it (a date only when known).
void PutField(KECab cab, const Field& field, const SizedRecord& record) {
    if (field.kind == Kind::Date) {
        // The order matters: the flag may be read only once HoldsDate has shown that it lies
        // inside the record. An unknown date leaves no key at all.
        if (!record.HoldsDate(field) || !record.Load<uint16_t>(field.flagOffset)) return;
        PutDate(cab, field.key, record.Load<KETimeRec>(field.offset));
        return;
    }
    if (!record.Holds(field.offset, field.width)) return;
    switch (field.kind) {
        case Kind::Bool:
            KECabPutBool(cab, field.key, record.Load<uint16_t>(field.offset) ? 1 : 0);
            break;
        case Kind::Kind16:
            // 0xFFFF, "unknown", is the cabinet's -1.
            KECabPutInt(cab, field.key, int16_t(record.Load<uint16_t>(field.offset)));
            break;
        case Kind::Int:
            KECabPutInt(cab, field.key, record.Load<int32_t>(field.offset));
            break;
        case Kind::Uns:
            KECabPutUns(cab, field.key, record.Load<uint32_t>(field.offset));
            break;
        // Dates have returned above; the case is there so that the switch names each kind.
        case Kind::Date:
            break;
    }
}

// Copies the key names, so that the caller can remove entries from the cabinet while it walks the
// list.
std::vector<std::string> TopLevelKeys(KECab cab) {
    std::vector<std::string> keys;
    KECabEnum(
        cab,
        [](KECab, const char* key, KECabValueType, void* data) -> KEBool16 {
            static_cast<std::vector<std::string>*>(data)->emplace_back(key);
            return 1;
        },
        &keys);
    return keys;
}

// Reads one date key into the record; false for a value that is not a
// valid date string.
bool GetDate(KECab cab, const Field& field, const WritableRecord& record) {
    const bool holds = record.HoldsDate(field);
    // A missing key means an unknown date: the flag is cleared and the date bytes keep their old
    // content.
    if (!KECabKnown(cab, field.key)) {
        record.Put<uint16_t>(field.flagOffset, 0);
        return true;
    }
    // The type is tested first, so a key that holds something other than a string ends as null and
    // is refused.
    const char* text = KECabGetType(cab, field.key) == kKECabString ? KECabGetString(cab, field.key) : nullptr;
    if (!text) return false;
    KETimeRec date = {};
    // Parsed even when the record has no room for the date, so a malformed string is an error
    // whatever the declared size.
    if (!PDDateStringToTimeRec(text, &date)) return false;
    if (holds) {
        record.Put(field.offset, date);
        record.Put<uint16_t>(field.flagOffset, 1);
    } else {
        // A record too short for the date cannot say it is known.
        record.Put<uint16_t>(field.flagOffset, 0);
    }
    return true;
}

}  // namespace

int32_t KEFileSysItemPropsToCab(KECab cab, const KEFileSysItemProps* props) {
    if (!props) return KE_ERR_BAD_PARAMETER;
    const SizedRecord record(props);
    if (!record.Valid()) return KE_ERR_BAD_PARAMETER;
    if (KECabNumKeys(cab) == 0) {
        for (const Field& field : kFields) PutField(cab, field, record);
        return 0;
    }
    // Refresh: every key goes; the property keys come back from the record.
    for (const std::string& key : TopLevelKeys(cab)) {
        // Removal comes first, and PutField may then store nothing. A foreign key such as "note"
        // is gone for good, and so is "modDate" when the record does not know that date.
        KECabRemove(cab, key.c_str());
        if (const Field* field = FindField(key.c_str())) PutField(cab, *field, record);
    }
    return 0;
}

int32_t KEFileSysItemPropsFromCab(KEFileSysItemProps* props, KECab cab) {
    if (!props) return KE_ERR_BAD_PARAMETER;
    const WritableRecord record(props);
    if (!record.Valid()) return KE_ERR_BAD_PARAMETER;
    ke_cab::Require(cab);
    for (const Field& field : kFields) {
        switch (field.kind) {
            case Kind::Bool:
                record.Put<uint16_t>(field.offset, KECabGetBool(cab, field.key, 0) ? 1 : 0);
                break;
            case Kind::Kind16:
                // The default -1 becomes 0xFFFF, the same "unknown" that PutField turns into -1 on
                // the way out.
                record.Put<uint16_t>(field.offset, uint16_t(KECabGetInt(cab, field.key, -1)));
                break;
            case Kind::Int:
                record.Put<int32_t>(field.offset, KECabGetInt(cab, field.key, 0));
                break;
            case Kind::Uns:
                record.Put<uint32_t>(field.offset, KECabGetUns(cab, field.key, 0));
                break;
            case Kind::Date:
                if (!GetDate(cab, field, record)) return KE_ERR_BAD_PARAMETER;
                break;
        }
    }
    return 0;
}

int32_t KEFileSysGetItemPropsAsCab(KEFileSys fs, KEPathName path, KECab cab) {
    _t_KEFileSysRec* record = KEFileSysResolve(fs);
    if (!record) return kKEFileSysNoProcedure;
    // The record's own procedure takes precedence and its result is passed on unchanged.
    if (KEFSItemPropsAsCabProc proc = KE_FS_PROC(record, procItemPropsAsCab)) return proc(path, cab);
    if (!KE_FS_PROC(record, procItemProps)) return kKEFileSysNoProcedure;
    // Zeroed first, so that members the file system leaves alone are converted as 0 and not as
    // stray stack bytes.
    KEFileSysItemProps props = {};
    props.size = kFullSize;
    const KEErrorCode error = KEFileSysGetItemProps(record, path, &props);
    // An absent item is not a failure here: its record is converted and the caller gets 0, not 17.
    if (error != 0 && error != kItemNotThere) return error;
    return KEFileSysItemPropsToCab(cab, &props);
}

int32_t KEFileSysCallPathCabProc(KEFileSys fs, intptr_t a, intptr_t b) {
    KEFSPathCabOpProc proc = KE_FS_PROC(KEFileSysResolve(fs), procPathCabOp);
    return proc ? int32_t(proc(a, b)) : kKEFileSysNoProcedure;
}

int32_t KEFileSysPerformNamedOp(KEFileSys fs, KEPathName path, const char* name, KECab cab) {
    KEFSNamedOpProc proc = KE_FS_PROC(KEFileSysResolve(fs), procNamedOp);
    return proc ? proc(path, name, cab, cab) : kKEFileSysNoProcedure;
}
