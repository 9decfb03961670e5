// A spilled object's value read straight from its record in the cache
// file, for walks that only write or read objects (the writing pass of a
// save): no master or body is rebuilt, so the object stays in the cache
// file and nothing else is spilled to make room for it.
//
// A record is taken only when a reload would take it and rebuild the same
// value: the checks are a reload's, and a dictionary's keys must come in
// their order. Streams (whose bodies wait in memory), objects not loaded
// yet and any record that does not read back whole are refused; the
// caller then takes the usual way, which reloads the master (and reports
// a damaged record).
#pragma once

#include <cstdint>
#include <optional>

#include "cos/CosHandle.h"
#include "cos/CosSpillRecord.h"
#include "cos/StructuredDataBuffer.h"
#include "support/KEAlloc.h"
#include "support/KEAtom.h"
#include "support/KEContainers.h"

class StreamBody;
struct _t_CosDoc;

// A stream in the cache file: its body (which waits in memory), its
// document, the record's cross-reference-stream flag and the slot's
// report mark.
struct CosSpilledStream {
    StreamBody* body = nullptr;
    _t_CosDoc* doc = nullptr;
    bool xrefStm = false;
    bool reportMark = false;
};

class CosSpillView {
public:
    // Reads obj's record: true when obj is a spilled object of the calling
    // thread's documents, of a type up to array, whose record reads back
    // whole. Otherwise false, with nothing read. A view the document keeps
    // of obj (KeptDict) is taken instead of reading the record again.
    bool Read(CosObj obj);

    uint8_t Type() const noexcept { return header_.type; }
    // A scalar's bits (an integer, a real, a boolean or a name word).
    uint64_t Value() const noexcept { return header_.value; }
    uint8_t Digits() const noexcept { return header_.digits; }
    int32_t WeakMarks() const noexcept { return header_.weakMarks; }
    // The size of the record's packed body (0 for none).
    uint32_t PackedSize() const noexcept { return header_.packed; }
    bool XrefStm() const noexcept { return header_.xrefStm != 0; }
    // The master's flags, which the slot keeps beside the record.
    bool Hex() const noexcept { return hex_; }
    bool ReportMark() const noexcept { return reportMark_; }

    // A string's bytes.
    const uint8_t* Bytes() const noexcept { return record_->Data() + bytesAt_; }
    uint32_t Length() const noexcept { return count_; }
    // An array's elements, or a dictionary's entries in key order.
    uint32_t Count() const noexcept { return count_; }
    CosObj Element(uint32_t index) const noexcept { return Entry(index).value; }
    // The text of a dictionary entry's key.
    const char* Key(uint32_t index) const noexcept { return Entry(index).name; }

    // A dictionary's value of key; null when it has none.
    CosObj Find(const char* key) const;

    // A spilled stream's dictionary, without rebuilding the stream: the
    // stream's record is read and checked as a reload checks it, and the
    // dictionary is the one its body, waiting in memory, holds. False when
    // stream is no spilled stream of the calling thread's documents, or its
    // record or body would not read back; the caller then takes the usual
    // way (which reports a damaged record).
    static bool StreamDict(CosObj stream, CosObj* dict);
    // The same checks, giving what writing the stream needs without its
    // master; false where StreamDict is.
    static bool SpilledStream(CosObj stream, CosSpilledStream* found);

    // The view of a spilled dictionary that its document keeps for the
    // next call about the same dictionary: writing a stream looks at its
    // dictionary several times (its type, its length, its filters, then
    // the dictionary itself) while it stays in the cache file. The record
    // is read again once it may have changed. Null where Read refuses the
    // dictionary, or for anything but a dictionary. The view holds until
    // the next call of KeptDict or Read about that document: use it at
    // once.
    static const CosSpillView* KeptDict(CosObj dict);
    // The view the document keeps of obj when it still holds, without
    // reading anything; null otherwise.
    static const CosSpillView* KeptOnly(CosObj obj);

private:
    // An element, with its key's text for a dictionary (looked up once,
    // to check the order, and kept for Key).
    struct Item {
        CosObj value;
        const char* name;
    };
    bool ReadBody(uint32_t docIndex);
    // Takes other's record and elements; other is left empty.
    void TakeFrom(CosSpillView& other) noexcept;
    const Item& Entry(uint32_t index) const noexcept { return index < kInlineItems ? inline_[index] : more_[index - kInlineItems]; }

    // Most bodies have few elements: those are kept in the view itself.
    static constexpr uint32_t kInlineItems = 16;

    std::optional<StructuredDataBuffer> record_;
    CosSpillHeader header_;
    uint32_t count_ = 0;
    uint32_t bytesAt_ = 0;
    Item inline_[kInlineItems];
    KE_vector<Item> more_;
    bool hex_ = false;
    bool reportMark_ = false;
};

// What a document keeps of the spilled dictionary last asked about: the
// view, and what tells whether its record still holds (the place of the
// slot's record and the cache file's count of frees, as they were when it was read).
struct CosSpillKeptView : KEAlloc {
    bool valid = false;
    CosObj obj = CosNullObj();
    uint64_t location = 0;
    uint64_t frees = 0;
    CosSpillView view;
};

// The value of key in dict, read from its record when dict is a spilled
// dictionary whose record reads back whole: *value is set (null when the
// key is absent) and true returned. Otherwise false: the caller asks the
// dictionary (which reads it back).
bool CosSpillDictLookup(CosObj dict, const char* key, CosObj* value);
// The value of key (whose atom is atom) in dict: from its record while dict
// waits in the cache file, otherwise from the dictionary itself. A save
// looks at stream dictionaries this way, so as not to read them back.
CosObj CosSpillDictGet(CosObj dict, const char* key, KEAtom atom);
// CosSpillView::StreamDict.
inline bool CosSpillStreamDict(CosObj stream, CosObj* dict) { return CosSpillView::StreamDict(stream, dict); }
