// The object serializer: separators, frames, scalars and the dispatch of
// composite bodies to their writers.
#include "cosfile/save/CosWriteObject.h"

#include <array>
#include <cstring>
#include <utility>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjCopyGraph.h"
#include "cos/CosObjectRec.h"
#include "cos/CosSpillView.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/save/SaverFramework.h"
#include "cosfile/save/SaverRec.h"
#include "files/KEIOStmFormat.h"
#include "support/KEExceptions.h"

namespace {

constexpr KEErrorCode kErrBadType = 0x20010003;
constexpr KEAtom kAtomType = 69;
constexpr KEAtom kAtomXRef = 1953;

const char kHexDigits[] = "0123456789ABCDEF";

// Direct values nested deeper than this are refused (0x4001000A, as the
// parser refuses them) rather than recursed into until the stack runs out:
// readers would not take them back anyway.
constexpr int32_t kMaxNesting = 1000;
constexpr KEErrorCode kErrTooDeep = 0x4001000A;
thread_local int32_t t_nesting = 0;

// A stream dictionary's "Type" is "XRef".
bool NamesXRefType(CosObj dict) {
    const CosObj type = CosSpillDictGet(dict, "Type", kAtomType);
    return CosObjGetType(type) == kCosName && CosNameAtomIfKnown(type) == kAtomXRef;
}

bool IsXRefStream(ObjMaster* master) {
    if (master->xrefStm) return true;
    if (master->type != kCosStream) return false;
    auto* body = static_cast<StreamBody*>(master->GetBody());
    return body && NamesXRefType(body->Dict());
}

// A stream that waits in the cache file is written without reading it
// back: its body is in memory, and the record gives what the master would.
bool WriteSpilledStream(CosFileContext* context, CosObj obj, const KEIOStmPtr& out, ObjOffsetFunction* report,
                        uint16_t* pending, bool withFrame) {
    CosSpilledStream spilled;
    if (!CosSpillView::SpilledStream(obj, &spilled)) return false;
    const bool plain = context->IsPlainData(spilled.xrefStm || NamesXRefType(spilled.body->Dict()), obj, out);
    CosWritingScope scope(context, plain, obj, nullptr);
    CosWriteNestingGuard nesting;
    const int64_t start = out->Tell();
    if (withFrame) CosWriteFrameStart(context, obj, out, pending);
    CosObjectRec accessor;
    accessor.BindSpilledStream(obj, spilled.doc, spilled.xrefStm);
    CosWriteStreamObject(spilled.body, context, accessor, out, report, pending);
    if (withFrame) CosWriteFrameEnd(out, pending);
    if (spilled.reportMark && report) report->Report(obj, start, out->Tell() - start);
    return true;
}

// Bytes a name writes as #XX: outside '!'..'~', delimiters and '#'.
constexpr auto kEscapedInName = [] {
    std::array<bool, 256> escaped{};
    for (int c = 0; c < 256; ++c) escaped[size_t(c)] = c < '!' || c > '~';
    for (const char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%', '#'}) escaped[size_t(uint8_t(c))] = true;
    return escaped;
}();

// The decimal digits of value, placed to end just before end; the first.
char* PlaceDigits(char* end, uint64_t value) noexcept {
    do {
        *--end = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

// Numbers are written as one run of bytes with the space before them.
void WriteUnsigned(const KEIOStmPtr& out, uint32_t value, uint16_t* pending) {
    char text[16];
    char* first = PlaceDigits(text + sizeof text, value);
    if (*pending) *--first = ' ';
    KEStmWriteBytes(out, first, text + sizeof text - first);
    *pending = 1;
}

}  // namespace

CosWriteNestingGuard::CosWriteNestingGuard() {
    if (t_nesting >= kMaxNesting) KERaiseFatal(kErrTooDeep);
    ++t_nesting;
}

CosWriteNestingGuard::~CosWriteNestingGuard() { --t_nesting; }

CosWritingScope::CosWritingScope(CosFileContext* context, bool plain, CosObj obj, ObjMaster* master) noexcept
    : context_(context), master_(master) {
    oldPlain_ = std::exchange(context_->plainData, plain);
    oldCurrent_ = std::exchange(context_->currentObj, obj);
}

CosWritingScope::~CosWritingScope() {
    context_->plainData = oldPlain_;
    context_->currentObj = oldCurrent_;
}

void CosWriteFrameStart(CosFileContext* context, CosObj obj, const KEIOStmPtr& out, uint16_t* pending) {
    uint32_t number = 0;
    uint32_t generation = 0;
    CosTargetObjNumAndGen(context, obj, &number, &generation);
    if (*pending) {
        KEStmPutEOL(out);
        *pending = 0;
    }
    WriteUnsigned(out, number, pending);
    WriteUnsigned(out, generation, pending);
    CosWriteSeparatedToken(out, "obj", pending);
    KEStmPutEOL(out);
    *pending = 0;
}

void CosWriteFrameEnd(const KEIOStmPtr& out, uint16_t* pending) {
    KEStmPutEOL(out);
    KEStmWriteBytes(out, "endobj", 6);
    KEStmPutEOL(out);
    *pending = 0;
}

void CosTargetObjNumAndGen(CosFileContext* context, CosObj obj, uint32_t* number, uint32_t* generation) {
    if (CosHandleIsIndirect(obj) && CosHandleDocIndex(obj) != context->doc->index) KERaiseFatal(COS_ERR_ATTACH_REFUSED);
    CosXrefEntry entry = context->BindObject(obj);
    uint32_t n = 0;
    uint16_t g = 0;
    uint32_t g32 = 0;
    if (context->GetFileObjNumAndGen(obj, &n, &g)) {
        g32 = g;
    } else {
        if (!entry) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
        n = entry.Number();
        g32 = entry.Generation();
    }
    // Numbers and generations outside what a cross-reference section can
    // hold are refused, never wrapped.
    if (n == 0 || n > kCosMaxObjNum || g32 > 65535) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    *number = n;
    *generation = g32;
}

void CosWriteInteger(const KEIOStmPtr& out, int64_t value, uint16_t* pending) {
    char text[24];
    // The magnitude of the most negative value is computed unsigned.
    char* first = PlaceDigits(text + sizeof text, value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value));
    if (value < 0) *--first = '-';
    if (*pending) *--first = ' ';
    KEStmWriteBytes(out, first, text + sizeof text - first);
    *pending = 1;
}

void CosWriteObjStmPair(const KEIOStmPtr& out, uint32_t number, uint64_t offset) {
    char text[40];
    char* end = text + sizeof text;
    *--end = ' ';
    char* first = PlaceDigits(end, offset);
    *--first = ' ';
    first = PlaceDigits(first, number);
    KEStmWriteBytes(out, first, end + 1 - first);
}

void CosWriteSeparatedToken(const KEIOStmPtr& out, const char* token, uint16_t* pending) {
    if (*pending) KEStmPutByte(out, ' ');
    KEStmWriteCString(out, token);
    *pending = 1;
}

void CosWriteNameChars(const KEIOStmPtr& out, const char* name) {
    KEIOStmRec* s = out.get();
    // Most names need no escape and fit the room left in the buffer: they
    // go in one copy.
    const auto* text = reinterpret_cast<const uint8_t*>(name);
    size_t plain = 0;
    while (text[plain] && !kEscapedInName[text[plain]]) ++plain;
    if (!text[plain] && s->count > 0 && plain <= size_t(s->count)) {
        memcpy(s->cur, text, plain);
        s->cur += plain;
        s->count -= int32_t(plain);
        return;
    }
    for (const uint8_t* p = text; *p; ++p) {
        const uint8_t c = *p;
        if (kEscapedInName[c]) {
            KEStmPutByte(s, '#');
            KEStmPutByte(s, kHexDigits[c >> 4]);
            KEStmPutByte(s, kHexDigits[c & 15]);
        } else {
            KEStmPutByte(s, c);
        }
    }
}

void CosWriteIndirectObject(CosFileContext* context, CosObj obj, const KEIOStmPtr& out, ObjOffsetFunction* report,
                            uint16_t* pending, bool withFrame) {
    // An object in the cache file is written from its record: reading it
    // back would rebuild it only to write it, and spill others for room.
    if (CosHandleIsDocObj(obj) && CosWriteSpilledObject(context, obj, out, report, pending, withFrame)) return;
    if (!CosHandleIsIndirect(obj)) {
        CosSerializeObject(context, obj, out, report, pending, withFrame);
        return;
    }
    if (WriteSpilledStream(context, obj, out, report, pending, withFrame)) return;
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    if (!master) KERaiseFatal(COS_ERR_OBJECT_GONE);
    if (!master->indirect) KERaiseFatal(COS_ERR_NOT_INDIRECT);
    // An object whose bytes in the file are damaged is written as null.
    if (master->type > kCosStream && context->saver && !CosSaveReadObject(context->saver, obj)) {
        CosWritingScope scope(context, true, obj, master.get());
        if (withFrame) CosWriteFrameStart(context, obj, out, pending);
        CosWriteSeparatedToken(out, "null", pending);
        if (withFrame) CosWriteFrameEnd(out, pending);
        return;
    }
    master->GetType();  // loads the object
    const bool plain = context->IsPlainData(IsXRefStream(master.get()), obj, out);
    CosWritingScope scope(context, plain, obj, master.get());
    CosSerializeObject(context, obj, out, report, pending, withFrame);
}

void CosWriteValue(CosFileContext* context, CosObj value, const KEIOStmPtr& out, ObjOffsetFunction* report,
                   uint16_t* pending) {
    if (CosObjIsZero(value)) {
        CosWriteSeparatedToken(out, "null", pending);
        return;
    }
    if (CosHandleIsIndirect(value)) {
        // A reference to an object that does not exist (the file's table
        // never listed it, or lists it free) reads as null: it is written
        // so, never as a number no object of the new file carries (in an
        // array, CosWriteElement names the save's null object instead).
        if (context->doc->storage->IsMissingIndirect(value)) {
            CosWriteSeparatedToken(out, "null", pending);
            return;
        }
        uint32_t number = 0;
        uint32_t generation = 0;
        CosTargetObjNumAndGen(context, value, &number, &generation);
        char text[32];
        char* end = text + sizeof text;
        *--end = 'R';
        *--end = ' ';
        char* first = PlaceDigits(end, generation);
        *--first = ' ';
        first = PlaceDigits(first, number);
        if (*pending) *--first = ' ';
        KEStmWriteBytes(out, first, text + sizeof text - first);
        *pending = 1;
        return;
    }
    CosWriteIndirectObject(context, value, out, report, pending, false);
}

void CosWriteElement(CosFileContext* context, CosObj value, const KEIOStmPtr& out, ObjOffsetFunction* report,
                     uint16_t* pending) {
    if (CosHandleIsIndirect(value) && context->saver && context->doc->storage->IsMissingIndirect(value)) {
        if (const uint32_t number = context->saver->NullObjectNumber()) {
            WriteUnsigned(out, number, pending);
            CosWriteSeparatedToken(out, "0 R", pending);
            return;
        }
    }
    CosWriteValue(context, value, out, report, pending);
}

void CosSerializeObject(CosFileContext* context, CosObj obj, const KEIOStmPtr& out, ObjOffsetFunction* report,
                        uint16_t* pending, bool withFrame) {
    CosWriteNestingGuard nesting;
    const int64_t start = out->Tell();
    CosObjectRec accessor;
    const CosType type = accessor.Set(obj, kCosAnyType);
    const bool framed = withFrame && accessor.IsIndirect();
    if (framed) CosWriteFrameStart(context, obj, out, pending);
    ObjMaster* master = accessor.GetMaster();
    switch (type) {
        case kCosNull:
            CosWriteSeparatedToken(out, "null", pending);
            break;
        case kCosInteger:
            CosWriteInteger(out, accessor.GetInt64(), pending);
            break;
        case kCosReal:
            if (*pending) KEStmPutByte(out, ' ');
            KEStmWriteReal(out, accessor.GetDigits(), accessor.GetReal());
            *pending = 1;
            break;
        case kCosBoolean:
            CosWriteSeparatedToken(out, accessor.GetBool() ? "true" : "false", pending);
            break;
        case kCosName: {
            const char* text = CosNameTextOrNull(obj);
            if (!text) KERaiseFatal(COS_ERR_OBJECT_GONE);
            KEStmPutByte(out, '/');
            CosWriteNameChars(out, text);
            *pending = 1;
            break;
        }
        case kCosString:
            CosWriteStringEncrypted(master->GetStringBody(), context, accessor, out, pending);
            break;
        case kCosDict:
            CosWriteDict(master->GetDictBody(), context, accessor, out, report, pending);
            break;
        case kCosArray:
            CosWriteArray(master->GetArrayBody(), context, accessor, out, report, pending);
            break;
        case kCosStream:
            CosWriteStreamObject(static_cast<StreamBody*>(master->GetBody()), context, accessor, out, report,
                                 pending);
            break;
        default:
            KERaiseFatal(kErrBadType);
    }
    if (framed) CosWriteFrameEnd(out, pending);
    if (master && master->reportMark && report) report->Report(obj, start, out->Tell() - start);
}

int32_t CosCopySelfProc(void* clientData, CosObj child, CosObj parent, CosObj key, int32_t index,
                        _t_CosDoc* target, CosObj* out) {
    *out = child;
    return kCosCopyGraphUse;
}

KEBool16 CosIsValidLinearizationEntry(CosObj key, CosObj value, void* clientData) {
    const char* text = CosNameTextOrNull(key);
    if (!text) return 0;
    const CosType type = CosObjGetType(value);
    if (strcmp(text, "H") == 0) return type == kCosArray;
    if (strcmp(text, "Linearized") == 0) return 1;
    static const char* const kIntegerKeys[] = {"E", "L", "N", "O", "P", "T"};
    for (const char* name : kIntegerKeys)
        if (strcmp(text, name) == 0) return type == kCosInteger;
    return 0;
}
