// Cabinets as a client reaches them: the KEExtra table found by name, and
// calls made inside a client handler frame.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/KEExtraHFT.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEStringUtils.h"
#include "tests/pd/PDClientCorpus.h"

#define EX(name) KE_HFT_CALL(extra_, KEExtra##name##Proc, KEExtraSel_##name)

class CabClientTest : public pdclient::PDClientTest {
protected:
    void SetUp() override {
        PDClientTest::SetUp();
        extra_ = pdclient::FindTable(t_.core, "KEExtra", KEEXTRA_HFT_VERSION);
        ASSERT_NE(nullptr, extra_);
    }
    // The code call raised in a client frame, 0 when none.
    template <class Call>
    int32_t Try(Call&& call) {
        return pdclient::ClientTry(t_, std::forward<Call>(call));
    }
    KECab New() { return EX(KECabNew)(); }
    void Destroy(KECab cab) { ASSERT_EQ(0, Try([&] { EX(KECabDestroy)(cab); })); }
    // A string from the library allocator, as a string put adopts.
    static char* Dup(const char* s) { return KEstrdup(s); }

    // The top-level keys in enumeration order.
    std::vector<std::string> Keys(KECab cab) {
        std::vector<std::string> keys;
        EX(KECabEnum)(
            cab,
            [](KECab, const char* key, KECabValueType, void* data) -> KEBool16 {
                static_cast<std::vector<std::string>*>(data)->push_back(key);
                return 1;
            },
            &keys);
        return keys;
    }

    KEHFT extra_ = nullptr;
};

// A destroy procedure that counts its calls per pointer.
struct DestroyCounter {
    static inline int calls = 0;
    static void Proc(void*) { ++calls; }
};
