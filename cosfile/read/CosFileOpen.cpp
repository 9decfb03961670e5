// Opening a PDF file: the header, the "startxref" record at the tail, the
// chain of classic cross-reference tables through /Prev, and the trailer.
#include <cstdio>
#include <cstring>

#include "cos/CosDoc.h"
#include "cos/CosStorage.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/TokenQueue.h"
#include "support/KEExceptions.h"

namespace {

constexpr int32_t kWindow = 1024;

int32_t ReadAt(const KEIOStmPtr& stream, int64_t offset, char* buffer, int32_t n) {
    stream->SeekTo(offset);
    stream->Read(buffer, n);
    return stream->GetLastCount();
}

// The last occurrence of word in [data, data + n) that has at least one
// byte before it, or -1.
int32_t FindLast(const char* data, int32_t n, const char* word, int32_t from) {
    const int32_t w = int32_t(std::strlen(word));
    for (int32_t i = n - w; i >= from; --i)
        if (std::memcmp(data + i, word, size_t(w)) == 0) return i;
    return -1;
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
    int32_t i = at + int32_t(prefixLength);
    while (i < n && (head[i] == ' ' || head[i] == '\t')) ++i;
    int32_t major = 0;
    bool digits = false;
    while (i < n && head[i] >= '0' && head[i] <= '9' && major < 100000) {
        major = major * 10 + (head[i++] - '0');
        digits = true;
    }
    if (digits && (i >= n || head[i] != '.')) KERaiseFatal(kCosErrBadHeader);
    int32_t minor = 0;
    ++i;
    while (i < n && head[i] >= '0' && head[i] <= '9' && minor <= 32767) minor = minor * 10 + (head[i++] - '0');
    if (!digits || major == 0 || minor > 32767) {
        // An unreadable version is taken as the newest this reader knows.
        major = 1;
        minor = 9;
    }
    headerMajor = int16_t(major);
    headerMinor = int16_t(minor);
}

int64_t CosFileContext::FindStartXref() {
    if (fileLength - readStart < 12) KERaiseFatal(kCosErrBadTail);
    char tail[kWindow];
    const int64_t from = fileLength > kWindow ? fileLength - kWindow : 0;
    const int32_t n = ReadAt(stream, from, tail, int32_t(fileLength - from));
    if (FindLast(tail, n, "%%EOF", 0) < 0) KERaiseFatal(kCosErrCannotOpen);
    const int32_t at = FindLast(tail, n, "startxref", 1);
    if (at < 0) KERaiseFatal(kCosErrCannotOpen);
    TokenQueue queue(stream, from + at);
    Token token;
    queue.NextToken(&token, 1);
    queue.NextToken(&token, 1);
    if (!token.IsIntegerIn(1, fileLength - readStart - 1)) KERaiseFatal(kCosErrCannotOpen);
    const int64_t offset = token.Int();
    queue.NextToken(&token, 0);
    if (!token.IsWord("%%EOF")) KERaiseFatal(kCosErrCannotOpen);
    return offset;
}

void CosFileContext::ReadChain(int64_t newest) {
    KE_set<int64_t> seen;
    trailer = Obj(new DictObject(0));
    auto* merged = static_cast<DictObject*>(trailer.get());
    int64_t offset = newest;
    for (;;) {
        if (!seen.insert(offset).second) KERaiseFatal(kCosErrBadXref);  // a /Prev loop
        Obj section = ReadXrefTable(offset);
        const auto* dict = static_cast<const DictObject*>(section.get());
        for (const auto& [key, value] : dict->entries)
            if (!merged->Find(key.text.c_str(), nullptr) && key.text != "Prev") {
                CosParseName copy = key;
                merged->Put(std::move(copy), value);
            }
        Obj prev;
        if (!dict->Find("Prev", &prev)) break;
        if (prev->Type() != kCosParseInteger) KERaiseFatal(kCosErrBadXref);
        offset = prev->GetInt64();
        if (offset <= 0 || offset >= fileLength - readStart) KERaiseFatal(kCosErrBadXref);
    }
}

void CosFileContext::ApplyTrailer() {
    const auto* dict = static_cast<const DictObject*>(trailer.get());
    Obj value;
    if (dict->Find("Root", &value)) doc->root = CosMaterialiseDirect(doc, value);
    if (dict->Find("Info", &value)) doc->info = CosMaterialiseDirect(doc, value);
    if (dict->Find("ID", &value) && value->Type() == kCosParseArray && value->Count() == 2) {
        const Obj permanent = value->ArrayGet(0);
        const Obj instance = value->ArrayGet(1);
        if (permanent->Type() == kCosParseString && instance->Type() == kCosParseString) {
            doc->permanentID = permanent->GetString();
            doc->permanentIDAsRead = doc->permanentID;
            doc->instanceID = instance->GetString();
        }
    }
}

void CosFileContext::Open(const char* headerPrefix) {
    ReadHeader(headerPrefix && *headerPrefix && std::strlen(headerPrefix) < 64 ? headerPrefix : "%PDF-");
    doc->fileMajorVersion = doc->majorVersion = headerMajor;
    doc->fileMinorVersion = doc->minorVersion = headerMinor;
    const KEErrorCode code = KECatchRaise([&] {
        ReadChain(FindStartXref());
        ApplyTrailer();
    });
    if (code == kCosErrKeepAsIs) KERaiseFatal(code);
    if (code != 0) KERaiseFatal(kCosErrCannotOpen);
}

_t_CosDoc* CosDocOpenFromStream(const KEIOStmPtr& stream) {
    _t_CosDoc* doc = CosDocAlloc(true);
    const KEErrorCode code = KECatchRaise([&] {
        doc->fileContext = new CosFileContext(doc, stream);
        doc->fileContext->Open();
        doc->SetDirty(false);
    });
    if (code != 0) {
        CosDocFree(doc);
        KERaiseFatal(code);
    }
    return doc;
}
