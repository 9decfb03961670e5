#define _POSIX_C_SOURCE 200809L
/* Saving documents through the "Cos" table: a document built through the
   table and a changed file, saved in full and read back; and a client file
   system whose writes fail, whose renames are refused or whose closes
   fail, under which saves into the document's own file (in full or as an
   update), full saves over another existing file and updates into another
   file report the failure to the client and leave the files as they were;
   saves that succeed once their new file is in place, whatever fails
   afterwards; and updates of a file that changed under the document. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KEWarningHFT.h"
#include "cos_client_util.h"
#include "one_page_pdf.h"
#include "posix_client_fs.h"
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

static KEFileSys client_fs(void) { return posix_client_fs(atom("SaveTestFS")); }

COS_CHECK(cos_save_failing_writes) {
    KEFileSys fs = client_fs();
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
        g_fsFaults.writesLeft = failAt[k];
        int32_t raised = 0;
        CLIENT_TRY(CORE, raised, COS(CosDocSaveWithParams)(doc, NULL, COS_SAVE_FULL, NULL));
        g_fsFaults.writesLeft = 0;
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
        g_fsFaults.writesLeft = n;
        int32_t raised = 0;
        CLIENT_TRY(CORE, raised, COS(CosDocSaveWithParams)(doc, out, 0, NULL));
        const int reached = g_fsFaults.writesLeft == 0;
        g_fsFaults.writesLeft = 0;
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

    g_fsFaults.refuseRename = 1;
    int32_t raised = 0;
    CLIENT_TRY(CORE, raised, COS(CosDocSaveWithParams)(doc, NULL, COS_SAVE_FULL, NULL));
    g_fsFaults.refuseRename = 0;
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

/* ---- full saves over another existing file: Cos#40 and Cos#45 into a
   client's open file whose Nth write fails leave the file byte for byte
   as it was; once a save goes through, the client's
   handle reads the new file and the document goes on with it */

static const char kPrecious[] = "bytes of an older copy that no failed save may lose\n";

/* What the client's handle reads from its start (at most size bytes). */
static long read_through(KEFile file, char* out, long size) {
    TAMS(KEFileSetPos)(file, 0);
    const long n = TAMS(KEFileRead)(file, out, (int32_t)size);
    return n;
}

static void save_entry_40(CosDoc doc, KEFile file) {
    COS(CosDocSaveToFile)(doc, file, COS_SAVE_FULL | COS_SAVE_KEEP_XREF, NULL);
}
static void save_entry_45(CosDoc doc, KEFile file) { COS(CosDocSaveWithParams)(doc, file, COS_SAVE_FULL, NULL); }

COS_CHECK(cos_save_full_over_existing_file) {
    KEFileSys fs = client_fs();
    static const struct {
        const char* entry;
        void (*save)(CosDoc doc, KEFile file);
    } entries[] = {{"Cos#40", save_entry_40}, {"Cos#45", save_entry_45}};
    for (size_t e = 0; e < sizeof entries / sizeof entries[0]; ++e) {
        char dir[64], name[96], other[96];
        int32_t code = -1;
        CosDoc doc = open_changed_in_folder(fs, dir, name, sizeof name, &code);
        CHECK(code == 0 && doc, "%s: opening a document raised 0x%x", entries[e].entry, (unsigned)code);
        snprintf(other, sizeof other, "%s/other.pdf", dir);
        FILE* f = fopen(other, "wb");
        CHECK(f && fwrite(kPrecious, 1, sizeof kPrecious - 1, f) == sizeof kPrecious - 1, "cannot write %s", other);
        fclose(f);
        KEFile out = open_file(fs, other, KE_FILE_MODE_READ | KE_FILE_MODE_WRITE);
        CHECK(out != NULL, "cannot open %s", other);

        int saved = 0;
        for (volatile int n = 1; n <= 500 && !saved; ++n) {
            g_fsFaults.writesLeft = n;
            int32_t raised = 0;
            CLIENT_TRY(CORE, raised, entries[e].save(doc, out));
            const int reached = g_fsFaults.writesLeft == 0;
            g_fsFaults.writesLeft = 0;
            if (raised == 0) {
                CHECK(!reached, "%s: the save succeeded though its write %d failed", entries[e].entry, n);
                saved = 1;
                break;
            }
            CHECK(reached, "%s: the save raised 0x%x with no write failing", entries[e].entry, (unsigned)raised);
            CHECK(file_is(other, kPrecious, (long)sizeof kPrecious - 1), "%s: the file changed after write %d failed",
                  entries[e].entry, n);
            char seen[sizeof kPrecious];
            CHECK(read_through(out, seen, (long)sizeof seen) == (long)sizeof kPrecious - 1 &&
                      memcmp(seen, kPrecious, sizeof kPrecious - 1) == 0,
                  "%s: the client's handle no longer reads the old file after write %d failed", entries[e].entry, n);
            CHECK(files_in(dir) == 2, "%s: a file was left beside the destination after write %d failed",
                  entries[e].entry, n);
            CHECK(has_change(doc), "%s: the document lost its change after write %d failed", entries[e].entry, n);
        }
        CHECK(saved, "%s: the save never succeeded", entries[e].entry);
        CHECK(files_in(dir) == 2, "%s: a file was left beside the destination", entries[e].entry);
        /* The client's handle reads the new file, and the document goes on
           with that handle: an update of its file lands there. */
        char head[8];
        CHECK(read_through(out, head, 5) == 5 && memcmp(head, "%PDF-", 5) == 0,
              "%s: the client's handle does not read the new file", entries[e].entry);
        COS(CosDictPut)(COS(CosDocGetRoot)(doc), atom("After"), COS(CosNewInteger)(doc, 0, 7));
        EXPECT_CODE(CORE, 0, COS(CosDocSaveWithParams)(doc, out, 0, NULL));
        COS(CosDocClose)(doc);
        TAMS(KEFileClose)(out);

        doc = open_path(fs, other, &code);
        CHECK(code == 0 && doc && has_change(doc), "%s: the saved file lacks the change", entries[e].entry);
        CHECK(int_at(COS(CosDocGetRoot)(doc), "After") == 7, "%s: the update after the save is lost", entries[e].entry);
        COS(CosDocClose)(doc);
        CHECK(file_is(name, kOnePagePdf, (long)sizeof kOnePagePdf - 1), "%s: the source changed", entries[e].entry);
        remove(other);
        remove(name);
        rmdir(dir);
    }
    return 0;
}

/* ---- once the new file is in place, a save has succeeded: client memory
   procedures that refuse allocations from the rename on (the Nth one, or
   all of them), or a close that fails, do not make it report a failure;
   what failed reaches the warning handlers */

typedef struct Refusals {
    int armed;
    int every;       /* refuse every allocation once armed */
    long countdown;  /* else refuse the allocation this reaches 0 at */
    long refused;
} Refusals;

static Refusals g_refusals;

static int refuse_now(void) {
    if (!g_refusals.armed) return 0;
    if (!g_refusals.every && --g_refusals.countdown != 0) return 0;
    ++g_refusals.refused;
    return 1;
}
static void* refusing_malloc(void* data, size_t n) {
    (void)data;
    return refuse_now() ? NULL : malloc(n);
}
static void* refusing_realloc(void* data, void* block, size_t n) {
    (void)data;
    return refuse_now() ? NULL : realloc(block, n);
}
static void refusing_free(void* data, void* block) {
    (void)data;
    free(block);
}
static void arm_refusals(void) { g_refusals.armed = 1; }

typedef struct Aftermath {
    int count;
    int32_t code;
} Aftermath;

static void note_aftermath(uint32_t flags, uint32_t code, void* object, uint32_t number, uint16_t generation,
                           void* info, void* data) {
    (void)flags, (void)object, (void)number, (void)generation;
    if (code != KE_WARNING_SAVE_AFTERMATH) return;
    Aftermath* seen = (Aftermath*)data;
    ++seen->count;
    seen->code = info ? *(const int32_t*)info : 0;
}

/* One full save into a changed document's own file, freeing what it does
   not reach (objects nothing refers to, enough of them that the list of
   them is a block of its own from the client's procedures), under
   refusals armed at its rename; *refused gets how many were refused. */
static int save_with_refusals(char* why, size_t size, KEFileSys fs, int every, long nth, long* refused) {
    char dir[64], name[96];
    int32_t code = -1;
    CosDoc doc = open_changed_in_folder(fs, dir, name, sizeof name, &code);
    CHECK(code == 0 && doc, "opening a document raised 0x%x", (unsigned)code);
    for (int i = 0; i < 2000; ++i) (void)COS(CosNewDict)(doc, 1, 1);
    memset(&g_refusals, 0, sizeof g_refusals);
    g_refusals.every = every;
    g_refusals.countdown = nth;
    g_fsFaults.renamed = arm_refusals;
    int32_t raised = -1;
    CLIENT_TRY(CORE, raised, COS(CosDocSaveWithParams)(doc, NULL, COS_SAVE_FULL | COS_SAVE_COLLECT_GARBAGE, NULL));
    g_refusals.armed = 0;
    g_fsFaults.renamed = NULL;
    *refused = g_refusals.refused;
    CHECK(raised == 0, "the save reported 0x%x though its file was in place (%ld refused)", (unsigned)raised,
          *refused);
    CHECK(files_in(dir) == 1, "a file was left beside the document");
    /* The document goes on: it saves again. */
    COS(CosDictPut)(COS(CosDocGetRoot)(doc), atom("After"), COS(CosNewInteger)(doc, 0, 3));
    EXPECT_CODE(CORE, 0, COS(CosDocSaveWithParams)(doc, NULL, COS_SAVE_FULL, NULL));
    COS(CosDocClose)(doc);
    doc = open_path(fs, name, &code);
    CHECK(code == 0 && doc && has_change(doc) && int_at(COS(CosDocGetRoot)(doc), "After") == 3,
          "the saved file lacks the changes");
    COS(CosDocClose)(doc);
    remove(name);
    rmdir(dir);
    return 0;
}

static int succeeds_once_renamed_body(char* why, size_t size) {
    KEFileSys fs = client_fs();
    KEHFT table = cos_find_table(CORE, "KEExternalWarningHandler", KEEXTERNALWARNINGHANDLER_HFT_VERSION);
    CHECK(table != NULL, "no warning table");
    KEExternalWarningHandlerAddProc add = (KEExternalWarningHandlerAddProc)table[KEExternalWarningHandlerSel_Add];
    KEExternalWarningHandlerRemoveProc drop =
        (KEExternalWarningHandlerRemoveProc)table[KEExternalWarningHandlerSel_Remove];
    Aftermath seen = {0, 0};
    add(note_aftermath, KE_WARNING_XREF, &seen);

    /* Every allocation after the rename refused. */
    long refused = 0;
    if (save_with_refusals(why, size, fs, 1, 0, &refused)) return 1;
    CHECK(refused > 0, "nothing was allocated after the rename");
    /* Each one in turn, until none is left to refuse; some of them are
       told to the warning handlers. */
    int warned = 0;
    long n = 1;
    for (; n <= 200; ++n) {
        seen.count = 0;
        if (save_with_refusals(why, size, fs, 0, n, &refused)) {
            char first[192];
            snprintf(first, sizeof first, "%s", why);
            return client_fail(why, size, "allocation %ld after the rename refused: %s", n, first);
        }
        if (seen.count > 0) {
            CHECK(seen.code != 0, "the warning carries no code");
            ++warned;
        }
        if (refused == 0) break;
    }
    CHECK(n > 1 && n <= 200, "%ld allocations after the rename", n - 1);
    CHECK(warned > 0, "no refusal after the rename reached the warning handlers");

    /* A close that fails after the rename: the one of the file a client's
       handle let go when its file was replaced. */
    char dir[64], name[96], other[96];
    int32_t code = -1;
    CosDoc doc = open_changed_in_folder(fs, dir, name, sizeof name, &code);
    CHECK(code == 0 && doc, "opening a document raised 0x%x", (unsigned)code);
    snprintf(other, sizeof other, "%s/other.pdf", dir);
    FILE* f = fopen(other, "wb");
    CHECK(f && fwrite(kPrecious, 1, sizeof kPrecious - 1, f) == sizeof kPrecious - 1, "cannot write %s", other);
    fclose(f);
    KEFile out = open_file(fs, other, KE_FILE_MODE_READ | KE_FILE_MODE_WRITE);
    CHECK(out != NULL, "cannot open %s", other);
    seen.count = 0;
    g_fsFaults.failClose = 1;
    int32_t raised = -1;
    CLIENT_TRY(CORE, raised, COS(CosDocSaveWithParams)(doc, out, COS_SAVE_FULL | COS_SAVE_COPY, NULL));
    g_fsFaults.failClose = 0;
    CHECK(raised == 0, "a save whose new file was in place reported the failed close (0x%x)", (unsigned)raised);
    CHECK(seen.count == 1 && seen.code == 0x40000009, "the failed close was told %d times (0x%x)", seen.count,
          (unsigned)seen.code);
    COS(CosDocClose)(doc);
    TAMS(KEFileClose)(out);
    doc = open_path(fs, other, &code);
    CHECK(code == 0 && doc && has_change(doc), "the copy lacks the change");
    COS(CosDocClose)(doc);
    remove(other);
    remove(name);
    rmdir(dir);
    drop(note_aftermath, &seen);
    return 0;
}

int cos_save_succeeds_once_renamed(char* why, size_t size) {
    KEMemProcs procs = {refusing_malloc, refusing_realloc, refusing_free, NULL, NULL};
    VornInitData data;
    memset(&data, 0, sizeof data);
    data.memProcs = &procs;
    memset(&g_refusals, 0, sizeof g_refusals);
    CHECK(VornInit(&data) == 0, "VornInit failed");
    g_tables.core = VornGetCoreHFT();
    g_tables.tams = cos_find_table(g_tables.core, "TamsSupport", TAMSSUPPORT_HFT_VERSION);
    g_tables.cos = cos_find_table(g_tables.core, "Cos", COS_HFT_VERSION);
    int failed = 1;
    if (!g_tables.core || !g_tables.tams || !g_tables.cos)
        snprintf(why, size, "no Core, TamsSupport or Cos table");
    else
        failed = succeeds_once_renamed_body(why, size);
    VornTerm();
    return failed;
}

/* ---- an update of a file another hand cut or extended since the document
   read it is refused before anything is written */

COS_CHECK(cos_save_update_of_changed_file) {
    KEFileSys fs = client_fs();
    char dir[64], name[96], other[96];
    int32_t code = -1;
    CosDoc doc = open_changed_in_folder(fs, dir, name, sizeof name, &code);
    CHECK(code == 0 && doc, "opening a document raised 0x%x", (unsigned)code);
    snprintf(other, sizeof other, "%s/other.pdf", dir);
    static const char kMore[] = "% appended by someone else\n";
    static char altered[sizeof kOnePagePdf + sizeof kMore];
    const long original = (long)sizeof kOnePagePdf - 1;
    static const struct {
        const char* what;
        long length; /* of the altered file */
    } cases[] = {{"cut", (long)sizeof kOnePagePdf - 1 - 12},
                 {"extended", (long)(sizeof kOnePagePdf + sizeof kMore) - 2}};
    memcpy(altered, kOnePagePdf, sizeof kOnePagePdf - 1);
    memcpy(altered + original, kMore, sizeof kMore - 1);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        for (int toOther = 0; toOther < 2; ++toOther) {
            FILE* f = fopen(name, "r+b");
            CHECK(f && fwrite(altered, 1, (size_t)cases[i].length, f) == (size_t)cases[i].length, "cannot alter");
            fclose(f);
            CHECK(truncate(name, cases[i].length) == 0, "cannot cut");
            KEFile out = NULL;
            if (toOther) {
                out = create_file(fs, other);
                CHECK(out != NULL, "cannot create %s", other);
            }
            EXPECT_CODE(CORE, 0x20020003, COS(CosDocSaveWithParams)(doc, out, 0, NULL));
            CHECK(file_is(name, altered, cases[i].length), "%s file: the refused update changed it", cases[i].what);
            if (out) {
                TAMS(KEFileClose)(out);
                CHECK(file_is(other, "", 0), "%s file: the refused update wrote the other file", cases[i].what);
                remove(other);
            }
            CHECK(has_change(doc), "%s file: the document lost its change", cases[i].what);
        }
    }
    /* Put back as it was read, the file takes the update. */
    FILE* f = fopen(name, "wb");
    CHECK(f && fwrite(kOnePagePdf, 1, (size_t)original, f) == (size_t)original, "cannot restore %s", name);
    fclose(f);
    EXPECT_CODE(CORE, 0, COS(CosDocSaveWithParams)(doc, NULL, 0, NULL));
    COS(CosDocClose)(doc);
    doc = open_path(fs, name, &code);
    CHECK(code == 0 && doc && has_change(doc), "the updated file lacks the change");
    COS(CosDocClose)(doc);
    remove(name);
    rmdir(dir);
    return 0;
}
