// ASCII85Decode and ASCII85Encode: four bytes as five base-85 digits
// ('!' to 'u'), "z" for four zero bytes, "~>" at the end.
#pragma once

#include "filters/KEFilter.h"

// params may be null.
KEStm KEFilterOpenASCII85Decode(KEStm source, const KEFilterParams* params);
// The preset over an options word.
KEStm KEFilterOpenASCII85DecodeSimple(KEStm source, uint16_t options);
// params is required.
KEStm KEFilterOpenASCII85Encode(KEStm destination, const KEFilterEndMarkerParams* params);
