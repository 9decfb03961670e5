// Scalar objects (null, integers, reals, booleans) and the value getters
// of numbers and booleans. Direct scalars live in the handle; indirect ones
// in a master of their document.
#pragma once

#include <cstdint>

#include "cos/CosHandle.h"

struct _t_CosDoc;

// Constructors. Each entry takes a client's document handle and checks it
// (CosDocCheckOrNull: null only where the object needs no document); its
// twin takes the document record and serves the library's own code. An
// indirect object needs a document (none raises 0x40000003).
CosObj CosNewNull();
CosObj CosNewInteger(CosDoc doc, KEBool16 indirect, int32_t value);
CosObj CosNewInteger(_t_CosDoc* doc, KEBool16 indirect, int32_t value);
// No document raises 0x40010017. Values outside the inline range go to the
// thread's integer store, referenced by the document.
CosObj CosNewInteger64(CosDoc doc, KEBool16 indirect, int64_t value);
CosObj CosNewInteger64(_t_CosDoc* doc, KEBool16 indirect, int64_t value);
CosObj CosNewBoolean(CosDoc doc, KEBool16 indirect, KEBool16 value);
CosObj CosNewBoolean(_t_CosDoc* doc, KEBool16 indirect, KEBool16 value);
// Direct reals keep 6 to 13 significant digits and lose the double's lowest
// byte; indirect ones keep the whole double and 6 to 16 digits.
CosObj CosNewRealDigits(CosDoc doc, KEBool16 indirect, uint8_t digits, double value);
CosObj CosNewRealDigits(_t_CosDoc* doc, KEBool16 indirect, uint8_t digits, double value);
CosObj CosNewReal(CosDoc doc, KEBool16 indirect, double value);
CosObj CosNewReal(_t_CosDoc* doc, KEBool16 indirect, double value);
CosObj CosNewFloat(CosDoc doc, KEBool16 indirect, float value);
CosObj CosNewFloat(_t_CosDoc* doc, KEBool16 indirect, float value);

// Getters. A wrong type raises its wrong-type error (numbers 0x20010010,
// booleans 0x20010011); a handle whose object is gone 0x40010017; a value
// out of range 0x4000000C.
int32_t CosIntegerValue(CosObj obj);
int64_t CosInteger64Value(CosObj obj);
double CosFloatValue(CosObj obj);
float CosFloatValue32(CosObj obj);
double CosRealValue(CosObj obj);
KEBool16 CosBooleanValue(CosObj obj);
KEBool16 CosNumberFitsInt32(CosObj obj);
KEBool16 CosNumberFitsFixed(CosObj obj);
// CosIntegerValue; a negative value raises 0x2001000C.
int32_t CosIntegerValueNonNeg(CosObj obj);
