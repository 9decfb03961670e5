// The content reader's working state during one read of a page's, form's
// or glyph procedure's content: the streams being read, the operand stack,
// the stack of saved graphics-and-text states (q/Q), the stack of content
// levels (open marked-content sections), the path under construction and
// the element still being put together. Every operator handler works on it.
#pragma once

#include <cstdint>

#include "cosfile/read/CosToken.h"
#include "files/KEIOStm.h"
#include "pde/PDEClip.h"
#include "pde/PDEContent.h"
#include "pde/PDEGraphicState.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"

struct _t_PDEFont;
struct _t_PDEText;

// Caps that keep hostile content from exhausting memory or the stack.
constexpr uint32_t kPDEParseMaxSaveDepth = 4096;    // q nesting
constexpr uint32_t kPDEParseMaxLevelDepth = 4096;   // marked-content nesting
constexpr uint32_t kPDEParseMaxOperandDepth = 256;  // arrays and dictionaries written inline
constexpr uint32_t kPDEParseMaxOperands = 65536;    // operands before one operator

namespace PEContRd {

// Kinds of operand, numbered like CosType.
enum : uint32_t {
    kOperandNull = 0,
    kOperandInteger = 1,
    kOperandReal = 2,
    kOperandBoolean = 3,
    kOperandName = 4,
    kOperandString = 5,
    kOperandDict = 6,
    kOperandArray = 7,
};

// One operand. Slots of the stack are reused from operator to operator, so
// the text keeps its buffer and reading a number allocates nothing.
struct Operand {
    uint32_t kind = kOperandNull;
    int64_t intValue = 0;
    double realValue = 0;
    // A name's text with its "/", a string's bytes, "true" or "false".
    KE_basic_string<char> text;
    // The dictionary or array built from inline text (kinds 6 and 7): a
    // direct object in the content's document.
    CosObj object = {};

    // As a direct Cos object of doc; reals beyond the float range raise
    // 0x4000000C.
    CosObj ToCosObj(_t_CosDoc* doc) const;
};

}  // namespace PEContRd

struct _t_PDEState;

namespace PEContRd {
// Fills out from the state's current token (its text is taken, not
// copied); "[" and "<<" read the rest of the array or dictionary.
// 0x20020018 when the content ends inside one, 0x20020023 for a dictionary
// key that is not a name, 0x2002002a for a word that is no value, and
// 0x40000004 past the nesting cap.
void MakeOperand(Operand* out, _t_PDEState* state);
}  // namespace PEContRd

// The operands of the operator being read; empty between operators. Pops
// take the last operand written first.
class OpStack {
public:
    OpStack() = default;
    OpStack(const OpStack&) = delete;
    OpStack& operator=(const OpStack&) = delete;

    uint32_t Count() const noexcept { return used_; }
    bool Empty() const noexcept { return used_ == 0; }
    // A slot on top, to be filled by the caller (raises past the cap).
    PEContRd::Operand& Push();
    // Drops every operand (slots and their buffers are kept).
    void Clear() noexcept { used_ = 0; }
    // The top operand (0x40100004 when empty), left on the stack.
    const PEContRd::Operand& Top() const;
    // Each raises 0x40100004 when empty, then checks the kind:
    // a number (0x20010010); an array (0x2001000F); a name, given without
    // its "/" (0x20010012); an integer by the rule of Tr, J and j: integers
    // must fit 32 bits, reals round half away from zero (0x4000000C beyond).
    double PopNumber();
    CosObj PopArray();
    void PopName(KE_basic_string<char>* out);
    int32_t PopInt32();
    // The top operand, removed; valid until the next Push.
    const PEContRd::Operand& Pop();

private:
    KE_vector<PEContRd::Operand> slots_;
    uint32_t used_ = 0;
};

// The graphics and text state that q saves and Q restores.
struct FullStateRec : public KEAlloc {
    FullStateRec();
    // What q pushes: every field with its references, except that the copy
    // has no clip text and its clip is not yet private to it.
    explicit FullStateRec(const FullStateRec& source);
    FullStateRec& operator=(const FullStateRec& source);
    ~FullStateRec() override;

    KEDoubleMatrix ctm = {1, 0, 0, 1, 0, 0};
    _t_PDEGraphicStatePriv gstate;
    PDECountedPointer<_t_PDEClip> clip;
    // The text shown with a clipping render mode, waiting to join the clip.
    PDECountedPointer<_t_PDEText> clipText;
    // 0 none, 2 after W, 4 after W*.
    uint32_t pendingClipOp = 0;
    // Set once this record holds its own copy of its clip.
    uint16_t clipPrivate = 0;
    // The text matrix already multiplied by the CTM in effect when it was set.
    KEDoubleMatrix textMatrix = {1, 0, 0, 1, 0, 0};
    KEDoublePoint lineStart = {0, 0};
    KEDoublePoint positionInLine = {0, 0};
    double pendingTJ = 0;
    PDETextStateRec textState;
    // The leading, stored negated.
    double leading = 0;
    KE_basic_string<char> fontName;
    PDECountedPointer<_t_PDEFont> font;
    // The line width as given, while a text object scales it.
    float unscaledLineWidth = 1.0f;
};

// Text-state flag bits kept in FullStateRec::textState.flags.
enum : uint32_t {
    kPDETextSetCharSpacing = 0x1,
    kPDETextSetWordSpacing = 0x2,
    kPDETextSetRenderMode = 0x4,
    kPDETextSetFontSize = 0x8,
    kPDETextSetHScale = 0x10,
    kPDETextSetRise = 0x20,
};

// One content level: the content elements go to while it is on top.
struct _t_PDEContentStackStruct : public RefCountedObj {
    ~_t_PDEContentStackStruct() override = default;

    PDECountedPointer<_t_PDEContent> content;
    // The container whose child content this is; none at the top level.
    PDECountedPointer<_t_PDEElement> container;
    // The clip current when the level was opened (none at the top level).
    PDECountedPointer<_t_PDEClip> savedClip;
    // One record per non-graphic element appended at this level: the clip's
    // element count then, and -1 (rewritten by ET and EMC).
    struct ClipRecord {
        int32_t first;
        int32_t second;
    };
    KE_vector<ClipRecord> clipRecords;
    uint16_t drawn = 0;
    uint16_t inText = 0;
};

struct _t_PDEState : public KEAlloc {
    // Starts the top content level and the default state record (with the
    // initial font), installs the resources' default colour spaces and opens
    // the first stream.
    _t_PDEState(_t_PDEContent* content, CosObj contents, CosObj resources, _t_PDEFont* initialFont);
    ~_t_PDEState() override;
    _t_PDEState(const _t_PDEState&) = delete;
    _t_PDEState& operator=(const _t_PDEState&) = delete;

    // Reads the whole content; raises the first error. Containers still
    // open at the end are closed as EMC would close them.
    void Parse();
    void ParseTokens();

    // Streams of the contents, one after the other.
    bool NextStream();
    // Reads the next token of the contents into token, crossing from one
    // stream to the next; false at the end of the last one.
    bool NextToken();

    // Elements.
    void AddElement(const PDECountedPointer<_t_PDEElement>& elem);
    void FlushPendingElement();
    void AttachClip(_t_PDEElement* elem);
    void ApplyClipText();
    void NoteElementClip();
    void MakeClipPrivate();
    void AddPlace(KEAtom tag, const CosObj* dict, uint16_t isInline);
    // Tj, TJ, ' and ": one shown string becomes a run of the pending text
    // element, of the clip text, or of both, by the render mode.
    void ShowString(const char* bytes, size_t length);

    // Content levels (marked content).
    void PushContentLevel(const PDECountedPointer<_t_PDEContent>& content,
                          const PDECountedPointer<_t_PDEElement>& container);
    void PopContentLevel();
    // Opens a marked-content container (BMC, BDC) whose content receives
    // what follows; 0x40000004 past the depth cap.
    void BeginContainer(KEAtom tag, const CosObj* dict, uint16_t isInline);
    // Closes the innermost container as EMC does: the container joins the
    // enclosing content with the clip of its beginning, or, when everything
    // inside it only clipped, joins the clip. 0x40000003 when only the top
    // level is open.
    void EndContainer();
    // EMC for a level that only clipped: its elements and the clipping done
    // since it began become the container's content, and the container goes
    // into the clip instead of the content. k0: the clip's length when the
    // level began.
    void CloseIntoClip(_t_PDEContentStackStruct* closing, int32_t k0);
    _t_PDEContentStackStruct* TopLevel() noexcept { return levels.empty() ? nullptr : levels.back().get(); }
    void SetDrawn() noexcept {
        if (!levels.empty()) levels.back()->drawn = 1;
    }

    // The path under construction: records of floats (the op code, then its
    // coordinates), the layout of a path element's segments. m and l take two
    // coordinates (code 0 or 1); v, y and re four (code 3, 4 or 5); c six; h
    // none. An m directly followed by m or re is dropped.
    void AddPathPoint(uint32_t code);
    void AddPathPoints2(uint32_t code);
    void AddCurve();
    void ClosePath();
    // Room for one more record of `bytes` in the path buffer (0x40000002 when
    // it cannot grow).
    void ReservePath(uint32_t bytes);
    // Turns the path into a painted element, a clip path or both (op: the
    // paint operation; a pending W or W* decides the clip), then empties it.
    void PaintPath(PDEPathPaintOp op);
    // Empties the path and the pending clip operator; a large buffer is cut
    // back to its first step.
    void ResetPath() noexcept;

    // Colour space by name: device families and Pattern by name, else the
    // resources' "ColorSpace" entry (0x20070037 when found nowhere).
    void LookupColorSpace(PDECountedPointer<_t_PDEColorSpace>* out, const KE_basic_string<char>& name);
    // CS and cs: the colour space named by the operand, with the initial
    // colour of Separation and DeviceN spaces.
    void SetColorSpaceFromOperand(_t_PDEColorSpecPriv* spec);
    // SC, SCN, sc and scn: every operand on the stack is the colour, a
    // trailing name the pattern (components, DeviceN values or pattern).
    void SetColorFromOperands(_t_PDEColorSpecPriv* spec);

    // The document of the contents (for inline operands), may be null.
    _t_CosDoc* Doc() const noexcept { return doc; }

    KEIOStmPtr stream;
    CosObj contents = {};
    CosObj resources = {};
    _t_CosDoc* doc = nullptr;
    PDECountedPointer<_t_PDEContent> content;
    PDECountedPointer<_t_PDEElement> lastPath;
    PDECountedPointer<_t_PDEElement> pendingElement;
    PDECountedPointer<_t_PDEClip> textClip;
    KE_vector<PDECountedPointer<_t_PDEContentStackStruct>> levels;
    KE_vector<FullStateRec*> records;
    OpStack operands;
    FullStateRec* current = nullptr;
    // The path under construction: segment records of floats, allocated
    // with KEMemReallocOrRaise and freed by the state with KEMemFree.
    uint64_t pathUsed = 0;
    uint64_t pathCapacity = 0;
    float* pathData = nullptr;
    int32_t streamIndex = 0;
    int32_t streamCount = 0;
    uint32_t lastPathOp = 7;
    uint32_t pendingKind = 0;
    uint32_t btClipCount = 0;
    uint32_t btElemCount = 0;
    uint32_t btClipRecCount = 0;
    uint32_t btLevelDepth = 0;
    uint16_t qSinceBT = 0;
    uint16_t mcCrossesText = 0;
    uint16_t inTextObject = 0;
    uint16_t firstShowInText = 0;
    // Scratch token of the reader, reused for every token.
    CosToken token;

private:
    // Frees everything the state holds (the destructor, and a constructor
    // that failed half-way).
    void Release() noexcept;
};

// An operator's handler.
using PDEOperatorHandler = void (*)(_t_PDEState* state);
// The handler of an operator's spelling, null when the table has none. The
// table is built once per process, safely when threads race to build it,
// and only read afterwards.
PDEOperatorHandler PDEOperatorLookup(const char* spelling, size_t length) noexcept;
// The number of operators in the table.
size_t PDEOperatorCount() noexcept;
