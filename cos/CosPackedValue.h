// The packed form of one value inside a spilled body: a kind byte, then
// what the kind needs, so that the common values (small integers, names,
// objects of the body's own document) take two to five bytes instead of a
// whole 8-byte handle. Every handle packs to a form that unpacks to the
// same bits.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "cos/StructuredDataBuffer.h"

// The most a packed value takes, the most a packed count or length takes,
// and the largest packed body a record holds.
constexpr uint32_t kCosPackedValueRoom = 9;
constexpr uint32_t kCosPackedCountRoom = 5;
constexpr uint64_t kCosPackedBodyLimit = 0xFFFFFF00u;

// Bytes the packed form of value takes in a body of document docIndex.
uint32_t CosPackedValueSize(CosObj value, uint32_t docIndex) noexcept;
void CosPackValue(StructuredDataBuffer& buffer, CosObj value, uint32_t docIndex);
// Reads a value packed in a body of document docIndex. False when the bytes
// hold no value this packing writes; a read past the end raises, as every
// read of the buffer does.
bool CosUnpackValue(StructuredDataBuffer& buffer, uint32_t docIndex, CosObj* value);
