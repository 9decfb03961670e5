/* Drives four TamsSupport stream entries with bad handles and compares the code each call raises
   with KE_ERR_BAD_PARAMETER. The checks share one shape: start fills the two function tables and
   opens a RAM file, entry_code makes a call under CLIENT_TRY, and finish closes the file and ends
   the library. The closed and copied handles come from the kMakers table, so a new kind of stream
   is covered by adding one maker there. The file makers need g_file, so start has to succeed
   before a maker runs. */
#define _POSIX_C_SOURCE 200809L
/* Handles that are not live streams, given to the stream entries of the
   TamsSupport table (read, write, flush, close): null, a stream already
   closed, and a record the library never made. Each is refused with
   0x40000003; none may crash or touch freed memory. */
#include <string.h>

#include "client_util.h"
#include "streams_checks.h"

static KEHFT g_core;
static KEHFT g_tams;
/* Opened by start and closed by finish; the file reader and the file writer are both made over
   this one file. */
static KEFile g_file;

/* The values index kEntryNames and drive the loops, so a new entry goes before ENTRY_COUNT and
   needs both a name and a case in call_entry. */
enum { ENTRY_READ, ENTRY_WRITE, ENTRY_FLUSH, ENTRY_CLOSE, ENTRY_COUNT };
static const char* const kEntryNames[ENTRY_COUNT] = {"read", "write", "flush", "close"};

/* Calls one stream entry with stm. */
static void call_entry(int entry, KEStm stm) {
    /* Source for the write and target for the read, so it must be writable; 8 items of 1 byte stay
       inside its 16. */
    static char buffer[16] = "0123456789";
    switch (entry) {
        case ENTRY_READ: (void)TS_CALL(g_tams, KEStmRead)(buffer, 1, 8, stm); break;
        case ENTRY_WRITE: (void)TS_CALL(g_tams, KEStmWrite)(buffer, 1, 8, stm); break;
        case ENTRY_FLUSH: (void)TS_CALL(g_tams, KEStmFlush)(stm); break;
        /* Takes ENTRY_CLOSE, the one value the loops pass that has no case of its own. */
        default: (void)TS_CALL(g_tams, KEStmClose)(stm); break;
    }
}

/* The code an entry raises for stm (0: none). */
static int32_t entry_code(int entry, KEStm stm) {
    int32_t code = 0;
    /* The entry's own return value is dropped in call_entry; the raise alone decides the outcome. */
    CLIENT_TRY(g_core, code, call_entry(entry, stm));
    return code;
}

static int32_t read_nothing(void* buffer, int32_t capacity, void* data) {
    (void)buffer, (void)capacity, (void)data;
    return 0;
}
/* Accepts the whole chunk, so closing a proc writer has no refusal to report. */
static int32_t write_all(const void* data, int32_t length, void* clientData) {
    (void)data, (void)clientData;
    return length;
}

static KEStm make_memory_reader(void) { return TS_CALL(g_tams, KEStmNewMemoryReader)("abc", 3); }
static KEStm make_proc_reader(void) { return TS_CALL(g_tams, KEStmNewProcReader)(read_nothing, NULL); }
static KEStm make_proc_reader_ex(void) {
    /* Static storage starts zeroed, which leaves the release, seek and length procedures null and
       the buffer size 0. */
    static KEStmProcReaderRec procs;
    procs.size = sizeof procs;
    procs.readProc = read_nothing;
    return TS_CALL(g_tams, KEStmNewProcReaderEx)(&procs, NULL);
}
static KEStm make_proc_writer(void) { return TS_CALL(g_tams, KEStmNewProcWriter)(write_all, NULL, NULL); }
static KEStm make_file_reader(void) { return TS_CALL(g_tams, KEStmNewFileReader)(g_file, 0); }
static KEStm make_file_writer(void) { return TS_CALL(g_tams, KEStmNewFileWriter)(g_file, 0); }

/* Every kind of stream the table makes. */
static const struct {
    const char* name;
    KEStm (*make)(void);
} kMakers[] = {
    {"memory reader", make_memory_reader}, {"proc reader", make_proc_reader},
    {"proc reader ex", make_proc_reader_ex}, {"proc writer", make_proc_writer},
    {"file reader", make_file_reader},     {"file writer", make_file_writer},
};

static int start(char* why, size_t size) {
    CLIENT_START(g_core, g_tams);
    KEAtom cstring = CORE_CALL(g_core, KEAtomFromString)("Cstring");
    KEPathName path = TS_CALL(g_tams, KEFileSysCreatePathName)(NULL, cstring, "handles.bin", NULL);
    KEFileSys ram = TS_CALL(g_tams, KERamFileSysGet)();
    g_file = NULL;
    const int32_t opened = TS_CALL(g_tams, KEFileSysOpenFile)(ram, path, 7, &g_file);
    /* Released before the check on opened, so the path goes whether or not the open worked. */
    TS_CALL(g_tams, KEFileSysReleasePathName)(NULL, path);
    CHECK(opened == 0 && g_file != NULL, "cannot open a RAM file");
    return 0;
}

static void finish(void) {
    /* The close goes through the g_tams table, so it has to come before the library ends. */
    TS_CALL(g_tams, KEFileClose)(g_file);
    VornTerm();
}

int client_streams_null_stream_refused(char* why, size_t size) {
    if (start(why, size)) return 1;
    for (int entry = 0; entry < ENTRY_COUNT; ++entry) {
        const int32_t code = entry_code(entry, NULL);
        CHECK(code == KE_ERR_BAD_PARAMETER, "%s of a null stream raised 0x%x", kEntryNames[entry], (unsigned)code);
    }
    finish();
    return 0;
}

int client_streams_closed_handles_refused(char* why, size_t size) {
    if (start(why, size)) return 1;
    for (size_t m = 0; m < sizeof kMakers / sizeof kMakers[0]; ++m) {
        for (int entry = 0; entry < ENTRY_COUNT; ++entry) {
            /* A closed stream cannot be reused, so each entry gets a fresh one: 6 kinds times 4
               entries make 24 streams. */
            KEStm stm = kMakers[m].make();
            CHECK(stm != NULL, "no %s", kMakers[m].name);
            int32_t code = 0;
            /* The first close has to go through without a raise; otherwise the refusal below would
               not show that the stream had been closed. */
            CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEStmClose)(stm));
            CHECK(code == 0, "closing a %s raised 0x%x", kMakers[m].name, (unsigned)code);
            /* For ENTRY_CLOSE this is a second close of the same handle. */
            code = entry_code(entry, stm);
            CHECK(code == KE_ERR_BAD_PARAMETER, "%s of a closed %s raised 0x%x", kEntryNames[entry], kMakers[m].name,
                  (unsigned)code);
        }
    }
    finish();
    return 0;
}

int client_streams_foreign_records_refused(char* why, size_t size) {
    if (start(why, size)) return 1;
    for (size_t m = 0; m < sizeof kMakers / sizeof kMakers[0]; ++m) {
        KEStm real = kMakers[m].make();
        /* A copy of a live record, procedures and all, is still not a
           stream the library made. */
        _t_KEStmRec copy;
        /* The bytes match the live record and only the address differs, so the contents of a
           record are not enough to get it accepted. */
        memcpy(&copy, real, sizeof copy);
        for (int entry = 0; entry < ENTRY_COUNT; ++entry) {
            const int32_t code = entry_code(entry, &copy);
            CHECK(code == KE_ERR_BAD_PARAMETER, "%s of a copied %s record raised 0x%x", kEntryNames[entry],
                  kMakers[m].name, (unsigned)code);
        }
        /* The stream itself is untouched. */
        int32_t code = 0;
        /* Starts at -1, so a raise that skips the assignment cannot pass for a successful close. */
        volatile int32_t closed = -1;
        CLIENT_TRY(g_core, code, closed = TS_CALL(g_tams, KEStmClose)(real));
        CHECK(code == 0 && closed == 0, "the %s closed with %d, raised 0x%x", kMakers[m].name, (int)closed,
              (unsigned)code);
    }
    finish();
    return 0;
}
