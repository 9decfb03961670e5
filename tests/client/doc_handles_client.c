/* Calls library entries with handles that name no open document, checks the code raised, and
   compares live documents with snapshots taken beforehand. One-argument wrappers give entries of
   differing signatures the same shape, so kEntries and kPDEntries can pair each with the code
   expected for null. refused_everywhere and pd_refused_everywhere walk those tables up to the
   first mismatch, and unchanged and pd_unchanged make the comparisons. The wrappers reach the
   library through the static g_tables and g_pd, and the two that insert pages also use g_livePD,
   so these must be filled before a table is walked. */
#define _POSIX_C_SOURCE 200809L
/* Document handles that name no open document: a closed document's handle
   once later documents have taken its slot of the table, values no
   document was ever given, and another thread's handles. Every entry that
   takes a document refuses them with 0x40000003 and leaves the open
   documents alone; a null handle keeps each entry's own rule. The same
   for the document model's documents through the "PDModel" table. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "PDSecurity.h"
#include "cos_client_util.h"
#include "handle_checks.h"
#include "pd_client_util.h"

static CosTables g_tables;
#define CORE g_tables.core
#define COS(name) COS_CALL(g_tables.cos, name)
#define TAMS(name) TS_CALL(g_tables.tams, name)

/* Modulus of the slot arithmetic in advance_to_slot, where slot 4095 is followed by slot 0. It has
   to equal the number of slots the library cycles through, or the search stops at the wrong place. */
enum { kTableSize = 4096 };

/* The table index of a document, read from its catalog's handle. */
static uint32_t doc_index(CosDoc doc) { return (COS(CosDocGetRoot)(doc).tag >> 16) & 0x3FFFu; }

static KEBool16 count_object(CosObj obj, CosObj unused, void* data) {
    (void)obj;
    (void)unused;
    ++*(int*)data;
    return 1;
}

/* The total is built up by count_object and stays 0 when the library reports no object. Nothing is
   trapped here, so a refused handle raises through to the caller, which is what enum_objects
   relies on. */
static int count_objects(CosDoc doc) {
    int count = 0;
    COS(CosDocEnumIndirectObjs)(doc, count_object, &count);
    return count;
}

/* The handle most recently given to note_walked. The check that reads it clears it first, so that
   a walk that reports no entry is not mistaken for one that reported the right document. */
static CosDoc g_walked;
static KEBool16 note_walked(CosDoc doc, uint64_t end, void* data) {
    (void)end;
    (void)data;
    g_walked = doc;
    return 1;
}
static KEBool16 note_walked_old(CosDoc doc, uint64_t end, void* data, uint64_t offset) {
    (void)offset;
    return note_walked(doc, end, data);
}

/* Every entry that takes a document, called with d. */
static void get_root(CosDoc d) { (void)COS(CosDocGetRoot)(d); }
static void get_info(CosDoc d) { (void)COS(CosDocGetInfoDict)(d); }
static void set_dirty(CosDoc d) { COS(CosDocSetDirty)(d, 1); }
static void get_id(CosDoc d) { (void)COS(CosDocGetID)(d, NULL, NULL, NULL, NULL); }
static void get_by_num(CosDoc d) { (void)COS(CosDocGetObjByNum)(d, 1); }
static void walk_old(CosDoc d) { (void)COS(CosDocEnumXrefEntries)(d, note_walked_old, NULL); }
static void walk_new(CosDoc d) { (void)COS(CosDocEnumXrefEntriesEx)(d, note_walked, NULL); }
static void enum_objects(CosDoc d) { (void)count_objects(d); }
static void new_collection(CosDoc d) { (void)COS(CosDocNewObjCollection)(d); }
static void has_xref_stream(CosDoc d) { (void)COS(CosDocHasXrefStream)(d); }
static void has_hybrid(CosDoc d) { (void)COS(CosDocHasHybridXref)(d); }
static void has_extensions(CosDoc d) { (void)COS(CosDocHasExtensions)(d); }
static void get_level(CosDoc d) {
    CosObj base;
    uint32_t level;
    (void)COS(CosDocGetExtensionLevel)(d, &base, &level);
}
/* The name is made first, directly and with no document, which the table below lists as raising
   nothing. A code raised here therefore comes from CosDocSetExtensionLevel and its handle d. */
static void set_level(CosDoc d) { COS(CosDocSetExtensionLevel)(d, COS(CosNewName)(NULL, 0, 18), 3); }
static void new_integer(CosDoc d) { (void)COS(CosNewInteger)(d, 0, 1); }
/* The second argument asks for an indirect object. The table shows what it changes: with a null
   document a direct integer raises nothing, while an indirect one is refused with 0x40000003. */
static void new_indirect_integer(CosDoc d) { (void)COS(CosNewInteger)(d, 1, 1); }
static void new_integer64(CosDoc d) { (void)COS(CosNewInteger64)(d, 0, 1); }
static void new_boolean(CosDoc d) { (void)COS(CosNewBoolean)(d, 0, 1); }
static void new_real(CosDoc d) { (void)COS(CosNewReal)(d, 0, 1.5); }
static void new_indirect_real(CosDoc d) { (void)COS(CosNewRealDigits)(d, 1, 8, 1.5); }
static void new_float(CosDoc d) { (void)COS(CosNewFloat)(d, 0, 1.5f); }
static void new_name(CosDoc d) { (void)COS(CosNewName)(d, 0, 18); }
static void new_indirect_name(CosDoc d) { (void)COS(CosNewName)(d, 1, 18); }
/* Passes 1 where new_indirect_name does, but its row expects 0 rather than 0x40000003 for a null
   document, so the two rules must not be merged. */
static void new_name_text(CosDoc d) { (void)COS(CosNewNameFromString)(d, 1, "Length"); }
static void new_string(CosDoc d) { (void)COS(CosNewString)(d, 0, "x", 1); }
static void new_array(CosDoc d) { (void)COS(CosNewArray)(d, 0, 1); }
static void new_dict(CosDoc d) { (void)COS(CosNewDict)(d, 1, 0); }
static void new_stream(CosDoc d) { (void)COS(CosNewStream)(d, 1, NULL, 0, 0, COS(CosNewNull)(), COS(CosNewNull)(), 0); }
static void new_stream64(CosDoc d) {
    (void)COS(CosNewStream64)(d, 1, NULL, 0, 0, COS(CosNewNull)(), COS(CosNewNull)(), 0, 0);
}
/* Stands last in kEntries. The walk stops at the first entry that accepts a bad handle, so a
   handle that wrongly resolves to an open document is reported before this could close it. */
static void close_doc(CosDoc d) { COS(CosDocClose)(d); }

/* Each entry, and what it does with a null handle (0: it needs no
   document there). A handle that names no open document always raises
   0x40000003. */
static const struct {
    const char* entry;
    void (*call)(CosDoc d);
    int32_t nullCode;
} kEntries[] = {
    {"CosDocGetRoot", get_root, 0x40000003},
    {"CosDocGetInfoDict", get_info, 0x40000003},
    {"CosDocSetDirty", set_dirty, 0x40000003},
    {"CosDocGetID", get_id, 0x40000003},
    {"CosDocGetObjByNum", get_by_num, 0x40000003},
    {"CosDocEnumXrefEntries", walk_old, 0x40000003},
    {"CosDocEnumXrefEntriesEx", walk_new, 0x40000003},
    {"CosDocEnumIndirectObjs", enum_objects, 0x40000003},
    {"CosDocNewObjCollection", new_collection, 0},
    {"CosDocHasXrefStream", has_xref_stream, 0x40000003},
    {"CosDocHasHybridXref", has_hybrid, 0x40000003},
    {"CosDocHasExtensions", has_extensions, 0x40000003},
    {"CosDocGetExtensionLevel", get_level, 0x40000003},
    {"CosDocSetExtensionLevel", set_level, 0x40000003},
    {"CosNewInteger direct", new_integer, 0},
    {"CosNewInteger indirect", new_indirect_integer, 0x40000003},
    {"CosNewInteger64", new_integer64, 0x40010017},
    {"CosNewBoolean", new_boolean, 0},
    {"CosNewReal", new_real, 0},
    {"CosNewRealDigits indirect", new_indirect_real, 0x40000003},
    {"CosNewFloat", new_float, 0},
    {"CosNewName direct", new_name, 0},
    {"CosNewName indirect", new_indirect_name, 0x40000003},
    {"CosNewNameFromString", new_name_text, 0},
    {"CosNewString", new_string, 0x40000003},
    {"CosNewArray", new_array, 0x40000003},
    {"CosNewDict", new_dict, 0x40000003},
    {"CosNewStream", new_stream, 0x40000003},
    {"CosNewStream64", new_stream64, 0x40000003},
    {"CosDocClose", close_doc, 0x40000003},
};
enum { kEntryCount = sizeof kEntries / sizeof kEntries[0] };

/* Every entry refuses handle with 0x40000003. */
static int refused_everywhere(CosDoc handle, const char* what, char* why, size_t size) {
    /* If a raise leaves CLIENT_TRY by longjmp, C guarantees the value of a local changed after
       setjmp only when it is volatile, so the counter is declared that way. */
    for (volatile int i = 0; i < kEntryCount; ++i) {
        int32_t code = -1;
        CLIENT_TRY(CORE, code, kEntries[i].call(handle));
        CHECK(code == 0x40000003, "%s: %s raised 0x%x", what, kEntries[i].entry, (unsigned)code);
    }
    return 0;
}

/* What a document looks like from outside: its catalog, its number of
   indirect objects, whether it has developer extensions, and the number
   its next collection gets. */
typedef struct {
    CosObj root;
    /* Grows when one of the constructors that make indirect objects has put one into this
       document. */
    int objects;
    KEBool16 extensions;
} Looks;

static Looks looks_of(CosDoc doc) {
    Looks looks;
    looks.root = COS(CosDocGetRoot)(doc);
    looks.objects = count_objects(doc);
    looks.extensions = COS(CosDocHasExtensions)(doc);
    return looks;
}

static int unchanged(CosDoc doc, Looks before, const char* what, char* why, size_t size) {
    const Looks now = looks_of(doc);
    CHECK(SAME_OBJ(now.root, before.root) && now.objects == before.objects && now.extensions == before.extensions,
          "%s: the open document changed (%d objects, was %d)", what, now.objects, before.objects);
    /* Names are compared as atoms: the value under Type must equal the atom of the text Catalog.
       This catches a catalog whose handle is unchanged but whose content is not. */
    CHECK(COS(CosNameValue)(COS(CosDictGetByString)(now.root, "Type")) == CORE_CALL(CORE, KEAtomFromString)("Catalog"),
          "%s: the catalog lost its Type", what);
    return 0;
}

static CosDoc open_pdf(const char* name) {
    KEPathName path = TAMS(KEFileSysCreatePathName)(NULL, CORE_CALL(CORE, KEAtomFromString)("Cstring"), name, NULL);
    CosDocOpenParams params;
    memset(&params, 0, sizeof params);
    params.size = 40;
    params.path = path;
    CosDoc doc = COS(CosDocOpen)(&params);
    TAMS(KEFileSysReleasePathName)(NULL, path);
    return doc;
}

/* Creates and closes documents until the next one to be made lands in
   slot; round robin hands out every other slot first. */
static void advance_to_slot(uint32_t slot) {
    /* One full round at most. If the slot's predecessor is never met the loop just ends, and the
       caller's own comparison of doc_index with the slot reports it. */
    for (int i = 0; i < kTableSize; ++i) {
        CosDoc filler = COS(CosDocCreate)(0);
        /* The index is read through the open handle, so this has to come before the close. */
        const uint32_t at = doc_index(filler);
        COS(CosDocClose)(filler);
        /* The filler must have landed just before the target. For slot 5 that is a filler at 4;
           for slot 0 it is one at 4095, as (4095 + 1) % 4096 is 0. */
        if ((at + 1) % kTableSize == slot) return;
    }
}

/* Puts three documents into one slot one after another and tries the handles of the earlier ones
   against the current one. The pairs tried are 0 against 1, then 0 and 1 against 2, so a handle
   two generations old is covered as well as the latest closed one. */
COS_CHECK(cos_closed_document_handles_after_slot_reuse) {
    char name[64];
    CHECK(cos_write_temp_pdf(name, sizeof name, "reuse", kCosEmptyPdf, sizeof kCosEmptyPdf - 1) == 0, "cannot write %s", name);
    /* Three generations in one slot: a made in memory, then b, then c read
       from the file. Handles of earlier generations name nothing. */
    enum { kGenerations = 3 };
    CosDoc docs[kGenerations];
    CosObj roots[kGenerations];
    docs[0] = COS(CosDocCreate)(0);
    roots[0] = COS(CosDocGetRoot)(docs[0]);
    const uint32_t slot = doc_index(docs[0]);
    for (int g = 1; g < kGenerations; ++g) {
        /* The slot has to be free before the search, and the open must come directly after it:
           another document made in between would take the slot. */
        COS(CosDocClose)(docs[g - 1]);
        advance_to_slot(slot);
        docs[g] = open_pdf(name);
        CHECK(doc_index(docs[g]) == slot, "generation %d went to slot %u, not %u", g, doc_index(docs[g]), slot);
        roots[g] = COS(CosDocGetRoot)(docs[g]);
        const Looks before = looks_of(docs[g]);
        for (int old = 0; old < g; ++old) {
            char what[64];
            snprintf(what, sizeof what, "generation %d seen from %d", old, g);
            /* The slot is the same here by construction, so the handles must differ in something
               other than the slot. */
            CHECK(docs[old] != docs[g], "%s: the same handle came back", what);
            if (refused_everywhere(docs[old], what, why, size)) return 1;
            if (unchanged(docs[g], before, what, why, size)) return 1;
            /* An old object's handle names the slot, and so the document
               in it now. */
            CHECK(COS(CosObjGetDoc)(roots[old]) == docs[g], "%s: the old catalog's document", what);
        }
        /* The live document answers through its own handle, also where
           the library hands a handle back. */
        g_walked = NULL;
        CHECK(COS(CosDocEnumXrefEntriesEx)(docs[g], note_walked, NULL) == 1 && g_walked == docs[g],
              "generation %d: the walk handed out another handle", g);
        CHECK(COS(CosObjGetDoc)(COS(CosDocGetRoot)(docs[g])) == docs[g], "generation %d: the catalog's document", g);
    }
    COS(CosDocClose)(docs[kGenerations - 1]);
    EXPECT_CODE(CORE, 0x40000003, COS(CosDocClose)(docs[kGenerations - 1]));
    remove(name);
    return 0;
}

/* Runs in a thread with its own VornInit and VornTerm, and looks up the Cos table itself instead
   of using g_tables. *out keeps the caller's NULL when VornInit fails, and otherwise receives the
   handle. */
static void* make_foreign_document(void* out) {
    if (VornInit(NULL) != 0) return NULL;
    KEHFT cos = cos_find_table(VornGetCoreHFT(), "Cos", COS_HFT_VERSION);
    *(CosDoc*)out = KE_HFT_CALL(cos, CosCosDocCreateProc, CosSel_CosDocCreate)(0);
    /* The document is gone by the time the caller tries the handle. The document-model check
       further down covers a foreign document that is still open. */
    VornTerm(); /* closes it */
    return NULL;
}

/* Opens two documents, collects handles that belong to neither, and runs the entry table on each.
   Both documents are compared after each handle, since an altered handle could resolve to the
   neighbour as well as to the one it was derived from. */
COS_CHECK(cos_forged_document_handles) {
    /* The thread's first document: in a fresh table it has the same slot
       and place in the table's history as the other thread's first. */
    CosDoc live = COS(CosDocCreate)(0), neighbour = COS(CosDocCreate)(0);
    CosDoc foreign = NULL;
    pthread_t thread;
    CHECK(pthread_create(&thread, NULL, make_foreign_document, &foreign) == 0, "no thread");
    pthread_join(thread, NULL);
    CHECK(foreign != NULL, "the other thread made no document");
    const Looks before = looks_of(live), neighbourBefore = looks_of(neighbour);
    const uintptr_t bits = (uintptr_t)live;
    int local = 0;
    /* The small numbers and the address have no relation to an open document, while the flipped
       values differ from live in exactly one bit: a handle ending in 6 ends in 7 after bit 0 is
       flipped. The shifts by 44 and 63 need a uintptr_t of 64 bits. */
    const struct {
        const char* what;
        CosDoc handle;
    } forged[] = {
        {"another thread's document", foreign},
        {"1", (CosDoc)(uintptr_t)1},
        {"4095", (CosDoc)(uintptr_t)4095},
        {"all bits", (CosDoc)UINTPTR_MAX},
        {"an address", (CosDoc)(void*)&local},
        {"bit 0 flipped", (CosDoc)(bits ^ 1u)},
        {"bit 12 flipped", (CosDoc)(bits ^ ((uintptr_t)1 << 12))},
        {"bit 31 flipped", (CosDoc)(bits ^ ((uintptr_t)1 << 31))},
        {"bit 44 flipped", (CosDoc)(bits ^ ((uintptr_t)1 << 44))},
        {"bit 63 flipped", (CosDoc)(bits ^ ((uintptr_t)1 << 63))},
    };
    for (size_t i = 0; i < sizeof forged / sizeof forged[0]; ++i) {
        if (refused_everywhere(forged[i].handle, forged[i].what, why, size)) return 1;
        if (unchanged(live, before, forged[i].what, why, size)) return 1;
        if (unchanged(neighbour, neighbourBefore, forged[i].what, why, size)) return 1;
    }
    COS(CosDocClose)(neighbour);
    COS(CosDocClose)(live);
    return 0;
}

/* Walks the same table with null and expects the row's own code, for instance 0 from a direct
   CosNewInteger and 0x40010017 from CosNewInteger64. One document stays open meanwhile to show
   that null is not taken to mean it. */
COS_CHECK(cos_null_document_handle) {
    CosDoc live = COS(CosDocCreate)(0);
    const Looks before = looks_of(live);
    for (volatile int i = 0; i < kEntryCount; ++i) {
        int32_t code = -1;
        CLIENT_TRY(CORE, code, kEntries[i].call(NULL));
        CHECK(code == kEntries[i].nullCode, "%s with no document raised 0x%x, expected 0x%x", kEntries[i].entry,
              (unsigned)code, (unsigned)kEntries[i].nullCode);
    }
    if (unchanged(live, before, "no document", why, size)) return 1;
    CHECK(SAME_OBJ(COS(CosDocNewObjCollection)(NULL), COS(CosNewNull)()), "a collection of no document");
    COS(CosDocClose)(live);
    return 0;
}

/* ---- document-model handles: every PDModel entry that takes a document
   refuses a closed one, forged ones and another thread's with 0x40000003,
   reading nothing through them and leaving the open documents alone; a
   null handle keeps each entry's own rule */

static PDTables g_pd;
#define PDM(name) PD_CALL(g_pd.pd, name)

static PDDoc g_livePD; /* a document of the calling thread, for entries that take two */

static void pd_get_cos_doc(PDDoc d) { (void)PDM(PDDocGetCosDoc)(d); }
static void pd_get_file(PDDoc d) { (void)PDM(PDDocGetFile)(d); }
static void pd_get_flags(PDDoc d) { (void)PDM(PDDocGetFlags)(d); }
static void pd_set_flags(PDDoc d) { PDM(PDDocSetFlags)(d, 0x100); }
static void pd_acquire(PDDoc d) { PDM(PDDocAcquire)(d); }
static void pd_get_page_mode(PDDoc d) { (void)PDM(PDDocGetPageMode)(d); }
static void pd_set_page_mode(PDDoc d) { PDM(PDDocSetPageMode)(d, 2); }
static void pd_get_id(PDDoc d) {
    uint8_t id[16];
    (void)PDM(PDDocGetID)(d, 0, id, (int32_t)sizeof id);
}
static void pd_get_version(PDDoc d) {
    int16_t major = 0, minor = 0;
    PDM(PDDocGetVersion)(d, &major, &minor);
}
static void pd_get_num_pages(PDDoc d) { (void)PDM(PDDocGetNumPages)(d); }
/* The argument is evaluated first, so a refused handle raises before PDPageRelease is called. If a
   page is handed out after all, it is given back. */
static void pd_acquire_page(PDDoc d) { PDM(PDPageRelease)(PDM(PDDocAcquirePage)(d, 0)); }
static void pd_get_info(PDDoc d) {
    char text[32];
    (void)PDM(PDDocGetInfo)(d, "Title", text, (int32_t)sizeof text);
}
static void pd_set_info(PDDoc d) { PDM(PDDocSetInfoString)(d, "Title", "forged", 6); }
static void pd_create_page(PDDoc d) {
    const KEDoubleRect box = {0, 100, 100, 0};
    PDM(PDPageRelease)(PDM(PDDocCreatePage)(d, -1, box));
}
static void pd_delete_pages(PDDoc d) { PDM(PDDocDeletePages)(d, 0, 0, NULL, NULL); }
/* This wrapper and the next put the tried handle in one document position and the live document in
   the other, so that each position is tested alone. With two bad handles there would be no telling
   which one was refused. */
static void pd_insert_into(PDDoc d) { PDM(PDDocInsertPages)(d, -1, g_livePD, 0, 1, 0, NULL, NULL, NULL, NULL); }
static void pd_insert_from(PDDoc d) { PDM(PDDocInsertPages)(g_livePD, -1, d, 0, 1, 0, NULL, NULL, NULL, NULL); }
static void pd_save(PDDoc d) { PDM(PDDocSave)(d, PD_SAVE_FULL, NULL, NULL, NULL, NULL); }
static void pd_save_params(PDDoc d) {
    PDSaveParams params;
    memset(&params, 0, sizeof params);
    params.size = sizeof params;
    params.flags = PD_SAVE_FULL;
    PDM(PDDocSaveWithParams)(d, &params);
}
static void pd_perm_request(PDDoc d) { (void)PDM(PDDocPermRequest)(d, 1, 1, NULL); }
static void pd_clear_error_log(PDDoc d) { PDM(PDDocClearErrorLog)(d); }
static void pd_security_data(PDDoc d) { (void)PDM(PDDocGetSecurityData)(d); }
static void pd_new_security_data(PDDoc d) { (void)PDM(PDDocGetNewSecurityData)(d); }
static void pd_perms_for_auth(PDDoc d) { (void)PDM(PDDocGetPermissionsForAuth)(d, 0xFF, NULL); }
static void pd_new_crypt_handler(PDDoc d) { (void)PDM(PDDocGetNewCryptHandler)(d); }
static void pd_permission_word(PDDoc d) { (void)PDM(PDDocGetPermissionWord)(d); }
static void pd_action_new(PDDoc d) {
    (void)PDM(PDActionNew)(d, CORE_CALL(g_pd.core, KEAtomFromString)("Named"));
}
static void pd_action_uri(PDDoc d) { (void)PDM(PDActionNewURI)(d, "http://example.org/", 0); }

/* Each entry, and what it does with a null handle (0: it needs no
   document there). */
static const struct {
    const char* entry;
    void (*call)(PDDoc d);
    int32_t nullCode;
} kPDEntries[] = {
    {"PDDocGetCosDoc", pd_get_cos_doc, 0},
    {"PDDocGetFile", pd_get_file, 0},
    {"PDDocGetFlags", pd_get_flags, 0},
    {"PDDocSetFlags", pd_set_flags, 0},
    {"PDDocAcquire", pd_acquire, 0x40000003},
    {"PDDocGetPageMode", pd_get_page_mode, 0x40000003},
    {"PDDocSetPageMode", pd_set_page_mode, 0x40000003},
    {"PDDocGetID", pd_get_id, 0x40000003},
    {"PDDocGetVersion", pd_get_version, 0x40000003},
    {"PDDocGetNumPages", pd_get_num_pages, 0x40000003},
    {"PDDocAcquirePage", pd_acquire_page, 0x40000003},
    {"PDDocGetInfo", pd_get_info, 0x40000003},
    {"PDDocSetInfoString", pd_set_info, 0x40000003},
    {"PDDocCreatePage", pd_create_page, 0x40000003},
    {"PDDocDeletePages", pd_delete_pages, 0x40000003},
    {"PDDocInsertPages into", pd_insert_into, 0x40000003},
    {"PDDocInsertPages from", pd_insert_from, 0x40000003},
    {"PDDocSave", pd_save, 0x40000003},
    {"PDDocSaveWithParams", pd_save_params, 0x40000003},
    {"PDDocPermRequest", pd_perm_request, 0},
    {"PDDocClearErrorLog", pd_clear_error_log, 0x40000003},
    {"PDDocGetSecurityData", pd_security_data, 0x40000003},
    {"PDDocGetNewSecurityData", pd_new_security_data, 0x40000003},
    {"PDDocGetPermissionsForAuth", pd_perms_for_auth, 0},
    {"PDDocGetNewCryptHandler", pd_new_crypt_handler, 0x40000003},
    {"PDDocGetPermissionWord", pd_permission_word, 0},
    {"PDActionNew", pd_action_new, 0x40000003},
    {"PDActionNewURI", pd_action_uri, 0x40000003},
};
enum { kPDEntryCount = sizeof kPDEntries / sizeof kPDEntries[0] };

/* Walks kPDEntries as refused_everywhere walks the Cos table, then tries release and close, which
   are left out of the table because they ignore a bad handle instead of refusing it. */
static int pd_refused_everywhere(PDDoc handle, const char* what, char* why, size_t size) {
    for (volatile int i = 0; i < kPDEntryCount; ++i) {
        int32_t code = -1;
        CLIENT_TRY(g_pd.core, code, kPDEntries[i].call(handle));
        CHECK(code == 0x40000003, "%s: %s raised 0x%x", what, kPDEntries[i].entry, (unsigned)code);
    }
    /* A release or a close of such a handle is ignored. */
    int32_t code = -1;
    /* Both calls share one trap, so 0 means that neither raised. If the release raises, the close
       is not reached. */
    CLIENT_TRY(g_pd.core, code, PDM(PDDocRelease)(handle); PDM(PDDocClose)(handle));
    CHECK(code == 0, "%s: a release raised 0x%x", what, (unsigned)code);
    return 0;
}

/* What the live document looks like: its Cos document and file, its
   flags, pages and title. */
typedef struct PDLooks {
    CosDoc cosDoc;
    KEFile file;
    PDDocFlags flags;
    int32_t pages;
    char title[32];
} PDLooks;

static PDLooks pd_looks_of(PDDoc doc) {
    PDLooks looks;
    memset(&looks, 0, sizeof looks);
    looks.cosDoc = PDM(PDDocGetCosDoc)(doc);
    looks.file = PDM(PDDocGetFile)(doc);
    looks.flags = PDM(PDDocGetFlags)(doc);
    looks.pages = PDM(PDDocGetNumPages)(doc);
    (void)PDM(PDDocGetInfo)(doc, "Title", looks.title, (int32_t)sizeof looks.title);
    return looks;
}

static int pd_unchanged(PDDoc doc, const PDLooks* before, const char* what, char* why, size_t size) {
    const PDLooks now = pd_looks_of(doc);
    /* Equality alone would accept two snapshots that both hold nulls, so the Cos document and the
       file must also be present. */
    CHECK(now.cosDoc == before->cosDoc && now.file == before->file && now.cosDoc != NULL && now.file != NULL,
          "%s: the live document's Cos document or file changed", what);
    CHECK(now.flags == before->flags && now.pages == before->pages && strcmp(now.title, before->title) == 0,
          "%s: the live document changed (flags 0x%x, %d pages, title '%s')", what, (unsigned)now.flags,
          (int)now.pages, now.title);
    return 0;
}

/* Shared by the main thread and open_foreign_pd without a lock. The main thread fills name and
   barrier before the thread starts; doc is written before the first barrier wait and read by the
   main thread only after it. */
typedef struct ForeignPD {
    const char* name;
    pthread_barrier_t* barrier;
    PDDoc doc;
} ForeignPD;

/* Another thread opens a document and keeps it open until the main thread
   has tried its handle. */
static void* open_foreign_pd(void* arg) {
    ForeignPD* foreign = (ForeignPD*)arg;
    PDTables tables;
    char why[128];
    if (pd_start(&tables, why, sizeof why) == 0) {
        int32_t code = -1;
        foreign->doc = pd_open(&tables, foreign->name, 0, &code);
    }
    /* This wait and the next lie outside the success branch. The main thread waits twice whatever
       happened here, and would block for ever if a failed start skipped one. The first wait
       publishes doc; the second holds the document open until its handle has been tried. */
    pthread_barrier_wait(foreign->barrier);
    pthread_barrier_wait(foreign->barrier);
    if (foreign->doc) PD_CALL(tables.pd, PDDocClose)(foreign->doc);
    VornTerm();
    return NULL;
}

static int pd_handles_body(char* why, size_t size);

/* Keeps start and shutdown apart from the checks, so that the early returns in pd_handles_body
   still come back through VornTerm. When pd_start fails, neither the body nor VornTerm runs. */
int pd_closed_forged_and_foreign_document_handles(char* why, size_t size) {
    if (pd_start(&g_pd, why, size)) return 1;
    const int failed = pd_handles_body(why, size);
    VornTerm();
    return failed;
}

static int pd_handles_body(char* why, size_t size) {
    static const char* const bodies[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 100] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Title (Live) >>",
    };
    char live[96], other[96];
    CHECK(pd_write_pdf(live, sizeof live, "pdhandles-live", "1.4", bodies, 4, "/Root 1 0 R /Info 4 0 R") == 0 &&
              pd_write_pdf(other, sizeof other, "pdhandles-other", "1.4", bodies, 4, "/Root 1 0 R /Info 4 0 R") == 0,
          "cannot write the fixtures");
    int32_t code = -1;
    g_livePD = pd_open(&g_pd, live, 0, &code);
    CHECK(code == 0 && g_livePD != NULL, "open raised 0x%x", (unsigned)code);
    const PDLooks before = pd_looks_of(g_livePD);

    /* A closed document. */
    PDDoc closed = pd_open(&g_pd, other, 0, &code);
    CHECK(code == 0 && closed != NULL && closed != g_livePD, "the second open raised 0x%x", (unsigned)code);
    PDM(PDDocClose)(closed);
    if (pd_refused_everywhere(closed, "a closed document", why, size)) return 1;
    if (pd_unchanged(g_livePD, &before, "a closed document", why, size)) return 1;

    /* Values no document was given. */
    int local = 0;
    const uintptr_t bits = (uintptr_t)g_livePD;
    const struct {
        const char* what;
        PDDoc handle;
    } forged[] = {
        {"1", (PDDoc)(uintptr_t)1},
        {"all bits", (PDDoc)UINTPTR_MAX},
        {"an address", (PDDoc)(void*)&local},
        {"inside the live document", (PDDoc)(bits + 8)},
        {"bit 44 flipped", (PDDoc)(bits ^ ((uintptr_t)1 << 44))},
    };
    for (size_t i = 0; i < sizeof forged / sizeof forged[0]; ++i) {
        if (pd_refused_everywhere(forged[i].handle, forged[i].what, why, size)) return 1;
        if (pd_unchanged(g_livePD, &before, forged[i].what, why, size)) return 1;
    }

    /* Another thread's open document. */
    pthread_barrier_t barrier;
    pthread_barrier_init(&barrier, NULL, 2);
    ForeignPD foreign = {other, &barrier, NULL};
    pthread_t thread;
    CHECK(pthread_create(&thread, NULL, open_foreign_pd, &foreign) == 0, "no thread");
    pthread_barrier_wait(&barrier);
    /* From here to the join, failures are gathered in failed instead of returning. The other
       thread still uses foreign and barrier on this stack and is waiting at the barrier; leaving
       now would strand it and end the life of both. */
    int failed = foreign.doc == NULL ? client_fail(why, size, "the other thread opened nothing") : 0;
    if (!failed) failed = pd_refused_everywhere(foreign.doc, "another thread's document", why, size);
    if (!failed) failed = pd_unchanged(g_livePD, &before, "another thread's document", why, size);
    /* Lets the other thread close its document. The join must follow before the barrier is
       destroyed. */
    pthread_barrier_wait(&barrier);
    pthread_join(thread, NULL);
    pthread_barrier_destroy(&barrier);
    if (failed) return 1;

    /* No document: each entry's own rule. */
    for (volatile int i = 0; i < kPDEntryCount; ++i) {
        /* pd_insert_into and pd_insert_from still need g_livePD here, so the live document is
           closed only after this loop. */
        CLIENT_TRY(g_pd.core, code, kPDEntries[i].call(NULL));
        CHECK(code == kPDEntries[i].nullCode, "%s with no document raised 0x%x, expected 0x%x", kPDEntries[i].entry,
              (unsigned)code, (unsigned)kPDEntries[i].nullCode);
    }
    CHECK(PDM(PDDocGetCosDoc)(NULL) == NULL && PDM(PDDocGetFile)(NULL) == NULL && PDM(PDDocGetFlags)(NULL) == 0,
          "no document gave something");
    PDM(PDDocClose)(g_livePD);
    g_livePD = NULL;
    remove(live);
    remove(other);
    return 0;
}
