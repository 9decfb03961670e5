// Fixed-base tables: geometry, building, locating, and the multiplication
// that uses them.
#include "crypto/lib/CLECTable.h"

#include <cstring>
#include <initializer_list>

namespace {

// Members of 1 .. 32 that are not twice an earlier member.
const uint32_t kMembers[21] = {1, 3, 4, 5, 7, 9, 11, 12, 13, 15, 16, 17, 19, 20, 21, 23, 25, 27, 28, 29, 31};

// For a digit d: the position in a group of the point to add, and the pass:
// 2 when d is a member, 1 when d is twice the member at that position.
const int8_t kDigitIndex[33] = {-1, 0, 0, 1,  2, 3,  1,  4, 2,  5,  3, 6,  7, 8,  4, 9, 10,
                                11, 5, 12, 13, 14, 6, 15, 7, 16, 8, 17, 18, 19, 9, 20, 10};
// Digit 6, for example, has position 1 (member 3) and pass 1, since 6 = 2 * 3, while digit 5 has
// position 3 and pass 2. Digit 0 matches no point and is masked out by the reader.
const int8_t kDigitPass[33] = {2, 2, 1, 2, 2, 2, 1, 2, 1, 2, 1, 2, 2, 2, 1, 2, 2,
                               2, 1, 2, 2, 2, 1, 2, 1, 2, 1, 2, 2, 2, 1, 2, 1};

// For widths 4, 5 and 6 this is the count of members up to 2^(w-1), the largest digit: width 4
// needs 1, 3, 4, 5 and 7, and gets 8 as twice 4.
uint32_t PerWindow(uint32_t w) noexcept { return w == 2 ? 2 : w == 4 ? 5 : w == 5 ? 11 : 21; }

// Leading zero bytes are left out, so a padded prime gives the same window width as an unpadded
// one.
uint32_t PrimeBytes(const CLECParams* params) noexcept {
    uint32_t length = params->curve.field.length;
    const uint8_t* p = params->curve.field.bytes;
    while (p && length > 0 && p[0] == 0) ++p, --length;
    return length;
}

bool Usable(const CLECParams* params) noexcept {
    return params && params->curve.fieldType == kCLFieldPrime && params->curve.fieldBits >= 3 &&
           params->curve.fieldBits <= kCLECMaxWords * 64;
}

void Fill(const CLECParams* params, uint32_t w, CLECTableGeometryInfo* out) noexcept {
    const uint32_t L = (params->curve.fieldBits + 7) / 8;
    out->w = w;
    out->perWindow = PerWindow(w);
    out->windows = (params->curve.fieldBits + w - 1) / w;
    out->pointBytes = 2 * L;
    // One header byte, the groups, and one extra point for the final carry. For 256 bits and w = 5
    // there are 52 windows of 11 points at 64 bytes, so the size is 1 + 64 * 573 = 36673.
    out->totalSize = 1 + 2 * L * (1 + out->perWindow * out->windows);
}

uint32_t ScalarBit(const CLECWork* work, uint32_t i) noexcept {
    // Bits past the end of the scalar read as zero, so the top window may reach beyond it.
    if (i >= 8 * work->scalarLength) return 0;
    return (work->scalar[work->scalarLength - 1 - i / 8] >> (i % 8)) & 1;
}

// Coordinates are stored in Montgomery form, so ReadPoint can load them without a conversion.
void WriteAffine(const CLECWork* work, const CLECJacobian* q, uint8_t* out) noexcept {
    uint64_t x[kCLECMaxWords], y[kCLECMaxWords];
    CLECPointToAffine(work, q, x, y);
    CLECFieldToBytes(work, x, out);
    CLECFieldToBytes(work, y, out + work->elementBytes);
}

// The affine table point at byte offset, as a Jacobian point with Z = R.
void ReadPoint(const CLECWork* work, const uint8_t* bytes, CLECJacobian* out) noexcept {
    CLECFieldFromBytes(work, bytes, out->x);
    CLECFieldFromBytes(work, bytes + work->elementBytes, out->y);
    memcpy(out->z, work->oneR, sizeof out->z);
}

uint64_t EqualMask(uint64_t a, uint64_t b) noexcept { return CLMPZeroMask(a ^ b); }

}  // namespace

int32_t CLECTableGeometry(const CLECParams* params, CLECTableGeometryInfo* out, int32_t mode) noexcept {
    if (!Usable(params) || !out) return kCLECBadPoint;
    uint32_t w = 2;
    if (mode == kCLECTableBase) {
        const uint32_t bytes = PrimeBytes(params);
        // Smaller fields get wider windows: a 32-byte prime uses 5 bits and a 48-byte prime uses
        // 4.
        w = bytes < 32 ? 6 : bytes <= 38 ? 5 : 4;
    }
    Fill(params, w, out);
    // The base table has a leading kind byte in front of its header. CLECTableParseHeader doesn't
    // count this byte, so code that works from a parsed geometry has to add it.
    if (mode == kCLECTableBase) out->totalSize += 1;
    return kCLECOk;
}

int32_t CLECTableSize(const CLECParams* params, uint32_t* size, int32_t mode) noexcept {
    CLECTableGeometryInfo base, second;
    if (int32_t s = CLECTableGeometry(params, &base, kCLECTableBase)) return s;
    *size = base.totalSize;
    if (mode != kCLECTableBase) {
        if (int32_t s = CLECTableGeometry(params, &second, kCLECTableSecond)) return s;
        *size += second.totalSize;
    }
    return kCLECOk;
}

int32_t CLECTableParseHeader(const CLECParams* params, CLECTableGeometryInfo* out, const uint8_t* header) noexcept {
    if (!header || !Usable(params)) return kCLECTableMismatch;
    // The header byte is 2^w, as CLECTableBuild writes it. Only the widths 2, 4, 5 and 6 are
    // accepted, so a value of 8 is a mismatch.
    const uint32_t w = header[0] == 4 ? 2 : header[0] == 16 ? 4 : header[0] == 32 ? 5 : header[0] == 64 ? 6 : 0;
    if (!w) return kCLECTableMismatch;
    Fill(params, w, out);
    return kCLECOk;
}

int32_t CLECTableBuild(const CLECParams* params, CLByteString point, int32_t mode, uint8_t* out, uint32_t* outLength,
                       uint32_t capacity) noexcept {
    CLECTableGeometryInfo g;
    if (int32_t s = CLECTableGeometry(params, &g, mode)) return s;
    if (!out || !outLength || capacity < g.totalSize) return kCLECOutputSmall;
    if (!point.bytes || point.length != g.pointBytes + 1) return kCLECBadPoint;
    const CLPrimeCurveOps* ops = &CLPrimeCurveOpsTable;
    CLECWork* work = nullptr;
    if (int32_t s = CLECWorkCreate(&work, ops)) return s;
    int32_t s = CLECWorkPrepare(work, ops, params, {nullptr, 0}, point);
    if (!s) {
        uint8_t* cursor = out;
        if (mode == kCLECTableBase) *cursor++ = 1;
        *cursor++ = uint8_t(1u << g.w);
        CLECJacobian& base = work->acc;  // B = 2^(w*i) * P
        CLECJacobian& twice = work->acc2;
        CLECJacobian& multiple = work->multiples[0];
        // acc, acc2 and the first multiple are scratch here; no scalar is loaded. The first point
        // written is P itself, which CLECTableMultiply later compares with its own point.
        base = work->point;
        for (uint32_t i = 0; i < g.windows; ++i) {
            twice = base;
            CLECPointDouble(work, &twice);
            multiple = base;
            WriteAffine(work, &multiple, cursor);
            cursor += g.pointBytes;
            for (uint32_t j = 1; j < g.perWindow; ++j) {
                // Neighbouring members differ by 1 or 2, so one addition of B or 2B reaches the
                // next: 1 + 2 = 3, 3 + 1 = 4, 4 + 1 = 5, 5 + 2 = 7.
                CLECPointAdd(work, kMembers[j] - kMembers[j - 1] == 2 ? &twice : &base, &multiple);
                WriteAffine(work, &multiple, cursor);
                cursor += g.pointBytes;
            }
            for (uint32_t d = 0; d < g.w; ++d) CLECPointDouble(work, &base);
        }
        // After the last window base is 2^(w * windows) * P, the point a carry out of the top
        // digit needs.
        WriteAffine(work, &base, cursor);
        *outLength = g.totalSize;
    }
    CLECWorkDestroy(&work, ops);
    return s;
}

int32_t CLECTableBuildPair(const CLECParams* params, CLByteString second, int32_t mode, uint8_t* out,
                           uint32_t* outLength, uint32_t capacity) noexcept {
    if (!params || !outLength) return kCLECBadPoint;
    uint32_t first = 0;
    if (int32_t s = CLECTableBuild(params, params->curve.base, kCLECTableBase, out, &first, capacity)) return s;
    *outLength = first;
    if (mode == kCLECTableBase) return kCLECOk;
    uint32_t more = 0;
    // The subtraction cannot wrap, because the first build succeeded only with capacity for all
    // its bytes.
    if (int32_t s = CLECTableBuild(params, second, kCLECTableSecond, out + first, &more, capacity - first)) return s;
    // The kind byte changes from 1 to 2 only once the second table is complete. If that build
    // fails, out and outLength still describe a base table alone.
    out[0] = 2;
    *outLength = first + more;
    return kCLECOk;
}

CLByteString CLECTableLocate(const CLECParams* params, CLByteString table, int32_t mode) noexcept {
    if (!params) return {nullptr, 0};
    const CLByteString own = {params->baseTable, params->baseTableLength};
    if (mode == kCLECTableSecond) {
        // The caller's table is tried before the one in the parameters; for the base table below
        // the order is reversed.
        for (const CLByteString& t : {table, own}) {
            CLECTableGeometryInfo g;
            if (!t.bytes || t.length < 2 || t.bytes[0] != 2) continue;
            // The added 2 stands for the kind byte in front and at least the header byte of the
            // second table.
            if (CLECTableParseHeader(params, &g, t.bytes + 1) != kCLECOk || t.length < g.totalSize + 2) continue;
            const uint32_t offset = 1 + g.totalSize;
            return {t.bytes + offset, t.length - offset};
        }
        return {nullptr, 0};
    }
    // The caller's table is looked at only when the parameters hold none. The returned length runs
    // to the end of the storage, so for a pair it includes the second table.
    const CLByteString t = own.bytes ? own : table;
    if (t.bytes && t.length >= 2 && (t.bytes[0] == 1 || t.bytes[0] == 2)) return {t.bytes + 1, t.length - 1};
    return {nullptr, 0};
}

int32_t CLECTableMultiply(CLECWork* work, CLByteString table) noexcept {
    CLECParams view = {};  // the geometry needs the field size only
    view.curve.fieldType = kCLFieldPrime;
    view.curve.fieldBits = work->fieldBits;
    CLECTableGeometryInfo g;
    if (CLECTableParseHeader(&view, &g, table.bytes) != kCLECOk) return kCLECTableMismatch;
    if (table.length < g.totalSize) return kCLECOutputSmall;
    const int32_t n = work->n;
    const uint8_t* points = table.bytes + 1;
    // The first point must be P itself (affine, Montgomery form).
    CLECJacobian& q1 = work->multiples[0];
    CLECJacobian& q2 = work->multiples[1];
    CLECJacobian& entry = work->multiples[2];
    ReadPoint(work, points, &entry);
    if (!CLMPEqual(entry.x, work->point.x, n) || !CLMPEqual(entry.y, work->point.y, n) ||
        CLMPIsZero(work->point.z, n))
        return kCLECTableMismatch;
    // Scalars longer than the table covers take the general method.
    const uint32_t covered = g.w * g.windows;
    for (uint32_t i = covered; i < 8 * work->scalarLength; ++i)
        if (ScalarBit(work, i)) return kCLECTableMismatch;

    // Signed digits in -2^(w-1) .. 2^(w-1), one per group, then the carry
    // for the final point. Pass 1 sums the points of digits that are twice a
    // member, pass 2 the others; k * P = 2 * S1 + S2.
    CLECJacobian& sum1 = work->acc2;
    CLECJacobian& sum2 = work->acc;
    memset(&sum1, 0, sizeof sum1);
    memset(&sum2, 0, sizeof sum2);
    const int64_t half = int64_t(1) << (g.w - 1), full = int64_t(1) << g.w;
    uint64_t zero[kCLECMaxWords] = {}, negY[kCLECMaxWords];
    int64_t carry = 0;
    // The extra round at j = windows handles the last carry.
    for (uint32_t j = 0; j <= g.windows; ++j) {
        int64_t digit;
        if (j < g.windows) {
            int64_t u = carry;
            for (uint32_t b = 0; b < g.w; ++b) u += int64_t(ScalarBit(work, j * g.w + b)) << b;
            // With w = 5, u = 19 exceeds 16, so the digit becomes 19 - 32 = -13 and 1 is carried
            // into the next window: 32 - 13 = 19. The mask does this without a branch on the
            // scalar.
            const int64_t over = (half - u) >> 63;  // all ones when u > half
            digit = u - (over & full);
            carry = over & 1;
        } else {
            digit = carry;
        }
        const int64_t sign = digit >> 63;
        // With sign as all ones, the exclusive or and the subtraction negate the digit; with zero
        // they leave it unchanged.
        const uint64_t magnitude = uint64_t((digit ^ sign) - sign);
        uint64_t index = 0, pass = 0;
        for (uint64_t d = 0; d < 33; ++d) {
            const uint64_t m = EqualMask(d, magnitude);
            index |= m & uint64_t(uint8_t(kDigitIndex[d]));
            pass |= m & uint64_t(kDigitPass[d]);
        }
        const uint64_t nonZero = ~CLMPZeroMask(magnitude);
        // Both points start as infinity, so the one that receives no entry adds nothing to its
        // sum.
        memset(&q1, 0, sizeof q1);
        memset(&q2, 0, sizeof q2);
        const uint8_t* group = points + size_t(j) * g.perWindow * g.pointBytes;
        const uint32_t members = j < g.windows ? g.perWindow : 1;
        for (uint32_t i = 0; i < members; ++i) {
            ReadPoint(work, group + size_t(i) * g.pointBytes, &entry);
            // Every point of the group is read, and the masks keep at most one. nonZero is needed
            // because a zero digit must not select a point.
            const uint64_t at = EqualMask(i, index) & nonZero;
            CLMPSelect(q1.x, q1.x, entry.x, at & EqualMask(pass, 1), n);
            CLMPSelect(q1.y, q1.y, entry.y, at & EqualMask(pass, 1), n);
            CLMPSelect(q1.z, q1.z, entry.z, at & EqualMask(pass, 1), n);
            CLMPSelect(q2.x, q2.x, entry.x, at & EqualMask(pass, 2), n);
            CLMPSelect(q2.y, q2.y, entry.y, at & EqualMask(pass, 2), n);
            CLMPSelect(q2.z, q2.z, entry.z, at & EqualMask(pass, 2), n);
        }
        // A negative digit uses -P, which is the same point with y replaced by p - y. The table
        // thus needs no negative multiples.
        CLMPModSub(negY, zero, q1.y, work->p, n);
        CLMPSelect(q1.y, q1.y, negY, uint64_t(sign), n);
        CLMPModSub(negY, zero, q2.y, work->p, n);
        CLMPSelect(q2.y, q2.y, negY, uint64_t(sign), n);
        CLECPointAdd(work, &q1, &sum1);
        CLECPointAdd(work, &q2, &sum2);
    }
    // Doubling once at the end serves all pass 1 digits together: a digit 6 put 3B into sum1, and
    // this turns it into 6B.
    CLECPointDouble(work, &sum1);
    CLECPointAdd(work, &sum1, &sum2);  // the result is left in acc
    explicit_bzero(negY, sizeof negY);
    return kCLECOk;
}
