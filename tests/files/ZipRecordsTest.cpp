// ZIP record helpers: layouts, signatures, DOS dates, ZIP64 widening.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "files/KEZipRecords.h"

namespace {

// Checks the records as they lie in a ZIP file: packed date values, sizes and field offsets, then
// the bytes and fields that the helpers fill in. The later tests build one record from another,
// local header from central and ZIP64 end from classic end, and compare the fields carried over.
TEST(ZipRecords, DosDateAndTime) {
    const uint32_t value = KEZipDosDateTime(2024, 5, 17, 13, 45, 31);
    // The year counts from 1980, so 2024 is 44, above the month at bit 5 and the day at bit 0.
    EXPECT_EQ(uint32_t(44 << 9 | 5 << 5 | 17), value >> 16);
    // Seconds are stored in steps of two, so 31 becomes 15.
    EXPECT_EQ(uint32_t(13 << 11 | 45 << 5 | 15), value & 0xFFFF);
    // Earlier dates become midnight on 1 January 1980: month 1 and day 1 give 1 << 5 | 1, which is
    // 0x21.
    EXPECT_EQ(0x00210000u, KEZipDosDateTime(1979, 12, 31, 23, 59, 59));
    EXPECT_EQ(127u, KEZipDosDateTime(2200, 1, 1, 0, 0, 0) >> 25) << "the last year the format holds";
    const uint32_t now = KEZipDosDateTimeNow();
    EXPECT_GE(now >> 25, 44u);
    EXPECT_EQ(0u, (now & 0x1F) * 2 % 2);
}

TEST(ZipRecords, LayoutsAndSizes) {
    EXPECT_EQ(30, KEZipLocalHeaderSize());
    EXPECT_EQ(46, KEZipCentralHeaderSize());
    EXPECT_EQ(22, KEZipEndRecordSize());
    EXPECT_EQ(56, KEZip64EndRecordSize());
    EXPECT_EQ(20, KEZip64LocatorSize());
    EXPECT_EQ(4, KEZipExtraHeaderSize());
    EXPECT_EQ(8, KEZipMacTypeSize());
    EXPECT_EQ(16, KEZipMacExtraSize());
    EXPECT_EQ(20, KEZip64ExtraSize());
    // 14 is not a multiple of four, so padding before an aligned 32-bit field would move it to 16
    // and break the layout.
    EXPECT_EQ(14u, offsetof(KEZipLocalHeader, crc32));
    EXPECT_EQ(42u, offsetof(KEZipCentralHeader, localHeaderOffset));
    EXPECT_EQ(16u, offsetof(KEZipEndRecord, directoryOffset));
    EXPECT_EQ(48u, offsetof(KEZip64EndRecord, directoryOffset));
}

TEST(ZipRecords, HeadersAndExtras) {
    KEZipCentralHeader central;
    KEZipCentralHeaderInit(&central);
    central.method = 8;
    central.crc32 = 0xCAFEBABE;
    central.compressedSize = 10;
    central.uncompressedSize = 20;
    central.nameLength = 5;
    KEZipCentralHeaderSetDateTime(&central, KEZipDosDateTime(2001, 2, 3, 4, 5, 6));
    KEZipLocalHeader local;
    KEZipLocalHeaderFromCentral(&local, &central);
    EXPECT_TRUE(KEZipIsLocalHeaderSignature(&local));
    // The unary plus hands the macro a plain integer instead of a reference to the record's field.
    EXPECT_EQ(+central.date, +local.date);
    EXPECT_EQ(+central.time, +local.time);
    EXPECT_EQ(0xCAFEBABEu, +local.crc32);
    EXPECT_EQ(5, +local.nameLength);
    uint8_t bytes[30];
    std::memcpy(bytes, &local, sizeof bytes);
    EXPECT_EQ(0x50, bytes[0]);
    EXPECT_EQ(0x4b, bytes[1]);
    EXPECT_EQ(0x03, bytes[2]);
    EXPECT_EQ(0x04, bytes[3]);
    EXPECT_EQ(8, bytes[8]);

    KEZipMacExtra mac;
    KEZipMacExtraInitWithType(&mac, 0x50444620, 0x43415241);
    std::memcpy(bytes, &mac, 16);
    // The size field reads 12: the 16 bytes of the record less its 4-byte header.
    EXPECT_EQ(0, std::memcmp(bytes, "\x05\x27\x0c\x00ZPIT", 8));
    KEZipMacExtra copy;
    KEZipMacExtraCopy(&copy, &mac);
    KEZipMacExtraAssign(&copy, &copy);
    EXPECT_EQ(0, std::memcmp(&copy, &mac, sizeof mac));

    KEZip64Extra wide;
    KEZip64ExtraInit(&wide);
    EXPECT_EQ(1, +wide.header.id);
    EXPECT_EQ(16, +wide.header.size);
}

TEST(ZipRecords, Zip64EndFromClassicEnd) {
    KEZipEndRecord end;
    KEZipEndRecordInit(&end);
    end.entriesOnDisk = 7;
    end.totalEntries = 9;
    end.directorySize = 1234;
    // The top bit is set, so widening to 64 bits must fill with zeros and not extend a sign.
    end.directoryOffset = 0xFFFFFFF0;
    KEZip64EndRecord record;
    // Filled with a pattern so that a field the conversion forgets does not pass as 0.
    std::memset(&record, 0xAB, sizeof record);
    KEZip64EndRecordFromEnd(&record, &end);
    EXPECT_EQ(0x06064b50u, +record.signature);
    // The record's 56 bytes less the 4-byte signature and this 8-byte field.
    EXPECT_EQ(44u, +record.recordSize);
    EXPECT_EQ(45, +record.versionMadeBy);
    EXPECT_EQ(0, +record.versionNeeded);
    EXPECT_EQ(0u, +record.diskNumber);
    EXPECT_EQ(7u, +record.entriesOnDisk);
    EXPECT_EQ(9u, +record.totalEntries);
    EXPECT_EQ(1234u, +record.directorySize);
    EXPECT_EQ(0xFFFFFFF0u, +record.directoryOffset);
}

}  // namespace
