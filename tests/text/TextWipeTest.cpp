// Texts zero what they free: a secret held in a text must not be left in
// memory the text gives back. The library runs on client memory procedures
// that look into every block before it is freed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "include/VornInit.h"
#include "support/KELifecycle.h"
#include "support/KEMem.h"
#include "text/KEText.h"
#include "text/KETextOps.h"

namespace {

// The secret as bytes and as little-endian UTF-16 (the host order the test
// requires); long enough for its forms to pass the small-block allocator.
const std::string kSecret = "S3cr3t-passphrase-" + std::string(180, 'q') + "-end";

struct Watch {
    std::mutex lock;
    std::map<void*, size_t> sizes;
    int freedWithSecret = 0;
};
Watch g_watch;

bool Contains(const uint8_t* block, size_t size, const std::string& pattern) {
    return size >= pattern.size() && memmem(block, size, pattern.data(), pattern.size()) != nullptr;
}

std::string Wide(const std::string& s) {
    std::string wide;
    for (char c : s) wide += c, wide += '\0';
    return wide;
}

void Inspect(void* block) {
    auto found = g_watch.sizes.find(block);
    if (found == g_watch.sizes.end()) return;
    const auto* bytes = static_cast<const uint8_t*>(block);
    // The first 24 characters are enough to tell a leftover of the secret.
    const std::string head = kSecret.substr(0, 24);
    if (Contains(bytes, found->second, head) || Contains(bytes, found->second, Wide(head))) {
        ++g_watch.freedWithSecret;
    }
    g_watch.sizes.erase(found);
}

void* WatchMalloc(void*, size_t size) {
    void* block = malloc(size ? size : 1);
    std::lock_guard<std::mutex> hold(g_watch.lock);
    if (block) g_watch.sizes[block] = size;
    return block;
}

void* WatchRealloc(void*, void* block, size_t size) {
    std::lock_guard<std::mutex> hold(g_watch.lock);
    if (block) Inspect(block);
    void* moved = realloc(block, size ? size : 1);
    if (moved) g_watch.sizes[moved] = size;
    return moved;
}

void WatchFree(void*, void* block) {
    {
        std::lock_guard<std::mutex> hold(g_watch.lock);
        if (block) Inspect(block);
    }
    free(block);
}

int Leaks() {
    std::lock_guard<std::mutex> hold(g_watch.lock);
    const int n = g_watch.freedWithSecret;
    g_watch.freedWithSecret = 0;
    return n;
}

class TextWipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const uint16_t probe = 1;
        if (*reinterpret_cast<const uint8_t*>(&probe) != 1) GTEST_SKIP() << "host order is not little-endian";
        if (VornInitCount() != 0) GTEST_SKIP() << "memory procedures can only be installed by a first VornInit";
        procs_ = KEMemProcs{WatchMalloc, WatchRealloc, WatchFree, nullptr, nullptr};
        VornInitData data{};
        data.memProcs = &procs_;
        ASSERT_EQ(0, VornInit(&data));
        initialised_ = true;
        Leaks();
    }
    void TearDown() override {
        if (!initialised_) return;
        KETextCachesTerm();
        VornTerm();
    }

    KEMemProcs procs_{};
    bool initialised_ = false;
};

}  // namespace

TEST_F(TextWipeTest, TheWatchSeesASecretLeftInFreedMemory) {
    auto* block = static_cast<char*>(KEMemAlloc(kSecret.size() + 1));
    memcpy(block, kSecret.c_str(), kSecret.size() + 1);
    KEMemFree(block);
    EXPECT_EQ(1, Leaks());
}

TEST_F(TextWipeTest, WipeAndDestroyZeroBothForms) {
    KEText text = KETextFromEncoded(kSecret.c_str(), 0);
    KETextGetUnicode(text);
    KETextWipe(text);
    EXPECT_EQ(0, Leaks());
    EXPECT_TRUE(KETextIsEmpty(text));

    KETextSetEncoded(text, kSecret.c_str(), 0);
    KETextGetUnicode(text);
    KETextDestroy(text);
    EXPECT_EQ(0, Leaks());
}

TEST_F(TextWipeTest, FormsDroppedOrReplacedAreZeroed) {
    KEText text = KETextFromEncoded(kSecret.c_str(), 0);
    KETextGetUnicode(text);
    KETextGetEncoded(text, 5);                   // replaces the host form
    KETextSetEncoded(text, "other", 0);          // drops the UTF-16 form
    KETextSetUnicode(text, kSecret.c_str(), kKEUTF8);
    KETextSetPDText(text, "plain");              // replaces the record
    EXPECT_EQ(0, Leaks());

    KETextSetUnicode(text, kSecret.c_str(), kKEUTF8);
    KEText tail = KETextFromEncoded("!", 0);
    KETextCat(text, tail);                       // the old buffer goes
    KEText pattern = KETextFromEncoded("passphrase", 0);
    KETextReplace(text, pattern, nullptr);       // shrinks in place
    KEText dup = KETextDup(text);
    KETextNormalize(dup, kKETextNormalizeUpperCase);
    KETextDestroy(dup);
    KETextMakeEmpty(text);
    KETextDestroy(pattern);
    KETextDestroy(tail);
    KETextDestroy(text);
    EXPECT_EQ(0, Leaks());
}

TEST_F(TextWipeTest, PDFTextConversionsLeaveNoCopies) {
    const std::string utf16 = "\xFF\xFE" + Wide(kSecret);
    KEText text = KETextFromSizedPDText(utf16.data(), int32_t(utf16.size()));
    KEText fromDoc = KETextFromSizedPDText(kSecret.data(), int32_t(kSecret.size()));
    int32_t length = 0;
    char* copy = KETextGetPDTextCopy(fromDoc, &length);
    EXPECT_EQ(0, Leaks());  // the scratch buffers were zeroed
    explicit_bzero(copy, size_t(length) + 1);
    KEMemFree(copy);
    KETextDestroy(fromDoc);
    KETextDestroy(text);
    EXPECT_EQ(0, Leaks());
}
