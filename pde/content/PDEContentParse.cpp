// The content reader's entry and its token loop: every token that is not an
// operator becomes an operand; every operator is looked up in the operator
// table and its handler called; an operator the table does not hold becomes
// an element of its own, so that the content can be written back whole.
#include "pde/content/PDEContentParse.h"

#include "cos/CosDocHandle.h"
#include "cos/CosObjCompare.h"
#include "include/KEErrors.h"
#include "pde/PDEUnknown.h"
#include "pde/content/PDEParseState.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEErrorCode kErrOperandsLeft = 0x20070022;

}  // namespace

void _t_PDEState::ParseTokens() {
    try {
        KELibraryFrame frame;
        while (NextToken()) {
            if (token.kind != kCosTokenWord || token.IsName() || token.IsWord("[") || token.IsWord("<<")) {
                PEContRd::MakeOperand(&operands.Push(), this);
                continue;
            }
            const PDEOperatorHandler handler = PDEOperatorLookup(token.text.data(), token.text.size());
            if (handler) {
                handler(this);
            } else {
                // "true", "false", "null", "]" and ">>" outside an operand
                // land here too.
                const PDECountedPointer<_t_PDEElement> unknown(new _t_PDEUnknown(KEAtomFromString(token.text.c_str())));
                AddElement(unknown);
                NoteElementClip();
                pendingKind = 0;
            }
            if (!operands.Empty()) KERaiseFatal(kErrOperandsLeft);
        }
        // Operands after the last operator draw nothing: dropped.
        operands.Clear();
    } catch (...) {
        stream.Reset();
        throw;
    }
}

void PDEContentParse(PDECountedPointer<_t_PDEContent>* out, CosObj contents, const CosObj* resources) {
    PDEContentParse(out, contents, resources, nullptr);
}

void PDEContentParse(PDECountedPointer<_t_PDEContent>* out, CosObj contents, const CosObj* resources,
                     _t_PDEFont* initialFont) {
    const CosType type = CosObjGetType(contents);
    if (type != kCosNull && type != kCosDict && type != kCosArray && type != kCosStream)
        KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CosObj res = resources ? *resources : CosNullObj();
    if (CosObjIsDocObj(contents) && CosObjIsNonNull(res) && CosObjIsDocObj(res) &&
        CosObjGetDocRecord(res) != CosObjGetDocRecord(contents))
        KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const PDECountedPointer<_t_PDEContent> content(new _t_PDEContent);
    PDEContentParseContentsFromDict(&contents, &res);
    if (CosObjIsNonNull(contents)) {
        _t_PDEState state(content.get(), contents, res, initialFont);
        state.Parse();
    }
    *out = content;
}
