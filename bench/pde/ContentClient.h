// The content reader as a client program drives it, for the content
// benchmark: a document opened through the client tables, every page's
// content parsed into elements through the page content cache (acquired,
// counted and released), the document closed.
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
// the timed work). 0, or the code raised outside the pages (open, close).
int32_t ContentClientRun(const char* path, bool countBytes, ContentCounts* counts);

#endif
