/* Example client: initialises libSorvik, reports the tables it finds and
   ends. */
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include "KEHFT.h"
#include "TamsSupportHFT.h"
#include "VornInit.h"

static int64_t restore(void* data) { longjmp(*(jmp_buf*)data, 1); }

int main(void) {
    VornInitData init;
    memset(&init, 0, sizeof init);
    int32_t result = VornInit(&init);
    if (result != 0) {
        fprintf(stderr, "VornInit failed: 0x%08x\n", (unsigned)result);
        return 1;
    }
    KEHFT core = VornGetCoreHFT();
    if (!core) {
        fprintf(stderr, "no Core table\n");
        VornTerm();
        return 1;
    }
    CoreKEAtomFromStringProc atomFromString = KE_HFT_CALL(core, CoreKEAtomFromStringProc, CoreSel_KEAtomFromString);
    CoreKEHFTFindByNameProc findByName = KE_HFT_CALL(core, CoreKEHFTFindByNameProc, CoreSel_KEHFTFindByName);
    CoreKEHostConfigGetProc configGet = KE_HFT_CALL(core, CoreKEHostConfigGetProc, CoreSel_KEHostConfigGet);

    printf("libSorvik: %s\n", (const char*)configGet(atomFromString("Product")));

    static const struct {
        const char* name;
        uint32_t version;
    } tables[] = {
        {"Core", CORE_HFT_VERSION},
        {"TamsSupport", TAMSSUPPORT_HFT_VERSION},
        {"KEExternalWarningHandler", KEEXTERNALWARNINGHANDLER_HFT_VERSION},
        {"KEExtra", 0x90000},
        {"Cos", 0x0},
        {"PDModel", 0x0},
    };
    KEHFT tams = findByName(atomFromString("TamsSupport"), TAMSSUPPORT_HFT_VERSION);
    TamsSupportKEHFTGetVersionProc getVersion =
        tams ? KE_HFT_CALL(tams, TamsSupportKEHFTGetVersionProc, TamsSupportSel_KEHFTGetVersion) : NULL;
    for (size_t i = 0; i < sizeof tables / sizeof tables[0]; ++i) {
        KEHFT table = findByName(atomFromString(tables[i].name), tables[i].version);
        if (table && getVersion)
            printf("  table %-26s version 0x%05x\n", tables[i].name, (unsigned)getVersion(table));
        else
            printf("  table %-26s not served by this build\n", tables[i].name);
    }

    /* Errors are raised to a handler frame, not returned. */
    jmp_buf jump;
    CoreKEExceptionPushHandlerProc push = KE_HFT_CALL(core, CoreKEExceptionPushHandlerProc, CoreSel_KEExceptionPushHandler);
    CoreKEExceptionPopHandlerProc pop = KE_HFT_CALL(core, CoreKEExceptionPopHandlerProc, CoreSel_KEExceptionPopHandler);
    if (setjmp(jump) == 0) {
        push(&jump, restore);
        KE_HFT_CALL(core, CoreKEExceptionRaiseProc, CoreSel_KEExceptionRaise)(KE_ERR_BAD_PARAMETER);
        pop();
    } else {
        pop();
        printf("a raised error reached the client frame: 0x%08x\n",
               (unsigned)KE_HFT_CALL(core, CoreKEExceptionGetErrorCodeProc, CoreSel_KEExceptionGetErrorCode)());
    }

    VornTerm();
    printf("libSorvik terminated\n");
    return 0;
}
