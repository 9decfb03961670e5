// The record that keeps a spilled master in its document's cache file: the
// master's type, scalar value, flags, container and serial, and the packed
// form of its body. A record names other objects only by handle and names
// keys only by name word; it holds no memory address, so a damaged record
// can at worst be refused, never followed somewhere. Numbers are varints
// (StructuredDataBuffer), so that most records are a few dozen bytes:
// the cache file then keeps within the RAM file system's memory far longer
// before its blocks go to disk. Layout:
//   varint  record length R (a multiple of the cache file's unit)
//   u8      header length H: the packed body starts there
//   u8      type
//   u8      fields: which optional fields follow, and the owner's form
//   varint  the handle's stamp, shifted left once, with the indirect bit
//   varint  the handle's slot (the document is the cache file's own)
//   optional: value, digits, weak marks, owner, modification serial
//   varint  packed body size P (0 = none)
//   the packed body, then zeros up to R - 4
//   u32     the record's check: the low bits of a digest of what comes
//           before it, with the cache file's own secret mixed in, so that
//           a record altered in any byte is refused when it is read back.
// A stream's body stays in memory while its master is spilled, and the
// record has no packed body; under pressure a body whose data lies in a
// file packs into the record too (StreamBody::Pack), and then no longer
// waits in memory.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"
#include "cos/StructuredDataBuffer.h"

class ObjMaster;

// A header takes at most this many bytes.
constexpr uint32_t kCosSpillMaxHeader = 64;
// The check at the end of every record.
constexpr uint32_t kCosSpillCheckSize = 4;
// A record that is damaged, or does not belong where it was found.
constexpr KEErrorCode kCosErrBadSpillRecord = KE_ERR_NUMERIC_OVERFLOW;

// Master's record as it would be written now, zeros to its rounded length
// included (its check too: CosSpillSealRecord writes it); a buffer of size
// 0 when the master has none (a body too large for one). *packed is set to
// the packed body's size.
// With packStream a stream's body is packed too: a stream whose body packs
// to nothing has no record then.
StructuredDataBuffer CosSpillPackRecord(const ObjMaster& master, uint32_t* packed, bool packStream = false);
// Master's header for a packed body of packed bytes, written to header
// (kCosSpillMaxHeader bytes); *length is set to the record's rounded
// length. Returns the header's length; 0 when the record would pass 32
// bits.
uint32_t CosSpillPackHeader(const ObjMaster& master, uint32_t packed, uint8_t* header, uint32_t* length);
// The record length a record's first bytes (available of them) start
// with; false when they hold none.
bool CosSpillReadLength(const uint8_t* bytes, uint32_t available, uint32_t* length) noexcept;
// Where the header of a record ends, as the record says, kept within it.
uint32_t CosSpillHeaderEnd(const uint8_t* bytes, uint32_t length) noexcept;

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
    // Where the packed body starts.
    uint32_t bodyStart = 0;
};

// Reads the header of the record in buffer (whose length was read from the
// record and checked against the cache file) as the record of handle in
// the document of index docIndex, and checks it and the zeros after the
// packed body. stream says whether the slot kept a stream body (a stream's
// record without one holds the packed body). Leaves the cursor at the
// packed body. Damage raises (kCosErrBadSpillRecord, or the
// buffer's own 0x4000000C for a read past its end).
void CosSpillReadHeader(StructuredDataBuffer& buffer, CosObj handle, uint32_t docIndex, bool stream,
                        CosSpillHeader& out);

// Fills master (a new master with its handle, document and storage set)
// from the record in buffer, whose length was read from the record and
// checked against the cache file. stream says whether the slot kept a
// stream body, which is then the caller's to attach; otherwise a stream's
// body is rebuilt from the record. Any damage, and
// anything that does not belong to this master or document, raises
// kCosErrBadSpillRecord with master left unchanged; without memory
// KE_ERR_NO_MEMORY. Returns the packed body's size.
uint32_t CosSpillUnpackRecord(ObjMaster& master, StructuredDataBuffer& buffer, bool stream);

// A 64-bit digest of a record's bytes before its check. It joins the
// digests of the header (up to CosSpillHeaderEnd) and of the rest, so that
// a master whose body is known to be unchanged is recognised by packing
// its header alone.
uint64_t CosSpillRecordDigest(const uint8_t* bytes, uint32_t length) noexcept;
// Writes the check of the record of length bytes (at least
// kCosSpillCheckSize) into its last bytes, with the cache file's secret.
void CosSpillSealRecord(uint8_t* bytes, uint32_t length, uint64_t seal) noexcept;
// Whether the record's check matches what it holds; *headerDigest is set to
// the digest of its header.
bool CosSpillRecordSealed(const uint8_t* bytes, uint32_t length, uint64_t seal, uint64_t* headerDigest) noexcept;
// The digest of a run of bytes (a record's header, or what follows it),
// and the record's digest from those of its two parts.
uint64_t CosSpillPartDigest(const uint8_t* bytes, uint32_t length) noexcept;
uint64_t CosSpillJoinDigests(uint64_t header, uint64_t rest, uint32_t length) noexcept;
