// Deep equality of objects across two documents: references compare by
// object number (null objects as null, objects a reading made of a direct
// value by what they hold), stream data byte for byte as stored (and, when asked,
// also as decoded through the stream's filters).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "cos/CosIterator.h"
#include "tests/cosfile/save/SaveTestSupport.h"

namespace savetest {

inline std::string RawData(CosObj stream, uint8_t mode = kCosStreamRaw) {
    KEIOStmPtr data;
    return syntaxtest::ReadAll(CosStreamOpenStm(data, stream, mode));
}

// The stream's data decoded through its filters; false when they cannot
// decode it (a filter the library does not decode, or damaged data).
inline bool DecodedData(CosObj stream, std::string* out) {
    return KECatchRaise([&] {
               KEIOStmPtr data;
               *out = syntaxtest::ReadAll(CosStreamOpenStm(data, stream, kCosStreamDecoded));
           }) == 0;
}

struct DictPairs {
    std::map<std::string, CosObj> entries;
};
inline KEBool16 CollectDictEntry(CosObj key, CosObj value, void* data) {
    static_cast<DictPairs*>(data)->entries[CosNameTextOrNull(key)] = value;
    return 1;
}
// The entries of a dictionary whose values read as something: a null value,
// a reference to nothing and a reference to an object whose bytes do not
// read (a full save writes it as null) are all left out, as a reader that
// looks the key up finds nothing there.
inline DictPairs ReadableEntries(CosObj dict) {
    DictPairs pairs;
    CosObjReusableIterator entries;
    entries.Reset(dict);
    CosObj key = CosNullObj(), value = CosNullObj();
    bool weak = false;
    while (entries.Next(&key, &value, &weak)) {
        CosType type = kCosNull;
        if (KECatchRaise([&] { type = CosObjGetType(value); }) != 0 || type == kCosNull) continue;
        pairs.entries[CosNameTextOrNull(key)] = value;
    }
    return pairs;
}

// With decoded, streams whose data a's filters decode must also decode to
// the same bytes in b. Stream data is compared as read in rawMode (as
// stored by default; kCosStreamOwnRawDecrypted for encrypted files).
// Whether obj reads as null (a null object, or null itself); an object
// that does not read does not.
inline bool ReadsAsNull(CosObj obj) {
    CosType type = kCosDict;
    return KECatchRaise([&] { type = CosObjGetType(obj); }) == 0 && type == kCosNull;
}

// Whether an indirect object is one its document's file lists: the reader
// makes objects of its own of some direct values (a stream given inside a
// dictionary), numbered by that reading alone.
inline bool ListedInFile(CosObj obj) {
    bool listed = true;
    KECatchRaise([&] {
        const _t_CosDoc* doc = CosObjGetDocRecord(obj);
        uint32_t number = 0;
        if (!doc || !doc->fileContext) return;
        CosXrefEntry entry = doc->fileContext->FindEntryForHandle(obj, &number);
        listed = entry && entry->State() != kCosEntryNumbered;
    });
    return listed;
}

inline bool DeepEqual(CosObj a, CosObj b, int depth, std::string& where, bool decoded = false,
                      uint8_t rawMode = kCosStreamRaw) {
    if (depth > 0 && CosHandleIsIndirect(a)) {
        // A reference to a null object reads as null, as null does (a save
        // writes no null object, and a reference to none reads as null); a
        // reference to nothing has no number to compare.
        if (ReadsAsNull(a) && ReadsAsNull(b)) return true;
        const int32_t na = CosObjGetObjNum(a), nb = CosHandleIsIndirect(b) ? CosObjGetObjNum(b) : -1;
        if (na == nb) return true;
        // Objects the readings made of the same direct value compare by
        // what they hold.
        if (nb != -1 && !ListedInFile(a) && !ListedInFile(b)) return DeepEqual(a, b, 0, where, decoded, rawMode);
        where += " ref " + std::to_string(na) + "!=" + std::to_string(nb);
        return false;
    }
    const CosType type = CosObjGetType(a);
    if (type != CosObjGetType(b)) {
        where += " type";
        return false;
    }
    switch (type) {
        case kCosInteger:
            return CosInteger64Value(a) == CosInteger64Value(b);
        case kCosReal: {
            const double x = CosRealValue(a), y = CosRealValue(b);
            return std::fabs(x - y) <= 1e-5 * std::max(1.0, std::fabs(x));
        }
        case kCosBoolean:
            return CosBooleanValue(a) == CosBooleanValue(b);
        case kCosName:
            return std::string(CosNameTextOrNull(a)) == CosNameTextOrNull(b);
        case kCosString: {
            int32_t la = 0, lb = 0;
            const char* sa = CosStringValue(a, &la);
            const char* sb = CosStringValue(b, &lb);
            return std::string(sa, size_t(la)) == std::string(sb, size_t(lb));
        }
        case kCosArray: {
            if (CosArrayLength(a) != CosArrayLength(b)) return false;
            for (int32_t i = 0; i < CosArrayLength(a); ++i) {
                if (!DeepEqual(CosArrayGet(a, i), CosArrayGet(b, i), depth + 1, where, decoded, rawMode)) {
                    where += " [" + std::to_string(i) + "]";
                    return false;
                }
            }
            return true;
        }
        case kCosDict:
        case kCosStream: {
            DictPairs pa = ReadableEntries(type == kCosStream ? CosStreamDict(a) : a);
            DictPairs pb = ReadableEntries(type == kCosStream ? CosStreamDict(b) : b);
            if (type == kCosStream) {
                pa.entries.erase("Length");
                pb.entries.erase("Length");
            }
            if (pa.entries.size() != pb.entries.size()) {
                where += " keys";
                return false;
            }
            for (const auto& [key, value] : pa.entries) {
                auto it = pb.entries.find(key);
                if (it == pb.entries.end() || !DeepEqual(value, it->second, depth + 1, where, decoded, rawMode)) {
                    where += " /" + key;
                    return false;
                }
            }
            if (type == kCosStream && RawData(a, rawMode) != RawData(b, rawMode)) {
                where += " data";
                return false;
            }
            std::string da, db;
            if (type == kCosStream && decoded && DecodedData(a, &da) && (!DecodedData(b, &db) || da != db)) {
                where += " decoded data";
                return false;
            }
            return true;
        }
        default:
            return true;
    }
}

}  // namespace savetest
