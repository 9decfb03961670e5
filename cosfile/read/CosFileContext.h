// The file context: what a Cos document knows of the PDF file it was read
// from. It keeps the stream the file is read through, where the "%PDF-"
// header stands (all offsets of the file are counted from there), the
// chain of cross-reference sections from the newest to the oldest with the
// "startxref" records of the file's revisions, the trailer, one entry per
// object number (a small record in a paged index, XrefIndex.h), and which
// document object stands for which number. Document objects are made for
// entries on first request, not when the entries are decided, and a table
// indexed by storage slot leads from a handle back to its number.
//
// Entries start pending and are decided by the sections: opening visits
// every section but a lazily read oldest table, whose entries are read in
// windows when first asked for. References met before their entry is
// decided get placeholder objects, kept when the entry turns out to be in
// use with their generation and freed otherwise. Objects are read from the
// file on first use.
#pragma once

#include <cstdint>

#include "cos/CosCryptParams.h"
#include "cos/CosHandle.h"
#include "cos/CosStorage.h"
#include "cosfile/read/CosFileRepairScan.h"
#include "cosfile/read/EOFSection.h"
#include "cosfile/read/ParseTree.h"
#include "cosfile/read/XrefIndex.h"
#include "cosfile/read/XrefSection.h"
#include "files/KEIOStm.h"
#include "include/CosObj.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

struct _t_CosDoc;
class ObjMaster;

// Error codes of the file reader.
constexpr KEErrorCode kCosErrBadHeader = 0x20020001;
constexpr KEErrorCode kCosErrBadTail = 0x20020003;
constexpr KEErrorCode kCosErrBadXref = 0x20020005;
constexpr KEErrorCode kCosErrBadXrefTable = 0x20020006;
constexpr KEErrorCode kCosErrBadXrefEntry = 0x20020007;
constexpr KEErrorCode kCosErrObjMismatch = 0x20020009;
constexpr KEErrorCode kCosErrBadXrefStream = 0x2002001F;
// An update file whose encryption is not the document's.
constexpr KEErrorCode kCosErrUpdateEncryptMismatch = 0x20020034;
// A trailer's /Encrypt that is neither a dictionary nor null: whether and
// how the file is encrypted cannot be told.
constexpr KEErrorCode kCosErrBadEncryptEntry = 0x20020035;
constexpr KEErrorCode kCosErrCannotOpen = 0x40010004;
constexpr KEErrorCode kCosErrBadPredictor = 0x4001001F;
constexpr KEErrorCode kCosErrShortData = 0x40000001;
constexpr KEErrorCode kCosErrLoadCycle = 0x40000004;
constexpr KEErrorCode kCosErrKeepAsIs = 0x400A0013;

// Object numbers above this are refused: a table cannot name more objects
// than a file of 2^31 bytes could hold anyway.
constexpr uint32_t kCosMaxObjNum = 8388607;

// Entry states. The in-use class is every state s with (s & 0xD) == 0xD,
// the free class every state with (s & 0xD) == 5.
constexpr uint32_t kCosEntryUntouched = 0;
constexpr uint32_t kCosEntryPending = 3;      // the sections were not asked yet
constexpr uint32_t kCosEntryFree = 23;
constexpr uint32_t kCosEntryInUse = 31;       // at a file offset
constexpr uint32_t kCosEntryCompressed = 63;  // a member of an object stream
constexpr uint32_t kCosEntryFreeOther = 69;   // free for every test; nothing here sets it
constexpr uint32_t kCosEntryMissing = 71;     // in no section, or freed in memory
constexpr uint32_t kCosEntryNumbered = 77;    // numbered in memory, not written yet

constexpr bool CosEntryStateInUse(uint32_t state) { return (state & 0xDu) == 0xDu; }
constexpr bool CosEntryStateFree(uint32_t state) { return (state & 0xDu) == 5u; }
constexpr bool CosEntryStateKnown(uint32_t state) {
    return state == kCosEntryPending || state == kCosEntryFree || state == kCosEntryInUse ||
           state == kCosEntryCompressed || state == kCosEntryFreeOther || state == kCosEntryMissing ||
           state == kCosEntryNumbered;
}

class CosFileContext;
class CosAlternateFile;
class SaverRec;
struct CosSaveCryptInfo;

// What the cross-reference chain says of one object number: a small value
// naming a record of the context's index (XrefIndex.h). Its arrow gives
// the entry itself, so that it reads like the pointer it replaces. Null
// for numbers the context does not have.
class CosXrefEntry {
public:
    CosXrefEntry() noexcept = default;
    CosXrefEntry(CosFileContext* owner, uint32_t number, XrefRecord* record) noexcept
        : owner_(owner), number_(number), record_(record) {}
    explicit operator bool() const noexcept { return record_ != nullptr; }
    CosXrefEntry* operator->() noexcept { return this; }
    const CosXrefEntry* operator->() const noexcept { return this; }

    uint32_t Number() const noexcept { return number_; }
    // The context; null for the entry of a number above the highest.
    CosFileContext* Owner() const noexcept { return owner_; }
    uint32_t State() const noexcept { return record_->state; }
    // The generation as recorded, decided or not.
    uint16_t Generation() const noexcept { return record_->generation; }
    // The offset as recorded (in use at an offset), else 0.
    int64_t Offset() const noexcept { return record_->state == kCosEntryInUse ? int64_t(record_->where) : 0; }
    // Past "endobj" when measured, else 0.
    int64_t EndOffset() const noexcept;
    // The document object bound to the entry so far, without making one.
    CosObj BoundObj() const noexcept;

    bool IsPending() const noexcept { return record_->state == kCosEntryPending; }
    bool IsInUse() const noexcept { return CosEntryStateInUse(record_->state); }
    bool IsCompressed() const noexcept { return record_->state == kCosEntryCompressed; }
    // Asks the sections about a pending entry.
    void CompleteIfPending();
    // The generation of a decided entry, 0xFFFFFFFF otherwise (completes
    // the entry first).
    uint32_t GetGeneration();
    // The offset of an entry in use at an offset, else 0.
    int64_t GetFileOffset();
    // The number of the object stream holding a compressed entry, else 0.
    uint32_t GetObjStmNum();
    uint32_t GetIndexInObjStm();
    // The object of an in-use entry while it is live, made on first
    // request; else null. The second only when the generation is g.
    CosObj GetMaster();
    CosObj GetObjForGeneration(uint16_t g);
    bool IsBoundLive();
    // Where the object was found when it was parsed.
    void SetParsedExtent(int64_t start, int64_t end);

    // ---- entries of a save target (cosfile/save/CosTargetEntries.cpp)
    bool IsInObjStm() const noexcept { return record_->state == kCosEntryCompressed; }
    // Records where the object was written: at offset up to end in the
    // output, or, with a container, as member index of that object stream
    // (offsets then count in the stream's data).
    void SetLocation(uint64_t offset, uint64_t end, CosObj container, uint32_t index);
    // Back to numbered and not written.
    void ResetToUnwritten();
    // Moves a written object's offsets by delta, up (add) or down.
    void ShiftOffsets(uint64_t delta, bool add);
    // Frees the entry for the table being written: kind 0 free with
    // generation 0, kind 1 with the generation bumped (a generation of
    // 65535 is never bumped nor reused), kind 2 never to be reused; kinds 0
    // and 1 push the number on the free list.
    void FreeForWrite(int kind);

private:
    CosFileContext* owner_ = nullptr;
    uint32_t number_ = 0;
    XrefRecord* record_ = nullptr;
};

class CosFileContext : public IndObjFreeNotifClient {
public:
    CosFileContext(_t_CosDoc* doc, const KEIOStmPtr& stream);
    // Reading a file of the file layer; the context closes it when it owns
    // it.
    CosFileContext(_t_CosDoc* doc, KEFile file, bool ownsFile);
    ~CosFileContext() override;
    CosFileContext(const CosFileContext&) = delete;
    CosFileContext& operator=(const CosFileContext&) = delete;

    // Reads the header and the cross-reference chain and sets the
    // document's root, Info, identifiers and versions. A bad header raises
    // 0x20020001; every other failure to read the structure 0x40010004.
    // headerPrefix null is "%PDF-".
    void Open(const char* headerPrefix = nullptr);

    // A file whose header cannot be read, opened with repair allowed: the
    // header is taken to stand where the prefix was found (or at the first
    // byte) with version 1.9, and the client is warned.
    void AssumeHeader();

    // ---- repair (CosFileRepair.cpp)
    // Rebuilds the structure by reading the whole file once from the
    // header: object headers give the offsets, "xref" tables which numbers
    // exist, the last trailer (the first of a linearized file) the root;
    // without a trailer that names a usable one, the last catalog found.
    // The context stays in repair mode for good. Neither a trailer nor a
    // catalog: 0x40010005.
    void Rebuild();
    // Makes the last found catalog that is still its number's object the
    // root: the trailer given with /Root naming it, or the trailer as it
    // is when none qualifies.
    Obj TakeScannedCatalog(const Obj& trailerDict, const KE_vector<CosRepairScan::FoundCatalog>& found);
    // Rebuild for the document layer: a failure other than 0x300A0014,
    // 0x400A0013 and 0x20020035 becomes 0x40010005.
    void RebuildGuarded();
    // Moves the read stream to the next "endstream" or "endobj";
    // 0x40010005 when the file ends first.
    void SkipToStreamEnd(const KEIOStmPtr& stream);
    // Members of the object streams the scan found, for numbers no later
    // definition in the file overrides.
    void AddObjStmMembers(const KE_vector<CosRepairScan::FoundObjStm>& found);
    // The members of the object streams a rebuilt encrypted file holds,
    // once its key lets their data be read; nothing when none wait.
    void AddDeferredObjStmMembers();
    // Object streams found by a rebuild of an encrypted file: their data
    // cannot be read before the key is installed.
    KE_vector<CosRepairScan::FoundObjStm> deferredObjStms;
    // Where the header of object number generation stands (from the
    // header of the file), found by scanning the whole file once; -1 when
    // the file has none.
    int64_t FindObjectByScanning(uint32_t number, uint16_t generation);
    // Entry setters of the scan.
    void SetEntryScanned(CosObj obj, uint32_t n, uint16_t generation, int64_t start, int64_t end);
    void SetEntryInUseNoOffset(uint32_t n, uint16_t generation);
    void SetEntryFreeGen(uint32_t n, uint16_t generation);

    // ---- entries
    // The entry of n, made pending on first request; the null entry (never
    // in use, generation 0xFFFFFFFF) above the highest object number.
    CosXrefEntry GetEntry(uint32_t n);
    // The same without the range test.
    CosXrefEntry GetRawEntry(uint32_t n);
    // Asks the oldest section about a pending entry; still pending, it is
    // missing.
    void CompleteEntry(uint32_t n);
    // Raises the highest object number to n (capped); with declared, n + 1
    // is also the declared size. Returns the previous highest number.
    uint32_t NoteObjNum(uint32_t n, bool declared);
    uint32_t HighestObjNum() const noexcept { return highestObjNum_; }
    // Puts the highest object number and the declared size back to values
    // taken before (a section read only to be checked raised them).
    void RestoreObjNums(uint32_t highest, uint32_t declared) noexcept {
        highestObjNum_ = highest;
        declaredSize = declared;
    }
    void SetEntryInUse(uint32_t n, int64_t offset, uint16_t generation);
    void SetEntryFree(uint32_t n, uint32_t nextFree, uint16_t generation);
    void SetEntryCompressed(uint32_t n, uint32_t streamNumber, uint32_t index);
    // Whether a compressed entry may name streamNumber: a number whose
    // entry is pending, or in use with generation 0.
    bool CanHoldObjStm(uint64_t streamNumber);
    // The object bound to entry n is set, or taken away (the handle is
    // returned, not freed).
    void SetEntryObj(uint32_t n, CosObj obj);
    CosObj TakeEntryObj(uint32_t n);
    // Decides every entry still pending: the oldest section is completed,
    // what it does not name becomes free.
    void FreeAllPending();

    // The handle of object n generation g: a placeholder while the entry is
    // pending, the entry's object when it is in use with that generation,
    // else null.
    CosObj GetOrMakeObj(uint32_t number, uint16_t generation);
    CosObj GetMasterByNumGen(uint32_t number, uint16_t generation);
    // The decided entry of a number within range, else null.
    CosXrefEntry FindEntry(uint32_t number);
    // The entry whose object is obj (in use), with its number; null when obj
    // stands for no entry.
    CosXrefEntry FindEntryForHandle(CosObj obj, uint32_t* number);
    // The number and generation obj is bound to; false when unbound.
    bool GetFileObjNumAndGen(CosObj obj, uint32_t* number, uint16_t* generation) const;
    // The entry of an indirect object of the document, numbered above the
    // highest object number on first request when the file does not have
    // it (a new object); a direct object raises 0x4001002C.
    CosXrefEntry BindObject(CosObj obj);
    // The catalog's /Version read from its object stream without making the
    // catalog or any other member a document object: 1 and out set, 0 when
    // the catalog has no usable version, -1 when the catalog is not such a
    // member or anything about it is unusual (the document layer then
    // loads the catalog and asks it).
    int PeekCatalogVersion(int16_t out[2]);
    // The document's version from the header and the catalog's /Version.
    // A catalog that only the file key can read (in an object stream of a
    // file that names encryption, before the key is installed) is asked
    // once the key is there: until then the header's version stands.
    void ResolveCatalogVersion();
    bool catalogVersionPending = false;
    // Reads the value of a not-loaded indirect master from the file.
    void LoadObject(ObjMaster* master);
    // Reads the object number generation at an offset into master; another
    // object there raises 0x20020009.
    void LoadAt(ObjMaster* master, uint32_t number, uint16_t generation, int64_t offset);
    // LoadAt without a parse tree, for objects whose strings are stored as
    // they are.
    void LoadDirect(ObjMaster* master, uint32_t number, uint16_t generation, int64_t offset);
    // After a load failed with failure: reads the object from where a scan
    // of the file found it (not at notAt), and tells the client; false
    // when that does not apply.
    bool LoadFoundByScanning(ObjMaster* master, uint32_t number, uint16_t generation, KEErrorCode failure,
                             int64_t notAt);
    // Runs load; with repair allowed, a failure it raises falls back to
    // LoadFoundByScanning.
    template <typename Load>
    void LoadOrLookUp(ObjMaster* master, uint32_t number, uint16_t generation, int64_t notAt, const Load& load);
    // A placeholder still names an object of the file when its entry is in
    // use with that very handle.
    bool AcceptPlaceholder(CosObj obj);

    void OnIndObjFreed(CosObj obj) override;

    // Gives a handle to every decided in-use entry that has none yet, by
    // number (an object stream just before its first member named below
    // it), so that a walk over the document's objects meets them all.
    void MakeAllHandles();

    // ---- sections
    // The section whose first token is at (or after white space from) the
    // offset; made and entered in the map when new. Neither "xref" nor an
    // object number there: 0x20020005.
    XrefSectionRec* LoadSectionAt(uint64_t offset);
    // The position (from the header) of the section nearest to an offset
    // at which none starts, within a few hundred bytes, or -1; *table
    // tells its kind.
    int64_t FindSectionNear(uint64_t offset, bool* table);
    // Whether a cross-reference stream object starts at the position.
    bool IsXrefStreamAt(int64_t position);
    // The "startxref" record at the absolute stream position, or null.
    EOFSectionRec* ReadEOFSection(int64_t position);
    void LinkEOFRecords();
    // The newest section, through the "startxref" record at the tail.
    XrefSectionRec* FindStartXref();
    // The revision walk: once per section from the newest, with the end of
    // its revision; exactly one procedure is used (oldProc when given). A
    // zero result stops the walk and gives false.
    bool EnumXrefEntries(CosDocXrefEnumProc oldProc, CosDocXrefEnumExProc newProc, void* clientData);
    bool HeadIsXrefStream() const;
    bool IsHybrid() const noexcept { return hybrid; }
    // Forgets the structure read so far.
    void ClearXrefData();
    // Rows of cross-reference streams, and their decoded bytes, are counted
    // against budgets that grow with the file: a tiny file cannot make
    // millions of entries or inflate without bound. Raises 0x2002001F when
    // the rows would exceed them.
    void ChargeStreamRows(uint64_t rows, uint32_t entrySize);

    // Absolute stream offsets of positions counted from the header.
    int64_t Absolute(int64_t offset) const noexcept { return readStart + offset; }
    // Bytes from the header to the end of the file.
    int64_t Length() const noexcept { return fileLength - readStart; }

    _t_CosDoc* doc;
    KEIOStmPtr stream;
    KEFile file = nullptr;
    bool ownsFile = false;
    int64_t readStart = 0;
    int64_t fileLength = 0;
    // The header prefix was found (its version may still be unreadable).
    bool headerFound = false;
    // The client allowed repair: objects the cross-reference data does not
    // lead to are looked for by scanning.
    bool repairAllowed = false;
    int16_t headerMajor = 1;
    int16_t headerMinor = 0;
    // The trailer entries, newest section first (older keys do not
    // replace newer ones).
    Obj trailer;
    XrefIndex entries;
    // Numbers of objects read from the file and freed in memory since.
    KE_set<uint32_t> freedNumbers;
    uint32_t declaredSize = 0;

    XrefSectionRec* newestSection = nullptr;
    XrefSectionRec* oldestSection = nullptr;
    XrefMap sections;
    EOFMap eofRecords;
    // A classic table named a companion stream through /XRefStm.
    bool hybrid = false;
    // A section was found near the offset that names it, not at it.
    bool movedSection = false;
    // FreeAllPending has run.
    bool settled = false;
    // Entry lines a buffer of the read stream holds, times 20.
    uint32_t blockSize = 4096;

    // Whether data read through stream for obj is used as stored (true) or
    // must be decrypted: forced, or anything not read from this file.
    bool IsPlainData(bool forced, CosObj obj, const KEIOStmPtr& stream) const;
    // While set, strings and stream data being read are not decrypted.
    bool plainData = false;
    // The indirect object whose body or data is being read: key
    // derivation takes its number and generation.
    CosObj currentObj = CosNullObj();
    // The file names an encryption dictionary in a trailer: its strings and
    // streams are stored encrypted.
    bool NamesEncryption() const;
    // The trailer's /Encrypt value as parsed (the merged trailer once the
    // file is open or rebuilt, the sections' before); false when none.
    bool TrailerEncrypt(Obj* value) const;
    // Settles the trailer's /Encrypt once the trailer is known: a
    // dictionary (or a reference to one) stays; a reference to an object
    // the file lacks, or to null, is no encryption and leaves the trailer;
    // anything else raises 0x20020035, since strings and streams could not
    // be read right either way.
    void CheckEncryptEntry();
    // The file's crypt parameters (cos/CosCryptParams.h) and its file key,
    // kept scrambled; the security layer fills them when it opens the
    // file (cos/CosCrypt.h).
    CosCryptParams crypt;
    CosCryptKey fileKey;
    // Streams of /Type /Metadata are stored unencrypted.
    bool metadataPlain = false;
    // /V of the file's encryption, the crypt parameters' own; 0 while the
    // file is not encrypted (or no security handler has opened it).
    int32_t& cryptVersion = crypt.version;
    // Set when the structure was rebuilt by scanning the whole file.
    bool repaired = false;
    // The decoded bytes the object-stream loader has read (bounded by the
    // file's size).
    uint64_t objStmBytes = 0;
    // While an update file is merged into the document (CosUpdateFile.h):
    // the file the context does not read right now, and which objects are
    // read from the update. Null otherwise.
    CosAlternateFile* alternate = nullptr;

    // ---- save targets (cosfile/save/): a context made to write a file
    // rather than read one.
    bool isTarget = false;
    // The kind of target (cosfile/save/CosSaveTarget.h); 0 for a context
    // that reads the document's file.
    uint8_t targetKind = 0;
    // The destination, positions counted from its base.
    KEIOStmPtr output;
    // The save's flags; the stream writer reads 0x200 (strip a leading
    // ASCII85Decode), 0x400 (compress unfiltered streams) and 0x800
    // (replace LZWDecode).
    uint32_t saveFlags = 0;
    // The saver writing through this target, or null.
    SaverRec* saver = nullptr;
    // Stamped into the entries of objects as they are written.
    uint64_t targetWriteStamp = 0;

    // Target construction and bookkeeping (cosfile/save/CosSaveTarget.cpp,
    // CosTargetEntries.cpp).
    void InitTarget(CosFileContext* source, KEFile destination, uint8_t kind);
    // How the target encrypts what it writes (cosfile/save/CosSaveCrypt.cpp):
    // the crypt version and the key (kept scrambled), the filters and
    // default filters, the encryption dictionary written as it is, and
    // whether metadata streams stay clear. No key: nothing is encrypted.
    void SetupSaveCrypt(const CosSaveCryptInfo& info);
    // The head of the free list when it can be reused (free, generation
    // below 65535), taken off the list; else the null entry.
    CosXrefEntry PopFreeEntry();
    void ResetFreeList();
    // A section just written becomes the newest; the context owns it.
    void AddSection(XrefSectionRec* section);
    // Whether new objects may take free numbers (the saver's option).
    bool SaverReusesFreeNumbers() const noexcept;
    // Whether the object bound to number n changed since this context's
    // file got it: its serial is above the stamp of that write (0 for
    // what was read from the file).
    bool ChangedSinceWritten(const ObjMaster* master, uint32_t n) noexcept;
    // The source's sections, end-of-file records and their links, cloned
    // (an incremental target).
    void CloneSections(CosFileContext* source);

private:
    // Which number each indirect handle of the context stands for, by
    // storage slot: 8 bytes a slot (the handle's stamp tells a live binding
    // from one of a slot's earlier life), in pages of 1024 slots made on
    // first use, so that it never moves as a whole while it grows.
    class Bindings {
    public:
        void Set(uint32_t slot, uint16_t stamp, uint32_t number, uint16_t generation);
        // The binding of slot made for stamp; false when there is none.
        bool Get(uint32_t slot, uint16_t stamp, uint32_t* number, uint16_t* generation) const noexcept;
        void Erase(uint32_t slot) noexcept;
        void Clear() noexcept { KE_vector<KE_vector<Binding>>().swap(pages_); }

    private:
        static constexpr uint32_t kPageBits = 10;
        static constexpr uint32_t kBound = 0x80000000u;
        struct Binding {
            uint32_t number = 0;  // kBound | the number while bound
            uint16_t generation = 0;
            uint16_t stamp = 0;
        };
        static_assert(sizeof(Binding) == 8);
        KE_vector<KE_vector<Binding>> pages_;
    };

    void Init();
    void ReadHeader(const char* prefix);
    void ReadChain();
    void ApplyTrailer();
    void AttachEntryObj(uint32_t n, uint16_t generation);
    friend class CosXrefEntry;
    // The object of an in-use entry, made on first request; null when the
    // entry's object was let go.
    CosObj EntryObj(uint32_t n, XrefRecord& record);
    CosObj NewPlaceholder(uint32_t n, uint16_t generation);
    // Unbinds and frees a placeholder that names nothing.
    void DropPlaceholder(CosObj obj);
    void DropAllPlaceholders(uint32_t n);
    void Bind(CosObj obj, uint32_t number, uint16_t generation);
    // The number obj was bound to (0 when none); the binding goes.
    uint32_t Unbind(CosObj obj);

    uint32_t highestObjNum_ = 0;
    XrefRecord nullRecord_;
    // Indexed by storage slot: the number each handle of the context
    // stands for.
    Bindings binding_;
    KE_set<uint32_t> loading_;
    uint64_t streamRows_ = 0;
    uint64_t streamBytes_ = 0;
    // Made on the first object the cross-reference data does not lead to.
    CosObjectIndex scanIndex_;
    bool scanned_ = false;
};

// Called by a master that is not loaded; a document without file context
// has nothing to read.
void CosFileContextLoad(ObjMaster* master);
void CosFileContextDelete(CosFileContext* context) noexcept;

// Opens a Cos document on a seekable stream holding a PDF file; with
// allowRepair a file whose structure cannot be read is rebuilt by scanning.
_t_CosDoc* CosDocOpenFromStream(const KEIOStmPtr& stream, bool allowRepair = false);
// Cos#37.
CosDoc CosDocOpen(const CosDocOpenParams* params);
// Cos#74 and Cos#75: whether the newest section of the document's file is
// a cross-reference stream, and whether the file has hybrid references.
KEBool16 CosDocHasXrefStream(CosDoc doc);
KEBool16 CosDocHasHybridXref(CosDoc doc);
// The document's source context, made for a document built in memory the
// first time it is needed.
CosFileContext* CosDocSourceContext(_t_CosDoc* doc);
// Cos#42, #43 and #44: object numbers and generations in the document's
// file, and the object bound to a number.
int32_t CosObjGetObjNum(CosObj obj);
int32_t CosObjGetGeneration(CosObj obj);
CosObj CosDocGetObjByNum(CosDoc doc, int32_t number);
// Cos#46 and #96: the revision walk over the document's file.
KEBool16 CosDocEnumXrefEntries(CosDoc doc, CosDocXrefEnumProc proc, void* clientData);
KEBool16 CosDocEnumXrefEntriesEx(CosDoc doc, CosDocXrefEnumExProc proc, void* clientData);

// Materialising: a parse-tree object as a direct object of doc (references
// become the file's indirect objects).
CosObj CosMaterialiseDirect(_t_CosDoc* doc, const Obj& object);
// Sets the value of an indirect master from the body read for it. With
// decryptStrings its strings are decrypted as the file's encryption and
// the context's current object and plain-data flag say (the loader sets
// them); members of object streams are read from decrypted data and are
// not.
void CosMasterSetFromParsed(ObjMaster* master, const Obj& body, bool decryptStrings = false);
// Makes master (an indirect object of a document read from a file) the
// stream whose dictionary dict (a direct dictionary belonging to nothing,
// whose /Type is the name type) was read from stream, with its data
// starting at dataStart there. Takes dict: on a failure it is destroyed
// and master is left not loaded.
void CosMasterSetStream(ObjMaster* master, CosObj dict, KEAtom type, const KEIOStmPtr& stream, int64_t dataStart);
