// Writing element lists back as content streams.
#pragma once

#include "pde/PDEContent.h"

// Writes the content's elements as a new content stream of the target
// document, encoded with the given filters (null: none), and a new
// Resources dictionary naming every resource used.
void PDEContentEmitStream(_t_PDEContent* content, PDEEmitFlags flags, const PDEContentAttrs* attrs, uint32_t size,
                          _t_CosDoc* target, const PDEFilterArray* filters, CosObj* stream, CosObj* resources);
