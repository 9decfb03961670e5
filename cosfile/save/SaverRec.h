// The saver a save-target file context runs with: how far each object of
// the document has come in this save (its disposition, by storage index),
// whether new objects may take free object numbers, and the client's
// offset report. The writers of values consult the dispositions (weak
// entries are written only for objects this save writes); the
// cross-reference stream writer writes its stream object through it.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "cos/KEGigaVector.h"
#include "files/KEIOStm.h"
#include "include/CosObj.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

struct _t_CosDoc;
class CosFileContext;
class CosXrefEntry;
class KEProgressMonitorC;
class XrefSectionRec;

// How far an object has come in a save. Above kDispInFile an object is
// saved and has a number in the file being written.
enum ObjectDisposition : uint32_t {
    kDispUntouched = 0,
    kDispKept = 1,
    kDispInFile = 2,
    kDispReachable = 3,
    kDispToWrite = 4,
    kDispWritten = 5
};

// Told where a marked object was written: its handle, the offset of its
// first byte and its length in bytes.
class ObjOffsetFunction {
public:
    virtual ~ObjOffsetFunction() = default;
    virtual void Report(CosObj obj, int64_t start, int64_t length) = 0;
};

// A save's writer. The driver runs SetupProgress, Begin, MarkAll (when
// unreachable objects are to be collected), Finish, and after a save that
// rebinds the document with collection, FreeUnreached. The base writes
// nothing on its own: the kinds of save derive from it.
class SaverRec : public KEAlloc {
public:
    // Builds the disposition table's first pages: may raise.
    SaverRec(_t_CosDoc* doc, CosFileContext* target) : doc(doc), target(target) {}
    ~SaverRec() override = default;

    virtual void Begin() {}
    virtual void MarkAll() {}
    virtual void Finish() {}
    // Frees every indirect object of the document the marking left at 0.
    virtual void FreeUnreached();
    // The monitor's duration for this save.
    virtual int32_t SetupProgress();

    // The header line (header when non-empty, else "%PDF-M.m" from the
    // document's version) and the binary-marker line.
    void WriteHeader(const char* headerText);
    // "trailer", the dictionary and a line end; section (when given) gets
    // "/Size" and becomes the target's newest section.
    void WriteTrailer(XrefSectionRec* section, bool omitInfoAndId, bool alwaysRoot);
    void WriteDocKeys(bool omitInfoAndId, bool omitRoot, uint16_t* pending);
    // "/Encrypt" and the encryption dictionary, when the target encrypts.
    void WriteEncryptKey(uint16_t* pending);
    void WriteHexString(const KE_basic_string<char>& bytes);
    // "startxref", the newest section's offset and "%%EOF", recorded in
    // the target.
    void WriteStartXref();
    // Progress: about 100 steps of the monitor per save.
    int32_t SetProgressUnits(int64_t n);
    void TickProgress();
    void TickProgressBy(int64_t n);
    // The output stream of the target.
    const KEIOStmPtr& Output() const;
    SaverRec(const SaverRec&) = delete;
    SaverRec& operator=(const SaverRec&) = delete;

    // The disposition of an object of the document; 0 for anything that
    // is not an indirect object.
    uint32_t Disposition(CosObj obj) {
        return CosHandleIsIndirect(obj) ? flags.At(CosHandleSlot(obj)) : uint32_t(kDispUntouched);
    }
    void SetDisposition(CosObj obj, uint32_t level) {
        if (CosHandleIsIndirect(obj)) flags.At(CosHandleSlot(obj)) = level;
    }
    // Whether this save found obj's bytes in the file damaged (see
    // CosSaveReadObject): it is written as null.
    bool IsUnreadable(CosObj obj) const {
        return CosHandleIsIndirect(obj) && unreadable.count(CosHandleSlot(obj)) != 0;
    }

    // Writes the indirect object bound to entry at the output's position,
    // with its frame, records where it was written in the target and marks
    // it written; a marked object is reported to offsetReport.
    virtual void WriteObject(const KEIOStmPtr& out, CosXrefEntry entry);

    // A reference to an object that does not exist, standing in an array,
    // is written as a reference to one object of the new file whose body
    // is null: the element still reads null through a reference, as it did
    // in the source, where a direct null would stand in the array as a
    // value of a type its readers do not take there (a page, a font). A
    // saver that writes that object before its cross-reference part sets
    // writesNullObject.
    // The number of that object, taken above the highest number of the
    // target on first use; 0 when this saver writes no such object (or has
    // written its cross-reference part already without one).
    uint32_t NullObjectNumber();
    // Writes that object at the output's position, once, when a reference
    // named it, and records where in the target; its number, or 0 when no
    // reference named it.
    uint32_t WriteNullObject();

    _t_CosDoc* doc;
    CosFileContext* target;
    // New objects may take the numbers of freed objects.
    bool reuseFreeNumbers = false;
    ObjOffsetFunction* offsetReport = nullptr;
    KEGigaVector<uint32_t> flags;
    // The storage slots of the objects this save could not read.
    KE_set<uint32_t> unreadable;
    bool writesNullObject = false;
    KEProgressMonitorC* monitor = nullptr;
    const char* header = nullptr;
    int32_t progressCountdown = 1;
    int32_t progressReload = 1;

private:
    uint32_t nullObjectNumber_ = 0;
    bool nullObjectDone_ = false;
};
