/* Text objects through the KEExtra table and registered error messages
   through TamsSupport, as a C client uses them. */
#include <stdlib.h>
#include <string.h>

#include "KEExtraHFT.h"
#include "KEStm.h"
#include "client_util.h"
#include "text_checks.h"

/* EXTRA(KETextDup), say, calls slot KEExtraSel_KETextDup of g_extra with the type
   KEExtraKETextDupProc, so a name works only if both exist and start has run. */
#define EXTRA(name) KE_HFT_CALL(g_extra, KEExtra##name##Proc, KEExtraSel_##name)

static KEHFT g_core, g_tams, g_extra;

static KEHFT find(const char* name, uint32_t version) { return CLIENT_FIND_TABLE(g_core, name, version); }

/* Has to run before any EXTRA call, and again in each check, since each one ends with VornTerm. A
   nonzero result makes the caller return 1 at once. */
static int start(char* why, size_t size) {
    CLIENT_START(g_core, g_tams);
    g_extra = find("KEExtra", KEEXTRA_HFT_VERSION);
    CHECK(g_extra != NULL, "no KEExtra table");
    return 0;
}

int client_extra_table(char* why, size_t size) {
    if (start(why, size)) return 1;
    CHECK(find("KEExtra", 0x10000) == g_extra, "an older version gives another table");
    CHECK(find("KEExtra", KEEXTRA_HFT_VERSION + 1) == NULL, "a newer version was served");
    CHECK(TS_CALL(g_tams, KEHFTGetVersion)(g_extra) == KEEXTRA_HFT_VERSION, "version");
    /* The cabinet text form is served: a missing cabinet is a bad parameter. */
    int32_t code = -1;
    /* The slot is cast by hand rather than called through EXTRA, so this cast has to match the
       parameters of the served function. */
    CLIENT_TRY(g_core, code, ((void (*)(KECab, KEStm))g_extra[KEExtraSel_KECabWriteToStream])(NULL, NULL));
    CHECK(code == KE_ERR_BAD_PARAMETER, "KECabWriteToStream raised 0x%x", code);
    /* A file-system row is served too: the default file system has no named operations. */
    typedef int32_t (*NamedOpProc)(KEFileSys, KEPathName, const char*, KECab);
    /* volatile keeps the value assigned inside the client frame readable after it, however the
       frame is left. */
    volatile int32_t result = -1;
    CLIENT_TRY(g_core, code, result = ((NamedOpProc)g_extra[KEExtraSel_KEFileSysPerformNamedOp])(NULL, NULL, "x", NULL));
    CHECK(code == 0 && result == 9, "KEFileSysPerformNamedOp raised 0x%x, gave %d", code, result);
    VornTerm();
    return 0;
}

/* Takes one text out as UTF-8, UTF-16BE and PDF text, then tries ASCII and ill-formed bytes. What
   the Copy entries return is given back through KEMemFree; what KETextGetEncoded returns is not
   freed. */
int client_text_round_trips(char* why, size_t size) {
    if (start(why, size)) return 1;
    const char utf8[] = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"; /* héllo € 😀 */
    KEText text = EXTRA(KETextFromUnicode)(utf8, kKEUTF8);
    CHECK(text != NULL, "no text");
    CHECK(strcmp(EXTRA(KETextGetEncoded)(text, 0), utf8) == 0, "host form of encoding 0 is not UTF-8");
    /* UTF-16 big-endian copy: h, é, ..., the emoji as a surrogate pair. */
    unsigned char* be = (unsigned char*)EXTRA(KETextGetUnicodeCopy)(text, kKEUTF16BigEndian);
    CHECK(be != NULL, "no UTF-16 copy");
    CHECK(be[0] == 0 && be[1] == 'h' && be[2] == 0 && be[3] == 0xE9, "UTF-16BE bytes");
    /* Eight UTF-16 units precede the emoji (h, é, l, l, o, space, €, space), so its pair starts at
       byte 16. U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower
       ten, 0x200, give DE00. */
    CHECK(be[16] == 0xD8 && be[17] == 0x3D && be[18] == 0xDE && be[19] == 0x00, "surrogate pair");
    TS_CALL(g_tams, KEMemFree)(be);

    /* A PDF text string: UTF-16BE behind FE FF, and back. */
    int32_t length = 0;
    char* pd = EXTRA(KETextGetPDTextCopy)(text, &length);
    CHECK(pd != NULL && length > 2, "no PDF text");
    /* PDFDocEncoding has bytes for é and € but none for the emoji, and that one character puts the
       whole string into UTF-16BE. */
    CHECK((unsigned char)pd[0] == 0xFE && (unsigned char)pd[1] == 0xFF, "non-PDFDoc text not written as UTF-16BE");
    /* The length has to go along: behind FE FF comes h as 00 68, so a reader that stops at a zero
       byte would see only the mark. */
    KEText back = EXTRA(KETextFromSizedPDText)(pd, length);
    CHECK(EXTRA(KETextCmp)(text, back) == 0, "PDF text round trip changed the text");
    TS_CALL(g_tams, KEMemFree)(pd);
    EXTRA(KETextDestroy)(back);

    /* PDFDocEncoding: plain ASCII stays one byte per character; 0x93 reads
       as the two letters "fi". */
    KEText ascii = EXTRA(KETextFromPDText)("Report \x93le");
    char* host = EXTRA(KETextGetEncodedCopy)(ascii, 0);
    CHECK(strcmp(host, "Report file") == 0, "0x93 did not become fi: %s", host);
    TS_CALL(g_tams, KEMemFree)(host);
    KEText plain = EXTRA(KETextFromEncoded)("plain", 0);
    pd = EXTRA(KETextGetPDTextCopy)(plain, &length);
    CHECK(length == 5 && memcmp(pd, "plain", 5) == 0, "ASCII text not written as PDFDocEncoding");
    TS_CALL(g_tams, KEMemFree)(pd);

    /* Ill-formed input is dropped, never read past its length. */
    const char bad[] = {'a', (char)0xC0, (char)0x80, 'b', (char)0xE2, (char)0x82};
    KEText dropped = EXTRA(KETextFromSizedUnicode)(bad, kKEUTF8, (int32_t)sizeof bad);
    CHECK(strcmp(EXTRA(KETextGetEncoded)(dropped, 0), "ab") == 0, "ill-formed UTF-8 kept: %s",
          EXTRA(KETextGetEncoded)(dropped, 0));
    CHECK(EXTRA(KEUTF8Validate)(utf8, (int32_t)strlen(utf8)) == 1, "valid UTF-8 refused");
    CHECK(EXTRA(KEUTF8Validate)(bad, (int32_t)sizeof bad) == 0, "ill-formed UTF-8 accepted");

    EXTRA(KETextDestroy)(text);
    EXTRA(KETextDestroy)(ascii);
    EXTRA(KETextDestroy)(plain);
    EXTRA(KETextDestroy)(dropped);
    VornTerm();
    return 0;
}

int client_text_operations(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEText text = EXTRA(KETextFromEncoded)("one two one", 0);
    KEText pattern = EXTRA(KETextFromEncoded)("one", 0);
    KEText replacement = EXTRA(KETextFromEncoded)("three", 0);
    EXTRA(KETextReplace)(text, pattern, replacement);
    CHECK(strcmp(EXTRA(KETextGetEncoded)(text, 0), "three two three") == 0, "replace: %s",
          EXTRA(KETextGetEncoded)(text, 0));
    /* The null ends the argument list. It is cast because a bare NULL may be passed as an int
       where the arguments are variable. */
    EXTRA(KETextCatMany)(text, pattern, replacement, (KEText)NULL);
    CHECK(strcmp(EXTRA(KETextGetEncoded)(text, 0), "three two threeonethree") == 0, "cat many: %s",
          EXTRA(KETextGetEncoded)(text, 0));
    EXTRA(KETextNormalize)(text, kKETextNormalizeUpperCase);
    CHECK(strcmp(EXTRA(KETextGetEncoded)(text, 0), "THREE TWO THREEONETHREE") == 0, "upper case");
    KEText copy = EXTRA(KETextDup)(text);
    CHECK(EXTRA(KETextCmp)(copy, text) == 0, "dup differs");
    CHECK(EXTRA(KETextCompare)(pattern, replacement) != 0, "different texts compare equal");
    KEText number = EXTRA(KETextFromInt32)(-42);
    CHECK(strcmp(EXTRA(KETextGetEncoded)(number, 0), "-42") == 0, "from int32");
    EXTRA(KETextWipe)(copy);
    CHECK(EXTRA(KETextIsEmpty)(copy) == 1, "a wiped text is not empty");
    EXTRA(KETextSetLanguage)(number, 0x656e);
    CHECK(EXTRA(KETextGetLanguage)(number) == 0x656e, "language");
    /* A null text is refused without a crash. */
    int32_t code = -1;
    CLIENT_TRY(g_core, code, EXTRA(KETextCat)(NULL, text));
    CHECK(code == 0 || KE_ERROR_SEVERITY(code) == 4, "cat into a null text: 0x%x", code);
    /* Replacing and appending leave pattern and replacement with the check, and the wiped copy is
       still an object, so all five are destroyed here. */
    KEText all[] = {text, pattern, replacement, copy, number};
    for (size_t i = 0; i < sizeof all / sizeof all[0]; ++i) EXTRA(KETextDestroy)(all[i]);
    VornTerm();
    return 0;
}

int client_registered_messages(char* why, size_t size) {
    if (start(why, size)) return 1;
    KEErrorCode first = TS_CALL(g_tams, KEErrorRegisterMessage)(4, "first message");
    KEErrorCode second = TS_CALL(g_tams, KEErrorRegisterMessage)(4, "second message");
    CHECK(KE_ERROR_SYSTEM(first) == KE_SYS_REGISTERED && KE_ERROR_SEVERITY(first) == 4, "code 0x%x", first);
    /* Numbers run in sequence, so nothing else may register between these calls. The text form
       below draws on the same count: third gets the number of first plus 2. */
    CHECK(KE_ERROR_NUMBER(second) == KE_ERROR_NUMBER(first) + 1, "codes 0x%x 0x%x", first, second);
    KEText text = EXTRA(KETextFromEncoded)("text message", 0);
    KEErrorCode third = TS_CALL(g_tams, KEErrorRegisterMessageText)(4, text, NULL);
    CHECK(KE_ERROR_NUMBER(third) == KE_ERROR_NUMBER(second) + 1, "text registration 0x%x", third);
    /* A raised registered code reaches the client's frame. */
    int32_t code = -1;
    CLIENT_TRY(g_core, code, CORE_CALL(g_core, KEExceptionRaise)(second));
    CHECK(code == second, "raised 0x%x, caught 0x%x", second, code);
    char buffer[64] = "x";
    TS_CALL(g_tams, KEErrorGetString)(first, buffer, (int32_t)sizeof buffer);
    /* text, the message of the third code, now serves as the target of this lookup, so it is
       destroyed only afterwards. */
    TS_CALL(g_tams, KEErrorGetText)(first, text);
    EXTRA(KETextDestroy)(text);
    VornTerm();
    return 0;
}
