#define _POSIX_C_SOURCE 200809L
/* Saving documents through the "Cos" table: a document built through the
   table and a changed file, saved in full and read back; and a client file
   system whose writes fail or whose renames are refused, under which saves
   into the document's own file (in full or as an update) and updates into
   another file report the failure to the client and leave the files as
   they were. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cos_client_util.h"
#include "one_page_pdf.h"
#include "save_checks.h"

static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)
#define TAMS(name) TS_CALL(g_tables.tams, name)

static KEAtom atom(const char* name) { return CORE_CALL(CORE, KEAtomFromString)(name); }

static KEPathName path_in(KEFileSys fs, const char* name) {
    return TAMS(KEFileSysCreatePathName)(fs, atom("Cstring"), name, NULL);
}

static CosDoc open_path(KEFileSys fs, const char* name, int32_t* code) {
    KEPathName path = path_in(fs, name);
    CosDocOpenParams params;
    memset(&params, 0, sizeof params);
    params.size = 40;
    params.fileSys = fs;
    params.path = path;
    CosDoc volatile doc = NULL;
    int32_t raised = -1;
    CLIENT_TRY(CORE, raised, doc = COS(CosDocOpen)(&params));
    TAMS(KEFileSysReleasePathName)(fs, path);
    *code = raised;
    return doc;
}

static KEFile open_file(KEFileSys fs, const char* name, KEFileMode mode) {
    KEPathName path = path_in(fs, name);
    KEFile file = NULL;
    TAMS(KEFileSysOpenFile)(fs, path, mode, &file);
    TAMS(KEFileSysReleasePathName)(fs, path);
    return file;
}

static KEFile create_file(KEFileSys fs, const char* name) {
    return open_file(fs, name, KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE);
}

static long read_all(const char* name, char* out, long size) {
    FILE* f = fopen(name, "rb");
    if (!f) return -1;
    const volatile long n = (long)fread(out, 1, (size_t)size, f);
    fclose(f);
    return n;
}

static int files_in(const char* dir) {
    int count = 0;
    DIR* d = opendir(dir);
    if (!d) return -1;
    for (struct dirent* e; (e = readdir(d)) != NULL;)
        if (e->d_name[0] != '.') ++count;
    closedir(d);
    return count;
}

static int32_t int_at(CosObj dict, const char* key) {
    return COS(CosIntegerValue)(COS(CosDictGet)(dict, atom(key)));
}

/* ---- a document built through the table */

COS_CHECK(cos_save_built_document) {
    char dir[] = "/tmp/sorvik-saveclient-XXXXXX";
    CHECK(mkdtemp(dir) != NULL, "no temporary folder");
    char first[96], second[96], bare[96];
    snprintf(first, sizeof first, "%s/first.pdf", dir);
    snprintf(second, sizeof second, "%s/second.pdf", dir);
    snprintf(bare, sizeof bare, "%s/bare.pdf", dir);

    CosDoc doc = COS(CosDocCreate)(COS_DOC_CREATE_INFO_DICT);
    CosObj root = COS(CosDocGetRoot)(doc);
    CosObj pages = COS(CosNewDict)(doc, 1, 2);
    COS(CosDictPut)(pages, atom("Type"), COS(CosNewName)(doc, 0, atom("Pages")));
    COS(CosDictPut)(pages, atom("Count"), COS(CosNewInteger)(doc, 0, 0));
    COS(CosDictPut)(pages, atom("Kids"), COS(CosNewArray)(doc, 0, 0));
    COS(CosDictPut)(root, atom("Pages"), pages);
    CosObj numbers = COS(CosNewArray)(doc, 1, 3);
    for (int i = 0; i < 3; ++i) COS(CosArrayInsert)(numbers, i, COS(CosNewInteger)(doc, 0, 10 * (i + 1)));
    COS(CosDictPut)(root, atom("Numbers"), numbers);
    COS(CosDictPut)(COS(CosDocGetInfoDict)(doc), atom("Title"), COS(CosNewString)(doc, 0, "Saved (1)", 9));

    /* Cos#45 to one file: the document then works on it. */
    KEFile file1 = create_file(NULL, first);
    CHECK(file1 != NULL, "cannot create %s", first);
    EXPECT_CODE(CORE, 0, COS(CosDocSaveWithParams)(doc, file1, COS_SAVE_FULL, NULL));
    /* Cos#40 asked for a table, as a copy; and without one. */
    KEFile file2 = create_file(NULL, second);
    EXPECT_CODE(CORE, 0,
                COS(CosDocSaveToFile)(doc, file2, COS_SAVE_FULL | COS_SAVE_COPY | COS_SAVE_KEEP_XREF, NULL));
    KEFile file3 = create_file(NULL, bare);
    CosSaveParams params;
    memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.header = "%PDF-1.5";
    EXPECT_CODE(CORE, 0, COS(CosDocSaveToFile)(doc, file3, COS_SAVE_FULL | COS_SAVE_COPY, &params));
    TAMS(KEFileClose)(file2);
    TAMS(KEFileClose)(file3);
    /* A record of size 0 is refused. */
    params.size = 0;
    EXPECT_CODE(CORE, 0x40000003, COS(CosDocSaveWithParams)(doc, NULL, COS_SAVE_FULL, &params));
    /* Saves not built yet say so. */
    /* An update of the file the document now has. */
    EXPECT_CODE(CORE, 0, COS(CosDocSaveWithParams)(doc, NULL, 0, NULL));
    COS(CosDocClose)(doc);
    TAMS(KEFileClose)(file1);

    static char text[65536];
    const long n = read_all(bare, text, (long)sizeof text - 1);
    CHECK(n > 0, "nothing written to %s", bare);
    text[n] = 0;
    CHECK(strncmp(text, "%PDF-1.5", 8) == 0, "the header asked for is not written");
    CHECK(strstr(text, "xref") == NULL && strstr(text, "startxref") == NULL, "Cos#40 wrote a table");
    CHECK(strstr(text, "trailer\n<<") != NULL && strstr(text, "%%EOF\n") != NULL, "no trailer and %%%%EOF");

    const char* names[2] = {first, second};
    for (int k = 0; k < 2; ++k) {
        int32_t code = -1;
        CosDoc back = open_path(NULL, names[k], &code);
        CHECK(code == 0 && back, "reopening %s raised 0x%x", names[k], (unsigned)code);
        CosObj backRoot = COS(CosDocGetRoot)(back);
        CosObj backNumbers = COS(CosDictGet)(backRoot, atom("Numbers"));
        CHECK(COS(CosObjIsIndirect)(backNumbers) && COS(CosArrayLength)(backNumbers) == 3, "array lost");
        CHECK(COS(CosIntegerValue)(COS(CosArrayGet)(backNumbers, 2)) == 30, "array element lost");
        CosObj backPages = COS(CosDictGet)(backRoot, atom("Pages"));
        CHECK(COS(CosObjIsIndirect)(backPages) && int_at(backPages, "Count") == 0, "pages lost");
        int32_t length = 0;
        const char* title = COS(CosStringValue)(COS(CosDictGet)(COS(CosDocGetInfoDict)(back), atom("Title")), &length);
        CHECK(length == 9 && memcmp(title, "Saved (1)", 9) == 0, "Info title lost");
        COS(CosDocClose)(back);
    }
    remove(first);
    remove(second);
    remove(bare);
    rmdir(dir);
    return 0;
}

/* ---- a file changed and saved to a new path */

static CosObj page_of(CosDoc doc) {
    CosObj pages = COS(CosDictGet)(COS(CosDocGetRoot)(doc), atom("Pages"));
    return COS(CosArrayGet)(COS(CosDictGet)(pages, atom("Kids")), 0);
}

COS_CHECK(cos_save_changed_file) {
    char dir[] = "/tmp/sorvik-saveclient-XXXXXX";
    CHECK(mkdtemp(dir) != NULL, "no temporary folder");
    char source[96], saved[96];
    snprintf(source, sizeof source, "%s/source.pdf", dir);
    snprintf(saved, sizeof saved, "%s/saved.pdf", dir);
    FILE* f = fopen(source, "wb");
    CHECK(f && fwrite(kOnePagePdf, 1, sizeof kOnePagePdf - 1, f) == sizeof kOnePagePdf - 1, "cannot write %s", source);
    fclose(f);

    int32_t code = -1;
    CosDoc doc = open_path(NULL, source, &code);
    CHECK(code == 0 && doc, "open raised 0x%x", (unsigned)code);
    COS(CosDictPut)(page_of(doc), atom("Rotate"), COS(CosNewInteger)(doc, 0, 90));
    KEFile out = create_file(NULL, saved);
    EXPECT_CODE(CORE, 0, COS(CosDocSaveWithParams)(doc, out, COS_SAVE_FULL | COS_SAVE_COPY, NULL));
    COS(CosDocClose)(doc);
    TAMS(KEFileClose)(out);

    doc = open_path(NULL, saved, &code);
    CHECK(code == 0 && doc, "reopening the saved file raised 0x%x", (unsigned)code);
    CHECK(int_at(page_of(doc), "Rotate") == 90, "the change is not in the saved file");
    CHECK(COS(CosObjGetObjNum)(page_of(doc)) == 3, "the page was renumbered");
    COS(CosDocClose)(doc);
    doc = open_path(NULL, source, &code);
    CHECK(code == 0 && doc && int_at(page_of(doc), "Rotate") == 270, "the source changed");
    COS(CosDocClose)(doc);
    remove(source);
    remove(saved);
    rmdir(dir);
    return 0;
}

/* ---- a client file system over POSIX files whose writes fail on demand */

static int g_writesLeft; /* 0: writes never fail; else the write that fails */
static int g_refuseRename;
static int g_tempCounter;
static KEAtom g_fsName;

static int fd_of(KEFileSysFile file) { return (int)(intptr_t)file - 1; }
static const char* text_of(KEPathName path) { return (const char*)path; }

static KEErrorCode fs_open(KEPathName path, KEFileMode mode, KEFileSysFile* out) {
    int flags = (mode & KE_FILE_MODE_WRITE) ? O_RDWR : O_RDONLY;
    if (mode & KE_FILE_MODE_CREATE) flags |= O_CREAT | O_TRUNC;
    const int fd = open(text_of(path), flags, 0600);
    if (fd < 0) return 1;
    *out = (KEFileSysFile)(intptr_t)(fd + 1);
    return 0;
}
static KEErrorCode fs_close(KEFileSysFile file) { return close(fd_of(file)) == 0 ? 0 : 1; }
static KEErrorCode fs_flush(KEFileSysFile file) {
    (void)file;
    return 0;
}
static KEErrorCode fs_hard_flush(KEFileSysFile file) { return fsync(fd_of(file)) == 0 ? 0 : 1; }
static KEErrorCode fs_set_pos64(KEFileSysFile file, uint64_t position) {
    return lseek(fd_of(file), (off_t)position, SEEK_SET) < 0;
}
static KEErrorCode fs_get_pos64(KEFileSysFile file, uint64_t* position) {
    const off_t at = lseek(fd_of(file), 0, SEEK_CUR);
    *position = (uint64_t)at;
    return at < 0;
}
static KEErrorCode fs_set_eof64(KEFileSysFile file, uint64_t size) { return ftruncate(fd_of(file), (off_t)size) != 0; }
static KEErrorCode fs_get_eof64(KEFileSysFile file, uint64_t* size) {
    struct stat st;
    if (fstat(fd_of(file), &st) != 0) return 1;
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
    const ssize_t n = read(fd_of(file), buffer, (size_t)item * count);
    if (n < 0) {
        *error = 1;
        return 0;
    }
    return item ? (uint32_t)((size_t)n / item) : 0;
}
static uint32_t fs_write(const void* buffer, uint32_t item, uint32_t count, KEFileSysFile file, KEErrorCode* error) {
    if (g_writesLeft > 0 && --g_writesLeft == 0) {
        *error = 0x40000009;
        return 0;
    }
    const ssize_t n = write(fd_of(file), buffer, (size_t)item * count);
    if (n < 0) {
        *error = 1;
        return 0;
    }
    return item ? (uint32_t)((size_t)n / item) : 0;
}
static KEErrorCode fs_remove(KEPathName path) { return unlink(text_of(path)) == 0 ? 0 : 1; }
static KEErrorCode fs_rename(KEFileSysFile* file, KEPathName from, KEPathName to) {
    (void)file;
    if (g_refuseRename) return 0x40000009;
    return rename(text_of(from), text_of(to)) == 0 ? 0 : 1;
}
static KEBool16 fs_same(KEFileSysFile file, KEPathName a, KEPathName b) {
    (void)file;
    return a && b && strcmp(text_of(a), text_of(b)) == 0;
}
static KEErrorCode fs_file_name(KEPathName path, char* buffer, int32_t size) {
    const char* slash = strrchr(text_of(path), '/');
    snprintf(buffer, (size_t)size, "%s", slash ? slash + 1 : text_of(path));
    return 0;
}
static KEPathName fs_copy_path(KEPathName path) { return path ? (KEPathName)strdup(text_of(path)) : NULL; }
static void fs_dispose_path(KEPathName path) { free(path); }
static KEPathName fs_parent_path(KEPathName path) {
    char* copy = strdup(text_of(path));
    char* slash = copy ? strrchr(copy, '/') : NULL;
    if (!slash) {
        free(copy);
        return NULL;
    }
    *slash = 0;
    return (KEPathName)copy;
}
static KEPathName fs_temp_path(KEPathName folder) {
    char name[256];
    snprintf(name, sizeof name, "%s/save-temp-%ld-%d", folder ? text_of(folder) : "/tmp", (long)getpid(),
             ++g_tempCounter);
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

static _t_KEFileSysRec g_fs;

static void fill_fs(void) {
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
    g_fs.procOpen64 = fs_open;
    g_fs.procSetPos64 = fs_set_pos64;
    g_fs.procGetPos64 = fs_get_pos64;
    g_fs.procSetEOF64 = fs_set_eof64;
    g_fs.procGetEOF64 = fs_get_eof64;
}

/* The page turned to 180, and enough new objects that writing them takes
   many writes. */
static const char kFiller[] = "a string long enough that three hundred of them fill many blocks of a file....";

static void change_document(CosDoc doc) {
    COS(CosDictPut)(page_of(doc), atom("Rotate"), COS(CosNewInteger)(doc, 0, 180));
    CosObj many = COS(CosNewArray)(doc, 1, 300);
    for (int i = 0; i < 300; ++i) {
        CosObj item = COS(CosNewDict)(doc, 1, 1);
        COS(CosDictPut)(item, atom("Text"), COS(CosNewString)(doc, 0, kFiller, (int32_t)sizeof kFiller - 1));
        COS(CosArrayInsert)(many, i, item);
    }
    COS(CosDictPut)(COS(CosDocGetRoot)(doc), atom("Many"), many);
}

/* Whether doc has the change: the page at 180 and every new object. */
static int has_change(CosDoc doc) {
    if (int_at(page_of(doc), "Rotate") != 180) return 0;
    CosObj many = COS(CosDictGet)(COS(CosDocGetRoot)(doc), atom("Many"));
    if (COS(CosArrayLength)(many) != 300) return 0;
    int32_t length = 0;
    const char* text = COS(CosStringValue)(COS(CosDictGet)(COS(CosArrayGet)(many, 299), atom("Text")), &length);
    return length == (int32_t)sizeof kFiller - 1 && memcmp(text, kFiller, (size_t)length) == 0;
}

/* Whether the file at name holds exactly length bytes equal to bytes. */
static int file_is(const char* name, const char* bytes, long length) {
    static char now[65536];
    const long n = read_all(name, now, (long)sizeof now);
    return n == length && memcmp(now, bytes, (size_t)length) == 0;
}

/* A folder holding doc.pdf (the one-page file) in dir and name. */
static int make_folder(char* dir, char* name, size_t size) {
    strcpy(dir, "/tmp/sorvik-saveclient-XXXXXX");
    if (!mkdtemp(dir)) return 1;
    snprintf(name, size, "%s/doc.pdf", dir);
    FILE* f = fopen(name, "wb");
    if (!f) return 1;
    const size_t written = fwrite(kOnePagePdf, 1, sizeof kOnePagePdf - 1, f);
    fclose(f);
    return written != sizeof kOnePagePdf - 1;
}

static KEFileSys client_fs(void) {
    g_fsName = atom("SaveTestFS");
    fill_fs();
    g_writesLeft = 0;
    g_refuseRename = 0;
    return &g_fs;
}

COS_CHECK(cos_save_failing_writes) {
    g_fsName = atom("SaveTestFS");
    fill_fs();
    KEFileSys fs = &g_fs;
    char dir[] = "/tmp/sorvik-saveclient-XXXXXX";
    CHECK(mkdtemp(dir) != NULL, "no temporary folder");
    char name[96];
    snprintf(name, sizeof name, "%s/doc.pdf", dir);
    FILE* f = fopen(name, "wb");
    CHECK(f && fwrite(kOnePagePdf, 1, sizeof kOnePagePdf - 1, f) == sizeof kOnePagePdf - 1, "cannot write %s", name);
    fclose(f);

    int32_t code = -1;
    CosDoc doc = open_path(fs, name, &code);
    CHECK(code == 0 && doc, "open through the client file system raised 0x%x", (unsigned)code);
    change_document(doc);

    static char before[4096], after[4096];
    const long length = read_all(name, before, (long)sizeof before);
    const int failAt[] = {1, 2};
    for (int k = 0; k < 2; ++k) {
        g_writesLeft = failAt[k];
        int32_t raised = 0;
        CLIENT_TRY(CORE, raised, COS(CosDocSaveWithParams)(doc, NULL, COS_SAVE_FULL, NULL));
        g_writesLeft = 0;
        CHECK(raised != 0, "a save whose write %d failed succeeded", failAt[k]);
        CHECK(read_all(name, after, (long)sizeof after) == length && memcmp(before, after, (size_t)length) == 0,
              "the file changed after write %d failed", failAt[k]);
        CHECK(files_in(dir) == 1, "a temporary file was left after write %d failed", failAt[k]);
        CHECK(int_at(page_of(doc), "Rotate") == 180, "the document lost its change");
    }
    /* The same save without failures replaces the file. */
    EXPECT_CODE(CORE, 0, COS(CosDocSaveWithParams)(doc, NULL, COS_SAVE_FULL, NULL));
    CHECK(files_in(dir) == 1, "a temporary file was left");
    COS(CosDocClose)(doc);
    doc = open_path(fs, name, &code);
    CHECK(code == 0 && doc && int_at(page_of(doc), "Rotate") == 180, "the saved file lacks the change");
    COS(CosDocClose)(doc);
    remove(name);
    rmdir(dir);
    return 0;
}

/* ---- an update into the document's own file whose Nth write fails */

/* The test page copied into a new folder (dir, its file name), opened
   through fs and changed; null with *code set when that fails. */
static CosDoc open_changed_in_folder(KEFileSys fs, char* dir, char* name, size_t nameSize, int32_t* code) {
    *code = -1;
    if (make_folder(dir, name, nameSize) != 0) return NULL;
    CosDoc doc = open_path(fs, name, code);
    if (*code != 0 || !doc) return NULL;
    change_document(doc);
    return doc;
}

/* What must hold after an update's write n failed; 0 when it does. */
typedef int (*after_failure)(char* why, size_t size, CosDoc doc, int n, const char* const* paths);

/* The update into out (NULL: the document's own file), each write failing
   in turn until the update takes fewer writes than the one set to fail
   and goes through; after every failure check() must hold. *failed gets
   the number of failed attempts. */
static int update_failing_each_write(char* why, size_t size, CosDoc doc, KEFile out, after_failure check,
                                     const char* const* paths, int* failed) {
    int saved = 0;
    *failed = 0;
    for (volatile int n = 1; n <= 500 && !saved; ++n) {
        g_writesLeft = n;
        int32_t raised = 0;
        CLIENT_TRY(CORE, raised, COS(CosDocSaveWithParams)(doc, out, 0, NULL));
        const int reached = g_writesLeft == 0;
        g_writesLeft = 0;
        if (raised == 0) {
            CHECK(!reached, "the update succeeded though its write %d failed", n);
            saved = 1;
            break;
        }
        CHECK(reached, "the update raised 0x%x with no write failing", (unsigned)raised);
        ++*failed;
        if (check(why, size, doc, n, paths)) return 1;
    }
    CHECK(saved, "the update never succeeded");
    return 0;
}

/* paths: the document's file and its folder. */
static int own_file_as_before(char* why, size_t size, CosDoc doc, int n, const char* const* paths) {
    CHECK(file_is(paths[0], kOnePagePdf, (long)sizeof kOnePagePdf - 1), "the file changed after write %d failed", n);
    CHECK(files_in(paths[1]) == 1, "a file was left beside the document after write %d failed", n);
    CHECK(has_change(doc), "the document lost its change after write %d failed", n);
    return 0;
}

/* paths: the document's file and the destination. */
static int other_file_empty(char* why, size_t size, CosDoc doc, int n, const char* const* paths) {
    CHECK(file_is(paths[1], "", 0), "the destination is not empty after write %d failed", n);
    CHECK(file_is(paths[0], kOnePagePdf, (long)sizeof kOnePagePdf - 1), "the document's file changed");
    CHECK(has_change(doc), "the document lost its change after write %d failed", n);
    return 0;
}

COS_CHECK(cos_save_update_failing_writes) {
    KEFileSys fs = client_fs();
    char dir[64], name[96];
    int32_t code = -1;
    CosDoc doc = open_changed_in_folder(fs, dir, name, sizeof name, &code);
    CHECK(code == 0 && doc, "opening a document in a new folder raised 0x%x", (unsigned)code);

    /* Every write of the update fails in turn, until the update takes
       fewer writes than the one set to fail and goes through. */
    const char* const paths[] = {name, dir};
    int failed = 0;
    if (update_failing_each_write(why, size, doc, NULL, own_file_as_before, paths, &failed)) return 1;
    CHECK(failed >= 2, "the update took only %d writes", failed);
    static char after[65536];
    const long length = read_all(name, after, (long)sizeof after);
    CHECK(length > (long)sizeof kOnePagePdf - 1 && memcmp(after, kOnePagePdf, sizeof kOnePagePdf - 1) == 0,
          "the update does not follow the original bytes");
    COS(CosDocClose)(doc);

    doc = open_path(fs, name, &code);
    CHECK(code == 0 && doc && has_change(doc), "the updated file lacks the change");
    COS(CosDocClose)(doc);
    remove(name);
    rmdir(dir);
    return 0;
}

/* ---- a full save into the document's own file whose rename is refused */

COS_CHECK(cos_save_rename_refused) {
    KEFileSys fs = client_fs();
    char dir[64], name[96];
    int32_t code = -1;
    CosDoc doc = open_changed_in_folder(fs, dir, name, sizeof name, &code);
    CHECK(code == 0 && doc, "opening a document in a new folder raised 0x%x", (unsigned)code);

    g_refuseRename = 1;
    int32_t raised = 0;
    CLIENT_TRY(CORE, raised, COS(CosDocSaveWithParams)(doc, NULL, COS_SAVE_FULL, NULL));
    g_refuseRename = 0;
    CHECK(raised != 0, "a full save whose rename was refused succeeded");
    CHECK(file_is(name, kOnePagePdf, (long)sizeof kOnePagePdf - 1), "the file changed");
    CHECK(files_in(dir) == 1, "the new file was left beside the document");
    CHECK(has_change(doc), "the document lost its change");
    /* The document goes on: saved again, in full and then as an update. */
    EXPECT_CODE(CORE, 0, COS(CosDocSaveWithParams)(doc, NULL, COS_SAVE_FULL, NULL));
    CHECK(files_in(dir) == 1, "a temporary file was left");
    COS(CosDictPut)(COS(CosDocGetRoot)(doc), atom("After"), COS(CosNewInteger)(doc, 0, 5));
    EXPECT_CODE(CORE, 0, COS(CosDocSaveWithParams)(doc, NULL, 0, NULL));
    COS(CosDocClose)(doc);

    doc = open_path(fs, name, &code);
    CHECK(code == 0 && doc && has_change(doc), "the saved file lacks the change");
    CHECK(int_at(COS(CosDocGetRoot)(doc), "After") == 5, "the update after the save is lost");
    COS(CosDocClose)(doc);
    remove(name);
    rmdir(dir);
    return 0;
}

/* ---- an update written to another, empty file through the client file
   system, whose Nth write fails; a destination that already holds other
   bytes of the original's length is refused */

COS_CHECK(cos_save_update_to_other_file) {
    KEFileSys fs = client_fs();
    char dir[64], name[96], other[96], same[96];
    CHECK(make_folder(dir, name, sizeof name) == 0, "cannot make the document's folder");
    snprintf(other, sizeof other, "%s/other.pdf", dir);
    snprintf(same, sizeof same, "%s/same-length.pdf", dir);
    int32_t code = -1;
    CosDoc doc = open_path(fs, name, &code);
    CHECK(code == 0 && doc, "open through the client file system raised 0x%x", (unsigned)code);
    change_document(doc);

    static char blanks[sizeof kOnePagePdf - 1];
    memset(blanks, ' ', sizeof blanks);
    FILE* f = fopen(same, "wb");
    CHECK(f && fwrite(blanks, 1, sizeof blanks, f) == sizeof blanks, "cannot write %s", same);
    fclose(f);
    KEFile taken = open_file(fs, same, KE_FILE_MODE_READ | KE_FILE_MODE_WRITE);
    CHECK(taken != NULL, "cannot open %s", same);
    EXPECT_CODE(CORE, 0x40000003, COS(CosDocSaveWithParams)(doc, taken, 0, NULL));
    TAMS(KEFileClose)(taken);
    CHECK(file_is(same, blanks, (long)sizeof blanks), "a refused destination changed");
    remove(same);

    KEFile out = create_file(fs, other);
    CHECK(out != NULL, "cannot create %s", other);

    const char* const paths[] = {name, other};
    int failed = 0;
    if (update_failing_each_write(why, size, doc, out, other_file_empty, paths, &failed)) return 1;
    CHECK(failed >= 2, "the update took only %d writes", failed);
    CHECK(file_is(name, kOnePagePdf, (long)sizeof kOnePagePdf - 1), "the document's file changed");
    static char after[65536];
    const long length = read_all(other, after, (long)sizeof after);
    CHECK(length > (long)sizeof kOnePagePdf - 1 && memcmp(after, kOnePagePdf, sizeof kOnePagePdf - 1) == 0,
          "the update does not follow a copy of the original");
    /* The document goes on with the new file. */
    CHECK(has_change(doc), "the document lost its change");
    COS(CosDocClose)(doc);
    TAMS(KEFileClose)(out);

    doc = open_path(fs, other, &code);
    CHECK(code == 0 && doc && has_change(doc), "the updated copy lacks the change");
    COS(CosDocClose)(doc);
    doc = open_path(fs, name, &code);
    CHECK(code == 0 && doc && int_at(page_of(doc), "Rotate") == 270, "the original changed");
    COS(CosDocClose)(doc);
    remove(name);
    remove(other);
    rmdir(dir);
    return 0;
}
