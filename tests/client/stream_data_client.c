#define _POSIX_C_SOURCE 200809L
/* New streams through the "Cos" table from memory, from a file and from a
   seekable client stream that is referenced, around the sizes where the
   library stops keeping data in memory: the data, "Length" and the
   client's stream all stay as the client expects. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "cos_client_util.h"
#include "stream_data_checks.h"

static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)
#define TAMS(name) TS_CALL(g_tables.tams, name)

enum { kMaxData = 7000 };
static char g_text[kMaxData];

/* A seekable client stream over g_text[0, length). */
typedef struct Client {
    int32_t length;
    int64_t at;
    int released;
} Client;

static int32_t client_read(void* buffer, int32_t capacity, void* data) {
    Client* c = (Client*)data;
    int64_t n = c->length - c->at;
    if (n > capacity) n = capacity;
    if (n <= 0) return 0;
    memcpy(buffer, g_text + c->at, (size_t)n);
    c->at += n;
    return (int32_t)n;
}
static void client_release(void* data) { ((Client*)data)->released++; }
static void client_seek(int64_t position, void* data) { ((Client*)data)->at = position; }
static int64_t client_length(void* data) { return ((Client*)data)->length; }

static KEStm client_stream(Client* c) {
    KEStmProcReaderRec procs;
    memset(&procs, 0, sizeof procs);
    procs.size = sizeof procs;
    procs.readProc = client_read;
    procs.releaseProc = client_release;
    procs.seekProc = client_seek;
    procs.lengthProc = client_length;
    return TAMS(KEStmNewProcReaderEx)(&procs, c);
}

static KEPathName path_of(const char* name) {
    return TAMS(KEFileSysCreatePathName)(NULL, CORE_CALL(CORE, KEAtomFromString)("Cstring"), name, NULL);
}

/* Checks that stream holds g_text[0, length) decoded and "Length" stored
   bytes (length itself when not encoded). Referenced data is kept as the
   client gives it and encoded when raw data is asked for: its "Length"
   counts the client's bytes. */
static int check_data(CosObj stream, int32_t length, int encoded, const char* kind, char* why, size_t size) {
    const int referenced = strcmp(kind, "referenced") == 0;
    static char back[kMaxData + 64];
    const int32_t decoded =
        cos_read_stm(g_tables.tams, COS(CosStreamOpen)(stream, COS_STREAM_DECODED), back, (int32_t)sizeof back);
    CHECK(decoded == length && memcmp(back, g_text, (size_t)length) == 0, "%s, %d bytes: decoded data differs (%d)",
          kind, (int)length, (int)decoded);
    const int32_t stored =
        cos_read_stm(g_tables.tams, COS(CosStreamOpen)(stream, COS_STREAM_RAW), back, (int32_t)sizeof back);
    CHECK(stored == COS(CosStreamLength)(stream) || (referenced && COS(CosStreamLength)(stream) == length),
          "%s, %d bytes: Length %d but %d bytes stored", kind, (int)length,
          (int)COS(CosStreamLength)(stream), (int)stored);
    if (!encoded) CHECK(stored == length, "%s, %d bytes: %d stored", kind, (int)length, (int)stored);
    return 0;
}

/* A dictionary naming FlateDecode, or null. */
static CosObj filter_dict(CosDoc doc, int encode) {
    if (!encode) return COS(CosNewNull)();
    CosObj dict = COS(CosNewDict)(doc, 0, 0);
    COS(CosDictPut)
    (dict, CORE_CALL(CORE, KEAtomFromString)("Filter"), COS(CosNewNameFromString)(doc, 0, "FlateDecode"));
    return dict;
}

COS_CHECK(client_stream_data_sources_and_sizes) {
    for (size_t i = 0; i < sizeof g_text; ++i) g_text[i] = (char)('a' + (i * 5 + i / 11) % 26);
    char name[64];
    CHECK(cos_write_temp_pdf(name, sizeof name, "stream-data", g_text, sizeof g_text) == 0, "cannot write");
    KEPathName path = path_of(name);
    KEFile file = NULL;
    CHECK(TAMS(KEFileSysOpenFile)(NULL, path, KE_FILE_MODE_READ, &file) == 0 && file, "cannot open the file");

    CosDoc doc = COS(CosDocCreate)(0);
    static const int32_t sizes[] = {0, 6143, 6144};
    for (size_t s = 0; s < sizeof sizes / sizeof sizes[0]; ++s) {
        const int32_t length = sizes[s];
        for (int encode = 0; encode <= 1; ++encode) {
            CosObj dict = filter_dict(doc, encode);
            /* From memory. */
            KEStm memory = TAMS(KEStmNewMemoryReader)(g_text, length);
            CosObj stream = COS(CosNewStream64)(doc, 1, memory, 0, (KEBool16)encode, dict, COS(CosNewNull)(),
                                                encode ? length : -1, 0);
            TAMS(KEStmClose)(memory);
            if (check_data(stream, length, encode, "memory", why, size)) return 1;

            /* From a file, starting at its first byte, a length given. */
            dict = filter_dict(doc, encode);
            KEStm reader = TAMS(KEStmNewFileReader)(file, 0);
            stream = COS(CosNewStream64)(doc, 1, reader, 0, 1, dict, COS(CosNewNull)(), length, 0);
            TAMS(KEStmClose)(reader);
            if (check_data(stream, length, encode, "file", why, size)) return 1;

            /* Referenced: read from the client's stream when asked. */
            dict = filter_dict(doc, encode);
            static Client client;
            memset(&client, 0, sizeof client);
            client.length = length;
            KEStm referenced = client_stream(&client);
            stream = COS(CosNewStream64)(doc, 1, referenced, 0, (KEBool16)encode, dict, COS(CosNewNull)(), -1, 1);
            TAMS(KEStmClose)(referenced);
            CHECK(client.released == 0, "a referenced stream was released while the stream object uses it");
            if (check_data(stream, length, encode, "referenced", why, size)) return 1;
            /* The stream object lets go of the client's stream when it goes. */
            COS(CosObjDestroy)(stream);
            CHECK(client.released == 1, "the client's stream was released %d times", client.released);
        }
    }
    COS(CosDocClose)(doc);
    TAMS(KEFileClose)(file);
    TAMS(KEFileSysReleasePathName)(NULL, path);
    remove(name);
    return 0;
}

COS_CHECK(client_stream_data_shared_client_stream) {
    for (size_t i = 0; i < sizeof g_text; ++i) g_text[i] = (char)('A' + (i * 3 + i / 7) % 26);
    CosDoc doc = COS(CosDocCreate)(0);
    static Client client;
    memset(&client, 0, sizeof client);
    client.length = kMaxData;
    KEStm source = client_stream(&client);
    /* Two streams over ranges of one client stream, and a third from where
       the client's stream stands. */
    static CosObj first, second;
    int32_t code = -1;
    CLIENT_TRY(CORE, code, {
        first = COS(CosNewStream64)(doc, 1, source, 0, 0, COS(CosNewNull)(), COS(CosNewNull)(), -1, 1);
        second = COS(CosNewStream64)(doc, 1, source, 5000, 0, COS(CosNewNull)(), COS(CosNewNull)(), -1, 1);
    });
    CHECK(code == 0, "CosNewStream64 raised 0x%x", (unsigned)code);
    CHECK(COS(CosStreamLength64)(second) == kMaxData - 5000, "second Length %lld",
          (long long)COS(CosStreamLength64)(second));
    /* Read in turn, byte by byte: each keeps its own place. */
    KEStm a = COS(CosStreamOpen)(first, COS_STREAM_DECODED);
    KEStm b = COS(CosStreamOpen)(second, COS_STREAM_DECODED);
    for (int32_t i = 0; i < kMaxData - 5000; ++i) {
        const int32_t x = KEStmGetc(a), y = KEStmGetc(b);
        CHECK(x == (uint8_t)g_text[i] && y == (uint8_t)g_text[5000 + i], "byte %d differs", (int)i);
    }
    TAMS(KEStmClose)(a);
    TAMS(KEStmClose)(b);
    COS(CosDocClose)(doc);
    TAMS(KEStmClose)(source);
    CHECK(client.released == 1, "the client's stream was released %d times", client.released);
    return 0;
}
