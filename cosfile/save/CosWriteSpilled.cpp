// Writing an object of the cache file straight from its record: the value
// a reload would rebuild, written as the serializer writes it, without
// rebuilding the master or spilling others to make room for it.
#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosStorage.h"
#include "cos/CosSpillView.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/save/CosWriteObject.h"
#include "cosfile/save/SaverRec.h"
#include "files/KEIOStmFormat.h"
#include "support/KEExceptions.h"

namespace {

// Delimiters end the token before them, so "<<", "/" and ">>" go out without consulting *pending;
// only the value after a key may need a space. Keys A and B with integers 1 and 2 come out as
// "<</A 1/B 2>>".
void WriteDict(const CosSpillView& view, CosFileContext* context, const KEIOStmPtr& out, ObjOffsetFunction* report,
               uint16_t* pending) {
    KEStmWriteBytes(out, "<<", 2);
    *pending = 0;
    for (uint32_t i = 0; i < view.Count(); ++i) {
        // A reference to an object that does not exist is no entry.
        const CosObj value = view.Element(i);
        // Tested before the key is written: skipping later would leave a key with no value and
        // shift every pair after it.
        if (CosHandleIsIndirect(value) && context->doc->storage->IsMissingIndirect(value)) continue;
        KEStmPutByte(out, '/');
        CosWriteNameChars(out, view.Key(i));
        *pending = 1;
        CosWriteValue(context, value, out, report, pending);
    }
    KEStmWriteBytes(out, ">>", 2);
    *pending = 0;
}

// Unlike a dictionary entry, an element naming a missing object keeps its place, because dropping
// it would renumber the elements behind it. *pending is clear after "[", so three integers give
// "[1 2 3]".
void WriteArray(const CosSpillView& view, CosFileContext* context, const KEIOStmPtr& out, ObjOffsetFunction* report,
                uint16_t* pending) {
    KEStmPutByte(out, '[');
    *pending = 0;
    for (uint32_t i = 0; i < view.Count(); ++i) CosWriteElement(context, view.Element(i), out, report, pending);
    KEStmPutByte(out, ']');
    *pending = 0;
}

void WriteView(const CosSpillView& view, CosFileContext* context, CosObj obj, const KEIOStmPtr& out,
               ObjOffsetFunction* report, uint16_t* pending, bool withFrame) {
    CosWriteNestingGuard nesting;
    // Taken before the frame, so the reported offset and length cover "n g obj" through "endobj".
    const int64_t start = out->Tell();
    const bool framed = withFrame && CosHandleIsIndirect(obj);
    if (framed) CosWriteFrameStart(context, obj, out, pending);
    switch (view.Type()) {
        case kCosNull:
            CosWriteSeparatedToken(out, "null", pending);
            break;
        case kCosInteger:
            CosWriteInteger(out, int64_t(view.Value()), pending);
            break;
        case kCosReal: {
            // The record keeps a real as its 64-bit pattern, so the bits are copied, not
            // converted: 0x3FF0000000000000 must give 1.0, where a cast would give about 4.6e18.
            const uint64_t bits = view.Value();
            double real;
            memcpy(&real, &bits, sizeof real);
            if (*pending) KEStmPutByte(out, ' ');
            KEStmWriteReal(out, view.Digits(), real);
            *pending = 1;
            break;
        }
        case kCosBoolean:
            CosWriteSeparatedToken(out, view.Value() != 0 ? "true" : "false", pending);
            break;
        case kCosName: {
            const char* text = CosKeyOfNameWord(nullptr, uint32_t(view.Value())).name;
            if (!text) KERaiseFatal(COS_ERR_OBJECT_GONE);
            KEStmPutByte(out, '/');
            CosWriteNameChars(out, text);
            *pending = 1;
            break;
        }
        case kCosString:
            // Whether the string is encrypted depends on the context's plain-data flag, which
            // CosWriteSpilledView has set by now for an indirect object.
            CosWriteStringForTarget(view.Bytes(), int32_t(view.Length()), view.Hex(), context, out, pending);
            break;
        case kCosDict:
            WriteDict(view, context, out, report, pending);
            break;
        case kCosArray:
            WriteArray(view, context, out, report, pending);
            break;
        default:
            // The view takes no other type.
            KERaiseFatal(kCosErrBadSpillRecord);
    }
    if (framed) CosWriteFrameEnd(out, pending);
    if (view.ReportMark() && report) report->Report(obj, start, out->Tell() - start);
}

}  // namespace

bool CosWriteSpilledObject(CosFileContext* context, CosObj obj, const KEIOStmPtr& out, ObjOffsetFunction* report,
                           uint16_t* pending, bool withFrame) {
    CosSpillView view;
    // A failed Read ends the expression before any output, so the caller can still write the
    // object the usual way.
    return view.Read(obj) && CosWriteSpilledView(view, context, obj, out, report, pending, withFrame);
}

bool CosWriteSpilledView(const CosSpillView& view, CosFileContext* context, CosObj obj, const KEIOStmPtr& out,
                         ObjOffsetFunction* report, uint16_t* pending, bool withFrame) {
    // Weak entries are decided by the document's marks, which the usual
    // way reads.
    if (view.WeakMarks() != 0) return false;
    // A direct value belongs to the object around it, so the context's current object and
    // plain-data flag stay as that object set them.
    if (!CosHandleIsIndirect(obj)) {
        WriteView(view, context, obj, out, report, pending, withFrame);
        return true;
    }
    // No stream comes this way: only the record's flag makes the object a
    // cross-reference stream's.
    const bool plain = context->IsPlainData(view.XrefStm(), obj, out);
    // Has to outlive WriteView, whose strings and nested values use this state. The master is null
    // because none was rebuilt, so there is nothing to lock.
    CosWritingScope scope(context, plain, obj, nullptr);
    WriteView(view, context, obj, out, report, pending, withFrame);
    return true;
}
