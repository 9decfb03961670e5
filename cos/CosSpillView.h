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
    // whole. Otherwise false, with nothing read.
    bool Read(CosObj obj);

    uint8_t Type() const noexcept { return header_.type; }
    // A scalar's bits (an integer, a real, a boolean or a name word).
    uint64_t Value() const noexcept { return header_.value; }
    uint8_t Digits() const noexcept { return header_.digits; }
    int32_t WeakMarks() const noexcept { return header_.weakMarks; }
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

private:
    // An element, with its key's text for a dictionary (looked up once,
    // to check the order, and kept for Key).
    struct Item {
        CosObj value;
        const char* name;
    };
    bool ReadBody(uint32_t docIndex);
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

// The value of key in dict, read from its record when dict is a spilled
// dictionary whose record reads back whole: *value is set (null when the
// key is absent) and true returned. Otherwise false: the caller asks the
// dictionary (which reads it back).
bool CosSpillDictLookup(CosObj dict, const char* key, CosObj* value);
// CosSpillView::StreamDict.
inline bool CosSpillStreamDict(CosObj stream, CosObj* dict) { return CosSpillView::StreamDict(stream, dict); }
