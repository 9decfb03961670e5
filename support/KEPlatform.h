// The Linux corner of the support layer: the TamsSupport entries other
// platforms fill and this one answers trivially, and a few small platform
// procedures.
#pragma once

#include <cstdint>

#include "include/KEFileSys.h"
#include "include/KETypes.h"

// TamsSupport 83: the path kept in a platform path record ("Cstring" type),
// or null for a null record.
const char* KEPlatformPathGetCString(KEPlatformPath record);
// TamsSupport 84 to 88: null whatever the arguments.
void* KEPlatformStub84();
void* KEPlatformStub85();
void* KEPlatformStub86();
void* KEPlatformStub87();
void* KEPlatformStub88();

// Nothing to release on this platform at shut-down.
void KEPlatformTerm();
// KEMemFree when block is not null.
void KEMemFreeIfSet(void* block);
// The support layer's version (11.0).
uint32_t KEGetSupportVersion();

// Sets the permissions of the data file at path to read-only (0444) or
// read-write (0666), less the process's file-creation mask, which is read
// once and never changed. Only regular files are touched, through a
// descriptor that does not follow a final symbolic link. 1 when the mode
// was set; 0 for a null path or when the file cannot be changed.
int32_t KEFileSetPermissionsByUmask(void* ignored, const char* path, KEBool16 readOnly);
