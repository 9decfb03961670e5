// The Info dictionary's strings, the dates a save stamps, the repair of
// creation dates written with a three-digit year, and the two file
// identifiers.
#include <cstring>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjHelpers.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosReadDamage.h"
#include "include/KEWarningHFT.h"
#include "pd/PDDate.h"
#include "pd/PDDoc.h"
#include "pd/PDDocProps.h"
#include "pd/PDDocSave.h"
#include "pd/PDNames.h"
#include "support/KEClock.h"
#include "support/KEContainers.h"
#include "support/KEExceptions.h"
#include "support/KEWarnings.h"

namespace {

constexpr const char* kCreationDateKey = "CreationDate";
// A date with a three-digit year after 1999 ("D:19" and the years since
// 1900) has this length; repaired it is one character shorter.
constexpr size_t kY2KDateLength = 17;
constexpr uint32_t kWarningDateRepaired = 2;

// What the creation-date warning carries besides the document.
struct DateWarningInfo {
    uint32_t kind;
    uint32_t reserved1;
    uint32_t reserved2;
};

// The type of what reading obj gives; -1 when the file's bytes for it are
// damaged.
int32_t TypeOrDamaged(CosObj obj) {
    CosType type = kCosNull;
    if (const KEErrorCode code = KECatchRaise([&] { type = CosObjGetType(obj); })) {
        if (!CosErrIsFileDamage(code)) KERaiseFatal(code);
        return -1;
    }
    return int32_t(type);
}

}  // namespace

int32_t PDDocCopyInfoString(CosObj info, const char* key, char* buffer, int32_t size) {
    int32_t length = 0;
    const char* bytes = CosDictGetStringByName(info, key, &length);
    if (!bytes) return 0;
    if (!buffer) return length;
    if (size < 1) return 0;
    const int32_t copied = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, bytes, size_t(copied));
    buffer[copied] = '\0';
    return copied;
}

int32_t PDDateRepairY2K(char* date) {
    if (!date || std::strlen(date) != kY2KDateLength || std::strncmp(date, "D:191", 5) != 0) return 0;
    // "D:1" "9" "1YY..." becomes "D:20" "YY...": the years since 1900 from
    // 100 on, written after "19", give the year 2000 + YY.
    date[2] = '2';
    date[3] = '0';
    std::memmove(date + 4, date + 5, kY2KDateLength - 5 + 1);
    return 1;
}

int32_t PDDocGetInfo(PDDoc doc, const char* key, char* buffer, int32_t size) {
    PDDocValidate(doc);
    const int32_t copied = PDDocCopyInfoString(doc->cosDoc->info, key, buffer, size);
    if (copied != int32_t(kY2KDateLength) || !buffer || !key || std::strcmp(key, kCreationDateKey) != 0)
        return copied;
    return PDDateRepairY2K(buffer) ? int32_t(std::strlen(buffer)) : copied;
}

CosObj PDDocWritableInfo(_t_PDDoc* doc) {
    _t_CosDoc* cosDoc = doc->cosDoc;
    if (TypeOrDamaged(cosDoc->info) != kCosDict) CosDocSetInfoDict(cosDoc, CosNewDict(cosDoc, 1, 4));
    return cosDoc->info;
}

void PDDocStampSaveDates(_t_PDDoc* doc, bool keepModDate) {
    // Dates go in without making the document need saving for them.
    const PDKeepDirtyState keep(doc->cosDoc);
    if (doc->flags & kPDDocNoInfoStamp) {
        PDDocDropInfoAndMetadata(doc);
        return;
    }
    KETimeRec now{};
    KEGetLocalTimeRec(&now);
    char date[64] = {};
    PDTimeRecToDateString(&now, date, sizeof date);
    const int32_t length = int32_t(std::strlen(date));
    const CosObj info = PDDocWritableInfo(doc);
    // A date is stamped where the key is free or holds a string; any other
    // value under it (a number, a boolean, an object that does not read)
    // is the file's own and stays.
    const auto stampable = [&](const char* key) {
        const int32_t type = TypeOrDamaged(CosDictGetByString(info, key));
        return type == kCosNull || type == kCosString;
    };
    if (!keepModDate && stampable("ModDate")) PDDocPutInfoString(doc, "ModDate", date, length);
    if (!CosDictKnownByString(info, "CreationDate")) PDDocPutInfoString(doc, "CreationDate", date, length);
    doc->FixCreationDate();
}

void _t_PDDoc::FixCreationDate() {
    // The repair is the library's own: the document does not need saving
    // for it.
    const PDKeepDirtyState keep(cosDoc);
    KECatchRaise([&] {
        const CosObj info = cosDoc->info;
        char date[20];
        if (PDDocCopyInfoString(info, kCreationDateKey, date, sizeof date) <= 0 || !PDDateRepairY2K(date)) return;
        CosDictPutString(info, kCreationDateKey, date, int32_t(std::strlen(date)));
        if (!KEExternalWarningHandlersPresent()) return;
        const bool indirect = CosObjIsIndirect(info) != 0;
        DateWarningInfo detail{2, 0, 0};
        KEExternalWarningSend(KE_WARNING_CREATION_DATE, kWarningDateRepaired, CosDocHandle(cosDoc),
                              indirect ? uint32_t(CosObjGetObjNum(info)) : 0,
                              indirect ? uint16_t(CosObjGetGeneration(info)) : 0, &detail);
    });
}

int32_t PDDocGetID(PDDoc doc, int32_t index, uint8_t* buffer, int32_t size) {
    PDDocValidate(doc);
    if (index < 0 || size <= 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (index >= 2) return 0;
    KE_basic_string<char> instance;
    KE_basic_string<char> permanent;
    if (!CosDocGetIDStrings(doc->cosDoc, &instance, &permanent)) return 0;
    // Element 0 is the permanent identifier, element 1 the one each save
    // changes.
    const KE_basic_string<char>& element = index == 0 ? permanent : instance;
    const int32_t length = int32_t(element.size());
    if (buffer) std::memcpy(buffer, element.data(), size_t(length < size ? length : size));
    return length;
}

void PDDocDropInfoAndMetadata(_t_PDDoc* doc) {
    if (!doc) return;
    PDDocValidate(doc);
    CosDocSetInfoDict(doc->cosDoc, CosNullObj());
    CosDictRemove(doc->catalog, kPDAtomMetadata);
}
