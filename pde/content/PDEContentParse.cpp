// The content reader of this layer as far as it goes today: marked content
// only (containers, their property lists, marked-content points). Any
// other operator means the content draws something this layer cannot keep
// yet, so the content is refused as a whole rather than read in part: a
// partial read written back would lose the page's drawing.
#include "pde/PDEClip.h"
#include "pde/content/PDEContentParse.h"

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "files/KEIOStm.h"
#include "files/KEStm.h"
#include "include/KEErrors.h"
#include "pde/PDEMarkedContent.h"
#include "pde/content/PDEContentTokens.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"

namespace {

// Page trees deeper than this are damaged (or loop).
constexpr int32_t kMaxInheritance = 64;
// Deeper marked-content nesting is refused.
constexpr int32_t kMaxNesting = 256;
// More operands than any marked-content operator takes.
constexpr size_t kMaxOperands = 8;

struct StmCloser {
    KEStm stm;
    ~StmCloser() {
        if (stm) KEStmClose(stm);
    }
};

void AppendStreamData(CosObj stream, KE_basic_string<char>* data) {
    if (CosObjGetType(stream) != kCosStream) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    StmCloser closer{CosStreamOpen(stream, COS_STREAM_DECODED)};
    char buffer[4096];
    for (;;) {
        const int32_t got = KEStmRead(buffer, 1, int32_t(sizeof buffer), closer.stm);
        if (got <= 0) break;
        data->append(buffer, size_t(got));
    }
    // Part of the data could not be decoded: what was read is not the whole.
    if (KEStmDecodeFailed(closer.stm)) PDEContentRaiseNotBuilt();
    // Content streams of an array are read as one: keep tokens apart.
    data->push_back('\n');
}

// The page's inherited "Resources": its own, else the nearest ancestor's.
CosObj InheritedResources(CosObj page) {
    const KEAtom resources = KEAtomFromString("Resources");
    const KEAtom parent = KEAtomFromString("Parent");
    CosObj node = page;
    for (int32_t depth = 0; depth < kMaxInheritance && CosObjGetType(node) == kCosDict; ++depth) {
        const CosObj value = CosDictGet(node, resources);
        if (!CosObjIsNull(value)) return value;
        node = CosDictGet(node, parent);
    }
    return CosNullObj();
}

class Reader {
public:
    Reader(_t_CosDoc* doc, CosObj resources) : doc_(doc), resources_(resources) {}

    void Read(const KE_basic_string<char>& data, const PDECountedPointer<_t_PDEContent>& top) {
        levels_.push_back(top);
        PDEContentTokens tokens(data.data(), data.size(), doc_);
        bool isOperator = false;
        KE_basic_string<char> op;
        CosObj value = CosNullObj();
        while (tokens.Next(&isOperator, &op, &value)) {
            if (!isOperator) {
                if (operands_.size() >= kMaxOperands) PDEContentRaiseNotBuilt();
                operands_.push_back(value);
                continue;
            }
            Operator(op);
            operands_.clear();
        }
        // A container never closed: the content is not what it seems.
        if (levels_.size() != 1 || !operands_.empty()) PDEContentRaiseNotBuilt();
    }

private:
    KEAtom Tag(size_t index) const {
        if (operands_.size() <= index || CosObjGetType(operands_[index]) != kCosName) PDEContentRaiseNotBuilt();
        return CosNameValue(operands_[index]);
    }

    // The property operand: an inline dictionary, or a name of the
    // resources' "Properties" (its value, null when it is not there).
    CosObj Properties(uint16_t* isInline) const {
        if (operands_.size() != 2) PDEContentRaiseNotBuilt();
        const CosObj operand = operands_[1];
        const CosType type = CosObjGetType(operand);
        if (type == kCosDict) {
            *isInline = 1;
            return operand;
        }
        if (type != kCosName) PDEContentRaiseNotBuilt();
        *isInline = 0;
        if (CosObjGetType(resources_) != kCosDict) return CosNullObj();
        const CosObj properties = CosDictGet(resources_, KEAtomFromString("Properties"));
        if (CosObjGetType(properties) != kCosDict) return CosNullObj();
        return CosDictGet(properties, CosNameValue(operand));
    }

    void Append(_t_PDEElement* elem) {
        const PDECountedPointer<_t_PDEElement> held(elem);
        _t_PDEContent* content = levels_.back().get();
        content->InsertElem(content->Count(), held);
    }

    void Begin(KEAtom tag, const CosObj* dict, uint16_t isInline) {
        if (levels_.size() > size_t(kMaxNesting)) PDEContentRaiseNotBuilt();
        const PDECountedPointer<_t_PDEContainer> container(new _t_PDEContainer(tag, dict, isInline));
        Append(container.get());
        PDECountedPointer<_t_PDEContent> inner;
        container->GetContent(&inner);
        if (!inner) {
            inner = PDECountedPointer<_t_PDEContent>(new _t_PDEContent);
            container->SetContent(inner);
        }
        levels_.push_back(inner);
    }

    void Operator(const KE_basic_string<char>& op) {
        uint16_t isInline = 0;
        if (op == "BMC") {
            if (operands_.size() != 1) PDEContentRaiseNotBuilt();
            Begin(Tag(0), nullptr, 0);
        } else if (op == "BDC") {
            const KEAtom tag = Tag(0);
            const CosObj dict = Properties(&isInline);
            Begin(tag, &dict, isInline);
        } else if (op == "EMC") {
            if (!operands_.empty() || levels_.size() < 2) PDEContentRaiseNotBuilt();
            levels_.pop_back();
        } else if (op == "MP") {
            if (operands_.size() != 1) PDEContentRaiseNotBuilt();
            Append(new _t_PDEPlace(Tag(0), nullptr, 0));
        } else if (op == "DP") {
            const KEAtom tag = Tag(0);
            const CosObj dict = Properties(&isInline);
            Append(new _t_PDEPlace(tag, &dict, isInline));
        } else {
            PDEContentRaiseNotBuilt();
        }
    }

    _t_CosDoc* doc_;
    CosObj resources_;
    KE_vector<CosObj> operands_;
    KE_vector<PDECountedPointer<_t_PDEContent>> levels_;
};

}  // namespace

void PDEContentParse(PDECountedPointer<_t_PDEContent>* out, CosObj contents, const CosObj* resources) {
    CosType type = CosObjGetType(contents);
    if (type != kCosNull && type != kCosDict && type != kCosArray && type != kCosStream)
        KERaiseFatal(KE_ERR_BAD_PARAMETER);
    CosObj res = resources ? *resources : CosNullObj();
    if (CosObjIsDocObj(contents) && CosObjIsNonNull(res) && CosObjIsDocObj(res) &&
        CosObjGetDocRecord(res) != CosObjGetDocRecord(contents))
        KERaiseFatal(KE_ERR_BAD_PARAMETER);
    if (type == kCosDict) {
        // A page: its contents with its (inherited) resources.
        if (CosObjIsNull(res)) res = InheritedResources(contents);
        contents = CosDictGet(contents, KEAtomFromString("Contents"));
        type = CosObjGetType(contents);
        if (type != kCosNull && type != kCosArray && type != kCosStream) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    }
    PDECountedPointer<_t_PDEContent> content(new _t_PDEContent);
    if (type != kCosNull) {
        KE_basic_string<char> data;
        if (type == kCosStream) {
            AppendStreamData(contents, &data);
        } else {
            const int32_t count = CosArrayLength(contents);
            for (int32_t i = 0; i < count; ++i) AppendStreamData(CosArrayGet(contents, i), &data);
        }
        Reader reader(CosObjGetDocRecord(contents), res);
        reader.Read(data, content);
    }
    *out = content;
}
