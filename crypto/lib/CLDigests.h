// Message digests of the crypto library: SHA-1, SHA-256, SHA-384 and
// SHA-512 for the digest object of the wrapper layer, SHA-224 (present, not
// selectable through an info type) and MD5 for the random generator.
#pragma once

#include <cstdint>

#include "crypto/lib/CLDigestEngines.h"

// Implementations (method ops of the digest class).
extern const CLDigestOps CLSHA1Ops;
extern const CLDigestOps CLSHA224Ops;
extern const CLDigestOps CLSHA256Ops;
extern const CLDigestOps CLSHA384Ops;
extern const CLDigestOps CLSHA512Ops;
extern const CLDigestOps CLMD5Ops;

// Digest info types and their choosers.
extern const CLInfoType CLInfoSHA1;
extern const CLInfoType CLInfoSHA256;
extern const CLInfoType CLInfoSHA384;
extern const CLInfoType CLInfoSHA512;
int32_t CLChooseSHA1(const CLInfoType** out) noexcept;
int32_t CLChooseSHA256(const CLInfoType** out) noexcept;
int32_t CLChooseSHA384(const CLInfoType** out) noexcept;
int32_t CLChooseSHA512(const CLInfoType** out) noexcept;

// SHA-1, SHA-256, SHA-384, SHA-512.
extern const CLMethod* const CLMethodListDigest[];

// What a digest info type carries: the content octets of its algorithm's
// object identifier zero-filled to a fixed width, and its implementation.
struct CLDigestDescriptor {
    uint8_t oid[16];
    uint32_t oidWidth;
    const CLDigestOps* ops;
    CLInfoChooser chooser;
};

// A running digest as bytes: the OID field, then the working context.
struct CLDigestBlob {
    const uint8_t* pointer;
    uint32_t length;
};

// Exports the running digest of an initialised context. The blob belongs to
// the context and is reused by later exports.
CLStatus CLDigestExport(CLContext* context, CLDigestBlob* out) noexcept;
// Binds a fresh context to the digest type, initialises it with the list and
// continues from the blob (513 when the blob is not of this algorithm).
CLStatus CLDigestImport(const CLInfoType* type, CLContext* context, const CLDigestBlob* blob,
                        CLMethodList list) noexcept;
