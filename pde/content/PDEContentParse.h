// Reading content streams into element lists.
#pragma once

#include "pde/PDEContent.h"

// Makes a new content in *out and fills it from contents: null gives an
// empty content; a dictionary is taken as a page; a stream or an array of
// streams is read as content. resources may be null. Raises 0x40000003 for
// any other contents object, and when contents belong to a document and a
// non-null Resources object does not belong to that document.
void PDEContentParse(PDECountedPointer<_t_PDEContent>* out, CosObj contents, const CosObj* resources);
