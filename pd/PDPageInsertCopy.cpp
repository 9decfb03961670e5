/*
 * Copies object graphs into the target document for one insertion, with one source-to-copy map
 * carried across calls. Copy hands the graph copier two callbacks: ObjProc decides whether a child
 * is dropped, replaced by an earlier copy or copied, and NotifyProc enters what was copied in the
 * map and the ledger. The ledger lets UndoCopies destroy the copies of a failed insertion, while
 * the list of sources entered by the running copy lets Copy take back just its own entries.
 */
#include "pd/PDPageInsertCopy.h"

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjCopyGraph.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPageTreeWalk.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEAtom kAtomN = 519;

// All three keys have to be present, so a dictionary that merely has V or R is still copied.
bool IsBead(CosObj dict) {
    return CosDictKnown(dict, kAtomN) && CosDictKnown(dict, kPDAtomV) && CosDictKnown(dict, kPDAtomR);
}

}  // namespace

int32_t PDPageCopyContext::ObjProc(void* data, CosObj child, CosObj parent, CosObj, int32_t, _t_CosDoc*,
                                   CosObj* out) {
    auto* context = static_cast<PDPageCopyContext*>(data);
    // Pages go before the map is asked: a reference to a page copied
    // earlier in this insertion (a link between inserted pages, an
    // annotation's own page) is cut like any other.
    if (CosObjGetType(child) == kCosDict) {
        const KEAtom type = PDTypeOf(child);
        if (type == kPDAtomPage || type == kPDAtomPages) return kCosCopyGraphDrop;
    }
    const auto found = context->copies_.find(child);
    if (found != context->copies_.end()) {
        *out = found->second;
        return kCosCopyGraphUse;
    }
    if (CosObjGetType(parent) == kCosArray && CosObjGetType(child) == kCosDict && IsBead(child))
        return kCosCopyGraphDrop;
    return kCosCopyGraphCopy;
}

void PDPageCopyContext::NotifyProc(void* data, CosObj source, CosObj copy) {
    auto* context = static_cast<PDPageCopyContext*>(data);
    context->made_.Add(copy);
    // Only sources new to the map are listed, so a failing copy never erases an entry that an
    // earlier one made.
    if (context->copies_.emplace(source, copy).second) context->entered_.push_back(source);
}

CosObj PDPageCopyContext::Copy(CosObj obj) {
    if (CosHandleIsIndirect(obj)) {
        const auto found = copies_.find(obj);
        if (found != copies_.end()) return found->second;
    }
    entered_.clear();
    const CosObjCopyGraphProcs procs{ObjProc, NotifyProc, nullptr};
    CosObj copy = CosNullObj();
    const KEErrorCode code = KECatchRaise([&] { copy = CosObjCopyGraph(obj, target_->cosDoc, &procs, this); });
    if (code != 0) {
        // The copier has destroyed what it made; forget it here too.
        for (const CosObj source : entered_) copies_.erase(source);
        entered_.clear();
        KERaiseFatal(code);
    }
    entered_.clear();
    return copy;
}

bool PDPageCopyContext::HasCopied(CosObj obj) const { return copies_.count(obj) != 0; }

void PDPageCopyContext::AddPage(CosObj copy, int32_t position) noexcept {
    pages_.push_back(copy);
    position_ = position;
}

void PDPageCopyContext::UndoCopies() noexcept {
    made_.Undo();
    copies_.clear();
}
