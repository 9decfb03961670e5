// Shared set-up of the content writer's unit tests: a writer state over a
// content in document A, the bytes it has written so far, and content read
// from text to be written back.
#pragma once

#include <string>

#include "pde/content/PDEContentParse.h"
#include "pde/content/PDEEmitState.h"
#include "pde/content/PEStm.h"
#include "tests/pde/PDECosTestUtil.h"

class PDEEmitTest : public PDECosTest {
protected:
    void TearDown() override {
        delete emit_;
        emit_ = nullptr;
        content_.Reset();
        PDECosTest::TearDown();
    }

    // A fresh writer state over content (a new empty one when null).
    KEErrorCode Begin(PDEEmitFlags flags = 0, _t_PDEContent* content = nullptr, _t_PDEFont* font = nullptr) {
        delete emit_;
        emit_ = nullptr;
        content_ = content ? PDECountedPointer<_t_PDEContent>(content) : PDEMakeCounted<_t_PDEContent>();
        return KECatchRaise([&] { emit_ = new _t_PDEEmitState(content_.get(), flags, nullptr, a_, font); });
    }

    // Everything written so far.
    std::string Written() {
        std::string bytes;
        PEStm stm = emit_->out.get();
        const uint64_t size = PEStmGetSize(stm);
        const uint64_t at = PEStmTell(stm);
        bytes.resize(size_t(size));
        PEStmSeek(stm, 0);
        if (size) PEStmRead(stm, bytes.data(), size);
        PEStmSeek(stm, at);
        return bytes;
    }

    // The content read from text with the given resources (the null object:
    // none); null when reading raised.
    PDECountedPointer<_t_PDEContent> Read(const std::string& text, CosObj resources = CosNullObj()) {
        PDECountedPointer<_t_PDEContent> out;
        const CosObj contents = Stream(a_, text, CosNewDict(a_, 0, 1));
        if (KECatchRaise([&] { PDEContentParse(&out, contents, &resources); }) != 0) out.Reset();
        return out;
    }

    _t_PDEEmitState* emit_ = nullptr;
    PDECountedPointer<_t_PDEContent> content_;
};
