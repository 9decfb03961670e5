#include "pd/PDPermissions.h"

#include "cos/CosDoc.h"
#include "cosfile/read/CosFileContext.h"
#include "pd/PDDoc.h"
#include "support/KEExceptions.h"

namespace {

bool IsEncrypted(const _t_PDDoc* doc) {
    const CosFileContext* context = doc->cosDoc ? doc->cosDoc->fileContext : nullptr;
    return context && context->NamesEncryption();
}

}  // namespace

int32_t PDDocPermRequest(PDDoc doc, int32_t objectType, int32_t operation, void*) {
    PDDocValidate(doc);
    if (objectType < 1 || objectType > 10 || operation < 1 || operation > 31) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return 0;
}

void PDDocRequirePermission(PDDoc doc, int32_t objectType, int32_t operation) {
    if (PDDocPermRequest(doc, objectType, operation, nullptr) != 0) KERaiseFatal(PD_ERR_PERMISSION);
}

void PDDocAuthorizeOpen(PDDoc doc, PDAuthProc, PDAuthProcEx, void*) {
    PDDocValidate(doc);
    if (IsEncrypted(doc)) KERaiseFatal(KE_ERR_HFT_NOT_IMPLEMENTED);
}

KEBool16 PDDocDefaultAuthProc(PDDoc doc) { return PDDocPermRequest(doc, 1, 8, nullptr) == 0; }
