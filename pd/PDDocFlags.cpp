// The document flag word and the version the document reports.
#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosDocVersion.h"
#include "cos/CosNames.h"
#include "cosfile/read/CosFileContext.h"
#include "pd/PDDoc.h"
#include "pd/PDDocProps.h"
#include "support/KEExceptions.h"

namespace {

constexpr uint32_t kDirtyFlags = PD_DOC_NEEDS_SAVE | PD_DOC_MODIFIED;

bool WasRepaired(const _t_CosDoc* cosDoc) noexcept {
    return cosDoc && cosDoc->fileContext && cosDoc->fileContext->repaired;
}

}  // namespace

uint32_t _t_PDDoc::GetFlags() const {
    uint32_t result = flags;
    if (cosDoc && CosDocIsDirty(cosDoc)) result |= kDirtyFlags;
    if (WasRepaired(cosDoc)) result |= PD_DOC_WAS_REPAIRED;
    return result;
}

void _t_PDDoc::SetFlags(uint32_t add) {
    flags |= add & 0xFFF00B0Au;
    if ((add & (PD_DOC_NEEDS_SAVE | PD_DOC_CLIENT_BIT)) && cosDoc) cosDoc->SetDirty(true);
}

void _t_PDDoc::ClearFlags(uint32_t remove) {
    flags &= ~(remove & 0x308u);
    if ((remove & PD_DOC_NEEDS_SAVE) && cosDoc) cosDoc->SetDirty(false);
}

void _t_PDDoc::GetVersionInfo(int16_t* major, int16_t* minor, CosObj* baseName, uint32_t* level) const {
    PDDocValidate(this);
    // The document's own version: the Cos layer's reader caps the minor
    // version at 7 for the header it writes, which would hide 1.8 and 1.9.
    int16_t majorVersion = cosDoc->majorVersion;
    int16_t minorVersion = cosDoc->minorVersion;
    CosObj base = CosNullObj();
    uint32_t extensionLevel = 0;
    CosDocGetExtensionLevel(cosDoc, &base, &extensionLevel);
    const char* baseText = CosNameTextOrNull(base);
    if (baseText && std::strcmp(baseText, "1.7") == 0)
        minorVersion = extensionLevel >= 8 ? 9 : extensionLevel >= 3 ? 8 : 7;
    if (major) *major = majorVersion;
    if (minor) *minor = minorVersion;
    if (baseName) *baseName = base;
    if (level) *level = extensionLevel;
}

// With no document, the one reads 0 and the other does nothing; any other
// handle must name an open document of the calling thread.
PDDocFlags PDDocGetFlags(PDDoc doc) {
    if (!doc) return 0;
    PDDocValidate(doc);
    return doc->GetFlags() & 0xFFFFFu;
}

void PDDocSetFlags(PDDoc doc, PDDocFlags flags) {
    if (!doc) return;
    PDDocValidate(doc);
    doc->flags |= flags & 0xB0Au;
    if ((flags & (PD_DOC_NEEDS_SAVE | PD_DOC_CLIENT_BIT)) && doc->cosDoc) doc->cosDoc->SetDirty(true);
}

void PDDocGetVersion(PDDoc doc, int16_t* major, int16_t* minor) {
    PDDocValidate(doc);
    int16_t minorVersion = 0;
    doc->GetVersionInfo(major, &minorVersion, nullptr, nullptr);
    if (minor) *minor = minorVersion > 7 ? 7 : minorVersion;
}
