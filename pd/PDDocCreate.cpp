// New documents, new pages and the Info dictionary's text entries. A new
// document is bound to a temporary file from the start, so that every
// later save (in full or as an update) has a file to work from; the file
// is made exclusively and goes when the document closes.
#include "pd/PDDocCreate.h"

#include <cstdio>
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjHelpers.h"
#include "cos/CosScalars.h"
#include "files/KEFileAPI.h"
#include "files/KEFileStatics.h"
#include "files/KEFileSysAPI.h"
#include "files/KERamFileSys.h"
#include "pd/PDContentHooks.h"
#include "pd/PDDoc.h"
#include "pd/PDDocProps.h"
#include "pd/PDDocSave.h"
#include "pd/PDNames.h"
#include "pd/PDPage.h"
#include "pd/PDPageLabel.h"
#include "pd/PDPageTree.h"
#include "pd/PDPermissions.h"
#include "support/KEExceptions.h"
#include "support/KELifecycle.h"

namespace {

// The temporary file a new document lives in: in the temporary-file file
// system when the host chose one, otherwise in the RAM file system, whose
// spill to disk is encrypted. Either way the file is created exclusively.
KEFile OpenNewDocFile() {
    KEFileStatics* statics = KEFileStaticsGet();
    KEFileSys fs = statics && statics->tempFileSys ? statics->tempFileSys : KERamFileSysGet();
    KEFile file = nullptr;
    KEPathName path = nullptr;
    const KEErrorCode opened = KEFileOpenNewTemp(
        fs, nullptr, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE), &file, &path);
    if (path) KEFileSysReleasePathName(fs, path);
    if (opened) KERaiseFatal(opened);
    if (!file) KERaiseFatal(KE_ERR_FILE_GENERAL);
    return file;
}

void WriteProducer(_t_PDDoc* doc) {
    const intptr_t configured = KEHostConfigGet(kKEAtomProduct);
    const char* product = configured != -1 && configured != 0 ? reinterpret_cast<const char*>(configured)
                                                               : kKEProductName;
    const uint32_t v = VornGetVersion();
    char text[100];
    if (v & 0xFF)
        std::snprintf(text, sizeof text, "%s %d.%d.%d", product, int(v >> 16), int((v >> 8) & 0xFF), int(v & 0xFF));
    else
        std::snprintf(text, sizeof text, "%s %d.%d", product, int(v >> 16), int((v >> 8) & 0xFF));
    PDDocPutInfoString(doc, "Producer", text, int32_t(std::strlen(text)));
}

void InitNew(_t_PDDoc* doc, const PDDocCreateOptions* options) {
    _t_CosDoc* cosDoc = doc->cosDoc;
    doc->catalog = cosDoc->root;
    CosObj root = CosNewDict(cosDoc, 1, 4);
    CosDictPut(root, kPDAtomType, CosNewName(cosDoc, 0, kPDAtomPages));
    CosDictPut(root, kPDAtomKids, CosNewArray(cosDoc, 0, 0));
    CosDictPut(root, kPDAtomCount, CosNewInteger(cosDoc, 0, 0));
    doc->pagesRoot = root;
    CosDictPut(doc->catalog, kPDAtomPages, root);
    doc->createFlags = options ? options->flags : 0;
    doc->rightsDict = CosNewDict(cosDoc, 0, 0);

    // The file first, then the full save that puts the document in it.
    doc->file = OpenNewDocFile();
    doc->ownsFile = 1;
    doc->flags |= PD_DOC_DELETE_ON_CLOSE;
    // Placing the empty document in its file stamps no dates: its Info
    // holds the producer alone until the client's first save.
    doc->flags |= kPDDocNoInfoStamp;
    const KEErrorCode saved =
        KECatchRaise([&] { PDDocSaveDispatch(doc, PD_SAVE_FULL | 0x08u, nullptr, nullptr, nullptr, nullptr); });
    doc->flags &= ~kPDDocNoInfoStamp;
    if (saved) KERaiseFatal(saved);
    doc->flags |= PD_DOC_CLIENT_BIT;
    WriteProducer(doc);
    doc->openCompleted = 1;
}

}  // namespace

_t_PDDoc* PDDocCreateInternal(const PDDocCreateOptions* options) {
    CosDoc handle = CosDocCreate(0);
    _t_CosDoc* cosDoc = CosDocFind(handle);
    _t_PDDoc* doc = nullptr;
    const KEErrorCode made = KECatchRaise([&] { doc = new _t_PDDoc(cosDoc); });
    if (made) {
        CosDocClose(handle);
        KERaiseFatal(made);
    }
    const KEErrorCode filled = KECatchRaise([&] {
        InitNew(doc, options);
        // Creation option 0x2 asks for a document without content state.
        if (!options || !(options->flags & 0x2)) PDContentHookCreated(doc);
    });
    if (filled) {
        // Closing removes the temporary file the document may have got.
        PDDocClose(doc);
        KERaiseFatal(filled);
    }
    return doc;
}

PDDoc PDDocCreate(void) {
    const PDDocCreateOptions options{sizeof(PDDocCreateOptions), 0};
    return PDDocCreateInternal(&options);
}

PDPage PDDocCreatePage(PDDoc doc, int32_t after, KEDoubleRect mediaBox) {
    PDDocValidate(doc);
    // A new page is an insertion into the document.
    PDDocRequirePermission(doc, kPDPermPage, kPDPermInsert);
    // Moving the labels edits the catalog: asked before the page goes in.
    if (CosObjGetType(doc->catalog) == kCosDict && CosDictKnown(doc->catalog, kPDAtomPageLabels))
        PDDocRequirePermission(doc, kPDPermDocument, kPDPermModify);
    const int32_t count = PDDocGetNumPages(doc);
    if (after < -1 || after >= count) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    _t_CosDoc* cosDoc = doc->cosDoc;
    CosObj page = CosNewDict(cosDoc, 1, 2);
    CosDictPut(page, kPDAtomType, CosNewName(cosDoc, 0, kPDAtomPage));
    CosDictPutRect(cosDoc, page, kPDAtomMediaBox, &mediaBox);
    const KEErrorCode inserted = KECatchRaise([&] {
        PDPageTreeInsertPage(cosDoc, doc->pagesRoot, page, after);
        doc->pageCount = -1;
        PDDocRenumberCachedPages(doc);
    });
    if (inserted) {
        doc->pageCount = -1;
        KERaiseFatal(inserted);
    }
    PDDocShiftPageLabelsForInsert(doc, after, 1);
    return PDDocAcquirePage(doc, after + 1);
}

void PDDocPutInfoString(_t_PDDoc* doc, const char* key, const char* bytes, int32_t length) {
    if (!key || (length > 0 && !bytes)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const CosObj info = PDDocWritableInfo(doc);
    int32_t present = 0;
    const CosObj value = CosDictGetByString(info, key);
    if (CosObjGetType(value) != kCosNull) CosStringValue(value, &present);
    if (length > 0)
        CosDictPutString(info, key, bytes, length);
    else if (length == 0 && present > 0)
        CosDictPutString(info, key, "", 0);
}

void PDDocSetInfoString(PDDoc doc, const char* key, const char* bytes, int32_t length) {
    PDDocValidate(doc);
    PDDocRequirePermission(doc, kPDPermDocument, kPDPermModify);
    PDDocPutInfoString(doc, key, bytes, length);
}
