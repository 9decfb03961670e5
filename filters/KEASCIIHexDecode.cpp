// ASCIIHexDecode as a stream object: pairs of hexadecimal digits become
// bytes, white space is skipped, ">" or the source's end ends the data (an
// odd final digit counts as the high half of a byte), any other byte ends
// it with an error after the bytes decoded before it.
#include "filters/KEASCIIHex.h"

#include "support/KEExceptions.h"

namespace {

constexpr int32_t kChunk = 64;

int32_t HexValue(int32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsSpace(int32_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

class ASCIIHexDecodeIStm : public KEIStmRec {
public:
    ASCIIHexDecodeIStm() : KEIStmRec(kChunk) {}

    // handleToClose: the source's handle, closed when the decoder dies, when
    // the decoder owns a handle to a stream object.
    void Attach(const KEIOStmPtr& source, KEStm handleToClose) {
        source_ = source;
        handleToClose_ = handleToClose;
    }

    ~ASCIIHexDecodeIStm() override {
        if (handleToClose_) KEStmClose(handleToClose_);
    }

    int32_t FillBuffer(bool markEnd) override {
        cur = base;
        count = 0;
        if (!ended_) Decode();
        if (count > 0) {
            --count;
            return *cur++;
        }
        if (markEnd) {
            if (badData_) SetState(kBad);
            SetState(kEnd);
        }
        return -1;
    }

    bool DecodeFailed() override { return badData_ || (source_ && source_->DecodeFailed()); }

private:
    int32_t NextSourceByte() {
        KEIOStmRec* source = source_.get();
        if (!source) return -1;
        if (--source->count >= 0) return *source->cur++;
        source->count = 0;
        return source->FillBuffer(true);
    }

    void Decode() {
        int32_t n = 0;
        int32_t high = -1;
        while (n < kChunk) {
            const int32_t c = NextSourceByte();
            if (c >= 0 && IsSpace(c)) continue;
            if (c == '>' || c < 0) {
                if (high >= 0) base[n++] = uint8_t(high << 4);
                if (c < 0 && source_ && (source_->state & (kBad | kFail))) badData_ = 1;
                ended_ = 1;
                break;
            }
            const int32_t value = HexValue(c);
            if (value < 0) {
                badData_ = 1;
                ended_ = 1;
                break;
            }
            if (high < 0) {
                high = value;
            } else {
                base[n++] = uint8_t((high << 4) | value);
                high = -1;
            }
        }
        count = n;
    }

    KEIOStmPtr source_;
    KEStm handleToClose_ = nullptr;
    int16_t ended_ = 0;
    int16_t badData_ = 0;
};

}  // namespace

KEStm KEFilterOpenASCIIHexDecode(KEStm source, uint16_t options) {
    if (!source) return nullptr;
    KEStm handle = nullptr;
    const KEErrorCode code = KECatchRaise([&] {
        // With options 0 the caller keeps its source: a plain stream is
        // wrapped without taking it over, and a stream object's handle is
        // left open.
        const bool owns = options != 0;
        const bool isObject = KEStmIsIOStm(source);
        // Made first, so that a failure leaves the source untouched.
        auto* object = new ASCIIHexDecodeIStm();
        KEIOStmPtr decoder(object);
        KEIOStmPtr wrapped;
        KEIOStmFromKEStm(wrapped, source, owns ? 0 : 1);
        object->Attach(wrapped, isObject && owns ? source : nullptr);
        handle = KEIOStmGetKEStm(decoder);
    });
    return code ? nullptr : handle;
}

KEIOStmPtr& KEIOStmNewASCIIHexDecode(KEIOStmPtr& out, const KEIOStmPtr& source) {
    auto* object = new ASCIIHexDecodeIStm();
    out = KEIOStmPtr(object);
    object->Attach(source, nullptr);
    return out;
}
