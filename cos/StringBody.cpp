/*
 * Keeps a string's bytes and packs them as a varint length and the raw bytes, refusing lengths
 * above 2^31 - 1 on the way in so that the int32_t lengths handed out cannot overflow.
 */
#include "cos/StringBody.h"

#include "cos/CosPackedValue.h"
#include "support/KEExceptions.h"

namespace {
constexpr uint64_t kMaxStringLength = 0x7FFFFFFF;
}

StringBody::StringBody(CosStorageManager* storage) : CosBody(storage) { RegisterFootprint(); }

StringBody::StringBody(CosStorageManager* storage, const char* bytes, uint64_t length) : CosBody(storage) {
    if (length > kMaxStringLength) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    if (length) bytes_.assign(bytes, size_t(length));
    RegisterFootprint();
}

StringBody::~StringBody() { UnregisterFootprint(); }

uint32_t StringBody::PackedSize() const noexcept {
    const uint64_t room = kCosPackedCountRoom + uint64_t(bytes_.size());
    // Summed in 64 bits so that the sum cannot wrap; above the limit the size is given as 0.
    return room > kCosPackedBodyLimit ? 0 : uint32_t(room);
}

void StringBody::Pack(StructuredDataBuffer& buffer) const {
    buffer.PutVarint(bytes_.size());
    buffer.Write(bytes_.data(), uint32_t(bytes_.size()));
}

void StringBody::Unpack(StructuredDataBuffer& buffer) {
    MarkChanged();
    const uint32_t length = buffer.GetVarint32();
    // Checked before the resize, so a damaged length cannot allocate more than the buffer has
    // left.
    if (length > kMaxStringLength || length > buffer.Size() - buffer.Cursor()) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    SizeTracker track(this);
    bytes_.resize(length);
    buffer.Read(bytes_.data(), length);
}
