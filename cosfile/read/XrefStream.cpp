/*
 * Turns a cross-reference stream into rows in memory and feeds them to entry handlers. Load runs
 * the steps in a fixed order: LoadObject parses the object, ReadLayout derives the row shape and
 * subsections, DecodeData fills rowData to exactly that size, and VisitEntries walks it with a
 * Completer. The decoding relies on entrySize and the walk on widths, firsts and counts, so these
 * must agree with rowData. Later visits reuse rowData, or fill it from rowsFile when it is empty.
 */
#include "cosfile/read/XrefStream.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <typeinfo>

#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/StreamExtent.h"
#include "cosfile/read/TokenQueue.h"
#include "cosfile/read/XrefEntryHandler.h"
#include "files/KEFileAPI.h"
#include "filters/CosXrefStreamDecoder.h"
#include "support/KEExceptions.h"

namespace {

// Rows are decoded into memory this many bytes at a time.
constexpr uint64_t kDecodeChunk = 1 << 16;
// Rows of offsets under the "Up" predictor deflate to about a tenth.
constexpr uint64_t kPlausibleRatio = 32;

bool IsName(const Obj& object, const char* text) {
    return object->Type() == kCosParseName && static_cast<const NameObject*>(object.get())->name.text == text;
}

// The first byte is the most significant: bytes 01 2C with width 2 give 300. Width 0 gives 0, and
// ReadLayout's limit of 8 bytes keeps the value within 64 bits.
uint64_t BigEndian(const uint8_t* bytes, uint32_t width) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; ++i) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

XrefStream::XrefStream(_t_CosDoc* doc, CosFileContext* ctx, uint64_t requested, uint64_t actual)
    : XrefSectionRec(doc, ctx, requested, actual) {
    // The real number of fields is known once ReadLayout has seen /W.
    fieldsPerEntry = 0;
}

XrefStream::~XrefStream() = default;

// The parsed object is kept whatever its type, so an object that is not a stream is not parsed
// again; Load refuses it each time. The trailer is set here just when a stream was parsed.
Obj& XrefStream::LoadObject() {
    if (!streamObject.IsValid()) {
        TokenQueue queue(context->stream, context->Absolute(int64_t(actualOffset)));
        Obj parsed;
        CosParseIndirectObject(&parsed, queue, nullptr, nullptr);
        streamObject = parsed;
        if (parsed->Type() == kCosParseStream) trailer = static_cast<StreamObject*>(parsed.get())->dict;
    }
    return streamObject;
}

// A raise on the way leaves located false, so the next call goes through the steps again with the
// stream object already held.
void XrefStream::Load() {
    if (located) return;
    Obj& object = LoadObject();
    if (object->Type() != kCosParseStream) KERaiseFatal(kCosErrBadXrefStream);
    const auto* stream = static_cast<const StreamObject*>(object.get());
    // LoadObject skips setting the trailer when it already held the object, so it is set here
    // before TrailerFind is used.
    trailer = stream->dict;
    Obj type;
    if (!TrailerFind("Type", &type) || !IsName(type, "XRef")) KERaiseFatal(kCosErrBadXrefStream);
    // Kept relative to readStart; context->Absolute() is applied again before each seek to the
    // data.
    entryDataStart = uint64_t(stream->dataStart - context->readStart);

    const uint64_t rows = ReadLayout();
    DecodeData(rows);
    Completer completer(doc);
    VisitEntries(&completer);
    // The end record is optional: an error raised while looking for it is caught and does not fail
    // the section.
    KECatchRaise([&] { ReadEOFAfterStream(); });
    // The oldest section has nothing before it to supply missing numbers, so it must be one run
    // from 0. An /Index of [0 5 10 2] is refused here, though a newer section may have it.
    if (context->oldestSection == this && (firstObjNum != 0 || subsectionCount > 1)) KERaiseFatal(kCosErrBadXref);
    located = true;
}

// Everything is taken from the trailer dictionary, without touching the row data. The vectors are
// reset first, so a repeated Load does not add to the subsections of an earlier attempt.
uint64_t XrefStream::ReadLayout() {
    Obj w;
    if (!TrailerFind("W", &w) || w->Type() != kCosParseArray || w->Count() == 0) KERaiseFatal(kCosErrBadXrefStream);
    const uint32_t n = w->Count();
    fieldsPerEntry = n;
    fields.assign(n, 0);
    widths.assign(n, 0);
    uint64_t size = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t width = w->ArrayGet(i)->GetUInt32();
        // A field is read into 64 bits; a wider one cannot be meant.
        if (width > kMaxFieldWidth) KERaiseFatal(kCosErrBadXrefStream);
        widths[i] = uint8_t(width);
        // Summed in 64 bits, since /W may have many elements; the total is checked before it is
        // narrowed to entrySize. /W [1 2 1] gives rows of 4 bytes.
        size += width;
    }
    if (size > UINT32_MAX) KERaiseFatal(kCosErrBadXrefStream);
    entrySize = uint32_t(size);
    entryBuffer.assign(entrySize, 0);

    Obj sizeObj;
    TrailerFind("Size", &sizeObj);
    const uint32_t declared = sizeObj->GetUInt32();
    // /Size is one more than the highest number: 12 gives 11. Zero is handled apart because 0 - 1
    // would wrap to the largest 32-bit value.
    highestObjNum = std::min<uint32_t>(declared == 0 ? 0 : declared - 1, kCosMaxObjNum);
    context->NoteObjNum(highestObjNum, true);

    firsts.clear();
    counts.clear();
    uint64_t rows = 0;
    Obj index;
    if (TrailerFind("Index", &index)) {
        const uint32_t elements = index->Count();
        if (elements % 2 != 0) KERaiseFatal(kCosErrBadXrefStream);
        for (uint32_t i = 0; i < elements; i += 2) {
            const uint32_t first = index->ArrayGet(i)->GetUInt32();
            const uint32_t count = index->ArrayGet(i + 1)->GetUInt32();
            // The last number of the run is tested in 64 bits: first 5 with count 3 ends at 7. An
            // empty run names no object and is left out of the test, where the - 1 could wrap.
            if (count > 0 && uint64_t(first) + count - 1 > kCosMaxObjNum) KERaiseFatal(kCosErrBadXrefStream);
            firsts.push_back(first);
            counts.push_back(count);
            rows += count;
        }
        firstObjNum = elements > 0 ? firsts[0] : 0;
    } else {
        // Numbers run from 0, so one row more than kCosMaxObjNum is still in range.
        if (declared > kCosMaxObjNum + 1) KERaiseFatal(kCosErrBadXrefStream);
        firsts.push_back(0);
        counts.push_back(declared);
        rows = declared;
        firstObjNum = 0;
    }
    subsectionCount = uint32_t(firsts.size());
    // Done before DecodeData reserves memory for the rows, so that a raise here comes before that
    // cost.
    context->ChargeStreamRows(rows, entrySize);
    return rows;
}

// Stored rows are copied straight from the file; encoded ones go through a chain of decoders.
// Either way rowData ends up holding rows * entrySize bytes, for example 48 for 12 rows of 4, or
// an error is raised.
void XrefStream::DecodeData(uint64_t rows) {
    const uint64_t dataLength = rows * entrySize;
    const KE_vector<CosXrefFilterStage> stages = CosXrefStreamStages(trailer);
    if (stages.empty()) {
        // Rows are read where they stand: they must all be there.
        uint64_t available = uint64_t(context->Length()) - std::min<uint64_t>(entryDataStart, context->Length());
        // /Length can lower the limit but not raise it; a negative or non-integer one is ignored.
        // With 500 bytes left in the file and a /Length of 400, up to 400 bytes of rows are
        // accepted.
        Obj length;
        if (TrailerFind("Length", &length) && length->Type() == kCosParseInteger && length->GetInt64() >= 0)
            available = std::min<uint64_t>(available, uint64_t(length->GetInt64()));
        if (dataLength > available) KERaiseFatal(kCosErrBadXrefStream);
        KEIOStmRec* source = context->stream.get();
        XrefStreamPositionKeeper keep(source);
        source->SeekTo(context->Absolute(int64_t(entryDataStart)));
        rowData.resize(size_t(dataLength));
        for (uint64_t have = 0; have < dataLength;) {
            const int32_t want = int32_t(std::min<uint64_t>(dataLength - have, kDecodeChunk));
            source->Read(rowData.data() + have, want);
            if (source->GetLastCount() != want) KERaiseFatal(kCosErrBadXrefStream);
            have += uint64_t(want);
        }
        return;
    }

    KEIOStmRec* source = context->stream.get();
    XrefStreamPositionKeeper keep(source);
    Obj length;
    // Zero stands for a length that is missing, not an integer, or not positive.
    const uint64_t stored = TrailerFind("Length", &length) && length->Type() == kCosParseInteger &&
                                    length->GetInt64() > 0
                                ? uint64_t(length->GetInt64())
                                : 0;
    // Flate first reads the file itself: with a known /Length the rows
    // are inflated in one call, else (or when that fails) incrementally.
    // Any other first stage reads the stream's measured data from memory,
    // so that data without its end mark does not run on into the bytes
    // after it.
    KE_vector<uint8_t> raw;
    // Stays null when Flate comes first, which below selects the file itself as the source. The
    // order of declaration matters: decoder is destroyed before bounded, and bounded before the
    // raw bytes it was opened on.
    KEIOStmPtr bounded;
    if (stages[0].kind != CosXrefFilterKind::kFlate) {
        ReadRawData(&raw);
        KEIOStmNewMemoryReader(bounded, raw.data(), int32_t(raw.size()), nullptr, nullptr);
    } else {
        source->SeekTo(context->Absolute(int64_t(entryDataStart)));
    }
    KEIOStmPtr decoder;
    CosOpenXrefStreamChain(decoder, bounded ? bounded : context->stream, stages.data(), stages.size(),
                           bounded ? 0 : stored);
    // Exactly the rows are decoded, however much more the data would
    // give. The buffer is sized for what the encoded data could
    // plausibly give, and grows beyond that only with what arrives, not
    // with what /Size claims.
    rowData.clear();
    // With 10000 stored bytes up to 320000 are reserved; with 1000 the product is 32000 and the
    // chunk size of 65536 applies instead. Fewer are reserved when the rows need less.
    uint64_t plausible = std::max<uint64_t>(kDecodeChunk, std::max<uint64_t>(stored, raw.size()) * kPlausibleRatio);
    rowData.reserve(size_t(std::min(dataLength, plausible)));
    for (uint64_t have = 0; have < dataLength;) {
        const uint64_t want = std::min<uint64_t>(dataLength - have, kDecodeChunk);
        // The buffer grows by one chunk at most before the decoder has to deliver it, so a huge
        // claimed row count fails at the first short read.
        rowData.resize(size_t(have + want));
        decoder->Read(rowData.data() + have, int32_t(want));
        const int32_t got = decoder->GetLastCount();
        if (got < int32_t(want)) KERaiseFatal(kCosErrShortData);
        have += want;
    }
}

// The declared length is a hint for CosMeasureStreamData, with -1 when there is no integer
// /Length. The measured length decides how much is read.
void XrefStream::ReadRawData(KE_vector<uint8_t>* raw) {
    Obj length;
    const int64_t declared =
        TrailerFind("Length", &length) && length->Type() == kCosParseInteger ? length->GetInt64() : -1;
    const int64_t start = context->Absolute(int64_t(entryDataStart));
    bool corrected = false;
    const int64_t measured =
        CosMeasureStreamData(context->stream.get(), start, declared, context->fileLength, &corrected);
    // Encoded rows of more than a memory reader holds are not plausible.
    if (measured < 0 || measured > INT32_MAX) KERaiseFatal(kCosErrBadXrefStream);
    raw->resize(size_t(measured));
    KEIOStmRec* source = context->stream.get();
    source->SeekTo(start);
    for (int64_t have = 0; have < measured;) {
        const int32_t want = int32_t(std::min<int64_t>(measured - have, int64_t(kDecodeChunk)));
        source->Read(raw->data() + have, want);
        if (source->GetLastCount() != want) KERaiseFatal(kCosErrBadXrefStream);
        have += want;
    }
}

// Splits one row into fields. With /W [1 2 1] the bytes 01 01 2C 00 become 1, 300 and 0.
void XrefStream::ParseEntry(const uint8_t* bytes) {
    // A type field of width 0 is absent from the row and means an entry in use.
    const uint64_t type = widths[0] == 0 ? kXrefEntryInUse : BigEndian(bytes, widths[0]);
    // The three known types need all three fields; a row of a higher type may have fewer.
    if (type <= kXrefEntryCompressed && fieldsPerEntry < 3) KERaiseFatal(kCosErrBadXrefStream);
    fields[0] = type;
    uint32_t at = widths[0];
    for (uint32_t j = 1; j < fieldsPerEntry; ++j) {
        fields[j] = widths[j] == 0 ? 0 : BigEndian(bytes + at, widths[j]);
        at += widths[j];
    }
}

// One row pointer runs through all subsections, since their rows follow each other without gaps;
// the object numbers come from firsts and counts. Returns false as soon as the handler asks to
// stop.
template <class Handler>
bool XrefStream::VisitRows(Handler* handler) {
    // The completer is called directly; any other visitor through its
    // virtual operations.
    constexpr bool kDirect = std::is_same_v<Handler, Completer>;
    const uint8_t* row = rowData.data();
    const uint8_t* const end = row + rowData.size();
    const uint32_t typeWidth = widths[0];
    const bool threeFields = fieldsPerEntry >= 3;
    subsectionCount = 0;
    for (size_t k = 0; k < firsts.size(); ++k) {
        // Counts up as the walk goes on, so that a handler given this section sees the number of
        // subsections reached so far.
        subsectionCount = uint32_t(k + 1);
        handler->OnSubsection(this, firsts[k], counts[k]);
        // The end is computed in 64 bits, so a run near the top of the 32-bit range does not wrap
        // and end early.
        const uint64_t last = uint64_t(firsts[k]) + counts[k];
        for (uint64_t i = firsts[k]; i < last; ++i) {
            // Needed for rows read from rowsFile: their size is checked to be whole rows, not to
            // match counts.
            if (size_t(end - row) < entrySize) KERaiseFatal(kCosErrBadXrefStream);
            const uint64_t type = typeWidth == 0 ? kXrefEntryInUse : BigEndian(row, typeWidth);
            if (type > kXrefEntryCompressed || !threeFields) {
                // Rows of another type, or of fewer fields, go the general
                // way.
                if (!DispatchEntry(handler, row, uint32_t(i))) return false;
                row += entrySize;
                continue;
            }
            const uint8_t* at = row + typeWidth;
            const uint64_t second = widths[1] == 0 ? 0 : BigEndian(at, widths[1]);
            at += widths[1];
            const uint64_t third = widths[2] == 0 ? 0 : BigEndian(at, widths[2]);
            row += entrySize;
            const uint32_t number = uint32_t(i);
            bool more;
            if (type == kXrefEntryFree) {
                // The qualified name bypasses virtual dispatch, so an override in a class derived
                // from Completer would not be reached from here.
                if constexpr (kDirect)
                    more = handler->Completer::OnFree(this, number, second, uint16_t(third));
                else
                    more = handler->OnFree(this, number, second, uint16_t(third));
            } else if (type == kXrefEntryInUse) {
                if constexpr (kDirect)
                    more = handler->Completer::OnInUse(this, number, second, uint16_t(third));
                else
                    more = handler->OnInUse(this, number, second, uint16_t(third));
            } else {
                if constexpr (kDirect)
                    more = handler->Completer::OnCompressed(this, number, second, uint32_t(third));
                else
                    more = handler->OnCompressed(this, number, second, uint32_t(third));
            }
            if (!more) return false;
        }
    }
    return true;
}

void XrefStream::ReadRowsFile() {
    const tams::ke::File& file = rowsFile;
    const int64_t size = KEFileGetEOF64(file.GetKEFile());
    // The max keeps the remainder defined when entrySize is 0. With rows of 4 bytes, a file of 50
    // bytes is refused for its partial last row.
    if (size < 0 || uint64_t(size) % std::max<uint32_t>(entrySize, 1) != 0) KERaiseFatal(kCosErrBadXrefStream);
    rowData.resize(size_t(size));
    if (size > 0 && KEFileReadAt(file.GetKEFile(), 0, rowData.data(), uint64_t(size), 0) != uint64_t(size))
        KERaiseFatal(kCosErrBadXrefStream);
}

bool XrefStream::VisitEntries(XrefEntryHandler* handler) {
    if (rowData.empty() && rowsFile.GetKEFile()) ReadRowsFile();
    // Compares the exact dynamic type; a dynamic_cast would also accept derived handlers, whose
    // overrides VisitRows would then skip.
    if (typeid(*handler) == typeid(Completer)) return VisitRows(static_cast<Completer*>(handler));
    return VisitRows(handler);
}

// Jumps over the data by /Length and expects "endstream" and "endobj" there. Anything else ends
// the search quietly, and the end record is read just behind "endobj".
void XrefStream::ReadEOFAfterStream() {
    Obj length;
    if (!TrailerFind("Length", &length) || length->Type() != kCosParseInteger) return;
    const int64_t bytes = length->GetInt64();
    if (bytes < 0 || uint64_t(bytes) > uint64_t(context->Length()) - entryDataStart) return;
    TokenQueue queue(context->stream, context->Absolute(int64_t(entryDataStart) + bytes));
    Token token;
    queue.NextToken(&token, 1);
    if (!token.IsWord("endstream")) return;
    queue.NextToken(&token, 1);
    if (!token.IsWord("endobj")) return;
    context->ReadEOFSection(queue.GetPos());
}
