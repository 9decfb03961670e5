// Reading content streams into element lists.
#pragma once

#include "pde/PDEContent.h"

struct _t_PDEFont;

// Makes a new content in *out and fills it from contents: null gives an
// empty content; a dictionary is taken as a page (its "Contents", and its
// inherited "Resources" when resources is null); a stream or an array of
// streams is read as one sequence of content. resources may be null.
// Raises 0x40000003 for any other contents object, and when contents belong
// to a document and a non-null Resources object belongs to another. Any
// error of the content ends the read: *out is then left as it was.
void PDEContentParse(PDECountedPointer<_t_PDEContent>* out, CosObj contents, const CosObj* resources);
// The same, starting with initialFont (may be null) as the current font:
// the font in effect where a form is drawn.
void PDEContentParse(PDECountedPointer<_t_PDEContent>* out, CosObj contents, const CosObj* resources,
                     _t_PDEFont* initialFont);

