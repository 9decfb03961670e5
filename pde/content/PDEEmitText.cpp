// Writing text elements back as text objects: BT and ET, the font and the
// text-state operators, the placement of every run (or of every piece of a
// run that carries its own glyph positions) with Tm, Td, TD or T*, and the
// bytes with Tj or, once an adjustment is needed, inside one TJ array.
// Positions are followed in the top level: the line matrix, the line start
// within it, the pen within the line and the leading, so that a run that
// continues where the previous one ended costs only its bytes.
#include <climits>
#include <cmath>
#include <cstring>

#include "include/KEErrors.h"
#include "pde/PDEContent.h"
#include "pde/PDEFont.h"
#include "pde/PDEText.h"
#include "pde/PDETextItem.h"
#include "pde/content/PDEEmitChecks.h"
#include "pde/content/PDEEmitState.h"
#include "pde/content/PDEResourceNames.h"
#include "pde/content/PEStmWrite.h"
#include "support/KEExceptions.h"
#include "support/KEMatrix.h"

namespace {

// PlaceTextPiece's answer: a new line matrix, a move of the line start, an
// adjustment before the string.
constexpr uint32_t kPlaceMatrix = 0x1;
constexpr uint32_t kPlaceMove = 0x2;
constexpr uint32_t kPlaceAdjust = 0x4;

// Text-state bits of a level's mask and of a run's record.
constexpr uint32_t kTextCharSpacing = 0x1;
constexpr uint32_t kTextWordSpacing = 0x2;
constexpr uint32_t kTextRenderMode = 0x4;
constexpr uint32_t kTextFont = 0x8;
constexpr uint32_t kTextScaling = 0x10;
constexpr uint32_t kTextRise = 0x20;

// A piece of this many bytes or more never waits in the pending string.
constexpr uint32_t kPendingSize = 128;

// Places of the coordinates compared and moved by (1e-5).
constexpr int32_t kPlaceIndex = -5;

void WriteText(PEStm stm, const char* text) { PEStmWriteCString(stm, text); }

bool IsZero(const KEDoublePoint& p) noexcept { return p.h == 0 && p.v == 0; }

KEDoublePoint Rounded(double h, double v) {
    KEDoublePoint p = {h, v};
    PDEPointRound(&p, kPlaceIndex);
    return p;
}

// m with a translation by p applied first (p in m's space).
KEDoubleMatrix PreTranslated(const KEDoubleMatrix& m, const KEDoublePoint& p) noexcept {
    KEDoubleMatrix out = m;
    out.h += m.a * p.h + m.c * p.v;
    out.v += m.b * p.h + m.d * p.v;
    return out;
}

// Whether a recorded position lies on the pen's line: what stands between
// them (displacements of strings that show nothing) becomes part of the
// string's adjustment, a move from the pen as the reader saw it.
bool OnPenLine(const KEDoublePoint& recorded, const KEDoublePoint& pen) noexcept {
    return std::fabs(recorded.v - pen.v) < 1e-4;
}

// v mapped by the linear part of m's inverse.
KEDoublePoint InverseDelta(const KEDoubleMatrix& m, const KEDoublePoint& v) {
    KEDoubleMatrix inverse;
    KEDoubleMatrixInvert(&inverse, &m);
    return {inverse.a * v.h + inverse.c * v.v, inverse.b * v.h + inverse.d * v.v};
}

// The graphics-state writer's mode for a render mode: what the run paints.
uint32_t PaintModeFor(int32_t renderMode) noexcept {
    switch (renderMode) {
        case 0:
        case 3:
            return 1;
        case 1:
            return 2;
        case 2:
            return 3;
        default:
            return 0;
    }
}

// Code points as UTF-16 big-endian bytes; surrogates and values past the
// last plane have no such form and are refused.
void AppendUtf16(KE_vector<uint8_t>* out, const KE_vector<uint32_t>& text) {
    auto unit = [out](uint32_t u) {
        out->push_back(uint8_t(u >> 8));
        out->push_back(uint8_t(u & 0xFF));
    };
    for (uint32_t c : text) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        if (c < 0x10000) {
            unit(c);
        } else {
            c -= 0x10000;
            unit(0xD800 | (c >> 10));
            unit(0xDC00 | (c & 0x3FF));
        }
    }
}

// The run's pieces must cut its bytes in order and within the run.
void CheckPieces(const _t_PDETextItem* run) {
    const size_t count = run->glyphPositions.size();
    if (run->glyphOffsets.size() != count + 1 || run->glyphOffsets[0] != 0) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    for (size_t i = 0; i < count; ++i)
        if (run->glyphOffsets[i + 1] < run->glyphOffsets[i]) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (run->glyphOffsets[count] > uint32_t(run->length)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

// Raises the content's decimal places for a while; puts them back however
// the writing ends.
class RaisedPrecision {
public:
    RaisedPrecision(_t_PDEContent* content, uint32_t places) : content_(content) {
        if (content_) {
            saved_ = content_->precision;
            if (content_->precision < places) content_->precision = places;
        }
    }
    ~RaisedPrecision() {
        if (content_) content_->precision = saved_;
    }
    RaisedPrecision(const RaisedPrecision&) = delete;
    RaisedPrecision& operator=(const RaisedPrecision&) = delete;

private:
    _t_PDEContent* content_;
    uint32_t saved_ = 3;
};

}  // namespace

int32_t _t_PDEEmitState::EmitText(_t_PDEText* text, bool mayReset, bool asClip) {
    EmitMatrix(text, true);
    const int32_t places = Decimals();
    if (!text->runs.empty()) topContent->procSet |= 0x1;
    bool firstRun = true;
    for (const PDECountedPointer<_t_PDETextItem>& held : text->runs) {
        _t_PDETextItem* run = held.get();
        if (run->length == 0 && run->actualText.empty()) continue;
        if (mayReset && firstRun && (flags & kPDEEmitForm) && explicitOnly && RunNeedsReset(run)) {
            // The run needs fields unknown at this level: start again from
            // a fresh level; the walk writes the text after this.
            EndText();
            PopState(true);
            SetClip(nullptr);
            PushState(true);
            return 0;
        }
        firstRun = false;
        if (!asClip) {
            const int32_t renderMode = run->TextState().renderMode;
            uint32_t mode = PaintModeFor(renderMode);
            if (explicitOnly && !(run->TextState().flags & kTextRenderMode)) mode = 3;
            if (run->gstate) {
                EmitGState(*run->gstate, mode);
            } else {
                // A run without a graphics state is shown with the default
                // one (made here: it holds library memory).
                const _t_PDEGraphicStatePriv defaults;
                EmitGState(defaults, mode);
            }
        }
        BeginText();
        EmitRunFontAndState(run, asClip);

        if (!run->glyphPositions.empty()) {
            CheckPieces(run);
            perGlyph = 1;
            piecesLeft = int32_t(run->glyphPositions.size());
        } else {
            perGlyph = 0;
            piecesLeft = 1;
        }
        nextPosition = 0;

        const bool spanned = !run->actualText.empty();
        if (spanned) {
            KE_vector<uint8_t> utf16;
            AppendUtf16(&utf16, run->actualText);
            EndTextShow();
            WriteText(out.get(), "/Span<</ActualText<FEFF");
            PEStmWriteHexBytes(out.get(), utf16.data(), int32_t(utf16.size()));
            WriteText(out.get(), ">>> BDC ");
            EndOperator();
        }

        while (piecesLeft > 0) {
            int32_t merged = 1;
            if (perGlyph) {
                const int32_t s = nextPosition;
                while (merged < piecesLeft && IsZero(run->glyphPositions[size_t(s + merged)])) ++merged;
                pieceOffset = run->glyphOffsets[size_t(s)];
                pieceLength = run->glyphOffsets[size_t(s + merged)] - pieceOffset;
                piecePosition = run->glyphPositions[size_t(s)];
            } else {
                pieceOffset = 0;
                pieceLength = uint32_t(run->length);
                piecePosition = {0, 0};
            }
            piecesMerged = merged;

            KEDoubleMatrix lineMatrix;
            KEDoublePoint move = {0, 0};
            KEDoublePoint adjustment = {0, 0};
            const uint32_t bits = PlaceTextPiece(run, &lineMatrix, &move, &adjustment);
            if (bits & kPlaceMatrix) {
                EndTextShow();
                PEStmWriteMatrix(out.get(), &lineMatrix, places > 4 ? places : 4);
                WriteText(out.get(), "Tm");
                EndOperator();
            }
            if (bits & kPlaceMove) {
                EndTextShow();
                if (move.h == 0) {
                    if (move.v == top->leading) {
                        WriteText(out.get(), "T*");
                    } else {
                        top->leading = move.v;
                        PEStmWriteReal(out.get(), places, 0);
                        PEStmWriteReal(out.get(), places, move.v);
                        WriteText(out.get(), "TD");
                    }
                } else {
                    PEStmWriteReal(out.get(), places, move.h);
                    PEStmWriteReal(out.get(), places, move.v);
                    WriteText(out.get(), "Td");
                }
                EndOperator();
            }
            if (IsZero(adjustment)) {
                AddTextPiece(run, 0);
            } else {
                KEDoubleMatrix scale;
                run->GetFontScaleMatrix(&scale);
                const KEDoublePoint v = InverseDelta(scale, adjustment);
                AddTextPiece(run, -(v.h + v.v) * 1000);
            }

            KEDoublePoint advance;
            if (perGlyph) {
                advance = run->GetAdvance(merged);
                nextPosition += merged;
                piecesLeft -= merged;
            } else {
                advance = run->GetAdvance(run->CharCount());
                piecesLeft = 0;
            }
            PDEPointOffset(&top->pen, advance.h, advance.v);
        }

        if (spanned) {
            EndTextShow();
            WriteText(out.get(), "EMC ");
            EndOperator();
        }
    }
    perGlyph = 0;
    if (!text->runs.empty()) EndTextShow();
    return 1;
}

void _t_PDEEmitState::BeginText() {
    if (inText) return;
    WriteText(out.get(), "BT");
    EndOperator();
    KEDoubleMatrixSetIdentity(&top->lineMatrix);
    top->lineStart = {0, 0};
    top->pen = {0, 0};
    inText = 1;
}

void _t_PDEEmitState::EndText() {
    if (!inText) return;
    EndTextShow();
    WriteText(out.get(), "ET");
    EndOperator();
    inText = 0;
}

void _t_PDEEmitState::EndTextShow() {
    FlushPendingString();
    if (arrayOpen) {
        WriteText(out.get(), "]TJ");
        EndOperator();
    }
    tjMode = 0;
    arrayOpen = 0;
}

void _t_PDEEmitState::FlushTextString(const uint8_t* bytes, uint32_t count) {
    if (!bytes) {
        FlushPendingString();
        return;
    }
    if (tjMode && !arrayOpen) {
        PEStmWriteByte(out.get(), '[');
        arrayOpen = 1;
    }
    if (count == 0) return;
    if (count > uint32_t(INT32_MAX)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (hexStrings)
        PEStmWriteHexString(out.get(), bytes, int32_t(count));
    else
        PEStmWriteLiteralString(out.get(), bytes, int32_t(count), false);
    if (!tjMode) {
        WriteText(out.get(), "Tj");
        EndOperator();
    }
}

void _t_PDEEmitState::FlushPendingString() {
    // Emptied first: whatever happens while writing, the bytes are not
    // written twice.
    const uint32_t count = pendingLength;
    pendingLength = 0;
    FlushTextString(pending, count);
}

void _t_PDEEmitState::AddTextPiece(_t_PDETextItem* run, double adjustment) {
    const uint8_t* bytes = run->bytes;
    uint32_t count = uint32_t(run->length > 0 ? run->length : 0);
    if (perGlyph) {
        bytes = run->bytes ? run->bytes + pieceOffset : nullptr;
        count = pieceLength;
    }
    if (std::round(adjustment) != 0) {
        tjMode = 1;
        FlushPendingString();
        PEStmWriteReal(out.get(), 3, adjustment);
    }
    if (pendingLength + count >= kPendingSize) FlushPendingString();
    if (count == 0 || !bytes) return;
    if (count < kPendingSize) {
        std::memcpy(pending + pendingLength, bytes, count);
        pendingLength += count;
    } else {
        FlushTextString(bytes, count);
    }
}

uint32_t _t_PDEEmitState::PlaceTextPiece(_t_PDETextItem* run, KEDoubleMatrix* matrix, KEDoublePoint* move,
                                         KEDoublePoint* adjustment) {
    PDEEmitLevel* s = top;
    KEDoubleMatrix m = run->matrix;
    const KEDoublePoint p1 = run->offsets[0];
    const KEDoublePoint p2 = run->offsets[1];
    const KEDoublePoint p3 = run->offsets[2];
    if (perGlyph && !IsZero(piecePosition)) {
        m.h = piecePosition.h;
        m.v = piecePosition.v;
    }
    *move = {0, 0};
    *adjustment = {0, 0};
    uint32_t result = 0;

    // The run type drops its flag when the line start or the pen is at
    // (0, 0), yet keeps the points it was given: points that are not all
    // zero were recorded all the same.
    const bool recorded = run->offsetsFlag || !IsZero(p1) || !IsZero(p2) || !IsZero(p3);
    if (!recorded) {
        const KEDoublePoint d = Rounded(s->lineMatrix.h + s->lineStart.h + s->pen.h - m.h,
                                        s->lineMatrix.v + s->lineStart.v + s->pen.v - m.v);
        if (!KEDoubleMatrixEqualLinear(&s->lineMatrix, &m) ||
            (IsZero(d) && IsZero(p1) && IsZero(p2) && IsZero(p3))) {
            KEDoublePoint all = p1;
            PDEPointOffset(&all, p2.h + p3.h, p2.v + p3.v);
            m = PreTranslated(m, all);
            s->lineMatrix = m;
            *matrix = m;
            s->pen = {0, 0};
            s->lineStart = {0, 0};
            return kPlaceMatrix;
        }
        result = kPlaceMove;
    } else {
        uint32_t r = kPlaceMove;
        // A run recorded on the line already in place (reached through
        // another matrix and line moves) continues from the pen: a new
        // matrix would drop the pen, which only the showing knows.
        const KEDoubleMatrix line = PreTranslated(s->lineMatrix, s->lineStart);
        const KEDoubleMatrix start = PreTranslated(m, p1);
        const bool sameLine = KEDoubleMatrixEqualLinear(&s->lineMatrix, &m) &&
                              IsZero(Rounded(line.h - start.h, line.v - start.v));
        if (sameLine && !KEDoubleMatrixEqual(&s->lineMatrix, &m)) {
            *matrix = s->lineMatrix;
            if (OnPenLine(p2, s->pen)) {
                *adjustment = Rounded(p2.h - s->pen.h + p3.h, p3.v);
                if (!IsZero(*adjustment)) result |= kPlaceAdjust;
                s->pen = {p2.h + p3.h, p2.v + p3.v};
                return result;
            }
            result = kPlaceMove;
        } else {
            if (!KEDoubleMatrixEqual(&s->lineMatrix, &m)) {
                s->lineMatrix = m;
                s->lineStart = {0, 0};
                s->pen = {0, 0};
                r = kPlaceMatrix | kPlaceMove;
                result = kPlaceMatrix;
            }
            *matrix = m;
            const KEDoublePoint t = {p1.h - s->lineStart.h, p1.v - s->lineStart.v};
            const KEDoublePoint oldPen = s->pen;
            if (!IsZero(t)) {
                *move = t;
                s->pen = {0, 0};
                result = r;
            }
            if (OnPenLine(p2, s->pen)) {
                *adjustment = Rounded(p2.h - s->pen.h + p3.h, p3.v);
                if (!IsZero(*adjustment)) result |= kPlaceAdjust;
                PDEPointOffset(&s->lineStart, t.h, t.v);
                s->pen = {p2.h + p3.h, p2.v + p3.v};
                return result;
            }
            result |= kPlaceMove;
            s->pen = oldPen;
        }
    }

    // A move of the line start to where the string begins: every
    // displacement of the run goes into the move.
    const KEDoubleMatrix line = PreTranslated(s->lineMatrix, s->lineStart);
    const KEDoubleMatrix target = PreTranslated(m, p1);
    const KEDoublePoint v = InverseDelta(target, {target.h - line.h, target.v - line.v});
    KEDoublePoint t = Rounded(v.h, v.v);
    PDEPointOffset(&t, p2.h + p3.h, p2.v + p3.v);
    *move = t;
    *adjustment = {0, 0};
    s->pen = {0, 0};
    PDEPointOffset(&s->lineStart, t.h, t.v);
    *matrix = s->lineMatrix;
    return result;
}

void _t_PDEEmitState::EmitRunFontAndState(_t_PDETextItem* run, bool asClip) {
    PDETextStateRec record = run->TextState();
    if (asClip) record.renderMode = 7;
    if (top->font.get() != run->font.get() || top->textState.fontSize != record.fontSize ||
        !(top->textState.flags & kTextFont)) {
        EndTextShow();
        const KEAtom name = run->font ? PDEContentFindResourceName(topContent.get(), run->font.get()) : kKEAtomNone;
        if (name == kKEAtomNone) KERaiseFatal(KE_ERR_BAD_PARAMETER);
        PEStmWriteNameSpace(out.get(), name);
        PEStmWriteFloat(out.get(), 5, record.fontSize);
        WriteText(out.get(), "Tf");
        EndOperator();
        top->font = run->font;
        top->textState.fontSize = record.fontSize;
        top->textState.flags |= kTextFont;
    }
    EmitTextState(record, true);
}

void _t_PDEEmitState::EmitFont(_t_PDEFont* font, const PDETextStateRec& state) {
    EndTextShow();
    KEAtom name = font ? PDEContentFindResourceName(topContent.get(), font) : kKEAtomNone;
    if (name == kKEAtomNone && font) name = PDEContentNameResource(topContent.get(), font, doc, resources);
    if (name == kKEAtomNone) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    PEStmWriteNameSpace(out.get(), name);
    PEStmWriteFloat(out.get(), 5, state.fontSize);
    WriteText(out.get(), "Tf");
    EndOperator();
    top->font = PDECountedPointer<_t_PDEFont>(font);
    top->textState.fontSize = state.fontSize;
    top->textState.flags |= kTextFont;
}

void _t_PDEEmitState::EmitTextState(const PDETextStateRec& state, bool endFirst) {
    const RaisedPrecision raised(content.get(), 4);
    PDETextStateRec& known = top->textState;
    auto wanted = [&](uint32_t bit, bool differs) {
        if (explicitOnly && !(state.flags & bit)) return false;
        return differs || !(known.flags & bit);
    };
    auto number = [&](uint32_t bit, float value, float* field, const char* op) {
        if (!wanted(bit, value != *field)) return;
        if (endFirst) EndTextShow();
        PEStmWriteFloat(out.get(), Decimals(), value);
        WriteText(out.get(), op);
        *field = value;
        known.flags |= bit;
    };
    number(kTextCharSpacing, state.charSpacing, &known.charSpacing, "Tc ");
    number(kTextWordSpacing, state.wordSpacing, &known.wordSpacing, "Tw ");
    number(kTextRise, state.textRise, &known.textRise, "Ts ");
    number(kTextScaling, state.hScale, &known.hScale, "Tz ");
    if (wanted(kTextRenderMode, state.renderMode != known.renderMode)) {
        if (endFirst) EndTextShow();
        PEStmWriteInt(out.get(), state.renderMode);
        WriteText(out.get(), "Tr ");
        known.renderMode = state.renderMode;
        known.flags |= kTextRenderMode;
    }
}

void _t_PDEEmitState::EmitGlyphMetrics() {
    const bool cacheDevice = (attrs->flags & 1) != 0;
    const int count = cacheDevice ? 6 : 2;
    for (int i = 0; i < count; ++i) PEStmWriteFloat(out.get(), 5, attrs->cacheDevice[i]);
    WriteText(out.get(), cacheDevice ? "d1" : "d0");
    EndOperator();
}
