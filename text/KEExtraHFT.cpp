#include "text/KEExtraHFT.h"

#include <cstdarg>

#include "include/KEExtraHFT.h"
#include "support/KEExtensions.h"
#include "support/KEHFT.h"
#include "support/KEHFTEntry.h"
#include "support/KEHFTGetter.h"
#include "support/KELifecycle.h"
#include "support/KEThreadContext.h"
#include "text/KEText.h"
#include "text/KETextOps.h"

namespace {

KEHFTServer* g_server = nullptr;
KEHFT g_table = nullptr;

struct Row {
    int32_t selector;
    KEHFTProc proc;
};

const KEHFTProc kNotBuilt = reinterpret_cast<KEHFTProc>(KEHFTEntryNotImplemented);

KEHFTSlice* Slice() {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    return globals ? &globals->hft : nullptr;
}

// Clients read 16-bit booleans.
KEBool16 ExtraTextIsEmpty(KEText text) { return KETextIsEmpty(text) ? 1 : 0; }
KEBool16 ExtraUTF8Validate(const void* bytes, int32_t length) { return KEUTF8Validate(bytes, length) ? 1 : 0; }

// The variadic entry forwards its list inside the error boundary.
void ExtraTextCatMany(KEText destination, ...) {
    va_list args;
    va_start(args, destination);
    KEEntryBoundary<void>([&] { KETextCatManyV(destination, args); });
    va_end(args);
}

// Rows in selector order; cabinets and the file-system item properties are
// not built yet and keep the not-implemented procedure.
void FillExtra(KEHFT table) {
    static const Row kRows[] = {
        {1, KE_ENTRY(KEScriptToHostEncoding)},  // KEScriptToHostEncoding
        {2, KE_ENTRY(KEHostEncodingToScript)},  // KEHostEncodingToScript
        {3, KE_ENTRY(KETextNew)},  // KETextNew
        {4, KE_ENTRY(KETextFromUnicode)},  // KETextFromUnicode
        {5, KE_ENTRY(KETextFromSizedUnicode)},  // KETextFromSizedUnicode
        {6, KE_ENTRY(KETextFromEncoded)},  // KETextFromEncoded
        {7, KE_ENTRY(KETextFromSizedEncoded)},  // KETextFromSizedEncoded
        {8, KE_ENTRY(KETextFromScriptText)},  // KETextFromScriptText
        {9, KE_ENTRY(KETextFromSizedScriptText)},  // KETextFromSizedScriptText
        {10, KE_ENTRY(KETextFromPDText)},  // KETextFromPDText
        {11, KE_ENTRY(KETextFromSizedPDText)},  // KETextFromSizedPDText
        {12, KE_ENTRY(KETextDestroy)},  // KETextDestroy
        {13, KE_ENTRY(KETextSetUnicode)},  // KETextSetUnicode
        {14, KE_ENTRY(KETextSetSizedUnicode)},  // KETextSetSizedUnicode
        {15, KE_ENTRY(KETextSetEncoded)},  // KETextSetEncoded
        {16, KE_ENTRY(KETextSetSizedEncoded)},  // KETextSetSizedEncoded
        {17, KE_ENTRY(KETextSetScriptText)},  // KETextSetScriptText
        {18, KE_ENTRY(KETextSetSizedScriptText)},  // KETextSetSizedScriptText
        {19, KE_ENTRY(KETextSetPDText)},  // KETextSetPDText
        {20, KE_ENTRY(KETextSetSizedPDText)},  // KETextSetSizedPDText
        {21, KE_ENTRY(KETextGetUnicode)},  // KETextGetUnicode
        {22, KE_ENTRY(KETextGetUnicodeCopy)},  // KETextGetUnicodeCopy
        {23, KE_ENTRY(KETextGetEncoded)},  // KETextGetEncoded
        {24, KE_ENTRY(KETextGetEncodedCopy)},  // KETextGetEncodedCopy
        {25, KE_ENTRY(KETextGetScriptText)},  // KETextGetScriptText
        {26, KE_ENTRY(KETextGetScriptTextCopy)},  // KETextGetScriptTextCopy
        {27, KE_ENTRY(KETextGetPDTextCopy)},  // KETextGetPDTextCopy
        {28, KE_ENTRY(KETextGetCountry)},  // KETextGetCountry
        {29, KE_ENTRY(KETextSetCountry)},  // KETextSetCountry
        {30, KE_ENTRY(KETextGetLanguage)},  // KETextGetLanguage
        {31, KE_ENTRY(KETextSetLanguage)},  // KETextSetLanguage
        {32, KE_ENTRY(KETextCat)},  // KETextCat
        {33, KE_RAW_ENTRY(ExtraTextCatMany)},  // KETextCatMany
        {34, KE_ENTRY(KETextCopy)},  // KETextCopy
        {35, KE_ENTRY(KETextDup)},  // KETextDup
        {36, KE_ENTRY(KETextCmp)},  // KETextCmp
        {37, KE_ENTRY(KETextReplace)},  // KETextReplace
        {38, KE_ENTRY(KETextReplaceCString)},  // KETextReplaceCString
        {39, kNotBuilt},  // KECabNew
        {40, kNotBuilt},  // KECabFromEntryList
        {41, kNotBuilt},  // KECabDestroy
        {42, kNotBuilt},  // KECabNumKeys
        {43, kNotBuilt},  // KECabKnown
        {44, kNotBuilt},  // KECabGetType
        {45, kNotBuilt},  // KECabEnum
        {46, kNotBuilt},  // KECabRemove
        {47, kNotBuilt},  // KECabGetBool
        {48, kNotBuilt},  // KECabPutBool
        {49, kNotBuilt},  // KECabGetInt
        {50, kNotBuilt},  // KECabPutInt
        {51, kNotBuilt},  // KECabGetAtom
        {52, kNotBuilt},  // KECabPutAtom
        {53, kNotBuilt},  // KECabGetDouble
        {54, kNotBuilt},  // KECabPutDouble
        {55, kNotBuilt},  // KECabGetPointer
        {56, kNotBuilt},  // KECabDetachPointer
        {57, kNotBuilt},  // KECabPutPointer
        {58, kNotBuilt},  // KECabGetPointerDestroyProc
        {59, kNotBuilt},  // KECabGetPointerType
        {60, kNotBuilt},  // KECabPutCab
        {61, kNotBuilt},  // KECabGetCab
        {62, kNotBuilt},  // KECabDetachCab
        {63, kNotBuilt},  // KECabGetString
        {64, kNotBuilt},  // KECabGetStringCopy
        {65, kNotBuilt},  // KECabDetachString
        {66, kNotBuilt},  // KECabPutString
        {67, kNotBuilt},  // KECabGetText
        {68, kNotBuilt},  // KECabDetachText
        {69, kNotBuilt},  // KECabPutText
        {70, kNotBuilt},  // KECabGetBinary
        {71, kNotBuilt},  // KECabGetBinaryCopy
        {72, kNotBuilt},  // KECabDetachBinary
        {73, kNotBuilt},  // KECabPutBinary
        {74, kNotBuilt},  // KECabPutNull
        {75, kNotBuilt},  // KECabMakeEmpty
        {76, kNotBuilt},  // KECabDestroyEmptyCabs
        {77, kNotBuilt},  // KECabCopy
        {78, kNotBuilt},  // KECabDup
        {79, kNotBuilt},  // KECabValueEqual
        {80, kNotBuilt},  // KECabEqual
        {81, kNotBuilt},  // KECabCombine
        {82, kNotBuilt},  // KECabPutPathName
        {83, kNotBuilt},  // KECabGetPathNameCopy
        {84, kNotBuilt},  // KECabDetachPathName
        {85, kNotBuilt},  // KECabWriteToStream
        {86, kNotBuilt},  // KECabReadFromStream
        {87, kNotBuilt},  // KECabRename
        {88, KE_ENTRY(ExtraTextIsEmpty)},  // KETextIsEmpty
        {89, KE_ENTRY(KETextNormalizeEndOfLine)},  // KETextNormalizeEndOfLine
        {90, KE_ENTRY(KETextFromInt32)},  // KETextFromInt32
        {91, KE_ENTRY(KETextFromUns32)},  // KETextFromUns32
        {92, KE_ENTRY(KETextMakeEmpty)},  // KETextMakeEmpty
        {93, KE_ENTRY(KETextReplaceChars)},  // KETextReplaceChars
        {94, kNotBuilt},  // KECabGetUns
        {95, kNotBuilt},  // KECabPutUns
        {96, kNotBuilt},  // KEFileSysGetItemPropsAsCab
        {97, kNotBuilt},  // KEFileSysItemPropsFromCab
        {98, kNotBuilt},  // KEFileSysItemPropsToCab
        {99, kNotBuilt},  // KEFileSysCallPathCabProc
        {100, kNotBuilt},  // KEFileSysPerformNamedOp
        {101, KE_ENTRY(ExtraUTF8Validate)},  // KEUTF8Validate
        {102, KE_ENTRY(KETextCompare)},  // KETextCompare
        {103, kNotBuilt},  // KECabEnumEntries
        {104, KE_ENTRY(KETextNormalize)},  // KETextNormalize
        {105, kNotBuilt},  // KECabGetInt64
        {106, kNotBuilt},  // KECabPutInt64
        {107, kNotBuilt},  // KECabGetUns64
        {108, kNotBuilt},  // KECabPutUns64
        {109, KE_ENTRY(KETextWipe)},  // KETextWipe
    };
    static_assert(sizeof(kRows) / sizeof(kRows[0]) == KEExtraSel_Count);
    for (const Row& row : kRows)
        KEHFTSetEntry(table, row.selector, KEExtensionWrapProc(KEExtensionGetHost(), row.proc), 0);
}

const KEHFTTableSpec kSpec = {KEEXTRA_HFT_VERSION, KEExtraSel_Count, FillExtra};

}  // namespace

void KEExtraHFTCreate() {
    if (VornInitCountIsZero()) g_server = KEHFTServerNew("KEExtra", KEExtraHFTGet, KEExtraHFTDestroy, nullptr);
    if (KEHFTSlice* slice = Slice()) slice->extraServer = g_server;
}

KEHFT KEExtraHFTGet(KEHFTServer* server, uint32_t version, void*) {
    KEHFTSlice* slice = Slice();
    return KEHFTGetOrBuild(server, version, kSpec, &g_table, slice ? &slice->extraTable : nullptr);
}

void KEExtraHFTDestroy(KEHFTServer*, void*) {
    KEHFTSlice* slice = Slice();
    KEHFTDestroyShared(&g_table, slice ? &slice->extraTable : nullptr);
    if (VornInitCountIsZero()) g_server = nullptr;
}
