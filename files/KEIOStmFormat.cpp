// Formatted output onto stream objects and procedure-table streams.
#include "files/KEIOStmFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "files/KEFastDigits.h"
#include "files/KEFileAPI.h"
#include "files/KEFileStream.h"
#include "files/KEPathClasses.h"
#include "files/KEStmFormat.h"
#include "support/KEAtom.h"
#include "support/KEDigits.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEStringUtils.h"

namespace {

// End of data and not-ready are left out, so a stream in either state still passes the checks.
constexpr int32_t kFailedBits = KEIOStmRec::kBad | KEIOStmRec::kFail;
constexpr int64_t kMaxCopyBuffer = 131072;
constexpr int64_t kMinCopyBuffer = 4096;
// Text of %f: more than this many characters is written as nothing.
constexpr size_t kFixedTextLimit = 38;

// Where the printf writer sends its output: the stream-object and the KEStm
// forms differ only in how runs and single bytes go out.
class Sink {
public:
    virtual void Write(const char* data, size_t length) = 0;
    virtual void Put(int32_t byte) = 0;
    virtual void Real(double x) = 0;

protected:
    // Protected and not virtual: a sink cannot be deleted through a Sink reference, so each one
    // lives as a local of the function that formats.
    ~Sink() = default;
};

class IOStmSink final : public Sink {
public:
    explicit IOStmSink(const KEIOStmPtr& stream) : stream_(stream) {}
    void Write(const char* data, size_t length) override { KEStmWriteBytes(stream_, data, int64_t(length)); }
    void Put(int32_t byte) override { KEStmPutByte(stream_, byte); }
    void Real(double x) override { KEStmWriteReal(stream_, 6, x); }

private:
    // Refers to the caller's pointer and takes no reference of its own, so the sink must not
    // outlive that pointer.
    const KEIOStmPtr& stream_;
};

class KEStmSink final : public Sink {
public:
    explicit KEStmSink(KEStm stream) : stream_(stream) {}
    void Write(const char* data, size_t length) override {
        while (length > 0) {
            // The stream's write takes an int32_t length, so longer data goes out in runs of at
            // most 0x40000000 bytes.
            const int32_t run = int32_t(std::min<size_t>(length, 0x40000000));
            KEStmCWriteExact(stream_, data, run);
            data += run;
            length -= size_t(run);
        }
    }
    void Put(int32_t byte) override {
        if (KEStmPutc(byte, stream_) < 0) KERaiseFatal(kKEErrBadFormat);
    }
    void Real(double x) override {
        char text[kKERealTextSize];
        const int32_t n = KEFormatRealPositional(text, 6, x);
        Write(text, size_t(n));
    }

private:
    KEStm stream_;
};

// Decimal digits of magnitude, '-' first when negative, built from the
// right of a 40-byte scratch buffer.
void WriteDecimal(Sink& sink, uint64_t magnitude, bool negative) {
    char digits[40];
    char* p = digits + sizeof digits;
    // The test comes last so that zero still gives one digit. The largest uint64_t has 20 digits,
    // so with a sign the text fits the buffer easily.
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--p = '-';
    sink.Write(p, size_t(digits + sizeof digits - p));
}

void WriteSigned(Sink& sink, int64_t v) {
    // The magnitude of the most negative value does not fit a signed
    // negation; computed unsigned it does.
    const uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    WriteDecimal(sink, magnitude, v < 0);
}

// Ordinary characters are gathered into a run and written in one call; run marks the first
// character not yet written. Output goes out as it is formed, so an error in a later code leaves
// the earlier text in the stream.
void Format(Sink& sink, const char* format, va_list args) {
    const char* run = format;
    const char* p = format;
    auto flushRun = [&] {
        if (p > run) sink.Write(run, size_t(p - run));
    };
    while (*p) {
        if (*p != '%' && *p != '\n') {
            ++p;
            continue;
        }
        // The pending text must go out before the line end or converted value that follows it, or
        // the output would be out of order.
        flushRun();
        if (*p == '\n') {
            sink.Put('\n');
            run = ++p;
            continue;
        }
        const char code = p[1];
        if (code == 0) return;  // a lone '%' ends the write
        p += 2;
        // The next run starts after the two characters of the code, so the code itself is not
        // written.
        run = p;
        switch (code) {
            case '%':
                sink.Put('%');
                break;
            case 'd':
                WriteSigned(sink, va_arg(args, int32_t));
                break;
            case 'u':
                WriteDecimal(sink, va_arg(args, uint32_t), false);
                break;
            case 'B':
                WriteSigned(sink, va_arg(args, int64_t));
                break;
            case 'U':
                WriteDecimal(sink, va_arg(args, uint64_t), false);
                break;
            case 'F':
                sink.Real(va_arg(args, double));
                break;
            case 'f': {
                char text[kFixedTextLimit + 1];
                KEDoubleToCString(text, sizeof text, 5, va_arg(args, double));
                sink.Write(text, strlen(text));
                break;
            }
            case 's': {
                const char* text = va_arg(args, const char*);
                if (!text) KERaiseFatal(kKEErrBadFormat);
                sink.Write(text, strlen(text));
                break;
            }
            case 'a': {
                const char* text = KEAtomGetString(va_arg(args, KEAtom));
                if (!text) KERaiseFatal(kKEErrBadFormat);
                sink.Write(text, strlen(text));
                break;
            }
            default:
                KERaiseFatal(kKEErrBadFormat);
        }
    }
    flushRun();
}

}  // namespace

void KEStmCheckState(KEIOStmRec* stream) {
    if (stream->state & kFailedBits) KERaiseFatal(kKEErrStmFailed);
}

void KEStmPutByteChecked(KEIOStmRec* stream, int32_t byte) {
    const int32_t r = stream->FlushBuffer(byte & 0xFF);
    // The inline put has already taken count to -1. Without the reset a stream that left it there
    // would keep a negative room after this call.
    if (stream->count < 0) stream->count = 0;
    if (r < 0) {
        // SetState raises by itself only when the exception mask includes the bit; the raise after
        // it covers a mask of 0.
        stream->SetState(KEIOStmRec::kBad);
        KERaiseFatal(kKEErrStmFailed);
    }
    KEStmCheckState(stream);
}

// Lets a raise pass straight through and leaves va_end to the caller, who owns the argument list.
void KEStmVPrintf(const KEIOStmPtr& stream, const char* format, va_list args) {
    IOStmSink sink(stream);
    Format(sink, format, args);
}

void KEStmPrintf(const KEIOStmPtr& stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    IOStmSink sink(stream);
    // The raise is held back so that va_end runs first, then raised again with the same code.
    const KEErrorCode code = KECatchRaise([&] { Format(sink, format, args); });
    va_end(args);
    if (code) KERaiseFatal(code);
}

// Gets the significant digits d and a decimal exponent e, where the point belongs just before
// d[e], and pads with zeros on either side. For 1200, d is "12" and e is 4, giving "1200.0"; for
// 0.05, d is "5" and e is -1, giving "0.05".
int32_t KEFormatRealPositional(char* buffer, uint32_t digits, double x) {
    if (std::isinf(x) || std::isnan(x)) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    if (x == 0.0) {
        // Four bytes include the terminating NUL, which the returned length of 3 leaves out.
        memcpy(buffer, "0.0", 4);
        return 3;
    }
    if (x == 1.0) {
        memcpy(buffer, "1.0", 4);
        return 3;
    }
    // At most 39 digits, so that d has room for the NUL. A low byte of zero, as in 256, becomes
    // one digit.
    int32_t n = int32_t(std::min<uint32_t>(digits & 0xFF, 39));
    if (n < 1) n = 1;
    char d[40];
    int32_t e = 0;
    int32_t sign = 0;
    // Most values take the quick way; the rest (and many digits) the exact.
    if (KEFastDigits(d, n, &e, std::fabs(x)))
        sign = std::signbit(x) ? 1 : 0;
    else
        KEDoubleToDigits(d, sizeof d, n, &e, &sign, x);
    // Trailing zeros are dropped by shortening k, not by changing d; the loop below writes '0' for
    // each place at or past k, which restores those needed before the point.
    int32_t k = int32_t(strlen(d));
    while (k > 0 && d[k - 1] == '0') --k;
    char* out = buffer;
    if (sign) *out++ = '-';
    // With e below 1 no digit stands before the point, so a zero is put there.
    if (e < 1) *out++ = '0';
    // |e| stays below 330 for doubles, so the text fits kKERealTextSize.
    for (int32_t i = std::min(e, 0); i < k || i <= e; ++i) {
        // Since the loop runs at least to i == e, the point is written even for whole numbers and
        // a digit follows it.
        if (i == e) *out++ = '.';
        *out++ = (i >= 0 && i < k) ? d[i] : '0';
    }
    *out = 0;
    return int32_t(out - buffer);
}

void KEStmWriteReal(const KEIOStmPtr& stream, uint32_t digits, double x) {
    char text[kKERealTextSize];
    const int32_t n = KEFormatRealPositional(text, digits, x);
    KEStmWriteBytes(stream, text, n);
}

void KEStmWriteBytes(const KEIOStmPtr& stream, const void* data, int64_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const int32_t run = int32_t(std::min<int64_t>(length, 0x40000000));
        stream->Write(p, run);
        // Write reports failure through state bits when the mask is 0, so the state is checked
        // after each run, before more data is sent.
        KEStmCheckState(stream.get());
        p += run;
        length -= run;
    }
}

void KEStmWriteCString(const KEIOStmPtr& stream, const char* text) {
    KEStmWriteBytes(stream, text, int64_t(strlen(text)));
}

void KEStmWriteLine(const KEIOStmPtr& stream, const char* text) {
    KEStmWriteCString(stream, text);
    KEStmPutEOL(stream);
}

// Goes through the inline buffer path, whereas KEStmWriteEOL hands the same byte to the stream's
// Write.
void KEStmPutEOL(const KEIOStmPtr& stream) { KEStmPutByte(stream, '\n'); }

void KEStmWriteEOL(const KEIOStmPtr& stream) { KEStmWriteBytes(stream, "\n", 1); }

void KEStmWriteSpaceEOL(const KEIOStmPtr& stream) {
    KEStmPutByte(stream, ' ');
    KEStmPutEOL(stream);
}

// Asking the file leaves the position alone. The other way moves it, so it is saved and restored,
// and the state is checked last: a failure bit set by then raises instead of returning a wrong
// length.
int64_t KEStmGetLength(const KEIOStmPtr& stream) {
    if (KEFile file = stream->GetKEFile()) return KEFileGetEOF64(file);
    const int64_t saved = stream->Tell();
    stream->Seek(0, 3);
    const int64_t end = stream->Tell();
    stream->SeekTo(saved);
    KEStmCheckState(stream.get());
    return end;
}

namespace {

// The copy buffer: up to 128 KiB, halved while memory is short, never
// below 4 KiB.
struct CopyBuffer {
    // A count of 200000 tries 131072 bytes, then 65536 and so on down; a count of 10 goes straight
    // to 4096. Only that smallest size uses the raising allocator, so data is never null once
    // construction is done.
    explicit CopyBuffer(int64_t count) {
        size = std::min(count, kMaxCopyBuffer);
        for (;;) {
            if (size <= kMinCopyBuffer) {
                size = kMinCopyBuffer;
                data = static_cast<uint8_t*>(KEMemAllocOrRaise(size_t(size)));
                return;
            }
            data = static_cast<uint8_t*>(KEMemAlloc(size_t(size)));
            if (data) return;
            size /= 2;
        }
    }
    ~CopyBuffer() { KEMemFree(data); }
    CopyBuffer(const CopyBuffer&) = delete;
    CopyBuffer& operator=(const CopyBuffer&) = delete;

    uint8_t* data = nullptr;
    int64_t size = 0;
};

}  // namespace

int64_t KEStmCopy(int64_t count, const KEIOStmPtr& source, const KEIOStmPtr& destination) {
    // A negative count becomes the largest one, leaving the short read below to end the copy.
    if (count < 0) count = INT64_MAX;
    // The file's size only bounds the copy buffer; a copy that fits the
    // largest buffer does not ask for it (a system call per copy).
    if (count > kMaxCopyBuffer)
        if (KEFile file = source->GetKEFile()) count = std::min(count, std::max<int64_t>(0, KEFileGetEOF64(file)));
    if (count == 0) return 0;
    CopyBuffer buffer(count);
    int64_t total = 0;
    while (count > 0) {
        // The buffer holds at most 131072 bytes, so the narrowing loses nothing. A count of 300000
        // with the full buffer is read as 131072, 131072 and 37856.
        const int32_t want = int32_t(std::min(buffer.size, count));
        source->Read(buffer.data, want);
        const int32_t got = source->GetLastCount();
        // A source that failed (rather than ended) would leave the copy
        // silently short.
        if (source->state & KEIOStmRec::kBad) KERaiseFatal(kKEErrStmFailed);
        total += got;
        if (got > 0 && destination) {
            destination->Write(buffer.data, got);
            if (destination->state & kFailedBits) KERaiseFatal(kKEErrStmTooLarge);
        }
        // A read shorter than asked is taken as the end of the data, after its bytes have been
        // written.
        if (got < want) break;
        count -= got;
    }
    return total;
}

int32_t KEsprintf50_safe(char buffer[50], const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t n = KEvsprintf(buffer, 50, format, args);
    va_end(args);
    // The buffer must also hold the NUL, so 49 is the longest length returned.
    if (n < 0 || n >= 50) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    return n;
}

// ---- procedure-table streams

void KEStmCPrintf(KEStm stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    KEStmSink sink(stream);
    // As in KEStmPrintf, va_end must run before the error goes on to the caller.
    const KEErrorCode code = KECatchRaise([&] { Format(sink, format, args); });
    va_end(args);
    if (code) KERaiseFatal(code);
}

void KEStmCWriteExact(KEStm stream, const void* data, int32_t length) {
    if (length <= 0) return;
    // With an item size of 1 the result counts bytes, so a partial write is caught as well as a
    // refused one.
    if (KEStmWrite(data, 1, length, stream) != length) KERaiseFatal(kKEErrBadFormat);
}

void KEStmCWriteCString(KEStm stream, const char* text) {
    // The sink splits the text into runs, since KEStmCWriteExact takes only an int32_t length.
    KEStmSink sink(stream);
    sink.Write(text, strlen(text));
}

void KEStmCWriteEOL(KEStm stream) { KEStmCWriteExact(stream, "\n", 1); }

void KEStmCWriteLine(KEStm stream, const char* text) {
    KEStmCWriteCString(stream, text);
    KEStmCPutEOL(stream);
}

void KEStmCPutEOL(KEStm stream) {
    if (KEStmPutc('\n', stream) < 0) KERaiseFatal(kKEErrBadFormat);
}

void KEStmCWriteSpaceEOL(KEStm stream) {
    if (KEStmPutc(' ', stream) < 0) KERaiseFatal(kKEErrBadFormat);
    KEStmCPutEOL(stream);
}

// Follows KEStmCopy, but learns of failures from the results of the calls and the record's flags
// instead of state bits.
int64_t KEStmCopyData(int64_t count, KEStm source, KEStm destination) {
    if (count < 0) count = INT64_MAX;
    if (count > kMaxCopyBuffer)
        if (KEFile file = KEStmIOGetKEFile(source))
            count = std::min(count, std::max<int64_t>(0, KEFileGetEOF64(file)));
    if (count == 0) return 0;
    CopyBuffer buffer(count);
    int64_t total = 0;
    while (count > 0) {
        const int32_t want = int32_t(std::min(buffer.size, count));
        const int32_t got = KEStmRead(buffer.data, 1, want, source);
        // The error flag is looked at only after a short read, to tell a failed source from one
        // that has ended.
        if (got < want && (source->flags & KE_STM_FLAG_ERROR)) KERaiseFatal(kKEErrStmFailed);
        total += got;
        if (got > 0 && destination && KEStmWrite(buffer.data, 1, got, destination) != got)
            KERaiseFatal(kKEErrStmTooLarge);
        if (got < want) break;
        count -= got;
    }
    return total;
}

void CosStmAppendFile(const tams::ke::File& file, const KEIOStmPtr& destination) {
    if (!file.GetKEFile()) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEIOStmPtr reader;
    KEIOStmNewFileReader(reader, file.GetKEFile(), 32768);
    // The count of -1 asks for everything the reader gives.
    KEStmCopy(-1, reader, destination);
}
