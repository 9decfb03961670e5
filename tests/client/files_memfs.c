/*
 * Runs the library's file entries against a set of callback records whose procedures work on one
 * static table of files, and checks results, error codes and the table itself. Each check calls
 * start first, which brings the library up, empties the table and builds five records that differ
 * in declared size and in the procedures they offer. Calls then go from the check into the library
 * and back out to the mem_ procedures, which share the table, the count of open files and the
 * failure switches. Because the checks can see both sides, they compare what an entry returned
 * with what the procedures stored. Each check ends in finish, which shuts the library down, tests
 * that no file was left open and frees the pages.
 */
#define _GNU_SOURCE
/* A client file system that keeps its files in memory (sparse 4096-byte
   pages, so that files can reach beyond 4 GiB), registered with the library
   and used through the file entries. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "KEFileSys.h"
#include "client_util.h"
#include "files_checks.h"

#define PAGE 4096u
#define MAX_FILES 16
/* Three distinct codes, so that a check can tell an error passed on unchanged from one the library
   made up itself. */
#define MEM_ERR_NOT_FOUND ((KEErrorCode)0x40770001)
#define MEM_ERR_BAD_MODE ((KEErrorCode)0x40770002)
#define MEM_ERR_FULL ((KEErrorCode)0x40770003)

/* One stored stretch of a file. The index is the file offset divided by PAGE, so offset 10000 lies
   in page 2 at byte 1808. */
typedef struct MemPage {
    uint64_t index;
    unsigned char data[PAGE];
} MemPage;

/* A slot of the table. The pages stand in the order of their first write, not sorted by index, and
   size is kept apart from them, so a file can be far larger than what it stores. */
typedef struct MemFile {
    int used;
    char name[128];
    uint64_t size;
    MemPage* pages;
    size_t pageCount;
} MemFile;

/* One per successful open. The position belongs to the open, not to the file, and file points
   straight into g_files, so a file has to be closed before it is removed. */
typedef struct MemOpen {
    MemFile* file;
    uint64_t position;
} MemOpen;

static KEHFT g_core;
static KEHFT g_tams;
static MemFile g_files[MAX_FILES];
/* Raised by mem_open and lowered by mem_close, so it shows whether the library paired its calls. */
static int g_openCount;
/* Not cleared by reset_files, so temporary names go on counting from one check to the next within
   a process. */
static int g_tempCounter;
static KEAtom g_nameFull, g_name32, g_nameSmall, g_nameFlags;
/* Failures the checks switch on. */
static KEErrorCode g_raiseInRead;
static KEErrorCode g_flushError;
static KEErrorCode g_closeError;
static uint32_t g_shortWrite; /* a write accepts at most this many bytes when not 0 */
/* The last byte-range request. */
static int32_t g_rangeCount;
/* Copies of the first four pairs at most; g_rangeCount still holds the full count that was asked
   for. */
static BlockPair32 g_ranges[4];

/* The used test matters for an empty name: a cleared slot has an empty name too and would
   otherwise match. */
static MemFile* find_file(const char* name) {
    for (int i = 0; i < MAX_FILES; ++i)
        if (g_files[i].used && strcmp(g_files[i].name, name) == 0) return &g_files[i];
    return NULL;
}

/* Works on free slots as well, since freeing NULL does nothing. Zeroing the slot also marks it
   unused and gives mem_open the zero bytes it relies on when it stores a name. */
static void clear_file(MemFile* file) {
    free(file->pages);
    memset(file, 0, sizeof *file);
}

/* Called from start as well as finish, so pages and failure switches left by a check that ended
   early do not reach the next one. */
static void reset_files(void) {
    for (int i = 0; i < MAX_FILES; ++i) clear_file(&g_files[i]);
    g_openCount = 0;
    g_raiseInRead = 0;
    g_flushError = 0;
    g_closeError = 0;
    g_shortWrite = 0;
    g_rangeCount = 0;
}

/* Finds a page by linear search and, when make is set, appends a missing one. NULL means "a hole"
   without make and "out of memory" with it. A returned pointer holds only until the next page is
   added, because realloc may move the array. */
static MemPage* page_of(MemFile* file, uint64_t index, int make) {
    for (size_t i = 0; i < file->pageCount; ++i)
        if (file->pages[i].index == index) return &file->pages[i];
    if (!make) return NULL;
    /* The result goes into a separate variable first: when realloc fails, the old block is still
       valid and file->pages must keep pointing to it. */
    MemPage* grown = (MemPage*)realloc(file->pages, (file->pageCount + 1) * sizeof(MemPage));
    if (!grown) return NULL;
    file->pages = grown;
    MemPage* page = &file->pages[file->pageCount++];
    page->index = index;
    /* Memory gained through realloc is not cleared, and bytes of the page that no write has
       touched must read as zero. */
    memset(page->data, 0, PAGE);
    return page;
}

/* Paths of this file system are plain C strings behind the opaque type; the procedures below
   depend on that. */
static const char* name_of(KEPathName path) { return (const char*)path; }

/* Serves both the 32-bit and the 64-bit open slot. Without the create bit a missing name is an
   error; with it a missing file gets a free slot and an existing one is emptied. On an error *out
   is left untouched. */
static KEErrorCode mem_open(KEPathName path, KEFileMode mode, KEFileSysFile* out) {
    if (!path || !(mode & (KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE))) return MEM_ERR_BAD_MODE;
    MemFile* file = find_file(name_of(path));
    if (!file && !(mode & KE_FILE_MODE_CREATE)) return MEM_ERR_NOT_FOUND;
    if (!file) {
        for (int i = 0; i < MAX_FILES && !file; ++i)
            if (!g_files[i].used) file = &g_files[i];
        if (!file) return MEM_ERR_FULL;
        file->used = 1;
        /* Copies at most 127 characters. The slot was zeroed beforehand, so the last byte stays 0
           and ends the string. */
        strncpy(file->name, name_of(path), sizeof file->name - 1);
    } else if (mode & KE_FILE_MODE_CREATE) {
        /* Empties the file in place. clear_file would not do here, as it would also drop the name
           and free the slot. */
        free(file->pages);
        file->pages = NULL;
        file->pageCount = 0;
        file->size = 0;
    }
    MemOpen* open = (MemOpen*)calloc(1, sizeof(MemOpen));
    open->file = file;
    *out = open;
    g_openCount++;
    return 0;
}

/* Releases the open and lowers the count before it returns the switched-on error, so a close that
   reports failure has still closed the file. */
static KEErrorCode mem_close(KEFileSysFile file) {
    free(file);
    g_openCount--;
    return g_closeError;
}

static KEErrorCode mem_flush(KEFileSysFile file) {
    (void)file;
    return g_flushError;
}

/* Accepts positions past the end; no page is made until something is written there. */
static KEErrorCode mem_set_pos64(KEFileSysFile file, uint64_t position) {
    ((MemOpen*)file)->position = position;
    return 0;
}
static KEErrorCode mem_get_pos64(KEFileSysFile file, uint64_t* position) {
    *position = ((MemOpen*)file)->position;
    return 0;
}
/* Changes the size only. The position of an open file is not pulled back, so that is left to the
   caller. */
static KEErrorCode mem_set_eof64(KEFileSysFile file, uint64_t size) {
    ((MemOpen*)file)->file->size = size;
    return 0;
}
static KEErrorCode mem_get_eof64(KEFileSysFile file, uint64_t* size) {
    *size = ((MemOpen*)file)->file->size;
    return 0;
}
static KEErrorCode mem_set_pos(KEFileSysFile file, uint32_t position) { return mem_set_pos64(file, position); }
/* Keeps the low 32 bits without complaint, so a position of 5 GiB would come out as 1 GiB.
   Refusing such values is the library's task, and the checks test for it. */
static KEErrorCode mem_get_pos(KEFileSysFile file, uint32_t* position) {
    *position = (uint32_t)((MemOpen*)file)->position;
    return 0;
}
static KEErrorCode mem_set_eof(KEFileSysFile file, uint32_t size) { return mem_set_eof64(file, size); }
static KEErrorCode mem_get_eof(KEFileSysFile file, uint32_t* size) {
    *size = (uint32_t)((MemOpen*)file)->file->size;
    return 0;
}

/* Returns a count of bytes, not of items, and cuts the request at the end of the file. With size
   10000, position 4000 and 7000 bytes wanted, it delivers 6000 and moves the position to 10000. */
static uint32_t mem_read(void* buffer, uint32_t item, uint32_t count, KEFileSysFile handle, KEErrorCode* error) {
    (void)error;
    /* Comes before the buffer or the position is touched, so a raised read has no effect on the
       file. */
    if (g_raiseInRead) CORE_CALL(g_core, KEExceptionRaise)(g_raiseInRead);
    MemOpen* open = (MemOpen*)handle;
    MemFile* file = open->file;
    /* Widened before multiplying, as the product of two 32-bit values may not fit in 32 bits. */
    uint64_t want = (uint64_t)item * count;
    /* Also protects the next line: with a position past the end, the unsigned subtraction there
       would wrap to a huge number. */
    if (open->position >= file->size) return 0;
    if (want > file->size - open->position) want = file->size - open->position;
    for (uint64_t done = 0; done < want; ++done) {
        const uint64_t at = open->position + done;
        /* Looks up without making a page, so reading a hole yields zeros and stores nothing. */
        MemPage* page = page_of(file, at / PAGE, 0);
        ((unsigned char*)buffer)[done] = page ? page->data[at % PAGE] : 0;
    }
    open->position += want;
    return (uint32_t)want;
}

/* Writes byte by byte and makes pages on demand. A gap before the position costs no memory: four
   bytes at 5 GiB take a single page. */
static uint32_t mem_write(const void* buffer, uint32_t item, uint32_t count, KEFileSysFile handle,
                          KEErrorCode* error) {
    MemOpen* open = (MemOpen*)handle;
    MemFile* file = open->file;
    uint64_t want = (uint64_t)item * count;
    /* A shortened write leaves *error alone, so the returned count is the only sign the library
       gets. */
    if (g_shortWrite && want > g_shortWrite) want = g_shortWrite;
    for (uint64_t done = 0; done < want; ++done) {
        const uint64_t at = open->position + done;
        MemPage* page = page_of(file, at / PAGE, 1);
        /* Position and size are not yet updated here, so a write that runs out of memory reports 0
           bytes and the file's length does not change. */
        if (!page) {
            *error = MEM_ERR_FULL;
            return 0;
        }
        page->data[at % PAGE] = ((const unsigned char*)buffer)[done];
    }
    open->position += want;
    /* A write inside the file must not shrink it; only one that ends past the old size moves the
       end. */
    if (open->position > file->size) file->size = open->position;
    return (uint32_t)want;
}

static KEErrorCode mem_remove(KEPathName path) {
    MemFile* file = find_file(name_of(path));
    if (!file) return MEM_ERR_NOT_FOUND;
    clear_file(file);
    return 0;
}

static KEBool16 mem_same(KEFileSysFile file, KEPathName a, KEPathName b) {
    (void)file;
    return a && b && strcmp(name_of(a), name_of(b)) == 0;
}

/* The size includes the terminating zero. strncpy adds none when the name fills the space, hence
   the explicit last byte; a size of 1 gives an empty string. */
static KEErrorCode mem_file_name(KEPathName path, char* buffer, int32_t size) {
    if (size <= 0) return MEM_ERR_BAD_MODE;
    strncpy(buffer, name_of(path), (size_t)size - 1);
    buffer[size - 1] = 0;
    return 0;
}

/* The copy is a heap string owned by whoever receives it, and mem_dispose_path is its counterpart.
   Temporary and typed paths are made with strdup too, so that all three can be freed alike. */
static KEPathName mem_copy_path(KEPathName path) { return path ? (KEPathName)strdup(name_of(path)) : NULL; }
static void mem_dispose_path(KEPathName path) { free(path); }

/* Ignores the folder, as names here have no hierarchy. The counter goes up before use, so the
   first name is "memtmp1". */
static KEPathName mem_temp_path(KEPathName folder) {
    (void)folder;
    char name[32];
    snprintf(name, sizeof name, "memtmp%d", ++g_tempCounter);
    return (KEPathName)strdup(name);
}

/* Takes the data as a C string whatever the type says, so callers have to pass text, as mem_path
   does. */
static KEPathName mem_typed_path(KEAtom type, const void* data, KEPathName path) {
    (void)type, (void)path;
    return (KEPathName)strdup((const char*)data);
}

/* A missing file is no error: the answer is isThere 0 with a return of 0. The size is split into
   two halves, so 5 GiB becomes fileSize 1073741824 and fileSizeHigh 1. */
static KEErrorCode mem_item_props(KEPathName path, KEFileSysItemProps* props) {
    MemFile* file = find_file(name_of(path));
    props->isThere = file != NULL;
    if (file) {
        props->type = 0;
        props->fileSize = (uint32_t)file->size;
        props->fileSizeHigh = (uint32_t)(file->size >> 32);
    }
    return 0;
}

/* Copies the pairs, because the array belongs to the caller and the check looks at them after the
   call. Pairs beyond the fourth are counted but not kept. */
static int32_t mem_request_ranges(KEFileSysFile file, KEFile kefile, const BlockPair32* ranges, int32_t count) {
    (void)file, (void)kefile;
    g_rangeCount = count;
    for (int32_t i = 0; i < count && i < 4; ++i) g_ranges[i] = ranges[i];
    return 0;
}

static KEErrorCode mem_max_pos(uint64_t* position) {
    *position = (uint64_t)1 << 62;
    return 0;
}

/* The arguments are ignored; what counts for the check is that the slot in g_fsFlags is filled. */
static uint32_t mem_set_flags(KEFileSysFile file, uint32_t flags, uint32_t mask) {
    (void)file, (void)flags, (void)mask;
    return 0;
}

/* The name procedure receives no argument that would tell which record it was called for, so each
   name needs a function of its own. */
static KEAtom name_full(void) { return g_nameFull; }
static KEAtom name_32(void) { return g_name32; }
static KEAtom name_small(void) { return g_nameSmall; }
static KEAtom name_flags(void) { return g_nameFlags; }

/* Static, because registration keeps the address: the lookup by name is expected to return the
   very same pointer. */
static _t_KEFileSysRec g_fs, g_fs32, g_fsSmall, g_fsTiny, g_fsFlags;

/* The common procedures; the 64-bit ones only when wide. */
static void fill(_t_KEFileSysRec* rec, int wide) {
    /* Zeroing makes every slot not set below NULL. The name is among them, so callers have to set
       procFileSysName after this call, not before. */
    memset(rec, 0, sizeof *rec);
    rec->size = sizeof *rec;
    rec->procOpen = mem_open;
    rec->procClose = mem_close;
    rec->procFlush = mem_flush;
    rec->procSetPos = mem_set_pos;
    rec->procGetPos = mem_get_pos;
    rec->procSetEOF = mem_set_eof;
    rec->procGetEOF = mem_get_eof;
    rec->procRead = mem_read;
    rec->procWrite = mem_write;
    rec->procRemove = mem_remove;
    rec->procSameFile = mem_same;
    rec->procFileName = mem_file_name;
    rec->procTempPath = mem_temp_path;
    rec->procCopyPath = mem_copy_path;
    rec->procDisposePath = mem_dispose_path;
    rec->procPathFromTypedData = mem_typed_path;
    rec->procItemProps = mem_item_props;
    rec->procRequestRanges = mem_request_ranges;
    if (wide) {
        rec->procMaxPos = mem_max_pos;
        rec->procOpen64 = mem_open;
        rec->procSetPos64 = mem_set_pos64;
        rec->procGetPos64 = mem_get_pos64;
        rec->procSetEOF64 = mem_set_eof64;
        rec->procGetEOF64 = mem_get_eof64;
    }
}

/* The tables behind CORE_CALL and TS_CALL have to be in place before the atoms can be made, so
   CLIENT_START comes first. Nonzero tells the check to stop at once. */
static int start(char* why, size_t size) {
    CLIENT_START(g_core, g_tams);
    g_nameFull = CORE_CALL(g_core, KEAtomFromString)("MemFS");
    g_name32 = CORE_CALL(g_core, KEAtomFromString)("MemFS32");
    g_nameSmall = CORE_CALL(g_core, KEAtomFromString)("MemFSSmall");
    g_nameFlags = CORE_CALL(g_core, KEAtomFromString)("MemFSFlags");
    reset_files();
    fill(&g_fs, 1);
    g_fs.procFileSysName = name_full;
    /* 32-bit procedures only: the record ends before the 64-bit slots. */
    fill(&g_fs32, 0);
    g_fs32.procFileSysName = name_32;
    g_fs32.size = 472;
    /* Open, close and the name only, in a record of 160 bytes. */
    memset(&g_fsSmall, 0, sizeof g_fsSmall);
    /* Filled by hand instead of through fill, so the path, position and size procedures are really
       NULL. */
    g_fsSmall.size = 160;
    g_fsSmall.procOpen = mem_open;
    g_fsSmall.procClose = mem_close;
    g_fsSmall.procFileSysName = name_small;
    g_fsSmall.procRead = mem_read; /* beyond the size: never used */
    /* 16 bytes: not even a name. */
    fill(&g_fsTiny, 1);
    g_fsTiny.size = 16;
    /* A file system with the set-flags procedure cannot open files. */
    fill(&g_fsFlags, 1);
    g_fsFlags.procFileSysName = name_flags;
    g_fsFlags.procSetFlags = mem_set_flags;
    return 0;
}

/* The count is tested after VornTerm, so a close made during the shutdown is still counted, and
   before reset_files, which sets it to 0. */
static int finish(char* why, size_t size) {
    VornTerm();
    CHECK(g_openCount == 0, "%d memory files left open", g_openCount);
    reset_files();
    return 0;
}

/* Goes through the library, which ends up in mem_typed_path. The caller owns the result and gives
   it back with KEFileSysReleasePathName. */
static KEPathName mem_path(KEFileSys fs, const char* name) {
    return TS_CALL(g_tams, KEFileSysCreatePathName)(fs, CORE_CALL(g_core, KEAtomFromString)("Cstring"), name, NULL);
}

/* Reproducible bytes that vary with position and seed: with seed 7 the first three are 7 >> 2 = 1,
   38 >> 2 = 9 and 69 >> 2 = 17. */
static void pattern(unsigned char* buffer, size_t count, unsigned seed) {
    for (size_t i = 0; i < count; ++i) buffer[i] = (unsigned char)((i * 31u + seed) >> 2);
}

/* Follows one file from registration to removal. It is the one check that registers its file
   system successfully; the others pass the record's address directly, which opening accepts. */
int client_memfs_open_read_write(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEFileSys fs = &g_fs;
    CHECK(TS_CALL(g_tams, KEFileSysRegister)(0, fs) == 1, "first registration refused");
    CHECK(TS_CALL(g_tams, KEFileSysRegister)(0, fs) == 0, "second registration accepted");
    CHECK(TS_CALL(g_tams, KEFileSysFromName)(g_nameFull) == fs, "lookup by name");
    CHECK(TS_CALL(g_tams, KEFileSysIsDefault)(fs) == 0, "a client file system is not the default");

    KEPathName path = mem_path(fs, "doc.pdf");
    /* A junk value, so that finding NULL afterwards proves the library cleared the output;
       mem_open does not write to it on failure. */
    KEFile file = (KEFile)1;
    KEErrorCode error = TS_CALL(g_tams, KEFileSysOpenFile)(fs, path, KE_FILE_MODE_READ, &file);
    CHECK(error == MEM_ERR_NOT_FOUND && file == NULL, "open of a missing file: 0x%x", error);

    static unsigned char data[10000], back[10000];
    pattern(data, sizeof data, 7);
    error = TS_CALL(g_tams, KEFileSysOpenFile)(fs, path, KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE,
                                               &file);
    CHECK(error == 0 && file != NULL, "create: 0x%x", error);
    CHECK(TS_CALL(g_tams, KEFileGetFileSys)(file) == fs, "file system of the file");
    CHECK(TS_CALL(g_tams, KEFileGetOpenMode)(file) == (KE_FILE_MODE_READ | KE_FILE_MODE_WRITE),
          "the create bit is not kept");
    CHECK(TS_CALL(g_tams, KEFileWrite)(file, data, (int32_t)sizeof data) == (int32_t)sizeof data, "write");
    CHECK(TS_CALL(g_tams, KEFileGetPos)(file) == 10000, "position after write");
    CHECK(TS_CALL(g_tams, KEFileGetEOF)(file) == 10000, "size");
    TS_CALL(g_tams, KEFileSetPos)(file, 4000);
    CHECK(TS_CALL(g_tams, KEFileRead)(file, back, 7000) == 6000, "read to the end");
    CHECK(memcmp(back, data + 4000, 6000) == 0, "bytes read back differ");
    CHECK(TS_CALL(g_tams, KEFileRead)(file, back, 10) == 0, "read at the end");
    TS_CALL(g_tams, KEFileSetEOF)(file, 100);
    CHECK(TS_CALL(g_tams, KEFileGetEOF64)(file) == 100, "truncated size");
    /* The last read left the position at 10000 and mem_set_eof64 does not move it, so the drop to
       100 has to come from the library. */
    CHECK(TS_CALL(g_tams, KEFileGetPos)(file) == 100, "position after truncation");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close");
    CHECK(g_openCount == 0, "the file system's file is still open");

    KEFileSysItemProps props;
    /* Fills the record with a nonzero pattern. mem_item_props never sets isHidden, so the 0
       expected below shows that the library clears fields before it calls the procedure. */
    memset(&props, 0xEE, sizeof props);
    props.size = sizeof props;
    CHECK(TS_CALL(g_tams, KEFileSysGetItemProps)(fs, path, &props) == 0, "item properties");
    CHECK(props.isThere == 1 && props.type == 0 && props.fileSize == 100 && props.isHidden == 0,
          "item properties of the file");
    CHECK(TS_CALL(g_tams, KEFileSysRemoveFile)(fs, path) == 0, "remove");
    CHECK(TS_CALL(g_tams, KEFileSysRemoveFile)(fs, path) == MEM_ERR_NOT_FOUND, "second remove");
    TS_CALL(g_tams, KEFileSysReleasePathName)(fs, path);

    CHECK(TS_CALL(g_tams, KEFileSysUnregister)(0, fs) == 1, "unregister");
    CHECK(TS_CALL(g_tams, KEFileSysUnregister)(0, fs) == 0, "second unregister");
    CHECK(TS_CALL(g_tams, KEFileSysFromName)(g_nameFull) == NULL, "lookup after unregistering");
    return finish(why, size);
}

/* Writes four bytes past the 32-bit range and checks them both through the library and in the
   table. */
int client_memfs_positions_beyond_4gib(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEFileSys fs = &g_fs;
    KEPathName path = mem_path(fs, "big");
    KEFile file = NULL;
    CHECK(TS_CALL(g_tams, KEFileSysOpenFile64)(fs, path, KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE, &file) == 0,
          "create");
    /* Equals 5368709243, which is byte 123 of page 1310720. Cut to 32 bits it would be 1073741947,
       so a lost upper half would land in another page and be noticed. */
    const int64_t far = ((int64_t)5 << 30) + 123;
    TS_CALL(g_tams, KEFileSetPos64)(file, far);
    CHECK(TS_CALL(g_tams, KEFileWrite)(file, "tail", 4) == 4, "write beyond 4 GiB");
    CHECK(TS_CALL(g_tams, KEFileGetEOF64)(file) == far + 4, "size beyond 4 GiB");
    CHECK(TS_CALL(g_tams, KEFileGetPos64)(file) == far + 4, "position beyond 4 GiB");
    MemFile* mem = find_file("big");
    /* Exactly one page also shows that the library wrote nothing into the gap before the data. */
    CHECK(mem && mem->pageCount == 1 && mem->pages[0].index == (uint64_t)far / PAGE, "the bytes landed elsewhere");
    CHECK(memcmp(mem->pages[0].data + far % PAGE, "tail", 4) == 0, "wrong bytes at the far page");
    /* The 32-bit getters refuse what they cannot hold. */
    int32_t code = 0;
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileGetPos)(file));
    CHECK(code == KE_ERR_FILE_GENERAL, "32-bit position of a far file: 0x%x", code);
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileGetEOF)(file));
    CHECK(code == KE_ERR_FILE_GENERAL, "32-bit size of a far file: 0x%x", code);
    char back[4] = {0};
    TS_CALL(g_tams, KEFileSetPos64)(file, far);
    /* The file was opened for writing only; the memory file system reads
       anyway. */
    CHECK(TS_CALL(g_tams, KEFileRead)(file, back, 4) == 4 && memcmp(back, "tail", 4) == 0, "read beyond 4 GiB");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close");
    TS_CALL(g_tams, KEFileSysRemoveFile)(fs, path);
    TS_CALL(g_tams, KEFileSysReleasePathName)(fs, path);
    return finish(why, size);
}

/* Uses the record without 64-bit slots, so the library has to narrow each value to 32 bits itself
   or refuse it. */
int client_memfs_32bit_procedures_refuse_large_values(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEFileSys fs = &g_fs32;
    KEPathName path = mem_path(fs, "narrow");
    KEFile file = NULL;
    CHECK(TS_CALL(g_tams, KEFileSysOpenFile)(fs, path, KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE, &file) == 0,
          "create");
    CHECK(TS_CALL(g_tams, KEFileWrite)(file, "head", 4) == 4, "write at the start");
    /* This record has no procMaxPos, so the value comes from the library and not from mem_max_pos. */
    CHECK(TS_CALL(g_tams, KEFileSysGetMaxFilePos)(fs) == 0x7FFFFFFF, "default maximum position");
    /* 3,000,000,000 fits the unsigned 32-bit procedure and is passed on. */
    TS_CALL(g_tams, KEFileSetPos64)(file, 3000000000LL);
    CHECK(TS_CALL(g_tams, KEFileWrite)(file, "mid", 3) == 3, "write at 3,000,000,000");
    MemFile* mem = find_file("narrow");
    CHECK(mem && mem->size == 3000000003ULL, "size after the write at 3,000,000,000: %llu",
          mem ? (unsigned long long)mem->size : 0ULL);
    /* Beyond 4 GiB the write is refused and nothing is written at all. */
    int32_t code = 0;
    /* Called outside CLIENT_TRY, because setting the position is expected to succeed; the refusal
       comes with the write that follows. */
    TS_CALL(g_tams, KEFileSetPos64)(file, ((int64_t)5 << 30));
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileWrite)(file, "XXXX", 4));
    CHECK(code == KE_ERR_FILE_GENERAL, "write beyond 4 GiB: 0x%x", code);
    MemPage* first = page_of(mem, 0, 0);
    CHECK(first && memcmp(first->data, "head", 4) == 0, "a refused write reached offset 0");
    /* Cut to 32 bits, 5 GiB is 1073741824, less than the current 3000000003 bytes. Passing it on
       would therefore shorten the file, which the size check below would show. */
    CLIENT_TRY(g_core, code, TS_CALL(g_tams, KEFileSetEOF64)(file, ((int64_t)5 << 30)));
    CHECK(code == KE_ERR_FILE_GENERAL, "size beyond 4 GiB: 0x%x", code);
    CHECK(mem->size == 3000000003ULL, "a refused size change truncated the file");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close");
    TS_CALL(g_tams, KEFileSysReleasePathName)(fs, path);
    return finish(why, size);
}

/* Shared between the checking thread and read_on_other_thread. got is written before done, so it
   is complete once done is seen. */
typedef struct Reader {
    KEFile file;
    _Atomic int done; /* polled by the other thread */
    int32_t got;
} Reader;

static void* read_on_other_thread(void* arg) {
    Reader* reader = (Reader*)arg;
    VornInit(NULL);
    char buffer[8];
    TS_CALL(g_tams, KEFileSetPos)(reader->file, 0);
    reader->got = TS_CALL(g_tams, KEFileRead)(reader->file, buffer, 8);
    VornTerm();
    /* Set last, after the thread has left the library, so the waiting side sees it only when the
       read and the shutdown are over. */
    reader->done = 1;
    return NULL;
}

/* Switches on one failure at a time and looks at two things: how the error reaches the caller, and
   whether the file is still usable or properly closed afterwards. */
int client_memfs_failing_procedures(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEFileSys fs = &g_fs;
    KEPathName path = mem_path(fs, "fails");
    KEFile file = NULL;
    CHECK(TS_CALL(g_tams, KEFileSysOpenFile)(fs, path, 7, &file) == 0, "create");
    CHECK(TS_CALL(g_tams, KEFileWrite)(file, "0123456789", 10) == 10, "write");
    /* A read procedure that raises through the Core table. */
    int32_t code = 0;
    char buffer[8];
    TS_CALL(g_tams, KEFileSetPos)(file, 0);
    g_raiseInRead = 0x40771234;
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileRead)(file, buffer, 8));
    /* Cleared at once, since the other thread reads through the same mem_read and has to succeed. */
    g_raiseInRead = 0;
    CHECK(code == 0x40771234, "the raise of the read procedure arrived as 0x%x", code);
    /* The file's locks were released: another thread reads at once. */
    Reader reader = {file, 0, 0};
    pthread_t thread;
    CHECK(pthread_create(&thread, NULL, read_on_other_thread, &reader) == 0, "no thread");
    /* Polls for at most 500 pauses of 10 ms, about five seconds. Joining right away would hang the
       whole run if the file were still locked. */
    for (int i = 0; i < 500 && !reader.done; ++i) {
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    CHECK(reader.done, "the file stayed locked after the raise");
    pthread_join(thread, NULL);
    CHECK(reader.got == 8, "the other thread read %d bytes", reader.got);
    /* A flush that fails is reported by the close, which still closes. */
    g_flushError = 0x40775555;
    code = 0;
    /* volatile makes sure that the value assigned inside CLIENT_TRY is really stored and read back
       for the test below. */
    volatile KEErrorCode closed = 0;
    CLIENT_TRY(g_core, code, closed = TS_CALL(g_tams, KEFileClose)(file));
    g_flushError = 0;
    CHECK(code == 0 && closed == 0x40775555, "close after a failed flush: raised 0x%x, returned 0x%x", code, closed);
    /* Only mem_close lowers the count, so 0 proves that the library went on to the close procedure
       after the flush had failed. */
    CHECK(g_openCount == 0, "the file stayed open after the failed flush");
    /* The explicit flush raises the file system's error. */
    CHECK(TS_CALL(g_tams, KEFileSysOpenFile)(fs, path, 3, &file) == 0, "open again");
    g_flushError = 0x40775556;
    /* Unlike the close above, which returns a flush error, this entry has to raise it, so the code
       is expected in the try and not as a result. */
    CLIENT_TRY(g_core, code, TS_CALL(g_tams, KEFileFlush)(file));
    g_flushError = 0;
    CHECK(code == 0x40775556, "flush: 0x%x", code);
    /* The close procedure's own error is returned. */
    g_closeError = 0x40776666;
    closed = TS_CALL(g_tams, KEFileClose)(file);
    g_closeError = 0;
    CHECK(closed == 0x40776666, "close error: 0x%x", closed);
    CHECK(g_openCount == 0, "the file stayed open after the failed close");
    TS_CALL(g_tams, KEFileSysReleasePathName)(fs, path);
    return finish(why, size);
}

/* Uses records that lack procedures or declare a short size. The paths are made with strdup and
   released with free, because the small and tiny records offer no path procedures to the library. */
int client_memfs_incomplete_records(char* why, size_t size) {
    if (start(why, size)) return 1;
    int32_t code = 0;
    KEFile file = NULL;
    /* 160 bytes: open and close work, reading has no position procedure. */
    KEPathName small = (KEPathName)strdup("small");
    /* Both records share mem_open and the table, so a file created through g_fs can be opened
       through g_fsSmall. */
    CHECK(TS_CALL(g_tams, KEFileSysOpenFile)(&g_fs, small, 7, &file) == 0, "create through the full record");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close through the full record");
    CHECK(TS_CALL(g_tams, KEFileSysOpenFile)(&g_fsSmall, small, KE_FILE_MODE_READ, &file) == 0,
          "open on the small record");
    char buffer[4];
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileRead)(file, buffer, 4));
    CHECK(code == KE_ERR_MISSING_FS_PROC, "read without a position procedure: 0x%x", code);
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close on the small record");
    free(small);
    /* 16 bytes: no name, so the record cannot be registered or used. */
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileSysRegister)(0, &g_fsTiny));
    CHECK(code == KE_ERR_MISSING_FS_PROC, "registering a record without a name: 0x%x", code);
    KEPathName tiny = (KEPathName)strdup("tiny");
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileSysOpenFile)(&g_fsTiny, tiny, 7, &file));
    CHECK(code == KE_ERR_MISSING_FS_PROC, "opening on a record without a name: 0x%x", code);
    /* A file system with the set-flags procedure cannot open files. */
    file = (KEFile)1;
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileSysOpenFile)(&g_fsFlags, tiny, 7, &file));
    CHECK(code == 1 && file == NULL, "open on a file system with set flags: 0x%x", code);
    /* Passes whether the library refused before calling mem_open or closed the file again
       afterwards; only an open without its close fails here. */
    CHECK(g_openCount == 0, "the refused open left its file open");
    free(tiny);
    /* Path entries without the procedure they need. */
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileSysCopyPathName)(&g_fsSmall, (KEPathName) "x"));
    CHECK(code == KE_ERR_MISSING_FS_PROC, "copy without a copy procedure: 0x%x", code);
    /* Without a parent procedure the answer is a plain NULL, whereas the copy above raises. */
    CHECK(TS_CALL(g_tams, KEFileSysGetParentPath)(&g_fsSmall, (KEPathName) "x") == NULL, "parent without procedure");
    /* Start values other than 0, so that clearing them can be seen. */
    int32_t a = 5, b = 6;
    TS_CALL(g_tams, KEFileSysCallSlot344)(&g_fsSmall, 0, &a, &b);
    CHECK(a == 0 && b == 0, "slot 344 outputs not cleared");
    return finish(why, size);
}

/* Copies a file from disk to memory and back, then within one file system, and last with a write
   that falls short. A NULL file system stands for the one on disk. */
int client_memfs_copy_between_file_systems(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEFileSys fs = &g_fs;
    /* A file on disk. */
    char folder[] = "/tmp/sorvik-memfs-XXXXXX";
    /* mkdtemp writes the final name over the X characters, so folder has to be a writable array. */
    CHECK(mkdtemp(folder) != NULL, "mkdtemp");
    char diskName[128];
    snprintf(diskName, sizeof diskName, "%s/source.bin", folder);
    KEAtom cstring = CORE_CALL(g_core, KEAtomFromString)("Cstring");
    KEPathName disk = TS_CALL(g_tams, KEFileSysCreatePathName)(NULL, cstring, diskName, NULL);
    static unsigned char data[9000], back[9000];
    pattern(data, sizeof data, 3);
    KEFile file = NULL;
    CHECK(TS_CALL(g_tams, KEFileSysOpenFile)(NULL, disk, 7, &file) == 0, "create on disk");
    CHECK(TS_CALL(g_tams, KEFileWrite)(file, data, 9000) == 9000, "write on disk");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close on disk");

    /* Into memory, byte by byte through a temporary file of the target. */
    KEPathName inMemory = TS_CALL(g_tams, KEFileSysCopyToFileSys)(NULL, disk, fs);
    CHECK(inMemory != NULL, "copy into memory");
    /* Works because a path here is the file's name itself, so the path the library returned can be
       looked up in the table. */
    MemFile* mem = find_file((const char*)inMemory);
    CHECK(mem && mem->size == 9000, "copied size");
    CHECK(TS_CALL(g_tams, KEFileSysOpenFile)(fs, inMemory, 1, &file) == 0, "open the copy");
    CHECK(TS_CALL(g_tams, KEFileRead)(file, back, 9000) == 9000 && memcmp(back, data, 9000) == 0, "copied bytes");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close the copy");

    /* And back onto disk. */
    KEPathName again = TS_CALL(g_tams, KEFileSysCopyToFileSys)(fs, inMemory, NULL);
    CHECK(again != NULL, "copy back to disk");
    CHECK(TS_CALL(g_tams, KEFileSysOpenFile)(NULL, again, 1, &file) == 0, "open the copy on disk");
    CHECK(TS_CALL(g_tams, KEFileGetEOF)(file) == 9000, "size of the copy on disk");
    /* Still holds the correct bytes from the first comparison; without clearing, a read that
       stored nothing would pass. */
    memset(back, 0, sizeof back);
    CHECK(TS_CALL(g_tams, KEFileRead)(file, back, 9000) == 9000 && memcmp(back, data, 9000) == 0,
          "bytes of the copy on disk");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close the copy on disk");
    CHECK(TS_CALL(g_tams, KEFileSysRemoveFile)(NULL, again) == 0, "remove the copy on disk");
    TS_CALL(g_tams, KEFileSysReleasePathName)(NULL, again);

    /* The same file system: a copy of the path and no new file. */
    KEPathName same = TS_CALL(g_tams, KEFileSysCopyToFileSys)(fs, inMemory, fs);
    CHECK(same != NULL && strcmp((const char*)same, (const char*)inMemory) == 0, "copy within one file system");
    TS_CALL(g_tams, KEFileSysReleasePathName)(fs, same);

    /* A short write fails the copy and leaves no file in the target. */
    int files = 0;
    /* used is 0 or 1, so the sum is the number of files present before the copy that is meant to
       fail. */
    for (int i = 0; i < MAX_FILES; ++i) files += g_files[i].used;
    /* mem_write now takes at most 100 bytes per call and reports no error, so the library has to
       notice the shortage from the count. */
    g_shortWrite = 100;
    int32_t code = 0;
    KEPathName none = NULL;
    CLIENT_TRY(g_core, code, none = TS_CALL(g_tams, KEFileSysCopyToFileSys)(NULL, disk, fs));
    g_shortWrite = 0;
    CHECK(code == KE_ERR_FILE_SHORT_WRITE && none == NULL, "short write during a copy: 0x%x", code);
    int after = 0;
    for (int i = 0; i < MAX_FILES; ++i) after += g_files[i].used;
    CHECK(after == files, "the failed copy left a file behind");

    TS_CALL(g_tams, KEFileSysReleasePathName)(fs, inMemory);
    /* rmdir removes only empty folders, so the source file has to go first. */
    TS_CALL(g_tams, KEFileSysRemoveFile)(NULL, disk);
    TS_CALL(g_tams, KEFileSysReleasePathName)(NULL, disk);
    rmdir(folder);
    return finish(why, size);
}

/* Checks that byte-range requests reach the procedure unchanged, and that an open file can be
   found again by the value mem_open gave out. */
int client_memfs_byte_ranges(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEFileSys fs = &g_fs;
    KEPathName path = mem_path(fs, "ranges");
    KEFile file = NULL;
    CHECK(TS_CALL(g_tams, KEFileSysOpenFile)(fs, path, 7, &file) == 0, "create");
    const BlockPair32 pairs[2] = {{0, 1024}, {40960, 512}};
    CHECK(TS_CALL(g_tams, KEFileRequestRanges)(file, pairs, 2) == 0, "request");
    CHECK(g_rangeCount == 2 && g_ranges[0].offset == 0 && g_ranges[0].length == 1024 &&
              g_ranges[1].offset == 40960 && g_ranges[1].length == 512,
          "the file system saw %d ranges", g_rangeCount);
    int32_t code = 0;
    /* mem_request_ranges would read through the NULL array, so the library has to refuse before it
       calls the procedure. */
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileRequestRanges)(file, NULL, 3));
    CHECK(code == KE_ERR_BAD_PARAMETER, "ranges without an array: 0x%x", code);
    /* The file's value and file system, and the lookup by value. */
    KEFileSysFile value = NULL;
    KEFileSys owner = NULL;
    CHECK(TS_CALL(g_tams, KEFileGetFileSysFile)(file, &value, &owner) == 1 && owner == fs && value != NULL,
          "file value");
    KEFile found = NULL;
    CHECK(TS_CALL(g_tams, KEFileFindByFileSysFile)(value, fs, &found) == 1 && found == file, "lookup by value");
    CHECK(TS_CALL(g_tams, KEFileIsSameAsPath)(file, path, fs) == 1, "same path");
    CHECK(TS_CALL(g_tams, KEFileIsSameAsPath)(file, path, NULL) == 0, "same path on another file system");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close");
    /* The value is the address of a MemOpen that mem_close has freed. It serves only as a key to
       compare and must not be followed. */
    CHECK(TS_CALL(g_tams, KEFileFindByFileSysFile)(value, fs, &found) == 0, "lookup after closing");
    TS_CALL(g_tams, KEFileSysRemoveFile)(fs, path);
    TS_CALL(g_tams, KEFileSysReleasePathName)(fs, path);
    return finish(why, size);
}
