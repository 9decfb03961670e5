// Stream objects and the bridge to KEStm handles: memory readers, client
// procedure readers, wrappers over plain streams, exception masks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files/KEIOStm.h"
#include "files/KEIOStmMemory.h"
#include "files/KEIOStmOnStm.h"
#include "files/KEStm.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

class StreamObjects : public LibraryTest {};

// The code raised for a stream's own failures. A raise from a client procedure keeps its own code,
// so the tests can tell the two apart.
constexpr KEErrorCode kStreamFailed = 0x400A0006;

TEST_F(StreamObjects, MemoryReaderThroughItsHandle) {
    static const char kText[] = "abcdefg";
    KEStm stm = KEStmNewMemoryReader(kText, 7);
    ASSERT_NE(nullptr, stm);
    EXPECT_TRUE(stm->flags & KE_STM_FLAG_READ);
    EXPECT_TRUE(stm->flags & KE_STM_FLAG_SEEKABLE);
    char out[8] = {};
    // Item size comes before count, and the result counts items: 2 items of 3 bytes leave the
    // position at 6.
    EXPECT_EQ(2, KEStmRead(out, 3, 2, stm));
    EXPECT_EQ(6, stm->procs->tell(stm));
    EXPECT_EQ('g', KEStmGetc(stm));
    // Steps back over the last byte, so the same 'g' is read a second time.
    EXPECT_EQ('g', stm->procs->unget('g', stm));
    EXPECT_EQ('g', KEStmGetc(stm));
    EXPECT_EQ(0, KEStmRead(out, 1, 4, stm));
    EXPECT_TRUE(stm->flags & KE_STM_FLAG_EOF);
    EXPECT_EQ(0, stm->procs->seek(stm, 1, 0));
    // From offset 1 there are 6 bytes left; 3 items of 3 would need 9, so 2 whole items come back.
    EXPECT_EQ(2, KEStmRead(out, 3, 3, stm)) << "whole items only";
    EXPECT_EQ(0, std::memcmp(out, "bcdefg", 6));
    EXPECT_EQ(0, stm->procs->seek(stm, 0, 0));
    EXPECT_FALSE(stm->flags & KE_STM_FLAG_EOF);
    // 8 is beyond the 7-byte block. The handle answers with -1 and its error flag instead of
    // raising.
    EXPECT_EQ(-1, stm->procs->seek(stm, 8, 0));
    EXPECT_TRUE(stm->flags & KE_STM_FLAG_ERROR);
    EXPECT_EQ(0, KEStmClose(stm));
}

TEST_F(StreamObjects, MemoryReaderSeeksAndRaisesByItsMask) {
    static const char kText[] = "0123456789";
    KEIOStmPtr stream;
    KEIOStmNewMemoryReader(stream, kText, 10, nullptr, nullptr);
    // Origin 3 is the end, a valid position: the read there gets nothing and sets the end state
    // without a failure.
    stream->Seek(0, 3);
    char out[4];
    stream->Read(out, 4);
    EXPECT_EQ(0, stream->GetLastCount());
    EXPECT_TRUE(stream->state & KEIOStmRec::kEnd) << "end of data alone does not raise";
    // One past the end position of 10, so the seek fails and raises through the object's default
    // mask.
    EXPECT_EQ(kStreamFailed, KECatchRaise([&] { stream->SeekTo(11); }));
    EXPECT_TRUE(stream->state & KEIOStmRec::kFail);
    EXPECT_EQ(0, stream->count) << "nothing readable";
    EXPECT_EQ(kStreamFailed, KECatchRaise([&] { stream->Tell(); })) << "no valid position";
    // A valid seek recovers from the failed one: it runs outside KECatchRaise, and Tell works
    // again afterwards.
    stream->SeekTo(4);
    EXPECT_EQ(4, stream->Tell());
    stream->Read(out, 4);
    EXPECT_EQ(0, std::memcmp(out, "4567", 4));
    EXPECT_EQ(kStreamFailed, KECatchRaise([&] { stream->Write("x", 1); }));
}

TEST_F(StreamObjects, MemoryReaderReleasesItsBlock) {
    struct Released {
        int calls = 0;
        const void* block = nullptr;
    } released;
    static const char kText[] = "data";
    {
        KEIOStmPtr stream;
        KEIOStmNewMemoryReader(
            stream, kText, 4,
            [](void* data, const void* block) {
                // A lambda without captures can be passed as a plain procedure, so its state
                // arrives through the client data pointer.
                auto* r = static_cast<Released*>(data);
                ++r->calls;
                r->block = block;
            },
            &released);
        // The handle takes a reference of its own. Dropping the object pointer therefore leaves
        // the block in use, and closing the handle releases it, once.
        KEStm stm = KEIOStmGetKEStm(stream);
        stream.Reset();
        EXPECT_EQ(0, released.calls) << "the handle keeps the object";
        KEStmClose(stm);
    }
    EXPECT_EQ(1, released.calls);
    EXPECT_EQ(kText, released.block);
    KEIOStmPtr stream;
    // A null block with a length of 3 is refused before a stream is made.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { KEIOStmNewMemoryReader(stream, nullptr, 3, nullptr, nullptr); }));
}

TEST_F(StreamObjects, HandleAndObjectFindEachOther) {
    static const char kText[] = "xyz";
    KEIOStmPtr stream;
    KEIOStmNewMemoryReader(stream, kText, 3, nullptr, nullptr);
    KEStm stm = KEIOStmGetKEStm(stream);
    // One reference is held by the local pointer, one by the handle.
    EXPECT_EQ(2, stream->refCount);
    // The mask is cleared while the handle is open, since callers of a handle look at results and
    // flags and do not expect a raise. Closing the handle puts the old mask back.
    EXPECT_EQ(0, stream->exceptionMask) << "a handle reports failures by its results";
    KEIOStmPtr same;
    KEIOStmFromKEStm(same, stm, 0);
    // The handle leads back to the object it was made from; no second layer is wrapped around it.
    EXPECT_EQ(stream.get(), same.get());
    EXPECT_EQ(nullptr, KEStmIOGetKEFile(stm));
    // Drops the third reference, so that closing the handle leaves a count of exactly 1.
    same.Reset();
    EXPECT_EQ(0, KEStmClose(stm));
    EXPECT_EQ(1, stream->refCount);
    EXPECT_EQ(KEIOStmRec::kBad | KEIOStmRec::kFail, stream->exceptionMask) << "restored at close";

    uint8_t data[] = {'p', 'q', 'r'};
    KEStm vector = KEStmNewCharVec(data, 3, true);
    KEIOStmPtr wrapper;
    KEIOStmFromKEStm(wrapper, vector, 0);
    // The vector stream has no stream object behind it, so one is built that forwards to the
    // handle.
    ASSERT_NE(nullptr, dynamic_cast<KEIOStmOnAnKEStm*>(wrapper.get()));
    // The modes follow from the wrapped stream, which can be read and sought but not written.
    EXPECT_EQ(KEIOStmRec::kModeRead | KEIOStmRec::kModeSeek, wrapper->Mode());
    char out[3];
    wrapper->Read(out, 2);
    EXPECT_EQ(2, wrapper->GetLastCount());
    EXPECT_EQ(2, wrapper->Tell());
    wrapper->Unget();
    EXPECT_EQ(1, wrapper->Tell());
    // Origin 1 is the start at object level, whereas 1 means the current position for a handle's
    // seek procedure.
    wrapper->Seek(0, 1);
    EXPECT_EQ(0, wrapper->Tell());
    wrapper->Read(out, 3);
    EXPECT_EQ(0, std::memcmp(out, "pqr", 3));
    wrapper->Read(out, 1);
    EXPECT_TRUE(wrapper->state & KEIOStmRec::kEnd);
    EXPECT_FALSE(wrapper->state & KEIOStmRec::kBad) << "the end of the wrapped data is no failure";
    wrapper.Reset();  // closes the vector stream

    KEIOStmPtr dead;
    // A null handle gives an object that can be called but is in the bad state, so callers need no
    // null check before reading.
    KEIOStmFromKEStm(dead, nullptr, 0);
    dead->Read(out, 1);
    EXPECT_TRUE(dead->state & KEIOStmRec::kBad) << "a dead stream fails without raising";
}

// State of a pretend client, passed by address and so required to outlive its stream. chunk caps
// the bytes handed out per call, and lastSeek stays at -1 until the seek procedure is called.
struct Client {
    std::string text;
    size_t offset = 0;
    int32_t chunk = 4;
    bool failRead = false;
    bool raiseInRead = false;
    int released = 0;
    int64_t lastSeek = -1;
};

// Hands out the smallest of the bytes left, chunk and capacity. Ten bytes with a chunk of 4 come
// as 4, 4, 2 and then 0 for the end, while -1 reports a failure.
int32_t ClientRead(void* buffer, int32_t capacity, void* data) {
    Client* c = static_cast<Client*>(data);
    if (c->raiseInRead) KERaiseFatal(0x40000001);
    if (c->failRead) return -1;
    int32_t n = int32_t(c->text.size() - c->offset);
    if (n > c->chunk) n = c->chunk;
    if (n > capacity) n = capacity;
    std::memcpy(buffer, c->text.data() + c->offset, size_t(n));
    c->offset += size_t(n);
    return n;
}
void ClientRelease(void* data) { ++static_cast<Client*>(data)->released; }
// Receives absolute positions. ClientRead subtracts the offset from the text size, so positions
// have to stay between 0 and that size.
void ClientSeek(int64_t position, void* data) {
    Client* c = static_cast<Client*>(data);
    c->lastSeek = position;
    c->offset = size_t(position);
}
int64_t ClientLength(void* data) { return int64_t(static_cast<Client*>(data)->text.size()); }

TEST_F(StreamObjects, ProcReaderOfTheTableHasALargeBufferAndNoSeek) {
    Client client;
    client.text = "some client data";
    KEStm stm = KEStmNewProcReader(ClientRead, &client);
    KEIOStmPtr object;
    KEIOStmFromKEStm(object, stm, 0);
    auto* buffered = dynamic_cast<KEIStmRec*>(object.get());
    ASSERT_NE(nullptr, buffered);
    EXPECT_EQ(65536, buffered->bufferSize);
    EXPECT_FALSE(stm->flags & KE_STM_FLAG_SEEKABLE);
    // Gives up the extra reference, so that closing the handle ends the stream.
    object.Reset();
    char out[32] = {};
    // One read call keeps asking the client, 4 bytes at a time, until it reports the end; 16 of
    // the 32 bytes arrive. The zeroed buffer supplies the terminator for the string check.
    EXPECT_EQ(16, KEStmRead(out, 1, 32, stm));
    EXPECT_STREQ("some client data", out);
    EXPECT_EQ(-1, stm->procs->seek(stm, 0, 0));
    EXPECT_EQ(0, KEStmClose(stm));
}

TEST_F(StreamObjects, ProcReaderSeeksThroughTheClient) {
    Client client;
    client.text = "0123456789abcdef";
    KEStmProcReaderRec procs{};
    // The size tells the library how much of the record is filled in; members beyond it are
    // ignored, as the second half of this test shows.
    procs.size = sizeof procs;
    procs.readProc = ClientRead;
    procs.releaseProc = ClientRelease;
    procs.seekProc = ClientSeek;
    procs.lengthProc = ClientLength;
    KEStm stm = KEStmNewProcReaderEx(&procs, &client);
    EXPECT_TRUE(stm->flags & KE_STM_FLAG_SEEKABLE);
    EXPECT_EQ('0', KEStmGetc(stm));
    // The length procedure turns an offset from the end into an absolute one: 16 - 3 = 13.
    EXPECT_EQ(0, stm->procs->seek(stm, -3, 2));
    EXPECT_EQ(13, client.lastSeek);
    EXPECT_EQ('d', KEStmGetc(stm));
    // The client has already handed over its last 3 bytes and stands at 16, but the stream counts
    // what its caller consumed: 13 + 1.
    EXPECT_EQ(14, stm->procs->tell(stm));
    // Relative to the caller's position, not the client's: 14 - 10 = 4.
    EXPECT_EQ(0, stm->procs->seek(stm, -10, 1));
    EXPECT_EQ('4', KEStmGetc(stm));
    EXPECT_EQ(0, KEStmClose(stm));
    EXPECT_EQ(1, client.released);

    // A record too short to hold the seek procedure has none.
    procs.size = 24;
    // The seek pointer is still set in the record, but the shorter size hides it. The release
    // procedure still lies within the 24 bytes, so its count goes up to 2.
    stm = KEStmNewProcReaderEx(&procs, &client);
    EXPECT_FALSE(stm->flags & KE_STM_FLAG_SEEKABLE);
    EXPECT_EQ(0, KEStmClose(stm));
    EXPECT_EQ(2, client.released);
}

TEST_F(StreamObjects, ProcReaderErrorIsAnErrorNotTheEnd) {
    Client client;
    client.failRead = true;
    KEStm stm = KEStmNewProcReader(ClientRead, &client);
    char out[4];
    EXPECT_EQ(0, KEStmRead(out, 1, 4, stm));
    EXPECT_TRUE(stm->flags & KE_STM_FLAG_ERROR);
    // The client's -1 must stay distinct from its 0, or a failed read would pass for a complete
    // one.
    EXPECT_FALSE(stm->flags & KE_STM_FLAG_EOF);
    EXPECT_EQ(0, stm->count);
    EXPECT_EQ(-1, KEStmGetc(stm));
    EXPECT_EQ(0, KEStmClose(stm));

    // At object level the default mask raises.
    KEStmProcReaderRec procs{};
    procs.size = 16;
    procs.readProc = ClientRead;
    KEIOStmPtr object;
    KEIOStmNewProcReader(object, &procs, &client);
    // No handle has cleared the mask here, so the same client failure raises.
    EXPECT_EQ(kStreamFailed, KECatchRaise([&] { object->Read(out, 4); }));
}

TEST_F(StreamObjects, RaiseInTheClientsReadProcedure) {
    Client client;
    client.raiseInRead = true;
    KEStm stm = KEStmNewProcReader(ClientRead, &client);
    char out[4];
    // The client's raise is stopped at the handle and turned into -1 and the error flag. The call
    // runs outside KECatchRaise, so a raise getting through would not be caught here.
    EXPECT_EQ(-1, KEStmGetc(stm));
    EXPECT_TRUE(stm->flags & KE_STM_FLAG_ERROR);
    EXPECT_EQ(0, KEStmClose(stm));

    KEStmProcReaderRec procs{};
    procs.size = 16;
    procs.readProc = ClientRead;
    KEIOStmPtr object;
    KEIOStmNewProcReader(object, &procs, &client);
    EXPECT_EQ(0x40000001, KECatchRaise([&] { object->Read(out, 4); })) << "the client's own code passes on";
}

TEST_F(StreamObjects, ReaderFlushSkipsToTheEnd) {
    Client client;
    client.text = "abcdefghij";
    KEStm stm = KEStmNewProcReader(ClientRead, &client);
    EXPECT_EQ('a', KEStmGetc(stm));
    // Flushing a reader skips the rest of the data, not just the buffered part: the client is read
    // on until its offset reaches 10.
    EXPECT_EQ(0, KEStmFlush(stm));
    EXPECT_EQ(-1, KEStmGetc(stm));
    EXPECT_EQ(10u, client.offset);
    EXPECT_EQ(0, KEStmClose(stm));

    static const char kText[] = "xyz";
    stm = KEStmNewMemoryReader(kText, 3);
    EXPECT_EQ(0, KEStmFlush(stm));
    EXPECT_EQ(-1, KEStmGetc(stm));
    EXPECT_EQ(0, KEStmClose(stm));
}

}  // namespace
