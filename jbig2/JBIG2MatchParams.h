// How far a symbol may differ from a stored one and still stand for it. The
// page encoder derives the tolerances from the quality value of a page.
#pragma once

#include <cmath>
#include <cstdint>

struct JBIG2MatchParams {
    double blackFactor = 0;   // share of a stored symbol's black pixels that may differ
    double whiteFactor = 0;   // share of its white pixels that may differ
    double areaFactor = 0;    // share of its area by which black counts and weights may differ
    uint32_t neighbourLimit = 0;
    int16_t lossless = 1;     // non-zero: nothing ever matches

    // The limits for one stored symbol of h rows, w columns and k black pixels.
    struct Limits {
        uint64_t weight = 0;
        uint32_t neighbours = 0;
    };
    Limits Thresholds(uint32_t h, uint32_t w, uint32_t k) const {
        const double area = double(h) * double(w);
        Limits out;
        const double weight = std::floor(area * areaFactor + 0.5);
        out.weight = weight >= 4.0e18 ? uint64_t(4.0e18) : weight <= 0 ? 0 : uint64_t(weight);
        double n = double(neighbourLimit);
        n = std::fmin(n, std::floor(blackFactor * double(k)));
        n = std::fmin(n, std::floor(whiteFactor * (area - double(k))));
        out.neighbours = n <= 0 ? 0 : 2 * uint32_t(n);
        if (h < 8 || w < 8) {
            if (out.weight) out.weight = 1;
            if (out.neighbours > 1) out.neighbours = 1;
        } else if ((w == 8 || w == 9) && out.neighbours > 3) {
            out.neighbours = 3;
        }
        return out;
    }

    // The tolerances of a quality value: 10 is lossless; below 10 the lower
    // the looser; above 10 (the difference taken as unsigned) the loosest.
    static JBIG2MatchParams ForQuality(uint32_t quality) {
        JBIG2MatchParams p;
        if (quality == 10) return p;
        const double b = double(uint32_t(10u - quality)) / 5.0;
        p.lossless = 0;
        p.blackFactor = 0.025 * b;
        p.whiteFactor = 0.025 * b;
        p.areaFactor = 0.25 * b;
        const double limit = std::floor(4.0 * b + 0.5);
        p.neighbourLimit = limit > 5 ? 5 : uint32_t(limit);
        return p;
    }
};
