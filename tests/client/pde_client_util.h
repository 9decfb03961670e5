/* Helpers shared by the C checks of the "PDFEditRead" and "PDFEditWrite"
   tables: the tables, atoms, places added to lists, the tags of a list's
   places, and a walk callback that records what it was given. */
#ifndef SORVIK_TESTS_PDE_CLIENT_UTIL_H
#define SORVIK_TESTS_PDE_CLIENT_UTIL_H

#include <string.h>

#include "PDFEdit.h"
#include "pd_client_util.h"

static PDTables g_pd;
static KEHFT g_read;
static KEHFT g_write;
#define CORE g_pd.core
#define PD(name) PD_CALL(g_pd.pd, name)
#define COS(name) COS_CALL(g_pd.cos, name)
#define RD(name) PDFEDITREAD_CALL(g_read, name)
#define WR(name) PDFEDITWRITE_CALL(g_write, name)

static inline int lists_start(char* why, size_t size) {
    if (pd_start(&g_pd, why, size)) return 1;
    g_read = cos_find_table(g_pd.core, "PDFEditRead", PDFEDITREAD_HFT_VERSION);
    g_write = cos_find_table(g_pd.core, "PDFEditWrite", PDFEDITWRITE_HFT_VERSION);
    CHECK(g_read != NULL && g_write != NULL, "no PDFEditRead or PDFEditWrite table");
    return 0;
}

#define LISTS_CHECK(name)                               \
    static int name##_body(char* why, size_t size);     \
    int name(char* why, size_t size) {                  \
        if (lists_start(why, size)) return 1;           \
        const int failed = name##_body(why, size);      \
        VornTerm();                                     \
        return failed;                                  \
    }                                                   \
    static int name##_body(char* why, size_t size)

static inline KEAtom atom(const char* text) { return CORE_CALL(CORE, KEAtomFromString)(text); }
static inline const char* atom_text(KEAtom a) { return CORE_CALL(CORE, KEAtomGetString)(a); }

/* A place tagged `tag`, handed to the content (the client's reference is
   dropped): the content holds it alone. */
static inline void add_place(PDEContent content, int32_t index, const char* tag) {
    PDEPlace place = WR(PDEPlaceCreate)(atom(tag), NULL, 0);
    WR(PDEContentAddElem)(content, index, (PDEElement)place);
    RD(PDEObjectRelease)((PDEObject)place);
}

/* The tags of the content's places, joined by spaces, into out. */
static inline void tags_of(PDEContent content, char* out, size_t cap) {
    out[0] = 0;
    const int32_t n = RD(PDEContentGetNumElems)(content);
    for (int32_t i = 0; i < n; ++i) {
        PDEElement e = RD(PDEContentGetElem)(content, i);
        const char* text = RD(PDEObjectGetType)((PDEObject)e) == kPDEPlace
                               ? atom_text(RD(PDEPlaceGetMCTag)((PDEPlace)e))
                               : "?";
        if (i) strncat(out, " ", cap - strlen(out) - 1);
        strncat(out, text, cap - strlen(out) - 1);
    }
}

#define EXPECT_TAGS(content, want)                                                   \
    do {                                                                             \
        char got_[128];                                                              \
        tags_of(content, got_, sizeof got_);                                         \
        CHECK(strcmp(got_, want) == 0, "line %d: list is \"%s\", expected \"%s\"", __LINE__, got_, want); \
    } while (0)


/* The elements a walk was given. */
typedef struct Seen {
    PDEElement elems[16];
    int count;
    int stopAt; /* answer 0 at this call (1-based); 0: never */
} Seen;

static inline KEBool16 see(PDEElement elem, void* data) {
    Seen* s = (Seen*)data;
    if (s->count < 16) s->elems[s->count] = elem;
    ++s->count;
    return (KEBool16)(s->count != s->stopAt);
}


#endif
