// The compressor's state, its one way of putting objects into groups, the
// resource and annotation operations it overrides, and the run over a
// catalog.
#include "pd/PDCompressor.h"

#include "cos/CosCollectionAPI.h"
#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cosfile/read/CosReadDamage.h"
#include "pd/PDCompressorKeys.h"
#include "pd/PDNames.h"
#include "pd/PDPageTreeWalk.h"
#include "pd/PDTree.h"
#include "support/KEExceptions.h"

using namespace pdcompress;

Compressor::Compressor(_t_CosDoc* doc, bool full, KEProgressMonitorC* monitor)
    : full_(full ? 1 : 0), doc_(CosDocRequire(doc)), monitor_(monitor), scope_(monitor) {
    for (CosObj& group : groups_) group = CosNullObj();
    monitor_->SetTextFromErrorCode(kPDCompressProgressText);
    monitor_->SetDuration(CosDocGetIndirectCount(doc_));
}

Compressor::~Compressor() = default;

Compressor::Level::Level(Compressor* owner) : owner_(owner) {
    if (owner_->depth_ >= kPDTreeMaxDepth) KERaiseFatal(KE_ERR_GENERAL);
    ++owner_->depth_;
}

bool Compressor::FirstVisit(CosObj obj) {
    if (CosObjIsNull(obj)) return false;
    return met_.insert(obj).second;
}

void Compressor::Step() { monitor_->Step(); }

void Compressor::Add(int32_t group, CosObj obj) {
    if (!CosObjIsCompressible(obj) || CosObjIsInCollection(obj)) return;
    Step();
    if (!full_ && group > kPDCompressParentTree) return;
    CosObj& collection = groups_[group];
    if (CosObjCollectionIsNull(collection)) collection = CosDocNewObjCollection(CosDocHandle(doc_));
    CosObjCollectionAddObj(collection, obj);
}

void Compressor::AddDest(CosObj dest) { Add(kPDCompressDests, dest); }

KEBool16 CompressorAddDestProc(CosObj, CosObj value, void* compressor) {
    static_cast<Compressor*>(compressor)->Add(kPDCompressDests, value);
    return 1;
}

void Compressor::AddFormResources(CosObj form) { EnumResources(Get(form, kPDAtomDR)); }

void Compressor::EnumResources(CosObj resources) {
    Add(kPDCompressResources, resources);
    CosResourceEnumerator::EnumResources(resources);
}

void Compressor::EnumFont(CosObj name, CosObj font) {
    Add(kPDCompressFonts, font);
    CosResourceEnumerator::EnumFont(name, font);
}

void Compressor::EnumAnnot(CosObj annot) {
    Add(kPDCompressAnnots, annot);
    const KEAtom subtype = PDNameAtom(Get(annot, kPDAtomSubtype));
    if (subtype != kPDAtomMovie) {
        if (subtype == kPDAtomLink) AddDest(Get(annot, kPDAtomDest));
        AddActions(Get(annot, kPDAtomA));
    }
    CosResourceEnumerator::EnumAnnot(annot);
}

void PDDocCompressObjects(_t_CosDoc* cosDoc, CosObj catalog, bool full, KEProgressMonitorC* monitor) {
    // Without a monitor of the save's, the progress goes nowhere.
    KEProgressMonitorC quiet(nullptr, nullptr, nullptr, nullptr, KE_ERR_GENERAL);
    Compressor compressor(cosDoc, full, monitor ? monitor : &quiet);
    if (!IsDict(catalog)) return;
    // Grouping only packs objects tighter: a tree that the file's bytes
    // break off (an object that does not read, a value of the wrong type)
    // keeps what was grouped before the break, and the rest is saved
    // ungrouped. Other failures (memory, cancel) end the save.
    const auto walk = [](auto&& add) {
        if (const KEErrorCode code = KECatchRaise(add))
            if (!CosErrIsFileDamage(code)) KERaiseFatal(code);
    };
    walk([&] { compressor.AddStructTree(Get(catalog, kPDAtomStructTreeRoot)); });
    walk([&] { compressor.AddOutlines(Get(catalog, kPDAtomOutlines)); });
    if (!full) return;
    walk([&] { compressor.AddPageTree(Get(catalog, kPDAtomPages)); });
    walk([&] { compressor.AddDests(Get(catalog, kPDAtomDests)); });
    walk([&] { compressor.AddThreads(GetByText(catalog, "Threads")); });
    walk([&] { compressor.AddNames(Get(catalog, kPDAtomNames)); });
    walk([&] { compressor.AddFormResources(GetByText(catalog, "AcroForm")); });
}
