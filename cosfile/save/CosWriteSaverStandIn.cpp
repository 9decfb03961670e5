// Until the saver's own definitions are part of the library, this stands
// in for its one out-of-line member so that the class has its type
// information (the writers read a saver's dispositions). It goes away by
// itself once cosfile/save/SaverRec.cpp exists.
#if !__has_include("cosfile/save/SaverRec.cpp")
#include "cosfile/read/CosFileContext.h"
#include "cosfile/save/SaverRec.h"
#include "support/KEExceptions.h"

void SaverRec::WriteObject(const KEIOStmPtr&, CosXrefEntry) { KERaiseFatal(KE_ERR_GENERAL); }
#endif
