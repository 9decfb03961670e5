// New documents, new pages and the Info dictionary's text entries.
#pragma once

#include <cstdint>

#include "include/PDModel.h"

struct _t_PDDoc;

// Creation options: flag 0x02 asks for no page-content layer.
struct PDDocCreateOptions {
    uint64_t size;
    int32_t flags;
};

// A new, empty document (one empty page tree, Info holding only the
// producer), written at once to a temporary file of its own that is
// removed when the document closes.
_t_PDDoc* PDDocCreateInternal(const PDDocCreateOptions* options);

// Table entries. The page and Info edits require the document-modify
// permission; a new page also the page-insertion permission.
PDDoc PDDocCreate(void);
PDPage PDDocCreatePage(PDDoc doc, int32_t after, KEDoubleRect mediaBox);
void PDDocSetInfoString(PDDoc doc, const char* key, const char* bytes, int32_t length);
