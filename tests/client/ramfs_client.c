/*
 * Exercises the library from plain C and then looks at the same data from the operating system's
 * side, through directory listings, /proc/self/fd and raw reads. Each check calls start, works
 * through the function tables in g_core and g_tams, and ends in finish, which terminates the
 * library before it inspects and removes the folder. Test data comes from fill, which plants a
 * readable marker; write_and_check proves that the library returns the data intact, while raw_file
 * and contains prove that the marker is not readable on disk. The checks share the static
 * variables, so they have to run one after another.
 */
#define _GNU_SOURCE
/* The RAM file system through TamsSupport selectors 100 and 107, and
   temporary files through the temporary file system, as a C client uses
   them. Each check runs with TMPDIR set to a fresh folder, where the spill
   file and the temporary files appear, so that their bytes on disk can be
   read from outside the library. */
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KEFileSys.h"
#include "client_util.h"
#include "ramfs_checks.h"

static KEHFT g_core;
static KEHFT g_tams;
static KEAtom g_cstring;
static char g_dir[64];
/* NULL means that TMPDIR was not set before, and finish then unsets it again instead of restoring
   a value. */
static char* g_savedTmpDir;

#define MARKER "CLIENT-PLAINTEXT"
#define MIB (1 << 20)

static int start(char* why, size_t size) {
    /* mkdtemp overwrites the X characters in place, so the template is copied afresh into a
       writable buffer for each check. */
    strcpy(g_dir, "/tmp/sorvik-ramfs-XXXXXX");
    CHECK(mkdtemp(g_dir) != NULL, "mkdtemp");
    const char* saved = getenv("TMPDIR");
    /* The string is copied because the setenv below may invalidate what getenv returned. */
    g_savedTmpDir = saved ? strdup(saved) : NULL;
    /* Set before the library starts, so that it finds the new folder whenever it reads the
       variable. */
    setenv("TMPDIR", g_dir, 1);
    CLIENT_START(g_core, g_tams);
    g_cstring = CORE_CALL(g_core, KEAtomFromString)("Cstring");
    return 0;
}

/* Names of the files in the check's folder; returns their count. */
static int files_in_dir(char names[][320], int capacity) {
    int count = 0;
    DIR* dir = opendir(g_dir);
    /* A folder that cannot be read gives -1, so a caller that expects 0 files fails instead of
       passing by accident. */
    if (!dir) return -1;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.') continue;
        /* Names beyond the capacity are counted but not stored, so the result can be larger than
           the number of valid entries. */
        if (count < capacity) snprintf(names[count], 320, "%s/%s", g_dir, entry->d_name);
        ++count;
    }
    closedir(dir);
    return count;
}

/* Files of the check's folder that the process holds open although no
   name leads to them: a path under /proc/self/fd for the first in `path`;
   returns their count. */
static int open_file_in_dir(char* path, size_t room) {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    struct dirent* entry;
    const size_t prefix = strlen(g_dir);
    while ((entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.') continue;
        char link[320];
        char target[512];
        snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
        /* readlink does not write a terminating zero, hence the byte kept free for the one added
           below. */
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        /* The slash test rejects the folder itself and any sibling whose name merely begins the
           same way. Linux appends " (deleted)" to the target of an unlinked file, which leaves
           this prefix match intact. */
        if (strncmp(target, g_dir, prefix) != 0 || target[prefix] != '/') continue;
        /* The caller gets the /proc link and not its target, because an unlinked file can no
           longer be reached by its old name. The link count is not examined here; the caller
           checks it. */
        if (count == 0) snprintf(path, room, "%s", link);
        ++count;
    }
    closedir(dir);
    return count;
}

/* Termination comes first, so that whatever the library still holds is given up before the folder
   is counted. The result is checked last, after the folder and TMPDIR have been dealt with, so a
   leftover file does not leave the environment changed. */
static int finish(char* why, size_t size) {
    VornTerm();
    char names[8][320];
    const int left = files_in_dir(names, 8);
    for (int i = 0; i < left && i < 8; ++i) unlink(names[i]);
    rmdir(g_dir);
    if (g_savedTmpDir) {
        setenv("TMPDIR", g_savedTmpDir, 1);
        free(g_savedTmpDir);
        g_savedTmpDir = NULL;
    } else {
        unsetenv("TMPDIR");
    }
    CHECK(left == 0, "%d files left behind after VornTerm", left);
    return 0;
}

/* Random-looking bytes with a readable marker every 256 bytes. */
static void fill(unsigned char* data, size_t length, unsigned seed) {
    /* The same seed gives the same bytes, and unsigned overflow wraps by definition. */
    unsigned state = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        /* The low bits of such a generator repeat after short periods, so bits 16 to 23 are used. */
        data[i] = (unsigned char)(state >> 16);
    }
    /* The marker goes in without its terminating zero. For 10000 bytes the last one lands at 9728,
       since 9984 + 32 would pass the end. */
    for (size_t at = 0; at + 32 <= length; at += 256) memcpy(data + at, MARKER, strlen(MARKER));
}

static int contains(const unsigned char* data, size_t length, const char* text) {
    const size_t n = strlen(text);
    /* Adding n on the left avoids an unsigned wrap: with 10 bytes and a 16-byte text, length - n
       would be huge, while 0 + 16 <= 10 simply ends the search. */
    for (size_t i = 0; i + n <= length; ++i)
        if (memcmp(data + i, text, n) == 0) return 1;
    return 0;
}

/* The whole file at `path`, read with plain POSIX calls. */
static unsigned char* raw_file(const char* path, size_t* length) {
    *length = 0;
    /* Opening a /proc/self/fd link makes a new file description with its own offset, so reading
       here does not move the library's position in the spill file. */
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return NULL;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close(fd);
        return NULL;
    }
    /* The extra byte keeps the request above zero for an empty file, so NULL can only mean
       failure. */
    unsigned char* bytes = malloc((size_t)info.st_size + 1);
    size_t got = 0;
    ssize_t n;
    while (bytes && (n = read(fd, bytes + got, (size_t)info.st_size - got)) > 0) got += (size_t)n;
    close(fd);
    *length = got;
    return bytes;
}

/* The path is created with a NULL file system, and callers release it with NULL as well. */
static KEPathName path_of(const char* text) { return TS_CALL(g_tams, KEFileSysCreatePathName)(NULL, g_cstring, text, NULL); }

/* Writes `data` into a RAM file in chunks and reads it back whole. */
static int write_and_check(KEFileSys ram, const char* name, const unsigned char* data, int32_t length, char* why,
                           size_t size) {
    KEPathName path = path_of(name);
    KEFile file = NULL;
    CHECK(TS_CALL(g_tams, KEFileSysOpenFile)(ram, path, 7, &file) == 0 && file, "open %s", name);
    /* Chunks of 4000 bytes do not line up with the 8 KiB blocks: the third covers 8000 to 11999
       and crosses 8192. A length of 2097275 takes 524 full chunks and a last one of 1275 bytes. */
    for (int32_t at = 0; at < length; at += 4000) {
        const int32_t n = length - at < 4000 ? length - at : 4000;
        CHECK(TS_CALL(g_tams, KEFileWrite)(file, data + at, n) == n, "write at %d", at);
    }
    CHECK(TS_CALL(g_tams, KEFileGetEOF)(file) == length, "size");
    unsigned char* back = malloc((size_t)length);
    /* Writing left the position at the end, so it goes back to the start before the read. */
    TS_CALL(g_tams, KEFileSetPos)(file, 0);
    const int32_t got = TS_CALL(g_tams, KEFileRead)(file, back, length);
    /* The comparison is kept in a variable so that the buffer can be freed before the check. */
    const int same = got == length && memcmp(back, data, (size_t)length) == 0;
    free(back);
    CHECK(same, "read back %d of %d bytes", got, length);
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close");
    TS_CALL(g_tams, KEFileSysReleasePathName)(NULL, path);
    return 0;
}

int client_ramfs_spills_under_a_small_limit(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEFileSys ram = TS_CALL(g_tams, KERamFileSysGet)();
    CHECK(ram != NULL && ram->size == 536, "the RAM record");
    CHECK(ram->procFileSysName() == CORE_CALL(g_core, KEAtomFromString)("Ram"), "its name");
    /* 64 KiB: eight blocks in memory. */
    TS_CALL(g_tams, KERamFileSysSetMemoryLimit)(64);
    char names[4][320];
    CHECK(files_in_dir(names, 4) == 0, "a spill file before anything was written");

    /* 2097275 bytes are about 32 times the memory limit, so most of them have to leave memory. The
       odd 123 leaves the last 8 KiB block only partly filled. */
    const int32_t length = 2 * MIB + 123;
    unsigned char* data = malloc((size_t)length);
    fill(data, (size_t)length, 1);
    if (write_and_check(ram, "client-ram.bin", data, length, why, size)) return 1;

    /* The spill file: private, in TMPDIR but under no name there, and no
       plaintext in it. */
    CHECK(files_in_dir(names, 4) == 0, "a name in the temporary folder");
    char spill[320];
    CHECK(open_file_in_dir(spill, sizeof spill) == 1, "one spill file open in TMPDIR expected");
    struct stat info;
    /* stat follows the /proc link to the open file itself; the mask drops the file type bits. */
    CHECK(stat(spill, &info) == 0 && (info.st_mode & 0777) == 0600, "spill file mode");
    CHECK(info.st_nlink == 0, "the spill file has %ld names", (long)info.st_nlink);
    /* A loose lower bound: 2 MiB written with 64 KiB in memory has to put well over 1 MiB on disk. */
    CHECK(info.st_size >= MIB, "spill file of %ld bytes", (long)info.st_size);
    size_t rawLength = 0;
    unsigned char* raw = raw_file(spill, &rawLength);
    CHECK(raw != NULL && rawLength == (size_t)info.st_size, "raw read");
    const int leaked = contains(raw, rawLength, MARKER);
    free(raw);
    CHECK(!leaked, "plaintext in the spill file");

    /* A second file, and the first still reads back. */
    unsigned char* other = malloc((size_t)length);
    /* A different seed gives different contents, so blocks mixed up between the two files would
       show in the comparison. */
    fill(other, (size_t)length, 2);
    if (write_and_check(ram, "second.bin", other, length, why, size)) return 1;
    if (write_and_check(ram, "client-ram.bin", data, length, why, size)) return 1;
    free(other);
    free(data);
    /* Only the second file is removed; the first stays, so termination happens with data still in
       the RAM file system. */
    KEPathName path = path_of("second.bin");
    CHECK(TS_CALL(g_tams, KEFileSysRemoveFile)(ram, path) == 0, "remove");
    TS_CALL(g_tams, KEFileSysReleasePathName)(NULL, path);
    /* The spill file goes with the library's last termination. */
    return finish(why, size);
}

int client_ramfs_memory_limit_survives_lookups(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEFileSys ram = TS_CALL(g_tams, KERamFileSysGet)();
    /* 16 times the 64 KiB limit set further down, so the same amount of data must stay in memory
       first and spill later. */
    const int32_t length = MIB;
    unsigned char* data = malloc((size_t)length);
    fill(data, (size_t)length, 3);
    char names[4][320];

    /* No limit: nothing leaves memory, also after another lookup. */
    TS_CALL(g_tams, KERamFileSysSetMemoryLimit)(7);
    CHECK(TS_CALL(g_tams, KERamFileSysGet)() == ram, "the same record");
    if (write_and_check(ram, "a.bin", data, length, why, size)) return 1;
    char spill[320];
    CHECK(open_file_in_dir(spill, sizeof spill) == 0, "spilled without a limit");

    /* A limit set before a lookup still holds after it. */
    TS_CALL(g_tams, KERamFileSysSetMemoryLimit)(64);
    CHECK(TS_CALL(g_tams, KERamFileSysGet)() == ram, "the same record");
    if (write_and_check(ram, "b.bin", data, length, why, size)) return 1;
    CHECK(open_file_in_dir(spill, sizeof spill) == 1, "no spill under a 64 KiB limit");
    CHECK(files_in_dir(names, 4) == 0, "a name in the temporary folder");
    free(data);

    /* A negative budget is refused. */
    int32_t code = 0;
    /* The error ends up in code, which starts at 0 so that an accepted call does not look like the
       expected refusal. */
    CLIENT_TRY(g_core, code, TS_CALL(g_tams, KERamFileSysSetMemoryLimit)(-1));
    CHECK(code == KE_ERR_BAD_PARAMETER, "negative limit: 0x%x", code);
    return finish(why, size);
}

int client_ramfs_temporary_files(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEFileSys fs = TS_CALL(g_tams, KEFileSysGetTempFileSys)();
    CHECK(fs == TS_CALL(g_tams, KEFileSysGetDefault)(), "temporary files on the default file system");

    /* An encrypted temporary file on disk: unreadable from outside ... */
    const int32_t length = 10000;
    unsigned char* data = malloc((size_t)length);
    fill(data, (size_t)length, 4);
    KEPathName folder = path_of(g_dir);
    KEPathName temp = TS_CALL(g_tams, KEFileSysGetTempPathName)(fs, folder);
    CHECK(temp != NULL, "temporary name");
    KEFile file = NULL;
    const KEFileMode encrypted = KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE | KE_FILE_MODE_TEMPORARY;
    CHECK(TS_CALL(g_tams, KEFileSysOpenFile)(fs, temp, encrypted, &file) == 0, "open the temporary file");
    CHECK(TS_CALL(g_tams, KEFileWrite)(file, data, length) == length, "write");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close");
    size_t rawLength = 0;
    /* The cast relies on a path name of the default file system being a plain C string. */
    unsigned char* raw = raw_file((const char*)temp, &rawLength);
    CHECK(raw != NULL, "raw read");
    const int leaked = contains(raw, rawLength, MARKER);
    free(raw);
    CHECK(!leaked, "plaintext in the temporary file");
    /* The 10000 bytes take 12344 on disk, so the stored size differs from the logical size checked
       after reopening. */
    CHECK(rawLength == 12288 + 56, "stored size %zu", rawLength);
    /* ... and readable inside. */
    CHECK(TS_CALL(g_tams, KEFileSysOpenFile)(fs, temp, KE_FILE_MODE_READ, &file) == 0, "reopen");
    CHECK(TS_CALL(g_tams, KEFileGetEOF)(file) == length, "logical size");
    unsigned char* back = malloc((size_t)length);
    const int same = TS_CALL(g_tams, KEFileRead)(file, back, length) == length && memcmp(back, data, (size_t)length) == 0;
    free(back);
    CHECK(same, "read back");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close");
    CHECK(TS_CALL(g_tams, KEFileSysRemoveFile)(fs, temp) == 0, "remove");
    /* Released while fs is still the file system that produced the name; fs is reassigned below. */
    TS_CALL(g_tams, KEFileSysReleasePathName)(fs, temp);
    TS_CALL(g_tams, KEFileSysReleasePathName)(NULL, folder);

    /* With the RAM file system as the temporary file system. */
    KEFileSys ram = TS_CALL(g_tams, KERamFileSysGet)();
    TS_CALL(g_tams, KEFileSysSetTempFileSys)(ram);
    fs = TS_CALL(g_tams, KEFileSysGetTempFileSys)();
    CHECK(fs == ram, "temporary files in RAM");
    temp = TS_CALL(g_tams, KEFileSysGetTempPathName)(fs, NULL);
    CHECK(temp != NULL, "RAM temporary name");
    CHECK(TS_CALL(g_tams, KEFileSysOpenFile)(fs, temp, 7, &file) == 0, "open in RAM");
    CHECK(TS_CALL(g_tams, KEFileWrite)(file, data, length) == length, "write in RAM");
    TS_CALL(g_tams, KEFileSetPos)(file, 0);
    back = malloc((size_t)length);
    const int sameInRam =
        TS_CALL(g_tams, KEFileRead)(file, back, length) == length && memcmp(back, data, (size_t)length) == 0;
    free(back);
    CHECK(sameInRam, "read back in RAM");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close");
    CHECK(TS_CALL(g_tams, KEFileSysRemoveFile)(fs, temp) == 0, "remove in RAM");
    TS_CALL(g_tams, KEFileSysReleasePathName)(fs, temp);
    /* The default is put back so that the RAM file system does not stay selected for temporary
       files. */
    TS_CALL(g_tams, KEFileSysSetTempFileSys)(TS_CALL(g_tams, KEFileSysGetDefault)());
    free(data);
    char names[4][320];
    /* Counted before finish, while the library still runs, so that a leftover cannot be hidden by
       cleanup at termination. */
    CHECK(files_in_dir(names, 4) == 0, "files left in the temporary folder");
    return finish(why, size);
}
