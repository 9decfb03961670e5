// Fuzz target for the PDF tokenizer and the object parser: any input must
// end in tokens, objects or a raised error code, never in a crash, a hang
// or unbounded memory. Each input is read four ways: as tokens (comments
// returned and skipped), as a run of indirect objects, as a run of direct
// objects skipped without building them, and as inline image parameters.
#include <cstddef>
#include <cstdint>

#include "cos/CosDoc.h"
#include "cos/CosObjAPI.h"
#include "cos/CosTokenHelpers.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/CosToken.h"
#include "files/KEIOStm.h"
#include "fuzz/FuzzInit.h"
#include "support/KEExceptions.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr int kMaxSteps = 1 << 16;

KEIOStmPtr Reader(const uint8_t* data, size_t size) {
    KEIOStmPtr stream;
    KEIOStmNewMemoryReader(stream, data, int32_t(size), nullptr, nullptr);
    return stream;
}

void Tokens(const uint8_t* data, size_t size, int32_t mode) {
    KEIOStmPtr stream = Reader(data, size);
    KECatchRaise([&] {
        for (int step = 0; step < kMaxSteps; ++step) {
            CosToken token;
            CosLexReadToken(stream, mode, &token);
            if (token.kind == kCosTokenEnd) return;
        }
    });
}

void IndirectObjects(const uint8_t* data, size_t size) {
    KEIOStmPtr stream = Reader(data, size);
    TokenQueue queue(stream);
    KECatchRaise([&] {
        for (int step = 0; step < kMaxSteps; ++step) {
            Obj obj;
            int64_t header = 0;
            int64_t end = 0;
            CosParseIndirectObject(&obj, queue, &header, &end);
            if (obj->Type() == kCosParseStream) {
                // Read on after the data as a reader of the file would.
                Obj length = obj->StreamDict().DictGetByName("Length");
                if (length->Type() == kCosParseInteger && length.GetInt64() >= 0)
                    queue.Seek(static_cast<StreamObject*>(obj.get())->dataStart + length.GetInt64());
                Token token;
                queue.NextToken(&token, 1);
                if (!token.IsWord("endstream")) return;
                queue.NextToken(&token, 1);
            }
        }
    });
}

void SkippedObjects(const uint8_t* data, size_t size) {
    KEIOStmPtr stream = Reader(data, size);
    TokenQueue queue(stream);
    KECatchRaise([&] {
        for (int step = 0; step < kMaxSteps; ++step) queue.SkipDirectObject();
    });
}

void DirectObjects(const uint8_t* data, size_t size) {
    KEIOStmPtr stream = Reader(data, size);
    TokenQueue queue(stream);
    KECatchRaise([&] {
        for (int step = 0; step < kMaxSteps; ++step) {
            Obj obj;
            CosParseDirectObject(&obj, queue, 1);
        }
    });
}

void InlineImage(CosDoc doc, const uint8_t* data, size_t size) {
    KEIOStmPtr stream = Reader(data, size);
    CosObj dict = CosNullObj();
    KECatchRaise([&] { dict = CosParseInlineImage(CosDocCheck(doc), stream); });
    if (!CosObjIsZero(dict)) KECatchRaise([&] { CosObjDestroy(dict); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool initialised = FuzzLibraryReady();
    // The document keeps what inline images register with it (names
    // without atoms) until it closes, so a fresh one comes now and then.
    static CosDoc doc = nullptr;
    static uint32_t uses = 0;
    if (!initialised) return 0;
    if (doc && ++uses % 1024 == 0) {
        KECatchRaise([&] { CosDocClose(doc); });
        doc = nullptr;
    }
    if (!doc) KECatchRaise([&] { doc = CosDocCreate(0); });
    if (size > kMaxInput) return 0;
    if (size == 0) data = reinterpret_cast<const uint8_t*>("");
    Tokens(data, size, 0);
    Tokens(data, size, 1);
    IndirectObjects(data, size);
    SkippedObjects(data, size);
    DirectObjects(data, size);
    if (doc) InlineImage(doc, data, size);
    return 0;
}
