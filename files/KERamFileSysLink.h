// The link between the file layer and the RAM file system: the record that
// the interface recognises as the RAM file system and that start-up makes the
// temporary file system while the document layer starts, and its end at the
// process's last termination.
#pragma once

#include "include/KEFileSys.h"

// The RAM file system's record; makes its process-wide tables when they do
// not exist.
_t_KEFileSysRec* KERamFileSysGet();
// Whether record is the RAM file system's (or a copy of it).
bool KERamFileSysOwns(const _t_KEFileSysRec* record) noexcept;
// Destroys the RAM file system's tables, its files without open handles and
// its spill file.
void KERamFileSysTerminate();
