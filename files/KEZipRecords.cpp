// Record helpers of the ZIP package format.
#include "files/KEZipRecords.h"

#include <cstring>
#include <ctime>

namespace {

// Fills, copies and stamps the fixed-size records of a ZIP archive in memory; nothing here reads
// or writes a file. The records are packed without padding, so a whole record can be moved as raw
// bytes, and the copy and assign functions share one template for that. The initialisers set a
// signature, or an extra field's id and size, and leave the remaining values to the caller. Dates
// travel as one 32-bit word, built by the DOS date functions and split into two 16-bit header
// fields by the SetDateTime functions.
template <class T>
void Copy(T* destination, const T* source) {
    // memmove allows the two records to overlap in part; copying a record onto itself is skipped.
    if (destination != source) std::memmove(destination, source, sizeof(T));
}

}  // namespace

// Builds the header in a local value and stores it last, so the central fields are all read before
// *local changes. Fields only the directory entry has, such as the attributes and the local header
// offset, are dropped.
void KEZipLocalHeaderFromCentral(KEZipLocalHeader* local, const KEZipCentralHeader* central) {
    KEZipLocalHeader made{};
    made.signature = kKEZipLocalHeaderSignature;
    made.versionNeeded = central->versionNeeded;
    made.flags = central->flags;
    made.method = central->method;
    made.time = central->time;
    made.date = central->date;
    made.crc32 = central->crc32;
    made.compressedSize = central->compressedSize;
    made.uncompressedSize = central->uncompressedSize;
    made.nameLength = central->nameLength;
    made.extraLength = central->extraLength;
    *local = made;
}

void KEZipLocalHeaderCopy(KEZipLocalHeader* destination, const KEZipLocalHeader* source) { Copy(destination, source); }

// Narrowing keeps the low half as the time: 0x582163C5 gives time 0x63C5 and date 0x5821.
void KEZipLocalHeaderSetDateTime(KEZipLocalHeader* local, uint32_t dosDateTime) {
    local->time = uint16_t(dosDateTime);
    local->date = uint16_t(dosDateTime >> 16);
}

bool KEZipIsLocalHeaderSignature(const KEZipLocalHeader* local) {
    return local->signature == kKEZipLocalHeaderSignature;
}

void KEZipExtraHeaderClear(KEZipExtraHeader* header) {
    header->id = 0;
    header->size = 0;
}

void KEZipExtraHeaderAssign(KEZipExtraHeader* destination, const KEZipExtraHeader* source) {
    Copy(destination, source);
}

void KEZipExtraHeaderCopy(KEZipExtraHeader* destination, const KEZipExtraHeader* source) {
    Copy(destination, source);
}

void KEZipMacTypeClear(KEZipMacType* type) {
    type->type = 0;
    type->creator = 0;
}

void KEZipMacExtraInitWithType(KEZipMacExtra* extra, uint32_t type, uint32_t creator) {
    extra->header.id = 0x2705;
    // The size counts what follows the 4-byte extra header: 4 bytes of signature plus 8 of type
    // and creator.
    extra->header.size = 12;
    std::memcpy(extra->signature, "ZPIT", 4);
    extra->fileType.type = type;
    extra->fileType.creator = creator;
}

void KEZipMacExtraInit(KEZipMacExtra* extra) { KEZipMacExtraInitWithType(extra, 0, 0); }

void KEZipMacExtraCopy(KEZipMacExtra* destination, const KEZipMacExtra* source) { Copy(destination, source); }

void KEZipMacExtraAssign(KEZipMacExtra* destination, const KEZipMacExtra* source) { Copy(destination, source); }

void KEZip64ExtraInit(KEZip64Extra* extra) {
    extra->header.id = 0x0001;
    // Covers the two 8-byte sizes after the header, and has to change if the struct gains a field.
    extra->header.size = 16;
    extra->uncompressedSize = 0;
    extra->compressedSize = 0;
}

void KEZip64ExtraCopy(KEZip64Extra* destination, const KEZip64Extra* source) { Copy(destination, source); }

void KEZipCentralHeaderInit(KEZipCentralHeader* central) {
    *central = KEZipCentralHeader{};
    central->signature = kKEZipCentralHeaderSignature;
}

void KEZipCentralHeaderCopy(KEZipCentralHeader* destination, const KEZipCentralHeader* source) {
    Copy(destination, source);
}

void KEZipCentralHeaderSetDateTime(KEZipCentralHeader* central, uint32_t dosDateTime) {
    central->time = uint16_t(dosDateTime);
    central->date = uint16_t(dosDateTime >> 16);
}

void KEZip64EndRecordFromEnd(KEZip64EndRecord* record, const KEZipEndRecord* end) {
    KEZip64EndRecord made{};
    made.signature = kKEZip64EndRecordSignature;
    // The record size leaves out the signature (4 bytes) and the size field itself (8 bytes): 56 -
    // 12 = 44.
    made.recordSize = sizeof(KEZip64EndRecord) - 12;
    // ZIP writes version 4.5, the one that brought ZIP64, as 45.
    made.versionMadeBy = 45;
    made.entriesOnDisk = end->entriesOnDisk;
    made.totalEntries = end->totalEntries;
    made.directorySize = end->directorySize;
    made.directoryOffset = end->directoryOffset;
    *record = made;
}

void KEZip64EndRecordCopy(KEZip64EndRecord* destination, const KEZip64EndRecord* source) {
    Copy(destination, source);
}

void KEZip64LocatorCopy(KEZip64Locator* destination, const KEZip64Locator* source) { Copy(destination, source); }

void KEZipEndRecordInit(KEZipEndRecord* end) {
    *end = KEZipEndRecord{};
    end->signature = kKEZipEndRecordSignature;
}

void KEZipEndRecordCopy(KEZipEndRecord* destination, const KEZipEndRecord* source) { Copy(destination, source); }

uint32_t KEZipDosDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
    // 0x0021 is year offset 0, month 1 (1 << 5) and day 1; the time half stays 0.
    if (year < 1980) return uint32_t(0x0021) << 16;
    // The year offset has 7 bits, and 2107 - 1980 = 127 fills them; 2108 would overflow the date
    // and read back as 1980.
    if (year > 2107) year = 2107;
    // 2024-01-01 gives 44 << 9 | 1 << 5 | 1 = 0x5821. The masks keep a month or day from spilling
    // into its neighbour; they do not clamp it.
    const uint32_t date = uint32_t(year - 1980) << 9 | uint32_t(month & 0x0F) << 5 | uint32_t(day & 0x1F);
    // Seconds are stored in steps of two, so 11 is stored as 5 and reads back as 10.
    const uint32_t time = uint32_t(hour & 0x1F) << 11 | uint32_t(minute & 0x3F) << 5 | uint32_t((second / 2) & 0x1F);
    return date << 16 | time;
}

uint32_t KEZipDosDateTimeNow() {
    time_t now = time(nullptr);
    // Rounding before the split into calendar fields lets the carry reach the minute, hour and
    // date: 23:59:59 becomes 00:00:00 of the next day.
    if (now & 1) ++now;
    struct tm local;
    if (!localtime_r(&now, &local)) return KEZipDosDateTime(1980, 1, 1, 0, 0, 0);
    // struct tm counts years from 1900 and months from 0, hence the two corrections.
    return KEZipDosDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                            local.tm_sec);
}

int32_t KEZipLocalHeaderSize() { return sizeof(KEZipLocalHeader); }
int32_t KEZipCentralHeaderSize() { return sizeof(KEZipCentralHeader); }
int32_t KEZipEndRecordSize() { return sizeof(KEZipEndRecord); }
int32_t KEZip64EndRecordSize() { return sizeof(KEZip64EndRecord); }
int32_t KEZip64LocatorSize() { return sizeof(KEZip64Locator); }
int32_t KEZipExtraHeaderSize() { return sizeof(KEZipExtraHeader); }
int32_t KEZipMacTypeSize() { return sizeof(KEZipMacType); }
int32_t KEZipMacExtraSize() { return sizeof(KEZipMacExtra); }
int32_t KEZip64ExtraSize() { return sizeof(KEZip64Extra); }
