/* Example client: initialises libSorvik, reports what it finds and ends. */
#include <stdio.h>

#include "VornInit.h"

int main(void) {
    VornInitData init = {0};
    int32_t result = VornInit(&init);
    if (result != 0) {
        fprintf(stderr, "VornInit failed: 0x%08x\n", (unsigned)result);
        return 1;
    }
    uint32_t key = 0;
    void* threadData = VornInitThreadLocalData(&key, 64);
    printf("libSorvik initialised\n");
    printf("client thread data: %s (key %u)\n", threadData ? "allocated" : "unavailable", key);
    KEHFT core = VornGetCoreHFT();
    if (core)
        printf("Core table found\n");
    else
        printf("Core table: not served by this build\n");
    VornTerm();
    printf("libSorvik terminated\n");
    return 0;
}
