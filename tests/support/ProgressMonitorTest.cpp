// Progress and status monitors against client procedure records.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/KELifecycle.h"
#include "support/KEProgressMonitor.h"
#include "support/KEStatusMonitor.h"
#include "tests/text/TextTestUtil.h"
#include "text/KETextObj.h"

namespace {

// What a client's procedures were told, in order.
struct Recorder {
    // Holds begin, end, duration and text calls. Values go to their own list, so tests can check
    // the order of calls without listing each value.
    std::vector<std::string> calls;
    std::vector<int32_t> values;
    std::u16string lastText;
    // Kept by SetDuration and handed back by GetDuration, as a real client would do.
    int32_t clientDuration = 0;
    // Counts each question, including those answered with no.
    int32_t cancelPolls = 0;
    bool cancel = false;
};

// The data pointer is the Recorder that the test passed to the monitor next to the procedures.
Recorder& Of(void* data) { return *static_cast<Recorder*>(data); }

void Begin(void* data) { Of(data).calls.push_back("begin"); }
void End(void* data) { Of(data).calls.push_back("end"); }
void SetDuration(int32_t d, void* data) {
    Of(data).calls.push_back("duration " + std::to_string(d));
    Of(data).clientDuration = d;
}
void SetValue(int32_t v, void* data) { Of(data).values.push_back(v); }
int32_t GetDuration(void* data) { return Of(data).clientDuration; }
int32_t GetValue(void* data) { return Of(data).values.empty() ? 0 : Of(data).values.back(); }
void SetTextProc(KEText text, void* data) {
    Of(data).calls.push_back("text");
    // A null handle gets a marker of its own, so it cannot be mistaken for an empty text.
    Of(data).lastText = text ? UnitsOf(text) : u"(null)";
}
int16_t Cancel(void* data) {
    ++Of(data).cancelPolls;
    return Of(data).cancel ? 1 : 0;
}

KEProgressMonitorProcs FullProcs() {
    KEProgressMonitorProcs procs{};
    // The size tells the monitor how much of the record it may read. Tests lower it to imitate
    // shorter client records.
    procs.size = sizeof(procs);
    procs.beginOperation = Begin;
    procs.endOperation = End;
    procs.setDuration = SetDuration;
    procs.setCurrValue = SetValue;
    procs.getDuration = GetDuration;
    procs.getCurrValue = GetValue;
    procs.setText = SetTextProc;
    return procs;
}

// Handed to the monitors as the code to raise when the cancel procedure answers nonzero.
constexpr KEErrorCode kCancelled = KEErrorCode(0x400A0101);

class ProgressMonitorTest : public TextTest {
protected:
    void TearDown() override {
        // The error text procedure is set outside any monitor and would outlive the test that
        // installed it.
        KEErrorTextProcSet(nullptr);
        TextTest::TearDown();
    }
};

}  // namespace

TEST_F(ProgressMonitorTest, ValueReportsAreThrottled) {
    static_assert(sizeof(KEProgressMonitorProcs) == 64);
    Recorder r;
    const KEProgressMonitorProcs procs = FullProcs();
    KEProgressMonitorC monitor(&procs, &r, Cancel, &r, kCancelled);
    monitor.BeginOperation();
    monitor.SetDuration(1000);
    // With a duration of 1000, 1 and 4 are too small a move to report and 9 is only 4 past the
    // reported 5. 1000 equals the duration and -5 is negative, so neither is reported.
    for (int32_t v : {1, 4, 5, 9, 10, 1000, -5}) monitor.SetCurrValue(v);
    EXPECT_EQ((std::vector<int32_t>{5, 10}), r.values);
    EXPECT_EQ(-5, monitor.GetCurrValue());  // stored even when not reported
    EXPECT_EQ(1000, monitor.GetDuration());
    // Polling is not throttled: seven values were set and cancel was asked seven times.
    EXPECT_EQ(7, r.cancelPolls);
    monitor.EndOperation();
    EXPECT_EQ((std::vector<std::string>{"begin", "duration 1000", "end"}), r.calls);
}

TEST_F(ProgressMonitorTest, SteppingReportsEveryValueBelowTheDurationAndPollsCancel) {
    Recorder r;
    const KEProgressMonitorProcs procs = FullProcs();
    KEProgressMonitorC monitor(&procs, &r, Cancel, &r, kCancelled);
    {
        // The scope begins the operation here and ends it when the block is left, which the two
        // IsActive checks show.
        PMScope scope(&monitor);
        monitor.SetDuration(100);
        for (int i = 0; i < 100; ++i) monitor.Step();
        EXPECT_TRUE(monitor.IsActive());
    }
    EXPECT_FALSE(monitor.IsActive());
    // The hundredth step reaches the duration, so it is stored and polled for cancel but not
    // reported.
    ASSERT_EQ(99u, r.values.size());
    for (int32_t i = 0; i < 99; ++i) EXPECT_EQ(i + 1, r.values[size_t(i)]);
    EXPECT_EQ(100, r.cancelPolls);
    EXPECT_EQ(100, monitor.GetCurrValue());
    // A new operation counts its steps from 0 again.
    r.values.clear();
    monitor.BeginOperation();
    monitor.Step();
    EXPECT_EQ((std::vector<int32_t>{1}), r.values);
    monitor.EndOperation();
}

// The value procedures count as a set. If the size is one pointer short, or one of them is null,
// durations, values and texts are all withheld, while begin and end still arrive.
TEST_F(ProgressMonitorTest, ShortOrIncompleteRecordsGetBeginAndEndOnly) {
    struct Case {
        uint64_t size;
        int missing;  // index of a value procedure left out, or -1
    };
    for (const Case& c : {Case{56, -1}, Case{64, 0}, Case{64, 2}, Case{64, 4}}) {
        Recorder r;
        KEProgressMonitorProcs procs = FullProcs();
        procs.size = c.size;
        if (c.missing == 0) procs.setDuration = nullptr;
        if (c.missing == 2) procs.getDuration = nullptr;
        if (c.missing == 4) procs.setText = nullptr;
        KEProgressMonitorC monitor(&procs, &r, nullptr, nullptr, kCancelled);
        monitor.BeginOperation();
        monitor.SetDuration(10);
        monitor.SetCurrValue(5);
        monitor.SetTextFromCString("text");
        monitor.EndOperation();
        EXPECT_EQ((std::vector<std::string>{"begin", "end"}), r.calls) << c.size << " " << c.missing;
        EXPECT_TRUE(r.values.empty());
    }
}

TEST_F(ProgressMonitorTest, FieldsBeyondTheDeclaredSizeAreNeverRead) {
    // A client record only 16 bytes long: size and beginOperation. Reading
    // endOperation or any later field would leave the allocation.
    Recorder r;
    // Allocated at exactly 16 bytes, so that a memory checker can catch a read past the declared
    // size.
    auto* shortRecord = static_cast<uint8_t*>(malloc(16));
    const uint64_t size = 16;
    void (*begin)(void*) = Begin;
    // Filled by memcpy because a whole KEProgressMonitorProcs does not fit here.
    memcpy(shortRecord, &size, 8);
    memcpy(shortRecord + 8, &begin, 8);
    {
        KEProgressMonitorC monitor(reinterpret_cast<const KEProgressMonitorProcs*>(shortRecord), &r, nullptr, nullptr,
                                   kCancelled);
        monitor.BeginOperation();
        monitor.SetDuration(5);
        monitor.Step();
        monitor.EndOperation();
        // Left active on purpose, so that the destructor also has to decide whether there is an
        // end procedure to call. The record is freed only after that.
        monitor.BeginOperation();
    }
    EXPECT_EQ((std::vector<std::string>{"begin", "begin"}), r.calls);
    free(shortRecord);
    // Size 8 covers no procedure at all.
    KEProgressMonitorProcs procs = FullProcs();
    procs.size = 8;
    Recorder none;
    KEProgressMonitorC monitor(&procs, &none, nullptr, nullptr, kCancelled);
    monitor.BeginOperation();
    monitor.EndOperation();
    EXPECT_TRUE(none.calls.empty());
}

TEST_F(ProgressMonitorTest, CancelRaisesAfterTheValueIsStoredAndReported) {
    Recorder r;
    const KEProgressMonitorProcs procs = FullProcs();
    KEProgressMonitorC monitor(&procs, &r, Cancel, &r, kCancelled);
    monitor.BeginOperation();
    monitor.SetDuration(10);
    monitor.SetCurrValue(3);
    r.cancel = true;
    // The raise comes last, so 6 is already stored and reported when it leaves SetCurrValue.
    EXPECT_EQ(kCancelled, RaisedBy([&] { monitor.SetCurrValue(6); }));
    EXPECT_EQ(6, monitor.GetCurrValue());
    EXPECT_EQ((std::vector<int32_t>{3, 6}), r.values);
    EXPECT_EQ(kCancelled, RaisedBy([&] { monitor.Step(); }));
    // Step keeps its own count from the beginning of the operation. This was the first step, so
    // the value becomes 1 and not 7.
    EXPECT_EQ(1, monitor.GetCurrValue());
    // Without a cancel procedure nothing is cancelled.
    KEProgressMonitorC plain(&procs, &r, nullptr, nullptr, kCancelled);
    EXPECT_EQ(0, plain.IsCancelled());
    // RaisedBy gives 0 when nothing was raised. The recorder still has cancel set, but this
    // monitor has no procedure to ask it.
    EXPECT_EQ(0, RaisedBy([&] { plain.SetCurrValue(1); }));
}

namespace {

// Knows a single code and leaves the text untouched for others, which lets the test tell a missing
// message from a present one.
void* ErrorText(KEErrorCode code, void* text) {
    if (code == 0x400A0001) KETextSetUnicode(static_cast<KEText>(text), "file error", kKEUTF8);
    return nullptr;
}

}  // namespace

TEST_F(ProgressMonitorTest, TextsReachTheClient) {
    Recorder r;
    const KEProgressMonitorProcs procs = FullProcs();
    KEProgressMonitorC monitor(&procs, &r, nullptr, nullptr, kCancelled);
    monitor.SetTextFromCString("\x93" "le");
    EXPECT_EQ(u"file", r.lastText);
    EXPECT_EQ(u"file", UnitsOf(monitor.GetText().Get()));
    // FE FF marks big-endian UTF-16 and 03 B1 is the one character. The written zero and the
    // literal's own closing zero form the 16-bit zero unit that ends the text.
    monitor.SetTextFromCString("\xFE\xFF\x03\xB1\x00");  // ends with a zero unit
    EXPECT_EQ(u"\u03B1", r.lastText);

    r.calls.clear();
    monitor.SetTextFromErrorCode(KEErrorCode(0x40000000));
    monitor.SetTextFromErrorCode(0x400A0001);  // no message without the client's procedure
    EXPECT_TRUE(r.calls.empty());
    KEErrorTextProcSet(ErrorText);
    monitor.SetTextFromErrorCode(0x400A0001);
    EXPECT_EQ(u"file error", r.lastText);
    monitor.SetTextFromErrorCode(0x400A0002);
    // Only the first of the two codes produced a message. Without one the client is not called at
    // all, not even with an empty text.
    EXPECT_EQ((std::vector<std::string>{"text"}), r.calls);

    // Setting the text a monitor already shares changes nothing.
    ProgressMonitorC base;
    KETextSP shared(TextOf(u"shared"));
    base.SetText(shared);
    // The argument is the text already held, so the monitor must not let go of it before taking it
    // again.
    base.SetText(base.GetText());
    EXPECT_TRUE(base.GetText() == shared);
    EXPECT_EQ(0, base.IsCancelled());
}

TEST_F(ProgressMonitorTest, DestroyingAnActiveMonitorEndsItOnce) {
    Recorder r;
    const KEProgressMonitorProcs procs = FullProcs();
    {
        KEProgressMonitorC monitor(&procs, &r, nullptr, nullptr, kCancelled);
        monitor.BeginOperation();
    }
    // The destructor supplied the missing end. In the second block the operation was already
    // ended, so the destructor must not add another.
    EXPECT_EQ((std::vector<std::string>{"begin", "end"}), r.calls);
    r.calls.clear();
    {
        KEProgressMonitorC monitor(&procs, &r, nullptr, nullptr, kCancelled);
        monitor.BeginOperation();
        monitor.EndOperation();
    }
    EXPECT_EQ((std::vector<std::string>{"begin", "end"}), r.calls);
}

TEST_F(ProgressMonitorTest, StatusMonitorFollowsItsRecord) {
    Recorder r;
    const KEProgressMonitorProcs procs = FullProcs();
    {
        tams::ke::CKEStatusMonitor status(&procs, &r);
        status->SetCurrValue(7);  // not active: nothing
        status->BeginOperation();
        // A second begin while active is ignored: the calls checked at the end hold one begin and
        // one end.
        status->BeginOperation();
        status->SetDuration(3);
        for (int i = 0; i < 5; ++i) status->Step();
        // Five steps against a duration of 3 stop at 3. Unlike KEProgressMonitorC, this monitor
        // reports the duration itself as a value. The earlier 7 is absent because nothing was
        // active yet.
        EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3}), r.values);
        EXPECT_EQ(3, status->Current());

        // The client gets a text of the holder's own.
        KETextObj text = KETextObj::NewText();
        ScopedText part(TextOf(u"status"));
        text.Append(part);
        // Makes the text shared before it is handed over. SetText must then separate it, so that a
        // client changing its text cannot alter other. Afterwards text has one holder and a
        // different handle.
        KETextObj other = text;
        status->SetText(text);
        EXPECT_EQ(u"status", r.lastText);
        EXPECT_NE(other.Get(), text.Get());
        EXPECT_EQ(1, text.Shared()->refCount);
        KETextObj none;
        // A holder without a text is refused with an error and does not reach the client as null.
        EXPECT_EQ(KE_ERR_GENERAL, RaisedBy([&] { status->SetText(none); }));
        // A copy refers to the same monitor, so the operation must end once, when the last of the
        // two goes, and not once per holder.
        tams::ke::CKEStatusMonitor same = status;
        EXPECT_TRUE(same == status);
        EXPECT_FALSE(tams::ke::CKEStatusMonitor() == status);
    }
    // The last holder ended the operation.
    EXPECT_EQ((std::vector<std::string>{"begin", "duration 3", "text", "end"}), r.calls);

    // A holder made without a record still accepts calls, but beginning an operation leaves it
    // inactive.
    tams::ke::CKEStatusMonitor empty;
    empty->BeginOperation();
    EXPECT_FALSE(empty->IsActive());
}
