// What a decoder reports while it parses and decodes, and the warning
// handler classes beside it.
#pragma once

#include <cstdint>

#include "jpeg/include/JPEGAllocator.h"
#include "jpeg/include/JPEGDecoderTypes.h"

namespace VXJPEG::Impl {

// Carries a decoder's progress out as one virtual call per event, with pure virtual methods that
// leave the response to the derived class. Table, scan and block data are passed as pointers to
// const, so a handler can look at them but not alter them through the call. Status is the one
// method here that returns a value, and so the handler's way to answer the decoder. The error
// callbacks form a separate hierarchy, with a default class of their own.
class DecodeContentHandler : public JPEGAllocator {
public:
    ~DecodeContentHandler() override = default;
    virtual void StartOfImage() = 0;
    virtual void EndOfImage() = 0;
    virtual void QuantTable(uint8_t precision, const uint16_t* natural, uint8_t slot) = 0;
    virtual void RestartInterval(uint16_t interval) = 0;
    virtual void Frame(uint16_t width, uint16_t height, const JPEGFrameComponent* components, uint8_t count) = 0;
    // Pure like the rest, so a class deriving directly from this one stays abstract until it
    // defines the Reserved methods too.
    virtual void Reserved7() = 0;
    virtual void DCTable(const JPEGHuffTable* table, int32_t four) = 0;
    virtual void ACTable(const JPEGHuffTable* table, int32_t four) = 0;
    virtual void Scan(const JPEGScanInfo* scan) = 0;
    virtual void DecodedBlock(const JPEGInt16* block, uint8_t component, int32_t one) = 0;
    virtual void Block(const JPEGInt16* block, uint8_t component, int32_t one) = 0;
    virtual void Reserved13() = 0;
    virtual void Reserved14() = 0;
    virtual void Reserved15() = 0;
    // Non-zero after a frame header ends the marker loop with that value.
    virtual int64_t Status() = 0;
};

// With an empty body for each event, a handler derived from this class overrides just the events
// it needs.
class DefaultDecodeContentHandler : public DecodeContentHandler {
public:
    void StartOfImage() override {}
    void EndOfImage() override {}
    void QuantTable(uint8_t, const uint16_t*, uint8_t) override {}
    void RestartInterval(uint16_t) override {}
    void Frame(uint16_t, uint16_t, const JPEGFrameComponent*, uint8_t) override {}
    void Reserved7() override {}
    void DCTable(const JPEGHuffTable*, int32_t) override {}
    void ACTable(const JPEGHuffTable*, int32_t) override {}
    void Scan(const JPEGScanInfo*) override {}
    void DecodedBlock(const JPEGInt16*, uint8_t, int32_t) override {}
    void Block(const JPEGInt16*, uint8_t, int32_t) override {}
    void Reserved13() override {}
    void Reserved14() override {}
    void Reserved15() override {}
    // Zero lets the marker loop go on past the frame header.
    int64_t Status() override { return 0; }
};

class ErrorHandlingCallback {
public:
    virtual bool Handle(int64_t code) = 0;
    virtual ~ErrorHandlingCallback() = default;
};

class DefaultErrHandler : public ErrorHandlingCallback {
public:
    // Gives the same answer for every code, zero included.
    bool Handle(int64_t) override { return true; }
};

// The process-wide default handlers.
DecodeContentHandler* DefaultContentHandler() noexcept;
ErrorHandlingCallback* DefaultErrorHandler() noexcept;

}  // namespace VXJPEG::Impl
