// Writing element lists back as content streams.
#pragma once

#include "pde/PDEContent.h"

struct _t_PDEFont;

// Writes the content's elements as a new indirect content stream of the
// target document, encoded with the given filters (null: none), and a new
// direct Resources dictionary naming every resource used. Storing them is
// the caller's. Both outputs hold null objects when the write fails.
void PDEContentEmitStream(_t_PDEContent* content, PDEEmitFlags flags, const PDEContentAttrs* attrs, uint32_t size,
                          _t_CosDoc* target, const PDEFilterArray* filters, CosObj* stream, CosObj* resources);
// The same with the font in force where the content is drawn (form mode:
// a Tf already in force is not written again); the caller keeps its
// reference.
void PDEContentEmitStreamEx(_t_PDEContent* content, PDEEmitFlags flags, const PDEContentAttrs* attrs, uint32_t size,
                            _t_CosDoc* target, const PDEFilterArray* filters, CosObj* stream, CosObj* resources,
                            _t_PDEFont* initialFont);

// The map of objects copied into target documents during a write, kept on
// the calling thread: made by the outermost write for its length (a write
// nested in it uses the same map) and removed when that write ends, also
// when it fails.
class PDEEmitObjMapScope {
public:
    PDEEmitObjMapScope();
    ~PDEEmitObjMapScope();
    PDEEmitObjMapScope(const PDEEmitObjMapScope&) = delete;
    PDEEmitObjMapScope& operator=(const PDEEmitObjMapScope&) = delete;

private:
    bool owner_ = false;
};
