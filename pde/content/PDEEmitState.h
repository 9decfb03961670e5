// The content writer's working state during one write of an element list:
// the output stream, the Resources dictionary being built, and a stack of
// State records, one per q level written, each holding what the written
// stream has established so far. Every writer compares an element's needs
// with the top State and writes only the differences.
#pragma once

#include <cstdint>

#include "pde/PDEContent.h"
#include "pde/PDEGraphicState.h"
#include "pde/content/PEStm.h"
#include "support/KEAlloc.h"
#include "support/KEAtom.h"
#include "support/KEContainers.h"
#include "support/KECountedPointer.h"

struct _t_PDEClip;
struct _t_PDEColorSpace;
struct _t_PDEColorSpecPriv;
struct _t_PDEExtGState;
struct _t_PDEFont;
struct _t_PDEText;
struct _t_PDETextItem;
struct _t_PDEPath;
struct _t_PDEImage;
struct _t_PDEForm;
struct _t_PDEShading;
struct _t_PDEPlace;
struct _t_PDEContainer;
struct _t_PDEGroup;
struct _t_PDEBeginContainer;

// Deeper nesting of containers, groups and clip containers, or of property
// lists written inline, is refused with 0x40000003.
constexpr int32_t kPDEEmitMaxDepth = 256;
// Members of one text object (texts, and the children of containers that
// hold only text, with one end entry per container).
constexpr uint32_t kPDEEmitMaxGroup = 400;

// Emit flag bits read by the writer.
enum : uint32_t {
    kPDEEmitKnownDefaults = 0x1,
    kPDEEmitForm = 0x2,
    kPDEEmitGlyph = 0x4,
    kPDEEmitDefaultSpaces = 0x40,
    kPDEEmitAllKnown = 0x80,
    kPDEEmitNoShadingCompat = 0x100,
    kPDEEmitFiveDecimals = 0x200,
    kPDEEmitSpaceSeparator = 0x400,
    kPDEEmitExplicitFields = 0x800,
};

// What the written stream has established at one q level.
struct PDEEmitLevel : public KEAlloc {
    PDEEmitLevel();
    PDEEmitLevel(const PDEEmitLevel& source);
    PDEEmitLevel& operator=(const PDEEmitLevel& source);
    ~PDEEmitLevel() override;

    // Known fields in gstate.flags (PDEGStateFlags bits).
    _t_PDEGraphicStatePriv gstate;
    // Known text fields in textState.flags (0x1 Tc, 0x2 Tw, 0x4 Tr, 0x8 Tf,
    // 0x10 Tz, 0x20 Ts).
    PDETextStateRec textState;
    PDECountedPointer<_t_PDEFont> font;
    KEDoubleMatrix ctm = {1, 0, 0, 1, 0, 0};
    KEDoubleMatrix lineMatrix = {1, 0, 0, 1, 0, 0};
    KEDoublePoint lineStart = {0, 0};
    KEDoublePoint pen = {0, 0};
    double leading = 0;
};

struct _t_PDEEmitState : public KEAlloc {
    // Sets up one write (the caller's checks done): Resources, resource
    // maps, the output stream, the initial level, the flags' effects, and
    // names every resource but ExtGStates and forms.
    _t_PDEEmitState(_t_PDEContent* content, PDEEmitFlags flags, const PDEContentAttrs* attrs, _t_CosDoc* doc,
                    _t_PDEFont* initialFont);
    ~_t_PDEEmitState() override;
    _t_PDEEmitState(const _t_PDEEmitState&) = delete;
    _t_PDEEmitState& operator=(const _t_PDEEmitState&) = delete;

    // Driver (PDEEmitDriver.cpp).
    void PushState(bool writeQ);
    void PopState(bool writeQ);
    void EmitTopContent();
    void EmitElements(int32_t depth);
    void EmitElement(_t_PDEElement* elem, int32_t index, int32_t count, int32_t depth);
    void EmitContainer(_t_PDEContainer* container, int32_t depth);
    void EmitGroup(_t_PDEGroup* group, int32_t depth);
    void MakeStream(const PDEFilterArray* filters, CosObj* stream, CosObj* resources);
    void EndOperator();

    // Graphics state, colour, matrix (PDEEmitGState.cpp).
    void EmitGState(const _t_PDEGraphicStatePriv& state, uint32_t mode);
    void EmitColor(bool stroke, const _t_PDEColorSpecPriv& spec, uint32_t flags, bool force);
    void EmitRenderingIntent(const _t_PDEGraphicStatePriv& state);
    void EmitExtGState(const _t_PDEGraphicStatePriv& state);
    void EmitMatrix(_t_PDEElement* elem, bool qAllowed);
    void EmitMatrixTo(const KEDoubleMatrix& matrix, bool qAllowed);
    void EmitMatrixChange(const KEDoubleMatrix& from, const KEDoubleMatrix& to);
    void SetPlainMatrixMode(bool on);
    void ResetMatrixBase();
    bool GStateNeedsReset(_t_PDEElement* elem);
    bool RunNeedsReset(_t_PDETextItem* run);

    // Clips (PDEEmitClip.cpp).
    void SetClip(_t_PDEClip* clip);
    int32_t NormalizeClip(_t_PDEClip* clip);
    void EmitClipElem(_t_PDEElement* elem, int32_t depth);
    void EmitClipContent(_t_PDEContent* content, int32_t depth);
    void EmitClipContainer(_t_PDEElement* elem, int32_t depth);
    void EmitElementClip(_t_PDEElement* elem);

    // Text (PDEEmitText.cpp).
    // 1 when written, 0 when it reset the state instead.
    int32_t EmitText(_t_PDEText* text, bool mayReset, bool asClip);
    void BeginText();
    void EndText();
    void EndTextShow();
    void FlushTextString(const uint8_t* bytes, uint32_t count);
    void FlushPendingString();
    void AddTextPiece(_t_PDETextItem* run, double adjustment);
    uint32_t PlaceTextPiece(_t_PDETextItem* run, KEDoubleMatrix* matrix, KEDoublePoint* move,
                            KEDoublePoint* adjustment);
    void EmitRunFontAndState(_t_PDETextItem* run, bool asClip);
    void EmitFont(_t_PDEFont* font, const PDETextStateRec& state);
    void EmitTextState(const PDETextStateRec& state, bool endFirst);
    void EmitGlyphMetrics();

    // Paths, images, XObjects, shadings, marked content (PDEEmitPaths.cpp,
    // PDEEmitImages.cpp, PDEEmitMarked.cpp).
    void EmitPath(_t_PDEPath* path);
    bool EmitPathSegments(_t_PDEPath* path, bool relative);
    void EmitImage(_t_PDEImage* image);
    void EmitForm(_t_PDEForm* form);
    void EmitXObject(_t_PDEElement* elem);
    void EmitShading(_t_PDEShading* shading);
    void EmitPlace(_t_PDEPlace* place);
    void EmitBeginContainer(_t_PDEElement* marker);
    void EmitContainerTag(_t_PDEElement* container);
    void EmitBeginMarked(KEAtom tag, bool isInline, bool hasDict, CosObj dict, KEAtom name);
    void EmitEndMarked();
    void WriteKeyInt(const char* key, int32_t value);

    // Numbers with the current content's precision.
    int32_t Decimals() const noexcept;

    CountedPointer<PEStmRec> out;
    const PDEContentAttrs* attrs = nullptr;
    CosObj resources = {};
    _t_CosDoc* doc = nullptr;
    PDECountedPointer<_t_PDEContent> content;
    PDECountedPointer<_t_PDEContent> topContent;
    PDECountedPointer<_t_PDEClip> clip;
    PDECountedPointer<_t_PDEColorSpace> defaultRGB;
    PDECountedPointer<_t_PDEColorSpace> defaultGray;
    PDECountedPointer<_t_PDEExtGState> lastTextExtGState;
    KE_vector<PDEEmitLevel*> stack;
    PDEEmitLevel* top = nullptr;
    PDEEmitFlags flags = 0;
    // Members of the text group being written; null entries end a
    // container's children.
    KE_vector<_t_PDEElement*> group;
    // The piece of a run being placed (per-glyph positions).
    uint32_t pieceOffset = 0;
    uint32_t pieceLength = 0;
    KEDoublePoint piecePosition = {0, 0};
    int32_t nextPosition = 0;
    int32_t piecesLeft = 0;
    int32_t piecesMerged = 0;
    // Bytes waiting to be written as one string operand.
    uint8_t pending[128] = {};
    uint32_t pendingLength = 0;
    uint16_t hexStrings = 0;
    uint16_t arrayOpen = 0;
    uint16_t tjMode = 0;
    uint16_t perGlyph = 0;
    uint16_t uncolouredGlyph = 0;
    uint16_t explicitOnly = 0;
    uint16_t inText = 0;
    uint16_t inGroupContainer = 0;
    uint16_t markersOnly = 0;
    uint16_t clipWritten = 0;
    uint16_t clipTextOpen = 0;
    uint16_t clipInContainer = 0;
    uint16_t matrixLevel = 0;
    uint16_t baseMatrixSet = 0;
    KEDoubleMatrix baseMatrix = {1, 0, 0, 1, 0, 0};
    uint16_t plainMatrix = 0;

    // Graphics-state helpers (PDEEmitGState.cpp).
    // The document's ExtGState that moves the written stream from the
    // state in force to next (null: back to the defaults), and its name.
    _t_PDEExtGState* PrepareExtGState(_t_PDEExtGState* next, KEAtom* name);
    // Flatness, line width, miter limit, join, cap and dash as one group.
    void EmitLineParameters(const _t_PDEGraphicStatePriv& state);
    // Whether a field is to be written: it differs, or the top level does
    // not know it while the element sets it; in explicit-fields mode only
    // fields the element sets.
    bool FieldWanted(uint32_t elemFlags, uint32_t bit, bool differs) const noexcept;
    // The name of a resource in the Resources being built, named now when
    // it has none yet; a resource that cannot be named raises 0x40000003.
    KEAtom RequireResourceName(_t_PDEObject* resource);
    // End a text-showing operation or a text object when one is open.
    void EndTextShowIfOpen();
    void EndTextIfOpen();
    // Ends an open text object and closes an open matrix level: what must
    // happen before a clip level is opened or closed.
    void LeaveMatrixLevel();

private:
    // Frees what the state holds (destructor, and a constructor that
    // failed half-way).
    void Release() noexcept;
};

// Writes a direct Cos object in content syntax (property lists); streams,
// indirect objects and nesting past kPDEEmitMaxDepth raise 0x40000003.
void PDEEmitCosObj(PEStmRec* stream, CosObj obj, int32_t depth = 0);
// Walk callback: true for every element that is not a path.
KEBool16 PDEElementIsNotPath(PDEElement elem, void* clientData);
// True when some element, directly or inside containers and groups, paints.
bool PDEContentHasDrawable(_t_PDEContent* content);
// True when elem is a container whose content is nothing but text sharing
// clip and matrix (matrix null: the first child's), of at most 400 entries.
bool PDEContainerHoldsOnlyText(_t_PDEElement* elem, _t_PDEClip* clip, const KEDoubleMatrix* matrix);

// The copied-object map of the emission running on this thread.
bool PDEEmitObjMapLookup(_t_CosDoc* doc, uint64_t key, CosObj* out);
void PDEEmitObjMapSet(_t_CosDoc* doc, uint64_t key, CosObj obj);
