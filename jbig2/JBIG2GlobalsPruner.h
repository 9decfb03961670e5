// Rewrites a JBIG2Globals stream shared by several pages so that its symbol
// dictionaries keep only the symbols those pages draw. Every symbol no page
// uses becomes a 1 x 1 bitmap, so symbol IDs keep their meaning; every other
// global segment (tables, pattern dictionaries, ...) is copied unchanged.
//
// The owner hands the pruner streams by u32 keys: the fetch procedure
// appends the bytes of a key with AppendGlobals or AppendPage, and the store
// procedure, called once per page of a rewritten group, takes the new
// globals with OutputLength and CopyOutput. Both return 0 to go on; any other
// value ends the group with that value.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jbig2/JBIG2Bitmap.h"
#include "jbig2/JBIG2Common.h"
#include "jbig2/JBIG2EncBuffer.h"
#include "jbig2/JBIG2Segment.h"

// A page that carries its own symbol dictionary: its group is left as it is.
constexpr JBIG2DecodeStatus kJBIG2PageHasDictionary = 16;

using JBIG2PrunerFetchProc = JBIG2DecodeStatus (*)(void* owner, uint32_t key, uint16_t isGlobals);
using JBIG2PrunerStoreProc = JBIG2DecodeStatus (*)(void* owner, uint32_t pageKey, uint32_t globalsKey,
                                                   uint16_t first);

class JBIG2GlobalsPruner {
public:
    JBIG2GlobalsPruner() = default;
    ~JBIG2GlobalsPruner();
    JBIG2GlobalsPruner(const JBIG2GlobalsPruner&) = delete;
    JBIG2GlobalsPruner& operator=(const JBIG2GlobalsPruner&) = delete;

    // Installs the procedures (both needed, else 13), empties the keys and
    // groups, and holds the thread's standard Huffman tables until Finish.
    JBIG2DecodeStatus Start(void* owner, JBIG2PrunerFetchProc fetch, JBIG2PrunerStoreProc store);
    // Restricts AddPage to the globals keys added here.
    void AddKey(uint32_t globalsKey);
    bool ContainsKey(uint32_t key) const;
    // Puts the page into the group of its globals (a new group for a new
    // globals key); ignored when keys were added and this one is not among
    // them.
    void AddPage(uint32_t pageKey, uint32_t globalsKey);
    uint32_t GroupCount() const { return uint32_t(groups_.size()); }

    // Rewrites every group in order, stopping at the first failure.
    JBIG2DecodeStatus ProcessAll();
    // Rewrites one group: 0 also when nothing was done (a group of one page,
    // or a page with its own dictionary); 13 for an index beyond the groups
    // or no Start; 15 for malformed globals or pages (among them pages with
    // an end-of-page or end-of-file segment, or segments of a type that
    // does not belong); 5 for a reference to no segment; 3 for memory; or
    // the first failure of the procedures or the decoding.
    JBIG2DecodeStatus ProcessGroup(uint32_t index);
    // Whether the last rewritten globals had a symbol no page used.
    bool HasUnusedSymbol() const { return unusedSymbol_; }
    // Frees everything and releases the standard tables.
    JBIG2DecodeStatus Finish();

    // For the fetch procedure: appends bytes to the stream being fetched.
    // 0; 3 when the stream would pass kJBIG2MaxEncodedBytes or memory is
    // short; 13 outside the fetch of that kind of stream.
    JBIG2DecodeStatus AppendGlobals(const uint8_t* bytes, uint32_t length);
    JBIG2DecodeStatus AppendPage(const uint8_t* bytes, uint32_t length);
    // For the store procedure: the rewritten globals.
    uint32_t OutputLength() const { return output_.length; }
    // Copies min(capacity, OutputLength()) bytes; returns the count copied.
    uint32_t CopyOutput(uint8_t* destination, uint32_t capacity) const;

private:
    JBIG2DecodeStatus RunGroup(const std::vector<uint32_t>& group);
    JBIG2DecodeStatus Fetch(uint32_t key, bool globals);
    // Walks a buffer's segments (page: the page buffer, else the globals),
    // checking types and page associations and resolving references.
    JBIG2DecodeStatus ParseSegments(bool page);
    JBIG2DecodeStatus DecodeGlobals();
    JBIG2DecodeStatus CollectPage();
    // Finds where each dictionary's passed-on symbols come from among its
    // input symbols, and marks them used there when it uses them.
    JBIG2DecodeStatus TraceInputs();
    JBIG2DecodeStatus RewriteGlobals();
    JBIG2DecodeStatus EncodeDictionary(size_t index);
    void FreePage();
    void FreeGlobals();
    static bool IsAllowedType(uint8_t type, bool page);

    void* owner_ = nullptr;
    JBIG2PrunerFetchProc fetch_ = nullptr;
    JBIG2PrunerStoreProc store_ = nullptr;
    bool started_ = false;
    enum { kFetchingNone, kFetchingGlobals, kFetchingPage } fetching_ = kFetchingNone;

    std::vector<uint8_t> globalsInput_;
    std::vector<uint8_t> pageInput_;
    JBIG2EncBuffer output_;

    JBIG2SegmentList globals_;
    std::vector<uint32_t> globalStarts_;        // where each global segment's header begins
    std::vector<std::vector<uint16_t>> marks_;  // per global segment: a mark per exported symbol
    std::vector<std::vector<uint32_t>> inputs_; // per dictionary: the input index of each passed-on symbol
    JBIG2SegmentList page_;

    std::vector<std::vector<uint32_t>> groups_;  // globals key, then its pages' keys
    std::vector<uint32_t> keys_;
    bool keysActive_ = false;
    bool unusedSymbol_ = false;
};
