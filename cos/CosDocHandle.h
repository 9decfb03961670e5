// Client handles of Cos documents. A handle is a value, not an address: it
// names a slot of the calling thread's document table, the serial of the
// document made in that slot and the table itself. A handle of a closed
// document therefore names nothing, also once a later document holds its
// slot, and a handle of another thread's table names nothing here. The
// library's own code reaches documents by their records.
#pragma once

#include "include/CosObj.h"

struct _t_CosDoc;

// The handle of a document; null for none.
CosDoc CosDocHandle(const _t_CosDoc* doc) noexcept;
// The open document of this thread that a handle names; null for a null,
// closed or forged handle.
_t_CosDoc* CosDocFind(CosDoc doc) noexcept;
// The same for entries: a null, closed or forged handle raises 0x40000003.
_t_CosDoc* CosDocCheck(CosDoc doc);
// For entries where no document is allowed: null gives null, any other
// handle is checked as above.
_t_CosDoc* CosDocCheckOrNull(CosDoc doc);
// The library's own operations given no document raise 0x40000003, as the
// entries do.
_t_CosDoc* CosDocRequire(_t_CosDoc* doc);
