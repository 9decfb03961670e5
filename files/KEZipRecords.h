// Record helpers of the ZIP package format (with its ZIP64 and Macintosh
// extensions): little-endian, packed records and DOS dates and times.
#pragma once

#include <cstdint>

#pragma pack(push, 1)

struct KEZipLocalHeader {
    uint32_t signature;  // 0x04034b50
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t time;
    uint16_t date;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
};

struct KEZipCentralHeader {
    uint32_t signature;  // 0x02014b50
    uint16_t versionMadeBy;
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t time;
    uint16_t date;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
    uint16_t commentLength;
    uint16_t diskStart;
    uint16_t internalAttributes;
    uint32_t externalAttributes;
    uint32_t localHeaderOffset;
};

struct KEZipEndRecord {
    uint32_t signature;  // 0x06054b50
    uint16_t diskNumber;
    uint16_t directoryDisk;
    uint16_t entriesOnDisk;
    uint16_t totalEntries;
    uint32_t directorySize;
    uint32_t directoryOffset;
    uint16_t commentLength;
};

struct KEZip64EndRecord {
    uint32_t signature;  // 0x06064b50
    uint64_t recordSize;  // of the rest of the record: 44
    uint16_t versionMadeBy;
    uint16_t versionNeeded;
    uint32_t diskNumber;
    uint32_t directoryDisk;
    uint64_t entriesOnDisk;
    uint64_t totalEntries;
    uint64_t directorySize;
    uint64_t directoryOffset;
};

struct KEZip64Locator {
    uint32_t signature;  // 0x07064b50
    uint32_t endRecordDisk;
    uint64_t endRecordOffset;
    uint32_t totalDisks;
};

struct KEZipExtraHeader {
    uint16_t id;
    uint16_t size;
};

struct KEZip64Extra {
    KEZipExtraHeader header;  // 0x0001, 16
    uint64_t uncompressedSize;
    uint64_t compressedSize;
};

struct KEZipMacType {
    uint32_t type;
    uint32_t creator;
};

struct KEZipMacExtra {
    KEZipExtraHeader header;  // 0x2705, 12
    uint8_t signature[4];     // "ZPIT"
    KEZipMacType fileType;
};

#pragma pack(pop)

static_assert(sizeof(KEZipLocalHeader) == 30);
static_assert(sizeof(KEZipCentralHeader) == 46);
static_assert(sizeof(KEZipEndRecord) == 22);
static_assert(sizeof(KEZip64EndRecord) == 56);
static_assert(sizeof(KEZip64Locator) == 20);
static_assert(sizeof(KEZipExtraHeader) == 4);
static_assert(sizeof(KEZip64Extra) == 20);
static_assert(sizeof(KEZipMacType) == 8);
static_assert(sizeof(KEZipMacExtra) == 16);

constexpr uint32_t kKEZipLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kKEZipCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kKEZipEndRecordSignature = 0x06054b50;
constexpr uint32_t kKEZip64EndRecordSignature = 0x06064b50;
constexpr uint32_t kKEZip64LocatorSignature = 0x07064b50;

// The local header of a central directory entry.
void KEZipLocalHeaderFromCentral(KEZipLocalHeader* local, const KEZipCentralHeader* central);
void KEZipLocalHeaderCopy(KEZipLocalHeader* destination, const KEZipLocalHeader* source);
// dosDateTime: date in the high 16 bits, time in the low ones.
void KEZipLocalHeaderSetDateTime(KEZipLocalHeader* local, uint32_t dosDateTime);
bool KEZipIsLocalHeaderSignature(const KEZipLocalHeader* local);

void KEZipExtraHeaderClear(KEZipExtraHeader* header);
void KEZipExtraHeaderAssign(KEZipExtraHeader* destination, const KEZipExtraHeader* source);
void KEZipExtraHeaderCopy(KEZipExtraHeader* destination, const KEZipExtraHeader* source);

void KEZipMacTypeClear(KEZipMacType* type);
void KEZipMacExtraInit(KEZipMacExtra* extra);
void KEZipMacExtraInitWithType(KEZipMacExtra* extra, uint32_t type, uint32_t creator);
void KEZipMacExtraCopy(KEZipMacExtra* destination, const KEZipMacExtra* source);
void KEZipMacExtraAssign(KEZipMacExtra* destination, const KEZipMacExtra* source);

void KEZip64ExtraInit(KEZip64Extra* extra);
void KEZip64ExtraCopy(KEZip64Extra* destination, const KEZip64Extra* source);

void KEZipCentralHeaderInit(KEZipCentralHeader* central);
void KEZipCentralHeaderCopy(KEZipCentralHeader* destination, const KEZipCentralHeader* source);
void KEZipCentralHeaderSetDateTime(KEZipCentralHeader* central, uint32_t dosDateTime);

// The ZIP64 end record with the classic record's counts widened.
void KEZip64EndRecordFromEnd(KEZip64EndRecord* record, const KEZipEndRecord* end);
void KEZip64EndRecordCopy(KEZip64EndRecord* destination, const KEZip64EndRecord* source);
void KEZip64LocatorCopy(KEZip64Locator* destination, const KEZip64Locator* source);
void KEZipEndRecordInit(KEZipEndRecord* end);
void KEZipEndRecordCopy(KEZipEndRecord* destination, const KEZipEndRecord* source);

// DOS date and time (year in full, month 1-12) as date << 16 | time; years
// before 1980 give 1980-01-01 00:00:00, years after 2107 (the last the
// format holds) give 2107.
uint32_t KEZipDosDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);
// The local time now, rounded up to an even second.
uint32_t KEZipDosDateTimeNow();

// Record sizes.
int32_t KEZipLocalHeaderSize();
int32_t KEZipCentralHeaderSize();
int32_t KEZipEndRecordSize();
int32_t KEZip64EndRecordSize();
int32_t KEZip64LocatorSize();
int32_t KEZipExtraHeaderSize();
int32_t KEZipMacTypeSize();
int32_t KEZipMacExtraSize();
int32_t KEZip64ExtraSize();
