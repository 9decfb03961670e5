// The page-content layer's permission check: objects of no document pass,
// a document's security decides for its objects, and whatever goes wrong
// while asking is a refusal.
#include <gtest/gtest.h>

#include "cos/CosContainers.h"
#include "cos/CosCrypt.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosScalars.h"
#include "pd/PDDoc.h"
#include "pd/PDPage.h"
#include "pd/PDPermissions.h"
#include "pde/PDEGlobals.h"
#include "support/KEExceptions.h"
#include "tests/security/SecurityTestUtil.h"

namespace {

constexpr int32_t kObjDoc = 1;
constexpr int32_t kOpModify = 2;
constexpr int32_t kOpContent = 21;
constexpr KEErrorCode kRefused = 0x40030028;

// Refuses the content request, raises for modification, grants the rest.
PDPermAnswer Answer(PDDoc, PDPermReqObj t, PDPermReqOpr op, void*) {
    if (t == kObjDoc && op == kOpModify) KERaiseFatal(0x40000001);
    return t == kObjDoc && op == kOpContent ? PD_PERM_REFUSED : PD_PERM_GRANTED;
}
KEBool16 NeverOpens(PDDoc, CosObj) { return 0; }

class PDEPermissionCheckTest : public sectest::SecurityTest {
protected:
    PDDoc OpenGuarded() {
        static PDCryptHandlerRec record = sectest::ZeroRecord();
        record.PermRequest = Answer;
        record.CanOpen = NeverOpens;
        if (KECatchRaise([] { PDRegisterCryptHandler(&record, "UnitCheck", "Unit check"); })) return nullptr;
        return Open(sectest::OnePage("", {"<< /Filter /UnitCheck /V 1 >>"}, "/Root 1 0 R /Encrypt 4 0 R"));
    }
    // The answer of both forms for one request: the check's, and whether
    // the requiring form raised the refusal (any other raise fails).
    static void Expect(CosObj obj, int32_t op, bool granted, const char* what) {
        EXPECT_EQ(granted, PDEDocCheckPermission(obj, kObjDoc, op)) << what;
        EXPECT_EQ(granted ? 0 : kRefused, KECatchRaise([&] { PDEDocRequirePermission(obj, kObjDoc, op); })) << what;
    }
};

TEST_F(PDEPermissionCheckTest, SecurityDecidesAndFailuresRefuse) {
    PDDoc doc = OpenGuarded();
    ASSERT_NE(nullptr, doc);
    CosObj pageDict;
    ASSERT_EQ(0, KECatchRaise([&] {
        PDPage page = PDDocAcquirePage(doc, 0);
        pageDict = PDPageGetCosObj(page);
        PDPageRelease(page);
    }));
    Expect(pageDict, kOpContent, false, "refused by the handler");
    Expect(pageDict, kOpModify, false, "the handler raised");
    Expect(pageDict, 3, true, "granted by the handler");
    Expect(CosNewInteger(doc->cosDoc, false, 5), kOpContent, true, "a direct scalar of the document");
    Expect(CosNullObj(), kOpContent, true, "the null object");
}

TEST_F(PDEPermissionCheckTest, CosDocumentsAloneAreAskedAboutTheirEncryption) {
    // A document of the Cos layer alone has nobody to ask: it passes while
    // it is not encrypted and is refused once it is.
    CosDoc handle = nullptr;
    CosObj obj;
    ASSERT_EQ(0, KECatchRaise([&] {
        handle = CosDocCreate(0);
        obj = CosNewDict(CosDocFind(handle), true, 0);
    }));
    Expect(obj, kOpContent, true, "plain Cos document");
    ASSERT_EQ(0, KECatchRaise([&] {
        _t_CosDoc* cosDoc = CosDocFind(handle);
        const CosObj encrypt = CosNewDict(cosDoc, true, 1);
        CosDictPutByString(encrypt, "Filter", CosNewNameFromString(cosDoc, false, "Standard"));
        CosDocSetEncryptDict(cosDoc, encrypt);
    }));
    Expect(obj, kOpContent, false, "encrypted Cos document");
    EXPECT_EQ(0, KECatchRaise([&] { CosDocClose(handle); }));
}

}  // namespace
