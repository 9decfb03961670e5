/*
 * Offers the text, cabinet and item-property functions to clients as one function table named
 * "KEExtra", reached by selector number. KEExtraHFTCreate hands the record g_extra to the shared
 * library-server code, together with the callbacks that get and destroy the table. Both callbacks
 * go back to that same record, so the three functions work on one server. FillExtra is the
 * record's fill routine and ties each selector to a function. Most rows name a library function
 * directly; small local wrappers stand in where the return type or a variable argument list needs
 * adapting.
 */
#include "text/KEExtraHFT.h"

#include <cstdarg>

#include "include/KEExtraHFT.h"
#include "support/KEHFTEntry.h"
#include "support/KELibraryServer.h"
#include "text/KECab.h"
#include "text/KECabText.h"
#include "text/KEItemPropsCab.h"
#include "text/KEText.h"
#include "text/KETextOps.h"

namespace {

// Clients read 16-bit booleans.
KEBool16 ExtraTextIsEmpty(KEText text) { return KETextIsEmpty(text) ? 1 : 0; }
// Converted for the same reason as above: a bool result need only set the low byte of the return
// register, and a client reading 16 bits could take the leftover upper byte for true.
KEBool16 ExtraUTF8Validate(const void* bytes, int32_t length) { return KEUTF8Validate(bytes, length) ? 1 : 0; }

// The variadic entry forwards its list inside the error boundary.
void ExtraTextCatMany(KEText destination, ...) {
    // A variable argument list cannot be passed on by a generic wrapper, so this function unpacks
    // it into a va_list and sets up the boundary itself. That is why its row uses KE_RAW_ENTRY
    // where the others use KE_ENTRY. The destination is the last named parameter, which va_start
    // requires.
    va_list args;
    va_start(args, destination);
    // The list is captured by reference, so KETextCatManyV consumes the same va_list that va_end
    // closes. The call has to stay between va_start and va_end, because the list is not valid
    // outside them.
    KEEntryBoundary<void>([&] { KETextCatManyV(destination, args); });
    va_end(args);
}

// Rows in selector order; every row is served.
void FillExtra(KEHFT table) {
    // The number in each row is what a client calls by, so changing or reusing one would send
    // existing clients to a different function. Related functions need not be neighbours:
    // KECabGetInt is 49 and KECabGetUns is 94. The trailing comment gives the name clients know,
    // which differs from the function in the row only for the wrappers at 33, 88 and 101.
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
        {39, KE_ENTRY(KECabNew)},  // KECabNew
        {40, KE_ENTRY(KECabFromEntryList)},  // KECabFromEntryList
        {41, KE_ENTRY(KECabDestroy)},  // KECabDestroy
        {42, KE_ENTRY(KECabNumKeys)},  // KECabNumKeys
        {43, KE_ENTRY(KECabKnown)},  // KECabKnown
        {44, KE_ENTRY(KECabGetType)},  // KECabGetType
        {45, KE_ENTRY(KECabEnum)},  // KECabEnum
        {46, KE_ENTRY(KECabRemove)},  // KECabRemove
        {47, KE_ENTRY(KECabGetBool)},  // KECabGetBool
        {48, KE_ENTRY(KECabPutBool)},  // KECabPutBool
        {49, KE_ENTRY(KECabGetInt)},  // KECabGetInt
        {50, KE_ENTRY(KECabPutInt)},  // KECabPutInt
        {51, KE_ENTRY(KECabGetAtom)},  // KECabGetAtom
        {52, KE_ENTRY(KECabPutAtom)},  // KECabPutAtom
        {53, KE_ENTRY(KECabGetDouble)},  // KECabGetDouble
        {54, KE_ENTRY(KECabPutDouble)},  // KECabPutDouble
        {55, KE_ENTRY(KECabGetPointer)},  // KECabGetPointer
        {56, KE_ENTRY(KECabDetachPointer)},  // KECabDetachPointer
        {57, KE_ENTRY(KECabPutPointer)},  // KECabPutPointer
        {58, KE_ENTRY(KECabGetPointerDestroyProc)},  // KECabGetPointerDestroyProc
        {59, KE_ENTRY(KECabGetPointerType)},  // KECabGetPointerType
        {60, KE_ENTRY(KECabPutCab)},  // KECabPutCab
        {61, KE_ENTRY(KECabGetCab)},  // KECabGetCab
        {62, KE_ENTRY(KECabDetachCab)},  // KECabDetachCab
        {63, KE_ENTRY(KECabGetString)},  // KECabGetString
        {64, KE_ENTRY(KECabGetStringCopy)},  // KECabGetStringCopy
        {65, KE_ENTRY(KECabDetachString)},  // KECabDetachString
        {66, KE_ENTRY(KECabPutString)},  // KECabPutString
        {67, KE_ENTRY(KECabGetText)},  // KECabGetText
        {68, KE_ENTRY(KECabDetachText)},  // KECabDetachText
        {69, KE_ENTRY(KECabPutText)},  // KECabPutText
        {70, KE_ENTRY(KECabGetBinary)},  // KECabGetBinary
        {71, KE_ENTRY(KECabGetBinaryCopy)},  // KECabGetBinaryCopy
        {72, KE_ENTRY(KECabDetachBinary)},  // KECabDetachBinary
        {73, KE_ENTRY(KECabPutBinary)},  // KECabPutBinary
        {74, KE_ENTRY(KECabPutNull)},  // KECabPutNull
        {75, KE_ENTRY(KECabMakeEmpty)},  // KECabMakeEmpty
        {76, KE_ENTRY(KECabDestroyEmptyCabs)},  // KECabDestroyEmptyCabs
        {77, KE_ENTRY(KECabCopy)},  // KECabCopy
        {78, KE_ENTRY(KECabDup)},  // KECabDup
        {79, KE_ENTRY(KECabValueEqual)},  // KECabValueEqual
        {80, KE_ENTRY(KECabEqual)},  // KECabEqual
        {81, KE_ENTRY(KECabCombine)},  // KECabCombine
        {82, KE_ENTRY(KECabPutPathName)},  // KECabPutPathName
        {83, KE_ENTRY(KECabGetPathNameCopy)},  // KECabGetPathNameCopy
        {84, KE_ENTRY(KECabDetachPathName)},  // KECabDetachPathName
        {85, KE_ENTRY(KECabWriteToStream)},  // KECabWriteToStream
        {86, KE_ENTRY(KECabReadFromStream)},  // KECabReadFromStream
        {87, KE_ENTRY(KECabRename)},  // KECabRename
        {88, KE_ENTRY(ExtraTextIsEmpty)},  // KETextIsEmpty
        {89, KE_ENTRY(KETextNormalizeEndOfLine)},  // KETextNormalizeEndOfLine
        {90, KE_ENTRY(KETextFromInt32)},  // KETextFromInt32
        {91, KE_ENTRY(KETextFromUns32)},  // KETextFromUns32
        {92, KE_ENTRY(KETextMakeEmpty)},  // KETextMakeEmpty
        {93, KE_ENTRY(KETextReplaceChars)},  // KETextReplaceChars
        {94, KE_ENTRY(KECabGetUns)},  // KECabGetUns
        {95, KE_ENTRY(KECabPutUns)},  // KECabPutUns
        {96, KE_ENTRY(KEFileSysGetItemPropsAsCab)},  // KEFileSysGetItemPropsAsCab
        {97, KE_ENTRY(KEFileSysItemPropsFromCab)},  // KEFileSysItemPropsFromCab
        {98, KE_ENTRY(KEFileSysItemPropsToCab)},  // KEFileSysItemPropsToCab
        {99, KE_ENTRY(KEFileSysCallPathCabProc)},  // KEFileSysCallPathCabProc
        {100, KE_ENTRY(KEFileSysPerformNamedOp)},  // KEFileSysPerformNamedOp
        {101, KE_ENTRY(ExtraUTF8Validate)},  // KEUTF8Validate
        {102, KE_ENTRY(KETextCompare)},  // KETextCompare
        {103, KE_ENTRY(KECabEnumEntries)},  // KECabEnumEntries
        {104, KE_ENTRY(KETextNormalize)},  // KETextNormalize
        {105, KE_ENTRY(KECabGetInt64)},  // KECabGetInt64
        {106, KE_ENTRY(KECabPutInt64)},  // KECabPutInt64
        {107, KE_ENTRY(KECabGetUns64)},  // KECabGetUns64
        {108, KE_ENTRY(KECabPutUns64)},  // KECabPutUns64
        {109, KE_ENTRY(KETextWipe)},  // KETextWipe
    };
    // Adding a function takes both a row and a larger KEExtraSel_Count, and forgetting either one
    // stops the build. Only the number of rows is compared, so two swapped functions or a repeated
    // selector would still compile; the numbers have to be kept running from 1 to 109 by hand.
    static_assert(sizeof(kRows) / sizeof(kRows[0]) == KEExtraSel_Count);
    KEHFTSetRows(table, kRows, KEExtraSel_Count, true);
}

// The two member pointers tell the shared code which fields of KEHFTSlice belong to this server,
// so the same routines can serve other tables with other fields. The version and the selector
// count travel with the fill routine, and the count is the same constant that FillExtra checks its
// rows against.
KELibraryServer g_extra = {"KEExtra", {KEEXTRA_HFT_VERSION, KEExtraSel_Count, FillExtra},
                           &KEHFTSlice::extraServer, &KEHFTSlice::extraTable, nullptr, nullptr};

}  // namespace

// Has to run before a client can obtain the table, since this call is what passes the two
// callbacks to the shared server code.
void KEExtraHFTCreate() { KELibraryServerCreate(g_extra, KEExtraHFTGet, KEExtraHFTDestroy); }

// The client data is ignored because everything the server needs is in g_extra. The requested
// version is passed on unchanged, which leaves the decision about it to the shared code.
KEHFT KEExtraHFTGet(KEHFTServer* server, uint32_t version, void*) { return KELibraryServerGet(g_extra, server, version); }

// Neither argument is needed: g_extra already identifies the table to destroy.
void KEExtraHFTDestroy(KEHFTServer*, void*) { KELibraryServerDestroyTable(g_extra); }
