// Setting up and tearing down one write of an element list, and the stack
// of levels that q and Q open and close in the written stream.
#include "pde/content/PDEEmitState.h"

#include "cos/CosContainers.h"
#include "cos/CosObjAPI.h"
#include "include/KEErrors.h"
#include "pde/PDEClip.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDEDoc.h"
#include "pde/PDEExtGState.h"
#include "pde/PDEFont.h"
#include "pde/PDETextItem.h"
#include "pde/content/PEStmWrite.h"
#include "support/KEExceptions.h"

namespace {

// The emitter's buffer: steps of 53248 bytes, spilled past two of them.
constexpr int32_t kOutputMemoryLimit = 102400;
constexpr int32_t kOutputGrowth = 51200;

}  // namespace

PDEEmitLevel::PDEEmitLevel() : textState(PDETextStateDefault) { textState.flags = 0; }

PDEEmitLevel::PDEEmitLevel(const PDEEmitLevel& source) = default;
PDEEmitLevel& PDEEmitLevel::operator=(const PDEEmitLevel& source) = default;
PDEEmitLevel::~PDEEmitLevel() = default;

_t_PDEEmitState::_t_PDEEmitState(_t_PDEContent* given, PDEEmitFlags emitFlags, const PDEContentAttrs* givenAttrs,
                                 _t_CosDoc* target, _t_PDEFont* initialFont)
    : doc(target),
      content(given),
      topContent(given),
      flags(emitFlags) {
    // Anything raised below leaves through the destructor's work, done here
    // by hand since a constructor that throws runs no destructor.
    try {
        resources = CosNewDict(doc, false, 5);
        topContent->ResetResourceCounters();
        topContent->CreateResourceMaps();
        attrs = givenAttrs ? givenAttrs : &topContent->attrs;
        PEStm raw = nullptr;
        PEStmRecNew(&raw, kOutputMemoryLimit, kOutputGrowth);
        out = CountedPointer<PEStmRec>(raw);
        PEStmRecRelease(raw);
        uncolouredGlyph = (flags & kPDEEmitGlyph) && (attrs->flags & 1) ? 1 : 0;
        PushState(false);
        if (flags & kPDEEmitKnownDefaults) {
            top->gstate.flags = 0x7FF;
            top->textState.flags = 0x3F;
        }
        topContent->precision = (flags & kPDEEmitFiveDecimals) ? 5 : 3;
        if (flags & kPDEEmitAllKnown) {
            top->gstate.flags = 0xFFFFFFFFu;
            top->textState.flags = 0xFFFFFFFFu;
        }
        // Default colour spaces would be looked up in the Resources being
        // built, which are still empty here: there is nothing to find.
        if (flags & kPDEEmitGlyph) EmitGlyphMetrics();
        if ((flags & kPDEEmitForm) && initialFont) top->font = PDECountedPointer<_t_PDEFont>(initialFont);
        explicitOnly = (flags & kPDEEmitExplicitFields) ? 1 : 0;
        topContent->NameResources(doc, resources);
    } catch (...) {
        Release();
        throw;
    }
}

_t_PDEEmitState::~_t_PDEEmitState() { Release(); }

void _t_PDEEmitState::Release() noexcept {
    if (topContent) topContent->DropResourceMaps();
    if (doc) {
        // The graphics-state dictionaries made for this write.
        _t_PDEDoc* pdeDoc = nullptr;
        if (KECatchRaise([&] { pdeDoc = PDEDocFromCosDoc(doc); }) == 0 && pdeDoc) pdeDoc->extGStateCache.clear();
    }
    for (PDEEmitLevel* level : stack) delete level;
    stack.clear();
    top = nullptr;
    group.clear();
    out = CountedPointer<PEStmRec>();
    content.Reset();
    topContent.Reset();
    clip.Reset();
    defaultRGB.Reset();
    defaultGray.Reset();
    lastTextExtGState.Reset();
}

void _t_PDEEmitState::PushState(bool writeQ) {
    PDEEmitLevel* level = top ? new PDEEmitLevel(*top) : new PDEEmitLevel;
    try {
        stack.push_back(level);
    } catch (...) {
        delete level;
        throw;
    }
    top = level;
    if (writeQ) {
        PEStmWriteByte(out.get(), 'q');
        EndOperator();
    }
}

void _t_PDEEmitState::PopState(bool writeQ) {
    if (writeQ) {
        PEStmWriteByte(out.get(), 'Q');
        EndOperator();
    }
    if (stack.empty()) return;
    delete stack.back();
    stack.pop_back();
    top = stack.empty() ? nullptr : stack.back();
}

void _t_PDEEmitState::EndOperator() {
    if (flags & kPDEEmitSpaceSeparator)
        PEStmWriteSpace(out.get());
    else
        PEStmWriteNewline(out.get());
}

int32_t _t_PDEEmitState::Decimals() const noexcept { return content ? int32_t(content->precision) : 3; }
