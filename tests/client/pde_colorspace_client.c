/* Colour spaces and DeviceN values through the "PDFEditRead" and
   "PDFEditWrite" tables: the cached device spaces, component counts,
   Indexed spaces and their lookup tables (strings and streams), malformed
   arrays, the one space per indirect array, and the dump. */
#include <stdio.h>
#include <string.h>

#include "pde_client_util.h"
#include "pde_colorspace_checks.h"

/* Adjacent literals join into one name of more than 80 characters; object 29 uses it as a family,
   so that the dump has to cut its line. */
#define LONG_NAME                                                                                      \
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" \
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"

/* Object n of the fixture is kBodies[n - 1]. */
static const char* const kBodies[] = {
    /* 1 */ "<< /Type /Catalog /Pages 2 0 R >>",
    /* 2 */ "<< /Type /Pages /Kids [] /Count 0 >>",
    /* 3 */ "[/I /DeviceRGB 1 <000000FFFFFF>]",
    /* 4 */ "[/Indexed /DeviceRGB 1 <0102030405>]",
    /* 5 */ "[/Indexed /DeviceRGB 256 <00>]",
    /* 6 */ "[/Indexed [/ICCBased 7 0 R] 1 8 0 R]",
    /* 7 */ "<< /N 3 /Length 0 >>\nstream\n\nendstream",
    /* 8 */ "<< /Length 6 >>\nstream\nABCDEF\nendstream",
    /* 9 */ "[/Indexed /DeviceGray 4 10 0 R]",
    /* 10 */ "<< /Length 4 >>\nstream\nWXYZ\nendstream",
    /* 11 */ "[/Pattern /DeviceCMYK]",
    /* 12 */ "[/Pattern]",
    /* 13 */ "[/DeviceN [/Cyan /Spot] /DeviceCMYK 14 0 R]",
    /* 14 */ "<< /FunctionType 2 /Domain [0 1] /N 1 >>",
    /* 15 */ "[/ICCBased 7 0 R]",
    /* 16 */ "[/Indexed /DeviceRGB -1 <00>]",
    /* 17 */ "[/Indexed [/ICCBased 18 0 R] 255 <00>]",
    /* 18 */ "<< /N 2147483647 /Length 0 >>\nstream\n\nendstream",
    /* 19 */ "[/Indexed [/DeviceN [] /DeviceGray 14 0 R] 0 <>]",
    /* 20 */ "[/Indexed]",
    /* 21 */ "[/Indexed /DeviceRGB 1]",
    /* 22 */ "[]",
    /* 23 */ "[1 2]",
    /* 24 */ "[/Indexed /Foo 0 <00>]",
    /* 25 */ "[/ICCBased 26 0 R]",
    /* 26 */ "<< /N 0 /Length 0 >>\nstream\n\nendstream",
    /* 27 */ "[/CalRGB << /WhitePoint [1 1 1] >>]",
    /* 28 */ "[/Pattern /Foo]",
    /* 29 */ "[/" LONG_NAME "]",
    /* 30 */ "[/Separation /Spot /DeviceCMYK 14 0 R]",
    /* 31 */ "[/Indexed /DeviceRGB 1 <00010203040506>]",
    /* 32 */ "[/Indexed /DeviceRGB 1 [1 2 3]]",
    /* 33 */ "[/Indexed /DeviceRGB 1 ()]",
    /* 34 */ "[/Indexed [/Pattern] 0 <00>]",
};
/* Follows the array, so a body appended at the end needs no other edit. One put in the middle
   would shift the object numbers used by the checks and by references such as 14 0 R. */
#define BODY_COUNT ((int)(sizeof kBodies / sizeof kBodies[0]))

/* Both handles belong to the check that is running: open_fixture sets them again for each check
   that calls it. */
static PDDoc g_doc;
static CosDoc g_cos;

/* Writes the bodies to a file, opens it and sets g_doc and g_cos for obj_num and space_of. Callers
   return at once on a nonzero result, as the handles are not usable then. */
static int open_fixture(char* why, size_t size) {
    char name[128];
    CHECK(pd_write_pdf(name, sizeof name, "pde-colorspace", "1.7", kBodies, BODY_COUNT, "/Root 1 0 R") == 0,
          "cannot write the fixture");
    int32_t code = -1;
    g_doc = pd_open(&g_pd, name, 0, &code);
    /* Removed before the result is checked, so a failed open leaves no file behind either. */
    remove(name);
    CHECK(code == 0 && g_doc != NULL, "open raised 0x%x", (unsigned)code);
    g_cos = PD(PDDocGetCosDoc)(g_doc);
    return 0;
}

static CosObj obj_num(int32_t n) { return COS(CosDocGetObjByNum)(g_cos, n); }

/* The space over object n; NULL (and the code in *code) when making it
   raised. */
static PDEColorSpace space_of(int32_t n, int32_t* code) {
    CosObj obj = obj_num(n);
    /* Volatile because it is assigned inside CLIENT_TRY and read after it: if a raise unwinds by
       longjmp, a plain local changed since setjmp would be indeterminate. It stays NULL when the
       create call raises. */
    PDEColorSpace volatile space = NULL;
    CLIENT_TRY(CORE, *code, space = WR(PDEColorSpaceCreateFromCosObj)(&obj));
    return space;
}

/* Declares two locals, so a name can be used once in a scope: SPACE(bad, 5) makes bad and
   bad_code. As it expands to several statements, it cannot be the body of an if without braces. */
#define SPACE(var, n)                                                              \
    int32_t var##_code = -1;                                                       \
    PDEColorSpace var = space_of(n, &var##_code);                                  \
    CHECK(var##_code == 0 && var != NULL, "object %d raised 0x%x", n, (unsigned)var##_code)

/* Gives back one reference through the entry shared by all content objects. The checks call it
   once for each create, also when two creates returned the same pointer. */
static void release(PDEColorSpace space) { RD(PDEObjectRelease)((PDEObject)space); }

/* Needs no document, as the spaces come from names alone. It takes the device families in both
   spellings, then families that are not cached, then calls that must raise. */
LISTS_CHECK(pde_colorspace_device_cache) {
    static const struct {
        const char* name;
        const char* family;
        int32_t comps;
    } device[] = {
        {"G", "DeviceGray", 1}, {"DeviceGray", "DeviceGray", 1}, {"RGB", "DeviceRGB", 3},
        {"DeviceRGB", "DeviceRGB", 3}, {"CMYK", "DeviceCMYK", 4}, {"DeviceCMYK", "DeviceCMYK", 4},
    };
    for (size_t i = 0; i < sizeof device / sizeof device[0]; ++i) {
        /* Here a comes from the spelling under test and b from the full family, so equal pointers
           prove two things at once: G is normalised to DeviceGray, and the space is shared. */
        PDEColorSpace a = WR(PDEColorSpaceCreateFromName)(atom(device[i].name));
        PDEColorSpace b = WR(PDEColorSpaceCreateFromName)(atom(device[i].family));
        CHECK(a != NULL && a == b, "%s: two objects", device[i].name);
        CHECK(RD(PDEObjectGetType)((PDEObject)a) == kPDEColorSpace, "%s: type", device[i].name);
        CHECK(RD(PDEColorSpaceGetFamily)(a) == atom(device[i].family), "%s: family %s", device[i].name,
              atom_text(RD(PDEColorSpaceGetFamily)(a)));
        CHECK(RD(PDEColorSpaceGetNumComps)(a) == device[i].comps, "%s: comps", device[i].name);
        /* Even a space asked for as G stands over the name DeviceGray, so a client that writes
           this object out gets the full family. */
        CosObj obj;
        RD(PDEColorSpaceGetCosObj)(a, &obj);
        CHECK(COS(CosNameValue)(obj) == atom(device[i].family), "%s: not a name of its family", device[i].name);
        release(a);
        release(b);
        /* The cache keeps it alive: the next request gives it again. */
        PDEColorSpace c = WR(PDEColorSpaceCreateFromName)(atom(device[i].name));
        CHECK(c == a && RD(PDEColorSpaceGetFamily)(c) == atom(device[i].family), "%s: cache lost", device[i].name);
        release(c);
    }
    /* The others are new each time, over a name of the normalised family. */
    static const struct {
        const char* name;
        const char* family;
        int32_t comps; /* -1: no rule */
    } other[] = {
        {"Lab", "Lab", 3}, {"CalGray", "CalGray", 1}, {"CalCMYK", "CalCMYK", 4}, {"I", "Indexed", 1},
        {"Pattern", "Pattern", 1}, {"Separation", "Separation", 1}, {"Foo", "Foo", -1},
    };
    for (size_t i = 0; i < sizeof other / sizeof other[0]; ++i) {
        PDEColorSpace a = WR(PDEColorSpaceCreateFromName)(atom(other[i].name));
        PDEColorSpace b = WR(PDEColorSpaceCreateFromName)(atom(other[i].name));
        CHECK(a != NULL && b != NULL && a != b, "%s: one object", other[i].name);
        CHECK(RD(PDEColorSpaceGetFamily)(a) == atom(other[i].family), "%s: family %s", other[i].name,
              atom_text(RD(PDEColorSpaceGetFamily)(a)));
        /* Foo is accepted as a family and makes a space; the missing rule shows only when its
           components are counted, which raises 0x40100001. */
        if (other[i].comps >= 0)
            CHECK(RD(PDEColorSpaceGetNumComps)(a) == other[i].comps, "%s: comps", other[i].name);
        else
            EXPECT_CODE(CORE, 0x40100001, RD(PDEColorSpaceGetNumComps)(a));
        release(a);
        release(b);
    }
    /* A pattern made from its name has no base. */
    PDEColorSpace pattern = WR(PDEColorSpaceCreateFromName)(atom("Pattern"));
    /* The absence of a base is answered with this atom and not raised, since a pattern may or may
       not have one. DeviceRGB can have none, so the same question raises below. */
    CHECK(RD(PDEColorSpaceGetBaseFamily)(pattern) == (KEAtom)-1, "named pattern has a base");
    release(pattern);
    /* Indexed operations on other families. */
    PDEColorSpace rgb = WR(PDEColorSpaceCreateFromName)(atom("DeviceRGB"));
    PDEColorSpace foo = WR(PDEColorSpaceCreateFromName)(atom("Foo"));
    uint8_t buffer[8];
    /* 0x40100001 says that the question does not fit the family of a valid space; 0x40100002,
       further down, says that the object is no colour space at all. */
    EXPECT_CODE(CORE, 0x40100001, RD(PDEColorSpaceGetBaseFamily)(rgb));
    EXPECT_CODE(CORE, 0x40100001, RD(PDEColorSpaceGetBaseNumComps)(rgb));
    EXPECT_CODE(CORE, 0x40100001, RD(PDEColorSpaceGetHiVal)(foo));
    EXPECT_CODE(CORE, 0x40100001, RD(PDEColorSpaceGetLookupTable)(foo, buffer));
    /* Not a colour space, no place for the object. */
    PDEContent content = WR(PDEContentCreate)();
    EXPECT_CODE(CORE, 0x40100002, RD(PDEColorSpaceGetFamily)(NULL));
    /* The cast gets a content object past the C compiler, so the entry has to look at the type of
       the object and not just at the pointer. */
    EXPECT_CODE(CORE, 0x40100002, RD(PDEColorSpaceGetNumComps)((PDEColorSpace)content));
    EXPECT_CODE(CORE, 0x40100002, RD(PDEColorSpaceGetLookupTable)((PDEColorSpace)content, buffer));
    EXPECT_CODE(CORE, 0x40000003, RD(PDEColorSpaceGetCosObj)(rgb, NULL));
    RD(PDEObjectRelease)((PDEObject)content);
    release(rgb);
    release(foo);
    return 0;
}

/* Makes a space over each object and compares its count, or the code raised. Object 13 gives 2,
   one for each of /Cyan and /Spot; object 15 gives 3, the /N of its profile stream. */
LISTS_CHECK(pde_colorspace_component_counts) {
    if (open_fixture(why, size)) return 1;
    static const struct {
        int32_t obj;
        int32_t comps; /* < 0: the code raised, negated */
    } cases[] = {
        {11, 4}, {12, 1}, {13, 2}, {15, 3}, {27, 3}, {30, 1}, {3, 1},
        /* A pattern over a family without a rule; a family without one. */
        {28, -0x40100001}, {29, -0x40100001},
        /* A profile without components. */
        {25, -0x40000003},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* Making the space must succeed for every row, also for those that expect a code: an
           unknown family or an /N of 0 is noticed only when the components are counted. */
        SPACE(space, cases[i].obj);
        if (cases[i].comps >= 0) {
            int32_t code = -1;
            int32_t volatile comps = -1;
            /* Guarded, so that an unexpected raise is reported with its object number. */
            CLIENT_TRY(CORE, code, comps = RD(PDEColorSpaceGetNumComps)(space));
            CHECK(code == 0 && comps == cases[i].comps, "object %d: %d comps (0x%x)", cases[i].obj, (int)comps,
                  (unsigned)code);
        } else {
            /* Negating restores the code: -0x40100001 becomes 0x40100001. Both signs fit an
               int32_t because the codes used here lie below 0x80000000. */
            EXPECT_CODE(CORE, -cases[i].comps, RD(PDEColorSpaceGetNumComps)(space));
        }
        release(space);
    }
    /* The family of an array is element 0 as written. */
    SPACE(pattern, 11);
    CHECK(RD(PDEColorSpaceGetFamily)(pattern) == atom("Pattern"), "pattern family");
    CHECK(RD(PDEColorSpaceGetBaseFamily)(pattern) == atom("DeviceCMYK"), "pattern base");
    /* The 4 of DeviceCMYK is also what object 11 itself counts in the table above, whereas the
       bare [/Pattern] counts 1. */
    CHECK(RD(PDEColorSpaceGetBaseNumComps)(pattern) == 4, "pattern base comps");
    release(pattern);
    SPACE(bare, 12);
    CHECK(RD(PDEColorSpaceGetBaseFamily)(bare) == (KEAtom)-1, "[/Pattern] has a base");
    release(bare);
    /* The spaces stand over objects of this document, so they are all released before it is
       closed. */
    PD(PDDocClose)(g_doc);
    return 0;
}

/* Indexed spaces with string tables. The size needed is the base components times the high value
   plus one: DeviceRGB with a high value of 1 needs 3 * 2 = 6 bytes. */
LISTS_CHECK(pde_colorspace_indexed) {
    if (open_fixture(why, size)) return 1;
    SPACE(space, 3);
    /* An array keeps the family as written, I, while the same name passed to
       PDEColorSpaceCreateFromName gave Indexed. */
    CHECK(RD(PDEColorSpaceGetFamily)(space) == atom("I"), "family %s", atom_text(RD(PDEColorSpaceGetFamily)(space)));
    CHECK(RD(PDEColorSpaceGetBaseFamily)(space) == atom("DeviceRGB"), "base family");
    CHECK(RD(PDEColorSpaceGetNumComps)(space) == 1, "comps");
    CHECK(RD(PDEColorSpaceGetBaseNumComps)(space) == 3, "base comps");
    CHECK(RD(PDEColorSpaceGetHiVal)(space) == 1, "hival");
    uint8_t table[8];
    /* The fill marks bytes that the call must leave alone: six of the eight are written, so a
       changed value in the last two would show an overrun. */
    memset(table, 0xEE, sizeof table);
    CHECK(RD(PDEColorSpaceGetLookupTable)(space, table) == 6, "table size");
    static const uint8_t want[8] = {0, 0, 0, 0xFF, 0xFF, 0xFF, 0xEE, 0xEE};
    CHECK(memcmp(table, want, sizeof want) == 0, "table bytes");
    /* A string table may be measured without a buffer. */
    CHECK(RD(PDEColorSpaceGetLookupTable)(space, NULL) == 6, "size without a buffer");
    release(space);

    /* Five bytes where six are needed: copied, then refused. */
    SPACE(shortTable, 4);
    memset(table, 0xEE, sizeof table);
    EXPECT_CODE(CORE, 0x40100011, RD(PDEColorSpaceGetLookupTable)(shortTable, table));
    static const uint8_t five[8] = {1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE};
    CHECK(memcmp(table, five, sizeof five) == 0, "short table bytes");
    /* Measuring applies the same length rule, so a caller cannot get a size of 6 for a table that
       holds five bytes. */
    EXPECT_CODE(CORE, 0x40100011, RD(PDEColorSpaceGetLookupTable)(shortTable, NULL));
    release(shortTable);

    /* Seven bytes where six are needed: no more than six are written. */
    SPACE(longTable, 31);
    /* Object 31 holds 00 to 06. Callers size their buffer by the rule, so 06 must not be stored
       even though the call raises afterwards. */
    memset(table, 0xEE, sizeof table);
    EXPECT_CODE(CORE, 0x40100011, RD(PDEColorSpaceGetLookupTable)(longTable, table));
    static const uint8_t six[8] = {0, 1, 2, 3, 4, 5, 0xEE, 0xEE};
    CHECK(memcmp(table, six, sizeof six) == 0, "long table overran the size");
    release(longTable);

    /* High values outside 0..255. */
    static const int32_t badHiVal[] = {5, 16};
    /* Object 5 has 256, one above the range, and object 16 has -1, one below it. */
    for (size_t i = 0; i < 2; ++i) {
        SPACE(bad, badHiVal[i]);
        EXPECT_CODE(CORE, 0x40100010, RD(PDEColorSpaceGetHiVal)(bad));
        /* The size of the table is worked out from the high value, so one out of range stops this
           call with the same code. */
        EXPECT_CODE(CORE, 0x40100010, RD(PDEColorSpaceGetLookupTable)(bad, table));
        release(bad);
    }
    /* A base without a component rule. */
    SPACE(foo, 24);
    CHECK(RD(PDEColorSpaceGetBaseFamily)(foo) == atom("Foo"), "base Foo");
    EXPECT_CODE(CORE, 0x40100001, RD(PDEColorSpaceGetBaseNumComps)(foo));
    /* Without a component count for the base there is no table size, so the missing rule raises
       here as well. */
    EXPECT_CODE(CORE, 0x40100001, RD(PDEColorSpaceGetLookupTable)(foo, table));
    release(foo);
    /* A base that is itself an array. */
    SPACE(overPattern, 34);
    /* The base family of an array is its own element 0, here the /Pattern inside the inner
       brackets. */
    CHECK(RD(PDEColorSpaceGetBaseFamily)(overPattern) == atom("Pattern"), "base of an array");
    release(overPattern);
    PD(PDDocClose)(g_doc);
    return 0;
}

/* Tables held in streams, then sizes at the edges: a product too large to hold, a product of zero,
   and an empty string. */
LISTS_CHECK(pde_colorspace_lookup_tables) {
    if (open_fixture(why, size)) return 1;
    /* A stream table over an ICC-based space of three components. */
    SPACE(space, 6);
    CHECK(RD(PDEColorSpaceGetBaseFamily)(space) == atom("ICCBased"), "base family");
    /* The 3 is the /N of stream 7, so with a high value of 1 the table needs 6 bytes, just what
       stream 8 holds. */
    CHECK(RD(PDEColorSpaceGetBaseNumComps)(space) == 3, "base comps");
    uint8_t table[8];
    memset(table, 0xEE, sizeof table);
    CHECK(RD(PDEColorSpaceGetLookupTable)(space, table) == 6, "stream table size");
    /* Compares six stream bytes and two of the fill. A hex escape runs on over any hex digits
       after it, so letters such as A to F must not directly follow \xEE here. */
    CHECK(memcmp(table, "ABCDEF\xEE\xEE", 8) == 0, "stream table bytes");
    /* A stream is read into the buffer: there must be one. */
    EXPECT_CODE(CORE, 0x40000003, RD(PDEColorSpaceGetLookupTable)(space, NULL));
    release(space);
    /* Four stream bytes where five are needed. */
    SPACE(shortStream, 9);
    memset(table, 0xEE, sizeof table);
    /* DeviceGray with a high value of 4 needs 1 * 5 = 5 bytes. The four there are get stored first
       and then the call raises, as with a short string. */
    EXPECT_CODE(CORE, 0x40100011, RD(PDEColorSpaceGetLookupTable)(shortStream, table));
    CHECK(memcmp(table, "WXYZ\xEE", 5) == 0, "short stream bytes");
    release(shortStream);
    /* Components times entries past what a size holds. */
    SPACE(huge, 17);
    /* The /N is reported as it stands. Times 256 entries it makes 549755813632, which no 32-bit
       size holds, so the table call must raise and not go on with a wrapped product. */
    CHECK(RD(PDEColorSpaceGetBaseNumComps)(huge) == 2147483647, "huge base comps");
    EXPECT_CODE(CORE, 0x40000003, RD(PDEColorSpaceGetLookupTable)(huge, table));
    release(huge);
    /* A base of no components has no table. */
    SPACE(empty, 19);
    /* An empty list of colorants counts 0, and 0 * 1 entry is 0 bytes: a size of zero is refused
       with the same code as one that is too large. */
    CHECK(RD(PDEColorSpaceGetBaseNumComps)(empty) == 0, "empty base comps");
    EXPECT_CODE(CORE, 0x40000003, RD(PDEColorSpaceGetLookupTable)(empty, table));
    release(empty);
    /* An empty string where six bytes are needed. */
    SPACE(none, 33);
    memset(table, 0xEE, sizeof table);
    EXPECT_CODE(CORE, 0x40100011, RD(PDEColorSpaceGetLookupTable)(none, table));
    /* The untouched fill shows that nothing was stored before the raise. */
    CHECK(table[0] == 0xEE, "empty string wrote");
    release(none);
    PD(PDDocClose)(g_doc);
    return 0;
}

/* A space needs only a family name in element 0 to be made. What is missing or wrong further on is
   raised by the call that reads that element, so most cases here make the space first. */
LISTS_CHECK(pde_colorspace_malformed) {
    if (open_fixture(why, size)) return 1;
    /* Neither a name nor an array; no object at all. */
    CosObj number = COS(CosNewInteger)(g_cos, 0, 3);
    EXPECT_CODE(CORE, 0x40000003, WR(PDEColorSpaceCreateFromCosObj)(NULL));
    EXPECT_CODE(CORE, 0x40000003, WR(PDEColorSpaceCreateFromCosObj)(&number));
    /* Object 14 is the function dictionary that other bodies refer to; it serves here as an
       indirect object of the wrong type. */
    CosObj dict = obj_num(14);
    EXPECT_CODE(CORE, 0x40000003, WR(PDEColorSpaceCreateFromCosObj)(&dict));
    /* Arrays without a family name: refused, whatever the Cos layer says. */
    static const int32_t noFamily[] = {22, 23};
    for (size_t i = 0; i < 2; ++i) {
        int32_t code = -1;
        PDEColorSpace space = space_of(noFamily[i], &code);
        /* Object 22 is empty and object 23 starts with the integer 1, so neither has a name to
           take as its family. */
        CHECK(code != 0 && space == NULL, "object %d made a space", noFamily[i]);
    }
    uint8_t table[8];
    /* Missing elements: raised, never read. */
    SPACE(bare, 20);
    CHECK(RD(PDEColorSpaceGetBaseFamily)(bare) == (KEAtom)-1, "[/Indexed] has a base");
    int32_t code = 0;
    /* CLIENT_TRY stores 0 when nothing raises, so one variable can serve a row of calls without an
       earlier code being taken for a new one. */
    CLIENT_TRY(CORE, code, RD(PDEColorSpaceGetHiVal)(bare));
    /* 0x40100010 is for a high value that was read and found out of range; a missing one must not
       look like that. */
    CHECK(code != 0 && code != 0x40100010, "missing hival raised 0x%x", (unsigned)code);
    CLIENT_TRY(CORE, code, RD(PDEColorSpaceGetBaseNumComps)(bare));
    CHECK(code != 0, "missing base counted");
    CLIENT_TRY(CORE, code, RD(PDEColorSpaceGetLookupTable)(bare, table));
    CHECK(code != 0, "missing table read");
    release(bare);
    SPACE(noTable, 21);
    CLIENT_TRY(CORE, code, RD(PDEColorSpaceGetLookupTable)(noTable, table));
    /* 0x40100011 is for a table of the wrong length, as the empty string of object 33 gives. An
       absent table must be told apart from it. */
    CHECK(code != 0 && code != 0x40100011, "missing table raised 0x%x", (unsigned)code);
    /* Only a string can be measured without a buffer; with no table there, NULL is refused as it
       is for a stream. */
    EXPECT_CODE(CORE, 0x40000003, RD(PDEColorSpaceGetLookupTable)(noTable, NULL));
    release(noTable);
    /* A table of the wrong type. */
    SPACE(arrayTable, 32);
    CLIENT_TRY(CORE, code, RD(PDEColorSpaceGetLookupTable)(arrayTable, table));
    CHECK(code != 0, "array table read");
    release(arrayTable);
    /* An Indexed space made from its name has no array. */
    PDEColorSpace named = WR(PDEColorSpaceCreateFromName)(atom("I"));
    CHECK(RD(PDEColorSpaceGetBaseFamily)(named) == (KEAtom)-1, "named Indexed has a base");
    CLIENT_TRY(CORE, code, RD(PDEColorSpaceGetHiVal)(named));
    CHECK(code != 0, "named Indexed has a high value");
    release(named);
    PD(PDDocClose)(g_doc);
    return 0;
}

/* Lines kept from a dump, each cut to 95 characters and a terminator. The count never passes 16,
   so it is a valid bound for loops over text. */
typedef struct Lines {
    char text[16][96];
    int count;
} Lines;

/* Dump callback; data is the Lines to fill. Lines that do not open with a brace, or that come when
   all 16 places are taken, are dropped silently. */
static int32_t keep_line(PDEObject obj, const char* line, void* data) {
    (void)obj;
    Lines* lines = (Lines*)data;
    if (line[0] == '{' && lines->count < 16) {
        /* strncpy writes no terminator when the line has 95 characters or more, hence the explicit
           zero after it. */
        strncpy(lines->text[lines->count], line, sizeof lines->text[0] - 1);
        lines->text[lines->count][sizeof lines->text[0] - 1] = 0;
        ++lines->count;
    }
    return 1;
}

/* Compares whole lines, so spacing counts: a family without a base is wanted as {CalRGB }, with
   the blank before the brace. */
static int has_line(const Lines* lines, const char* want) {
    for (int i = 0; i < lines->count; ++i)
        if (strcmp(lines->text[i], want) == 0) return 1;
    return 0;
}

/* Shows which requests share a space, then dumps them. The spaces must stay unreleased until the
   dump has run, as it lists live objects. */
LISTS_CHECK(pde_colorspace_registered_and_dumped) {
    if (open_fixture(why, size)) return 1;
    /* One indirect array, one space. */
    SPACE(a, 3);
    SPACE(b, 3);
    CHECK(a == b, "two spaces over one array");
    CosObj obj;
    RD(PDEColorSpaceGetCosObj)(a, &obj);
    const CosObj three = obj_num(3);
    /* The space hands back the indirect array it was made from, not a copy of it. */
    CHECK(SAME_OBJ(obj, three), "not the array");
    SPACE(calrgb, 27);
    SPACE(longName, 29);
    /* A name object gives the cached device space. */
    CosObj rgbName = COS(CosNewName)(g_cos, 0, atom("RGB"));
    PDEColorSpace rgb = WR(PDEColorSpaceCreateFromCosObj)(&rgbName);
    PDEColorSpace rgb2 = WR(PDEColorSpaceCreateFromName)(atom("DeviceRGB"));
    CHECK(rgb == rgb2, "name object missed the cache");
    /* A direct array has no registration: a new space each time. */
    CosObj direct = COS(CosNewArray)(g_cos, 0, 1);
    COS(CosArrayPut)(direct, 0, COS(CosNewName)(g_cos, 0, atom("Lab")));
    PDEColorSpace d1 = WR(PDEColorSpaceCreateFromCosObj)(&direct);
    PDEColorSpace d2 = WR(PDEColorSpaceCreateFromCosObj)(&direct);
    CHECK(d1 != d2, "direct array registered");

    Lines lines;
    memset(&lines, 0, sizeof lines);
    /* Every live wrapper may add a line, the device spaces included, so the checks look for
       certain lines and not for a total. */
    RD(PDEObjectDumpAll)(keep_line, &lines);
    /* Object 3 is written with /I, yet its line says Indexed: the dump shows the normalised family
       where PDEColorSpaceGetFamily gives the written one. */
    CHECK(has_line(&lines, "{Indexed DeviceRGB}"), "no Indexed line (%d lines)", lines.count);
    CHECK(has_line(&lines, "{CalRGB }"), "no CalRGB line");
    /* A long family is cut to fit the line. */
    int cut = 0;
    /* If no line of the long family turns up, cut stays 0 and the check fails as well. */
    for (int i = 0; i < lines.count; ++i) {
        const size_t n = strlen(lines.text[i]);
        /* The limit of 80 lies below the 95 that keep_line stores, so its own cutting cannot pass
           for the dump's. The closing brace shows that the name was shortened and not the line.
           Index n - 1 is valid, since a kept line has at least its opening brace. */
        if (strncmp(lines.text[i], "{AAAA", 5) == 0) cut = n < 80 && lines.text[i][n - 1] == '}';
    }
    CHECK(cut, "long family not dumped within the line");

    /* Eight creates, eight releases: a and b are one space, as are rgb and rgb2, but each request
       took its own reference. */
    release(a);
    release(b);
    release(calrgb);
    release(longName);
    release(rgb);
    release(rgb2);
    release(d1);
    release(d2);
    /* Released: the next request makes a new space over the same array. */
    SPACE(again, 3);
    /* The pointer is not compared with the old a, because an allocator may hand out the same
       address again. */
    CHECK(RD(PDEColorSpaceGetFamily)(again) == atom("I"), "family after release");
    release(again);
    PD(PDDocClose)(g_doc);
    return 0;
}

/* Needs no document. Equal values still make two objects, unlike the device spaces, which are
   shared. */
LISTS_CHECK(pde_colorspace_devicen_values) {
    const float values[2] = {0.25f, 0.5f};
    PDEDeviceNColors a = WR(PDEDeviceNColorsCreate)(values, 2);
    PDEDeviceNColors b = WR(PDEDeviceNColorsCreate)(values, 2);
    CHECK(a != NULL && b != NULL && a != b, "DeviceN values shared");
    CHECK(RD(PDEObjectGetType)((PDEObject)a) == kPDEDeviceNColors, "type");
    /* Nothing to copy. */
    PDEDeviceNColors none = WR(PDEDeviceNColorsCreate)(NULL, 0);
    /* A count of zero or less makes an object without values and the NULL is accepted; with a
       count of 2 the same NULL raises. */
    PDEDeviceNColors negative = WR(PDEDeviceNColorsCreate)(NULL, -4);
    CHECK(none != NULL && negative != NULL, "empty values");
    /* Values promised but not given. */
    EXPECT_CODE(CORE, 0x40000003, WR(PDEDeviceNColorsCreate)(NULL, 2));
    /* Not a colour space. */
    EXPECT_CODE(CORE, 0x40100002, RD(PDEColorSpaceGetFamily)((PDEColorSpace)a));
    /* Released directly, since the release helper takes a colour space. */
    RD(PDEObjectRelease)((PDEObject)a);
    RD(PDEObjectRelease)((PDEObject)b);
    RD(PDEObjectRelease)((PDEObject)none);
    RD(PDEObjectRelease)((PDEObject)negative);
    return 0;
}
