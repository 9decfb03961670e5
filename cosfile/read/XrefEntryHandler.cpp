/*
 * Turns the entries a cross-reference section hands over into decided entries of the file context.
 * The base handler accepts the three known types without acting and raises for others. Completer
 * writes an entry only while it is still pending, so the first section visited decides it, and it
 * sends entries that cannot be right to OnFree with generation 0xFFFF. TableCompleter keeps this
 * but raises for the types a classic table cannot hold.
 */
#include "cosfile/read/XrefEntryHandler.h"

#include <algorithm>

#include "cos/CosDoc.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/XrefSection.h"
#include "support/KEExceptions.h"
#include "support/KEWarnings.h"

namespace {

// Warnings of the cross-reference readers.
constexpr uint32_t kXrefWarningCategory = 2;
constexpr uint32_t kXrefWarningObjectZero = 8;

// What a warning of these readers carries besides the document.
struct XrefWarningInfo {
    uint32_t kind;
    void* data;
};

}  // namespace

void XrefSendWarning(_t_CosDoc* doc, uint32_t code, uint32_t number, uint16_t generation) {
    if (!KEExternalWarningHandlersPresent()) return;
    XrefWarningInfo info{1, nullptr};
    KEExternalWarningSend(kXrefWarningCategory, code, doc, number, generation, &info);
}

XrefEntryHandler::XrefEntryHandler(_t_CosDoc* owner) : doc(owner), context(owner->fileContext) {}

XrefEntryHandler::~XrefEntryHandler() = default;

bool XrefEntryHandler::OnInUse(XrefSectionRec*, uint32_t, uint64_t, uint16_t) { return true; }

bool XrefEntryHandler::OnFree(XrefSectionRec*, uint32_t, uint64_t, uint16_t) { return true; }

bool XrefEntryHandler::OnCompressed(XrefSectionRec*, uint32_t, uint64_t, uint32_t) { return true; }

bool XrefEntryHandler::OnOtherType(XrefSectionRec*, uint32_t, const KE_vector<uint64_t>&) {
    KERaiseFatal(kCosErrBadXref);
}

void XrefEntryHandler::OnSubsection(XrefSectionRec* section, uint32_t first, uint32_t count) {
    if (section->subsectionCount == 1) section->firstObjNum = first;
    // With first 10 and count 5 the highest number is 14. An empty subsection is left out because
    // first 0 and count 0 would wrap to 0xFFFFFFFF.
    if (count > 0) section->highestObjNum = std::max(section->highestObjNum, first + count - 1);
    section->context->NoteObjNum(section->highestObjNum, true);
}

void XrefEntryHandler::SetSectionOffset(XrefSectionRec* section, uint64_t position) {
    section->actualOffset = position;
}

// ---- completing

bool Completer::OnInUse(XrefSectionRec* section, uint32_t number, uint64_t offset, uint16_t generation) {
    if (number == 0) {
        XrefSendWarning(doc, kXrefWarningObjectZero);
        // Object 0 becomes free whatever the entry claimed, unless an earlier section has already
        // decided it.
        return OnFree(section, 0, 0, 0xFFFF);
    }
    if (offset == 0) return OnFree(section, number, 0, 0xFFFF);
    if (!context->GetEntry(number)->IsPending()) return true;
    // An offset no file can have names nothing.
    if (offset > uint64_t(INT64_MAX)) return OnFree(section, number, 0, 0xFFFF);
    context->SetEntryInUse(number, int64_t(offset), generation);
    return true;
}

bool Completer::OnFree(XrefSectionRec*, uint32_t number, uint64_t nextFree, uint16_t generation) {
    if (!context->GetEntry(number)->IsPending()) return true;
    // The next free number arrives with 64 bits and is clamped, not cut: 0x100000005 becomes
    // 0xFFFFFFFF, where a plain cast would make it 5 and name an unrelated object.
    context->SetEntryFree(number, uint32_t(std::min<uint64_t>(nextFree, UINT32_MAX)), generation);
    return true;
}

bool Completer::OnCompressed(XrefSectionRec* section, uint32_t number, uint64_t streamNumber, uint32_t index) {
    if (number == 0) {
        XrefSendWarning(doc, kXrefWarningObjectZero);
        return OnFree(section, 0, 0, 0xFFFF);
    }
    // This comes before the pending test, so a stream number of 0 raises even when a newer section
    // has already decided the entry.
    if (streamNumber == 0) KERaiseFatal(kCosErrBadXrefStream);
    if (!context->GetEntry(number)->IsPending()) return true;
    // Unlike stream number 0, a number the context rejects as an object stream does not stop the
    // reading: the object just becomes free.
    if (!context->CanHoldObjStm(streamNumber)) return OnFree(section, number, 0, 0xFFFF);
    context->SetEntryCompressed(number, uint32_t(streamNumber), index);
    return true;
}

bool Completer::OnOtherType(XrefSectionRec* section, uint32_t number, const KE_vector<uint64_t>&) {
    // The base class raises for an unknown type; here the object is marked free and the visit goes
    // on.
    return OnFree(section, number, 0, 0xFFFF);
}

bool TableCompleter::OnCompressed(XrefSectionRec*, uint32_t, uint64_t, uint32_t) {
    KERaiseFatal(kCosErrBadXrefEntry);
}

bool TableCompleter::OnOtherType(XrefSectionRec*, uint32_t, const KE_vector<uint64_t>&) {
    KERaiseFatal(kCosErrBadXrefEntry);
}
