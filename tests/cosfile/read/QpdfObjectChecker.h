// Compares a Cos object of a document read from a file with qpdf's
// --json=2 form of the same object: types, numbers, names, string bytes,
// arrays and dictionary keys in depth; references below the top by object
// number. Mismatches are collected (the first 20).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cosfile/read/CosFileContext.h"
#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfOracle.h"

namespace qpdf_oracle {

using minijson::Value;

struct QpdfObjectChecker {
    CosFileContext* context;
    int values = 0;
    std::vector<std::string> mismatches;
    // Text strings this side cannot show as text count as mismatches
    // (except marked strings that are not well formed).
    bool strictText = false;

    void Mismatch(const std::string& where, const std::string& what) {
        if (mismatches.size() < 20) mismatches.push_back(where + ": " + what);
    }

    void Compare(CosObj ours, const Value& theirs, const std::string& where, bool top) {
        ++values;
        const CosType type = CosObjGetType(ours);
        // A reference below the top is compared by object number only.
        if (!top && CosObjIsIndirect(ours)) {
            uint32_t number = 0;
            context->FindEntryForHandle(ours, &number);
            const std::string text = std::to_string(number) + " ";
            if (theirs.kind != Value::kString || theirs.text.compare(0, text.size(), text) != 0 ||
                theirs.text.back() != 'R')
                Mismatch(where, "reference to " + text + "vs " + theirs.text);
            return;
        }
        switch (theirs.kind) {
            case Value::kNull:
                if (type != kCosNull) Mismatch(where, "null expected, type " + std::to_string(type));
                return;
            case Value::kBool:
                if (type != kCosBoolean || (CosBooleanValue(ours) != 0) != theirs.boolean) Mismatch(where, "boolean");
                return;
            case Value::kNumber:
                if (theirs.text.find_first_of(".eE") == std::string::npos) {
                    if (type != kCosInteger || CosInteger64Value(ours) != std::stoll(theirs.text))
                        Mismatch(where, "integer " + theirs.text);
                } else {
                    const double expected = std::strtod(theirs.text.c_str(), nullptr);
                    if (type != kCosReal || std::fabs(CosRealValue(ours) - expected) > 1e-6 * std::fmax(1.0, std::fabs(expected)))
                        Mismatch(where, "real " + theirs.text);
                }
                return;
            case Value::kString:
                CompareText(ours, type, theirs.text, where);
                return;
            case Value::kArray: {
                if (type != kCosArray || CosArrayLength(ours) != int32_t(theirs.items.size())) {
                    Mismatch(where, "array");
                    return;
                }
                for (size_t i = 0; i < theirs.items.size(); ++i)
                    Compare(CosArrayGet(ours, int32_t(i)), theirs.items[i], where + "[" + std::to_string(i) + "]", false);
                return;
            }
            case Value::kObject: {
                if (type != kCosDict) {
                    Mismatch(where, "dictionary expected, type " + std::to_string(type));
                    return;
                }
                std::set<std::string> keys;
                CosObjEnum(ours, [](CosObj key, CosObj, void* data) -> KEBool16 {
                    const char* text = CosNameTextOrNull(key);
                    static_cast<std::set<std::string>*>(data)->insert(text ? text : "");
                    return 1;
                }, &keys);
                std::set<std::string> expected;
                for (const auto& [key, value] : theirs.members)
                    if (value.kind != Value::kNull) expected.insert(key.substr(1));
                if (keys != expected) Mismatch(where, "dictionary keys");
                for (const auto& [key, value] : theirs.members)
                    if (value.kind != Value::kNull && key.find('#') == std::string::npos)
                        Compare(CosDictGetByString(ours, key.substr(1).c_str()), value, where + key, false);
                return;
            }
        }
    }

    void CompareText(CosObj ours, CosType type, const std::string& text, const std::string& where) {
        if (!text.empty() && text[0] == '/') {
            const char* name = type == kCosName ? CosNameTextOrNull(ours) : nullptr;
            if (!name || (text.find('#') == std::string::npos && text.substr(1) != name))
                Mismatch(where, "name " + text);
            return;
        }
        if (text.size() >= 2 && (text.compare(0, 2, "u:") == 0 || text.compare(0, 2, "b:") == 0)) {
            if (type != kCosString) {
                Mismatch(where, "string expected");
                return;
            }
            int32_t length = 0;
            const char* data = CosStringValue(ours, &length);
            const std::string bytes(data, size_t(length));
            std::string asText;
            // A marked string that is not well formed (random bytes of an
            // encryption dictionary may start with a mark) has no text to
            // compare.
            if (text[0] == 'b' ? Hex(bytes) != text.substr(2)
                               : StringAsText(bytes, &asText) ? asText != text.substr(2)
                                                              : strictText && !HasUnicodeMark(bytes))
                Mismatch(where, "string " + text);
            return;
        }
        // "N G R" for an object with nothing behind it.
        if (type != kCosNull) Mismatch(where, "reference " + text);
    }
};

}  // namespace qpdf_oracle
