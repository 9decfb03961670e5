// The file context: what a Cos document knows of the PDF file it was read
// from. It keeps the stream the file is read through, where the "%PDF-"
// header stands (all offsets of the file are counted from there), the
// merged trailer, and one entry per object number seen in a
// cross-reference section. Objects are read from the file on first use.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "cosfile/read/ParseTree.h"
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
constexpr KEErrorCode kCosErrObjMismatch = 0x20020009;
constexpr KEErrorCode kCosErrCannotOpen = 0x40010004;
constexpr KEErrorCode kCosErrLoadCycle = 0x40000004;
constexpr KEErrorCode kCosErrKeepAsIs = 0x400A0013;

// Object numbers above this are refused: a table cannot name more objects
// than a file of 2^31 bytes could hold anyway.
constexpr uint32_t kCosMaxObjNum = 8388607;

// Entry states.
constexpr uint8_t kCosEntryFree = 1;
constexpr uint8_t kCosEntryInUse = 2;

// What the cross-reference chain says of one object number: the newest
// section that lists it decides.
struct InfoForObjInFile {
    uint8_t state = kCosEntryFree;
    uint16_t generation = 0;
    int64_t offset = 0;         // relative to the header
    CosObj obj = CosNullObj();  // the handle given out for it, once asked for
};

class CosFileContext : public KEAlloc {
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

    // The handle of an object of the file, made on first request; null when
    // no section lists the number in use with that generation.
    CosObj GetOrMakeObj(uint32_t number, uint16_t generation);
    // The entry whose handle is obj, or null.
    InfoForObjInFile* FindEntryForHandle(CosObj obj, uint32_t* number);
    InfoForObjInFile* FindEntry(uint32_t number);
    // Reads the value of a not-loaded indirect master from the file.
    void LoadObject(ObjMaster* master);

    // Absolute stream offsets of positions counted from the header.
    int64_t Absolute(int64_t offset) const noexcept { return readStart + offset; }

    _t_CosDoc* doc;
    KEIOStmPtr stream;
    KEFile file = nullptr;
    bool ownsFile = false;
    int64_t readStart = 0;
    int64_t fileLength = 0;
    int16_t headerMajor = 1;
    int16_t headerMinor = 0;
    // The trailer entries, newest section first (older keys do not
    // replace newer ones).
    Obj trailer;
    KE_map<uint32_t, InfoForObjInFile> entries;

private:
    void ReadHeader(const char* prefix);
    int64_t FindStartXref();
    // Reads the classic table at the offset (relative to the header);
    // returns its trailer.
    Obj ReadXrefTable(int64_t offset);
    void ReadChain(int64_t newest);
    void ApplyTrailer();

    KE_map<uint32_t, uint32_t> slotToNumber_;
    KE_set<uint32_t> loading_;
};

// Called by a master that is not loaded; a document without file context
// has nothing to read.
void CosFileContextLoad(ObjMaster* master);
void CosFileContextDelete(CosFileContext* context) noexcept;

// Opens a Cos document on a seekable stream holding a PDF file.
_t_CosDoc* CosDocOpenFromStream(const KEIOStmPtr& stream);
// Cos#37.
CosDoc CosDocOpen(const CosDocOpenParams* params);

// Materialising: a parse-tree object as a direct object of doc (references
// become the file's indirect objects).
CosObj CosMaterialiseDirect(_t_CosDoc* doc, const Obj& object);
// Sets the value of an indirect master from the body read for it.
void CosMasterSetFromParsed(ObjMaster* master, const Obj& body);
