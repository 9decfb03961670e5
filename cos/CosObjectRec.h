// A scoped accessor that binds one handle: it unpacks a direct scalar, or
// locks the master of a document object for as long as it is bound, and
// checks an expected type on the way.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "cos/ObjMaster.h"
#include "support/KEAlloc.h"

struct _t_CosDoc;

class CosObjectRec : public KEAlloc {
public:
    CosObjectRec() noexcept = default;

    // Binds obj and returns its type. The expected type is a CosType, 14
    // (dictionary or stream) or 15 (any). A wrong type raises the
    // wrong-type error of the expected type (14 raises as a dictionary).
    // With 15 a handle whose object is gone and a forged scalar bind as
    // null; otherwise the first raises 0x40010017, the second the
    // wrong-type error.
    CosType Set(CosObj obj, int32_t expectedType);

    // Binds an indirect stream that waits in the cache file, without
    // reading it back: no master; the stream's document and its record's
    // cross-reference-stream flag.
    void BindSpilledStream(CosObj obj, _t_CosDoc* doc, bool xrefStm) noexcept;

    CosObj GetObj() const noexcept { return obj_; }
    CosType GetType() const noexcept { return type_; }
    bool IsIndirect() const noexcept { return indirect_ != 0; }
    _t_CosDoc* GetDoc() const noexcept { return doc_; }
    ObjMaster* GetMaster() const noexcept { return master_.get(); }
    // The object is a cross-reference stream's (the master's flag, or the
    // record's for a spilled stream).
    bool IsXrefStm() const noexcept;
    uint8_t GetDigits() const noexcept { return digits_; }

    // Numbers: integers converted, reals as stored; other types raise
    // 0x20010010.
    double GetReal() const;
    // Reals rounded (KEConvDoubleToI64Round).
    int64_t GetInt64() const;
    // An extended name's text is interned; other types raise 0x20010012.
    KEAtom GetNameAtom() const;
    // Other types raise 0x20010011.
    bool GetBool() const;

private:
    CosType type_ = kCosNull;
    uint8_t indirect_ = 0;
    _t_CosDoc* doc_ = nullptr;
    CosObj obj_ = CosNullObj();
    uint64_t value_ = 0;
    uint8_t digits_ = 6;
    bool spilledXrefStm_ = false;
    ObjMasterHolder master_;
};

// The value of a stored 64-bit integer; a free entry raises 0x40010017.
int64_t CosGetGlobalInt64(uint32_t index);
