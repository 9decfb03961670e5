// The "KEExtra" table's server: text objects, cabinets and file-system item
// properties for clients. Made by the document layer's start-up.
#pragma once

#include "include/KEHFT.h"

void KEExtraHFTCreate();
KEHFT KEExtraHFTGet(KEHFTServer* server, uint32_t version, void* clientData);
void KEExtraHFTDestroy(KEHFTServer* server, void* clientData);
