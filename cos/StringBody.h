// The body of a string object: its bytes (zeros allowed), below 2^31.
#pragma once

#include "cos/CosBody.h"
#include "support/KEContainers.h"

class StringBody : public CosBody {
public:
    explicit StringBody(CosStorageManager* storage);
    // Copies length bytes; 2^31 bytes or more raise 0x4000000C.
    StringBody(CosStorageManager* storage, const char* bytes, uint64_t length);
    ~StringBody() override;

    const char* GetBytes(int32_t* length) const noexcept {
        if (length) *length = int32_t(bytes_.size());
        return bytes_.data();
    }
    int32_t Length() const noexcept { return int32_t(bytes_.size()); }

    // What the body holds: itself and the string's room when it is not
    // kept inside the string object.
    uint32_t MemorySize() const noexcept override {
        const char* data = bytes_.data();
        const bool inside = data >= reinterpret_cast<const char*>(this) &&
                            data < reinterpret_cast<const char*>(this) + sizeof(StringBody);
        return uint32_t(sizeof(StringBody) + (inside ? 0 : bytes_.capacity() + 1));
    }
    uint32_t PackedSize() const noexcept override;
    // The length as a varint, then the bytes.
    void Pack(StructuredDataBuffer& buffer) const override;
    void Unpack(StructuredDataBuffer& buffer) override;

private:
    KE_basic_string<char> bytes_;
};
