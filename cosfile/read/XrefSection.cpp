/*
 * Finds the cross-reference sections of a file, keeps them by position, ties them to their
 * "startxref" records and settles whether the trailer's Encrypt entry counts. LoadSectionAt tells
 * a table from a stream by the first token at an offset, reuses a section already known at that
 * position, and otherwise makes one, gives it to the XrefMap and links it. LoadPrev reaches older
 * sections the same way. CheckEncryptEntry works on the context's trailer and on the chain from
 * newestSection through older, so that chain has to be linked before it runs.
 */
#include "cosfile/read/XrefSection.h"

#include <memory>

#include "cos/CosObjCompare.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/TokenQueue.h"
#include "cosfile/read/XrefEntryHandler.h"
#include "cosfile/read/XrefStream.h"
#include "cosfile/read/XrefTable.h"
#include "include/KEWarningHFT.h"
#include "support/KEExceptions.h"

XrefSectionRec::XrefSectionRec(_t_CosDoc* owner, CosFileContext* ctx, uint64_t requested, uint64_t actual)
    : doc(owner), context(ctx), requestedOffset(requested), actualOffset(actual) {}

XrefSectionRec::~XrefSectionRec() = default;

bool XrefSectionRec::TrailerFind(const char* key, Obj* out) const {
    if (!trailer.IsValid() || trailer->Type() != kCosParseDict) return false;
    return static_cast<const DictObject*>(trailer.get())->Find(key, out);
}

bool XrefSectionRec::DispatchEntry(XrefEntryHandler* handler, const uint8_t* bytes, uint32_t number) {
    // Fills fields, which the switch then reads. For the three known types ParseEntry must leave
    // at least three values there, since fields[1] and fields[2] are used without a size check.
    ParseEntry(bytes);
    switch (fields[0]) {
        case kXrefEntryFree:
            return handler->OnFree(this, number, fields[1], uint16_t(fields[2]));
        case kXrefEntryInUse:
            return handler->OnInUse(this, number, fields[1], uint16_t(fields[2]));
        case kXrefEntryCompressed:
            return handler->OnCompressed(this, number, fields[1], uint32_t(fields[2]));
        default:
            return handler->OnOtherType(this, number, fields);
    }
}

XrefSectionRec* XrefSectionRec::LoadPrev() {
    Obj prev;
    if (!TrailerFind("Prev", &prev)) return nullptr;
    // Either kind may follow either: an update written as a stream may name
    // a classic table, and the other way round.
    XrefSectionRec* section = context->LoadSectionAt(prev->GetUInt64());
    if (!section) KERaiseFatal(kCosErrBadXref);
    return section;
}

XrefStreamPositionKeeper::~XrefStreamPositionKeeper() {
    // A destructor must not let a raise escape, least of all while another one is unwinding, so a
    // failed seek is caught here and dropped.
    KECatchRaise([&] { stream_->SeekTo(position_); });
}

// ---- the map

XrefSectionRec* XrefMap::Find(uint64_t actualOffset) const {
    auto found = sections.find(actualOffset);
    return found == sections.end() ? nullptr : found->second;
}

void XrefMap::Insert(XrefSectionRec* section) {
    // Holds the section while Put may fail to allocate, so that it is deleted then; once the map
    // has it, ownership is let go.
    std::unique_ptr<XrefSectionRec> owned(section);
    Put(section);
    owned.release();
}

void XrefMap::Put(XrefSectionRec* section) {
    // The pair is stored first. If storing the section then fails, the pair is left naming
    // nothing, and FirstUnlinkedNamedBy passes over such pairs.
    if (section->requestedOffset != section->actualOffset) moved_[section->requestedOffset] = section->actualOffset;
    sections[section->actualOffset] = section;
}

void XrefMap::DeleteAll() noexcept {
    for (auto& [offset, section] : sections) delete section;
    sections.clear();
    moved_.clear();
}

XrefSectionRec* XrefMap::FirstUnlinkedNamedBy(uint64_t offset) {
    ++visits;
    XrefSectionRec* found = Find(offset);
    if (found && found->eofRecord) found = nullptr;
    const auto near = moved_.find(offset);
    if (near == moved_.end()) return found;
    XrefSectionRec* moved = Find(near->second);
    // The pair may be out of date: the section may be gone, another may stand there, or it may
    // already have its record.
    if (!moved || moved->requestedOffset != offset || moved->eofRecord) return found;
    // Of two candidates the lower position wins: for offset 500, a section asked for at 500 but
    // found at 480 is preferred to one standing at 500.
    return !found || moved->actualOffset < found->actualOffset ? moved : found;
}

// ---- the context's sections

XrefSectionRec* CosFileContext::LoadSectionAt(uint64_t offset) {
    // An offset equal to the length is refused too, as no byte stands there.
    if (offset >= uint64_t(Length())) KERaiseFatal(kCosErrBadXref);
    TokenQueue queue(stream, Absolute(int64_t(offset)));
    Token token;
    queue.NextToken(&token, 1);
    // Back from a stream position to the form the map uses as its key. With two blanks before
    // "xref" at offset 1000, actual is 1002 while the section keeps 1000 as its requested offset.
    uint64_t actual = uint64_t(token.start - readStart);
    bool table = token.IsWord("xref");
    // An integer in this range is taken as the object number that opens a cross-reference stream
    // ("12 0 obj"); the rest of the header is not checked here.
    if (!table && !token.IsIntegerIn(1, 0x7FFFFFFF)) {
        // Nothing starts at the offset: a section a few bytes off is taken,
        // and the client told.
        const int64_t near = FindSectionNear(offset, &table);
        if (near < 0) KERaiseFatal(kCosErrBadXref);
        actual = uint64_t(near);
        movedSection = true;
        XrefSendWarning(doc, KE_WARNING_XREF_SECTION_MOVED);
    }
    // Looked up only once actual is settled, so that different offsets leading to one place share
    // a section. Put would overwrite an entry under the same key without deleting the old section.
    if (XrefSectionRec* known = sections.Find(actual)) return known;
    XrefSectionRec* section = nullptr;
    if (table)
        section = new XrefTable(doc, this, offset, actual);
    else
        section = new XrefStream(doc, this, offset, actual);
    sections.Insert(section);
    // Only the new section can gain a record: the others found none among
    // the same records before. Visiting them all again would make a chain
    // of many sections cost the square of their count.
    LinkEOFRecord(section);
    return section;
}

bool CosFileContext::LinkEOFRecord(XrefSectionRec* section) {
    if (section->eofRecord) return true;
    // The first record by position that names either offset.
    EOFSectionRec* record = eofRecords.FirstUnlinkedNaming(section->actualOffset);
    // A section that was moved can be named by either offset, so both are tried and the record
    // that comes first in the file wins.
    if (section->requestedOffset != section->actualOffset) {
        EOFSectionRec* other = eofRecords.FirstUnlinkedNaming(section->requestedOffset);
        if (other && (!record || other->startxrefPos < record->startxrefPos)) record = other;
    }
    if (!record) return false;
    record->section = section;
    section->eofRecord = record;
    return true;
}

void CosFileContext::LinkEOFRecords() {
    for (auto& [key, section] : sections.sections) LinkEOFRecord(section);
}

bool CosFileContext::NamesEncryption() const { return cryptVersion != 0 || TrailerEncrypt(nullptr); }

void CosFileContext::CheckEncryptEntry() {
    Obj value;
    if (!TrailerEncrypt(&value)) return;
    CosType type = kCosNull;
    switch (value->Type()) {
        case kCosParseDict:
            return;
        case kCosParseReference: {
            // Read as stored: no key is installed before this is settled.
            const CosObj obj = GetOrMakeObj(value->objNum, value->generation);
            const KEErrorCode code = KECatchRaise([&] { type = CosObjIsZero(obj) ? kCosNull : CosObjGetType(obj); });
            // The second byte of the code is its system: 0x20020005 gives 2. Errors of systems 1
            // and 2 become the bad-Encrypt error below, while others, and kCosErrKeepAsIs, are
            // raised again unchanged.
            const uint32_t system = (uint32_t(code) >> 16) & 0xFF;
            if (code != 0 && (code == kCosErrKeepAsIs || (system != 1 && system != 2))) KERaiseFatal(code);
            // An object that cannot be read tells nothing either.
            if (code != 0) KERaiseFatal(kCosErrBadEncryptEntry);
            break;
        }
        default:
            KERaiseFatal(kCosErrBadEncryptEntry);
    }
    if (type == kCosDict) return;
    // Only null goes on from here, meaning the reference leads to no object; any other type is an
    // error.
    if (type != kCosNull) KERaiseFatal(kCosErrBadEncryptEntry);
    // No encryption: the trailer the document keeps says so too.
    if (!trailer.IsValid() || trailer->Type() != kCosParseDict) trailer = Obj(new DictObject(0));
    auto& entries = static_cast<DictObject*>(trailer.get())->entries;
    const auto found = entries.find("Encrypt");
    if (found != entries.end()) entries.erase(found);
    // The key also leaves the trailer of each linked section, so that TrailerFind on a section
    // agrees with the context.
    for (XrefSectionRec* section = newestSection; section; section = section->older)
        if (section->trailer.IsValid() && section->trailer->Type() == kCosParseDict) {
            auto& own = static_cast<DictObject*>(section->trailer.get())->entries;
            const auto at = own.find("Encrypt");
            if (at != own.end()) own.erase(at);
        }
}

bool CosFileContext::TrailerEncrypt(Obj* value) const {
    // A dictionary trailer in the context settles the answer even when it lacks the key. The
    // sections are searched, newest first, only when there is no such trailer.
    if (trailer.IsValid() && trailer->Type() == kCosParseDict)
        return static_cast<const DictObject*>(trailer.get())->Find("Encrypt", value);
    for (const XrefSectionRec* section = newestSection; section; section = section->older)
        if (section->TrailerFind("Encrypt", value)) return true;
    return false;
}
