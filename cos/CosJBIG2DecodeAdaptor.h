// The JBIG2Decode opener of the Cos layer's filter chains: reads the
// stage's DecodeParms, opens the JBIG2Globals stream it names unless the
// thread's globals cache (CosJBIG2GlobalsCache.h) holds its decoded
// segments, and opens the JBIG2 decode filter with the cache's entry.
#pragma once

#include <cstdint>

#include "include/CosObj.h"
#include "include/KEStm.h"

// A JBIG2Decode stage inside the opening of a JBIG2Globals stream raises
// 0x4001001F (a globals stream that names itself would open without end).
KEStm CosOpenJBIG2DecodeFilter(CosDoc doc, KEStm stream, uint16_t options, CosObj params, uint32_t lengthHint);
