#define _POSIX_C_SOURCE 200809L
/* A stream whose filters fail to decode, read through the "Cos" table: the
   bytes decoded before the fault arrive, then the read stops with the
   error flag, closing the stream returns -1 (whichever stage of a chain
   failed), and a new stream made from such data is refused with
   0x400A0006 instead of keeping the part that came out. Streams that
   decode cleanly close with 0 and copy. */
#include <string.h>

#include "cos_client_util.h"
#include "streams_checks.h"

static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)
#define TAMS(name) TS_CALL(g_tables.tams, name)

#define PLAIN_TEXT "Decoding must fail loudly. Decoding must fail loudly. Decoding must fail loudly."

typedef struct Case {
    const char* name;
    const char* filters; /* names, space-separated, outermost encoding first */
    /* The stored bytes: these, or PLAIN_TEXT encoded by the library with
       byte `at` (from the end when negative) then set to `value`. */
    const char* raw;
    size_t rawLength;
    int at;
    unsigned char value;
    const char* decoded; /* the bytes that come out first (NULL: not checked) */
    int fails;
} Case;

/* A Flate stored block of "4 0 123", then a block of the reserved type. */
static const char kStoredThenBad[] = "\x78\x01\x00\x07\x00\xF8\xFF"
                                     "4 0 123\x07";
/* 9-bit LZW codes: clear, 65, end; clear, 65, 66, 511; clear, 65, 66. */
static const char kLZWGood[] = "\x80\x10\x60\x20";
static const char kLZWBeyondTable[] = "\x80\x10\x48\x5F\xF0";
static const char kLZWNoEnd[] = "\x80\x10\x48\x40";

#define LITERAL(bytes) bytes, sizeof bytes - 1, 0, 0

static const Case kCases[] = {
    {"Flate", "FlateDecode", NULL, 0, 0, 0, PLAIN_TEXT, 0},
    {"Flate, reserved block type", "FlateDecode", LITERAL("\x78\x9C\xFF\xFF"), "", 1},
    {"Flate, data then a bad block", "FlateDecode", LITERAL(kStoredThenBad), "4 0 123", 1},
    {"Flate, wrong checksum", "FlateDecode", NULL, 0, -1, 0x5A, PLAIN_TEXT, 1},
    {"LZW", "LZWDecode", LITERAL(kLZWGood), "A", 0},
    {"LZW, code beyond the table", "LZWDecode", LITERAL(kLZWBeyondTable), "AB", 1},
    {"LZW, no end code", "LZWDecode", LITERAL(kLZWNoEnd), "AB", 1},
    {"ASCIIHex, bad digit", "ASCIIHexDecode", LITERAL("4142G>"), "AB", 1},
    {"RunLength, run cut short", "RunLengthDecode", LITERAL("\x05" "ab"), "ab", 1},
    /* A failing inner stage under a stage that takes the early end of its
       input for the end of its data. */
    {"ASCII85 under Flate", "ASCII85Decode FlateDecode", NULL, 0, 12, 'v', NULL, 1},
    {"ASCIIHex under Flate", "ASCIIHexDecode FlateDecode", NULL, 0, 12, 'G', NULL, 1},
    {"ASCII85 under Flate, clean", "ASCII85Decode FlateDecode", NULL, 0, 0, 0, PLAIN_TEXT, 0},
};

/* The /Filter value of a case: one name, or an array of several. */
static CosObj filter_value(CosDoc doc, const char* names) {
    char copy[64];
    snprintf(copy, sizeof copy, "%s", names);
    if (!strchr(copy, ' ')) return COS(CosNewNameFromString)(doc, 0, copy);
    CosObj array = COS(CosNewArray)(doc, 0, 2);
    int32_t i = 0;
    for (char* name = strtok(copy, " "); name; name = strtok(NULL, " "))
        COS(CosArrayInsert)(array, i++, COS(CosNewNameFromString)(doc, 0, name));
    return array;
}

/* A stream of the case's filters over bytes, stored as given (encode 0) or
   encoded by the library (encode 1). */
static CosObj new_stream(CosDoc doc, const char* filters, const void* bytes, size_t length, int encode) {
    CosObj dict = COS(CosNewDict)(doc, 0, 1);
    COS(CosDictPut)(dict, CORE_CALL(CORE, KEAtomFromString)("Filter"), filter_value(doc, filters));
    KEStm source = TAMS(KEStmNewMemoryReader)(bytes, (int32_t)length);
    CosObj stream = COS(CosNewStream64)(doc, 1, source, 0, (KEBool16)encode, dict, COS(CosNewNull)(), -1, 0);
    TAMS(KEStmClose)(source);
    return stream;
}

/* Reads a whole stream; its bytes in out, their count returned. */
static int32_t read_all(KEStm stm, char* out, int32_t room) {
    int32_t total = 0;
    for (;;) {
        const int32_t n = TAMS(KEStmRead)(out + total, 1, room - total, stm);
        if (n <= 0) return total;
        total += n;
    }
}

/* The stored bytes of a case. */
static int32_t raw_bytes(CosDoc doc, const Case* c, char* out, int32_t room) {
    if (c->raw) {
        memcpy(out, c->raw, c->rawLength);
        return (int32_t)c->rawLength;
    }
    CosObj encoded = new_stream(doc, c->filters, PLAIN_TEXT, sizeof PLAIN_TEXT - 1, 1);
    KEStm stm = COS(CosStreamOpen)(encoded, COS_STREAM_RAW);
    const int32_t n = read_all(stm, out, room);
    TAMS(KEStmClose)(stm);
    if (c->value) {
        char* byte = &out[c->at < 0 ? n + c->at : c->at];
        *byte = *byte == (char)c->value ? (char)~c->value : (char)c->value;
    }
    return n;
}

COS_CHECK(client_streams_decode_failures) {
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const Case* c = &kCases[i];
        CosDoc doc = COS(CosDocCreate)(0);
        static char raw[1024];
        const int32_t rawLength = raw_bytes(doc, c, raw, (int32_t)sizeof raw);
        CosObj stream = new_stream(doc, c->filters, raw, (size_t)rawLength, 0);

        KEStm stm = COS(CosStreamOpen)(stream, COS_STREAM_DECODED);
        static char out[1024];
        const int32_t n = read_all(stm, out, (int32_t)sizeof out);
        if (c->decoded)
            CHECK(n == (int32_t)strlen(c->decoded) && memcmp(out, c->decoded, (size_t)n) == 0,
                  "%s: %d bytes decoded", c->name, (int)n);
        CHECK(!(stm->flags & KE_STM_FLAG_ERROR) == !c->fails, "%s: flags 0x%x", c->name, stm->flags);
        int32_t code = -1;
        volatile int32_t closed = 99;
        CLIENT_TRY(CORE, code, closed = TAMS(KEStmClose)(stm));
        CHECK(code == 0 && closed == (c->fails ? -1 : 0), "%s: close gave %d, raised 0x%x", c->name, (int)closed,
              (unsigned)code);

        /* The decoded data as the source of a new stream. */
        stm = COS(CosStreamOpen)(stream, COS_STREAM_DECODED);
        CosObj dict = COS(CosNewDict)(doc, 0, 1);
        static CosObj copy;
        CLIENT_TRY(CORE, code, copy = COS(CosNewStream64)(doc, 1, stm, 0, 0, dict, COS(CosNewNull)(), -1, 0));
        TAMS(KEStmClose)(stm);
        CHECK(code == (c->fails ? 0x400A0006 : 0), "%s: copying raised 0x%x", c->name, (unsigned)code);
        if (!c->fails) CHECK(COS(CosStreamLength)(copy) == n, "%s: the copy is %d bytes", c->name,
                             (int)COS(CosStreamLength)(copy));
        COS(CosDocClose)(doc);
    }
    return 0;
}
