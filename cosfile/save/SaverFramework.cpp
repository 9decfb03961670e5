// What every saver shares: the marking walk, the header, the trailer and
// its document keys, the "startxref" tail, the progress countdown, and
// freeing what the marking did not reach.
#include "cosfile/save/SaverFramework.h"

#include "cos/CosDoc.h"
#include "cos/CosDocVersion.h"
#include "cos/CosIterator.h"
#include "cos/CosObjCompare.h"
#include "cos/CosSpill.h"
#include "cos/CosSpillView.h"
#include "cos/CosStorage.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosReadDamage.h"
#include "cosfile/read/EOFSection.h"
#include "cosfile/read/XrefTable.h"
#include "cosfile/save/CosSaveTarget.h"
#include "cosfile/save/CosWriteObject.h"
#include "cosfile/save/SaverRec.h"
#include "files/KEIOStmFormat.h"
#include "support/KEExceptions.h"
#include "support/KEProgressMonitor.h"
#include "support/KEWarnings.h"

namespace {

constexpr size_t kInitialStack = 1024;

bool IsComposite(CosType type) { return type == kCosDict || type == kCosArray || type == kCosStream; }

// What the warning of an unreadable object carries besides the document:
// data points at the code reading it raised.
struct UnreadableWarningInfo {
    uint32_t kind;
    void* data;
};

void WarnUnreadable(_t_CosDoc* doc, CosObj obj, KEErrorCode code) {
    if (!KEExternalWarningHandlersPresent()) return;
    uint32_t number = 0;
    uint16_t generation = 0;
    if (doc->fileContext) doc->fileContext->GetFileObjNumAndGen(obj, &number, &generation);
    UnreadableWarningInfo info{1, &code};
    KEExternalWarningSend(KE_WARNING_XREF, KE_WARNING_XREF_OBJECT_UNREADABLE, doc, number, generation, &info);
}

}  // namespace

bool CosSaveNamesInfo(SaverRec* saver) {
    const CosObj info = saver->doc->info;
    if (CosSaveReadObject(saver, info)) return CosObjGetType(info) == kCosDict;
    const uint8_t kind = saver->target->targetKind;
    return kind == kCosTargetIncremental || kind == kCosTargetAutoSave;
}

bool CosSaveReadObject(SaverRec* saver, CosObj obj) {
    if (!CosHandleIsIndirect(obj)) return true;
    if (saver->IsUnreadable(obj)) return false;
    // Only objects still to be read from the file can be damaged there;
    // what is in memory or in the cache file reads as it always does.
    if (CosSpillPeekType(obj) >= 0) return true;
    {
        ObjMasterHolder master;
        CosObjGetMaster(master, obj);
        if (!master || master->type <= kCosStream) return true;
    }
    // A saver that only looks at the document's own file (it writes
    // nothing) lets the reader's failure pass.
    if (!saver->target->isTarget) {
        CosObjGetType(obj);
        return true;
    }
    const KEErrorCode code = KECatchRaise([&] { CosObjGetType(obj); });
    if (code == 0) return true;
    if (!CosErrIsFileDamage(code)) KERaiseFatal(code);
    saver->unreadable.insert(CosHandleSlot(obj));
    WarnUnreadable(saver->doc, obj, code);
    return false;
}

bool CosSaveIsEncryptDict(CosFileContext* target, CosObj obj) {
    const CosObj dict = target->crypt.encryptDict;
    return !CosObjIsZero(dict) && CosObjSame(dict, obj);
}

bool CosSaveIsStream(CosObj obj) {
    const int32_t spilled = CosSpillPeekType(obj);
    return spilled >= 0 ? spilled == kCosStream : CosObjGetType(obj) == kCosStream;
}

CosType CosSaveTypeOf(CosObj obj) {
    const int32_t spilled = CosSpillPeekType(obj);
    return spilled > kCosNull ? CosType(spilled) : CosObjGetType(obj);
}

// ---- the marking walk

SaveEnumerator::SaveEnumerator(SaverRec* saver) : saver_(saver), doc_(saver->doc) { stack_.reserve(kInitialStack); }

void SaveEnumerator::Visit(CosObj obj, uint32_t level) {
    if (!saver_->IsUnreadable(obj) && CosSaveIsStream(obj)) CosStreamMakeLengthDirect(obj, streamDict_);
    saver_->SetDisposition(obj, level);
    if (level >= kDispReachable) saver_->target->BindObject(obj);
}

void SaveEnumerator::VisitChild(CosObj obj, uint32_t level, bool weak) {
    if (weak) level = kDispKept;
    // An object in the cache file is marked without being read back: its
    // type is known, a composite's elements are read from its record when
    // it is walked, and any other record is checked here as reading it back
    // would. A stream's dictionary is taken from the body that waits in
    // memory once its record is checked; the dictionary is walked in the
    // stream's place.
    const int32_t spilled = CosSpillPeekType(obj);
    if (spilled == kCosStream && CosHandleIsIndirect(obj)) {
        if (saver_->Disposition(obj) >= level) return;
        CosObj dict = CosNullObj();
        if (CosSpillStreamDict(obj, &dict)) {
            struct Known {
                CosObj& slot;
                ~Known() { slot = CosNullObj(); }
            } known{streamDict_ = dict};
            Visit(obj, level);
            stack_.push_back({dict, level});
            return;
        }
    } else if (spilled >= 0) {
        const bool indirect = CosHandleIsIndirect(obj);
        if (indirect && saver_->Disposition(obj) >= level) return;
        const bool composite = IsComposite(CosType(spilled));
        if (composite || CosSpillRecordReadsBack(obj)) {
            if (indirect) Visit(obj, level);
            // A record whose values name no object leads nowhere: it is
            // read when it is written.
            if (composite && !CosSpillHoldsNoObjects(obj)) stack_.push_back({obj, level});
            return;
        }
    }
    ObjMasterHolder master;
    CosObjGetMaster(master, obj);
    if (!master) return;
    if (skipUnloaded_ && master->indirect && master->type == kCosTypeNotLoaded) {
        if (saver_->Disposition(obj) < level) Visit(obj, level);
        return;
    }
    if (master->indirect) {
        if (saver_->Disposition(obj) >= level) return;
        // An object the file does not give is saved (as null) with nothing
        // below it.
        const bool readable = master->type <= kCosStream || CosSaveReadObject(saver_, obj);
        Visit(obj, level);
        if (readable && IsComposite(CosObjGetType(obj))) stack_.push_back({obj, level});
        return;
    }
    if (IsComposite(CosObjGetType(obj))) stack_.push_back({obj, level});
}

void SaveEnumerator::MarkFrom(CosObj obj, uint32_t level) {
    // A root the file does not give is left out (the trailer then does not
    // name it).
    if (CosObjIsZero(obj) || !CosSaveReadObject(saver_, obj) || CosObjGetType(obj) == kCosNull) return;
    VisitChild(obj, level, false);
    CosObjReusableIterator children;
    KE_vector<CosSpillElement> elements;
    while (!stack_.empty()) {
        const Pending top = stack_.back();
        stack_.pop_back();
        if (CosSpillPeekElements(top.obj, elements)) {
            for (const CosSpillElement& element : elements) VisitChild(element.value, top.level, element.weak);
            continue;
        }
        CosObj container = top.obj;
        if (CosObjGetType(container) == kCosStream) {
            container = CosStreamDict(container);
            // A stream's dictionary in the cache file is walked the same way.
            if (CosSpillPeekElements(container, elements)) {
                for (const CosSpillElement& element : elements) VisitChild(element.value, top.level, element.weak);
                continue;
            }
        }
        children.Reset(container);
        CosObj key = CosNullObj(), value = CosNullObj();
        bool weak = false;
        while (children.Next(&key, &value, &weak)) VisitChild(value, top.level, weak);
    }
}

void WriteNowMarker::Visit(CosObj obj, uint32_t level) {
    SaveEnumerator::Visit(obj, level);
    if (level <= kDispInFile) return;
    saver_->WriteObject(saver_->Output(), saver_->target->BindObject(obj));
    saver_->TickProgress();
}

// ---- the saver's shared writing

const KEIOStmPtr& SaverRec::Output() const { return target->output; }

void SaverRec::FreeUnreached() {
    KE_vector<CosObj> unreached;
    CosIndirectObjIter walk;
    for (walk.Start(doc, true); walk.HasCurrent(); walk.Next()) {
        const CosObj obj = walk.CurrentHandle();
        if (Disposition(obj) == kDispUntouched) unreached.push_back(obj);
    }
    for (const CosObj obj : unreached) {
        // Objects in use elsewhere (locked, or held by a client) stay.
        KECatchRaise([&] { doc->storage->Free(obj); });
    }
}

int32_t SaverRec::SetupProgress() { return SetProgressUnits(2 * int64_t(CosDocGetIndirectCount(doc))); }

void SaverRec::WriteHeader(const char* headerText) {
    const KEIOStmPtr& out = Output();
    if (headerText && headerText[0]) {
        KEStmWriteBytes(out, headerText, int64_t(std::char_traits<char>::length(headerText)));
    } else {
        int16_t major = 1, minor = 0;
        CosDocGetVersion(doc, &major, &minor);
        int16_t written = minor;
        if (doc->IsDirty() && written <= 5) written = 6;
        if (major == 1 && written < 2) written = 2;
        if (written != minor) CosDocRaiseMinorVersion(doc, written);
        KEStmPrintf(out, "%%PDF-%d.%d", int32_t(major), int32_t(written > 7 ? 7 : written));
    }
    static const char kBinaryMarker[] = {'\r', '%', char(0xE2), char(0xE3), char(0xCF), char(0xD3), '\r', '\n'};
    KEStmWriteBytes(out, kBinaryMarker, int64_t(sizeof kBinaryMarker));
    CosSaveCheckOutput(out);
}

void SaverRec::WriteHexString(const KE_basic_string<char>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    KE_basic_string<char> text;
    text.reserve(bytes.size() * 2 + 2);
    text.push_back('<');
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    text.push_back('>');
    KEStmWriteBytes(Output(), text.data(), int64_t(text.size()));
}

void SaverRec::WriteDocKeys(bool omitInfoAndId, bool omitRoot, uint16_t* pending) {
    const KEIOStmPtr& out = Output();
    if (!omitRoot) {
        KEStmPrintf(out, "/Root");
        *pending = 1;
        CosWriteValue(target, doc->root, out, nullptr, pending);
    }
    if (!omitRoot && !omitInfoAndId && CosSaveNamesInfo(this)) {
        KEStmPrintf(out, "/Info");
        *pending = 1;
        CosWriteValue(target, doc->info, out, nullptr, pending);
    }
    if ((omitRoot || !omitInfoAndId) && (!doc->permanentID.empty() || !doc->instanceID.empty())) {
        // Element 0 is the permanent identifier: it never changes once a
        // file has one (keys of encrypted files are derived from it).
        KEStmPrintf(out, "/ID[");
        WriteHexString(doc->permanentID);
        WriteHexString(doc->instanceID);
        KEStmPrintf(out, "]");
        *pending = 0;
    }
}

void SaverRec::WriteEncryptKey(uint16_t* pending) {
    if (target->crypt.version == 0 || CosObjIsZero(target->crypt.encryptDict)) return;
    const KEIOStmPtr& out = Output();
    KEStmPrintf(out, *pending ? " /Encrypt" : "/Encrypt");
    *pending = 1;
    // Written as it is, whether it stands here or in an object of its own.
    CosWritingScope scope(target, true, target->crypt.encryptDict, nullptr);
    CosWriteValue(target, target->crypt.encryptDict, out, nullptr, pending);
}

void SaverRec::WriteTrailer(XrefSectionRec* section, bool omitInfoAndId, bool alwaysRoot) {
    const KEIOStmPtr& out = Output();
    XrefSectionRec* head = target->newestSection;
    uint16_t pending = 0;
    KEStmPrintf(out, "trailer\n<<");
    if (section) {
        uint32_t size = section->highestObjNum;
        if (head && target->HighestObjNum() > size) size = target->HighestObjNum();
        KEStmPrintf(out, "/Size %u", size + 1);
        pending = 1;
    }
    WriteDocKeys(omitInfoAndId, !head && !alwaysRoot, &pending);
    WriteEncryptKey(&pending);
    if (head) {
        KEStmPrintf(out, pending ? " /Prev %U" : "/Prev %U", head->actualOffset);
        pending = 1;
    }
    if (section && !section->IsStream()) {
        if (XrefSectionRec* companion = static_cast<XrefTable*>(section)->companion) {
            KEStmPrintf(out, pending ? " /XRefStm %U" : "/XRefStm %U", companion->actualOffset);
            pending = 1;
        }
    }
    KEStmPrintf(out, ">>\n");
    CosSaveCheckOutput(out);
    if (section) target->AddSection(section);
}

void SaverRec::WriteStartXref() {
    const KEIOStmPtr& out = Output();
    XrefSectionRec* newest = target->newestSection;
    const uint64_t offset = newest ? newest->actualOffset : 0;
    const int64_t position = out->Tell();
    KEStmPrintf(out, "startxref\n%U\n%%%%EOF\n", offset);
    CosSaveCheckOutput(out);
    new EOFSectionRec(target, uint64_t(position), offset, uint64_t(out->Tell()), newest);
}

// ---- progress

int32_t SaverRec::SetProgressUnits(int64_t n) {
    if (n < 0) n = 0;
    if (n > INT32_MAX) n = INT32_MAX;
    const int64_t units = n / 100;
    if (units == 0) {
        progressCountdown = progressReload = 1;
        return int32_t(n);
    }
    progressCountdown = progressReload = int32_t(units);
    return int32_t(n / units);
}

void SaverRec::TickProgress() {
    if (--progressCountdown > 0) return;
    progressCountdown = progressReload;
    if (monitor) monitor->Step();
}

void SaverRec::TickProgressBy(int64_t n) {
    while (n > progressCountdown) {
        n -= progressCountdown;
        progressCountdown = progressReload;
        if (monitor) monitor->Step();
    }
    progressCountdown -= int32_t(n);
    if (progressCountdown <= 0) {
        progressCountdown = progressReload;
        if (monitor) monitor->Step();
    }
}
