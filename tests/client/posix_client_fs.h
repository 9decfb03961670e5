/* A client file system over POSIX files for the save checks, with faults
   on demand: the Nth write fails, renames are refused, closes fail, and a
   procedure hears of every rename that went through. Include it in one
   check file; each gets its own record and state. */
#ifndef SORVIK_TESTS_POSIX_CLIENT_FS_H
#define SORVIK_TESTS_POSIX_CLIENT_FS_H

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KEFileSys.h"

/* Backs a file system record with plain POSIX calls, using the file descriptor as the file handle
   and heap-allocated C strings as path names. A check calls posix_client_fs first, which clears
   the state and fills the record, and then sets fields of g_fsFaults, which the write, rename and
   close callbacks consult on each call. Faults raised on demand report 0x40000009 while failures
   of the system calls report 1, so a check can tell them apart. All state is static, so a second
   setup call resets the record handed out earlier. */
typedef struct PosixFsFaults {
    int writesLeft;      /* 0: writes never fail; else the write that fails */
    int refuseRename;    /* every rename is refused */
    int failClose;       /* every close reports a failure (the file is closed all the same) */
    void (*renamed)(void); /* told after each rename that went through */
} PosixFsFaults;

static PosixFsFaults g_fsFaults;
static int g_fsTempCounter;
static KEAtom g_fsName;
static _t_KEFileSysRec g_fs;

/* A handle is the descriptor plus one, so descriptor 0 becomes handle 1 and no open file has a
   null handle. */
static int fs_fd(KEFileSysFile file) { return (int)(intptr_t)file - 1; }
static const char* fs_text(KEPathName path) { return (const char*)path; }

static KEErrorCode fs_open(KEPathName path, KEFileMode mode, KEFileSysFile* out) {
    /* Writing opens for reading too, so data just written can be read back through the same
       handle. */
    int flags = (mode & KE_FILE_MODE_WRITE) ? O_RDWR : O_RDONLY;
    if (mode & KE_FILE_MODE_CREATE) flags |= O_CREAT | O_TRUNC;
    const int fd = open(fs_text(path), flags, 0600);
    if (fd < 0) return 1;
    *out = (KEFileSysFile)(intptr_t)(fd + 1);
    return 0;
}
static KEErrorCode fs_close(KEFileSysFile file) {
    /* The descriptor is closed before the fault is looked at, so a simulated failure leaks
       nothing. */
    const int closed = close(fs_fd(file));
    return g_fsFaults.failClose ? 0x40000009 : closed == 0 ? 0 : 1;
}
static KEErrorCode fs_flush(KEFileSysFile file) {
    (void)file;
    /* Writes go straight to the descriptor with no buffer in this process, so there is nothing to
       push out; fs_hard_flush does the sync to disk. */
    return 0;
}
static KEErrorCode fs_hard_flush(KEFileSysFile file) { return fsync(fs_fd(file)) == 0 ? 0 : 1; }
static KEErrorCode fs_set_pos64(KEFileSysFile file, uint64_t position) {
    /* The comparison is itself the error code: 1 when the seek fails, 0 otherwise. */
    return lseek(fs_fd(file), (off_t)position, SEEK_SET) < 0;
}
static KEErrorCode fs_get_pos64(KEFileSysFile file, uint64_t* position) {
    const off_t at = lseek(fs_fd(file), 0, SEEK_CUR);
    *position = (uint64_t)at;
    return at < 0;
}
static KEErrorCode fs_set_eof64(KEFileSysFile file, uint64_t size) { return ftruncate(fs_fd(file), (off_t)size) != 0; }
static KEErrorCode fs_get_eof64(KEFileSysFile file, uint64_t* size) {
    struct stat st;
    if (fstat(fs_fd(file), &st) != 0) return 1;
    *size = (uint64_t)st.st_size;
    return 0;
}
static KEErrorCode fs_set_pos(KEFileSysFile file, uint32_t position) { return fs_set_pos64(file, position); }
static KEErrorCode fs_get_pos(KEFileSysFile file, uint32_t* position) {
    uint64_t at = 0;
    const KEErrorCode e = fs_get_pos64(file, &at);
    *position = (uint32_t)at;
    return e;
}
static KEErrorCode fs_set_eof(KEFileSysFile file, uint32_t size) { return fs_set_eof64(file, size); }
static KEErrorCode fs_get_eof(KEFileSysFile file, uint32_t* size) {
    uint64_t at = 0;
    const KEErrorCode e = fs_get_eof64(file, &at);
    *size = (uint32_t)at;
    return e;
}
static uint32_t fs_read(void* buffer, uint32_t item, uint32_t count, KEFileSysFile file, KEErrorCode* error) {
    const ssize_t n = read(fs_fd(file), buffer, (size_t)item * count);
    if (n < 0) {
        *error = 1;
        return 0;
    }
    /* Only whole items count: 10 bytes read with an item size of 4 give 2. End of file gives 0
       with *error untouched, and the test on item avoids dividing by zero. */
    return item ? (uint32_t)((size_t)n / item) : 0;
}
static uint32_t fs_write(const void* buffer, uint32_t item, uint32_t count, KEFileSysFile file, KEErrorCode* error) {
    /* With writesLeft at 3, two writes pass and the third fails without writing a byte. The
       counter is then 0, so later writes succeed again. */
    if (g_fsFaults.writesLeft > 0 && --g_fsFaults.writesLeft == 0) {
        *error = 0x40000009;
        return 0;
    }
    const ssize_t n = write(fs_fd(file), buffer, (size_t)item * count);
    if (n < 0) {
        *error = 1;
        return 0;
    }
    return item ? (uint32_t)((size_t)n / item) : 0;
}
static KEErrorCode fs_remove(KEPathName path) { return unlink(fs_text(path)) == 0 ? 0 : 1; }
static KEErrorCode fs_rename(KEFileSysFile* file, KEPathName from, KEPathName to) {
    (void)file;
    /* Refused before anything is touched, so both paths stay as they were. */
    if (g_fsFaults.refuseRename) return 0x40000009;
    if (rename(fs_text(from), fs_text(to)) != 0) return 1;
    /* Called last, so the procedure already finds the file under its new name. */
    if (g_fsFaults.renamed) g_fsFaults.renamed();
    return 0;
}
static KEBool16 fs_same(KEFileSysFile file, KEPathName a, KEPathName b) {
    (void)file;
    /* Compares the text only: two spellings of one file count as different, and a null path
       matches nothing. */
    return a && b && strcmp(fs_text(a), fs_text(b)) == 0;
}
static KEErrorCode fs_file_name(KEPathName path, char* buffer, int32_t size) {
    const char* slash = strrchr(fs_text(path), '/');
    /* A name too long for the buffer is cut and still terminated; a path without a slash is its
       own file name. */
    snprintf(buffer, (size_t)size, "%s", slash ? slash + 1 : fs_text(path));
    return 0;
}
/* Each path made here is its own heap block, to be released once through fs_dispose_path. */
static KEPathName fs_copy_path(KEPathName path) { return path ? (KEPathName)strdup(fs_text(path)) : NULL; }
static void fs_dispose_path(KEPathName path) { free(path); }
static KEPathName fs_parent_path(KEPathName path) {
    char* copy = strdup(fs_text(path));
    char* slash = copy ? strrchr(copy, '/') : NULL;
    /* Also taken when strdup failed, where free(NULL) does nothing. Otherwise "/tmp/a.pdf" is cut
       at its last slash to "/tmp". */
    if (!slash) {
        free(copy);
        return NULL;
    }
    *slash = 0;
    return (KEPathName)copy;
}
static KEPathName fs_temp_path(KEPathName folder) {
    char name[256];
    /* Only a name is made, no file. The process id and the growing counter keep names apart, and
       setup does not reset the counter. */
    snprintf(name, sizeof name, "%s/save-temp-%ld-%d", folder ? fs_text(folder) : "/tmp", (long)getpid(),
             ++g_fsTempCounter);
    return (KEPathName)strdup(name);
}
static KEPathName fs_typed_path(KEAtom type, const void* data, KEPathName path) {
    (void)type;
    (void)path;
    return data ? (KEPathName)strdup((const char*)data) : NULL;
}
static KEErrorCode fs_max_pos(uint64_t* position) {
    *position = (uint64_t)1 << 40;
    return 0;
}
static KEAtom fs_name(void) { return g_fsName; }

/* The record, named name, with no fault set. */
static KEFileSys posix_client_fs(KEAtom name) {
    g_fsName = name;
    /* Faults set before this call are lost, so set them afterwards. */
    memset(&g_fsFaults, 0, sizeof g_fsFaults);
    memset(&g_fs, 0, sizeof g_fs);
    g_fs.size = sizeof g_fs;
    g_fs.procOpen = fs_open;
    g_fs.procClose = fs_close;
    g_fs.procFlush = fs_flush;
    g_fs.procSetPos = fs_set_pos;
    g_fs.procGetPos = fs_get_pos;
    g_fs.procSetEOF = fs_set_eof;
    g_fs.procGetEOF = fs_get_eof;
    g_fs.procRead = fs_read;
    g_fs.procWrite = fs_write;
    g_fs.procRemove = fs_remove;
    g_fs.procRename = fs_rename;
    g_fs.procSameFile = fs_same;
    g_fs.procFileName = fs_file_name;
    g_fs.procTempPath = fs_temp_path;
    g_fs.procCopyPath = fs_copy_path;
    g_fs.procDisposePath = fs_dispose_path;
    g_fs.procFileSysName = fs_name;
    g_fs.procPathFromTypedData = fs_typed_path;
    g_fs.procParentPath = fs_parent_path;
    g_fs.procHardFlush = fs_hard_flush;
    g_fs.procMaxPos = fs_max_pos;
    /* Both open entries share one function, so a handle works with the 32-bit and the 64-bit calls
       alike. */
    g_fs.procOpen64 = fs_open;
    g_fs.procSetPos64 = fs_set_pos64;
    g_fs.procGetPos64 = fs_get_pos64;
    g_fs.procSetEOF64 = fs_set_eof64;
    g_fs.procGetEOF64 = fs_get_eof64;
    return &g_fs;
}

#endif
