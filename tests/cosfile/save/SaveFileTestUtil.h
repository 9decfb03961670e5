// Helpers of the save tests that work with whole files: reading a file on
// disk, a cancel procedure that gives up after n calls, a full copy-save
// into a file of the RAM file system, and opening a file on disk as a
// document for a look.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/save/CosSaveDriver.h"
#include "files/KEFileAPI.h"
#include "files/KEPathClasses.h"
#include "files/KERamFileSysLink.h"
#include "support/KEExceptions.h"
#include "support/KEProgressMonitor.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace savetest {

// The bytes of a file on disk.
inline constexpr auto ReadFile = &qpdf_oracle::FileBytes;

// A cancel procedure: data points at the number of calls left.
inline int16_t CancelAfter(void* data) {
    int* left = static_cast<int*>(data);
    return --*left <= 0 ? 1 : 0;
}

// The bytes a full copy-save of doc with flags writes (saveFn null: no
// hook); a failure is reported and gives what was written.
inline std::string SaveCopyToRam(_t_CosDoc* doc, CosSaveFlags flags, ObjSaveFunction* saveFn = nullptr) {
    tams::ke::PathName path = tams::ke::TempPathName(KERamFileSysGet(), tams::ke::PathName());
    tams::ke::File file = tams::ke::File::FromPathName(
        path, KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE), true, false);
    KEProgressMonitorC monitor(nullptr, nullptr, nullptr, nullptr, kCosErrSaveCancelled);
    const KEErrorCode code = KECatchRaise([&] {
        CosDocSave(doc, file.GetKEFile(), flags | COS_SAVE_FULL | COS_SAVE_COPY, nullptr, CosSaveCryptInfo(), &monitor,
                   nullptr, saveFn);
    });
    EXPECT_EQ(0, code) << std::hex << code;
    const int64_t size = KEFileGetEOF64(file.GetKEFile());
    std::string bytes(size_t(size > 0 ? size : 0), '\0');
    if (size > 0) KEFileReadAt(file.GetKEFile(), 0, bytes.data(), uint64_t(size), 0);
    return bytes;
}

// The document of an open file (raises what the open raises).
inline _t_CosDoc* OpenDocFile(KEFile file) {
    CosDocOpenParams params{};
    params.size = sizeof params;
    params.file = file;
    return CosDocCheck(CosDocOpen(&params));
}

// Opens the file at path as a document and calls look(doc); the code it
// (or the open) raised.
template <class Look>
KEErrorCode WithDocAt(const std::string& path, Look look) {
    KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
    if (!file) return KE_ERR_GENERAL;
    _t_CosDoc* doc = nullptr;
    const KEErrorCode code = KECatchRaise([&] {
        doc = OpenDocFile(file);
        look(doc);
    });
    if (doc) CosDocClose(CosDocHandle(doc));
    KEFileClose(file);
    return code;
}

}  // namespace savetest
