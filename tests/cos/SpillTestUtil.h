// What the tests of spilled objects build.
#pragma once

#include <cstdint>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosSpill.h"

// A dictionary of three entries: a name, a direct array holding an
// indirect reference, and a string.
inline CosObj NewSample(_t_CosDoc* doc, CosObj target) {
    const CosObj dict = CosNewDict(doc, 1, 0);
    const CosObj array = CosNewArray(doc, 0, 0);
    CosArrayPut(array, 0, target);
    CosDictPutByString(dict, "Type", CosNewNameFromString(doc, 0, "Sample"));
    CosDictPutByString(dict, "Kids", array);
    CosDictPutByString(dict, "Text", CosNewString(doc, 0, "text", 4));
    return dict;
}

// Where the fields of a spilled object's record lie, as offsets from the
// record's start (0 for a field the record does not hold), read from the
// record itself. Records are read with the layout the cache file uses:
// varints for numbers, an optional field only when its bit is set.
struct SpillRecordLayout {
    uint32_t first = 0;   // the record's length field, always first
    uint32_t length = 0;  // the record's length, as that field says
    uint32_t headerLength = 0;
    uint32_t type = 0;
    uint32_t fields = 0;
    uint32_t stamp = 0;
    uint32_t slot = 0;
    uint32_t value = 0;
    uint32_t digits = 0;
    uint32_t weakMarks = 0;
    uint32_t owner = 0;
    uint32_t serial = 0;
    uint32_t packedSize = 0;
    uint32_t body = 0;
    uint32_t bodyEnd = 0;
    // The body's count or string length, each key's name word (a
    // dictionary's) and each value's kind byte.
    uint32_t count = 0;
    std::vector<uint32_t> keys;
    std::vector<uint32_t> values;
};

inline SpillRecordLayout SpillLayoutOf(CosObj obj) {
    SpillRecordLayout layout;
    std::vector<uint8_t> bytes(4096);
    const uint32_t length = CosSpillRecordBytes(obj, bytes.data(), uint32_t(bytes.size()));
    if (length == 0 || length > bytes.size()) return layout;
    uint32_t at = 0;
    auto varint = [&]() {
        uint64_t value = 0;
        for (int shift = 0; at < length; shift += 7) {
            const uint8_t byte = bytes[at++];
            value |= uint64_t(byte & 0x7F) << shift;
            if (!(byte & 0x80)) break;
        }
        return value;
    };
    layout.length = uint32_t(varint());
    layout.headerLength = at;
    layout.type = ++at;
    layout.fields = ++at;
    const uint8_t fields = bytes[at++];
    layout.stamp = at;
    varint();
    layout.slot = at;
    varint();
    if (fields & 0x01) layout.value = at, varint();
    if (fields & 0x02) layout.digits = at++;
    if (fields & 0x10) layout.weakMarks = at, varint();
    if (fields >> 6) {
        layout.owner = at;
        if ((fields >> 6) == 3)
            at += 8;
        else
            varint(), varint();
    }
    if (fields & 0x20) layout.serial = at, varint();
    layout.packedSize = at;
    const uint64_t packed = varint();
    layout.body = at;
    layout.bodyEnd = uint32_t(at + packed);
    if (packed == 0) return layout;
    const uint8_t type = bytes[layout.type];
    layout.count = at;
    const uint64_t count = varint();
    if (type == kCosString) return layout;
    for (uint64_t i = 0; i < count && at < layout.bodyEnd; ++i) {
        if (type == kCosDict) layout.keys.push_back(at), varint();
        layout.values.push_back(at);
        switch (bytes[at++]) {
            case 1:
            case 2:
                varint();
                break;
            case 5:
            case 6:
                varint(), varint();
                break;
            case 7:
                at += 8;
                break;
            default:
                break;
        }
    }
    return layout;
}
