// Helpers of the serializer tests: writing an object into memory, and
// reading written bytes back through the library's own parser to compare
// them with the object they came from.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjectRec.h"
#include "cos/CosScalars.h"
#include "cos/CosStorage.h"
#include "cos/DictBody.h"
#include "cos/ObjMaster.h"
#include "cos/StreamBody.h"
#include "cos/StringBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/ParseTree.h"
#include "cosfile/read/TokenQueue.h"
#include "cosfile/save/CosWriteObject.h"
#include "files/KEIOStmFormat.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/files/MemoryOutStream.h"

namespace serializetest {

// obj written for context into memory.
inline std::string Write(CosFileContext* context, CosObj obj, bool frame, uint16_t* pending = nullptr) {
    // A caller that passes no flag starts with nothing pending and does not learn what the write
    // left behind. Passing one carries the separator state from write to write.
    uint16_t flag = 0;
    if (!pending) pending = &flag;
    KEIOStmPtr out = memout::New();
    CosWriteIndirectObject(context, obj, out, nullptr, pending, frame);
    return memout::Bytes(out);
}

// Digits are a parameter so that an original and its reread value can be formatted alike and
// compared as text.
inline std::string RealText(uint32_t digits, double value) {
    char text[kKERealTextSize];
    KEFormatRealPositional(text, digits, value);
    return text;
}

// Compare uses these bytes both as the expected data and, through their count, to find where
// "endstream" must begin in the output.
inline std::string RawData(CosObj stream) {
    KEIOStmPtr data;
    return syntaxtest::ReadAll(CosStreamOpenStm(data, stream, kCosStreamOwnRawDecrypted));
}

// Compares a parsed value with the Cos value it was written from; bytes is
// the whole output (for stream data). Adds failures naming where.
class Comparer {
public:
    Comparer(CosFileContext* context, const std::string& bytes) : context_(context), bytes_(bytes) {}

    // With top set, value is compared by content even though its handle is indirect. Below that,
    // an indirect value is compared as a reference and not followed, so cycles such as a page and
    // its parent cannot recurse forever.
    void Compare(CosObj value, const Obj& parsed, const std::string& where, bool top) {
        // After the sixth failure the rest is skipped, so one early mismatch does not flood the
        // log.
        if (failures_ > 5) return;
        if (!top && CosHandleIsIndirect(value) && Missing(value)) {
            // A reference to an object that does not exist is written as null.
            Expect(parsed->Type() == kCosParseNull, where + ": missing object written as null");
            return;
        }
        if (!top && CosHandleIsIndirect(value)) {
            uint32_t number = 0;
            uint32_t generation = 0;
            // The expected number is the one the target context gives the object, the same lookup
            // the round trip uses for the header.
            CosTargetObjNumAndGen(context_, value, &number, &generation);
            Expect(parsed->Type() == kCosParseReference && parsed->objNum == number &&
                       parsed->generation == generation,
                   where + ": reference");
            return;
        }
        CosObjectRec rec;
        const CosType type = rec.Set(value, kCosAnyType);
        if (type == kCosStream) {
            // The cast below relies on this check, so a mismatch ends the comparison.
            if (!Expect(parsed->Type() == kCosParseStream, where + ": stream")) return;
            auto* stream = static_cast<StreamObject*>(parsed.get());
            // The dictionary belongs to the stream itself and is never written as a reference,
            // hence top.
            Compare(CosStreamDict(value), stream->dict, where + " dict", true);
            const std::string raw = RawData(value);
            // The parser read bytes_ from its beginning, so dataStart is also an index into it.
            const std::string written = bytes_.substr(size_t(stream->dataStart), raw.size());
            Expect(written == raw, where + ": stream data");
            // Ten characters are compared, the line feed and the nine of "endstream", so data
            // longer than expected fails here even if its beginning matched.
            Expect(bytes_.compare(size_t(stream->dataStart) + raw.size(), 10, "\nendstream") == 0,
                   where + ": endstream after the data");
            return;
        }
        // The types of the parser and of Cos objects are compared by number, and the casts in the
        // cases below depend on the match.
        if (!Expect(int32_t(parsed->Type()) == type, where + ": type " + std::to_string(type) + " read as " +
                                                         std::to_string(int32_t(parsed->Type()))))
            return;
        switch (type) {
            case kCosInteger:
                Expect(parsed->GetInt64() == rec.GetInt64(), where + ": integer");
                break;
            case kCosReal: {
                // The written text, read back, writes the same text again.
                const std::string text = RealText(rec.GetDigits(), rec.GetReal());
                // Decimal text may not bring back the identical double, so equality is asked only
                // at the precision that was written.
                Expect(RealText(rec.GetDigits(), parsed->GetReal()) == text, where + ": real " + text);
                break;
            }
            case kCosBoolean:
                Expect(parsed->GetBoolean() == rec.GetBool(), where + ": boolean");
                break;
            case kCosName: {
                const char* text = CosNameTextOrNull(value);
                Expect(text && static_cast<NameObject*>(parsed.get())->name.text == text, where + ": name");
                break;
            }
            case kCosString: {
                int32_t length = 0;
                // The length comes with the bytes, so zero bytes inside the string are compared
                // too.
                const char* b = rec.GetMaster()->GetStringBody()->GetBytes(&length);
                Expect(parsed->GetString() == KE_basic_string<char>(b, size_t(length)), where + ": string");
                break;
            }
            case kCosArray: {
                const int32_t n = CosArrayLength(value);
                // Stopping here keeps the loop from asking for elements the parsed array does not
                // have.
                if (!Expect(int32_t(parsed->Count()) == n, where + ": array length")) return;
                for (int32_t i = 0; i < n; ++i)
                    Compare(CosArrayGet(value, i), parsed->ArrayGet(uint32_t(i)), where + "[" + std::to_string(i) + "]",
                            false);
                break;
            }
            case kCosDict: {
                const auto& entries = rec.GetMaster()->GetDictBody()->Entries();
                auto* dict = static_cast<DictObject*>(parsed.get());
                size_t present = 0;
                // Entries that refer to missing objects are left out of the count: three entries
                // with one such reference must read back as two.
                for (const auto& [key, v] : entries) present += Missing(v) ? 0 : 1;
                Expect(dict->Count() == present, where + ": dictionary size");
                // The sizes match and each expected key is looked up, so together the checks also
                // catch a key that should not be there.
                for (const auto& [key, v] : entries) {
                    // A null value reads as no entry.
                    if (Missing(v)) continue;
                    Obj found;
                    // Moves on to the next key, so one lost entry does not hide faults in the
                    // others.
                    if (!Expect(dict->Find(key.name, &found), where + ": key " + key.name)) continue;
                    Compare(v, found, where + "/" + key.name, false);
                }
                break;
            }
            default:
                break;
        }
    }
    int failures() const { return failures_; }

private:
    // Only an indirect value can be missing; a direct one is held in its container.
    bool Missing(CosObj value) const {
        return CosHandleIsIndirect(value) && context_->doc->storage->IsMissingIndirect(value);
    }
    // Records a failure without ending the test and returns the condition, so a caller can stop
    // where later steps depend on it.
    bool Expect(bool ok, const std::string& what) {
        if (!ok) {
            ++failures_;
            ADD_FAILURE() << what;
        }
        return ok;
    }

    CosFileContext* context_;
    // Held by reference, so the string must outlive the comparer.
    const std::string& bytes_;
    int failures_ = 0;
};

// Writes the indirect object obj with its frame, parses it back and
// compares; the number of failures.
inline int RoundTrip(CosFileContext* context, CosObj obj, const std::string& where) {
    // The bytes stay in a local because the reader, the comparer and the failure messages all draw
    // on them.
    const std::string bytes = Write(context, obj, true);
    uint32_t number = 0;
    uint32_t generation = 0;
    CosTargetObjNumAndGen(context, obj, &number, &generation);
    Obj parsed;
    KEIOStmPtr reader = syntaxtest::Reader(bytes);
    int64_t end = 0;
    // A parse error is caught and reported with the start of the output, so a caller going through
    // many objects can carry on.
    const KEErrorCode code = KECatchRaise([&] {
        TokenQueue queue(reader);
        CosParseIndirectObject(&parsed, queue, nullptr, &end);
    });
    if (code) {
        ADD_FAILURE() << where << ": written object does not parse (" << std::hex << code << "): "
                      << bytes.substr(0, 300);
        return 1;
    }
    Comparer comparer(context, bytes);
    // A wrong header ends the check at once, as the content may then belong to another object.
    if (parsed->objNum != number || parsed->generation != generation) {
        ADD_FAILURE() << where << ": header";
        return 1;
    }
    // The object is indirect, so without top it would be compared as a mere reference.
    comparer.Compare(obj, parsed, where, true);
    if (comparer.failures()) ADD_FAILURE() << bytes.substr(0, 500);
    return comparer.failures();
}

}  // namespace serializetest
