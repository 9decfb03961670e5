// Parameter info types on running contexts, and the retrying engine with
// an implementation that refuses candidates.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/lib/CLAESMethods.h"
#include "crypto/lib/CLDigests.h"
#include "crypto/lib/CLEntries.h"
#include "crypto/lib/CLParamInfo.h"
#include "crypto/lib/CLRandomMD5.h"
#include "crypto/lib/CLRetryEngine.h"
#include "tests/LibraryFixture.h"

namespace {

// random_ is the generator passed to the entries under test, and context_ is the second context
// that a test sets up as it needs. Both are destroyed in TearDown.
class CLParamInfoTest : public LibraryTest {
protected:
    void TearDown() override {
        CLContextDestroy(&context_);
        CLContextDestroy(&random_);
        LibraryTest::TearDown();
    }

    // Takes a generator through the whole order it needs: create, choose, init, seed. The seed is
    // fixed at 1, 2, 3 and thirteen zeros, so that a second generator can be brought to the same
    // state.
    CLContext* Random() {
        EXPECT_EQ(kCLOk, CLContextCreate(&random_));
        EXPECT_EQ(kCLOk, CLContextSetInfo(random_, CLChooseRandomMD5, nullptr));
        EXPECT_EQ(kCLOk, CLRandomInit(random_, CLMethodListRandom, nullptr));
        const uint8_t seed[16] = {1, 2, 3};
        EXPECT_EQ(kCLOk, CLRandomSeed(random_, seed, sizeof seed, nullptr));
        return random_;
    }

    CLContext* context_ = nullptr;
    CLContext* random_ = nullptr;
};

TEST_F(CLParamInfoTest, RandomSettingsAreValidatedAndNotWrittenIntoTheGenerator) {
    CLContext* random = Random();
    // Generator output before any setting, to see that none changes it.
    uint8_t before[32], after[32];
    // The twin is seeded like random but gets no settings, so its first 32 bytes are what random
    // must produce after all the settings below.
    CLContext* twin = nullptr;
    ASSERT_EQ(kCLOk, CLContextCreate(&twin));
    ASSERT_EQ(kCLOk, CLContextSetInfo(twin, CLChooseRandomMD5, nullptr));
    ASSERT_EQ(kCLOk, CLRandomInit(twin, CLMethodListRandom, nullptr));
    const uint8_t seed[16] = {1, 2, 3};
    ASSERT_EQ(kCLOk, CLRandomSeed(twin, seed, sizeof seed, nullptr));
    ASSERT_EQ(kCLOk, CLRandomGenerate(twin, before, sizeof before, nullptr));
    CLContextDestroy(&twin);

    const uint8_t input[4] = {9, 9, 9, 9};
    const CLRandomParams good = {128, 1, input, 4, 0};
    // Both modes are marked as unchanged and there is no input, so nothing is left to apply. The
    // strength of 128 does not count as a change.
    const CLRandomParams unchanged = {128, kCLModeUnchanged, nullptr, 0, kCLModeUnchanged};
    // Malformed records give kCLErrBadData. Well-formed ones that ask for something this generator
    // does not have give kCLErrNotFound. Only the record without a change and the limits {0, 3}
    // are accepted.
    const struct {
        const char* what;
        CLInfoChooser chooser;
        const void* parameter;
        CLStatus expected;
    } cases[] = {
        {"no record", CLChooseRandomParams, nullptr, kCLErrBadData},
        {"strength 257", CLChooseRandomParams, new CLRandomParams{257, 0, nullptr, 0, 0}, kCLErrBadData},
        {"mode A 3", CLChooseRandomParams, new CLRandomParams{1, 3, nullptr, 0, 0}, kCLErrBadData},
        {"mode B 3", CLChooseRandomParams, new CLRandomParams{1, 0, nullptr, 0, 3}, kCLErrBadData},
        {"input of 1024 bytes", CLChooseRandomParams, new CLRandomParams{1, 0, input, 1024, 0}, kCLErrBadData},
        {"input length without bytes", CLChooseRandomParams, new CLRandomParams{1, 0, nullptr, 4, 0}, kCLErrBadData},
        {"a setting for another generator", CLChooseRandomParams, &good, kCLErrNotFound},
        {"nothing to change", CLChooseRandomParams, &unchanged, kCLOk},
        {"no limits", CLChooseRandomLimits, nullptr, kCLErrBadData},
        {"limit 513", CLChooseRandomLimits, new CLRandomLimits{513, 0}, kCLErrBadData},
        {"level 4", CLChooseRandomLimits, new CLRandomLimits{1, 4}, kCLErrBadData},
        {"limits for another generator", CLChooseRandomLimits, new CLRandomLimits{100, 1}, kCLErrNotFound},
        {"limits {0, 3}", CLChooseRandomLimits, new CLRandomLimits{0, 3}, kCLOk},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, CLContextSetInfo(random, c.chooser, c.parameter)) << c.what;
        // All other rows own a heap record or hold null, and deleting null does nothing. The
        // chooser tells which type is behind the void pointer.
        if (c.parameter != &good && c.parameter != &unchanged) {
            if (c.chooser == CLChooseRandomParams) delete static_cast<const CLRandomParams*>(c.parameter);
            else delete static_cast<const CLRandomLimits*>(c.parameter);
        }
    }
    // Nothing was drawn from random before this, so both outputs start at the first block.
    ASSERT_EQ(kCLOk, CLRandomGenerate(random, after, sizeof after, nullptr));
    EXPECT_EQ(0, memcmp(before, after, sizeof before));

    // Without an engine: 514 and 515; other algorithm types stay refused.
    ASSERT_EQ(kCLOk, CLContextCreate(&context_));
    // The same record was accepted above; here it fails only because the context has no engine.
    EXPECT_EQ(kCLErrNotInitialized, CLContextSetInfo(context_, CLChooseRandomParams, &unchanged));
    const CLRandomLimits limits = {0, 3};
    EXPECT_EQ(kCLErrNoAlgorithm, CLContextSetInfo(context_, CLChooseRandomLimits, &limits));
    // A context that already has its random algorithm does not take a digest as well.
    EXPECT_EQ(kCLErrInfoNotAdmitted, CLContextSetInfo(random, CLChooseSHA1, nullptr));
}

// A retrying implementation whose step refuses a set number of candidates.
struct Fake {
    // One script for the fake step: how many candidates to refuse, and how many it has seen.
    uint32_t refusals;
    uint32_t steps;
};
// Global because the step function is given no pointer through which a test could hand over its
// own state.
Fake* gFake = nullptr;

// The candidate size of 16 comes back as the length that FakeStep checks.
int32_t FakeSize(uint32_t* size, uint32_t* aux, uint32_t* candidate, const void*, const void*, const CLMethod*,
                 CLHost*) {
    *size = 8, *aux = 4, *candidate = 16;
    return 0;
}
int32_t FakeSetup(void*, void*, const void*, const void*, const CLMethod*, CLHost*) { return 0; }
int32_t FakeStep(void*, void*, void*, void*, const uint8_t*, uint32_t length) {
    EXPECT_EQ(16u, length);
    ++gFake->steps;
    // With refusals = 2, calls 1 and 2 are rejected and call 3 is accepted, so steps ends at 3.
    return gFake->steps <= gFake->refusals ? kCLRetryRejected : 0;
}
int32_t FakeFinish(void*, void*) { return 0; }
const CLRetryOps kFakeOps = {FakeSize, FakeSetup, FakeStep, FakeFinish, nullptr, nullptr, nullptr, nullptr};
const CLInfoTypeOps kFakeTypeOps = {CLInfoSetNoData, nullptr, CLInfoGetUnsupported};
const CLInfoType kFakeType = {&kFakeTypeOps, nullptr};
// Method and engine are both given kFakeType, so the init below can find this method in kFakeList.
const CLMethod kFakeMethod = {&kFakeType, kCLDirectionDecrypt, nullptr, &kFakeOps};
const CLMethod* const kFakeList[] = {&kFakeMethod, nullptr};

TEST_F(CLParamInfoTest, RetryingEngineDrawsUntilAcceptedAndStopsAtItsBound) {
    CLContext* random = Random();
    ASSERT_EQ(kCLOk, CLContextCreate(&context_));
    // The engine is placed into the context by hand, since no chooser exists for the fake type.
    context_->engine = CLRetryEngineCreate(&context_->host, &kFakeType, nullptr);
    ASSERT_NE(nullptr, context_->engine);
    EXPECT_EQ(kCLErrNotInitialized, CLRetryGenerate(context_, nullptr, nullptr, nullptr, random));
    EXPECT_EQ(kCLErrWrongClass, CLRetryInit(random, nullptr, kFakeList));
    ASSERT_EQ(kCLOk, CLRetryInit(context_, nullptr, kFakeList));

    // The third case is accepted in the very last round allowed. The fourth never accepts, so the
    // engine gives up after kCLRetryMaxRounds steps with an error instead of looping on.
    const struct {
        uint32_t refusals;
        CLStatus expected;
        uint32_t steps;
    } cases[] = {{0, kCLOk, 1}, {2, kCLOk, 3}, {kCLRetryMaxRounds - 1, kCLOk, kCLRetryMaxRounds},
                 {0xFFFFFFFF, kCLErrImplementation, kCLRetryMaxRounds}};
    for (const auto& c : cases) {
        // Counters start again for each case, while the context is reused without a new init, so a
        // failed generate must not spoil the next one.
        Fake fake = {c.refusals, 0};
        gFake = &fake;
        EXPECT_EQ(c.expected, CLRetryGenerate(context_, nullptr, nullptr, nullptr, random)) << c.refusals;
        EXPECT_EQ(c.steps, fake.steps) << c.refusals;
    }
    // The last fake went out of scope with the loop.
    gFake = nullptr;
    EXPECT_EQ(kCLOk, CLRetryFinish(context_, nullptr));
    EXPECT_EQ(kCLErrNotFound, CLEngineCallOp8(context_->engine, 5));
    EXPECT_EQ(kCLErrBadRandomContext, CLRetryGenerate(context_, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
