/*
 * Answers permission requests from a small dictionary in one of two ways: from a compact built-in
 * table, chosen when /R is positive or /P is an integer, or from integers in an array of arrays
 * kept in /P. A single request returns the detailed answer, while filling a table reduces each
 * entry to permitted or refused. A constant record carries these functions and the maker of new
 * dictionaries to the permission-handler registry.
 */
#include "security/UPPermHandler.h"

#include "cos/CosContainers.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "security/PDPermHandlers.h"
#include "support/KEExceptions.h"
#include "text/KECab.h"

namespace {

constexpr KEAtom kAtomR = 6;

// Table 1, one row per object type, one character per operation 1 to 31:
// R refused, g granted, 2 no decision, - not defined.
constexpr const char* kTable1[10] = {
    "R--Rggggggg-------RRgg2-----ggg", "RRRRg-------RR-RRR--gg2-----ggg", "RRRR---------------Rgg2-----ggg",
    "RRRR-----------------g2-----ggg", "RRR------------------g2-----ggg", "RRRRg---------g----Rgg2--Rg-ggg",
    "RRRR-------R-------Rgg2gR--gggg", "RRRR-------R---------g2-----ggg", "RRRR---------------Rgg2-----ggg",
    "ggggggggggggggggggggggggggggggg",
};

struct Override {
    uint8_t table;  // the first table it applies to (it holds for the later ones)
    uint8_t t;
    uint8_t op;
    // A PDPermAnswer in numeric form, such as 3 for PD_PERM_NOT_DEFINED.
    int8_t answer;
};

// Tables 2 and 3 differ from table 1 in these entries.
constexpr Override kOverrides[] = {
    {2, 1, 19, 0}, {2, 7, 12, 0}, {2, 7, 20, 0}, {2, 7, 25, 0}, {2, 7, 26, 0}, {2, 8, 12, 0},
    {3, 6, 1, 0},  {3, 6, 2, 0},  {3, 6, 3, 0},  {3, 6, 4, 0},  {3, 6, 20, 0}, {3, 6, 26, 3},
};

PDPermAnswer FromChar(char c) noexcept {
    switch (c) {
        case 'R': return PD_PERM_REFUSED;
        case 'g': return PD_PERM_GRANTED;
        case '2': return PD_PERM_BAD_OPERATION;
        default: return PD_PERM_NOT_DEFINED;
    }
}

// A value that is not a dictionary reads like one without the key, so callers need no type check
// of their own.
CosObj Get(CosObj dict, KEAtom key) {
    return CosObjGetType(dict) == kCosDict ? CosDictGet(dict, key) : CosNullObj();
}

bool IsInt(CosObj obj) { return CosObjGetType(obj) == kCosInteger; }

// The built-in table /P selects: 1, 2 or 3; any other integer 1.
int32_t TableOfP(CosObj p) {
    if (!IsInt(p)) return 1;
    const int32_t v = CosIntegerValue(p);
    return v >= 1 && v <= 3 ? v : 1;
}

// A missing or non-integer /R counts as not positive. Dictionaries made by UPPermHandlerNewDict
// hold /R 0, so /P decides for them.
bool RSelectsTable(CosObj value) {
    const CosObj r = Get(value, kAtomR);
    return IsInt(r) && CosIntegerValue(r) > 0;
}

// Element index of an array, or the null object when it is missing.
CosObj Element(CosObj array, uint32_t index) {
    // Tested before the cast to int32_t, so a huge index cannot turn into a negative one.
    if (index >= uint32_t(CosArrayLength(array))) return CosNullObj();
    return CosArrayGet(array, int32_t(index));
}

PDPermHandlerRec MakeRecord() {
    // Zeroed first, so any field not set below stays null or 0.
    PDPermHandlerRec record{};
    record.size = sizeof(PDPermHandlerRec);
    record.PermRequest = UPPermHandlerAnswer;
    record.FillPermTable = UPPermHandlerFillTable;
    record.NewPermsValue = UPPermHandlerNewDict;
    return record;
}

// Only constants: one record serves every thread.
const PDPermHandlerRec kUPRecord = MakeRecord();

}  // namespace

PDPermAnswer UPPermTableAnswer(int32_t k, PDPermReqObj t, PDPermReqOpr op) noexcept {
    // The bounds must hold before the lookup, since t - 1 and op - 1 index the rows and their 31
    // characters directly.
    if (t < 1 || t > 10 || op < 1 || op > 31 || k < 1 || k > 3) return PD_PERM_NOT_DEFINED;
    PDPermAnswer answer = FromChar(kTable1[t - 1][op - 1]);
    // An override holds from its table onwards. Type 7, operation 12 is R in table 1 and becomes 0
    // in tables 2 and 3; type 6, operation 26 is still R in table 2 and becomes 3 in table 3.
    for (const Override& o : kOverrides)
        if (o.table <= k && o.t == t && o.op == op) answer = o.answer;
    return answer;
}

PDPermAnswer UPPermHandlerAnswer(PDDoc, PDPermReqObj t, PDPermReqOpr op, CosObj value, void*) {
    if (RSelectsTable(value)) return UPPermTableAnswer(1, t, op);
    const CosObj p = Get(value, kPDAtomP);
    if (CosObjGetType(p) == kCosArray) {
        // A zero would wrap around in the subtractions below.
        if (t < 1 || op < 1) return PD_PERM_NOT_DEFINED;
        // Types and operations count from 1 and arrays from 0, so type 3, operation 5 reads
        // element 4 of row 2. A missing or null row reports a bad object and a missing or null
        // cell a bad operation; an element of the wrong type is not defined.
        const CosObj row = Element(p, t - 1);
        if (CosObjGetType(row) == kCosNull) return PD_PERM_BAD_OBJECT;
        if (CosObjGetType(row) != kCosArray) return PD_PERM_NOT_DEFINED;
        const CosObj cell = Element(row, op - 1);
        if (CosObjGetType(cell) == kCosNull) return PD_PERM_BAD_OPERATION;
        if (!IsInt(cell)) return PD_PERM_NOT_DEFINED;
        const int32_t v = CosIntegerValue(cell);
        // Only -1 to 4 are taken as answers; a stored 7 gives PD_PERM_NOT_DEFINED.
        return v >= -1 && v <= 4 ? PDPermAnswer(v) : PD_PERM_NOT_DEFINED;
    }
    if (IsInt(p)) return UPPermTableAnswer(TableOfP(p), t, op);
    return PD_PERM_NOT_DEFINED;
}

// The caller's table needs at least 11 rows, because types index it from 1 to 10.
void UPPermHandlerFillTable(PDDoc, int16_t (*table)[32], void*, CosObj value) {
    if (!table) return;
    const CosObj p = Get(value, kPDAtomP);
    if (RSelectsTable(value) || IsInt(p)) {
        const int32_t k = TableOfP(p);
        // Only a refusal becomes 0; "no decision" and "not defined" both come out as permitted.
        for (uint32_t t = 1; t <= 10; ++t)
            for (uint32_t n = 1; n <= 31; ++n) table[t][n] = UPPermTableAnswer(k, t, n) == PD_PERM_REFUSED ? 0 : 1;
        return;
    }
    // Everything starts as permitted, so a missing row, a missing cell or one that is not an
    // integer leaves its entry at 1.
    for (uint32_t t = 1; t <= 10; ++t)
        for (uint32_t n = 1; n <= 31; ++n) table[t][n] = 1;
    if (CosObjGetType(p) != kCosArray) return;
    for (uint32_t t = 1; t <= 10; ++t) {
        const CosObj row = Element(p, t - 1);
        if (CosObjGetType(row) != kCosArray) continue;
        for (uint32_t n = 1; n <= 31; ++n) {
            const CosObj cell = Element(row, n - 1);
            // Unlike the single request, no range check applies: -1 refuses and every other
            // integer permits.
            if (IsInt(cell)) table[t][n] = CosIntegerValue(cell) == -1 ? 0 : 1;
        }
    }
}

CosObj UPPermHandlerNewDict(PDDoc doc, KECab cab) {
    if (!doc) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (!KECabKnown(cab, "P")) return CosNullObj();  // a null cabinet raises
    const int32_t p = KECabGetInt(cab, "P", 1);
    const CosDoc cosDoc = PDDocGetCosDoc(doc);
    const CosObj dict = CosNewDict(cosDoc, 1, 2);
    const KEErrorCode code = KECatchRaise([&] {
        CosDictPut(dict, kAtomR, CosNewInteger(cosDoc, 0, 0));
        CosDictPut(dict, kPDAtomP, CosNewInteger(cosDoc, 0, p));
    });
    if (code != 0) {
        // A raise from the clean-up is dropped, so the caller gets the error that stopped the
        // filling.
        KECatchRaise([&] { CosObjDestroy(dict); });
        KERaiseFatal(code);
    }
    return dict;
}

void PDRegisterUPPermHandler() {
    // The registry keeps records by mutable pointer but never writes them.
    PDRegisterPermHandler(const_cast<PDPermHandlerRec*>(&kUPRecord), "UP", nullptr);
}
