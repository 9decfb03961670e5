// A whole document as qpdf reads it, compared with the same document read
// here: every object qpdf lists (values, stream dictionaries), nothing
// listed here that qpdf does not list, the same catalog, and the raw and
// decoded data of every stream whose filters both decode.
#pragma once

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "support/KEExceptions.h"
#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfObjectChecker.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace qpdf_oracle {

struct QpdfDocumentView {
    Value raw;      // --json=2 with stream data left as stored
    Value decoded;  // the same with general filters and RunLength decoded
    std::map<std::string, std::string> rawFiles, decodedFiles;

    const Value* Objects() const {
        const Value* qpdf = raw.Find("qpdf");
        return qpdf && qpdf->kind == Value::kArray && qpdf->items.size() == 2 ? &qpdf->items[1] : nullptr;
    }
};

// Whether every filter of a stream dictionary (as qpdf prints it) is one
// qpdf and this library both decode.
inline bool GeneralFiltersOnly(const Value* dict) {
    static const std::set<std::string> general = {"/FlateDecode", "/LZWDecode", "/ASCII85Decode",
                                                  "/ASCIIHexDecode", "/RunLengthDecode"};
    const Value* filter = dict ? dict->Find("/Filter") : nullptr;
    if (!filter) return true;
    if (filter->kind == Value::kString) return general.count(filter->text) != 0;
    if (filter->kind != Value::kArray) return false;
    for (const Value& item : filter->items)
        if (item.kind != Value::kString || !general.count(item.text)) return false;
    return true;
}

// qpdf's view of the file at path; stream data files go under prefix;
// options go to qpdf as they are (a password). False when qpdf cannot read
// the file.
inline bool LoadQpdfView(const std::string& path, const std::string& prefix, QpdfDocumentView* view,
                         const std::string& options = "") {
    const auto load = [&](const char* level, Value* root, std::map<std::string, std::string>* files) {
        int status = 0;
        const std::string json = RunShell("qpdf --json=2 --json-key=qpdf --decode-level=" + std::string(level) +
                                              " --json-stream-data=file --json-stream-prefix=" +
                                              Quote(prefix + "-" + level) + " " + options + " " + Quote(path) +
                                              " 2>/dev/null",
                                          &status);
        if (!minijson::Parser(json).Parse(root)) return false;
        const Value* qpdf = root->Find("qpdf");
        if (!qpdf || qpdf->kind != Value::kArray || qpdf->items.size() != 2) return false;
        for (const auto& [key, value] : qpdf->items[1].members) {
            const Value* stream = value.Find("stream");
            const Value* data = stream ? stream->Find("datafile") : nullptr;
            if (data) (*files)[key] = data->text;
        }
        return true;
    };
    // "specialized" decodes the general filters and RunLength.
    return load("none", &view->raw, &view->rawFiles) && load("specialized", &view->decoded, &view->decodedFiles);
}

inline void RemoveQpdfViewFiles(const QpdfDocumentView& view) {
    for (const auto& [key, file] : view.rawFiles) std::remove(file.c_str());
    for (const auto& [key, file] : view.decodedFiles) std::remove(file.c_str());
}

struct CompareOptions {
    // Objects qpdf lists as null may be read here (damaged data that qpdf
    // drops and this library keeps).
    bool qpdfNullsMayBeMore = false;
    // Streams the damage changed: their data and /Length are not compared.
    std::set<uint32_t> damaged;
    // The mode qpdf's undecoded data is compared in (of an encrypted file
    // qpdf shows the data decrypted).
    uint8_t rawMode = kCosStreamOwnRaw;
};

// Compares doc with view into checker (which collects mismatches).
inline void CompareDocument(_t_CosDoc* doc, const QpdfDocumentView& view, QpdfObjectChecker* checker,
                            const CompareOptions& options = {}) {
    checker->context = doc->fileContext;
    const Value* objects = view.Objects();
    if (!objects) {
        checker->Mismatch("qpdf", "no objects");
        return;
    }
    std::set<uint32_t> listed;
    for (const auto& [key, value] : objects->members) {
        unsigned number = 0, generation = 0;
        if (std::sscanf(key.c_str(), "obj:%u %u R", &number, &generation) != 2) continue;
        listed.insert(number);
        CosObj obj = CosNullObj();
        CosType type = kCosNull;
        const KEErrorCode code = KECatchRaise([&] {
            obj = doc->fileContext->GetOrMakeObj(number, uint16_t(generation));
            type = CosObjGetType(obj);
        });
        if (code != 0) {
            checker->Mismatch(key, "raised " + std::to_string(code));
            continue;
        }
        const Value* body = value.Find("value");
        if (body) {
            if (!(body->kind == Value::kNull && options.qpdfNullsMayBeMore)) checker->Compare(obj, *body, key, true);
            continue;
        }
        const Value* stream = value.Find("stream");
        const Value* dict = stream ? stream->Find("dict") : nullptr;
        if (!dict) continue;
        if (type != kCosStream) {
            checker->Mismatch(key, "stream expected");
            continue;
        }
        Value expected = *dict;
        const CosObj ours = CosStreamDict(obj);
        const CosObj length = CosDictGetByString(ours, "Length");
        const bool damaged = options.damaged.count(number) != 0;
        // qpdf leaves /Length out where it writes the data to a file; the
        // data itself is compared below.
        if ((damaged || !expected.Find("/Length")) && CosObjGetType(length) == kCosInteger) {
            Value measured;
            uint32_t lengthNumber = 0;
            if (CosObjIsIndirect(length) && doc->fileContext->FindEntryForHandle(length, &lengthNumber)) {
                measured.kind = Value::kString;
                measured.text = std::to_string(lengthNumber) + " 0 R";
            } else {
                measured.kind = Value::kNumber;
                measured.text = std::to_string(CosInteger64Value(length));
            }
            expected.members["/Length"] = measured;
        }
        checker->Compare(ours, expected, key, true);
        if (damaged) continue;

        // The data read in a mode must equal qpdf's file of it.
        // A named copy: lambdas may not capture structured bindings everywhere.
        const std::string& objectKey = key;
        const auto sameData = [&](uint8_t mode, const std::map<std::string, std::string>& files, const char* what) {
            std::string data;
            const KEErrorCode code = KECatchRaise([&] {
                KEIOStmPtr stream;
                data = syntaxtest::ReadAll(CosStreamOpenStm(stream, obj, mode));
            });
            const auto file = files.find(objectKey);
            if (code != 0 || file == files.end() || data != FileBytes(file->second))
                checker->Mismatch(objectKey, std::string(what) + " data differs (" + std::to_string(data.size()) + " bytes)");
        };
        sameData(options.rawMode, view.rawFiles, "raw");
        if (GeneralFiltersOnly(dict)) sameData(kCosStreamDecoded, view.decodedFiles, "decoded");
    }
    // Nothing is read here that qpdf does not list.
    for (uint32_t n = 1; n <= doc->fileContext->HighestObjNum(); ++n) {
        if (listed.count(n)) continue;
        CosType type = kCosNull;
        KECatchRaise([&] { type = CosObjGetType(doc->fileContext->GetOrMakeObj(n, 0)); });
        if (type != kCosNull) checker->Mismatch(std::to_string(n), "read here only");
    }
    // The same catalog.
    const Value* qpdf = view.raw.Find("qpdf");
    const Value* trailer = qpdf->items[1].Find("trailer");
    const Value* root = trailer && trailer->Find("value") ? trailer->Find("value")->Find("/Root") : nullptr;
    uint32_t rootNumber = 0;
    doc->fileContext->FindEntryForHandle(doc->root, &rootNumber);
    if (!root || root->text != std::to_string(rootNumber) + " 0 R")
        checker->Mismatch("trailer", "root " + std::to_string(rootNumber));
}

}  // namespace qpdf_oracle
