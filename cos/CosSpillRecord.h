// The record that keeps a spilled master in its document's cache file: the
// master's type, scalar value, flags, container and serial, and the packed
// form of its body. A record names other objects only by handle and names
// keys only by name word; it holds no memory address, so a damaged record
// can at worst be refused, never followed somewhere. Layout (host byte
// order, offsets from the record's start):
//   0 record length R (the packed body size P + 48, rounded up to 16)
//   4 the object's handle        12 type         13 scalar value (0 for a body)
//  21 real digits                22 object-stream flag
//  23 cross-reference-stream flag                24 weak-mark count
//  28 container or collection    36 modification serial
//  44 packed body size P         48 the packed body, then zeros up to R.
// Stream bodies have no packed form: they stay in memory while their
// master is spilled.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "cos/StructuredDataBuffer.h"

class ObjMaster;

constexpr uint32_t kCosSpillHeaderSize = 48;
// A record that is damaged, or does not belong where it was found.
constexpr KEErrorCode kCosErrBadSpillRecord = KE_ERR_NUMERIC_OVERFLOW;

// The packed body size of master (0 when it has none) and the rounded
// record length (0 when the record could not be made).
uint32_t CosSpillPackedBodySize(const ObjMaster& master) noexcept;
uint32_t CosSpillRecordLength(const ObjMaster& master) noexcept;

// Writes master's record into buffer (zero-filled, of the record length).
void CosSpillPackRecord(const ObjMaster& master, StructuredDataBuffer& buffer);
// Writes only the first kCosSpillHeaderSize bytes of master's record, for
// a record of length bytes whose body part is packedSize bytes, into
// buffer (zero-filled, at least the header's size).
void CosSpillPackHeader(const ObjMaster& master, StructuredDataBuffer& buffer, uint32_t length, uint32_t packedSize);

// What a record's header holds, once read and checked.
struct CosSpillHeader {
    uint8_t type = 0;
    uint64_t value = 0;
    uint8_t digits = 0;
    uint8_t objStm = 0;
    uint8_t xrefStm = 0;
    int32_t weakMarks = 0;
    CosObj owner = CosNullObj();
    uint64_t serial = 0;
    uint32_t packed = 0;
};

// Reads the header of the record in buffer (whose length was read from the
// record and checked against the cache file) as the record of handle in
// the document of index docIndex, and checks it and the zeros after the
// packed body. stream says whether the slot kept a stream body. Leaves the
// cursor at the packed body. Damage raises (kCosErrBadSpillRecord, or the
// buffer's own 0x4000000C for a read past its end).
void CosSpillReadHeader(StructuredDataBuffer& buffer, CosObj handle, uint32_t docIndex, bool stream,
                        CosSpillHeader& out);

// Fills master (a new master with its handle, document and storage set)
// from the record in buffer, whose length was read from the record and
// checked against the cache file. stream says whether the slot kept a
// stream body; the body itself is the caller's to attach. Any damage, and
// anything that does not belong to this master or document, raises
// kCosErrBadSpillRecord with master left unchanged; without memory
// KE_ERR_NO_MEMORY.
void CosSpillUnpackRecord(ObjMaster& master, StructuredDataBuffer& buffer, bool stream);

// A 64-bit digest of a record's bytes: an unchanged reloaded master is
// recognised by it, and its low 32 bits, kept in memory, verify a record
// read back. It joins the digests of the header and of the rest, so that
// a master whose body is known to be unchanged is checked by packing its
// header alone.
uint64_t CosSpillRecordDigest(const uint8_t* bytes, uint32_t length) noexcept;
// The digest of a run of bytes (a record's header, or what follows it),
// and the record's digest from those of its two parts.
uint64_t CosSpillPartDigest(const uint8_t* bytes, uint32_t length) noexcept;
uint64_t CosSpillJoinDigests(uint64_t header, uint64_t rest, uint32_t length) noexcept;
