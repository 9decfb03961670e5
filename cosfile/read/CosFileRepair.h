// Damaged files: what the document layer and the stream reader need of the
// whole-file repair (the scan itself is CosFileContext::Rebuild).
#pragma once

#include <cstdint>

#include "files/KEIOStm.h"
#include "include/CosObj.h"

struct _t_CosDoc;

constexpr KEErrorCode kCosErrRepairFailed = 0x40010005;
constexpr KEErrorCode kCosErrRepairBadID = 0x20020033;
constexpr KEErrorCode kCosErrRepairPassOn = 0x300A0014;

// Reads the structure of the file attached to doc's context. A failure
// other than "cannot open" (0x40010004) is raised as it is; that one is
// raised too unless allowRepair, which rebuilds the structure by scanning.
// The failure is remembered: a second call goes straight to the repair.
void CosDocLoadStructure(_t_CosDoc* doc, const char* headerPrefix, bool allowRepair);

// Whether the structure of doc's file was rebuilt by scanning.
bool CosDocWasRepaired(CosDoc doc);

// The length of stream data starting at the stream position dataStart of
// a repaired file, measured as CosMeasureStreamData does; a length that
// differs from /Length is stored into dict as /Length with doc marked
// changed.
int64_t CosRepairedStreamLength(_t_CosDoc* doc, const KEIOStmPtr& stream, int64_t dataStart, CosObj dict);
