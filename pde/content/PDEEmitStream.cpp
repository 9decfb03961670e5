// Writing a content back: the entries, the finishing step that makes the
// written bytes a stream object of the target document, and the map of
// objects copied into the target while a write runs (so that an object of
// another document is copied once however often the content names it).
#include "cos/CosContainers.h"
#include "cos/CosDocHandle.h"
#include "cos/CosHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "files/KEStm.h"
#include "include/KEErrors.h"
#include "pde/PDEContent.h"
#include "pde/PDEFont.h"
#include "pde/content/PDEContentEmit.h"
#include "pde/content/PDEEmitState.h"
#include "support/KEExceptions.h"

namespace {

// Copies made for the target documents during the write running on this
// thread, by the source object's handle.
struct EmitObjMap : public KEAlloc {
    KE_map<uint64_t, CosObj> copies;
};

// Null while no write runs on this thread. The outermost PDEEmitObjMapScope owns the map, and
// writes nested inside it share it.
thread_local EmitObjMap* t_objMap = nullptr;

// Closes the reader on each way out of MakeStream, a raise from one of the Cos calls included; a
// null reader is skipped.
class ReaderCloser {
public:
    explicit ReaderCloser(KEStm stm) noexcept : stm_(stm) {}
    ~ReaderCloser() {
        if (stm_) KEStmClose(stm_);
    }
    ReaderCloser(const ReaderCloser&) = delete;
    ReaderCloser& operator=(const ReaderCloser&) = delete;

private:
    KEStm stm_;
};

CosObj RealArray(_t_CosDoc* doc, const double* values, int32_t count) {
    const CosObj array = CosNewArray(doc, false, count);
    for (int32_t i = 0; i < count; ++i) CosArrayPut(array, i, CosNewReal(doc, false, values[i]));
    return array;
}

}  // namespace

// A scope opened while another is active finds the map in place and takes no ownership, so a
// nested write reuses the outer write's copies and leaves them in place when it ends.
PDEEmitObjMapScope::PDEEmitObjMapScope() {
    if (t_objMap) return;
    t_objMap = new EmitObjMap;
    owner_ = true;
}

PDEEmitObjMapScope::~PDEEmitObjMapScope() {
    if (!owner_) return;
    delete t_objMap;
    t_objMap = nullptr;
}

// The key names only the source object, not the target, so a found copy counts only when it
// belongs to doc; one made for another document is reported as missing. A null out just asks
// whether a copy exists.
bool PDEEmitObjMapLookup(_t_CosDoc* doc, uint64_t key, CosObj* out) {
    if (!t_objMap) return false;
    const auto found = t_objMap->copies.find(key);
    if (found == t_objMap->copies.end()) return false;
    const CosObj copy = found->second;
    if (!CosObjIsDocObj(copy) || CosObjGetDocRecord(copy) != doc) return false;
    if (out) *out = copy;
    return true;
}

// There is one slot per key: a later copy replaces the earlier one, even when that was made for
// another target. Outside a scope nothing is remembered.
void PDEEmitObjMapSet(_t_CosDoc*, uint64_t key, CosObj obj) {
    if (!t_objMap) return;
    t_objMap->copies[key] = obj;
}

// Closes what is still open in the written stream, wraps its bytes as a stream object and
// completes the Resources. Both results stay null objects until the end, so a raise part-way hands
// out nothing half made.
void _t_PDEEmitState::MakeStream(const PDEFilterArray* filters, CosObj* stream, CosObj* resourcesOut) {
    *stream = CosNullObj();
    *resourcesOut = CosNullObj();
    // Text ends before the levels do, since a text object may not straddle a Q; EndText also
    // writes out pending string bytes and closes an open TJ array. The bottom level was pushed
    // without a q, so the loop below leaves it: three levels on the stack give two Q.
    if (inText) EndText();
    if (clip) SetClip(nullptr);
    // Whatever q level is still open closes here, so every q has its Q.
    while (stack.size() > 1) PopState(true);

    // Opened only now, when the last closing operator has been written to out.
    KEStm reader = PEStmOpenReader(out.get());
    ReaderCloser closer(reader);

    CosObj dict = CosNullObj();
    CosObj parms = CosNullObj();
    if (filters && filters->count != 0) {
        const uint32_t count = filters->count;
        dict = CosNewDict(doc, false, 5);
        const KEAtom filterKey = KEAtomFromString("Filter");
        // The decoding side of each filter's parameters goes with the
        // stream: data encoded with parameters cannot be read without them.
        bool anyDecode = false;
        // One filter with parameters is enough to need the entry. With several filters the array
        // then gets a slot for each, null ones included, so that positions match the Filter array:
        // parameters on the second of two filters give a null followed by those parameters.
        for (uint32_t i = 0; i < count; ++i) anyDecode = anyDecode || CosObjIsNonNull(filters->spec[i].decodeParms);
        const KEAtom decodeKey = KEAtomFromString("DecodeParms");
        if (count == 1) {
            CosDictPut(dict, filterKey, CosNewName(doc, false, filters->spec[0].name));
            // Encoding parameters are handed to CosNewStream only; they are not put in the
            // stream's dictionary.
            parms = filters->spec[0].encodeParms;
            if (anyDecode) CosDictPut(dict, decodeKey, filters->spec[0].decodeParms);
        } else {
            if (anyDecode) {
                const CosObj decode = CosNewArray(doc, false, int32_t(count));
                for (uint32_t i = 0; i < count; ++i) CosArrayPut(decode, int32_t(i), filters->spec[i].decodeParms);
                CosDictPut(dict, decodeKey, decode);
            }
            const CosObj names = CosNewArray(doc, false, int32_t(count));
            bool anyParms = false;
            for (uint32_t i = 0; i < count; ++i) {
                CosArrayPut(names, int32_t(i), CosNewName(doc, false, filters->spec[i].name));
                anyParms = anyParms || CosObjIsNonNull(filters->spec[i].encodeParms);
            }
            CosDictPut(dict, filterKey, names);
            if (anyParms) {
                parms = CosNewArray(doc, false, int32_t(count));
                for (uint32_t i = 0; i < count; ++i) CosArrayPut(parms, int32_t(i), filters->spec[i].encodeParms);
            }
        }
    }
    if (flags & kPDEEmitForm) {
        // Without filters there is no dictionary yet, but a form needs one for its own entries.
        if (CosObjIsNull(dict)) dict = CosNewDict(doc, false, 5);
        CosDictPut(dict, KEAtomFromString("Subtype"), CosNewName(doc, false, KEAtomFromString("Form")));
        const KEDoubleRect& box = attrs->formBBox;
        const double bbox[4] = {box.left, box.bottom, box.right, box.top};
        CosDictPut(dict, KEAtomFromString("BBox"), RealArray(doc, bbox, 4));
        if (attrs->flags & PDE_CONTENT_FORM) {
            const KEDoubleMatrix& m = attrs->formMatrix;
            // The translation, h and v, comes last, as in the operands of cm.
            const double matrix[6] = {m.a, m.b, m.c, m.d, m.h, m.v};
            CosDictPut(dict, KEAtomFromString("Matrix"), RealArray(doc, matrix, 6));
        }
    }
    const CosObj made = CosNewStream(CosDocHandle(doc), true, reader, -1, true, dict, parms, -1);

    const uint32_t procSet = topContent->procSet;
    // Content that set no bit gets no ProcSet at all, not even the PDF name. Otherwise PDF comes
    // first and the bits follow in order: 0x5 gives PDF, Text, ImageC.
    if (procSet != 0) {
        static const char* const kNames[4] = {"Text", "ImageB", "ImageC", "ImageI"};
        const CosObj array = CosNewArray(doc, false, 5);
        int32_t next = 0;
        CosArrayPut(array, next++, CosNewName(doc, false, KEAtomFromString("PDF")));
        for (int32_t bit = 0; bit < 4; ++bit)
            if (procSet & (1u << bit))
                CosArrayPut(array, next++, CosNewName(doc, false, KEAtomFromString(kNames[bit])));
        CosDictPut(resources, KEAtomFromString("ProcSet"), array);
    }
    PDEWriteDefaultColorSpaces(topContent.get(), resources);
    *stream = made;
    *resourcesOut = resources;
}

void PDEContentEmitStreamEx(_t_PDEContent* content, PDEEmitFlags flags, const PDEContentAttrs* attrs, uint32_t,
                            _t_CosDoc* target, const PDEFilterArray* filters, CosObj* stream, CosObj* resources,
                            _t_PDEFont* initialFont) {
    PDECheckType(content, kPDEContent);
    if (!stream || !resources || !target) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    *stream = CosNullObj();
    *resources = CosNullObj();
    // Declared before the state, so the map is already in place while the state's constructor
    // names resources, and outlives the state.
    PDEEmitObjMapScope map;
    _t_PDEEmitState state(content, flags, attrs, target, initialFont);
    state.EmitTopContent();
    // Kept in locals so that the caller's objects stay null if MakeStream raises.
    CosObj made = CosNullObj();
    CosObj madeResources = CosNullObj();
    state.MakeStream(filters, &made, &madeResources);
    *stream = made;
    *resources = madeResources;
}

void PDEContentEmitStream(_t_PDEContent* content, PDEEmitFlags flags, const PDEContentAttrs* attrs, uint32_t size,
                          _t_CosDoc* target, const PDEFilterArray* filters, CosObj* stream, CosObj* resources) {
    // Without an initial font the first level starts with none, so the first run that has a font
    // writes its Tf.
    PDEContentEmitStreamEx(content, flags, attrs, size, target, filters, stream, resources, nullptr);
}
