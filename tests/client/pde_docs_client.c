/* Takes one document through create, full save, close, reopen and close, and dumps the content
   objects while it is open and after the end, expecting no line either time. Raises are caught
   into codes, and those of the later steps are checked only after the clean-up. The macro must
   stand before the first include, or strict C modes may not declare mkstemp. */
#define _POSIX_C_SOURCE 200809L
/* Documents made, saved, reopened and closed while the content layer keeps
   state for each of them: dumping every content object finds none (no
   client made any), saving the scratch document is a no-op while there is
   none, and nothing raises along the way. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "PDFEdit.h"
#include "pde_docs_checks.h"
#include "pd_client_util.h"

static PDTables g_t;
#define CORE g_t.core
#define PD(name) PDMODEL_CALL(g_t.pd, name)

/* Any line at all is a failure here, so only their number is kept. */
static int32_t count_line(PDEObject obj, const char* line, void* data) {
    (void)obj;
    (void)line;
    ++*(int*)data;
    return 1;
}

PD_CLIENT_CHECK(pde_docs_lifecycle, &g_t) {
    KEHFT read = cos_find_table(CORE, "PDFEditRead", PDFEDITREAD_HFT_VERSION);
    KEHFT write = cos_find_table(CORE, "PDFEditWrite", PDFEDITWRITE_HFT_VERSION);
    CHECK(read != NULL && write != NULL, "no PDFEditRead or PDFEditWrite table");

    char name[] = "/tmp/sorvik-pde-docs-XXXXXX";
    const int fd = mkstemp(name);
    CHECK(fd >= 0, "no temporary file");
    /* Only the unique name is wanted; the save goes by path. */
    close(fd);

    int32_t code = -1;
    PDDoc volatile doc = NULL;
    CLIENT_TRY(CORE, code, doc = PD(PDDocCreate)());
    CHECK(code == 0 && doc != NULL, "PDDocCreate raised 0x%08X", (unsigned)code);
    int lines = 0;
    CLIENT_TRY(CORE, code, PDFEDITREAD_CALL(read, PDEObjectDumpAll)(count_line, &lines));
    CHECK(code == 0 && lines == 0, "dump-all raised 0x%08X or found %d lines", (unsigned)code, lines);
    CLIENT_TRY(CORE, code, PDFEDITWRITE_CALL(write, PDEScratchDocSave)());
    CHECK(code == 0, "saving no scratch document raised 0x%08X", (unsigned)code);

    KEPathName path = pd_path(&g_t, name);
    CLIENT_TRY(CORE, code, PD(PDDocSave)(doc, PD_SAVE_FULL, path, NULL, NULL, NULL));
    /* Runs whether or not the save raised, as CLIENT_TRY has caught it. */
    TS_CALL(g_t.tams, KEFileSysReleasePathName)(NULL, path);
    int32_t closed = -1;
    /* A code of its own, so that the result of the save survives the close. */
    CLIENT_TRY(CORE, closed, PD(PDDocClose)(doc));
    /* CHECK leaves the function, so the file has to go before either check can fail. */
    if (code != 0 || closed != 0) remove(name);
    CHECK(code == 0, "full save raised 0x%08X", (unsigned)code);
    CHECK(closed == 0, "close raised 0x%08X", (unsigned)closed);

    PDDoc reopened = pd_open(&g_t, name, 0, &code);
    if (code == 0) {
        CLIENT_TRY(CORE, closed, PD(PDDocClose)(reopened));
    }
    lines = 0;
    int32_t dumped = -1;
    CLIENT_TRY(CORE, dumped, PDFEDITREAD_CALL(read, PDEObjectDumpAll)(count_line, &lines));
    remove(name);
    CHECK(code == 0, "reopening raised 0x%08X", (unsigned)code);
    CHECK(closed == 0, "closing the reopened document raised 0x%08X", (unsigned)closed);
    CHECK(dumped == 0 && lines == 0, "dump-all after close raised 0x%08X or found %d lines", (unsigned)dumped,
          lines);
    return 0;
}
