// Registered error messages and the texts of error codes.
#include <cstring>
#include <string>
#include <thread>

#include "support/KELifecycle.h"
#include "tests/text/TextTestUtil.h"

namespace {

class ErrorMessagesTest : public TextTest {
protected:
    // Clears both client procedures before the base class tears down, so that one installed by a
    // test can't answer in the next.
    void TearDown() override {
        KEErrorStringProcSet(nullptr);
        KEErrorTextProcSet(nullptr);
        TextTest::TearDown();
    }
};

// Takes an explicit byte count because UTF-16 messages contain zero bytes, at which an ordinary
// string would end. The caller must not ask for more bytes than the message and its terminator
// hold.
std::string Stored(KEErrorCode code, size_t bytes) {
    const char* message = KEErrorGetRegisteredMessage(uint32_t(code));
    return message ? std::string(message, bytes) : std::string("(none)");
}

}  // namespace

TEST_F(ErrorMessagesTest, CodesNumberTheThreadsMessages) {
    EXPECT_EQ(KEErrorCode(0x400C0000), KEErrorRegisterMessage(4, "first"));
    // Together with the first message these take numbers 0 to 15, so the next gets 0x10. The
    // numbering runs on across severities: the severity 2 message gets 0x11.
    for (int i = 1; i < 16; ++i) KEErrorRegisterMessage(4, "more");
    EXPECT_EQ(KEErrorCode(0x400C0010), KEErrorRegisterMessage(4, "seventeenth"));
    EXPECT_EQ(KEErrorCode(0x200C0011), KEErrorRegisterMessage(2, "severity 2"));
    EXPECT_STREQ("first", KEErrorGetRegisteredMessage(0x400C0000));
    EXPECT_STREQ("seventeenth", KEErrorGetRegisteredMessage(0x400C0010));
    EXPECT_EQ(nullptr, KEErrorGetRegisteredMessage(0x400C0012));
    // The severity only fills the top bits.
    EXPECT_EQ(KEErrorCode(0xF00C0012), KEErrorRegisterMessage(-1, "negative"));

    KEErrorMessagesFree();
    EXPECT_EQ(nullptr, KEErrorGetRegisteredMessage(0x400C0000));
    // Freeing the messages also restarts the numbering, so a code from before may later name a
    // different message.
    EXPECT_EQ(KEErrorCode(0x400C0000), KEErrorRegisterMessage(4, "after free"));
}

TEST_F(ErrorMessagesTest, MessagesAfterAByteOrderMarkAreKeptAsUTF16) {
    // The mark switches the search for the end from one zero byte to a zero pair; otherwise the
    // message would stop at the zero before 0x41. The bytes keep the order they came in.
    const KEErrorCode wide = KEErrorRegisterMessage(4, "\xFE\xFF\x00\x41\x00\x00");
    EXPECT_EQ(std::string("\xFE\xFF\x00\x41\x00\x00", 6), Stored(wide, 6));
    const KEErrorCode little = KEErrorRegisterMessage(4, "\xFF\xFE\x41\x00\x00\x00");
    EXPECT_EQ(std::string("\xFF\xFE\x41\x00\x00\x00", 6), Stored(little, 6));
    const KEErrorCode bytes = KEErrorRegisterMessage(4, "AB");
    EXPECT_EQ(std::string("AB\0", 3), Stored(bytes, 3));

    ScopedText text(TextOf(u"Hi\u00E9"));
    const KEErrorCode fromText = KEErrorRegisterMessageText(4, text, nullptr);
    // Two bytes of mark, three big-endian units and a two-byte terminator make 10.
    EXPECT_EQ(std::string("\xFE\xFF\x00H\x00i\x00\xE9\x00\x00", 10), Stored(fromText, 10));
}

TEST_F(ErrorMessagesTest, TheTableStopsBeforeNumbersRepeat) {
    KEErrorCode last = 0;
    // The number fills the low 16 bits, so these calls use up 0 to 0xFFFF. One more would wrap to
    // 0 and share the first message's code.
    for (int i = 0; i < 0x10000; ++i) last = KEErrorRegisterMessage(4, "m");
    EXPECT_EQ(KEErrorCode(0x400CFFFF), last);
    EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW, RaisedBy([] { KEErrorRegisterMessage(4, "one too many"); }));
    ScopedText text(TextOf(u"text"));
    EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW, RaisedBy([&] { KEErrorRegisterMessageText(4, text, nullptr); }));
    // The first message still has the first number.
    EXPECT_STREQ("m", KEErrorGetRegisteredMessage(0x400C0000));
}

TEST_F(ErrorMessagesTest, NullMessagesEndInTheFatalReport) {
    // In this style the child process runs the test program afresh instead of continuing from a
    // fork, which matters once threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(KEErrorRegisterMessage(4, nullptr), "Bad parameter");
    EXPECT_DEATH(
        {
            ScopedText empty(KETextNew());
            KEErrorRegisterMessageText(4, empty, nullptr);
        },
        "Bad parameter");
}

TEST_F(ErrorMessagesTest, CodesMeanNothingOnAnotherThread) {
    const KEErrorCode code = KEErrorRegisterMessage(4, "here");
    const char* seen = "unset";
    KEErrorCode otherFirst = 0;
    // The thread starts and stops the library for itself. Its first message gets the same code as
    // the one registered outside, yet the two tables stay separate.
    std::thread other([&] {
        ASSERT_EQ(0, VornInit(nullptr));
        seen = KEErrorGetRegisteredMessage(uint32_t(code));
        otherFirst = KEErrorRegisterMessage(4, "there");
        KEErrorMessagesFree();
        VornTerm();
    });
    other.join();
    EXPECT_EQ(nullptr, seen);
    EXPECT_EQ(code, otherFirst);
    EXPECT_STREQ("here", KEErrorGetRegisteredMessage(uint32_t(code)));
}

TEST_F(ErrorMessagesTest, GetStringWithoutProceduresGivesNothing) {
    char buffer[16];
    // The filler tells a buffer that was left alone from one that was emptied.
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(nullptr, KEErrorGetString(0x400C0000, nullptr, 16));
    EXPECT_EQ(nullptr, KEErrorGetString(0x400C0000, buffer, 0));
    EXPECT_EQ('x', buffer[0]);
    EXPECT_EQ(nullptr, KEErrorGetString(0x400C0000, buffer, sizeof(buffer)));
    EXPECT_EQ('\0', buffer[0]);
    ScopedText text(TextOf(u"stale"));
    KEErrorGetText(0x400C0000, text);
    EXPECT_TRUE(KETextIsEmpty(text));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, RaisedBy([] { KEErrorGetText(1, nullptr); }));
}

namespace {

const char* g_stringReply = nullptr;
size_t g_stringReplyLength = 0;

// Adds no terminator, so a reply as long as the buffer leaves none. Whoever reads the buffer must
// stop at its size, as the 300-byte reply below shows.
void* StringProc(KEErrorCode, char* buffer, int32_t size) {
    const size_t n = g_stringReplyLength < size_t(size) ? g_stringReplyLength : size_t(size);
    memcpy(buffer, g_stringReply, n);
    return buffer;
}

void* TextProc(KEErrorCode code, void* text) {
    KETextSetUnicode(static_cast<KEText>(text), code == 7 ? "h\xC3\xA9llo" : "", kKEUTF8);
    return nullptr;
}

}  // namespace

TEST_F(ErrorMessagesTest, ClientProceduresSupplyTheTexts) {
    struct Case {
        std::string reply;
        std::u16string expected;
    };
    const Case cases[] = {
        {std::string("\xFE\xFF\x00\x41\x00\x42\x00\x00", 8), u"AB"},
        {std::string("\xFF\xFE\x41\x00\x42\x00\x00\x00", 8), u"AB"},
        {std::string("plain\0", 6), u"plain"},
        {std::string(300, 'z'), std::u16string(256, u'z')},  // a reply that fills the buffer
    };
    KEErrorStringProcSet(StringProc);
    for (const Case& c : cases) {
        g_stringReply = c.reply.data();
        g_stringReplyLength = c.reply.size();
        ScopedText text(KETextNew());
        KEErrorGetText(1, text);
        EXPECT_EQ(c.expected, UnitsOf(text));
    }
    KEErrorStringProcSet(nullptr);

    KEErrorTextProcSet(TextProc);
    char buffer[4];
    // With just a text procedure installed, the text is converted to UTF-8 and cut to fit. The h
    // takes one byte, the accented letter two and the terminator one, which fills four exactly;
    // with three, the letter is dropped whole.
    EXPECT_EQ(buffer, KEErrorGetString(7, buffer, sizeof(buffer)));
    EXPECT_STREQ("h\xC3\xA9", buffer);
    EXPECT_EQ(buffer, KEErrorGetString(7, buffer, 3));
    EXPECT_STREQ("h", buffer);  // cut before a split character
    // An empty text counts as no message: the result is null and the buffer an empty string.
    EXPECT_EQ(nullptr, KEErrorGetString(8, buffer, sizeof(buffer)));
    EXPECT_STREQ("", buffer);
    ScopedText text(KETextNew());
    KEErrorGetText(7, text);
    EXPECT_EQ(u"h\u00E9llo", UnitsOf(text));
}
