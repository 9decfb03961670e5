// The fixture of the cross-reference tests: opens PDF text held in memory
// and looks at the file context's entries and sections.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cos/CosDoc.h"
#include "cosfile/read/CosFileContext.h"
#include "support/KEWarnings.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"
#include "tests/cosfile/read/XrefTestFiles.h"

namespace xreftest {

class XrefTest : public LibraryTest {
protected:
    void TearDown() override {
        Close();
        if (warningsOn_) KEExternalWarningHandlerRemove(&XrefTest::OnWarning, this);
        LibraryTest::TearDown();
    }

    // Opens text (kept alive by the fixture); the code raised.
    KEErrorCode Open(const std::string& text) {
        Close();
        text_ = text;
        return KECatchRaise([&] { doc_ = CosDocOpenFromStream(syntaxtest::Reader(text_)); });
    }
    // The same, which must take less than two seconds.
    KEErrorCode OpenQuickly(const std::string& text) {
        const auto start = syntaxtest::ThreadCpuClock::now();
        const KEErrorCode code = Open(text);
        EXPECT_LT(syntaxtest::ThreadCpuClock::now() - start, std::chrono::seconds(2));
        return code;
    }
    void Close() {
        if (doc_) CosDocFree(doc_);
        doc_ = nullptr;
    }

    CosFileContext* Context() const { return doc_->fileContext; }
    // The entry's state without asking the sections.
    uint32_t StateOf(uint32_t n) const {
        const XrefRecord* record = Context()->entries.Find(n);
        return record ? record->state : kCosEntryUntouched;
    }
    // The decided entry.
    CosXrefEntry Entry(uint32_t n) { return Context()->FindEntry(n); }

    // Collects warnings of the cross-reference readers.
    void CatchWarnings() {
        KEExternalWarningHandlerAdd(&XrefTest::OnWarning, 2, this);
        warningsOn_ = true;
    }
    static void OnWarning(uint32_t, uint32_t code, void*, uint32_t, uint16_t, void*, void* clientData) {
        static_cast<XrefTest*>(clientData)->warnings.push_back(code);
    }

    std::vector<uint32_t> warnings;
    std::string text_;
    _t_CosDoc* doc_ = nullptr;

private:
    bool warningsOn_ = false;
};

}  // namespace xreftest
