// The content reader and writer as a client program drives them, for the
// content benchmark: a document opened through the client tables, every
// page's content parsed into elements through the page content cache
// (acquired, counted and released; when writing, also written back into
// the page), the document saved when writing, and closed.
#ifndef SORVIK_BENCH_PDE_CONTENTCLIENT_H
#define SORVIK_BENCH_PDE_CONTENTCLIENT_H

#include <cstdint>

// What a run saw.
struct ContentCounts {
    uint64_t pages = 0;
    uint64_t elements = 0;  // top-level elements of every page's content
    uint64_t failed = 0;    // pages whose content raised (their code is kept)
    uint64_t bytes = 0;     // decoded content stream bytes, when asked for
    int32_t firstCode = 0;  // the first page's raised code, 0 when none
};

// Opens the file at path as a document, acquires every page and its
// content, and releases both. With countBytes, the page's content streams
// are also read decoded (for the size of the file's content; not part of
// the timed work). With outPath, every page's content is written back
// through the writer (PagePDEContentSetContent) before its release, and the
// document is saved whole as a copy to outPath before the close. 0, or the
// code raised outside the pages (open, save, close). With plain as well,
// the page's filters are cleared first, so the new streams are written
// uncompressed.
int32_t ContentClientRun(const char* path, bool countBytes, const char* outPath, bool plain,
                         ContentCounts* counts);

#endif
