// Library streams over a security handler's own crypt streams: the handler
// fills a PDCryptStreamRec with its buffer window and procedures, and the
// stream's procedures pass each call to it, translating the end-of-data
// and error states both ways.
#pragma once

#include <cstdint>

#include "include/PDSecurity.h"

KEStm PDCryptStreamNewReader(const PDCryptFilterProcsRec* procs, KEAtom filter, CosDoc doc, KEStm source,
                             uint16_t options, CosObj params, int32_t lengthHint);
KEStm PDCryptStreamNewWriter(const PDCryptFilterProcsRec* procs, KEAtom filter, CosDoc doc, KEStm target,
                             uint16_t options, CosObj params, int32_t value);
