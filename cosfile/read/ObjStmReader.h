// Reading object streams: an object stream of a document's file holds the
// values of other indirect objects (its members) in its decoded data, after
// a header of pairs (object number, offset from /First). The first demand
// for a member reads the header once into the stream body's member table
// and parses every member not loaded yet in one forward pass; the members
// read in a pass go into a new object collection of the document, so that
// an incremental save writes them into one object stream again.
#pragma once

#include "cos/CosHandle.h"
#include "include/CosObj.h"

// Error codes of the loader.
constexpr KEErrorCode kCosErrNotObjStm = 0x4001002B;         // not an object stream
constexpr KEErrorCode kCosErrBadObjStmHeader = 0x20020012;   // a header pair that is not two integers
constexpr KEErrorCode kCosErrNegativeInHeader = 0x20020028;  // a negative number or offset in the header

// Loads the members of objStm, an object stream of a document read from a
// file: each member listed in its header whose entry names this stream and
// that is not loaded yet is parsed into its master. A member's entry must
// give the member's position in offset order as its index (0x2002001F
// otherwise). Raises 0x4001002B for an object that is not an object stream,
// 0x40000004 when the stream is reached again while its members are being
// read (its own data or filter parameters among its members). A member
// whose bytes are damaged stays unread and the members after it are read
// all the same; data that ends or stops decoding (then 0x2002001F) leaves
// the members after that point unread. wanted, when given, is the member
// asked for: only its own failure is raised (none, the first failure is);
// once the header was read, nothing is done when the header does not list
// it at the position its entry gives.
void CosObjStmLoadMembers(CosObj objStm, CosObj wanted = CosNullObj());
