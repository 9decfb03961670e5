// The calling thread's cache of decoded JBIG2Globals segments. The images
// of a document often share one JBIG2Globals stream (a symbol dictionary
// for every page of a scan); the cache lets the thread decode that stream
// and its segments once, and every later image of the document decodes
// its page with the segments already decoded.
//
// The cache sits in the Cos layer, the lowest layer that knows both Cos
// documents and the JBIG2 decode filter: the JBIG2Decode opener of the
// filter chains finds or adds the entry of the globals stream and hands it
// to the filter with the keeper procedures below; a Cos document drops its
// entries when it is destroyed (closing a PDDoc destroys its Cos
// document), and the Cos layer's tear-down drops what is left of the
// thread's. An entry is keyed by its document, its globals stream (by
// handle hash and CosObjEqual) and the stream's modification serial, so a
// stream edited since its segments were decoded is decoded again and its
// old entry dropped. A thread keeps the segments of a few globals streams
// at most (kMaxFilledEntries in the source), dropping the least recently
// used: a document whose images each have their own globals stream would
// otherwise hold every decoded dictionary until it is closed.
//
// Each open decode filter holds its entry pinned: a dropped entry that is
// still pinned leaves the cache at once but keeps its segments until its
// last filter lets it go, so a filter never decodes with freed segments.
#pragma once

#include <cstdint>

#include "include/CosObj.h"
#include "jbig2/KEJBIG2Filters.h"

struct _t_CosDoc;
struct CosJBIG2GlobalsEntry;

// The entry of a globals stream as the stream is now, pinned for the
// caller; an empty one (no segments yet) is added when there is none, and
// an entry of an older state of the stream is dropped. Null when no entry
// can be made (memory refused, or globals is no live stream): the image
// then decodes without the cache.
CosJBIG2GlobalsEntry* CosJBIG2GlobalsCacheFindOrAdd(CosObj globals) noexcept;
// Whether the entry holds decoded segments.
bool CosJBIG2GlobalsEntryFilled(const CosJBIG2GlobalsEntry* entry) noexcept;
// Unpins an entry. An entry left unpinned and empty, or unpinned after it
// was dropped, is freed.
void CosJBIG2GlobalsEntryRelease(CosJBIG2GlobalsEntry* entry) noexcept;

// The keeper procedures of the decode filter over these entries.
extern const KEJBIG2GlobalsKeeper kCosJBIG2GlobalsKeeper;

// Drops every entry of a document; every entry of the thread.
void CosJBIG2GlobalsCacheDropDoc(const _t_CosDoc* doc) noexcept;
void CosJBIG2GlobalsCacheDropAll() noexcept;
// The entries the thread's cache holds (of one document when doc is not
// null), and of those the ones holding segments.
uint32_t CosJBIG2GlobalsCacheCount(const _t_CosDoc* doc = nullptr) noexcept;
uint32_t CosJBIG2GlobalsCacheFilledCount(const _t_CosDoc* doc = nullptr) noexcept;
