// What qpdf reads in a document the tests build: the Cos document saved in
// full into a temporary file, and qpdf's JSON of that file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cosfile/save/CosSaveDriver.h"
#include "files/KEFileAPI.h"
#include "support/KEExceptions.h"
#include "support/KEProgressMonitor.h"
#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

// Saves cosDoc in full, as a copy, into a new file at path; the code the
// save raised.
inline KEErrorCode PDSaveCosDocCopy(_t_CosDoc* cosDoc, const std::string& path) {
    KEFile file = syntaxtest::OpenPath(path, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE));
    if (!file) return KE_ERR_BAD_PARAMETER;
    KEProgressMonitorC monitor(nullptr, nullptr, nullptr, nullptr, kCosErrSaveCancelled);
    const KEErrorCode saved = KECatchRaise([&] {
        CosDocSave(cosDoc, file, COS_SAVE_FULL | COS_SAVE_COPY, nullptr, CosSaveCryptInfo(), &monitor, nullptr, nullptr);
    });
    KEFileClose(file);
    return saved;
}

// Saves cosDoc and parses `qpdf --json` of the file into top; false (with
// a test failure) when the save, qpdf or the parse fails.
inline bool PDSavedQpdfJson(_t_CosDoc* cosDoc, minijson::Value* top) {
    char dir[] = "/tmp/sorvik-pdjson-XXXXXX";
    if (!mkdtemp(dir)) {
        ADD_FAILURE() << "no temporary folder";
        return false;
    }
    const std::string path = std::string(dir) + "/saved.pdf";
    const KEErrorCode saved = PDSaveCosDocCopy(cosDoc, path);
    int status = 0;
    const std::string json =
        saved == 0 ? qpdf_oracle::RunShell("qpdf --json " + qpdf_oracle::Quote(path) + " 2>&1", &status) : "";
    std::system(("rm -rf " + qpdf_oracle::Quote(dir)).c_str());
    EXPECT_EQ(0, saved) << "save raised";
    EXPECT_EQ(0, status) << json.substr(0, 2000);
    if (saved != 0 || status != 0) return false;
    const bool parsed = minijson::Parser(json).Parse(top);
    EXPECT_TRUE(parsed) << json.substr(0, 2000);
    return parsed;
}
