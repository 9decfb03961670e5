/*
 * Runs the library's file entries as a C client would and compares their results with what the
 * system itself reports. Each check calls start, which brings the library up, fills the shared
 * table and atom variables and makes a new folder, and ends with finish, which shuts the library
 * down and deletes that folder. In between, path_of turns a short name into a path inside the
 * folder, and the small helpers open, write and release through it. Errors arrive in two ways:
 * some entries return a code, while others raise one, which CLIENT_TRY stores in a local variable.
 * Because this state is shared, the checks must run one after another. The macro has to precede
 * the headers, since it makes them declare nftw, mkdtemp and realpath.
 */
#define _GNU_SOURCE
/* The file and file-system entries on the default (Unix) file system, as a
   C client uses them. Every check works in a fresh temporary folder. */
#include <errno.h>
#include <ftw.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KEFileSys.h"
#include "client_util.h"
#include "files_checks.h"

/* Entry tables that CORE_CALL and TS_CALL look their functions up in. They are valid only between
   start and finish, and client_files_host_services fetches both again after its own second
   initialisation. */
static KEHFT g_core;
static KEHFT g_tams;
/* Name of the current check's folder, without a trailing slash. The template is 24 characters
   long, so 64 bytes leave ample room. */
static char g_dir[64];
static KEAtom g_cstring;

/* System error numbers are reported as library codes by adding them to a fixed base, so a check
   can tell ENOENT from EACCES in the returned or raised code. */
#define ERRNO_CODE(e) ((KEErrorCode)(KE_ERR_ERRNO_BASE + (e)))

/* The tables must be there before the atom can be made, so CLIENT_START comes first. A non-zero
   result means the check has to return 1 at once. */
static int start(char* why, size_t size) {
    CLIENT_START(g_core, g_tams);
    g_cstring = CORE_CALL(g_core, KEAtomFromString)("Cstring");
    /* mkdtemp overwrites the X's in place, so the template is copied afresh for every check.
       Without that, the second call would find no X's to replace and fail. */
    strcpy(g_dir, "/tmp/sorvik-files-XXXXXX");
    CHECK(mkdtemp(g_dir) != NULL, "mkdtemp");
    return 0;
}

/* Callback of nftw for one entry. A non-zero result stops the walk, so the result of remove is
   passed on. remove deletes files as well as empty folders. */
static int remove_entry(const char* path, const struct stat* info, int flag, struct FTW* ftw) {
    (void)info, (void)flag, (void)ftw;
    /* Some checks leave entries with mode 0400 or 0. Restoring the owner's rights first keeps a
       restricted folder from blocking the walk. */
    chmod(path, 0700);
    return remove(path);
}

/* Reached only when all CHECKs of a function have passed. The result of the walk is ignored, so
   trouble while deleting does not turn a passed check into a failed one. */
static int finish(char* why, size_t size) {
    (void)why, (void)size;
    VornTerm();
    /* FTW_DEPTH visits the contents before the folder holding them, which remove needs because it
       takes only empty folders. FTW_PHYS keeps the walk from following symbolic links out of the
       folder. At most 16 folders are held open at a time. */
    nftw(g_dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}

/* A path of the default file system for `name` inside the check's folder
   (or the name itself when it starts with '/'). */
static KEPathName path_of(const char* name) {
    /* Larger than the 6100-byte buffer of client_files_path_errors, so an over-long path reaches
       the library uncut and the length error comes from there. */
    char full[8192];
    if (name[0] == '/')
        snprintf(full, sizeof full, "%s", name);
    else
        snprintf(full, sizeof full, "%s/%s", g_dir, name);
    /* The caller owns the result and gives it back with release. An empty name yields the folder
       itself with a trailing slash. The NULL file system stands for the default one. */
    return TS_CALL(g_tams, KEFileSysCreatePathName)(NULL, g_cstring, full, NULL);
}

static void release(KEPathName path) { TS_CALL(g_tams, KEFileSysReleasePathName)(NULL, path); }

/* Passes the library's code through unchanged. The path is released whether or not the open
   succeeded, so an open file must not rely on the caller's path object. */
static KEErrorCode open_file(const char* name, KEFileMode mode, KEFile* file) {
    KEPathName path = path_of(name);
    KEErrorCode error = TS_CALL(g_tams, KEFileSysOpenFile)(NULL, path, mode, file);
    release(path);
    return error;
}

/* Gives 1 for success, unlike the library entries, so that it can stand directly inside a CHECK.
   Mode 7 reads, writes and creates, and an existing file loses its old contents. */
static int write_file(const char* name, const void* data, int32_t count) {
    KEFile file = NULL;
    if (open_file(name, 7, &file) != 0) return 0;
    const int32_t written = TS_CALL(g_tams, KEFileWrite)(file, data, count);
    /* The close stands first in the condition, so the file is closed even after a short write. */
    return TS_CALL(g_tams, KEFileClose)(file) == 0 && written == count;
}

/* Plain text of a path for direct system calls such as stat and chmod. Unlike path_of, it puts the
   folder in front of every name, even one that starts with a slash. */
static void full_name(char* out, size_t size, const char* name) { snprintf(out, size, "%s/%s", g_dir, name); }

/* Offsets of the public records, fixed for clients. */
_Static_assert(sizeof(_t_KEFileSysRec) == 536, "file-system record size");
/* Clients compile these offsets into their programs, so moving a slot would make them call the
   wrong procedure. With eight-byte pointers, procOpen at 8 and procRead at 64 have exactly six
   slots between them. */
_Static_assert(offsetof(_t_KEFileSysRec, procOpen) == 8, "procOpen");
_Static_assert(offsetof(_t_KEFileSysRec, procRead) == 64, "procRead");
_Static_assert(offsetof(_t_KEFileSysRec, procFileSysName) == 152, "procFileSysName");
/* A reserved slot still takes up its eight bytes: 208 + 8 = 216, where procRequestRanges begins.
   Dropping it would shift everything behind it. */
_Static_assert(offsetof(_t_KEFileSysRec, procReserved208) == 208, "slot 208");
_Static_assert(offsetof(_t_KEFileSysRec, procRequestRanges) == 216, "procRequestRanges");
_Static_assert(offsetof(_t_KEFileSysRec, procItemProps) == 256, "procItemProps");
_Static_assert(offsetof(_t_KEFileSysRec, procSetFlags) == 288, "procSetFlags");
_Static_assert(offsetof(_t_KEFileSysRec, procDisplayString) == 328, "procDisplayString");
_Static_assert(offsetof(_t_KEFileSysRec, procReopen) == 352, "procReopen");
_Static_assert(offsetof(_t_KEFileSysRec, procItemPropsAsCab) == 376, "procItemPropsAsCab");
_Static_assert(offsetof(_t_KEFileSysRec, procPlatformPath) == 400, "procPlatformPath");
_Static_assert(offsetof(_t_KEFileSysRec, procCanTruncate) == 440, "procCanTruncate");
_Static_assert(offsetof(_t_KEFileSysRec, procMaxPos) == 464, "procMaxPos");
_Static_assert(offsetof(_t_KEFileSysRec, procOpen64) == 472, "procOpen64");
_Static_assert(offsetof(_t_KEFileSysRec, procGetEOF64) == 504, "procGetEOF64");
/* The last slot: 528 + 8 = 536, the size of the whole record. */
_Static_assert(offsetof(_t_KEFileSysRec, procExtra528) == 528, "procExtra528");
/* These offsets depend on two-byte flags and packing. modDateKnown at 36 takes two bytes, modDate
   starts at 38, and its 18 bytes end at 56, where fileSize begins. The partial-record test in
   client_files_folders_and_item_props relies on the first few offsets. */
_Static_assert(sizeof(KEFileSysItemProps) == 80, "item properties size");
_Static_assert(offsetof(KEFileSysItemProps, isThere) == 8, "isThere");
_Static_assert(offsetof(KEFileSysItemProps, type) == 10, "type");
_Static_assert(offsetof(KEFileSysItemProps, creationDate) == 18, "creationDate");
_Static_assert(offsetof(KEFileSysItemProps, modDateKnown) == 36, "modDateKnown");
_Static_assert(offsetof(KEFileSysItemProps, modDate) == 38, "modDate");
_Static_assert(offsetof(KEFileSysItemProps, fileSize) == 56, "fileSize");
_Static_assert(offsetof(KEFileSysItemProps, fileSizeHigh) == 60, "fileSizeHigh");
_Static_assert(offsetof(KEFileSysItemProps, folderSize) == 64, "folderSize");
_Static_assert(offsetof(KEFileSysItemProps, typeCode) == 72, "typeCode");
_Static_assert(sizeof(BlockPair32) == 8, "byte range");

/* Run-time side of the assertions above: the record the library hands out must state the same size
   as the header this client was compiled with. */
int client_files_record_layout(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEFileSys fs = TS_CALL(g_tams, KEFileSysGetDefault)();
    CHECK(fs != NULL && fs->size == 536, "the default record");
    KEAtom unix_name = CORE_CALL(g_core, KEAtomFromString)("Unix");
    /* Called through the record's own slot, not through the table. Equal strings give the same
       atom, so comparing with == is enough. */
    CHECK(fs->procFileSysName() == unix_name, "name of the default file system");
    /* Built-in slots are the ones the default file system fills. */
    CHECK(fs->procOpen && fs->procOpen64 && fs->procGetEOF64 && !fs->procReopen && !fs->procSetFlags &&
              !fs->procRequestRanges && !fs->procStatusFlags,
          "filled slots of the default record");
    return finish(why, size);
}

/* Follows one file, a.txt, through its whole life, so every step depends on the contents, size and
   position that the previous one left behind. */
int client_files_open_modes_and_transfers(char* why, size_t size) {
    if (start(why, size)) return 1;
    /* A non-null start value shows that a failed open really clears the handle. With NULL here the
       second half of the test would pass even if the entry never touched it. */
    KEFile file = (KEFile)1;
    CHECK(open_file("a.txt", 0, &file) == KE_ERR_FILE_GENERAL && file == NULL, "mode 0");
    file = (KEFile)1;
    CHECK(open_file("a.txt", KE_FILE_MODE_READ, &file) == ERRNO_CODE(ENOENT) && file == NULL, "missing file");
    int32_t code = 0;
    KEPathName path = path_of("a.txt");
    /* Without a place for the handle the entry raises an error instead of returning one, so the
       call has to sit inside CLIENT_TRY. */
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileSysOpenFile)(NULL, path, 7, NULL));
    CHECK(code == KE_ERR_BAD_PARAMETER, "open without an out handle: 0x%x", code);

    CHECK(open_file("a.txt", 7, &file) == 0 && file != NULL, "create");
    char full[256];
    full_name(full, sizeof full, "a.txt");
    struct stat info;
    /* The mask 0777 keeps only the permission bits. 0600 means that the owner may read and write
       and nobody else has access. */
    CHECK(stat(full, &info) == 0 && (info.st_mode & 0777) == 0600, "new files are private");
    CHECK(TS_CALL(g_tams, KEFileWrite)(file, "hello world", 11) == 11, "write");
    CHECK(TS_CALL(g_tams, KEFileGetEOF)(file) == 11 && TS_CALL(g_tams, KEFileGetPos)(file) == 11, "size, position");
    char buffer[32] = {0};
    /* From position 6 only 11 - 6 = 5 bytes are left, so asking for 20 gives 5. A short count
       marks the end of the file and is not an error, and the next read gives 0. */
    TS_CALL(g_tams, KEFileSetPos)(file, 6);
    CHECK(TS_CALL(g_tams, KEFileRead)(file, buffer, 20) == 5 && memcmp(buffer, "world", 5) == 0, "read to the end");
    CHECK(TS_CALL(g_tams, KEFileRead)(file, buffer, 20) == 0, "read at the end");
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileRead)(file, buffer, -1));
    CHECK(code == KE_ERR_BAD_PARAMETER, "negative count: 0x%x", code);
    /* A negative position is kept as it is and refused by the read. */
    TS_CALL(g_tams, KEFileSetPos)(file, -1);
    /* The 64-bit getter shows that -1 was widened with its sign. Widened without it, the position
       would read 4294967295. */
    CHECK(TS_CALL(g_tams, KEFileGetPos64)(file) == -1, "position -1");
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileRead)(file, buffer, 1));
    CHECK(code == ERRNO_CODE(EINVAL), "read at position -1: 0x%x", code);
    /* The position was -1 before this call, so finding 5 afterwards shows that setting the size
       also moves the position to the new end. */
    TS_CALL(g_tams, KEFileSetEOF)(file, 5);
    CHECK(TS_CALL(g_tams, KEFileGetEOF)(file) == 5 && TS_CALL(g_tams, KEFileGetPos)(file) == 5, "truncate");
    TS_CALL(g_tams, KEFileFlush)(file);
    CHECK(TS_CALL(g_tams, KEFileHardFlush)(file) == 0, "hard flush");
    /* The entry hands out a path that belongs to the caller, separate from the file, and it must
       be released on its own. */
    KEPathName copy = TS_CALL(g_tams, KEFileGetPathName)(file);
    CHECK(copy && strcmp((const char*)copy, full) == 0, "path of the file");
    release(copy);
    char* url = TS_CALL(g_tams, KEFileGetURL)(file);
    char expected[300];
    snprintf(expected, sizeof expected, "file://%s", full);
    CHECK(url && strcmp(url, expected) == 0, "URL of the file: %s", url ? url : "(null)");
    /* Strings from the library go back through KEMemFree, not through the C library's free. */
    TS_CALL(g_tams, KEMemFree)(url);
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close");

    /* Read only: writing is refused by the system. */
    CHECK(open_file("a.txt", KE_FILE_MODE_READ, &file) == 0, "open to read");
    CHECK(TS_CALL(g_tams, KEFileGetOpenMode)(file) == KE_FILE_MODE_READ, "read mode");
    CHECK(TS_CALL(g_tams, KEFileRead)(file, buffer, 32) == 5 && memcmp(buffer, "hello", 5) == 0, "read");
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileWrite)(file, "x", 1));
    CHECK(code == ERRNO_CODE(EBADF), "write to a file open for reading: 0x%x", code);
    /* Reopened for reading and writing: the position goes back to 0. */
    CHECK(TS_CALL(g_tams, KEFileReopen)(file, KE_FILE_MODE_READ | KE_FILE_MODE_WRITE) == 0, "reopen");
    CHECK(TS_CALL(g_tams, KEFileGetOpenMode)(file) == 3 && TS_CALL(g_tams, KEFileGetPos)(file) == 0, "after reopen");
    /* Goes in at position 0 and turns "hello" into "Jello". The next open replaces that letter
       again. */
    CHECK(TS_CALL(g_tams, KEFileWrite)(file, "J", 1) == 1, "write after reopen");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close");

    /* Write without create keeps the rest of the file. */
    CHECK(open_file("a.txt", KE_FILE_MODE_WRITE, &file) == 0, "open to write");
    CHECK(TS_CALL(g_tams, KEFileWrite)(file, "Y", 1) == 1, "write");
    CHECK(TS_CALL(g_tams, KEFileGetEOF)(file) == 5, "size kept");
    TS_CALL(g_tams, KEFileSetPos)(file, 0);
    /* The file was opened with the write bit alone, yet reading works: write mode also allows
       reads. "Yello" shows that one byte changed and the other four stayed. */
    CHECK(TS_CALL(g_tams, KEFileRead)(file, buffer, 5) == 5 && memcmp(buffer, "Yello", 5) == 0, "contents");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close");
    /* Create truncates. */
    CHECK(open_file("a.txt", KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE, &file) == 0, "create again");
    CHECK(TS_CALL(g_tams, KEFileGetEOF)(file) == 0, "truncated by create");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close");
    CHECK(TS_CALL(g_tams, KEFileSysRemoveFile)(NULL, path) == 0, "remove");
    /* A failed removal gives a plain -1, not a code built from the system's error number. */
    CHECK(TS_CALL(g_tams, KEFileSysRemoveFile)(NULL, path) == -1, "remove a missing file");
    release(path);
    return finish(why, size);
}

/* Uses a sparse file, so the large position costs almost no disk space. */
int client_files_positions_beyond_4gib(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEFile file = NULL;
    CHECK(open_file("sparse.bin", 7, &file) == 0, "create");
    /* The cast comes before the shift because 5 << 30 does not fit in an int. The value is
       5368709120 + 7 = 5368709127. */
    const int64_t far = ((int64_t)5 << 30) + 7;
    TS_CALL(g_tams, KEFileSetPos64)(file, far);
    CHECK(TS_CALL(g_tams, KEFileWrite)(file, "far", 3) == 3, "write beyond 4 GiB");
    CHECK(TS_CALL(g_tams, KEFileGetEOF64)(file) == far + 3, "size beyond 4 GiB");
    int32_t code = 0;
    /* Position and size are both 5368709130 by now. The 32-bit getters must raise an error here,
       since a cut-down value would look like a valid position. */
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileGetPos)(file));
    CHECK(code == KE_ERR_FILE_GENERAL, "32-bit position: 0x%x", code);
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileGetEOF)(file));
    CHECK(code == KE_ERR_FILE_GENERAL, "32-bit size: 0x%x", code);
    char back[3] = {0};
    TS_CALL(g_tams, KEFileSetPos64)(file, far);
    CHECK(TS_CALL(g_tams, KEFileRead)(file, back, 3) == 3 && memcmp(back, "far", 3) == 0, "read beyond 4 GiB");
    TS_CALL(g_tams, KEFileSetPos64)(file, 4096);
    /* The buffer still holds "far" from the read before, so the zeros must come from the file. */
    CHECK(TS_CALL(g_tams, KEFileRead)(file, back, 3) == 3 && back[0] == 0 && back[2] == 0, "the hole reads zeros");
    KEPathName path = path_of("sparse.bin");
    KEFileSysItemProps props;
    /* The caller declares the record's size before the call, and the library uses it to decide
       which fields it may fill. The other fields need no starting values here. */
    props.size = sizeof props;
    CHECK(TS_CALL(g_tams, KEFileSysGetItemProps)(NULL, path, &props) == 0, "item properties");
    /* The size is split into two 32-bit halves: 5368709130 - 4294967296 = 1073741834 goes into
       fileSize and the 1 into fileSizeHigh. */
    CHECK(props.fileSizeHigh == 1 && props.fileSize == (uint32_t)(far + 3), "size in the item properties");
    TS_CALL(g_tams, KEFileSetEOF64)(file, 10);
    CHECK(TS_CALL(g_tams, KEFileGetEOF64)(file) == 10, "truncated");
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close");
    release(path);
    return finish(why, size);
}

/* A view is a second handle that shows the first bytes of an open file. The first half tests its
   limits, the second half what happens with handles that are no longer valid or never were. */
int client_files_views_and_bad_handles(char* why, size_t size) {
    if (start(why, size)) return 1;
    unsigned char data[1000], buffer[100];
    /* Because 7 is odd, the pattern repeats only after 256 bytes, so a read that is off by fewer
       bytes than that does not match. */
    for (int i = 0; i < 1000; ++i) data[i] = (unsigned char)(i * 7);
    CHECK(write_file("view.bin", data, 1000), "write the file");
    KEFile file = NULL, view = NULL;
    CHECK(open_file("view.bin", KE_FILE_MODE_READ, &file) == 0, "open");
    CHECK(TS_CALL(g_tams, KEFileNewView)(file, 100, &view) == 0 && view != NULL, "view");
    CHECK(TS_CALL(g_tams, KEFileGetEOF)(view) == 100 && TS_CALL(g_tams, KEFileGetOpenMode)(view) == 1, "view size");
    TS_CALL(g_tams, KEFileSetPos)(view, 80);
    /* 80 + 50 = 130 passes the view's end at 100, so 20 bytes come back, although the file itself
       goes on to 1000. */
    CHECK(TS_CALL(g_tams, KEFileRead)(view, buffer, 50) == 20 && memcmp(buffer, data + 80, 20) == 0, "clipped read");
    CHECK(TS_CALL(g_tams, KEFileRead)(view, buffer, 50) == 0, "read at the view's end");
    int32_t code = 0;
    /* Both attempts to change the view raise an error, each with its own code: one for the size,
       another for the mode. */
    CLIENT_TRY(g_core, code, TS_CALL(g_tams, KEFileSetEOF)(view, 10));
    CHECK(code == KE_ERR_FILE_CANNOT_OPEN, "size change of a view: 0x%x", code);
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileReopen)(view, 3));
    CHECK(code == KE_ERR_FILE_BAD_HANDLE, "reopen of a view: 0x%x", code);
    KEFile longer = (KEFile)1;
    /* 2000 exceeds the file's 1000 bytes. This failure is returned as -1, and the out handle must
       be cleared from its non-null start value. */
    CHECK(TS_CALL(g_tams, KEFileNewView)(file, 2000, &longer) == -1 && longer == NULL, "view longer than the file");
    /* The view keeps the file open after its own handle closes. */
    CHECK(TS_CALL(g_tams, KEFileClose)(file) == 0, "close the file");
    TS_CALL(g_tams, KEFileSetPos)(view, 0);
    CHECK(TS_CALL(g_tams, KEFileRead)(view, buffer, 10) == 10 && memcmp(buffer, data, 10) == 0, "read the view");
    CHECK(TS_CALL(g_tams, KEFileClose)(view) == 0, "close the view");

    /* Null, closed and foreign handles are refused, never followed. */
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileRead)(NULL, buffer, 1));
    CHECK(code == KE_ERR_FILE_BAD_HANDLE, "read on null: 0x%x", code);
    /* For NULL these entries return a fixed value, whereas the read above raises an error. A
       client may depend on either behaviour, so both are pinned. */
    CHECK(TS_CALL(g_tams, KEFileClose)(NULL) == 1 && TS_CALL(g_tams, KEFileReopen)(NULL, 1) == 1 &&
              TS_CALL(g_tams, KEFileHardFlush)(NULL) == 1 && TS_CALL(g_tams, KEFileNewView)(NULL, 1, &view) == 1 &&
              TS_CALL(g_tams, KEFileGetOpenMode)(NULL) == 0,
          "entries with a stated result for null");
    /* The variable still holds the old handle value. It was closed before the view, and by now the
       view is closed too. */
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileRead)(file, buffer, 1));
    CHECK(code == KE_ERR_FILE_BAD_HANDLE, "read on a closed handle: 0x%x", code);
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileClose)(file));
    CHECK(code == KE_ERR_FILE_BAD_HANDLE, "second close: 0x%x", code);
    int notAFile = 0;
    /* The address is readable and writable memory, so storing a position through it would go
       unnoticed by the system. The unchanged zero shows that nothing was written there. */
    CLIENT_TRY(g_core, code, TS_CALL(g_tams, KEFileSetPos)((KEFile)&notAFile, 3));
    CHECK(code == KE_ERR_FILE_BAD_HANDLE && notAFile == 0, "a pointer that is no handle: 0x%x", code);
    return finish(why, size);
}

/* Looks for a name anywhere in the list, because the order in which a folder lists its items is
   not fixed. */
static int listed(char names[][32], int count, const char* name) {
    for (int i = 0; i < count; ++i)
        if (strcmp(names[i], name) == 0) return 1;
    return 0;
}

int client_files_folders_and_item_props(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEPathName deep = path_of("a/b/c");
    /* The last argument, 1, asks for missing parents to be created too. Repeating the call on a
       folder that is already there counts as success. */
    CHECK(TS_CALL(g_tams, KEFileSysCreateFolder)(NULL, deep, 1) == 0, "recursive create");
    CHECK(TS_CALL(g_tams, KEFileSysCreateFolder)(NULL, deep, 1) == 0, "create an existing folder");
    KEFileSysItemProps props;
    memset(&props, 0, sizeof props);
    props.size = sizeof props;
    CHECK(TS_CALL(g_tams, KEFileSysGetItemProps)(NULL, deep, &props) == 0 && props.isThere && props.type == 1,
          "a folder's properties");
    /* A write of zero bytes returns 0, which equals the requested count, so the empty file passes
       too. */
    CHECK(write_file("a/f.txt", "12345", 5) && write_file("a/.hidden", "", 0), "files");
    KEPathName f = path_of("a/f.txt");
    memset(&props, 0, sizeof props);
    props.size = sizeof props;
    CHECK(TS_CALL(g_tams, KEFileSysGetItemProps)(NULL, f, &props) == 0, "a file's properties");
    /* Type 0 is a file and type 1 a folder. No creation date is expected here, only the
       modification date, which is checked loosely because it depends on the clock. */
    CHECK(props.isThere == 1 && props.type == 0 && props.fileSize == 5 && props.fileSizeHigh == 0 &&
              props.isHidden == 0 && props.isReadOnly == 0 && props.modDateKnown == 1 &&
              props.modDate.year >= 2020 && props.modDate.month >= 1 && props.modDate.month <= 12 &&
              props.creationDateKnown == 0,
          "a file's properties");
    KEPathName hidden = path_of("a/.hidden");
    CHECK(TS_CALL(g_tams, KEFileSysGetItemProps)(NULL, hidden, &props) == 0 && props.isHidden == 1, "hidden");
    char full[256];
    full_name(full, sizeof full, "a/f.txt");
    chmod(full, 0400);
    CHECK(TS_CALL(g_tams, KEFileSysGetItemProps)(NULL, f, &props) == 0 && props.isReadOnly == 1, "read-only");
    /* Record sizes: 1 to 80, and nothing written past the declared size. */
    unsigned char raw[96];
    /* The record is laid over a larger byte buffer filled with 0xEE, so any byte written past the
       declared size shows up. The fill also covers the size field, which is why size is set after
       it. */
    KEFileSysItemProps* partial = (KEFileSysItemProps*)(void*)raw;
    memset(raw, 0xEE, sizeof raw);
    partial->size = 0;
    CHECK(TS_CALL(g_tams, KEFileSysGetItemProps)(NULL, f, partial) == KE_ERR_BAD_PARAMETER, "size 0");
    partial->size = 81;
    CHECK(TS_CALL(g_tams, KEFileSysGetItemProps)(NULL, f, partial) == KE_ERR_BAD_PARAMETER, "size 81");
    /* Eight bytes cover the size field alone, so byte 8, where isThere begins, must stay
       untouched. */
    partial->size = 8;
    CHECK(TS_CALL(g_tams, KEFileSysGetItemProps)(NULL, f, partial) == 0 && raw[8] == 0xEE, "size 8");
    /* Twelve bytes add isThere at 8 and type at 10, two bytes each. Byte 12 is the first one
       outside and must keep its fill. */
    partial->size = 12;
    CHECK(TS_CALL(g_tams, KEFileSysGetItemProps)(NULL, f, partial) == 0 && partial->isThere == 1 &&
              partial->type == 0 && raw[12] == 0xEE,
          "size 12");
    KEPathName missing = path_of("a/none");
    /* Asking about something that does not exist succeeds, and the answer is in isThere. Callers
       must look at that field and not just at the returned code. */
    CHECK(TS_CALL(g_tams, KEFileSysGetItemProps)(NULL, missing, &props) == 0 && props.isThere == 0, "missing");

    /* Listing. */
    KEPathName a = path_of("a");
    char names[8][32];
    int count = 0;
    KEPathName item = NULL;
    memset(&props, 0, sizeof props);
    props.size = sizeof props;
    /* Starting the iteration already delivers the first item, hence the do loop below. Each item
       is a path that the caller must release. */
    KEFolderIterator it = TS_CALL(g_tams, KEFileSysFirstFolderItem)(NULL, a, &props, &item);
    CHECK(it != NULL && item != NULL, "first item");
    int folders = 0;
    do {
        /* Items are full paths, so a slash is always found and the text behind it is the bare
           name. */
        const char* slash = strrchr((const char*)item, '/');
        snprintf(names[count++], 32, "%s", slash + 1);
        folders += props.type == 1;
        /* Released before the next call puts another path into the same variable. The count is
           tested before that call, so names never gets more than its 8 entries. */
        release(item);
        item = NULL;
    } while (count < 8 && TS_CALL(g_tams, KEFileSysNextFolderItem)(NULL, it, &props, &item));
    /* The iterator is a separate resource and has to be ended even when the listing has run out. */
    TS_CALL(g_tams, KEFileSysEndFolderIteration)(NULL, it);
    /* Three items means that the hidden file is listed, while the entries "." and ".." are left
       out. With those the count would be 5. */
    CHECK(count == 3 && listed(names, count, "b") && listed(names, count, "f.txt") && listed(names, count, ".hidden"),
          "listed %d items", count);
    CHECK(folders == 1, "kinds of the listed items");
    KEPathName none = path_of("nothing");
    CHECK(TS_CALL(g_tams, KEFileSysFirstFolderItem)(NULL, none, NULL, &item) == NULL && item == NULL,
          "listing a missing folder");

    /* Removing folders, and creating one where a file is in the way. */
    KEPathName b = path_of("a/b");
    /* At this point a/b still holds c, so it is refused. The next line removes c itself. */
    CHECK(TS_CALL(g_tams, KEFileSysRemoveFolder)(NULL, b) == -1, "remove a folder that is not empty");
    CHECK(TS_CALL(g_tams, KEFileSysRemoveFolder)(NULL, deep) == 0, "remove an empty folder");
    KEPathName blocked = path_of("a/f.txt/x/y");
    /* Creating parents stops at f.txt, which is a file, and this case has a code of its own. The
       missing parent below, without the recursive flag, gives only -1. */
    CHECK(TS_CALL(g_tams, KEFileSysCreateFolder)(NULL, blocked, 1) == KE_ERR_FILE_NOT_A_FOLDER,
          "recursive create through a file");
    KEPathName orphan = path_of("q/r");
    CHECK(TS_CALL(g_tams, KEFileSysCreateFolder)(NULL, orphan, 0) == -1, "create without the parent");
    release(deep), release(f), release(hidden), release(missing), release(a), release(none), release(b);
    release(blocked), release(orphan);
    return finish(why, size);
}

int client_files_path_errors(char* why, size_t size) {
    if (start(why, size)) return 1;
    CHECK(write_file("plain", "x", 1), "file");
    KEFile file = (KEFile)1;
    /* Opening through a file reports ENOTDIR, but asking for the properties of the same path
       succeeds and says that nothing is there. */
    CHECK(open_file("plain/inside", 7, &file) == ERRNO_CODE(ENOTDIR) && file == NULL, "a file used as a folder");
    KEPathName under = path_of("plain/inside");
    KEFileSysItemProps props;
    props.size = sizeof props;
    CHECK(TS_CALL(g_tams, KEFileSysGetItemProps)(NULL, under, &props) == 0 && props.isThere == 0,
          "properties under a file");
    release(under);
    KEPathName folder = path_of("");
    CHECK(TS_CALL(g_tams, KEFileSysOpenFile)(NULL, folder, KE_FILE_MODE_WRITE, &file) == ERRNO_CODE(EISDIR),
          "a folder opened for writing");
    release(folder);
    /* The superuser may read a file of mode 0, so the refusal can only be seen under another user. */
    if (geteuid() != 0) {
        CHECK(write_file("secret", "x", 1), "file");
        char full[256];
        full_name(full, sizeof full, "secret");
        chmod(full, 0);
        CHECK(open_file("secret", KE_FILE_MODE_READ, &file) == ERRNO_CODE(EACCES), "permission denied");
    }
    /* Over-long paths give an error, never an end of the process. */
    static char longName[6000];
    /* Static storage starts as zeros, and the fill leaves the last byte alone, so the text stays
       terminated at 5999 characters. The leading slash makes path_of take it as it is. */
    memset(longName, 'n', sizeof longName - 1);
    longName[0] = '/';
    CHECK(open_file(longName, KE_FILE_MODE_READ, &file) == ERRNO_CODE(ENAMETOOLONG), "over-long path");
    int32_t code = 0;
    KEPathName base = path_of("base.pdf");
    KEPathName result = NULL;
    /* Skipping the slash makes the text relative, so it has to be joined to the base's folder. The
       raised error leaves the call before the assignment, and result stays NULL. */
    CLIENT_TRY(g_core, code, result = TS_CALL(g_tams, KEFileSysPathFromDIPath)(NULL, longName + 1, base));
    CHECK(code == ERRNO_CODE(ENAMETOOLONG) && result == NULL, "over-long relative text: 0x%x", code);
    /* A folder whose name is too long, holding a document. */
    static char longFolder[6100];
    /* 24 characters of folder, a slash, 5998 of name and 8 for "/doc.pdf" make 6031, which fits
       both this buffer and the one in path_of. */
    snprintf(longFolder, sizeof longFolder, "%s/%s/doc.pdf", g_dir, longName + 1);
    KEPathName longPath = path_of(longFolder);
    CLIENT_TRY(g_core, code, result = TS_CALL(g_tams, KEFileSysGetTempPathName)(NULL, longPath));
    CHECK(code == ERRNO_CODE(ENAMETOOLONG) && result == NULL, "temporary name in an over-long folder: 0x%x", code);
    CLIENT_TRY(g_core, code, result = TS_CALL(g_tams, KEFileSysGetParentPath)(NULL, longPath));
    CHECK(code == ERRNO_CODE(ENAMETOOLONG) && result == NULL, "parent of an over-long path: 0x%x", code);
    release(longPath);
    release(base);
    return finish(why, size);
}

/* Compares one path turned into relative text. Plain strings can be cast to paths because a path
   of the default file system is read as a C string throughout these checks. The caller must pass a
   result of 1 on. */
static int di_from(const char* path, const char* base, const char* expected, char* why, size_t size) {
    char* text = TS_CALL(g_tams, KEFileSysDIPathFromPath)(NULL, (KEPathName)path, (KEPathName)base);
    const int same = text && strcmp(text, expected) == 0;
    CHECK(same, "%s relative to %s gave %s, not %s", path, base ? base : "(null)", text ? text : "(null)",
          expected);
    TS_CALL(g_tams, KEMemFree)(text);
    return 0;
}

int client_files_device_independent_paths(char* why, size_t size) {
    if (start(why, size)) return 1;
    /* Paths are taken relative to the folder of the base, not to the base file. For the first row
       that folder is /a/b/; it shares /a/ with the path, so one step up and then x/c.pdf. In the
       seventh row, /a is a file name and does not match the folder /a/, so two steps up are
       needed. A relative path, or one without a base, comes back unchanged. */
    static const struct {
        const char *path, *base, *text;
    } cases[] = {
        {"/a/x/c.pdf", "/a/b/d.pdf", "../x/c.pdf"},
        {"/a/b/sub/c.pdf", "/a/b/d.pdf", "sub/c.pdf"},
        {"/a/b/c.pdf", "/a/b/c.pdf", "c.pdf"},
        {"/a/b/c.pdf", "/a/b/d.pdf", "c.pdf"},
        {"/A/b/c.pdf", "/a/b/d.pdf", "../../A/b/c.pdf"}, /* letter case counts */
        {"/a/b/c/d.pdf", "/a/b.pdf", "b/c/d.pdf"},
        {"/a", "/a/b/d.pdf", "../../a"},
        {"rel/c.pdf", "/a/b/d.pdf", "rel/c.pdf"},
        {"/a/c.pdf", NULL, "/a/c.pdf"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        if (di_from(cases[i].path, cases[i].base, cases[i].text, why, size)) return 1;
    CHECK(TS_CALL(g_tams, KEFileSysDIPathFromPath)(NULL, NULL, NULL) == NULL, "null path");

    /* Back from text, against files that exist. */
    KEPathName sub = path_of("sub");
    CHECK(TS_CALL(g_tams, KEFileSysCreateFolder)(NULL, sub, 0) == 0, "folder");
    CHECK(write_file("sub/doc.pdf", "%PDF", 4) && write_file("other.pdf", "%PDF", 4), "files");
    KEPathName doc = path_of("sub/doc.pdf");
    KEPathName other = path_of("other.pdf");
    char* text = TS_CALL(g_tams, KEFileSysDIPathFromPath)(NULL, other, doc);
    CHECK(text && strcmp(text, "../other.pdf") == 0, "text of the other file: %s", text ? text : "(null)");
    KEPathName back = TS_CALL(g_tams, KEFileSysPathFromDIPath)(NULL, text, doc);
    char real[4096];
    /* The path made from the text comes back with links and ".." resolved, so it is compared with
       the system's own resolved form and not with the path that went in. */
    CHECK(realpath((const char*)other, real) != NULL, "realpath");
    CHECK(back && strcmp((const char*)back, real) == 0, "path from the text: %s", back ? (char*)back : "(null)");
    TS_CALL(g_tams, KEMemFree)(text);
    release(back);
    /* Text that names no existing file gives NULL without raising an error, unlike the over-long
       text in client_files_path_errors. */
    CHECK(TS_CALL(g_tams, KEFileSysPathFromDIPath)(NULL, "../missing.pdf", doc) == NULL, "text naming nothing");
    back = TS_CALL(g_tams, KEFileSysPathFromDIPath)(NULL, (const char*)other, NULL);
    CHECK(back && strcmp((const char*)back, (const char*)other) == 0, "absolute text");
    release(back);
    CHECK(TS_CALL(g_tams, KEFileSysPathFromDIPath)(NULL, "/no/such/file.pdf", NULL) == NULL, "absolute, missing");
    /* Relative to a folder given as the base. */
    back = TS_CALL(g_tams, KEFileSysPathFromDIPath)(NULL, "doc.pdf", sub);
    CHECK(back != NULL && strstr((const char*)back, "/sub/doc.pdf") != NULL, "relative to a folder");
    release(back);
    /* Typed creation. */
    KEAtom diPath = CORE_CALL(g_core, KEAtomFromString)("DIPath");
    /* The meaning of the last argument depends on the type: a base path for DIPath, a file name
       for FolderPathName, and nothing for Cstring. */
    back = TS_CALL(g_tams, KEFileSysCreatePathName)(NULL, diPath, "../other.pdf", doc);
    CHECK(back && strcmp((const char*)back, real) == 0, "typed DIPath");
    release(back);
    KEAtom folderPath = CORE_CALL(g_core, KEAtomFromString)("FolderPathName");
    /* The missing slash is added between folder and name. The case below has one already and must
       not get a second. */
    back = TS_CALL(g_tams, KEFileSysCreatePathName)(NULL, folderPath, "/x/y", (KEPathName) "z.pdf");
    CHECK(back && strcmp((const char*)back, "/x/y/z.pdf") == 0, "typed folder and name");
    release(back);
    back = TS_CALL(g_tams, KEFileSysCreatePathName)(NULL, folderPath, "/x/y/", (KEPathName) "");
    CHECK(back && strcmp((const char*)back, "/x/y/") == 0, "typed folder without a name");
    release(back);
    int32_t code = 0;
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEFileSysCreatePathName)(NULL, g_cstring, NULL, NULL));
    CHECK(code == KE_ERR_BAD_PARAMETER, "typed creation without data: 0x%x", code);
    /* Missing data raises an error, but an unknown type only gives NULL, so callers have to test
       the result. */
    CHECK(TS_CALL(g_tams, KEFileSysCreatePathName)(NULL, CORE_CALL(g_core, KEAtomFromString)("Other"), "x", NULL) ==
              NULL,
          "an unknown type");
    release(sub), release(doc), release(other);
    return finish(why, size);
}

int client_files_path_forms(char* why, size_t size) {
    if (start(why, size)) return 1;
    /* The space, # and % would change the meaning of a URL and become %20, %23 and %25. The
       slashes stay, and the path's own first slash is the third one after "file:". */
    char* url = TS_CALL(g_tams, KEFileSysURLFromPath)(NULL, (KEPathName) "/tmp/a b#1%.pdf");
    CHECK(url && strcmp(url, "file:///tmp/a%20b%231%25.pdf") == 0, "URL: %s", url ? url : "(null)");
    TS_CALL(g_tams, KEMemFree)(url);
    static const struct {
        const char *path, *parent;
    } parents[] = {{"/a/b/c.pdf", "/a/b/"}, {"/a", "/"}, {"/a/b/", "/a/"}, {"c.pdf", "./"}};
    for (size_t i = 0; i < sizeof parents / sizeof parents[0]; ++i) {
        KEPathName parent = TS_CALL(g_tams, KEFileSysGetParentPath)(NULL, (KEPathName)parents[i].path);
        CHECK(parent && strcmp((const char*)parent, parents[i].parent) == 0, "parent of %s: %s", parents[i].path,
              parent ? (char*)parent : "(null)");
        release(parent);
    }
    char name[8];
    /* The size includes the terminating zero, so 4 leaves room for "doc". Cutting the name is
       still a success, but a size of 0 has no room even for the terminator and is an error. */
    CHECK(TS_CALL(g_tams, KEFileSysGetFileName)(NULL, (KEPathName) "/x/document.pdf", name, 4) == 0 &&
              strcmp(name, "doc") == 0,
          "truncated file name");
    CHECK(TS_CALL(g_tams, KEFileSysGetFileName)(NULL, (KEPathName) "/x/doc", name, 0) == KE_ERR_FILE_GENERAL,
          "file name into no room");
    char* display = TS_CALL(g_tams, KEFileSysGetDisplayString)(NULL, (KEPathName) "/x/y.pdf");
    CHECK(display && strcmp(display, "/x/y.pdf") == 0, "display string");
    TS_CALL(g_tams, KEMemFree)(display);
    KEPlatformPath platform = NULL;
    CHECK(TS_CALL(g_tams, KEFileSysGetPlatformPath)(NULL, (KEPathName) "/x", g_cstring, NULL) == KE_ERR_BAD_PARAMETER,
          "platform path without an out record");
    CHECK(TS_CALL(g_tams, KEFileSysGetPlatformPath)(NULL, (KEPathName) "/x", g_cstring, &platform) == 0 && platform,
          "platform path");
    /* A platform path has its own release entry, which is not the one for path names. */
    TS_CALL(g_tams, KEFileSysReleasePlatformPath)(NULL, platform);
    KEPathName dir = path_of("");
    const uint32_t free32 = TS_CALL(g_tams, KEFileSysGetFreeSpace)(NULL, dir);
    const uint64_t free64 = TS_CALL(g_tams, KEFileSysGetFreeSpace64)(NULL, dir);
    /* A 32-bit result can show at most 4294967295 bytes, so on a large volume the two values
       differ. That is why the test is not for equality. */
    CHECK(free32 > 0 && free64 >= free32, "free space %u, %llu", free32, (unsigned long long)free64);
    release(dir);
    /* The largest signed 64-bit value, 2^63 - 1, since positions are signed. */
    CHECK(TS_CALL(g_tams, KEFileSysGetMaxFilePos)(NULL) == 0x7FFFFFFFFFFFFFFFULL, "maximum position");
    CHECK(TS_CALL(g_tams, KEFileSysNotifySaved)(NULL, (KEPathName) "/x") == 0, "saved notice without procedure");
    CHECK(TS_CALL(g_tams, KEFileSysStubZero)() == 0, "stub");
    /* These two have no result to compare. The check is that they can be called and come back. */
    TS_CALL(g_tams, KEFileSysCallSlot336)(NULL, 1, 2, 3);
    TS_CALL(g_tams, KEFileNoOp)();
    return finish(why, size);
}

/* Tests the form of a temporary name: the folder without its slash, then "/WT3N" and six more
   characters, 5 + 6 = 11 in all. The name must also still be unused, because the entry only
   proposes a name and creates no file. */
static int name_in(const char* name, const char* folder) {
    const size_t length = strlen(folder);
    return name && strncmp(name, folder, length) == 0 && strncmp(name + length, "/WT3N", 5) == 0 &&
           strlen(name) == length + 11 && access(name, F_OK) != 0;
}

int client_files_temporary_names(char* why, size_t size) {
    if (start(why, size)) return 1;
    char slashed[128];
    snprintf(slashed, sizeof slashed, "%s/", g_dir);
    KEPathName folder = TS_CALL(g_tams, KEFileSysCreatePathName)(NULL, g_cstring, slashed, NULL);
    KEPathName first = TS_CALL(g_tams, KEFileSysGetTempPathName)(NULL, folder);
    KEPathName second = TS_CALL(g_tams, KEFileSysGetTempPathName)(NULL, folder);
    CHECK(name_in((const char*)first, g_dir) && name_in((const char*)second, g_dir), "names in the folder");
    /* Both names were asked for before either was used, so the second call could not have learned
       of the first from the folder's contents. */
    CHECK(strcmp((const char*)first, (const char*)second) != 0, "two names alike");
    release(first), release(second), release(folder);
    /* A folder given without the slash, and a file inside a folder. */
    KEPathName bare = path_of("");
    KEPathName name = TS_CALL(g_tams, KEFileSysGetTempPathName)(NULL, bare);
    release(bare);
    CHECK(name_in((const char*)name, g_dir), "name in a folder given without the slash");
    release(name);
    KEPathName doc = path_of("doc.pdf");
    /* The document does not exist. Only the folder around it matters, and for a folder that is
       missing the entry gives NULL. */
    name = TS_CALL(g_tams, KEFileSysGetTempPathName)(NULL, doc);
    CHECK(name_in((const char*)name, g_dir), "name beside a document");
    release(name), release(doc);
    KEPathName nowhere = path_of("nowhere/doc.pdf");
    CHECK(TS_CALL(g_tams, KEFileSysGetTempPathName)(NULL, nowhere) == NULL, "name in a missing folder");
    release(nowhere);
    /* Without a folder: TMPDIR. */
    const char* saved = getenv("TMPDIR");
    /* The text from getenv may change or vanish with the next setenv, so a copy is kept to restore
       the variable from. */
    char* savedCopy = saved ? strdup(saved) : NULL;
    setenv("TMPDIR", g_dir, 1);
    name = TS_CALL(g_tams, KEFileSysGetTempPathName)(NULL, NULL);
    /* Kept for a test after TMPDIR has been restored, because a failing CHECK returns at once. */
    const int inTmpDir = name_in((const char*)name, g_dir);
    release(name);
    CHECK(write_file("plain", "x", 1), "file");
    char plain[128];
    full_name(plain, sizeof plain, "plain");
    setenv("TMPDIR", plain, 1);
    name = TS_CALL(g_tams, KEFileSysGetTempPathName)(NULL, NULL);
    /* A variable that was not set before is removed again, since an empty one would not be the
       same state for later checks. */
    if (savedCopy)
        setenv("TMPDIR", savedCopy, 1);
    else
        unsetenv("TMPDIR");
    free(savedCopy);
    CHECK(inTmpDir, "name in TMPDIR");
    CHECK(name == NULL, "a TMPDIR that is a file gave a name");
    return finish(why, size);
}

int client_files_registry(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEFileSys fs = TS_CALL(g_tams, KEFileSysGetDefault)();
    CHECK(TS_CALL(g_tams, KEFileSysIsDefault)(NULL) == 1 && TS_CALL(g_tams, KEFileSysIsDefault)(fs) == 1,
          "default tests");
    CHECK(TS_CALL(g_tams, KEFileSysGetSecondaryDefault)() == NULL, "secondary default");
    CHECK(TS_CALL(g_tams, KEFileSysGetTempFileSys)() == fs, "temporary file system after start-up");
    CHECK(TS_CALL(g_tams, KEFileSysFromName)(CORE_CALL(g_core, KEAtomFromString)("Unix")) == fs,
          "the default by name without registration");
    CHECK(TS_CALL(g_tams, KEFileSysFromName)(CORE_CALL(g_core, KEAtomFromString)("NoSuchFS")) == NULL,
          "an unknown name");
    CHECK(TS_CALL(g_tams, KEFileSysForPathType)(g_cstring, "x") == fs, "file system for a path type");
    /* Only the address of this record is compared, so zeros are enough. It lives on the stack, so
       the setting must be cleared before the function returns. */
    _t_KEFileSysRec other;
    memset(&other, 0, sizeof other);
    TS_CALL(g_tams, KEFileSysSetTempFileSys)(&other);
    CHECK(TS_CALL(g_tams, KEFileSysGetTempFileSys)() == &other, "temporary file system set");
    /* NULL goes back to the default file system, so the getter must not return NULL afterwards. */
    TS_CALL(g_tams, KEFileSysSetTempFileSys)(NULL);
    CHECK(TS_CALL(g_tams, KEFileSysGetTempFileSys)() == fs, "temporary file system cleared");
    return finish(why, size);
}

int client_files_host_services(char* why, size_t size) {
    if (start(why, size)) return 1;
    char* copy = TS_CALL(g_tams, KECStringDup)("text");
    CHECK(copy && strcmp(copy, "text") == 0, "string copy");
    TS_CALL(g_tams, KEMemFree)(copy);
    CHECK(TS_CALL(g_tams, KECStringDup)(NULL) == NULL, "copy of null");
    CHECK(TS_CALL(g_tams, KEHostTableGet)(1) == 0 && TS_CALL(g_tams, KEHostTableGet)(14) == -1 &&
              TS_CALL(g_tams, KEHostTableGet)(0) == -1 && TS_CALL(g_tams, KEHostTableGet)(15) == -1,
          "host value table");
    unsigned char a[16], b[16];
    CHECK(TS_CALL(g_tams, KEUUIDGenFromTime)(a) == 1 && TS_CALL(g_tams, KEUUIDGenFromTime)(b) == 1, "identifiers");
    /* The version number 1 sits in the upper half of byte 7. The lowest bit of byte 10 is the
       multicast bit, which marks a node value that is not a network card's address. */
    CHECK((a[7] & 0xF0) == 0x10 && a[8] == 0x0A && a[9] == 0 && (a[10] & 1) == 1, "version-1 layout");
    /* The last six bytes are the node. They stay the same for both identifiers, while the time
       part may differ. */
    CHECK(memcmp(a + 10, b + 10, 6) == 0, "one node per process");
    /* The flag for fixed identifiers is given at initialisation, so the library is shut down and
       started a second time. The call in finish then ends this second session. */
    VornTerm();
    /* With fixed identifiers every byte is 0x11. */
    VornInitData data;
    memset(&data, 0, sizeof data);
    data.flags = VORN_INIT_FIXED_UUIDS;
    CHECK(VornInit(&data) == 0, "VornInit with fixed identifiers");
    /* The tables of the first session are not reused. g_cstring is not made again, so nothing
       below may call path_of without renewing it. */
    g_core = VornGetCoreHFT();
    g_tams = CORE_CALL(g_core, KEHFTFindByName)(CORE_CALL(g_core, KEAtomFromString)("TamsSupport"),
                                                TAMSSUPPORT_HFT_VERSION);
    CHECK(g_tams != NULL, "no TamsSupport table");
    CHECK(TS_CALL(g_tams, KEUUIDGenFromTime)(a) == 1, "fixed identifier");
    for (int i = 0; i < 16; ++i) CHECK(a[i] == 0x11, "byte %d of a fixed identifier", i);
    int32_t code = 0;
    CLIENT_TRY(g_core, code, (void)TS_CALL(g_tams, KEUUIDGenFromTime)(NULL));
    CHECK(code == KE_ERR_BAD_PARAMETER, "identifier into null: 0x%x", code);
    return finish(why, size);
}
