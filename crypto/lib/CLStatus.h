// Status codes of the crypto library. Every entry returns one of them; the
// library never raises or throws. Implementations (digests, ciphers, the
// random generator) answer small statuses of their own, which the engines
// convert with CLMapMethodError.
#pragma once

#include <cstdint>

using CLStatus = int32_t;

enum : CLStatus {
    kCLOk = 0,
    kCLErrInfoNotAdmitted = 512,     // the context already holds an algorithm
    kCLErrBadData = 513,             // data that does not belong to the algorithm
    kCLErrNotInitialized = 514,      // update or final before init
    kCLErrNoAlgorithm = 515,         // no engine, or no info at all
    kCLErrBadContext = 516,          // not a live context handle
    kCLErrWrongClass = 517,          // algorithm class does not fit the entry; key chooser kind
    kCLErrNoMemory = 518,
    kCLErrImplementation = 520,      // an implementation status outside the table
    kCLErrBadPadding = 524,          // also: block sizes of a mode and its cipher differ
    kCLErrPartialBlock = 525,        // input not a whole number of blocks
    kCLErrKeyHoldsInfo = 526,
    kCLErrBadKeyLength = 528,        // AES key set-up refused
    kCLErrKeyEmpty = 529,
    kCLErrBadKey = 530,              // not a live key, or a key is needed and none given
    kCLErrChooserFailed = 531,
    kCLErrUnusableKey = 534,         // block operation with an unusable schedule
    kCLErrNotFound = 535,            // info entry absent; operation not supported
    kCLErrOutputTooSmall = 536,
    kCLErrRandomNotInitialized = 538,
    kCLErrBadRandomContext = 539,
    kCLErrCannotCompute = 541,
    kCLErrKeyForm = 542,             // the key cannot be given in the requested form
    kCLErrNoMethod = 545,
    kCLErrNullData = 548,
};

// Statuses answered by implementations.
enum : int32_t {
    kCLImplOk = 0,
    kCLImplBadPadding = 5,
    kCLImplPartialBlock = 6,
    kCLImplUnsupported = 9,
    kCLImplOutputTooSmall = 10,
    kCLImplUnusableKey = 11,
    kCLImplBadKeyLength = 12,
    kCLImplNoMemory = 16,
};

// Converts an implementation status into a library status.
CLStatus CLMapMethodError(int32_t status) noexcept;
