#include "cos/StringBody.h"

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

void StringBody::Pack(StructuredDataBuffer& buffer) const {
    buffer.Put<uint32_t>(uint32_t(bytes_.size()));
    buffer.Write(bytes_.data(), uint32_t(bytes_.size()));
}

void StringBody::Unpack(StructuredDataBuffer& buffer) {
    MarkChanged();
    const uint32_t length = buffer.Get<uint32_t>();
    if (length > kMaxStringLength || length > buffer.Size() - buffer.Cursor()) KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    SizeTracker track(this);
    bytes_.resize(length);
    buffer.Read(bytes_.data(), length);
}
