/*
 * Works out a document's version from the file header and the catalog, and keeps the version
 * fields and the catalog's extension dictionary in agreement. Parsing fills major and minor pairs,
 * resolving picks the higher pair and applies the minimum, and the setters later change the minor
 * number. Minor numbers above 7 stay in the record but are reported as 7, with an extension level
 * standing for the rest. Raising the minor version and setting an extension level call each other,
 * and the cycle ends because the inner call asks for 7.
 */
#include "cos/CosDocVersion.h"

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosErrors.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "support/KEExceptions.h"
#include "support/KESafeString.h"
#include "support/KEStringUtils.h"

namespace {

// Predefined atoms.
constexpr KEAtom kAtomVersion = 787;
constexpr KEAtom kAtomBaseVersion = 2396;
constexpr KEAtom kAtomExtensionLevel = 2397;
constexpr const char* kExtensionsKey = "Extensions";
// The developer prefix this library records its extension level under.
constexpr const char* kDeveloperKey = "ORLX";
constexpr const char* kExtensionBase = "1.7";

// The minor numbers count only when the majors are equal: 2.0 is higher than 1.7.
bool IsHigher(const int16_t a[2], const int16_t b[2]) { return a[0] != b[0] ? a[0] > b[0] : a[1] > b[1]; }

// The extension level recorded for a minor version above 7.
uint32_t LevelForMinor(int16_t minor) { return minor == 8 ? 3 : (minor == 9 ? 8 : 10); }

// A decimal number of at most 32767 at text; moves text past it.
bool ParseVersionNumber(const char*& text, int16_t* out) {
    if (!KEisdigit(static_cast<unsigned char>(*text))) return false;
    int32_t value = 0;
    for (; KEisdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        // Tested after each digit, so value is at most 32767 * 10 + 9 = 327679 here and cannot
        // overflow. For "40000" the test fails on the fifth digit.
        if (value > 32767) return false;
    }
    *out = int16_t(value);
    return true;
}

}  // namespace

void CosDocGetVersion(_t_CosDoc* doc, int16_t* major, int16_t* minor) {
    if (!doc) return;
    if (major) *major = doc->majorVersion;
    if (minor) *minor = CosDocGetMinorVersion(doc);
}

int16_t CosDocGetMinorVersion(_t_CosDoc* doc) { return doc->minorVersion > 7 ? 7 : doc->minorVersion; }

bool CosNameToVersion(CosObj name, int16_t out[2]) {
    if (CosObjGetType(name) != kCosName) return false;
    const char* text = CosNameTextOrNull(name);
    return text && CosVersionFromText(text, out);
}

bool CosVersionFromText(const char* text, int16_t out[2]) {
    int16_t major, minor;
    if (!ParseVersionNumber(text, &major) || *text != '.') return false;
    ++text;
    if (!ParseVersionNumber(text, &minor) || *text != '\0') return false;
    // Stored only once both numbers have parsed, so a failed parse leaves the caller's array as it
    // was.
    out[0] = major;
    out[1] = minor;
    return true;
}

bool CosDocGetCatalogVersion(_t_CosDoc* doc, int16_t out[2]) {
    if (CosObjGetType(doc->root) != kCosDict) return false;
    return CosNameToVersion(CosDictGet(doc->root, kAtomVersion), out);
}

void CosDocResolveVersion(_t_CosDoc* doc, const int16_t version[2], const int16_t minimum[2]) {
    if (CosObjIsZero(doc->root)) return;
    int16_t catalog[2];
    // A catalog version that is missing or does not parse is passed as null, so the unset array is
    // never read.
    CosDocResolveVersionWith(doc, version, minimum, CosDocGetCatalogVersion(doc, catalog) ? catalog : nullptr);
}

void CosDocResolveVersionWith(_t_CosDoc* doc, const int16_t version[2], const int16_t minimum[2],
                              const int16_t* catalog) {
    if (CosObjIsZero(doc->root)) return;
    int16_t chosen[2] = {version[0], version[1]};
    // The catalog can only raise the version: a 1.4 file with a 1.6 catalog gives 1.6, while a 1.6
    // file with a 1.4 catalog stays at 1.6.
    if (catalog && IsHigher(catalog, chosen)) {
        chosen[0] = catalog[0];
        chosen[1] = catalog[1];
    }
    // Recorded before the minimum is applied, so these fields keep what the file itself claims. A
    // 1.3 file with minimum 1.5 has file version 1.3 and document version 1.5.
    doc->fileMajorVersion = chosen[0];
    doc->fileMinorVersion = chosen[1];
    // Only a minimum of exactly 1.5 has an effect. Major 0 becomes 1.5, and major 2 or above is
    // left alone.
    if (minimum[0] == 1 && minimum[1] == 5 && chosen[0] <= 1) {
        if (chosen[0] == 1) {
            if (chosen[1] < 5) chosen[1] = 5;
        } else {
            chosen[0] = 1;
            chosen[1] = 5;
        }
    }
    doc->majorVersion = chosen[0];
    doc->minorVersion = chosen[1];
}

void CosDocRaiseMinorVersion(_t_CosDoc* doc, int16_t minor) {
    _t_CosDoc* owner = CosDocRequire(doc);
    if (minor < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (owner->minorVersion < minor) owner->minorVersion = minor;
    // The level setter keeps a higher level that is already recorded, so raising to 8 (level 3)
    // after 9 (level 8) leaves 8 in place.
    if (minor > 7) CosDocSetExtensionLevel(owner, CosNewNameFromString(owner, 0, kExtensionBase), LevelForMinor(minor));
}

void CosDocSetMinorVersion(_t_CosDoc* doc, int16_t minor) {
    if (minor < 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const bool hasCatalog = CosObjGetType(doc->root) == kCosDict;
    if (minor <= 7) {
        // Up to 7 the version needs no extension level, so the whole dictionary goes, whichever
        // developer prefixes it holds.
        if (hasCatalog && CosObjGetType(CosDictGetByString(doc->root, kExtensionsKey)) == kCosDict)
            CosDictRemoveByString(doc->root, kExtensionsKey);
    } else {
        const uint32_t level = LevelForMinor(minor);
        const CosObj base = CosNewNameFromString(doc, 0, kExtensionBase);
        CosObj currentBase;
        uint32_t currentLevel;
        const bool same = CosDocGetExtensionLevel(doc, &currentBase, &currentLevel) &&
                          CosObjEqual(currentBase, base) && currentLevel == level;
        // The level setter only ever raises, so the old dictionary must go first. Going from minor
        // 9 to 8 asks for level 3, and the recorded 8 would otherwise win. When base and level
        // already match, the catalog is not touched.
        if (!same) {
            if (hasCatalog && CosObjGetType(CosDictGetByString(doc->root, kExtensionsKey)) == kCosDict)
                CosDictRemoveByString(doc->root, kExtensionsKey);
            CosDocSetExtensionLevel(doc, base, level);
        }
    }
    // Stored last because setting the extension level raises the minor version to at least 7; this
    // line then puts the exact number in place, also when it is lower than before.
    doc->minorVersion = minor;
}

void CosDocWriteVersionToCatalog(_t_CosDoc* doc) {
    char major[12], minor[12], text[45];
    KEIntToCString(doc->majorVersion, major, sizeof major);
    // Uses the capped number: a document at minor 9 is written as "1.7" when its major is 1.
    KEIntToCString(CosDocGetMinorVersion(doc), minor, sizeof minor);
    KEsnprintf_safe(text, sizeof text - 1, "%s.%s", major, minor);
    CosDictPut(doc->root, kAtomVersion, CosNewNameFromString(doc, 0, text));
}

KEBool16 CosDocHasExtensions(CosDoc doc) {
    _t_CosDoc* owner = CosDocCheck(doc);
    return CosDictKnownByString(owner->root, kExtensionsKey);
}

KEBool16 CosDocGetExtensionLevel(CosDoc doc, CosObj* baseVersion, uint32_t* level) {
    return CosDocGetExtensionLevel(CosDocCheck(doc), baseVersion, level);
}

KEBool16 CosDocGetExtensionLevel(_t_CosDoc* doc, CosObj* baseVersion, uint32_t* level) {
    _t_CosDoc* owner = CosDocRequire(doc);
    // Both outputs are required, and they are cleared before the lookups, so each return of 0
    // leaves a null base and level 0.
    if (!baseVersion || !level) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *baseVersion = CosNullObj();
    *level = 0;
    const CosObj extensions = CosDictGetByString(owner->root, kExtensionsKey);
    if (CosObjIsNull(extensions)) return 0;
    if (CosObjGetType(extensions) != kCosDict) KERaiseFatal(COS_ERR_EXPECTED_DICT);
    const CosObj developer = CosDictGetByString(extensions, kDeveloperKey);
    if (CosObjIsNull(developer)) return 0;
    const CosObj base = CosDictGet(developer, kAtomBaseVersion);
    const CosObj extensionLevel = CosDictGet(developer, kAtomExtensionLevel);
    // Tested before the types, so an entry that lacks either half counts as no extension level
    // instead of raising a type error.
    if (CosObjIsNull(base) || CosObjIsNull(extensionLevel)) return 0;
    if (CosObjGetType(base) != kCosName) KERaiseFatal(COS_ERR_EXPECTED_NAME);
    if (CosObjGetType(extensionLevel) != kCosInteger) KERaiseFatal(COS_ERR_EXPECTED_NUMBER);
    const int64_t value = CosInteger64Value(extensionLevel);
    // The unsigned cast lets one comparison reject negatives too: -1 becomes 0xFFFFFFFFFFFFFFFF.
    if (uint64_t(value) > 0xFFFFFFFFu) KERaiseFatal(COS_ERR_OBJECT_GONE);
    *baseVersion = base;
    *level = uint32_t(value);
    return 1;
}

void CosDocSetExtensionLevel(CosDoc doc, CosObj baseVersion, uint32_t level) {
    CosDocSetExtensionLevel(CosDocCheck(doc), baseVersion, level);
}

void CosDocSetExtensionLevel(_t_CosDoc* doc, CosObj baseVersion, uint32_t level) {
    _t_CosDoc* owner = CosDocRequire(doc);
    // Asking for exactly 7 does not lead back here, since only minors above 7 record a level. A
    // higher minor version is kept.
    CosDocRaiseMinorVersion(owner, 7);
    CosObj extensions = CosDictGetByString(owner->root, kExtensionsKey);
    if (CosObjIsNull(extensions)) {
        extensions = CosNewDict(owner, 0, 0);
        CosDictPutByString(owner->root, kExtensionsKey, extensions);
    } else if (CosObjGetType(extensions) != kCosDict) {
        KERaiseFatal(COS_ERR_EXPECTED_DICT);
    }
    CosObj developer = CosDictGetByString(extensions, kDeveloperKey);
    if (CosObjIsNull(developer)) {
        developer = CosNewDict(owner, 0, 0);
        CosDictPutByString(extensions, kDeveloperKey, developer);
        CosDictPut(developer, kAtomBaseVersion, baseVersion);
    } else {
        const CosObj current = CosDictGet(developer, kAtomBaseVersion);
        int16_t currentVersion[2], givenVersion[2];
        const bool currentParses = !CosObjIsNull(current) && CosNameToVersion(current, currentVersion);
        const bool givenParses = CosNameToVersion(baseVersion, givenVersion);
        // An unreadable current base is replaced by whatever is given, and a readable one only by
        // a higher version. The order of the tests matters: currentVersion is filled only when
        // currentParses is true.
        if (!currentParses || (givenParses && IsHigher(givenVersion, currentVersion)))
            CosDictPut(developer, kAtomBaseVersion, baseVersion);
    }
    const CosObj current = CosDictGet(developer, kAtomExtensionLevel);
    // The type test comes first because the value may be read only from an integer. A stored 8
    // survives a request for 3, a stored 3 gives way to 8, and a value outside 32 bits is
    // replaced.
    const bool keep = CosObjGetType(current) == kCosInteger &&
                      uint64_t(CosInteger64Value(current)) <= 0xFFFFFFFFu &&
                      uint32_t(CosInteger64Value(current)) >= level;
    if (!keep) CosDictPut(developer, kAtomExtensionLevel, CosNewInteger64(owner, 0, int64_t(level)));
}
