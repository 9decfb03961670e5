// A small stack machine that composes nested Cos values in one document,
// in the manner of a streaming writer: open a container, add values or
// put keys, close it; the finished outermost value is the result. The
// outermost container is indirect, the ones inside it direct.
#pragma once

#include <cstdint>
#include <deque>

#include "cos/CosHandle.h"
#include "support/KEAlloc.h"
#include "support/KEContainers.h"
#include "support/KEAtom.h"

struct _t_CosDoc;

class CosValueBuilder : public KEAlloc {
public:
    // Kinds of number of PutNumber and PutNumberArray.
    static constexpr int32_t kInt32 = 1;
    static constexpr int32_t kFloat = 2;

    // The container stack takes memory at once: may raise.
    explicit CosValueBuilder(_t_CosDoc* doc) : doc_(doc) {}

    void BeginDict();
    void BeginArray();
    // The type of the innermost open container; 0 when none is open.
    CosType TopType() const;
    // Nothing open: value becomes the result; an array: appended; a
    // dictionary: nothing.
    void AddValue(CosObj value);
    void AddInteger(int32_t value);
    void AddBoolean(uint8_t value);
    void AddName(KEAtom name);
    void AddNameText(const char* text);
    // Under key in the innermost container (nothing when it is not a
    // dictionary). kind kFloat: a real from a
    // float; kInt32: an integer; other kinds put nothing.
    void PutNumber(KEAtom key, int32_t kind, const void* value);
    void PutInteger(KEAtom key, int32_t value);
    void PutBoolean(KEAtom key, uint8_t value);
    void PutValue(KEAtom key, CosObj value);
    // A new direct array of count numbers (an empty one for other kinds).
    void PutNumberArray(KEAtom key, int32_t kind, const void* values, int32_t count);
    // "WhitePoint", and "BlackPoint" only when no black component is 0.
    void PutWhiteBlackPoint(const float white[3], const float black[3]);
    // Closes the innermost container: it is added to the one around it,
    // or becomes the result.
    void End();
    CosObj Result() const noexcept { return result_; }

private:
    CosObj NewNumber(int32_t kind, const void* values, int32_t index);

    _t_CosDoc* doc_;
    std::deque<CosObj, KEAllocator<CosObj>> open_;
    CosObj result_ = CosNullObj();
};
