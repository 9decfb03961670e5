#include "cosfile/read/CosFileRepairScan.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cos/CosDoc.h"
#include "cos/CosStorage.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileRepair.h"
#include "cosfile/read/CosParseErrors.h"
#include "cosfile/read/CosParser.h"
#include "cosfile/read/StreamExtent.h"
#include "support/KEExceptions.h"
#include "support/KEMemFailures.h"

namespace {

// Whether a dictionary's /Type is the name given.
bool TypeIs(const Obj& dict, const char* name) {
    Obj type;
    return dict->Type() == kCosParseDict && static_cast<const DictObject*>(dict.get())->Find("Type", &type) &&
           type->Type() == kCosParseName && type->GetName().name && std::strcmp(type->GetName().name, name) == 0;
}

// A dictionary whose "Linearized" entry is a number no greater than 1.
bool IsLinearizationDict(const Obj& body) {
    if (body->Type() != kCosParseDict) return false;
    Obj value;
    if (!static_cast<const DictObject*>(body.get())->Find("Linearized", &value)) return false;
    if (value->Type() == kCosParseInteger) return value->GetInt64() <= 1;
    return value->Type() == kCosParseReal && value->GetReal() <= 1.0;
}

}  // namespace

CosRepairScan::CosRepairScan(CosFileContext* context, CosObjectIndex* index)
    : context_(context), index_(index), queue_(context->stream, context->Absolute(0)) {}

void CosRepairScan::Run() {
    bool first = true;
    for (;;) {
        bool more = true;
        const KEMemFailureWatch memory;
        const KEErrorCode code = KECatchRaise([&] { more = Pass(first); });
        first = false;
        if (code == 0) {
            if (!more) return;
            continue;
        }
        if (code == kCosErrKeepAsIs) KERaiseFatal(code);
        // Damage is passed over; a refused allocation is not damage, and
        // passing over what it cut short would lose objects.
        if (code == KE_ERR_NO_MEMORY || memory.Failed()) KERaiseFatal(KE_ERR_NO_MEMORY);
        // Past the first revision's end (the second of a linearized file)
        // only words that start no object are passed over: what follows is
        // an update, and a failure there ends the scan with what was found.
        if (startxrefCount_ > (linearized ? 1 : 0) && code != kCosErrUnexpectedWord) return;
        queue_.Clear();
        if (KECatchRaise([&] { CosLexSkipLine(context_->stream); }) != 0) return;
    }
}

bool CosRepairScan::Pass(bool first) {
    Token token;
    queue_.NextToken(&token, 1);
    if (token.kind == kCosTokenEnd) return false;
    if (token.kind == kCosTokenInteger) {
        Token second;
        queue_.NextToken(&second, 1);
        if (second.kind != kCosTokenInteger) {
            queue_.PushBack(std::move(second));
            return true;
        }
        Token third;
        queue_.NextToken(&third, 1);
        // Headers the parser refuses (number 0, out of range) are passed
        // over like any other token.
        if (third.IsWord("obj") && token.IsIntegerIn(1, 0x7FFFFFFF) && second.IsIntegerIn(0, 0xFFFF)) {
            queue_.PushBack(std::move(third));
            queue_.PushBack(std::move(second));
            queue_.PushBack(std::move(token));
            ParseObject(first);
            return true;
        }
        queue_.PushBack(std::move(third));
        queue_.PushBack(std::move(second));
        return true;
    }
    if (token.IsWord("xref")) {
        ReadTable();
    } else if (token.IsWord("trailer")) {
        ReadTrailer();
    } else if (token.IsWord("stream")) {
        // Data of an object that could not be read: its lines are no
        // tokens.
        queue_.Clear();
        context_->SkipToStreamEnd(context_->stream);
    } else if (token.IsWord("startxref")) {
        ++startxrefCount_;
    }
    return true;
}

void CosRepairScan::ParseObject(bool first) {
    Obj body;
    int64_t start = 0;
    int64_t end = 0;
    CosParseIndirectObject(&body, queue_, &start, &end);
    if (first && IsLinearizationDict(body)) linearized = true;
    const uint32_t n = body->objNum;
    // Numbers beyond what any file can hold are not recorded: they would
    // only make tables of millions of entries.
    const bool numbered = n != 0 && n <= kCosMaxObjNum;
    if (body->Type() == kCosParseStream) {
        end = StreamEnd(body);
        const Obj& dict = static_cast<const StreamObject*>(body.get())->dict;
        if (TypeIs(dict, "XRef"))
            TakeStreamTrailer(dict);
        else if (numbered && TypeIs(dict, "ObjStm"))
            objStms.push_back(FoundObjStm{n, body->generation, start});
    } else if (numbered && !index_ && TypeIs(body, "Catalog")) {
        catalogs.push_back(FoundCatalog{n, body->generation});
    }
    if (!numbered) return;
    if (index_)
        (*index_)[uint64_t(n) << 16 | body->generation] = start - context_->readStart;
    else
        Record(n, body->generation, start, end);
}

int64_t CosRepairScan::StreamEnd(const Obj& object) {
    const auto* stream = static_cast<const StreamObject*>(object.get());
    const int64_t dataStart = stream->dataStart;
    Obj length;
    int64_t declared = -1;
    if (static_cast<const DictObject*>(stream->dict.get())->Find("Length", &length) &&
        length->Type() == kCosParseInteger)
        declared = length->GetInt64();
    // The measure only reads forward from the data: the scan never goes
    // back before it, whatever the numbers say.
    bool corrected = false;
    const int64_t measured =
        CosMeasureStreamData(context_->stream.get(), dataStart, declared, context_->fileLength, &corrected);
    queue_.Seek(dataStart + measured);
    queue_.Clear();
    Token next;
    queue_.NextToken(&next, 1);
    if (next.IsWord("endstream")) queue_.NextToken(&next, 1);
    if (next.IsWord("endobj")) return next.end;
    const int64_t end = next.start;
    queue_.PushBack(std::move(next));
    return end;
}

void CosRepairScan::ReadTable() {
    // Indexing only: the lines are passed over like any other tokens.
    if (index_) return;
    for (;;) {
        Token first;
        queue_.NextToken(&first, 1);
        if (!first.IsIntegerIn(0, 0x7FFFFFFF)) {
            queue_.PushBack(std::move(first));
            return;
        }
        Token count;
        queue_.NextToken(&count, 1);
        if (!count.IsIntegerIn(0, 0x7FFFFFFF)) {
            queue_.PushBack(std::move(count));
            queue_.PushBack(std::move(first));
            return;
        }
        // Lines are read while they look like entry lines; the numbers
        // they name are noted one by one, so a header that promises more
        // lines than the file holds names no more objects than are there.
        for (int64_t i = 0; i < count.Int(); ++i) {
            Token offset;
            Token generation;
            Token kind;
            queue_.NextToken(&offset, 1);
            queue_.NextToken(&generation, 1);
            queue_.NextToken(&kind, 1);
            if (!offset.IsIntegerIn(0, 0x7FFFFFFF) || !generation.IsIntegerIn(0, 0xFFFF) ||
                !(kind.IsWord("n") || kind.IsWord("f"))) {
                queue_.PushBack(std::move(kind));
                queue_.PushBack(std::move(generation));
                queue_.PushBack(std::move(offset));
                break;
            }
            const int64_t n = first.Int() + i;
            if (n == 0 || n > int64_t(kCosMaxObjNum)) continue;
            context_->NoteObjNum(uint32_t(n), true);
            ApplyTableLine(uint32_t(n), uint16_t(generation.Int()), kind.IsWord("n"));
        }
    }
}

void CosRepairScan::ApplyTableLine(uint32_t n, uint16_t generation, bool inUse) {
    CosXrefEntry entry = context_->GetRawEntry(n);
    if (entry->IsInUse()) {
        // Only an older generation gives way to the table.
        if (entry->Generation() >= generation) return;
        DropEntryObject(n);
    }
    if (inUse)
        context_->SetEntryInUseNoOffset(n, generation);
    else
        context_->SetEntryFreeGen(n, generation);
}

void CosRepairScan::TakeTrailer(const Obj& dict) {
    previousTrailer = std::exchange(latestTrailer, dict);
    if (linearized && !firstTrailer.IsValid()) firstTrailer = dict;
}

void CosRepairScan::TakeStreamTrailer(const Obj& dict) {
    static const char* const kKeys[] = {"Size", "Root", "Info", "ID", "Encrypt"};
    Obj trailer(new DictObject(dict->position));
    auto* entries = static_cast<DictObject*>(trailer.get());
    for (const auto& [key, value] : static_cast<const DictObject*>(dict.get())->entries)
        for (const char* wanted : kKeys)
            if (key.text == wanted) {
                CosParseName copy = key;
                entries->Put(std::move(copy), value);
            }
    TakeTrailer(trailer);
}

void CosRepairScan::DropEntryObject(uint32_t n) {
    const CosObj old = context_->TakeEntryObj(n);
    if (!CosObjIsZero(old)) context_->doc->storage->Free(old);
}

void CosRepairScan::Record(uint32_t n, uint16_t generation, int64_t start, int64_t end) {
    context_->NoteObjNum(n, true);
    CosXrefEntry entry = context_->GetRawEntry(n);
    if (entry->IsPending()) context_->SetEntryInUseNoOffset(n, generation);
    if (entry->IsInUse()) {
        // An older generation found later does not replace a newer one.
        if (entry->Generation() > generation) return;
        if (entry->Generation() < generation) {
            DropEntryObject(n);
            context_->SetEntryInUseNoOffset(n, generation);
        }
    } else {
        if (entry->Generation() > generation) return;
        context_->SetEntryInUseNoOffset(n, generation);
    }
    const CosObj obj = context_->GetOrMakeObj(n, generation);
    context_->SetEntryScanned(obj, n, generation, start - context_->readStart, end - context_->readStart);
}
