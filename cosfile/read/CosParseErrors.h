// Error codes of the object parser and of the parse tree.
#pragma once

#include <cstdint>

// Parser.
constexpr int32_t kCosErrBadObjectHeader = 0x20020009;   // bad "N G obj", or a body without "endobj"
constexpr int32_t kCosErrUnexpectedWord = 0x2002000A;    // a word that cannot start an object
constexpr int32_t kCosErrBadToken = 0x2002000B;          // a token of a kind no object starts with
constexpr int32_t kCosErrUnexpectedEnd = 0x20020020;     // end of data where an object should start
constexpr int32_t kCosErrBadStreamKeyword = 0x20020021;  // a bad byte after "stream"
constexpr int32_t kCosErrBadDictEntry = 0x20020023;      // an entry without a name key, or no ">>"
constexpr int32_t kCosErrTooDeep = 0x4001000A;           // nesting deeper than kCosMaxParseDepth

// Parse tree.
constexpr int32_t kCosErrParseNotInteger = 0x20020026;
constexpr int32_t kCosErrParseNotReal = 0x20020027;
constexpr int32_t kCosErrParseNotUnsigned = 0x20020028;
constexpr int32_t kCosErrParseNotBoolean = 0x20020029;
constexpr int32_t kCosErrParseNotName = 0x2002002A;
constexpr int32_t kCosErrParseNotString = 0x2002002B;
constexpr int32_t kCosErrParseNotContainer = 0x2002002D;
constexpr int32_t kCosErrParseNotStream = 0x2002002E;
constexpr int32_t kCosErrParseNotIndirect = 0x20020031;
constexpr int32_t kCosErrParseBadIndex = 0x40010018;

// The deepest nesting of arrays and dictionaries the parser accepts.
constexpr int32_t kCosMaxParseDepth = 128;
