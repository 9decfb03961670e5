// Catalog-level properties of a document: page mode and full screen, viewer
// preferences, the open action, the signature and usage-rights state, and
// whether any edit is permitted.
#include "pd/PDDocProps.h"

#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cosfile/read/CosReadDamage.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPermissions.h"
#include "support/KEExceptions.h"

namespace {

bool IsDict(CosObj obj) { return CosObjGetType(obj) == kCosDict; }

// The type is checked first, so a value that is no name compares unequal without being asked for
// its atom.
bool NameIs(CosObj obj, KEAtom atom) { return CosObjGetType(obj) == kCosName && CosNameAtomIfKnown(obj) == atom; }

bool NameTextIs(CosObj obj, const char* text) {
    if (CosObjGetType(obj) != kCosName) return false;
    const char* own = CosNameTextOrNull(obj);
    return own && std::strcmp(own, text) == 0;
}

// Keys without a predefined atom are matched by their text; reading them
// adds no atom.
NOV_NT_MT::CNOVStringAtom KeyOfText(const char* key) {
    NOV_NT_MT::CNOVStringAtom record;
    record.InitFromNameAndAtom(key, kKEAtomNone);
    return record;
}

// Anything but a dictionary gives null, so lookups can be nested without a check between them: if
// "AcroForm" is missing, the outer lookup of "SigFlags" gets null and returns null.
CosObj GetByText(CosObj dict, const char* key) {
    return IsDict(dict) ? CosDictGetByKey(dict, KeyOfText(key)) : CosNullObj();
}

// Runs a reading of the usage-rights entries, which every save makes: where
// their bytes in the file are damaged, the document has no usage rights
// (read is left where it broke off). Other failures raise.
template <class Read>
void ReadRights(Read read) {
    if (const KEErrorCode code = KECatchRaise(read))
        if (!CosErrIsFileDamage(code)) KERaiseFatal(code);
}

// One row serves both directions: ModeOfName searches by atom when reading, NameOfMode by mode
// when writing.
struct ModeName {
    PDPageMode mode;
    KEAtom atom;
};

// FullScreen is listed last: it is a page mode only where it names the
// mode apart from full screen.
constexpr ModeName kModeNames[] = {
    {PDUseNone, kPDAtomUseNone}, {PDUseThumbs, kPDAtomUseThumbs},           {PDUseBookmarks, kPDAtomUseOutlines},
    {PDUseOC, kPDAtomUseOC},     {PDUseAttachments, kPDAtomUseAttachments}, {PDFullScreen, kPDAtomFullScreen}};

// Values that are no name and names outside the table read as PDDontCare. fullScreenIsMode is true
// only for "NonFullScreenPageMode"; for "PageMode" itself full screen is a separate switch.
PDPageMode ModeOfName(CosObj name, bool fullScreenIsMode) {
    if (CosObjGetType(name) != kCosName) return PDDontCare;
    const KEAtom atom = CosNameAtomIfKnown(name);
    for (const ModeName& entry : kModeNames)
        if (entry.atom == atom) return entry.mode != PDFullScreen || fullScreenIsMode ? entry.mode : PDDontCare;
    return PDDontCare;
}

// The name of a mode that can be written; kKEAtomNone for mode 0, 4 and
// values that are no mode.
KEAtom NameOfMode(PDPageMode mode) {
    // The table does hold a row for full screen, so without this test the loop would return its
    // atom. Full screen is written by PDDocSetFullScreen alone.
    if (mode == PDFullScreen) return kKEAtomNone;
    for (const ModeName& entry : kModeNames)
        if (entry.mode == mode) return entry.atom;
    return kKEAtomNone;
}

}  // namespace

// Outside full screen the answer is "PageMode" itself; in full screen it is the mode kept in the
// viewer preferences, or PDDontCare without them. PDFullScreen comes back only when both entries
// name it.
PDPageMode PDDocGetPageMode(PDDoc doc) {
    PDDocValidate(doc);
    const CosObj mode = CosDictGet(doc->catalog, kPDAtomPageMode);
    if (!NameIs(mode, kPDAtomFullScreen)) return ModeOfName(mode, false);
    const CosObj prefs = CosDictGet(doc->catalog, kPDAtomViewerPreferences);
    if (!IsDict(prefs)) return PDDontCare;
    return ModeOfName(CosDictGet(prefs, kPDAtomNonFullScreenPageMode), true);
}

void PDDocSetPageMode(PDDoc doc, PDPageMode mode) {
    PDDocValidate(doc);
    PDDocRequirePermission(doc, 1, 4);
    // Only the low byte of each mode is compared. An equal mode returns before any entry is
    // touched, but the permission above is needed even then.
    if (int8_t(mode) == int8_t(PDDocGetPageMode(doc))) return;
    // PDDocSetFullScreen calls back into this method with the kept mode, which it never lets be
    // PDFullScreen, so the two do not recurse further.
    if (mode == PDFullScreen) {
        PDDocSetFullScreen(doc, true);
        return;
    }
    // kKEAtomNone stands both for PDDontCare and for values that cannot be written. The branches
    // below tell them apart: PDDontCare removes the entry, an unwritable value leaves it as it is.
    const KEAtom name = NameOfMode(mode);
    // In full screen "PageMode" has to go on naming "FullScreen", so the new mode goes to the
    // viewer preferences instead.
    if (PDDocIsFullScreen(doc)) {
        const CosObj prefs = PDDocGetViewerPrefs(doc);
        if (mode == PDDontCare)
            CosDictRemove(prefs, kPDAtomNonFullScreenPageMode);
        else if (name != kKEAtomNone)
            CosDictPut(prefs, kPDAtomNonFullScreenPageMode, CosNewName(doc->cosDoc, 0, name));
        return;
    }
    // Looked up directly, since PDDocGetViewerPrefs would add an empty dictionary just to remove a
    // key from it.
    const CosObj prefs = CosDictGet(doc->catalog, kPDAtomViewerPreferences);
    if (IsDict(prefs)) CosDictRemove(prefs, kPDAtomNonFullScreenPageMode);
    if (mode == PDDontCare)
        CosDictRemove(doc->catalog, kPDAtomPageMode);
    else if (name != kKEAtomNone)
        CosDictPut(doc->catalog, kPDAtomPageMode, CosNewName(doc->cosDoc, 0, name));
}

bool PDDocIsFullScreen(_t_PDDoc* doc) {
    PDDocValidate(doc);
    return NameIs(CosDictGet(doc->catalog, kPDAtomPageMode), kPDAtomFullScreen);
}

// Switching on from "UseThumbs" keeps PDUseThumbs, sets "PageMode" to "FullScreen" and stores
// "UseThumbs" as "NonFullScreenPageMode". Switching off reads it back from there, removes
// "PageMode", then writes "UseThumbs" to it and drops the preference.
void PDDocSetFullScreen(_t_PDDoc* doc, bool on) {
    PDDocValidate(doc);
    PDDocRequirePermission(doc, 1, 4);
    if (PDDocIsFullScreen(doc) == on) return;
    // A "NonFullScreenPageMode" of "FullScreen" names no mode; carried
    // over, it would switch full screen back on when it is switched off.
    PDPageMode kept = PDDocGetPageMode(doc);
    if (kept == PDFullScreen) kept = PDDontCare;
    // The kept mode must be read before this point, because PDDocGetPageMode chooses its source by
    // the "PageMode" entry changed here.
    if (on)
        CosDictPut(doc->catalog, kPDAtomPageMode, CosNewName(doc->cosDoc, 0, kPDAtomFullScreen));
    else
        CosDictRemove(doc->catalog, kPDAtomPageMode);
    // With the switch already made, PDDocSetPageMode picks the entry that belongs to the new
    // state.
    PDDocSetPageMode(doc, kept);
}

// This can change the catalog, so code that only reads, such as PDDocGetPageMode, looks up the key
// itself.
CosObj PDDocGetViewerPrefs(_t_PDDoc* doc) {
    PDDocValidate(doc);
    const CosObj prefs = CosDictGet(doc->catalog, kPDAtomViewerPreferences);
    if (IsDict(prefs)) return prefs;
    CosDictRemove(doc->catalog, kPDAtomViewerPreferences);
    const CosObj made = CosNewDict(doc->cosDoc, 0, 2);
    CosDictPut(doc->catalog, kPDAtomViewerPreferences, made);
    return made;
}

CosObj PDDocGetOpenAction(_t_PDDoc* doc) {
    PDDocValidate(doc);
    return CosDictGet(doc->catalog, kPDAtomOpenAction);
}

void PDDocSetOpenAction(_t_PDDoc* doc, CosObj action) {
    PDDocValidate(doc);
    PDDocRequirePermission(doc, 1, 4);
    if (CosObjIsNull(action))
        CosDictRemove(doc->catalog, kPDAtomOpenAction);
    else
        CosDictPut(doc->catalog, kPDAtomOpenAction, action);
}

void PDDocRemoveOpenAction(_t_PDDoc* doc) { PDDocSetOpenAction(doc, CosNullObj()); }

// Tests bit 0x2 of the integer "SigFlags": 3 has it, 1 does not. It reads the catalog as it is
// now, while PDDocGetAppendOnly returns the state stored at opening; PDDocMustSaveIncrementally
// counts the document as signed only when both agree.
bool _t_PDDoc::IsAppendOnly() const {
    bool signedForm = false;
    // A form dictionary that cannot be read marks nothing.
    KECatchRaise([&] {
        const CosObj sigFlags = GetByText(GetByText(catalog, "AcroForm"), "SigFlags");
        signedForm = CosObjGetType(sigFlags) == kCosInteger && (CosInteger64Value(sigFlags) & 0x2) != 0;
    });
    return signedForm;
}

bool PDDocGetAppendOnly(_t_PDDoc* doc) {
    if (!doc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return doc->appendOnly != 0;
}

bool PDDocIsTagged(_t_PDDoc* doc) {
    PDDocValidate(doc);
    if (!IsDict(CosDictGet(doc->catalog, kPDAtomStructTreeRoot))) return false;
    const CosObj markInfo = CosDictGet(doc->catalog, kPDAtomMarkInfo);
    if (!IsDict(markInfo)) return false;
    const CosObj marked = CosDictGet(markInfo, kPDAtomMarked);
    return CosObjGetType(marked) == kCosBoolean && CosBooleanValue(marked) != 0;
}

CosObj PDDocGetRightsTransformParams(_t_PDDoc* doc) {
    PDDocValidate(doc);
    CosObj found = CosNullObj();
    ReadRights([&] {
        const CosObj perms = CosDictGet(doc->catalog, kPDAtomPerms);
        if (!IsDict(perms)) return;
        // The presence of "UR3" alone decides. If its value turns out unusable, the search does
        // not fall back to "UR".
        const char* method = CosDictKnownByKey(perms, KeyOfText("UR3")) ? "UR3" : "UR";
        const CosObj signature = GetByText(perms, method);
        const CosObj references = GetByText(signature, "Reference");
        if (CosObjGetType(references) != kCosArray) return;
        const int32_t count = CosArrayLength(references);
        for (int32_t i = 0; i < count; ++i) {
            const CosObj reference = CosArrayGet(references, i);
            if (!IsDict(reference) || !NameTextIs(GetByText(reference, "TransformMethod"), method)) continue;
            const CosObj params = GetByText(reference, "TransformParams");
            // The first reference with the matching method ends the search, even when its
            // parameters are no dictionary; the result is then null.
            if (IsDict(params)) found = params;
            return;
        }
    });
    return found;
}

namespace {

// A decimal number of at most 16 bits at text; moves text past its digits.
uint32_t ReadVersionPart(const char*& text) {
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + uint32_t(*text - '0');
        // Capping after each digit keeps the next multiplication within 32 bits and lets the major
        // part be shifted by 16 without loss: "70000" reads as 65535.
        if (value > 0xFFFF) value = 0xFFFF;
    }
    return value;
}

}  // namespace

uint32_t PDDocGetUsageRightsVersion(_t_PDDoc* doc) {
    PDDocValidate(doc);
    bool rights = false;
    ReadRights([&] { rights = CosObjIsNonNull(GetByText(CosDictGet(doc->catalog, kPDAtomViewerPreferences), "Rights")); });
    // Any non-null "Rights" settles the version before the signature is looked at.
    if (rights) return 0x10000;
    const CosObj params = PDDocGetRightsTransformParams(doc);
    uint32_t result = 0;
    // Reading "V" can itself meet damaged bytes, so it needs its own guard; the result then stays
    // 0.
    ReadRights([&] {
        if (!IsDict(params)) return;
        const CosObj version = CosDictGet(params, kPDAtomV);
        const char* text = CosObjGetType(version) == kCosName ? CosNameTextOrNull(version) : nullptr;
        if (!text) return;
        const uint32_t major = ReadVersionPart(text);
        // The increment steps over the point. "2.2" gives 0x20002 and "2" gives 0x20000, the value
        // from which Decide restricts a save's options.
        const uint32_t minor = *text == '.' ? ReadVersionPart(++text) : 0;
        result = major << 16 | minor;
    });
    return result;
}

// Looks at "UR" only; a document with just "UR3" gives false, though PDDocGetRightsTransformParams
// would use that entry.
bool PDDocHasURPermsDict(_t_PDDoc* doc) {
    PDDocValidate(doc);
    bool has = false;
    ReadRights([&] { has = IsDict(GetByText(CosDictGet(doc->catalog, kPDAtomPerms), "UR")); });
    return has;
}

// Asks for each pair of object type and operation in turn and stops at the first one granted,
// which PDDocPermRequest reports as 0. PDDocSaveWithParams relies on this for saves that are
// neither full, copy nor incremental.
bool PDDocHasAnyEditPermission(_t_PDDoc* doc) {
    struct Request {
        int32_t objectType;
        int32_t operation;
    };
    static constexpr Request kEditRequests[] = {
        {2, 2}, {2, 3}, {2, 4},  {2, 13}, {2, 14}, {2, 16}, {2, 17}, {2, 18}, {1, 9},  {1, 4},
        {1, 20}, {3, 2}, {3, 3},  {3, 4},  {3, 20}, {4, 2},  {4, 3},  {4, 4},  {5, 2},  {5, 3},
        {5, 4},  {6, 2}, {6, 3},  {6, 4},  {6, 20}, {7, 2},  {7, 3},  {7, 4},  {7, 12}, {7, 20},
        {7, 25}, {8, 2}, {8, 3},  {8, 4},  {8, 12}, {9, 2},  {9, 3},  {9, 20}, {9, 4},  {9, 17}};
    for (const Request& request : kEditRequests)
        if (PDDocPermRequest(doc, request.objectType, request.operation, nullptr) == 0) return true;
    return false;
}
