// Opening a PDF file: the header, the "startxref" record at the tail, the
// chain of cross-reference sections through /Prev, and the trailer.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosDocVersion.h"
#include "cos/CosStorage.h"
#include "cosfile/read/CosLexInternal.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileRepair.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/TokenQueue.h"
#include "support/KEErrorTranslate.h"
#include "support/KEExceptions.h"
#include "support/KEWarnings.h"
#include "include/KEWarningHFT.h"

namespace {

constexpr int32_t kWindow = 1024;

int32_t ReadAt(const KEIOStmPtr& stream, int64_t offset, char* buffer, int32_t n) {
    stream->SeekTo(offset);
    stream->Read(buffer, n);
    return stream->GetLastCount();
}

// The last occurrence of word in [data, data + n) starting at from or
// later, or -1.
int32_t FindLast(const char* data, int32_t n, const char* word, int32_t from) {
    const int32_t w = int32_t(std::strlen(word));
    for (int32_t i = n - w; i >= from; --i)
        if (std::memcmp(data + i, word, size_t(w)) == 0) return i;
    return -1;
}

bool IsWhite(char c) { return (CosCharClass(uint8_t(c)) & kCosClassWhite) != 0; }

// Warnings of an unreadable header version.
constexpr uint32_t kWarnBadMajorVersion = 5;
constexpr uint32_t kWarnBadMinorVersion = 6;

// A decimal number at *i: blanks skipped (not line ends: the header's line
// ends there), an optional sign, digits (none give 0). Values are kept
// within 64 bits.
int64_t ParseDecimal(const char* text, int32_t n, int32_t* i, bool* digits) {
    while (*i < n && (text[*i] == ' ' || text[*i] == '\t')) ++*i;
    bool negative = false;
    if (*i < n && (text[*i] == '+' || text[*i] == '-')) negative = text[(*i)++] == '-';
    int64_t value = 0;
    *digits = false;
    while (*i < n && text[*i] >= '0' && text[*i] <= '9') {
        if (value < (int64_t(1) << 40)) value = value * 10 + (text[*i] - '0');
        ++*i;
        *digits = true;
    }
    return negative ? -value : value;
}

// Tells the thread's warning handlers, when there are any, of a header
// whose version cannot be read.
void SendHeaderWarning(uint32_t code, KEFile file) {
    if (!KEExternalWarningHandlersPresent()) return;
    struct {
        uint32_t kind;
        KEFile file;
    } info = {2, file};
    KEExternalWarningSend(1, code, nullptr, 0, 0, &info);
}

}  // namespace

void CosFileContext::ReadHeader(const char* prefix) {
    const size_t prefixLength = std::strlen(prefix);
    stream->Seek(0, 3);
    fileLength = stream->Tell();
    char head[kWindow];
    const int32_t n = ReadAt(stream, 0, head, kWindow - 1);
    int32_t at = -1;
    for (int32_t i = 0; i + int32_t(prefixLength) <= n; ++i)
        if (std::memcmp(head + i, prefix, prefixLength) == 0) {
            at = i;
            break;
        }
    if (at < 0) KERaiseFatal(kCosErrBadHeader);
    readStart = at;
    headerFound = true;
    int32_t i = at + int32_t(prefixLength);
    const bool pdfPrefix = std::strcmp(prefix, "%PDF-") == 0;
    bool digits = false;
    const int64_t major = ParseDecimal(head, n, &i, &digits);
    int64_t minor = 0;
    uint32_t warning = 0;
    if (major >= 1 && major <= 0x7FFF) {
        if (i >= n || head[i] != '.') KERaiseFatal(kCosErrBadHeader);
        ++i;
        minor = ParseDecimal(head, n, &i, &digits);
        if (minor < 0 || minor > 0x7FFF) warning = kWarnBadMinorVersion;
    } else {
        warning = kWarnBadMajorVersion;
    }
    if (warning) {
        // An unreadable version is taken as the newest this reader knows;
        // with another prefix there is no version.
        SendHeaderWarning(warning, file);
        headerMajor = int16_t(pdfPrefix ? 1 : 0);
        headerMinor = int16_t(pdfPrefix ? 9 : 0);
        return;
    }
    headerMajor = int16_t(major);
    headerMinor = int16_t(minor);
}

XrefSectionRec* CosFileContext::FindStartXref() {
    const int64_t length = Length();
    if (length < 12) KERaiseFatal(kCosErrBadTail);
    char tail[kWindow];
    const int64_t from = length > kWindow ? fileLength - kWindow : readStart;
    const int32_t n = ReadAt(stream, from, tail, int32_t(fileLength - from));
    const int32_t eof = FindLast(tail, n, "%%EOF", 0);
    if (eof < 0) KERaiseFatal(kCosErrCannotOpen);
    // Back over the offset and the keyword before "%%EOF"; the keyword
    // must have a byte before it inside the window.
    int32_t i = eof - 1;
    for (int pass = 0; pass < 2; ++pass) {
        while (i >= 0 && IsWhite(tail[i])) --i;
        while (i >= 0 && !IsWhite(tail[i])) --i;
    }
    if (i < 0) KERaiseFatal(kCosErrCannotOpen);
    XrefSectionRec* newest = nullptr;
    const KEErrorCode code = KECatchRaise([&] {
        EOFSectionRec* record = ReadEOFSection(from + i + 1);
        if (!record || record->xrefOffset == 0 || record->xrefOffset >= uint64_t(length))
            KERaiseFatal(kCosErrCannotOpen);
        newest = LoadSectionAt(record->xrefOffset);
    });
    if (code == kCosErrKeepAsIs) KERaiseFatal(code);
    if (code != 0) KERaiseFatal(KEErrorUnlessNoMemory(code, kCosErrCannotOpen));
    return newest;
}

void CosFileContext::ReadChain() {
    XrefSectionRec* newest = FindStartXref();
    KE_set<XrefSectionRec*> seen;
    seen.insert(newest);
    newest->Load();
    newestSection = newest;
    Obj size;
    if (newest->TrailerFind("Size", &size) && size->Type() == kCosParseInteger && size->GetInt64() > 0)
        NoteObjNum(uint32_t(std::min<int64_t>(size->GetInt64() - 1, kCosMaxObjNum)), true);
    XrefSectionRec* last = newest;
    while (XrefSectionRec* older = last->LoadPrev()) {
        // Sections are kept by position, so a /Prev back to a section
        // already read gives the very same one.
        if (!seen.insert(older).second) KERaiseFatal(kCosErrBadXref);
        older->Load();
        last->older = older;
        last = older;
    }
    oldestSection = last;

    // The trailer as the document sees it: newer keys first.
    trailer = Obj(new DictObject(0));
    auto* merged = static_cast<DictObject*>(trailer.get());
    for (XrefSectionRec* section = newest; section; section = section->older) {
        if (!section->trailer.IsValid() || section->trailer->Type() != kCosParseDict) continue;
        const auto* dict = static_cast<const DictObject*>(section->trailer.get());
        for (const auto& [key, value] : dict->entries)
            if (!merged->Find(key.text.c_str(), nullptr) && key.text != "Prev") {
                CosParseName copy = key;
                merged->Put(std::move(copy), value);
            }
    }
    // A section found near where it is named is believed only when the
    // chain it leads to names the catalog: a nearby section of another
    // revision must not stand in for the one meant.
    if (movedSection && !merged->Find("Root", nullptr)) KERaiseFatal(kCosErrBadXref);
}

void CosFileContext::ApplyTrailer() {
    XrefSectionRec* newest = newestSection;
    Obj value;
    if (newest->TrailerFind("Root", &value)) doc->root = CosMaterialiseDirect(doc, value);
    if (newest->TrailerFind("Info", &value)) doc->info = CosMaterialiseDirect(doc, value);
    if (newest->TrailerFind("ID", &value) && value->Type() == kCosParseArray && value->Count() == 2) {
        const Obj permanent = value->ArrayGet(0);
        const Obj instance = value->ArrayGet(1);
        if (permanent->Type() == kCosParseString && instance->Type() == kCosParseString) {
            doc->permanentID = permanent->GetString();
            doc->permanentIDAsRead = doc->permanentID;
            doc->instanceID = instance->GetString();
        }
    }
    ResolveCatalogVersion();
}

void CosFileContext::ResolveCatalogVersion() {
    catalogVersionPending = false;
    const int16_t version[2] = {headerMajor, headerMinor};
    const int16_t minimum[2] = {1, int16_t(newestSection && newestSection->IsStream() ? 5 : 0)};
    // A catalog kept in an object stream is not read whole just for its
    // version.
    int16_t catalog[2];
    const int found = PeekCatalogVersion(catalog);
    if (found >= 0) {
        CosDocResolveVersionWith(doc, version, minimum, found > 0 ? catalog : nullptr);
        return;
    }
    uint32_t number = 0;
    const CosXrefEntry entry = CosObjIsZero(doc->root) ? CosXrefEntry() : FindEntryForHandle(doc->root, &number);
    if (entry && entry->IsCompressed() && fileKey.Empty() && NamesEncryption()) {
        CosDocResolveVersionWith(doc, version, minimum, nullptr);
        catalogVersionPending = true;
        return;
    }
    CosDocResolveVersion(doc, version, minimum);
}

void CosFileContext::AssumeHeader() {
    // Without a usable header the file is read from where the prefix
    // stands, or from its first byte, as the newest version this reader
    // knows.
    SendHeaderWarning(headerFound ? kWarnBadMajorVersion : KE_WARNING_HEADER_MISSING, file);
    if (!headerFound) readStart = 0;
    headerFound = true;
    headerMajor = 1;
    headerMinor = 9;
}

void CosFileContext::Open(const char* headerPrefix) {
    const char* prefix = headerPrefix && *headerPrefix && std::strlen(headerPrefix) < 64 ? headerPrefix : "%PDF-";
    ReadHeader(prefix);
    doc->fileMajorVersion = doc->majorVersion = headerMajor;
    doc->fileMinorVersion = doc->minorVersion = headerMinor;
    // A file of another kind has no cross-reference chain to follow: its
    // objects are found by scanning.
    if (std::strcmp(prefix, "%PDF-") != 0) {
        Rebuild();
        return;
    }
    const KEErrorCode code = KECatchRaise([&] {
        ReadChain();
        ApplyTrailer();
    });
    if (code == kCosErrKeepAsIs) KERaiseFatal(code);
    if (code != 0) {
        ClearXrefData();
        KERaiseFatal(KEErrorUnlessNoMemory(code, kCosErrCannotOpen));
    }
    // A structure that reads but names no usable encryption is refused as
    // it is, not rebuilt: a rebuild finds the same trailer.
    CheckEncryptEntry();
}

bool CosFileContext::HeadIsXrefStream() const { return newestSection && newestSection->IsStream(); }

_t_CosDoc* CosDocOpenFromStream(const KEIOStmPtr& stream, bool allowRepair) {
    _t_CosDoc* doc = CosDocAlloc(true);
    const KEErrorCode code = KECatchRaise([&] {
        doc->fileContext = new CosFileContext(doc, stream);
        CosDocLoadStructure(doc, nullptr, allowRepair);
        doc->SetDirty(false);
    });
    if (code != 0) {
        CosDocFree(doc);
        KERaiseFatal(code);
    }
    return doc;
}
