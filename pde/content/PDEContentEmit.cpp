// The content writer of this layer as far as it goes today: marked content
// (containers, begin and end markers, points) and groups. Property lists
// are written inline or named in the new Resources' "Properties"; any other
// element is refused, so nothing is ever written without part of its page.
#include "pde/PDEClip.h"
#include "pde/content/PDEContentEmit.h"

#include <cstdio>

#include "cos/CosContainers.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "files/KEIOStm.h"
#include "files/KEStm.h"
#include "include/KEErrors.h"
#include "pde/PDECosCopy.h"
#include "pde/PDEGroup.h"
#include "pde/PDEMarkedContent.h"
#include "pde/content/PDEContentParse.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"

namespace {

// Deeper nesting of containers, groups or inline values is refused.
constexpr int32_t kMaxDepth = 256;

// Tells which bytes Name may write as they are. '#' is excluded because it starts an escape, and
// the delimiters and the space because they would end the name.
bool IsRegular(unsigned char c) noexcept {
    return c > 0x20 && c < 0x7F && c != '#' && c != '(' && c != ')' && c != '<' && c != '>' && c != '[' &&
           c != ']' && c != '{' && c != '}' && c != '/' && c != '%';
}

// Builds the stream's text in out and, along the way, adds the property lists it names to the
// resources. One Writer serves one write: names_ and properties_ carry over from element to
// element, which keeps the MC numbers unique. Each piece ends in a space or a line feed, so pieces
// can be appended without a separator.
class Writer {
public:
    Writer(_t_CosDoc* target, CosObj resources) : target_(target), resources_(resources) {}

    // Recurses through Element: a container or group brings its inner content back here one level
    // deeper. Depths 0 to 256 are accepted, 257 raises.
    void Elements(_t_PDEContent* content, int32_t depth) {
        if (!content) return;
        if (depth > kMaxDepth) PDEContentRaiseNotBuilt();
        const int32_t count = content->Count();
        for (int32_t i = 0; i < count; ++i) Element(content->elements[size_t(i)].get(), depth);
    }

    KE_basic_string<char> out;

private:
    // Bytes that IsRegular refuses become '#' and two hex digits: the name "A B" is written as
    // "/A#20B ", which PDEContentTokens::ReadName turns back into "A B".
    void Name(KEAtom atom) {
        const char* text = KEAtomGetString(atom);
        if (!text) PDEContentRaiseNotBuilt();
        out.push_back('/');
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
            if (IsRegular(*p)) {
                out.push_back(char(*p));
            } else {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "#%02X", *p);
                out.append(escaped, 3);
            }
        }
        out.push_back(' ');
    }

    // Called by CosObjEnum for each entry of a dictionary. The callback is given no depth, so
    // Value leaves it in valueDepth_ beforehand. Null values are left out, since in PDF a null
    // entry means the same as an absent one.
    static KEBool16 DictEntry(CosObj key, CosObj value, void* data) {
        Writer* self = static_cast<Writer*>(data);
        if (CosObjIsNull(value)) return true;
        self->Name(CosNameValue(key));
        self->Value(value, self->valueDepth_);
        return true;
    }

    // A direct value as content-stream syntax.
    void Value(CosObj value, int32_t depth) {
        if (depth > kMaxDepth) PDEContentRaiseNotBuilt();
        // An indirect object cannot stand inside a content stream.
        if (CosObjIsIndirect(value)) PDEContentRaiseNotBuilt();
        char number[64];
        switch (CosObjGetType(value)) {
            case kCosNull: out.append("null "); break;
            case kCosBoolean: out.append(CosBooleanValue(value) ? "true " : "false "); break;
            case kCosInteger:
                std::snprintf(number, sizeof number, "%d ", int(CosIntegerValue(value)));
                out.append(number);
                break;
            case kCosReal:
                // Fixed notation, because PDF numbers have no exponent form: 0.5 is written as
                // 0.50000.
                std::snprintf(number, sizeof number, "%.5f ", CosRealValue(value));
                out.append(number);
                break;
            case kCosName: Name(CosNameValue(value)); break;
            case kCosString: {
                int32_t length = 0;
                const char* bytes = CosStringValue(value, &length);
                out.push_back('<');
                for (int32_t i = 0; i < length; ++i) {
                    // The cast stops sign extension where char is signed: the byte E9 would
                    // otherwise print as FFFFFFE9, and the two digits kept would be FF. The hex
                    // form also needs no escapes for parentheses or backslashes.
                    std::snprintf(number, sizeof number, "%02X", static_cast<unsigned char>(bytes[i]));
                    out.append(number, 2);
                }
                out.append("> ");
                break;
            }
            case kCosArray: {
                out.append("[ ");
                const int32_t count = CosArrayLength(value);
                // Nulls are written here, unlike in dictionaries, because leaving one out would
                // move the elements after it.
                for (int32_t i = 0; i < count; ++i) Value(CosArrayGet(value, i), depth + 1);
                out.append("] ");
                break;
            }
            case kCosDict: {
                out.append("<< ");
                // Saved because an entry can itself be a dictionary: the outer one at depth 0 sets
                // 1, a nested one sets 2 and then puts back 1 for the outer one's remaining
                // entries.
                const int32_t saved = valueDepth_;
                valueDepth_ = depth + 1;
                CosObjEnum(value, &Writer::DictEntry, this);
                valueDepth_ = saved;
                out.append(">> ");
                break;
            }
            default: PDEContentRaiseNotBuilt();
        }
    }

    // The name of a property list in the new Resources' "Properties": one
    // name per distinct object, numbered in order of first use.
    KEAtom PropertyName(_t_PDEElement* elem) {
        const CosObj value = elem->GetCosObjForDoc(target_);
        for (const auto& named : names_)
            if (CosObjEqual(named.first, value)) return named.second;
        // A direct dictionary belongs where it stands (in resources the
        // page is about to drop): the new resources name a copy of it.
        const CosObj stored = CosObjIsIndirect(value) ? value : PDECosObjCopyToDoc(target_, value, true);
        // Made on first need, so content without named property lists gets no "Properties" entry.
        if (CosObjIsNull(properties_)) {
            properties_ = CosNewDict(target_, false, 4);
            CosDictPut(resources_, KEAtomFromString("Properties"), properties_);
        }
        char text[32];
        // The size is taken before the new record is added, so the first list is MC0 and the next
        // MC1.
        std::snprintf(text, sizeof text, "MC%u", unsigned(names_.size()));
        const KEAtom name = KEAtomFromString(text);
        CosDictPut(properties_, name, stored);
        // The element's own object is recorded, not the copy, because the search above compares
        // with what GetCosObjForDoc returns.
        names_.push_back({value, name});
        return name;
    }

    // tag, then "BMC"/"MP", or the property list and "BDC"/"DP".
    void Marked(PDEMarkedElement* elem, const char* bare, const char* withDict) {
        // For the tag Span the line reads "/Span BMC" without a property list, "/Span << /MCID 0
        // >> BDC" with an inline one and "/Span /MC0 BDC" with a named one.
        Name(elem->tag);
        CosObj dict = CosNullObj();
        KEBool16 isInline = 0;
        if (!elem->GetDict(&dict, &isInline)) {
            out.append(bare);
        } else {
            if (isInline)
                Value(dict, 0);
            else
                Name(PropertyName(elem));
            out.append(withDict);
        }
        out.push_back('\n');
    }

    void Element(_t_PDEElement* elem, int32_t depth) {
        if (!elem) return;
        switch (elem->GetType()) {
            case kPDEPlace: Marked(static_cast<PDEMarkedElement*>(elem), "MP", "DP"); break;
            case kPDEBeginContainer: Marked(static_cast<PDEMarkedElement*>(elem), "BMC", "BDC"); break;
            case kPDEEndContainer: out.append("EMC\n"); break;
            case kPDEBeginGroup:
            case kPDEEndGroup: break;
            case kPDEContainer: {
                Marked(static_cast<PDEMarkedElement*>(elem), "BMC", "BDC");
                PDECountedPointer<_t_PDEContent> inner;
                elem->GetContent(&inner);
                // An error in the inner content ends the whole write before any stream is made, so
                // a container opened by Marked cannot reach the document without its "EMC".
                Elements(inner.get(), depth + 1);
                out.append("EMC\n");
                break;
            }
            // A group adds no operators: its elements are written as if they stood directly in the
            // outer content.
            case kPDEGroup: {
                PDECountedPointer<_t_PDEContent> inner;
                elem->GetContent(&inner);
                Elements(inner.get(), depth + 1);
                break;
            }
            default: PDEContentRaiseNotBuilt();
        }
    }

    _t_CosDoc* target_;
    CosObj resources_;
    CosObj properties_ = CosNullObj();
    int32_t valueDepth_ = 0;
    KE_vector<std::pair<CosObj, KEAtom>> names_;
};

// Closes the reader on leaving the scope, also when making the stream raises.
struct StmCloser {
    KEStm stm;
    ~StmCloser() {
        if (stm) KEStmClose(stm);
    }
};

// The stream dictionary's "Filter" and "DecodeParms" for the filters.
void PutFilters(_t_CosDoc* target, CosObj dict, const PDEFilterArray* filters, CosObj* encodeParms) {
    *encodeParms = CosNullObj();
    if (!filters || filters->count == 0) return;
    const uint32_t count = filters->count;
    if (count > 4) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    bool anyParms = false;
    // One non-null parameter of either kind is enough to write the whole set, nulls included.
    for (uint32_t i = 0; i < count; ++i)
        anyParms = anyParms || CosObjIsNonNull(filters->spec[i].decodeParms) ||
                   CosObjIsNonNull(filters->spec[i].encodeParms);
    // PDF accepts a plain name as well as an array for "Filter"; a single filter takes the short
    // form.
    if (count == 1) {
        CosDictPut(dict, KEAtomFromString("Filter"), CosNewName(target, false, filters->spec[0].name));
        if (anyParms) {
            CosDictPut(dict, KEAtomFromString("DecodeParms"), filters->spec[0].decodeParms);
            *encodeParms = filters->spec[0].encodeParms;
        }
        return;
    }
    const CosObj names = CosNewArray(target, false, int32_t(count));
    for (uint32_t i = 0; i < count; ++i)
        CosArrayInsert(names, int32_t(i), CosNewName(target, false, filters->spec[i].name));
    CosDictPut(dict, KEAtomFromString("Filter"), names);
    if (anyParms) {
        const CosObj decode = CosNewArray(target, false, int32_t(count));
        const CosObj encode = CosNewArray(target, false, int32_t(count));
        for (uint32_t i = 0; i < count; ++i) {
            // Each parameter goes in at the index of its filter's name, even when it is null;
            // skipping one would pair the later parameters with the wrong filters.
            CosArrayInsert(decode, int32_t(i), filters->spec[i].decodeParms);
            CosArrayInsert(encode, int32_t(i), filters->spec[i].encodeParms);
        }
        CosDictPut(dict, KEAtomFromString("DecodeParms"), decode);
        *encodeParms = encode;
    }
}

}  // namespace

void PDEContentEmitStream(_t_PDEContent* content, PDEEmitFlags flags, const PDEContentAttrs*, uint32_t,
                          _t_CosDoc* target, const PDEFilterArray* filters, CosObj* stream, CosObj* resources) {
    if (!content || !target || !stream || !resources) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    content->precision = (flags & 0x200) ? 5 : 3;
    const CosObj newResources = CosNewDict(target, false, 2);
    Writer writer(target, newResources);
    writer.Elements(content, 0);
    PDEWriteDefaultColorSpaces(content, newResources);
    // The size is passed on as int32_t, so a larger text could turn negative in the cast.
    if (writer.out.size() > 0x7FFFFFF0u) KERaiseFatal(KE_ERR_NO_MEMORY);
    const CosObj dict = CosNewDict(target, false, 3);
    CosObj encodeParms = CosNullObj();
    PutFilters(target, dict, filters, &encodeParms);
    // Declared after writer and therefore destroyed before it: the reader is closed while the
    // bytes it reads still exist. The outputs are assigned only from here on, so an earlier error
    // leaves the caller's values as they were.
    StmCloser source{KEStmNewMemoryReader(writer.out.data(), int32_t(writer.out.size()))};
    *stream = CosNewStream(CosDocHandle(target), true, source.stm, 0, true, dict, encodeParms, -1);
    *resources = newResources;
}
