/*
 * Exercises streams, UUIDs and platform paths through the function tables and compares results,
 * flags and raised codes with fixed expectations. Each check begins with start, which fills g_core
 * and g_tams and makes a scratch directory, and ends a successful run with finish, which ends the
 * library and deletes that directory. Proc streams run over Source and Sink, client data whose
 * switches make a callback fail, refuse or raise at a chosen moment and whose counters show how
 * often it ran. File checks look at the disk through stat as well, which separates bytes written
 * out from bytes still buffered in a stream.
 */
#define _GNU_SOURCE
/* Streams, identifiers and platform entries of the TamsSupport table as a
   C client uses them. */
#include <ftw.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "client_util.h"
#include "streams_checks.h"

static KEHFT g_core;
static KEHFT g_tams;
/* Holds the mkdtemp template and then the real name; the 26 characters and terminator fit the 64
   bytes. */
static char g_dir[64];

/* Layouts clients rely on. */
_Static_assert(sizeof(KEStmProcReaderRec) == 48, "reader record size");
/* The offsets that follow step by 8, so these checks hold for 8-byte pointers; the first member is
   padded up to 8 if it is narrower. */
_Static_assert(offsetof(KEStmProcReaderRec, readProc) == 8, "readProc");
_Static_assert(offsetof(KEStmProcReaderRec, releaseProc) == 16, "releaseProc");
_Static_assert(offsetof(KEStmProcReaderRec, seekProc) == 24, "seekProc");
_Static_assert(offsetof(KEStmProcReaderRec, lengthProc) == 32, "lengthProc");
_Static_assert(offsetof(KEStmProcReaderRec, bufferSize) == 40, "bufferSize");
_Static_assert(sizeof(KEUUID) == 16, "identifier size");
_Static_assert(offsetof(KEUUID, node) == 10, "node");
_Static_assert(offsetof(_t_KEStmRec, flags) == 24, "stream flags");
_Static_assert(sizeof(KEStmProcs) == 14 * sizeof(void*), "stream procedures");

static int start(char* why, size_t size) {
    CLIENT_START(g_core, g_tams);
    /* mkdtemp replaces the X characters in place, so the template has to be copied in afresh for
       each check. */
    strcpy(g_dir, "/tmp/sorvik-streams-XXXXXX");
    CHECK(mkdtemp(g_dir) != NULL, "mkdtemp");
    return 0;
}

/* Callback for nftw. A nonzero result from remove stops the walk. */
static int remove_entry(const char* path, const struct stat* info, int flag, struct FTW* ftw) {
    (void)info, (void)flag, (void)ftw;
    return remove(path);
}

static void finish(void) {
    VornTerm();
    /* FTW_DEPTH visits contents before their directory, so remove finds each directory already
       empty; FTW_PHYS keeps the walk from following symbolic links out of the tree. */
    nftw(g_dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

/* These shorthands read g_tams, so they work only after start has filled it. */
#define STM_READ(buffer, size, count, stm) TS_CALL(g_tams, KEStmRead)(buffer, size, count, stm)
#define STM_WRITE(buffer, size, count, stm) TS_CALL(g_tams, KEStmWrite)(buffer, size, count, stm)
#define STM_CLOSE(stm) TS_CALL(g_tams, KEStmClose)(stm)
#define STM_FLUSH(stm) TS_CALL(g_tams, KEStmFlush)(stm)

int client_streams_memory_reader(char* why, size_t size) {
    if (start(why, size)) return 1;
    static const char text[] = "0123456";
    /* Length 7 leaves out the terminator, so the byte after '6' is the end of the data. */
    KEStm stm = TS_CALL(g_tams, KEStmNewMemoryReader)(text, 7);
    CHECK(stm != NULL, "no memory reader");
    CHECK(stm->flags & KE_STM_FLAG_READ, "not a reader");
    char out[16] = {0};
    CHECK(KEStmGetc(stm) == '0', "first byte");
    CHECK(stm->procs->unget('0', stm) == '0', "unget refused");
    CHECK(KEStmGetc(stm) == '0', "the held-back byte is read again");
    /* One of the 7 bytes is consumed, so 6 remain. The call asks for 15 and gets two whole items
       of 3. */
    int32_t items = STM_READ(out, 3, 5, stm);
    CHECK(items == 2, "3 x 5 over 6 bytes gave %d items", items);
    CHECK(memcmp(out, "123456", 6) == 0, "read %s", out);
    CHECK(STM_READ(out, 1, 4, stm) == 0, "read past the end");
    CHECK(stm->flags & KE_STM_FLAG_EOF, "no end flag");
    CHECK(KEStmGetc(stm) == -1, "byte past the end");
    /* Origin 0 counts from the start, so position 2 is the byte '2'. The seek must also clear the
       end flag set by the read above. */
    CHECK(stm->procs->seek(stm, 2, 0) == 0, "seek");
    CHECK(!(stm->flags & KE_STM_FLAG_EOF), "seek kept the end flag");
    CHECK(KEStmGetc(stm) == '2', "after seek");
    /* Flushing a reader throws away what is left: "3456" was still unread, yet the next byte read
       is the end. */
    CHECK(STM_FLUSH(stm) == 0, "flush of a reader");
    CHECK(KEStmGetc(stm) == -1, "flush did not skip to the end");
    CHECK(STM_CLOSE(stm) == 0, "close");
    int32_t code = 0;
    /* Null data is tried with a nonzero length, 4, so there are bytes promised and nowhere to read
       them from. */
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEStmNewMemoryReader)(NULL, 4));
    CHECK(code == KE_ERR_BAD_PARAMETER, "null data with a length raised 0x%x", code);
    finish();
    return 0;
}

/* Client data behind the proc readers. chunk caps what one read call returns, fail and raise
   choose how a read goes wrong, and released and lastSeek record what the stream asked for. */
typedef struct Source {
    const char* text;
    size_t length;
    size_t offset;
    int32_t chunk;
    int fail;
    int raise;
    int released;
    int64_t lastSeek;
} Source;

static int32_t source_read(void* buffer, int32_t capacity, void* data) {
    Source* s = (Source*)data;
    /* Tested before fail, so raise wins if both are set. Neither path moves offset. */
    if (s->raise) CORE_CALL(g_core, KEExceptionRaise)(0x40000001);
    /* A negative count reports an error, whereas 0 means the end of the data. */
    if (s->fail) return -5;
    /* Takes the smallest of the bytes left, chunk and capacity. At offset 24 of 26 with chunk 5
       and capacity 16 that is 2, and the next call returns 0. offset must not exceed length, or
       the subtraction wraps. */
    size_t n = s->length - s->offset;
    if (n > (size_t)s->chunk) n = (size_t)s->chunk;
    if (n > (size_t)capacity) n = (size_t)capacity;
    memcpy(buffer, s->text + s->offset, n);
    s->offset += n;
    return (int32_t)n;
}
static void source_release(void* data) { ((Source*)data)->released++; }
/* Counts before it raises, so the test can tell that it ran. */
static void raising_release(void* data) {
    ((Source*)data)->released++;
    CORE_CALL(g_core, KEExceptionRaise)(0x40000006);
}
/* Receives an absolute position; the stream has already worked out the origin with the help of
   source_length. */
static void source_seek(int64_t position, void* data) {
    Source* s = (Source*)data;
    s->lastSeek = position;
    s->offset = (size_t)position;
}
static int64_t source_length(void* data) { return (int64_t)((Source*)data)->length; }

int client_streams_proc_readers(char* why, size_t size) {
    if (start(why, size)) return 1;
    /* In field order: 26 bytes of text, offset 0, 5 bytes per read, no failure or raise, nothing
       released, and -1 for no seek yet. */
    Source source = {"abcdefghijklmnopqrstuvwxyz", 26, 0, 5, 0, 0, 0, -1};
    KEStm stm = TS_CALL(g_tams, KEStmNewProcReader)(source_read, &source);
    CHECK(stm != NULL, "no proc reader");
    CHECK(!(stm->flags & KE_STM_FLAG_SEEKABLE), "a reader without a seek procedure is seekable");
    char out[32] = {0};
    /* The source hands out five chunks of 5 and one of 1, so a result of 26 shows that a short
       chunk is not taken for the end. The zeroed 32-byte buffer supplies the terminator that
       strcmp needs. */
    CHECK(STM_READ(out, 1, 30, stm) == 26, "read");
    CHECK(strcmp(out, source.text) == 0, "read %s", out);
    CHECK(stm->procs->seek(stm, 0, 0) == -1, "seek without a seek procedure");
    CHECK(STM_CLOSE(stm) == 0, "close");

    KEStmProcReaderRec procs;
    memset(&procs, 0, sizeof procs);
    procs.size = sizeof procs;
    procs.readProc = source_read;
    procs.releaseProc = source_release;
    procs.seekProc = source_seek;
    procs.lengthProc = source_length;
    procs.bufferSize = 16;
    /* The first reader left the offset at 26; without this the new stream would start at the end. */
    source.offset = 0;
    stm = TS_CALL(g_tams, KEStmNewProcReaderEx)(&procs, &source);
    CHECK(stm->flags & KE_STM_FLAG_SEEKABLE, "not seekable");
    CHECK(KEStmGetc(stm) == 'a', "first byte");
    /* Origin 2 counts from the end: length 26 minus 2 gives 24, the position of 'y'. The 'a' read
       earlier may have filled the buffer, so stale bytes must not come back after the seek. */
    CHECK(stm->procs->seek(stm, -2, 2) == 0 && source.lastSeek == 24, "seek from the end reached %ld",
          (long)source.lastSeek);
    CHECK(KEStmGetc(stm) == 'y' && KEStmGetc(stm) == 'z' && KEStmGetc(stm) == -1, "bytes after the seek");
    CHECK(STM_CLOSE(stm) == 0 && source.released == 1, "release ran %d times", source.released);

    /* A release procedure that raises: the stream still goes. */
    procs.releaseProc = raising_release;
    /* Cleared so that a count of 1 belongs to this stream alone. */
    source.released = 0;
    stm = TS_CALL(g_tams, KEStmNewProcReaderEx)(&procs, &source);
    /* Both start at -1, so a 0 afterwards must have been stored by the try and by the close. */
    int32_t closed = -1, raised = -1;
    CLIENT_TRY(g_core, raised, closed = STM_CLOSE(stm));
    CHECK(raised == 0 && closed == 0 && source.released == 1, "close with a raising release: 0x%x", raised);

    /* A client's read error is an error, not the end of the data. */
    source.fail = 1;
    /* The read procedure returns -5 here, which must set the error flag and leave the end flag
       clear. */
    stm = TS_CALL(g_tams, KEStmNewProcReader)(source_read, &source);
    CHECK(STM_READ(out, 1, 4, stm) == 0, "read from a failing client");
    CHECK((stm->flags & KE_STM_FLAG_ERROR) && !(stm->flags & KE_STM_FLAG_EOF), "flags 0x%x", stm->flags);
    CHECK(STM_CLOSE(stm) == 0, "close");

    /* A client's read procedure that raises: the read fails, nothing leaks. */
    source.fail = 0;
    source.raise = 1;
    stm = TS_CALL(g_tams, KEStmNewProcReader)(source_read, &source);
    int32_t code = -1;
    volatile int32_t got = -1;
    /* The reader absorbs the raise: code is 0 and the failure shows as no items plus the error
       flag. A writer behaves differently and lets a raise through to its caller. */
    CLIENT_TRY(g_core, code, got = STM_READ(out, 1, 4, stm));
    CHECK(code == 0 && got == 0 && (stm->flags & KE_STM_FLAG_ERROR), "raise in a read procedure: 0x%x, %d", code,
          got);
    CHECK(STM_CLOSE(stm) == 0, "close");
    finish();
    return 0;
}

/* Client data behind the proc writers; it collects the bytes and counts the calls. Zeroing it sets
   refuseAfter to 0, which refuses the first call, so a sink that should accept needs -1 stored
   afterwards. */
typedef struct Sink {
    char data[8192];
    size_t length;
    int32_t refuseAfter; /* -1: never */
    int calls;
    int done;
    int raiseOnCall; /* 0: never */
} Sink;

static int32_t sink_write(const void* data, int32_t length, void* clientData) {
    Sink* sink = (Sink*)clientData;
    sink->calls++;
    /* Raises on that one call, before anything is copied. The count has already moved on, so a
       later call goes through. */
    if (sink->raiseOnCall && sink->calls == sink->raiseOnCall) CORE_CALL(g_core, KEExceptionRaise)(0x40000005);
    /* refuseAfter is the number of calls let through: with 0, call 1 is already greater and is
       refused by returning 0. */
    if (sink->refuseAfter >= 0 && sink->calls > sink->refuseAfter) return 0;
    /* A chunk that would overrun data is refused whole, not cut short. */
    if (sink->length + (size_t)length > sizeof sink->data) return 0;
    memcpy(sink->data + sink->length, data, (size_t)length);
    sink->length += (size_t)length;
    return length;
}
static void sink_done(void* clientData) { ((Sink*)clientData)->done++; }

int client_streams_proc_writer(char* why, size_t size) {
    if (start(why, size)) return 1;
    static Sink sink;
    memset(&sink, 0, sizeof sink);
    /* Undoes the 0 left by memset, so that the sink accepts every call that fits. */
    sink.refuseAfter = -1;
    KEStm stm = TS_CALL(g_tams, KEStmNewProcWriter)(sink_write, sink_done, &sink);
    CHECK(stm != NULL && (stm->flags & KE_STM_FLAG_WRITE), "no writer");
    char data[5000];
    for (int i = 0; i < 5000; ++i) data[i] = (char)('a' + i % 26);
    CHECK(STM_WRITE(data, 100, 50, stm) == 50, "write");
    /* The write took 100 times 50, or 5000 bytes. 4096 have reached the sink and the other 904
       wait in the stream until the flush. */
    CHECK(sink.length == 4096, "handed over %zu bytes before the flush", sink.length);
    CHECK(STM_FLUSH(stm) == 0, "flush");
    CHECK(sink.length == 5000, "flush handed over %zu bytes", sink.length);
    CHECK(KEStmPutc('!', stm) == '!', "put");
    /* The '!' is still buffered here; the close hands it over, which makes 5001. */
    CHECK(STM_CLOSE(stm) == 0, "close");
    CHECK(sink.length == 5001 && memcmp(sink.data, data, 5000) == 0 && sink.data[5000] == '!', "content");
    CHECK(sink.done == 1, "done ran %d times", sink.done);

    /* A refusal ends the writer: done once, no more calls, close reports it. */
    memset(&sink, 0, sizeof sink);
    sink.refuseAfter = 0;
    stm = TS_CALL(g_tams, KEStmNewProcWriter)(sink_write, sink_done, &sink);
    /* 3000 bytes are more than the stream holds back, so the refusal already shows in this write's
       count. */
    CHECK(STM_WRITE(data, 1, 3000, stm) < 3000, "a refused write was accepted");
    CHECK(stm->flags & KE_STM_FLAG_ERROR, "no error flag");
    CHECK(STM_WRITE(data, 1, 10, stm) == 0, "write after the refusal");
    CHECK(STM_FLUSH(stm) == -1, "flush after the refusal");
    CHECK(STM_CLOSE(stm) == -1, "close after the refusal");
    /* The later write, flush and close made no further call to sink_write, and the close did not
       run sink_done again. */
    CHECK(sink.calls == 1 && sink.done == 1, "calls %d, done %d", sink.calls, sink.done);

    /* The last chunk refused at close is reported too. */
    memset(&sink, 0, sizeof sink);
    sink.refuseAfter = 0;
    /* The done procedure may be null, since there is no need to be told of the end. */
    stm = TS_CALL(g_tams, KEStmNewProcWriter)(sink_write, NULL, &sink);
    /* 10 bytes fit in the stream's buffer, so the write succeeds and the sink has not been asked
       yet. */
    CHECK(STM_WRITE(data, 1, 10, stm) == 10, "buffered write");
    CHECK(STM_CLOSE(stm) == -1, "close with a refused last chunk");

    int32_t code = 0;
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEStmNewProcWriter)(NULL, NULL, NULL));
    CHECK(code == KE_ERR_BAD_PARAMETER, "null write procedure raised 0x%x", code);
    finish();
    return 0;
}

int client_streams_raising_client_procs(char* why, size_t size) {
    if (start(why, size)) return 1;
    static Sink sink;
    char data[3000];
    memset(data, 'x', sizeof data);
    /* The write procedure raises while the stream drains its buffer. */
    memset(&sink, 0, sizeof sink);
    sink.refuseAfter = -1;
    sink.raiseOnCall = 1;
    KEStm stm = TS_CALL(g_tams, KEStmNewProcWriter)(sink_write, sink_done, &sink);
    int32_t code = 0;
    /* The raise passes through the library and reaches the client with its own code. */
    CLIENT_TRY(g_core, code, (void)STM_WRITE(data, 1, 3000, stm));
    CHECK(code == 0x40000005, "raise from the write procedure arrived as 0x%x", code);
    /* The stream is still whole: closing hands the rest over and frees it. */
    CHECK(STM_CLOSE(stm) == 0, "close after a raise");
    /* The raise did not count as the end of the stream; sink_done ran once, for the close. */
    CHECK(sink.done == 1, "done ran %d times", sink.done);

    /* The write procedure raises on the last call, inside the close. */
    memset(&sink, 0, sizeof sink);
    sink.refuseAfter = -1;
    sink.raiseOnCall = 1;
    stm = TS_CALL(g_tams, KEStmNewProcWriter)(sink_write, sink_done, &sink);
    /* Leaves 10 bytes buffered, so that call 1, the one that raises, happens inside the close. */
    CHECK(STM_WRITE(data, 1, 10, stm) == 10, "buffered write");
    code = 0;
    /* The handle is gone after this even though the close raised, so it must not be closed again. */
    CLIENT_TRY(g_core, code, (void)STM_CLOSE(stm));
    CHECK(code == 0x40000005, "raise from the last call arrived as 0x%x", code);
    /* The stream and its staging buffer were released as the raise passed
       (the leak checker of the test run sees anything left). */

    /* The same through the stream's own close procedure, called straight
       from here with the client's frame on top. */
    memset(&sink, 0, sizeof sink);
    sink.refuseAfter = -1;
    sink.raiseOnCall = 1;
    stm = TS_CALL(g_tams, KEStmNewProcWriter)(sink_write, sink_done, &sink);
    /* One buffered byte gives the close something to hand over; with nothing to write, sink_write
       might not be called at all. */
    CHECK(KEStmPutc('z', stm) == 'z', "put");
    code = 0;
    /* Bypasses the table entry. As above, the stream is released although the call raises. */
    CLIENT_TRY(g_core, code, (void)stm->procs->close(stm));
    CHECK(code == 0x40000005, "raise through the close procedure arrived as 0x%x", code);
    finish();
    return 0;
}

/* Makes a path name for a file in the scratch directory. The caller owns the result and gives it
   back with KEFileSysReleasePathName. */
static KEPathName path_of(const char* name) {
    char full[256];
    snprintf(full, sizeof full, "%s/%s", g_dir, name);
    /* The atom tells KEFileSysCreatePathName that the text it is given is a C string. */
    KEAtom cstring = CORE_CALL(g_core, KEAtomFromString)("Cstring");
    return TS_CALL(g_tams, KEFileSysCreatePathName)(NULL, cstring, full, NULL);
}

/* Returns null if the open fails; the path is released in both cases. The caller closes the file. */
static KEFile open_file(const char* name, KEFileMode mode) {
    KEPathName path = path_of(name);
    KEFile file = NULL;
    /* The null file system puts the file on disk, where file_size can see it. */
    if (TS_CALL(g_tams, KEFileSysOpenFile)(NULL, path, mode, &file) != 0) file = NULL;
    TS_CALL(g_tams, KEFileSysReleasePathName)(NULL, path);
    return file;
}

/* Asks the system and not the library, so bytes still held in a stream do not count. A missing
   file gives (size_t)-1, which no expected size matches. */
static size_t file_size(const char* name) {
    char full[256];
    struct stat info;
    snprintf(full, sizeof full, "%s/%s", g_dir, name);
    return stat(full, &info) == 0 ? (size_t)info.st_size : (size_t)-1;
}

int client_streams_file_readers_and_writers(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEFile file = open_file("data.bin", KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE);
    CHECK(file != NULL, "open");
    static char data[20000];
    /* i * 7 alone would repeat every 256 bytes; adding i / 256 shifts each block by one, so
       data[0] is 0 and data[256] is 1. Bytes read from the wrong block therefore do not match. */
    for (size_t i = 0; i < sizeof data; ++i) data[i] = (char)(i * 7 + i / 256);
    KEStm writer = TS_CALL(g_tams, KEStmNewFileWriter)(file, 0);
    CHECK(writer != NULL && (writer->flags & KE_STM_FLAG_WRITE), "no file writer");
    CHECK(STM_WRITE(data, 1, 10000, writer) == 10000, "write");
    CHECK(writer->procs->tell(writer) == 10000, "tell %d", writer->procs->tell(writer));
    CHECK(STM_FLUSH(writer) == 0, "flush");
    CHECK(file_size("data.bin") == 10000, "size after flush %zu", file_size("data.bin"));
    /* Deliberately not flushed: these 100 bytes exist only in the writer when the reader is made. */
    CHECK(STM_WRITE(data + 10000, 1, 100, writer) == 100, "write more");

    /* A reader of the same file sees the writer's buffered bytes. */
    KEStm reader = TS_CALL(g_tams, KEStmNewFileReader)(file, 1024);
    CHECK(reader != NULL && (reader->flags & KE_STM_FLAG_SEEKABLE), "no file reader");
    CHECK(reader->procs->seek(reader, 9990, 0) == 0, "seek");
    char out[200];
    /* The file ends at 10100, counting the buffered bytes. From 9990 that leaves 110: 10 flushed
       ones and 100 from the writer. */
    CHECK(STM_READ(out, 1, 200, reader) == 110, "read across the buffered bytes");
    CHECK(memcmp(out, data + 9990, 110) == 0, "content across the buffered bytes");
    CHECK(STM_READ(out, 1, 1, reader) == 0 && (reader->flags & KE_STM_FLAG_EOF), "no end");
    CHECK(reader->procs->seek(reader, 5, 0) == 0, "seek back");
    int32_t c = KEStmGetc(reader);
    /* The byte comes back as 0 to 255, while plain char may be signed, so the expected value is
       converted first. */
    CHECK(c == (uint8_t)data[5], "byte 5");
    CHECK(reader->procs->unget(c, reader) == c && KEStmGetc(reader) == c, "held-back byte");
    CHECK(STM_CLOSE(reader) == 0, "close reader");
    CHECK(STM_CLOSE(writer) == 0, "close writer");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close file");
    CHECK(file_size("data.bin") == 10100, "final size %zu", file_size("data.bin"));

    /* A new writer appends. */
    file = open_file("data.bin", KE_FILE_MODE_READ | KE_FILE_MODE_WRITE);
    writer = TS_CALL(g_tams, KEStmNewFileWriter)(file, 4096);
    /* The writer starts at the end of the existing 10100 bytes; the 9900 below then bring the file
       to 20000. */
    CHECK(writer->procs->tell(writer) == 10100, "a new writer starts at %d", writer->procs->tell(writer));
    CHECK(STM_WRITE(data + 10100, 1, 9900, writer) == 9900, "append");
    CHECK(STM_CLOSE(writer) == 0, "close writer");
    reader = TS_CALL(g_tams, KEStmNewFileReader)(file, 0);
    /* One byte larger than the file, so the read runs into the end and a count of 20000 proves
       that nothing follows. */
    static char back[20001];
    CHECK(STM_READ(back, 1, sizeof back, reader) == 20000, "read back");
    CHECK(memcmp(back, data, 20000) == 0, "content");
    CHECK(STM_CLOSE(reader) == 0, "close reader");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close file");

    /* Writing to a file opened for reading fails, and close says so. */
    file = open_file("data.bin", KE_FILE_MODE_READ);
    writer = TS_CALL(g_tams, KEStmNewFileWriter)(file, 0);
    /* The failure may show up in the write or only when the buffer is drained; the flush runs only
       if the write claimed all 5000 bytes. */
    CHECK(STM_WRITE(data, 1, 5000, writer) < 5000 || STM_FLUSH(writer) == -1, "a failed write succeeded");
    CHECK(writer->flags & KE_STM_FLAG_ERROR, "no error flag");
    CHECK(STM_CLOSE(writer) == -1, "close hid the lost bytes");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close file");
    CHECK(file_size("data.bin") == 20000, "the file changed");

    /* A file closed under its streams: the writer's buffered bytes are lost,
       and its close says so. */
    file = open_file("late.bin", KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE);
    writer = TS_CALL(g_tams, KEStmNewFileWriter)(file, 0);
    reader = TS_CALL(g_tams, KEStmNewFileReader)(file, 0);
    /* Small enough to stay in the buffer, so nothing has reached the file when it is closed on the
       next line. */
    CHECK(STM_WRITE(data, 1, 10, writer) == 10, "buffered write");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close the file first");
    CHECK(KEStmGetc(reader) == -1, "a reader of a closed file");
    CHECK(STM_CLOSE(writer) == -1, "close hid the lost bytes");
    /* The reader had nothing to lose, so its close still succeeds, unlike the writer's. */
    CHECK(STM_CLOSE(reader) == 0, "close reader");
    CHECK(file_size("late.bin") == 0, "bytes after the close");

    int32_t code = 0;
    /* A null file raises its own code, not the KE_ERR_BAD_PARAMETER that null data gave for a
       memory reader. */
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEStmNewFileReader)(NULL, 0));
    CHECK(code == 0x400A0006, "null file raised 0x%x", code);
    finish();
    return 0;
}

/* RFC 4122 version-3 identifiers computed independently. */
static const struct {
    /* Text form of the namespace identifier, parsed by KEUUIDFromCString before use. */
    const char* nameSpace;
    /* Passed with its length in bytes; the rows include an empty name and one with bytes above
       0x7F. */
    const char* name;
    const char* expected;
} kNameBased[] = {
    {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "python.org", "6fa459ea-ee8a-3ca4-894e-db77e160355e"},
    {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "", "c87ee674-4ddc-3efe-a74e-dfe25da5d7b3"},
    {"6ba7b811-9dad-11d1-80b4-00c04fd430c8", "http://www.example.com/a?b=c", "9aee27fe-e974-3241-ac69-a462669acc1a"},
    {"6ba7b812-9dad-11d1-80b4-00c04fd430c8", "1.3.6.1", "dd1a1cef-13d5-368a-ad82-eca71acd4cd1"},
    {"6ba7b814-9dad-11d1-80b4-00c04fd430c8", "cn=John Smith, o=Acme", "2970e2bb-05a6-3c6a-8034-af5958b95d29"},
    {"12345678-9abc-def0-1234-56789abcdef0", "\xc3\xa9t\xc3\xa9 caf\xc3\xa9", "f49f8612-1e65-3a2e-bf71-be6135eae779"},
};

int client_streams_name_based_uuids(char* why, size_t size) {
    if (start(why, size)) return 1;
    for (size_t i = 0; i < sizeof kNameBased / sizeof kNameBased[0]; ++i) {
        KEUUID nameSpace, result;
        CHECK(TS_CALL(g_tams, KEUUIDFromCString)(&nameSpace, kNameBased[i].nameSpace) == 1, "namespace %zu", i);
        /* A nonzero fill, so that a byte the generator leaves unset shows up in the text. */
        memset(&result, 0x5A, sizeof result);
        CHECK(TS_CALL(g_tams, KEUUIDGenFromName)(&result, &nameSpace, kNameBased[i].name,
                                                 (uint32_t)strlen(kNameBased[i].name)) == 1,
              "gen %zu", i);
        char text[KE_UUID_STRING_SIZE];
        TS_CALL(g_tams, KEUUIDToCString)(text, &result);
        CHECK(strcmp(text, kNameBased[i].expected) == 0, "%s in %s gave %s", kNameBased[i].name,
              kNameBased[i].nameSpace, text);
        /* The version sits in the top four bits: 0x3ca4 from the first row shifts down to 3. */
        CHECK(result.time_hi_and_version >> 12 == 3, "version");
        /* The top two bits must be 10: 0x89 from the first row masks to 0x80. */
        CHECK((result.clock_seq_hi_and_reserved & 0xC0) == 0x80, "variant");
    }
    uint8_t hash[16];
    /* With all bits set, the text shows exactly which ones get overwritten: the version digit
       turns from f to 3 and the variant byte from ff to bf. */
    memset(hash, 0xFF, sizeof hash);
    KEUUID fromHash;
    CHECK(TS_CALL(g_tams, KEUUIDFromHashV3)(&fromHash, hash) == 1, "from hash");
    char text[KE_UUID_STRING_SIZE];
    TS_CALL(g_tams, KEUUIDToCString)(text, &fromHash);
    CHECK(strcmp(text, "ffffffff-ffff-3fff-bfff-ffffffffffff") == 0, "from hash: %s", text);
    finish();
    return 0;
}

int client_streams_uuid_text(char* why, size_t size) {
    if (start(why, size)) return 1;
    /* The record sits between guard bytes that parsing must not touch. */
    struct {
        uint8_t before[8];
        KEUUID uuid;
        uint8_t after[8];
    } guarded;
    memset(&guarded, 0xEE, sizeof guarded);
    memset(&guarded.uuid, 0, sizeof guarded.uuid);
    char text[KE_UUID_STRING_SIZE + 8];
    /* The text takes 36 characters and a terminator, indexes 0 to 36, so a 'Z' at index 37 proves
       the conversion stopped there. */
    memset(text, 'Z', sizeof text);
    TS_CALL(g_tams, KEUUIDToCString)(text, &guarded.uuid);
    CHECK(strcmp(text, "00000000-0000-0000-0000-000000000000") == 0, "nil: %s", text);
    CHECK(text[37] == 'Z', "wrote past the terminator");

    /* The same identifier in lower and upper case. Both must give the same fields, and the text
       comes back in lower case, which is why it is compared with good[0] each time. */
    static const char* good[] = {"0123abcd-4567-89ef-0123-456789abcdef", "0123ABCD-4567-89EF-0123-456789ABCDEF"};
    for (size_t i = 0; i < 2; ++i) {
        CHECK(TS_CALL(g_tams, KEUUIDFromCString)(&guarded.uuid, good[i]) == 1, "parse %s", good[i]);
        for (int j = 0; j < 8; ++j)
            CHECK(guarded.before[j] == 0xEE && guarded.after[j] == 0xEE, "parsing wrote outside the record");
        /* The fields must hold numbers in the machine's own byte order, so 0123abcd reads as
           0x0123abcd. The fourth group, 0123, is split over two single bytes. */
        CHECK(guarded.uuid.time_low == 0x0123abcdu && guarded.uuid.time_mid == 0x4567 &&
                  guarded.uuid.time_hi_and_version == 0x89ef && guarded.uuid.clock_seq_hi_and_reserved == 0x01 &&
                  guarded.uuid.clock_seq_low == 0x23 && guarded.uuid.node[0] == 0x45 && guarded.uuid.node[5] == 0xef,
              "fields of %s", good[i]);
        TS_CALL(g_tams, KEUUIDToCString)(text, &guarded.uuid);
        CHECK(strcmp(text, good[0]) == 0, "text again: %s", text);
    }

    /* The last good parse; a rejected text must leave the record exactly like this. */
    const KEUUID kept = guarded.uuid;
    /* In turn: a trailing space, a digit that is not hexadecimal, a text cut short, an empty text,
       a wrong separator and an extra character. */
    static const char* bad[] = {"00000000-0000-0000-0000-000000000000 ", "0123abcd-4567-89ef-0123-456789abcdeg",
                                "0123abcd-4567-89ef-0123", "", "0123abcd:4567-89ef-0123-456789abcdef",
                                "0123abcd-4567-89ef-0123-456789abcdefx"};
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        CHECK(TS_CALL(g_tams, KEUUIDFromCString)(&guarded.uuid, bad[i]) == 0, "accepted '%s'", bad[i]);
        CHECK(memcmp(&guarded.uuid, &kept, sizeof kept) == 0, "'%s' changed the record", bad[i]);
    }
    CHECK(TS_CALL(g_tams, KEUUIDFromCString)(&guarded.uuid, "00000000-0000-0000-0000-000000000000") == 1, "nil");
    finish();
    return 0;
}

int client_streams_time_based_uuid(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEUUID uuid;
    /* Taken on both sides of the call, so the identifier's time must fall between the two
       readings. */
    const time_t before = time(NULL);
    CHECK(TS_CALL(g_tams, KEUUIDGenFromTime)(&uuid) == 1, "gen");
    const time_t after = time(NULL);
    CHECK(uuid.time_hi_and_version >> 12 == 1, "version %x", uuid.time_hi_and_version >> 12);
    /* Puts the 60-bit count together: 32 low bits, 16 middle bits and 12 high bits. The mask drops
       the version digit, which would otherwise land in the top four bits. */
    const uint64_t ticks = (uint64_t)uuid.time_low | (uint64_t)uuid.time_mid << 32 |
                           (uint64_t)(uuid.time_hi_and_version & 0x0FFF) << 48;
    /* The ticks are 100 ns long, so 10000000 make a second; the subtraction moves the count to the
       Unix epoch so that it compares with time(). */
    const int64_t seconds = (int64_t)((ticks - 0x01B21DD213814000ull) / 10000000u);
    CHECK(seconds >= (int64_t)before - 1 && seconds <= (int64_t)after + 1, "time %ld, now %ld", (long)seconds,
          (long)before);
    /* Ends the first session before VornInit runs again with other flags. g_core and g_tams belong
       to that session, so the code below fetches tables of its own. */
    finish();

    /* With the fixed-identifier flag every byte is 0x11. */
    VornInitData data;
    memset(&data, 0, sizeof data);
    data.flags = VORN_INIT_FIXED_UUIDS;
    CHECK(VornInit(&data) == 0, "VornInit");
    KEHFT core = VornGetCoreHFT();
    KEHFT tams = CORE_CALL(core, KEHFTFindByName)(CORE_CALL(core, KEAtomFromString)("TamsSupport"),
                                                  TAMSSUPPORT_HFT_VERSION);
    CHECK(TS_CALL(tams, KEUUIDGenFromTime)(&uuid) == 1, "gen fixed");
    /* Looks at the raw bytes; all are equal, so the byte order of the fields does not matter. */
    const uint8_t* bytes = (const uint8_t*)&uuid;
    for (int i = 0; i < 16; ++i) CHECK(bytes[i] == 0x11, "fixed byte %d is %x", i, bytes[i]);
    /* No scratch directory was made for this second session, so finish is not used. */
    VornTerm();
    return 0;
}

int client_streams_platform_entries(char* why, size_t size) {
    if (start(why, size)) return 1;
    /* One general signature for calling the stubs through their table slots; they must return null
       whatever the arguments. */
    typedef void* (*AnyArgs)(intptr_t, intptr_t, intptr_t);
    /* Walks the slots by number, both ends included, so the stub selectors have to stay
       consecutive. */
    for (int selector = TamsSupportSel_KEPlatformStub84; selector <= TamsSupportSel_KEPlatformStub88; ++selector)
        CHECK(((AnyArgs)g_tams[selector])(1, 2, 3) == NULL, "selector %d gave something", selector);
    CHECK(TS_CALL(g_tams, KEPlatformPathGetCString)(NULL) == NULL, "null record");
    /* The space in the name has to arrive unchanged in the platform text. */
    KEPathName path = path_of("some file.pdf");
    KEAtom cstring = CORE_CALL(g_core, KEAtomFromString)("Cstring");
    KEPlatformPath record = NULL;
    /* On success the record belongs to the caller, who returns it with
       KEFileSysReleasePlatformPath. */
    CHECK(TS_CALL(g_tams, KEFileSysGetPlatformPath)(NULL, path, cstring, &record) == 0 && record, "platform path");
    char expected[256];
    snprintf(expected, sizeof expected, "%s/some file.pdf", g_dir);
    const char* got = TS_CALL(g_tams, KEPlatformPathGetCString)(record);
    CHECK(got && strcmp(got, expected) == 0, "platform path text %s", got ? got : "(null)");
    /* Comes after the comparison, because got was obtained from this record. */
    TS_CALL(g_tams, KEFileSysReleasePlatformPath)(NULL, record);
    TS_CALL(g_tams, KEFileSysReleasePathName)(NULL, path);
    finish();
    return 0;
}
