// The per-thread page content cache and the "PagePDEContent" table: each
// page's parsed content, shared by every client of the thread that asks for
// it, written back into the page on request.
#pragma once

struct _t_PDDoc;

// Start-up and shut-down of the cache and of the table's server.
void PagePDEContentInit();
void PagePDEContentTerm();
// Drops every entry of the document (after a save, and when it closes).
void PagePDEContentPurgeDoc(_t_PDDoc* doc);
