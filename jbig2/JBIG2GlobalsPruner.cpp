/*
 * Shrinks shared globals one group at a time, in two stages. First the globals are fetched, parsed
 * and decoded, and each page in turn has its text regions decoded just to learn which symbols they
 * use, which sets marks kept beside the global dictionaries. When the last page has been read, the
 * marks are carried back along chains of dictionaries, the new stream is written and the store
 * procedure is called for each page. Segments point into the input buffers and page segments point
 * to global ones, so a buffer must not change while its segments live, and pages are freed before
 * globals.
 */
#include "jbig2/JBIG2GlobalsPruner.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "jbig2/JBIG2Huffman.h"
#include "jbig2/JBIG2RegionSegments.h"
#include "jbig2/JBIG2SegmentWriter.h"
#include "jbig2/JBIG2SymbolEncoder.h"
#include "jbig2/JBIG2SymbolSegments.h"
#include "support/KEExceptions.h"

namespace {

constexpr uint8_t kSymbolDictionary = 0;
constexpr uint8_t kTables = 53;
constexpr uint32_t kGrowth = 5000;

bool IsTextRegion(uint8_t type) { return type == 4 || type == 6 || type == 7; }

// An empty append succeeds even with a null pointer. The size limit is tested in 64 bits, so the
// sum cannot wrap where size_t has 32.
JBIG2DecodeStatus Append(std::vector<uint8_t>* buffer, const uint8_t* bytes, uint32_t length) {
    if (length == 0) return kJBIG2Ok;
    if (!bytes) return kJBIG2BadParams;
    if (uint64_t(buffer->size()) + length > kJBIG2MaxEncodedBytes) return kJBIG2NoMemory;
    // Capacity grows by at least kGrowth, so many small appends do not each reallocate: from an
    // empty buffer, 100 bytes reserve 5000 and 6000 bytes reserve 6000.
    if (buffer->capacity() < buffer->size() + length)
        buffer->reserve(std::max<size_t>(buffer->size() + length, buffer->capacity() + kGrowth));
    buffer->insert(buffer->end(), bytes, bytes + length);
    return kJBIG2Ok;
}

}  // namespace

JBIG2GlobalsPruner::~JBIG2GlobalsPruner() { Finish(); }

// The first group of types may appear in either stream, the second just in a page's. A type
// outside both makes ParseSegments fail the whole group.
bool JBIG2GlobalsPruner::IsAllowedType(uint8_t type, bool page) {
    switch (type) {
        case 0: case 16: case 50: case 52: case 53: case 62:
            return true;
        case 4: case 6: case 7: case 20: case 22: case 23: case 36: case 38: case 39: case 40: case 42: case 43:
        case 48:
            return page;
        default:
            return false;
    }
}

JBIG2DecodeStatus JBIG2GlobalsPruner::Start(void* owner, JBIG2PrunerFetchProc fetch, JBIG2PrunerStoreProc store) {
    // Tested before Finish, so a refused Start leaves the keys, groups and procedures already in
    // place as they were.
    if (!fetch || !store) return kJBIG2BadParams;
    Finish();
    owner_ = owner;
    fetch_ = fetch;
    store_ = store;
    JBIG2StandardTablesAcquire();
    started_ = true;
    return kJBIG2Ok;
}

// May be called repeatedly or without Start: started_ pairs one release of the standard tables
// with each acquire. The input vectors are swapped with empty ones because clear() would keep
// their capacity.
JBIG2DecodeStatus JBIG2GlobalsPruner::Finish() {
    FreePage();
    FreeGlobals();
    JBIG2EncBufferFree(&output_);
    std::vector<uint8_t>().swap(globalsInput_);
    std::vector<uint8_t>().swap(pageInput_);
    groups_.clear();
    keys_.clear();
    keysActive_ = false;
    if (started_) JBIG2StandardTablesRelease();
    started_ = false;
    owner_ = nullptr;
    fetch_ = nullptr;
    store_ = nullptr;
    return kJBIG2Ok;
}

// Once a key has been added the filter stays on until Finish. Pages added before the first key are
// not filtered afterwards.
void JBIG2GlobalsPruner::AddKey(uint32_t globalsKey) {
    if (!ContainsKey(globalsKey)) keys_.push_back(globalsKey);
    keysActive_ = true;
}

bool JBIG2GlobalsPruner::ContainsKey(uint32_t key) const {
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

// Groups keep the order in which their globals keys first came, and pages the order in which they
// were added. A page key added twice is held twice, so it also counts twice towards the group size
// ProcessGroup tests.
void JBIG2GlobalsPruner::AddPage(uint32_t pageKey, uint32_t globalsKey) {
    if (keysActive_ && !ContainsKey(globalsKey)) return;
    for (auto& group : groups_)
        if (group.front() == globalsKey) {
            group.push_back(pageKey);
            return;
        }
    groups_.push_back({globalsKey, pageKey});
}

// Parsed segments point into the buffers: only the stream being fetched
// may grow.
JBIG2DecodeStatus JBIG2GlobalsPruner::AppendGlobals(const uint8_t* bytes, uint32_t length) {
    return fetching_ == kFetchingGlobals ? Append(&globalsInput_, bytes, length) : kJBIG2BadParams;
}

JBIG2DecodeStatus JBIG2GlobalsPruner::AppendPage(const uint8_t* bytes, uint32_t length) {
    return fetching_ == kFetchingPage ? Append(&pageInput_, bytes, length) : kJBIG2BadParams;
}

JBIG2DecodeStatus JBIG2GlobalsPruner::Fetch(uint32_t key, bool globals) {
    // Opens just the matching Append method for the length of the callback. If the callback raises
    // or throws, the reset below is skipped and ProcessGroup does it instead.
    fetching_ = globals ? kFetchingGlobals : kFetchingPage;
    const JBIG2DecodeStatus status = fetch_(owner_, key, globals ? 1 : 0);
    fetching_ = kFetchingNone;
    return status;
}

// The count is cut to the capacity without an error, so a caller that needs the whole stream sizes
// its buffer by OutputLength first. A null destination gives 0.
uint32_t JBIG2GlobalsPruner::CopyOutput(uint8_t* destination, uint32_t capacity) const {
    const uint32_t n = std::min(capacity, output_.length);
    if (n && destination) std::memcpy(destination, output_.bytes, n);
    return destination ? n : 0;
}

JBIG2DecodeStatus JBIG2GlobalsPruner::ProcessAll() {
    for (uint32_t i = 0; i < groups_.size(); ++i) {
        const JBIG2DecodeStatus status = ProcessGroup(i);
        if (status != kJBIG2Ok) return status;
    }
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2GlobalsPruner::ProcessGroup(uint32_t index) {
    if (!started_ || index >= groups_.size()) return kJBIG2BadParams;
    // A page alone gains nothing from sharing: its globals stay as they are.
    if (groups_[index].size() < 3) return kJBIG2Ok;
    // A copy, because a callback that calls AddPage may reallocate groups_ while the group is
    // running.
    const std::vector<uint32_t> group = groups_[index];
    JBIG2DecodeStatus status = kJBIG2Ok;
    KEErrorCode raised = 0;
    try {
        // Data that runs out or holds a code matching nothing raises.
        raised = KECatchRaise([&] { status = RunGroup(group); });
    } catch (const std::bad_alloc&) {
        status = kJBIG2NoMemory;
    }
    // Reached after success, failure, raise or exception alike, so no segment outlives the run.
    // output_ is kept and can still be read until the next rewrite or Finish.
    fetching_ = kFetchingNone;
    FreePage();
    FreeGlobals();
    if (raised) return kJBIG2BadData;
    return status;
}

JBIG2DecodeStatus JBIG2GlobalsPruner::RunGroup(const std::vector<uint32_t>& group) {
    FreePage();
    FreeGlobals();
    globalsInput_.clear();
    unusedSymbol_ = false;
    JBIG2DecodeStatus status = Fetch(group[0], true);
    if (status == kJBIG2Ok) status = ParseSegments(false);
    if (status == kJBIG2Ok) status = DecodeGlobals();
    // Entry 0 is the globals key, so pages start at 1. Each page's segments are dropped before its
    // buffer is refilled, since they point into it; what remains of a page is its marks.
    for (size_t i = 1; status == kJBIG2Ok && i < group.size(); ++i) {
        FreePage();
        pageInput_.clear();
        status = Fetch(group[i], false);
        if (status == kJBIG2Ok) status = ParseSegments(true);
        if (status == kJBIG2Ok) status = CollectPage();
        // Ends the group as a success before anything is rewritten or stored, so its pages keep
        // their present globals.
        if (status == kJBIG2PageHasDictionary) return kJBIG2Ok;
    }
    if (status == kJBIG2Ok) status = RewriteGlobals();
    // Storing starts after the whole rewrite has succeeded. The last argument is 1 for the first
    // page alone, so the owner can tell a new stream from a repeat of the same one.
    for (size_t i = 1; status == kJBIG2Ok && i < group.size(); ++i)
        status = store_(owner_, group[i], group[0], i == 1 ? 1 : 0);
    return status;
}

JBIG2DecodeStatus JBIG2GlobalsPruner::ParseSegments(bool page) {
    const std::vector<uint8_t>& input = page ? pageInput_ : globalsInput_;
    JBIG2SegmentList& list = page ? page_ : globals_;
    // The first segment of a number wins, as in page decoding.
    std::unordered_map<uint32_t, JBIG2Segment*> earlier, globalIndex;
    if (page)
        for (auto& s : globals_.segments) globalIndex.emplace(s->number, s.get());
    JBIG2ByteReader reader(input.data(), uint32_t(input.size()));
    while (!reader.AtEnd()) {
        // A header starts with a four-byte segment number and then the flags byte, whose low six
        // bits are the type. Five bytes are therefore enough to refuse a type before the rest is
        // parsed.
        if (reader.BytesLeft() < 5) return kJBIG2BadData;
        if (!IsAllowedType(reader.data[reader.position + 4] & 0x3F, page)) return kJBIG2BadData;
        const uint32_t start = reader.position;
        auto segment = std::make_unique<JBIG2Segment>();
        const JBIG2DecodeStatus status = JBIG2ParseSegmentHeaderAnyPage(&reader, segment.get());
        if (status != kJBIG2Ok) return status;
        JBIG2Segment* s = segment.get();
        // Globals must have page association 0 and page segments a nonzero one.
        if ((s->pageAssociation != 0) != page) return kJBIG2BadData;
        if (page && s->type == kSymbolDictionary) return kJBIG2PageHasDictionary;
        // References are looked up among the segments already read, then, for a page, among the
        // globals. They therefore point backwards, which TraceInputs relies on, and resolved stays
        // parallel to referred, which EncodeDictionary relies on.
        for (uint32_t n : s->referred) {
            auto it = earlier.find(n);
            JBIG2Segment* found = it != earlier.end() ? it->second : nullptr;
            if (!found && page) {
                it = globalIndex.find(n);
                if (it != globalIndex.end()) found = it->second;
            }
            if (!found) return 5;
            ++found->needed;
            s->resolved.push_back(found);
        }
        earlier.emplace(s->number, s);
        list.segments.push_back(std::move(segment));
        // Pushed together with the segment, so the same index serves both lists in RewriteGlobals.
        if (!page) globalStarts_.push_back(start);
    }
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2GlobalsPruner::DecodeGlobals() {
    // Segments that are not dictionaries keep an empty list, so marks_ shares its indices with the
    // segments.
    marks_.assign(globals_.segments.size(), {});
    for (size_t k = 0; k < globals_.segments.size(); ++k) {
        JBIG2Segment* s = globals_.segments[k].get();
        JBIG2DecodeStatus status = kJBIG2Ok;
        if (s->type == kSymbolDictionary) {
            // Dictionaries are decoded in stream order, so those a dictionary refers to are ready
            // before it. A dictionary without symbols after decoding is refused here, which lets
            // later steps dereference s->symbols.
            status = JBIG2DecodeSymbolDictionarySegment(s);
            if (status == kJBIG2Ok && !s->symbols) status = kJBIG2BadData;
            if (status == kJBIG2Ok) marks_[k].assign(s->symbols->Count(), 0);
        } else if (s->type == kTables) {
            JBIG2ByteReader r = s->DataReader();
            status = JBIG2ReadTablesSegment(&r, &s->table);
        }
        // Pattern dictionaries, profiles, extensions and the like are copied
        // as they are and need no decoding.
        if (status != kJBIG2Ok) return status;
        s->done = 1;
    }
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2GlobalsPruner::CollectPage() {
    std::unordered_map<const JBIG2Segment*, size_t> position;
    // Maps a segment back to its index, which is also its index in marks_.
    for (size_t k = 0; k < globals_.segments.size(); ++k) position.emplace(globals_.segments[k].get(), k);
    JBIG2PageInfo info;
    for (auto& segment : page_.segments) {
        JBIG2Segment* s = segment.get();
        JBIG2DecodeStatus status = kJBIG2Ok;
        if (s->type == kTables) {
            // A page's own tables may serve its text regions.
            JBIG2ByteReader r = s->DataReader();
            status = JBIG2ReadTablesSegment(&r, &s->table);
        } else if (IsTextRegion(s->type)) {
            // The region's symbol IDs run over its dictionaries in reference
            // order; each ID is marked in the dictionary it comes from.
            uint64_t total = 0;
            for (const JBIG2Segment* r : s->resolved)
                if (r->type == kSymbolDictionary && r->symbols) total += r->symbols->Count();
            if (total > UINT32_MAX) return kJBIG2NoMemory;
            std::vector<uint16_t> used(size_t(total), 0);
            JBIG2SymbolMarks marks;
            marks.marks = used.data();
            marks.count = uint32_t(total);
            uint16_t placeholder = 0;
            // The data pointer of an empty vector may be null; the placeholder gives a valid
            // address while the count stays 0.
            if (!total) marks.marks = &placeholder;
            // Decoded with no page to draw on: the result wanted is used, with a nonzero entry for
            // each symbol ID the region draws.
            status = JBIG2DecodeTextRegionSegment(s, nullptr, info, 1, marks);
            if (status != kJBIG2Ok) return status;
            size_t offset = 0;
            for (const JBIG2Segment* r : s->resolved) {
                if (r->type != kSymbolDictionary || !r->symbols) continue;
                const auto it = position.find(r);
                if (it == position.end()) return kJBIG2BadData;
                std::vector<uint16_t>& dictionaryMarks = marks_[it->second];
                const size_t n = r->symbols->Count();
                if (n > dictionaryMarks.size()) return kJBIG2BadData;
                // Marks are only ever set, so they add up over regions and pages. With
                // dictionaries of 10 and 5 symbols, ID 12 lies at offset 10 and marks symbol 2 of
                // the second.
                for (size_t i = 0; i < n; ++i)
                    if (used[offset + i]) dictionaryMarks[i] = 1;
                offset += n;
            }
        }
        if (status != kJBIG2Ok) return status;
        s->done = 1;
    }
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2GlobalsPruner::TraceInputs() {
    std::unordered_map<const JBIG2Segment*, size_t> position;
    for (size_t k = 0; k < globals_.segments.size(); ++k) position.emplace(globals_.segments[k].get(), k);
    inputs_.assign(globals_.segments.size(), {});
    // Last dictionary first: a mark reaches the start of a chain.
    for (size_t k = globals_.segments.size(); k-- > 0;) {
        const JBIG2Segment* s = globals_.segments[k].get();
        if (s->type != kSymbolDictionary) continue;
        // The input symbols: the referred dictionaries' exports in order.
        struct Input {
            const JBIG2Bitmap* symbol;
            size_t dictionary;
            uint32_t index;
        };
        std::vector<Input> inputs;
        for (const JBIG2Segment* r : s->resolved) {
            if (r->type != kSymbolDictionary || !r->symbols) continue;
            const size_t from = position.at(r);
            for (uint32_t i = 0; i < r->symbols->Count(); ++i)
                inputs.push_back({r->symbols->symbols[i], from, i});
        }
        // Passed-on symbols come first, in input order.
        const JBIG2SymbolArray& exported = *s->symbols;
        size_t j = 0;
        // Symbols are matched by bitmap pointer, not by content, and j never goes back because
        // both lists have the same order. With inputs A, B, C, D and B and D passed on, inputs_
        // becomes 1, 3. Positions are recorded for unmarked symbols too, since the export runs
        // need them.
        for (uint32_t i = 0; i < exported.firstOwned; ++i, ++j) {
            while (j < inputs.size() && inputs[j].symbol != exported.symbols[i]) ++j;
            if (j == inputs.size()) return kJBIG2BadData;
            inputs_[k].push_back(uint32_t(j));
            if (marks_[k][i]) marks_[inputs[j].dictionary][inputs[j].index] = 1;
        }
    }
    return kJBIG2Ok;
}

JBIG2DecodeStatus JBIG2GlobalsPruner::RewriteGlobals() {
    JBIG2EncBufferFree(&output_);
    // Has to come before any encoding: the first dictionary written may have symbols that only a
    // later dictionary marks.
    JBIG2DecodeStatus status = TraceInputs();
    if (status != kJBIG2Ok) return status;
    status = JBIG2EncBufferCreate(&output_, kGrowth);
    for (size_t k = 0; status == kJBIG2Ok && k < globals_.segments.size(); ++k) {
        const JBIG2Segment* s = globals_.segments[k].get();
        if (s->type == kSymbolDictionary) {
            status = EncodeDictionary(k);
            continue;
        }
        // Every other segment goes out byte for byte: pages may use tables
        // and patterns of the globals.
        const uint32_t start = globalStarts_[k];
        // The data pointer lies inside globalsInput_, so the difference is the offset of the data,
        // and the copy spans header and data together.
        const uint32_t end = uint32_t(s->data - globalsInput_.data()) + s->dataLength;
        status = JBIG2EncBufferPutBytes(&output_, globalsInput_.data() + start, end - start);
    }
    // A partial stream is never left for CopyOutput to hand out.
    if (status != kJBIG2Ok) JBIG2EncBufferFree(&output_);
    return status;
}

JBIG2DecodeStatus JBIG2GlobalsPruner::EncodeDictionary(size_t index) {
    const JBIG2Segment* s = globals_.segments[index].get();
    const JBIG2SymbolArray& exported = *s->symbols;
    const std::vector<uint16_t>& marks = marks_[index];
    const uint32_t count = exported.Count();
    JBIG2Bitmap unused;
    JBIG2DecodeStatus status = JBIG2BitmapCreate(&unused, 1, 1, 1);
    if (status != kJBIG2Ok) return status;
    // Passed-on symbols count here as well as the dictionary's own.
    for (uint32_t i = 0; i < count; ++i)
        if (!marks[i]) unusedSymbol_ = true;

    // The rewritten dictionary refers to the same dictionaries (it needs no
    // tables or contexts) and passes on the same input symbols; its own
    // symbols are the ones it exported, unused ones as 1 x 1 bitmaps.
    std::vector<uint32_t> references;
    uint64_t inputCount = 0;
    for (size_t r = 0; r < s->resolved.size(); ++r)
        if (s->resolved[r]->type == kSymbolDictionary) {
            // The new header repeats the segment numbers as they were, which still fit because
            // each dictionary keeps its number and its count of exported symbols.
            references.push_back(s->referred[r]);
            inputCount += s->resolved[r]->symbols ? s->resolved[r]->symbols->Count() : 0;
        }
    uint32_t first = exported.firstOwned;
    // A segment header takes at most four references in its short form;
    // such a dictionary is written standing alone, with its passed-on
    // symbols as its own.
    if (references.size() > 4) {
        references.clear();
        inputCount = 0;
        first = 0;
    }
    const uint32_t newCount = count - first;
    if (newCount > kJBIG2MaxSymbols || inputCount > UINT32_MAX) return kJBIG2NoMemory;
    std::vector<const JBIG2Bitmap*> symbols(newCount);
    // Passed-on symbols before first are not written again; they come from the referred
    // dictionary, where unused ones have already shrunk. The list points to the local bitmap,
    // which must live until the data is written.
    for (uint32_t i = first; i < count; ++i) symbols[i - first] = marks[i] ? exported.symbols[i] : &unused;
    // Export runs over the input symbols, then every own symbol exported.
    std::vector<uint32_t> runs;
    bool exporting = false;
    uint32_t run = 0;
    // Run lengths alternate, starting with symbols not exported, and a run is stored when the
    // state flips. A dictionary standing alone with 3 symbols thus gives 0, 3.
    auto flag = [&](bool exportIt, uint32_t n) {
        if (n == 0) return;
        if (exportIt != exporting) {
            runs.push_back(run);
            run = 0;
            exporting = exportIt;
        }
        run += n;
    };
    if (first) {
        uint32_t next = 0;
        // With 4 inputs, of which 1 and 3 are passed on, and 2 own symbols, the runs come out as
        // 1, 1, 1, 3: the last passed-on symbol and the own ones merge into one run.
        for (uint32_t j : inputs_[index]) {
            flag(false, j - next);
            flag(true, 1);
            next = j + 1;
        }
        flag(false, uint32_t(inputCount) - next);
    }
    flag(true, newCount);
    runs.push_back(run);

    JBIG2EncSegmentHeader header;
    header.number = s->number;
    header.type = kSymbolDictionary;
    // The reference count sits in the top three bits and the dictionary's own retain flag in bit
    // 0: two references and retain set give 0x41.
    header.countAndRetention = uint8_t(references.size() << 5 | (s->retain & 1));
    header.referred = references.data();
    header.page = 0;
    uint32_t lengthAt = 0;
    status = JBIG2WriteSegmentHeader(&output_, header, &lengthAt);
    if (status == kJBIG2Ok)
        status = JBIG2WriteSymbolDictionaryDataList(&output_, symbols.data(), newCount, runs.data(),
                                                    uint32_t(runs.size()));
    if (status == kJBIG2Ok) JBIG2EndSegment(&output_, lengthAt);
    return status;
}

void JBIG2GlobalsPruner::FreePage() { page_.segments.clear(); }

void JBIG2GlobalsPruner::FreeGlobals() {
    // Pages refer into the globals: they go first.
    page_.segments.clear();
    globals_.segments.clear();
    globalStarts_.clear();
    marks_.clear();
    inputs_.clear();
}
