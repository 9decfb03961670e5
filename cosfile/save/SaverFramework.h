// The marking walk of a save: from a root, every object it reaches is
// raised to a level (its disposition, SaverRec.h), indirect objects at 3
// or more are given their number in the file being written. Weak entries
// only ever raise what they name to 1, so an object held only weakly is
// kept but not written. The walk keeps its own stack, so deep object
// graphs cost heap, not call stack; an object already at the level is not
// walked again, which ends cycles.
#pragma once

#include <cstdint>

#include "include/CosObj.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

class CosFileContext;

class SaverRec;
struct _t_CosDoc;

class SaveEnumerator : public KEAlloc {
public:
    explicit SaveEnumerator(SaverRec* saver);
    ~SaveEnumerator() override = default;
    SaveEnumerator(const SaveEnumerator&) = delete;
    SaveEnumerator& operator=(const SaveEnumerator&) = delete;

    // Marks obj and what it reaches with level (a null root does nothing).
    void MarkFrom(CosObj obj, uint32_t level);
    // Objects not read from the file yet are marked but not read: what
    // they reach is walked only from elsewhere.
    void SkipUnloaded() noexcept { skipUnloaded_ = true; }

protected:
    // An indirect object reached below level, locked for the call.
    virtual void Visit(CosObj obj, uint32_t level);

    SaverRec* saver_;
    _t_CosDoc* doc_;
    // While Visit runs for a stream in the cache file: its dictionary, as
    // the walk read it (null otherwise).
    CosObj streamDict_ = {0, 0};

private:
    void VisitChild(CosObj obj, uint32_t level, bool weak);

    struct Pending {
        CosObj obj;
        uint32_t level;
    };
    KE_vector<Pending> stack_;
    bool skipUnloaded_ = false;
};

// Reads obj, an object of the document saver saves, when it was not read
// yet. False when the file's bytes for it are damaged (CosErrIsFileDamage):
// the save then writes it as null, walks nothing below it, and the
// warning handlers hear of it once (KE_WARNING_XREF_OBJECT_UNREADABLE).
// Any other failure (memory, a cancelled read) raises, and so does every
// failure for a saver that writes no file (its context is the document's
// own, not a save target).
bool CosSaveReadObject(SaverRec* saver, CosObj obj);

// Whether the trailer names the Info dictionary: when it is one. An Info
// the file's bytes do not give stays named by an update, whose file keeps
// it, but not by a full save, which does not write it.
bool CosSaveNamesInfo(SaverRec* saver);

// Whether obj is a stream; an object in the cache file is not read back
// to tell.
bool CosSaveIsStream(CosObj obj);
// Whether obj is the encryption dictionary the target writes (never put
// into an object stream: a reader needs it before it can read any).
bool CosSaveIsEncryptDict(CosFileContext* target, CosObj obj);
// The type of obj; an object in the cache file is not read back to tell,
// unless its record holds null (a damaged record then raises, as reading
// the type would).
CosType CosSaveTypeOf(CosObj obj);

// Raises dispositions and numbers what is to be saved.
using ToWriteMarker = SaveEnumerator;

// Writes every object to be written the moment the walk reaches it.
class WriteNowMarker : public SaveEnumerator {
public:
    using SaveEnumerator::SaveEnumerator;

protected:
    void Visit(CosObj obj, uint32_t level) override;
};
