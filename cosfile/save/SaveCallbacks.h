// How a caller takes part in a save: a save hook that may write chosen
// objects before the rest (through the writer it is handed), and an
// observer told where objects land in the file. Each has an adapter over
// plain client procedures.
#pragma once

#include <cstdint>

#include "cosfile/save/SaverRec.h"
#include "include/CosObj.h"
#include "support/KEExceptions.h"

// Writes one object now.
class ObjWriteFunction {
public:
    virtual ~ObjWriteFunction() = default;
    virtual void Write(CosObj obj) {}
};

// The save hook.
class ObjSaveFunction {
public:
    virtual ~ObjSaveFunction() = default;
    virtual void Call(ObjWriteFunction* writer) {}
};

// The client's hook: proc(clientData, writeProc, writer), where
// writeProc(writer, obj) writes obj through the writer.
using CosSaveWriteProc = void (*)(void* writer, CosObj obj);
using CosSaveObjProc = void (*)(void* clientData, CosSaveWriteProc writeProc, void* writer);

class ObjSaveFnFromProc : public ObjSaveFunction {
public:
    ObjSaveFnFromProc(CosSaveObjProc proc, void* clientData) noexcept : proc_(proc), clientData_(clientData) {}
    void Call(ObjWriteFunction* writer) override {
        if (proc_) proc_(clientData_, &WriteThrough, writer);
    }

private:
    static void WriteThrough(void* writer, CosObj obj) { static_cast<ObjWriteFunction*>(writer)->Write(obj); }
    CosSaveObjProc proc_;
    void* clientData_;
};

// Offset procedures: the 64-bit form, and the older form limited to
// offsets that fit in 32 bits.
using CosObjOffsetProc64 = void (*)(CosObj obj, uint64_t offset, uint64_t length, void* clientData);
using CosObjOffsetProc32 = void (*)(CosObj obj, uint32_t offset, uint32_t length, void* clientData);

// An offset beyond what the observer can be told.
constexpr KEErrorCode kCosErrOffsetTooLarge = 0x400A0019;

class ObjOffsetFnFromProc : public ObjOffsetFunction {
public:
    ObjOffsetFnFromProc() noexcept = default;
    ObjOffsetFnFromProc(CosObjOffsetProc64 proc, void* clientData) noexcept : proc64_(proc), clientData_(clientData) {}
    ObjOffsetFnFromProc(CosObjOffsetProc32 proc, void* clientData) noexcept : proc32_(proc), clientData_(clientData) {}
    ObjOffsetFnFromProc(const ObjOffsetFnFromProc&) = default;
    ObjOffsetFnFromProc& operator=(const ObjOffsetFnFromProc&) = default;

    bool IsSet() const noexcept { return proc64_ || proc32_; }
    void Report(CosObj obj, int64_t start, int64_t length) override {
        if (proc64_) {
            proc64_(obj, uint64_t(start), uint64_t(length), clientData_);
        } else if (proc32_) {
            if (uint64_t(start) > 0xFFFFFFFFu || uint64_t(length) > 0xFFFFFFFFu) KERaiseFatal(kCosErrOffsetTooLarge);
            proc32_(obj, uint32_t(start), uint32_t(length), clientData_);
        }
    }

private:
    CosObjOffsetProc64 proc64_ = nullptr;
    CosObjOffsetProc32 proc32_ = nullptr;
    void* clientData_ = nullptr;
};
