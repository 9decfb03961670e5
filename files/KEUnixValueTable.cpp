// The platform data table. Only the rows the library reads carry data; the
// others are empty.
#include "files/KEUnixValueTable.h"

#include "include/KEErrors.h"
#include "support/KEExceptions.h"

namespace {

constexpr int32_t kRowCount = 60;

// Every 16-bit entry 1.
struct Ones {
    uint16_t values[256];
    constexpr Ones() : values() {
        for (uint16_t& value : values) value = 1;
    }
};
constexpr Ones kOnes;

const unsigned char kBullet[2] = {0xB7, 0x00};

// Latin-1 case ranges: A-Z / a-z, C0-D6 / E0-F6, D8-DE / F8-FE.
const unsigned char kCaseRanges[13] = {'A', 'Z', 'a', 'z', 0xC0, 0xD6, 0xE0, 0xF6, 0xD8, 0xDE, 0xF8, 0xFE, 0x00};

struct Table {
    KEUnixValueRow rows[kRowCount];
};

Table MakeTable() {
    Table table{};
    for (int32_t i = 0; i < kRowCount; ++i) table.rows[i] = {i, nullptr, 0};
    table.rows[25] = {25, kOnes.values, int32_t(sizeof kOnes.values)};
    table.rows[29] = {29, kBullet, int32_t(sizeof kBullet)};
    table.rows[kKEUnixValueCaseRanges] = {kKEUnixValueCaseRanges, kCaseRanges, int32_t(sizeof kCaseRanges)};
    return table;
}

const KEUnixValueRow* Row(int32_t key) {
    static const Table kTable = MakeTable();
    return &kTable.rows[key];
}

}  // namespace

const void* KEUnixValueTableLookup(int32_t key, int32_t* size) {
    if (key < 0 || key >= kRowCount) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (size) *size = 0;
    const KEUnixValueRow* row = Row(key);
    if (size) *size = row->size;
    return row->data;
}

void KEUnixValueTableRelease(const void*) noexcept {}
