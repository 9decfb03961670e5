// The four CJK character collections: their CMap base names, code pages
// and Latin ranges, and the converters by collection and by code page.
#include <cstring>

#include "cosfile/read/CosCMap.h"
#include "support/KEAtom.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"

namespace {

struct Collection {
    const char* ordering;  // registry-ordering string
    const char* baseName;
    int32_t codePage;
    // Both ranges must be filled in each row, since KECMapLatinRangesForCollection reports two for
    // every collection found. CIDs run on from firstCID: in {0x20, 0x7E, 1} code 0x41 is 0x21
    // places in and gets CID 34.
    KECMapLatinRange latin[2];
};

constexpr Collection kCollections[] = {
    {"Adobe-Japan1", "90ms-RKSJ", 932, {{0x20, 0x7E, 1}, {0xA5, 0xA5, 0x3D}}},
    {"Adobe-CNS1", "ETenms-B5", 950, {{0x20, 0x7E, 1}, {0xA5, 0xA5, 0x3554}}},
    {"Adobe-GB1", "GBK-EUC", 936, {{0x20, 0x7E, 1}, {0xA5, 0xA5, 0x331}}},
    {"Adobe-Korea1", "KSCms-UHC", 949, {{0x20, 0x7E, 1}, {0xA5, 0xA5, 0x91}}},
};

// The match is exact, case included; null or an unknown string gives null, which each caller turns
// into its own default.
const Collection* Find(const char* ordering) noexcept {
    if (!ordering) return nullptr;
    for (const Collection& collection : kCollections)
        if (std::strcmp(ordering, collection.ordering) == 0) return &collection;
    return nullptr;
}

// Rows by code page: 936 Simplified Chinese, 949 Korean, 950 Traditional
// Chinese, every other code page Japanese.
struct CodePageNames {
    const char* fromUnicode;
    const char* toUnicode;
};

CodePageNames NamesForCodePage(int32_t codePage) noexcept {
    // The cases are distances from 936: 949 gives 13 and 950 gives 14. 932 gives -4 and falls to
    // the default.
    switch (codePage - 936) {
        case 0:
            return {"UCS2-GBK-EUC", "GBK-EUC-UCS2"};
        case 13:
            return {"UCS2-KSCms-UHC", "KSCms-UHC-UCS2"};
        case 14:
            return {"UCS2-ETen-B5", "ETen-B5-UCS2"};
        default:
            return {"UCS2-90ms-RKSJ", "90ms-RKSJ-UCS2"};
    }
}

// Turns a raise from the lookup into the result 1. The record is cleared first and filled only on
// success, so after a failure it never holds an old converter.
int32_t ForCodePage(KECMapConverterRecord* record, const char* name) {
    if (!record) return 1;
    record->converter = nullptr;
    record->reserved = 0;
    KECMapConverter* converter = nullptr;
    if (KECatchRaise([&] { converter = KECMapConverterForName(name); }) != 0 || !converter) return 1;
    record->converter = converter;
    return 0;
}

}  // namespace

const char* KECMapBaseNameForCollection(const char* collection) noexcept {
    const Collection* found = Find(collection);
    return found ? found->baseName : nullptr;
}

int32_t KECodePageForCollection(const char* collection) noexcept {
    const Collection* found = Find(collection);
    // An unknown collection gets the Western code page 1252, not an error.
    return found ? found->codePage : 1252;
}

const KECMapLatinRange* KECMapLatinRangesForCollection(const char* collection, int32_t* count) noexcept {
    const Collection* found = Find(collection);
    if (count) *count = found ? 2 : 0;
    return found ? found->latin : nullptr;
}

KECMapConverter* KECMapConverterForAtom(KEAtom atom, bool toUnicode) {
    const char* name = KEAtomGetString(atom);
    if (!name) return nullptr;
    KE_basic_string<char> cmap = name;
    // For "Adobe-Japan1" this asks for "Adobe-Japan1-UCS2", or without toUnicode for
    // "Adobe-Japan1-90ms-RKSJ". Only the second way needs a known collection; with toUnicode any
    // name is tried, and one that has no CMap raises in KECMapConverterForName instead of giving
    // null.
    if (toUnicode) {
        cmap += "-UCS2";
    } else {
        const Collection* found = Find(name);
        if (!found) return nullptr;
        cmap += "-";
        cmap += found->baseName;
    }
    return KECMapConverterForName(cmap.c_str());
}

int32_t KECMapConverterFromUnicodeForCodePage(KECMapConverterRecord* record, int32_t codePage) {
    return ForCodePage(record, NamesForCodePage(codePage).fromUnicode);
}

int32_t KECMapConverterToUnicodeForCodePage(KECMapConverterRecord* record, int32_t codePage) {
    return ForCodePage(record, NamesForCodePage(codePage).toUnicode);
}
