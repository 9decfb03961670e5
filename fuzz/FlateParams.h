// Flate decoder parameters chosen by a fuzz input's selector byte: no
// predictor, TIFF and PNG predictors over many row shapes.
#pragma once

#include <cstdint>

#include "filters/KEFlate.h"

namespace fuzz {

inline KEFlateParams FlateParamsFor(uint8_t selector) {
    static const KEPredictorParams kPredictors[] = {
        {1, 1, 1, 8, nullptr},  {2, 7, 3, 8, nullptr},   {2, 5, 1, 1, nullptr},  {2, 9, 2, 4, nullptr},
        {2, 3, 3, 16, nullptr}, {10, 5, 1, 8, nullptr},  {12, 31, 3, 8, nullptr}, {15, 4, 4, 16, nullptr},
        {14, 9, 1, 2, nullptr}, {13, 1, 1, 1, nullptr},  {11, 100, 3, 16, nullptr}, {2, 1000, 4, 2, nullptr},
    };
    KEFlateParams params{};
    params.options = 1;
    params.predictor = kPredictors[selector % (sizeof(kPredictors) / sizeof(kPredictors[0]))];
    params.Effort = 6;
    return params;
}

}  // namespace fuzz
