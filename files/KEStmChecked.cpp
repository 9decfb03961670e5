// The stream entries of the TamsSupport table: dispatch behind a check that
// the client's handle is a live stream.
#include "files/KEStm.h"
#include "files/KEStmRegistry.h"

int32_t KEStmReadChecked(void* buffer, int32_t itemSize, int32_t itemCount, KEStm stm) {
    return KEStmRead(buffer, itemSize, itemCount, KEStmCheck(stm));
}

int32_t KEStmWriteChecked(const void* buffer, int32_t itemSize, int32_t itemCount, KEStm stm) {
    return KEStmWrite(buffer, itemSize, itemCount, KEStmCheck(stm));
}

int32_t KEStmCloseChecked(KEStm stm) { return KEStmClose(KEStmCheck(stm)); }

int32_t KEStmFlushChecked(KEStm stm) { return KEStmFlush(KEStmCheck(stm)); }
