// What one page insertion copies from its source into the target document.
// Every object is copied at most once per insertion: a font, image or
// resource dictionary that several inserted pages share is shared by their
// copies too. Page-tree nodes and pages reached from a copied object (a
// page's "Parent", an annotation's "P", a destination's page) are not
// copied: they become null, so that a copy never drags other pages of the
// source along. Article beads reached through an array (a page's "B") are
// dropped the same way.
#pragma once

#include <cstdint>

#include "cos/CosCopySupport.h"
#include "cos/CosHandle.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

struct _t_PDDoc;

class PDPageCopyContext : public KEAlloc {
public:
    explicit PDPageCopyContext(_t_PDDoc* target) noexcept : target_(target) {}
    PDPageCopyContext(const PDPageCopyContext&) = delete;
    PDPageCopyContext& operator=(const PDPageCopyContext&) = delete;

    // The copy of obj in the target: the one made before during this
    // insertion when there is one. A copy that fails leaves nothing of
    // itself behind.
    CosObj Copy(CosObj obj);
    // Whether this insertion has copied obj already.
    bool HasCopied(CosObj obj) const;

    // Room for the pages of the insertion, so that recording one cannot fail.
    void Reserve(int32_t pages) { pages_.reserve(size_t(pages)); }
    // A page copy now in the target's tree at position.
    void AddPage(CosObj copy, int32_t position) noexcept;
    int32_t PagesInserted() const noexcept { return int32_t(pages_.size()); }
    // The page copies in the order they went into the tree.
    const KE_vector<CosObj>& Pages() const noexcept { return pages_; }
    // Where the copies went in (the page number of the first copy), -1
    // before the first.
    int32_t Position() const noexcept { return position_; }

    void SetCancelled() noexcept { cancelled_ = true; }
    bool Cancelled() const noexcept { return cancelled_; }

    // Destroys every copy still alive: after a failed insertion has taken
    // its pages out again, what they held goes too.
    void UndoCopies() noexcept;

private:
    static int32_t ObjProc(void* data, CosObj child, CosObj parent, CosObj key, int32_t index, _t_CosDoc* target,
                           CosObj* out);
    static void NotifyProc(void* data, CosObj source, CosObj copy);

    _t_PDDoc* target_;
    // Source object -> its copy, for the whole insertion.
    KE_map<CosObj, CosObj, CosObjLess> copies_;
    // The sources entered by the copy under way, taken out when it fails.
    KE_vector<CosObj> entered_;
    CosCopyLedger made_;
    KE_vector<CosObj> pages_;
    int32_t position_ = -1;
    bool cancelled_ = false;
};
