// Marked content in written streams: points (MP, DP), the start of a
// tagged section (BMC, BDC) for containers and begin markers, its end
// (EMC), and property lists written inline in content syntax. Property
// lists come from files and from clients, so what they may hold is
// checked here: only direct values, nested to a bounded depth, and every
// name and string escaped by the operand writers so that nothing in a
// list can end it early or add an operator.
#include <exception>
#include <utility>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/KEErrors.h"
#include "pde/PDEMarkedContent.h"
#include "pde/content/PDEEmitState.h"
#include "pde/content/PDEResourceNames.h"
#include "pde/content/PEStmWrite.h"
#include "support/KEExceptions.h"

namespace {

// Decimal places of real numbers inside property lists.
constexpr int32_t kPropertyDecimals = 4;

// The entries of a dictionary in enumeration order, gathered before any
// is written so that nothing raises from inside the enumeration.
struct Entries {
    KE_vector<std::pair<CosObj, CosObj>> list;
    std::exception_ptr failure;
};

KEBool16 GatherEntry(CosObj key, CosObj value, void* data) {
    Entries* entries = static_cast<Entries*>(data);
    try {
        entries->list.emplace_back(key, value);
    } catch (...) {
        entries->failure = std::current_exception();
        return false;
    }
    return true;
}

// The name a non-inline property list is written under: its name among
// the resources, given now when the setup gave it none.
KEAtom PropertyName(_t_PDEEmitState* emit, _t_PDEElement* elem) {
    KEAtom name = PDEContentFindResourceName(emit->topContent.get(), elem);
    if (name == kKEAtomNone)
        name = PDEContentNameResource(emit->topContent.get(), elem, emit->doc, emit->resources);
    if (name == kKEAtomNone) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    return name;
}

// Tag, inline flag and dictionary of a marked element, and its resource
// name when the dictionary is named rather than written inline.
struct Marked {
    KEAtom tag = kKEAtomNone;
    KEBool16 isInline = 0;
    bool hasDict = false;
    CosObj dict = CosNullObj();
    KEAtom name = kKEAtomNone;
};

Marked ReadMarked(_t_PDEEmitState* emit, _t_PDEElement* elem) {
    PDEMarkedElement* marked = static_cast<PDEMarkedElement*>(elem);
    Marked m;
    m.tag = marked->tag;
    m.hasDict = marked->GetDict(&m.dict, &m.isInline);
    if (m.hasDict && !m.isInline) m.name = PropertyName(emit, elem);
    return m;
}

void RequireMarked(_t_PDEElement* elem) {
    if (!elem) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    const PDEType type = elem->GetType();
    if (type != kPDEPlace && type != kPDEBeginContainer && type != kPDEContainer) KERaiseFatal(KE_ERR_BAD_PARAMETER);
}

}  // namespace

void PDEEmitCosObj(PEStmRec* stream, CosObj obj, int32_t depth) {
    if (depth > kPDEEmitMaxDepth) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Content syntax has no object references.
    if (CosObjIsIndirect(obj)) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    switch (CosObjGetType(obj)) {
        case kCosNull: PEStmWriteCString(stream, "null "); break;
        case kCosInteger: PEStmWriteInt(stream, CosIntegerValue(obj)); break;
        // Written from double precision, so that any finite value stays
        // finite.
        case kCosReal: PEStmWriteReal(stream, kPropertyDecimals, CosRealValue(obj)); break;
        case kCosBoolean: PEStmWriteCString(stream, CosBooleanValue(obj) ? "true " : "false "); break;
        case kCosName: PEStmWriteNameSpace(stream, CosNameValue(obj)); break;
        case kCosString: {
            int32_t length = 0;
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(CosStringValue(obj, &length));
            if (CosStringIsHex(obj))
                PEStmWriteHexString(stream, bytes, length);
            else
                PEStmWriteLiteralString(stream, bytes, length, true);
            break;
        }
        case kCosDict: {
            Entries entries;
            CosObjEnum(obj, GatherEntry, &entries);
            if (entries.failure) std::rethrow_exception(entries.failure);
            PEStmWriteCString(stream, "<<");
            for (const auto& entry : entries.list) {
                if (CosObjGetType(entry.second) == kCosNull && !CosObjIsIndirect(entry.second)) continue;
                PEStmWriteNameSpace(stream, CosNameValue(entry.first));
                PDEEmitCosObj(stream, entry.second, depth + 1);
            }
            PEStmWriteCString(stream, ">>");
            break;
        }
        case kCosArray: {
            PEStmWriteByte(stream, '[');
            const int32_t count = CosArrayLength(obj);
            for (int32_t i = 0; i < count; ++i) PDEEmitCosObj(stream, CosArrayGet(obj, i), depth + 1);
            PEStmWriteByte(stream, ']');
            break;
        }
        default: KERaiseFatal(KE_ERR_BAD_PARAMETER);
    }
}

void _t_PDEEmitState::EmitPlace(_t_PDEPlace* place) {
    RequireMarked(place);
    const Marked m = ReadMarked(this, place);
    PEStmWriteNameSpace(out.get(), m.tag);
    if (!m.hasDict) {
        PEStmWriteCString(out.get(), "MP");
    } else {
        if (m.isInline)
            PDEEmitCosObj(out.get(), m.dict);
        else
            PEStmWriteNameSpace(out.get(), m.name);
        PEStmWriteCString(out.get(), "DP");
    }
    EndOperator();
}

void _t_PDEEmitState::EmitBeginContainer(_t_PDEElement* marker) {
    RequireMarked(marker);
    const Marked m = ReadMarked(this, marker);
    EmitBeginMarked(m.tag, m.isInline, m.hasDict, m.dict, m.name);
}

void _t_PDEEmitState::EmitContainerTag(_t_PDEElement* container) {
    RequireMarked(container);
    const Marked m = ReadMarked(this, container);
    EmitBeginMarked(m.tag, m.isInline, m.hasDict, m.dict, m.name);
}

void _t_PDEEmitState::EmitBeginMarked(KEAtom tag, bool isInline, bool hasDict, CosObj dict, KEAtom name) {
    PEStmWriteNameSpace(out.get(), tag);
    if (!hasDict) {
        PEStmWriteCString(out.get(), "BMC ");
    } else {
        if (isInline) {
            PDEEmitCosObj(out.get(), dict);
        } else {
            if (name == kKEAtomNone) KERaiseFatal(KE_ERR_BAD_PARAMETER);
            PEStmWriteNameSpace(out.get(), name);
        }
        PEStmWriteCString(out.get(), "BDC ");
    }
    EndOperator();
}

void _t_PDEEmitState::EmitEndMarked() {
    PEStmWriteCString(out.get(), "EMC ");
    EndOperator();
}
