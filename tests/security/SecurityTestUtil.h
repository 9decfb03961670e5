// Shared by the security unit tests: small PDF files written to /tmp and
// opened as documents, and a zeroed client handler record.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/KEFileSysAPI.h"
#include "files/KEUnixFileSys.h"
#include "pd/PDDoc.h"
#include "pd/PDDocOpen.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace sectest {

// A file whose objects have the given bodies (object 1 the catalog), with
// a correct table and the trailer entries given (/Size added).
inline std::string BuildPdf(const std::vector<std::string>& bodies, const std::string& trailer,
                            const std::string& version = "1.7") {
    std::string text = "%PDF-" + version + "\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(text.size());
        text += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const size_t xref = text.size();
    text += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        text += line;
    }
    text += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " " + trailer + " >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return text;
}

// One page, with the catalog's extra entries and further objects from 4 on.
inline std::string OnePage(const std::string& catalogExtra, const std::vector<std::string>& more = {},
                           const std::string& trailer = "/Root 1 0 R", const std::string& version = "1.7") {
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>",
                                       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
    bodies.insert(bodies.end(), more.begin(), more.end());
    return BuildPdf(bodies, trailer, version);
}

class SecurityTest : public LibraryTest {
protected:
    void TearDown() override {
        for (PDDoc doc : docs_) KECatchRaise([&] { PDDocClose(doc); });
        docs_.clear();
        for (const std::string& path : paths_) std::remove(path.c_str());
        LibraryTest::TearDown();
    }

    // Opens the text; the code raised in *code (when given).
    PDDoc Open(const std::string& text, KEErrorCode* code = nullptr, PDAuthProc authProc = nullptr) {
        return OpenAt("/tmp/sorvik-sec-unit-" + std::to_string(getpid()) + "-" + std::to_string(paths_.size()) +
                          ".pdf",
                      text, code, authProc);
    }

    // The same, with the file written at path.
    PDDoc OpenAt(const std::string& path, const std::string& text, KEErrorCode* code = nullptr,
                 PDAuthProc authProc = nullptr) {
        paths_.push_back(path);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return nullptr;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        KEPathName name = nullptr;
        PDDoc doc = nullptr;
        const KEErrorCode raised = KECatchRaise([&] {
            name = KEFileSysCreatePathName(nullptr, kKEAtomCstring, path.c_str(), nullptr);
            doc = PDDocOpen(name, nullptr, authProc, 0);
        });
        if (name) KEFileSysReleasePathName(nullptr, name);
        if (code) *code = raised;
        if (doc) docs_.push_back(doc);
        return doc;
    }

    std::vector<PDDoc> docs_;
    std::vector<std::string> paths_;
};

inline PDCryptHandlerRec ZeroRecord(uint64_t size = sizeof(PDCryptHandlerRec)) {
    PDCryptHandlerRec record;
    std::memset(&record, 0, sizeof record);
    record.size = size;
    return record;
}

}  // namespace sectest
