// The calling thread's registry of annotation handlers: client records that
// serve one annotation "Subtype" each, asked for an annotation's position
// among those they count, for appearances, for values, and for a
// begin / call / end sequence. The library registers no handler of its
// own, so without a client every query finds none.
#pragma once

#include <cstdint>

#include "include/PDModel.h"
#include "support/KEAtom.h"
#include "support/KEDList.h"

struct _t_PDAnnotHandler;
typedef struct _t_PDAnnotHandler* PDAnnotHandler;

typedef KEAtom (*PDAnnotHandlerTypeProc)(PDAnnotHandler handler);
typedef uint32_t (*PDAnnotHandlerCountProc)(PDAnnotHandler handler, PDAnnot annot);
typedef uint32_t (*PDAnnotHandlerRelationProc)(PDAnnotHandler handler, PDAnnot a, PDAnnot b);
typedef void* (*PDAnnotHandlerBeginProc)(PDAnnotHandler handler, PDAnnot a, PDAnnot b);
typedef uint32_t (*PDAnnotHandlerContextProc)(PDAnnotHandler handler, PDAnnot a, PDAnnot b, void* data);
typedef void (*PDAnnotHandlerEndProc)(PDAnnotHandler handler, void* data, void* extra);
typedef void (*PDAnnotHandlerReleaseProc)(PDAnnotHandler handler);
typedef uint64_t (*PDAnnotHandlerValueProc)(PDAnnotHandler handler, PDAnnot annot, uint64_t value);
typedef CosObj (*PDAnnotHandlerAppearanceProc)(PDAnnotHandler handler, PDAnnot annot, uint64_t value,
                                               KEBool16 state);

// A client's handler record: 8-byte words. A procedure is used only when
// size covers its word; the type and counting procedures are always used.
struct _t_PDAnnotHandler {
    uint64_t size;                               // word 0: bytes of the record
    uint64_t reserved1;                          // word 1
    PDAnnotHandlerTypeProc type;                 // word 2: the "Subtype" served
    uint64_t reserved3[5];                       // words 3-7
    PDAnnotHandlerCountProc count;               // word 8: bit 0 of the answer counts
    PDAnnotHandlerRelationProc relation;         // word 9: used only with word 10
    PDAnnotHandlerBeginProc begin;               // word 10: answers context data
    PDAnnotHandlerContextProc prepare;           // word 11: used only with word 12
    PDAnnotHandlerContextProc call;              // word 12
    PDAnnotHandlerEndProc end;                   // word 13
    PDAnnotHandlerReleaseProc release;           // word 14
    PDAnnotHandlerValueProc value;               // word 15
    PDAnnotHandlerAppearanceProc appearance;     // word 16
};

// The 16-byte record of a begin / call / end sequence.
struct PDAnnotHandlerContext {
    PDAnnotHandler handler;
    void* data;
};

// Error of a value asked of a handler without a value procedure (or of an
// annotation without a handler).
constexpr KEErrorCode kPDErrAnnotNoHandlerValue = 1;
// Error of a call in a sequence whose handler has no call procedure.
constexpr KEErrorCode kPDErrAnnotNoHandlerCall = 3;
// Entries of the per-thread handler cache.
constexpr int32_t kPDAnnotHandlerCacheSize = 20;

// Sets up the calling thread's registry (an empty handler list, the cache
// of 20 entries and its buffer list) and returns the list; a second call
// returns the list already there.
KEDList* PDAnnotHandlerInit();
// Releases every registered handler (its release procedure) and frees the
// registry of the calling thread. Nothing when it was not set up.
void PDAnnotHandlerTerm();
// Ignored for a null record, one without a type procedure, or when the
// registry is not set up. A handler already registered for the same type
// is released and dropped; the new one goes first.
void PDAnnotRegisterHandler(PDAnnotHandler handler);
// The first handler whose type is subtype, else null.
PDAnnotHandler PDAnnotFindHandler(KEAtom subtype);
// Clears the cache entries of doc's Cos document (all of them for null),
// then frees the buffers of the cache's buffer list.
void PDAnnotHandlerCacheReset(PDDoc doc);

// The 1-based position of annot among the page's annotations whose handler
// counts them (-1 when annot is not among them).
int32_t PDAnnotHandlerGetIndex(PDPage page, PDAnnot annot);
// The handler's appearance for the annotation, else its normal appearance
// (null when it has none).
CosObj PDAnnotHandlerGetAppearance(PDAnnot annot, uint64_t value, KEBool16 state);
// The handler's value for the annotation; no value procedure raises error
// code 1.
uint64_t PDAnnotHandlerGetValue(PDAnnot annot, uint64_t value);
// The relation of a and b by a's handler, 0 without one.
uint32_t PDAnnotHandlerRelate(PDAnnot a, PDAnnot b);
// Begins a sequence with a's handler: the context holds the handler (null
// when none) and the data its begin procedure answered.
void PDAnnotHandlerBegin(PDAnnotHandlerContext* context, PDAnnot a, PDAnnot b);
// Calls the sequence's handler: its preparing procedure first when it has
// one, then its call procedure; no call procedure raises error code 3.
uint32_t PDAnnotHandlerCall(const PDAnnotHandlerContext* context, PDAnnot a, PDAnnot b);
// Ends the sequence (the handler's end procedure when it has one) and
// clears the context.
void PDAnnotHandlerEnd(PDAnnotHandlerContext* context, void* extra);
