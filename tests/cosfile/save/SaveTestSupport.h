// Shared pieces of the save tests: a document opened from PDF text, a
// destination file in the RAM file system, a save target over it with a
// saver attached, and a tiny object writer of the tests' own (enough for
// the dictionaries, arrays and streams the section writers make).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/save/CosSaveTarget.h"
#include "cosfile/save/SaverRec.h"
#include "files/KEFileAPI.h"
#include "files/KEPathClasses.h"
#include "files/KERamFileSysLink.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/PdfBuilder.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace savetest {

// Writes a value as PDF text with the numbers objects have in target.
inline void MiniWriteValue(CosFileContext* target, CosObj obj, std::string& out, bool top);

struct MiniEnum {
    CosFileContext* target;
    std::string* out;
};

inline KEBool16 MiniDictEntry(CosObj key, CosObj value, void* data) {
    auto* e = static_cast<MiniEnum*>(data);
    *e->out += "/";
    *e->out += CosNameTextOrNull(key);
    *e->out += " ";
    MiniWriteValue(e->target, value, *e->out, false);
    *e->out += " ";
    return 1;
}

inline void MiniWriteValue(CosFileContext* target, CosObj obj, std::string& out, bool top) {
    if (!top && CosHandleIsIndirect(obj)) {
        CosXrefEntry entry = target->BindObject(obj);
        out += std::to_string(entry.Number()) + " " + std::to_string(entry->Generation()) + " R";
        return;
    }
    switch (CosObjGetType(obj)) {
        case kCosInteger:
            out += std::to_string(CosInteger64Value(obj));
            break;
        case kCosBoolean:
            out += CosBooleanValue(obj) ? "true" : "false";
            break;
        case kCosReal: {
            char text[64];
            std::snprintf(text, sizeof text, "%.10g", CosRealValue(obj));
            out += text;
            if (!std::strpbrk(text, ".eEni")) out += ".0";
            break;
        }
        case kCosName:
            out += "/";
            out += CosNameTextOrNull(obj);
            break;
        case kCosString: {
            int32_t length = 0;
            const char* bytes = CosStringValue(obj, &length);
            static const char* digits = "0123456789ABCDEF";
            out += "<";
            for (int32_t i = 0; i < length; ++i) {
                out += digits[uint8_t(bytes[i]) >> 4];
                out += digits[uint8_t(bytes[i]) & 15];
            }
            out += ">";
            break;
        }
        case kCosArray:
            out += "[";
            for (int32_t i = 0; i < CosArrayLength(obj); ++i) {
                MiniWriteValue(target, CosArrayGet(obj, i), out, false);
                out += " ";
            }
            out += "]";
            break;
        case kCosDict: {
            out += "<< ";
            MiniEnum e{target, &out};
            CosObjEnum(obj, MiniDictEntry, &e);
            out += ">>";
            break;
        }
        case kCosStream: {
            MiniWriteValue(target, CosStreamDict(obj), out, true);
            out += "\nstream\n";
            KEIOStmPtr data;
            CosStreamOpenStm(data, obj, kCosStreamRaw);
            char buffer[4096];
            for (;;) {
                data->Read(buffer, sizeof buffer);
                const int32_t got = data->GetLastCount();
                if (got <= 0) break;
                out.append(buffer, size_t(got));
            }
            out += "\nendstream";
            break;
        }
        default:
            out += "null";
            break;
    }
}

// A saver whose objects are written by the tests' own writer.
class MiniSaver : public SaverRec {
public:
    using SaverRec::SaverRec;
    void WriteObject(const KEIOStmPtr& out, CosXrefEntry entry) override {
        const CosObj obj = entry->BoundObj();
        std::string text = std::to_string(entry.Number()) + " " + std::to_string(entry->Generation()) + " obj\n";
        MiniWriteValue(target, obj, text, true);
        text += "\nendobj\n";
        const int64_t start = out->Tell();
        out->Write(text.data(), int32_t(text.size()));
        entry.SetLocation(uint64_t(start), uint64_t(out->Tell()), CosNullObj(), 0);
        SetDisposition(obj, kDispWritten);
        ++written;
    }
    int written = 0;
};

// A document opened from PDF text, and a target writing a RAM file.
class SaveTest : public LibraryTest {
protected:
    void TearDown() override {
        EndTarget();
        if (doc_) CosDocFree(doc_);
        doc_ = nullptr;
        LibraryTest::TearDown();
    }

    void Open(const std::string& text) {
        text_ = text;
        ASSERT_EQ(0, KECatchRaise([&] { doc_ = CosDocOpenFromStream(syntaxtest::Reader(text_)); }));
    }
    // A document of count objects "<< /K i >>" (object 1 the catalog).
    void OpenObjects(int count) {
        pdftest::PdfBuilder builder;
        builder.bodies.push_back("<< /Type /Catalog >>");
        for (int i = 2; i <= count; ++i) builder.bodies.push_back("<< /K " + std::to_string(i) + " >>");
        Open(builder.Build());
    }
    CosFileContext* Source() const { return doc_->fileContext; }

    // A target of the kind over a new RAM file (read-only: writes fail).
    // The file holds content to start with.
    void StartTarget(CosFileContext* (*make)(CosFileContext*, KEFile), bool readOnly = false,
                     const std::string& content = std::string()) {
        path_ = tams::ke::TempPathName(KERamFileSysGet(), tams::ke::PathName());
        {
            tams::ke::File create = tams::ke::File::FromPathName(
                path_, KEFileMode(KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE), true, false);
            if (!content.empty()) KEFileWriteAt(create.GetKEFile(), 0, content.data(), content.size());
        }
        file_ = tams::ke::File::FromPathName(
            path_, readOnly ? KE_FILE_MODE_READ : KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE), true, false);
        ASSERT_EQ(0, KECatchRaise([&] { target_ = make(Source(), file_.GetKEFile()); }));
        saver_ = new MiniSaver(doc_, target_);
        target_->saver = saver_;
        doc_->saveInProgress = target_;
    }
    void EndTarget() {
        if (doc_) doc_->saveInProgress = nullptr;
        if (target_) {
            target_->output = KEIOStmPtr();
            CosFileContextDelete(target_);
        }
        target_ = nullptr;
        delete saver_;
        saver_ = nullptr;
        file_ = tams::ke::File();
        path_ = tams::ke::PathName();
    }
    // What the target wrote so far (flushed first).
    std::string Written() {
        target_->output->Flush();
        const int64_t size = KEFileGetEOF64(file_.GetKEFile());
        std::string bytes(size_t(size), '\0');
        if (size > 0) KEFileReadAt(file_.GetKEFile(), 0, bytes.data(), uint64_t(size), 0);
        return bytes;
    }
    uint32_t StateIn(CosFileContext* context, uint32_t n) const {
        const XrefRecord* record = context->entries.Find(n);
        return record ? record->state : kCosEntryUntouched;
    }
    // Makes every object of the source a handle, and binds it in the target.
    CosObj ObjectOf(uint32_t n) { return Source()->GetEntry(n)->GetMaster(); }

    std::string text_;
    _t_CosDoc* doc_ = nullptr;
    tams::ke::PathName path_;
    tams::ke::File file_;
    CosFileContext* target_ = nullptr;
    MiniSaver* saver_ = nullptr;
};

}  // namespace savetest
