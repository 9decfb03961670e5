#include "text/KEExtraHFT.h"

#include <cstdarg>

#include "include/KEExtraHFT.h"
#include "support/KEHFTEntry.h"
#include "support/KELibraryServer.h"
#include "text/KEText.h"
#include "text/KETextOps.h"

namespace {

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
    static const KEHFTRow kRows[] = {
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
        {39, kKEHFTNotBuilt},  // KECabNew
        {40, kKEHFTNotBuilt},  // KECabFromEntryList
        {41, kKEHFTNotBuilt},  // KECabDestroy
        {42, kKEHFTNotBuilt},  // KECabNumKeys
        {43, kKEHFTNotBuilt},  // KECabKnown
        {44, kKEHFTNotBuilt},  // KECabGetType
        {45, kKEHFTNotBuilt},  // KECabEnum
        {46, kKEHFTNotBuilt},  // KECabRemove
        {47, kKEHFTNotBuilt},  // KECabGetBool
        {48, kKEHFTNotBuilt},  // KECabPutBool
        {49, kKEHFTNotBuilt},  // KECabGetInt
        {50, kKEHFTNotBuilt},  // KECabPutInt
        {51, kKEHFTNotBuilt},  // KECabGetAtom
        {52, kKEHFTNotBuilt},  // KECabPutAtom
        {53, kKEHFTNotBuilt},  // KECabGetDouble
        {54, kKEHFTNotBuilt},  // KECabPutDouble
        {55, kKEHFTNotBuilt},  // KECabGetPointer
        {56, kKEHFTNotBuilt},  // KECabDetachPointer
        {57, kKEHFTNotBuilt},  // KECabPutPointer
        {58, kKEHFTNotBuilt},  // KECabGetPointerDestroyProc
        {59, kKEHFTNotBuilt},  // KECabGetPointerType
        {60, kKEHFTNotBuilt},  // KECabPutCab
        {61, kKEHFTNotBuilt},  // KECabGetCab
        {62, kKEHFTNotBuilt},  // KECabDetachCab
        {63, kKEHFTNotBuilt},  // KECabGetString
        {64, kKEHFTNotBuilt},  // KECabGetStringCopy
        {65, kKEHFTNotBuilt},  // KECabDetachString
        {66, kKEHFTNotBuilt},  // KECabPutString
        {67, kKEHFTNotBuilt},  // KECabGetText
        {68, kKEHFTNotBuilt},  // KECabDetachText
        {69, kKEHFTNotBuilt},  // KECabPutText
        {70, kKEHFTNotBuilt},  // KECabGetBinary
        {71, kKEHFTNotBuilt},  // KECabGetBinaryCopy
        {72, kKEHFTNotBuilt},  // KECabDetachBinary
        {73, kKEHFTNotBuilt},  // KECabPutBinary
        {74, kKEHFTNotBuilt},  // KECabPutNull
        {75, kKEHFTNotBuilt},  // KECabMakeEmpty
        {76, kKEHFTNotBuilt},  // KECabDestroyEmptyCabs
        {77, kKEHFTNotBuilt},  // KECabCopy
        {78, kKEHFTNotBuilt},  // KECabDup
        {79, kKEHFTNotBuilt},  // KECabValueEqual
        {80, kKEHFTNotBuilt},  // KECabEqual
        {81, kKEHFTNotBuilt},  // KECabCombine
        {82, kKEHFTNotBuilt},  // KECabPutPathName
        {83, kKEHFTNotBuilt},  // KECabGetPathNameCopy
        {84, kKEHFTNotBuilt},  // KECabDetachPathName
        {85, kKEHFTNotBuilt},  // KECabWriteToStream
        {86, kKEHFTNotBuilt},  // KECabReadFromStream
        {87, kKEHFTNotBuilt},  // KECabRename
        {88, KE_ENTRY(ExtraTextIsEmpty)},  // KETextIsEmpty
        {89, KE_ENTRY(KETextNormalizeEndOfLine)},  // KETextNormalizeEndOfLine
        {90, KE_ENTRY(KETextFromInt32)},  // KETextFromInt32
        {91, KE_ENTRY(KETextFromUns32)},  // KETextFromUns32
        {92, KE_ENTRY(KETextMakeEmpty)},  // KETextMakeEmpty
        {93, KE_ENTRY(KETextReplaceChars)},  // KETextReplaceChars
        {94, kKEHFTNotBuilt},  // KECabGetUns
        {95, kKEHFTNotBuilt},  // KECabPutUns
        {96, kKEHFTNotBuilt},  // KEFileSysGetItemPropsAsCab
        {97, kKEHFTNotBuilt},  // KEFileSysItemPropsFromCab
        {98, kKEHFTNotBuilt},  // KEFileSysItemPropsToCab
        {99, kKEHFTNotBuilt},  // KEFileSysCallPathCabProc
        {100, kKEHFTNotBuilt},  // KEFileSysPerformNamedOp
        {101, KE_ENTRY(ExtraUTF8Validate)},  // KEUTF8Validate
        {102, KE_ENTRY(KETextCompare)},  // KETextCompare
        {103, kKEHFTNotBuilt},  // KECabEnumEntries
        {104, KE_ENTRY(KETextNormalize)},  // KETextNormalize
        {105, kKEHFTNotBuilt},  // KECabGetInt64
        {106, kKEHFTNotBuilt},  // KECabPutInt64
        {107, kKEHFTNotBuilt},  // KECabGetUns64
        {108, kKEHFTNotBuilt},  // KECabPutUns64
        {109, KE_ENTRY(KETextWipe)},  // KETextWipe
    };
    static_assert(sizeof(kRows) / sizeof(kRows[0]) == KEExtraSel_Count);
    KEHFTSetRows(table, kRows, KEExtraSel_Count, true);
}

KELibraryServer g_extra = {"KEExtra", {KEEXTRA_HFT_VERSION, KEExtraSel_Count, FillExtra},
                           &KEHFTSlice::extraServer, &KEHFTSlice::extraTable, nullptr, nullptr};

}  // namespace

void KEExtraHFTCreate() { KELibraryServerCreate(g_extra, KEExtraHFTGet, KEExtraHFTDestroy); }

KEHFT KEExtraHFTGet(KEHFTServer* server, uint32_t version, void*) { return KELibraryServerGet(g_extra, server, version); }

void KEExtraHFTDestroy(KEHFTServer*, void*) { KELibraryServerDestroyTable(g_extra); }
