// Prime-curve points: k * P against OpenSSL's EC_POINT_mul on the five
// prime curves, with and without fixed-base tables; point addition and
// doubling; encodings; and the statuses of malformed input.
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <memory>

#include "crypto/lib/CLCurve.h"
#include "crypto/lib/CLECPoint.h"
#include "crypto/lib/CLECTable.h"
#include "tests/LibraryFixture.h"
#include "tests/crypto/CryptoOracle.h"

namespace {

// Ties the library's curve id to OpenSSL's NID for the same curve, so one loop can drive both
// sides.
struct CurveCase {
    int32_t id;
    int nid;
    const char* name;
};
// Tests also pick curves by position, [0] for prime192v1 and [2] for prime256v1, so a new curve
// belongs at the end.
const CurveCase kCurves[] = {
    {kCLCurvePrime192v1, NID_X9_62_prime192v1, "prime192v1"}, {kCLCurveSecp224r1, NID_secp224r1, "secp224r1"},
    {kCLCurvePrime256v1, NID_X9_62_prime256v1, "prime256v1"}, {kCLCurveSecp384r1, NID_secp384r1, "secp384r1"},
    {kCLCurveSecp521r1, NID_secp521r1, "secp521r1"},
};

// One curve attached to a context the way a caller does it, with OpenSSL's
// group of the same curve as the oracle.
class CLECPointTest : public LibraryTest {
protected:
    // Frees whatever the last curve left behind. Tests that set group_ or context_ themselves rely
    // on this too, and the free calls accept null.
    void TearDown() override {
        CLContextDestroy(&context_);
        EC_GROUP_free(group_);
        BN_CTX_free(bn_);
        LibraryTest::TearDown();
    }

    // Replaces the previous curve's context and group, so a test can call it in a loop. The result
    // comes from the info list of context_, so it must not be used after the next call or after
    // teardown. Failures are reported with EXPECT because ASSERT cannot be used in a function that
    // returns a value; the result is then null.
    const CLECParams* Attach(const CurveCase& curve) {
        CLContextDestroy(&context_);
        EC_GROUP_free(group_);
        group_ = EC_GROUP_new_by_curve_name(curve.nid);
        EXPECT_EQ(kCLOk, CLContextCreate(&context_));
        // Only the id is filled in, in fieldType; the rest of the record stays zero and the
        // library supplies the curve's numbers. ExplicitParameters takes the other way and passes
        // a full record.
        CLCurveRecord named = {};
        named.fieldType = uint32_t(curve.id);
        EXPECT_EQ(kCLOk, CLContextSetInfo(context_, CLChooseECParams, &named));
        void* data = nullptr;
        EXPECT_EQ(kCLOk, CLInfoListFind(&context_->infos, &data, &CLInfoECParams));
        return static_cast<const CLECParams*>(data);
    }

    // Field length in bytes, rounded up: 521 bits give (521 + 7) / 8 = 66, 256 bits give 32.
    uint32_t L() const { return uint32_t((EC_GROUP_get_degree(group_) + 7) / 8); }

    // The uncompressed encoding of k * G by OpenSSL (zeros for infinity).
    Bytes OracleMul(const Bytes& scalar, const Bytes& point) {
        EC_POINT* p = EC_POINT_new(group_);
        EC_POINT* r = EC_POINT_new(group_);
        // OpenSSL also decodes the hybrid prefix here, so the library's built-in base point can be
        // passed in unchanged.
        EXPECT_EQ(1, EC_POINT_oct2point(group_, p, point.data(), point.size(), bn_));
        BIGNUM* k = BN_bin2bn(scalar.data(), int(scalar.size()), nullptr);
        // The null argument is the scalar for the generator. Without it the result is k * p alone,
        // for whatever point the caller gave.
        EXPECT_EQ(1, EC_POINT_mul(group_, r, nullptr, p, k, bn_));
        Bytes out = Encode(r);
        BN_free(k);
        EC_POINT_free(p);
        EC_POINT_free(r);
        return out;
    }

    // OpenSSL would write infinity as a single zero byte. Skipping the conversion leaves 04
    // followed by 2L zeros, which is the form the library's output is compared with.
    Bytes Encode(const EC_POINT* point) {
        Bytes out(2 * L() + 1, 0);
        out[0] = 4;
        if (!EC_POINT_is_at_infinity(group_, point))
            EC_POINT_point2oct(group_, point, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), bn_);
        return out;
    }

    // A random multiple of the generator is on the curve by construction. The scalar may exceed
    // the group order, which does no harm.
    Bytes RandomPoint(std::mt19937& rng) {
        Bytes k = RandomBytes(rng, L());
        Bytes g(2 * L() + 1);
        EC_POINT_point2oct(group_, EC_GROUP_get0_generator(group_), POINT_CONVERSION_UNCOMPRESSED, g.data(), g.size(),
                           bn_);
        return OracleMul(k, g);
    }

    // Runs the curve's own scalarMultiply with room for exactly 2L + 1 bytes, so each success also
    // shows that an exact fit is enough. The status is checked against expected, the length only
    // on success.
    Bytes Multiply(const CLECParams* params, const Bytes& scalar, const Bytes& point, CLByteString table = {},
                   int32_t expected = kCLECOk) {
        // The 0xEE filling makes bytes that were not written stand out in the comparison with the
        // oracle.
        Bytes out(2 * L() + 1, 0xEE);
        uint32_t length = 0;
        EXPECT_EQ(expected, params->scalarMultiply({scalar.data(), uint32_t(scalar.size())},
                                                   {point.data(), uint32_t(point.size())}, table, out.data(), &length,
                                                   uint32_t(out.size()), params));
        if (expected == kCLECOk) {
            EXPECT_EQ(out.size(), length);
        }
        return out;
    }

    // Asks for the size first and builds into exactly that much room. The returned bytes start
    // with one byte that precedes the table itself, so callers pass either a located part or
    // data() + 1.
    Bytes Table(const CLECParams* params, const Bytes& point) {
        uint32_t size = 0;
        EXPECT_EQ(kCLECOk, CLECTableSize(params, &size, kCLECTableBase));
        Bytes table(size);
        uint32_t length = 0;
        EXPECT_EQ(kCLECOk, CLECTableBuild(params, {point.data(), uint32_t(point.size())}, kCLECTableBase, table.data(),
                                          &length, size));
        EXPECT_EQ(size, length);
        return table;
    }

    // The group order, padded on the left to L bytes so that it has the length of a field element.
    Bytes Order() {
        Bytes n(L(), 0);
        BN_bn2binpad(EC_GROUP_get0_order(group_), n.data(), int(n.size()));
        return n;
    }

    CLContext* context_ = nullptr;
    EC_GROUP* group_ = nullptr;
    // gtest makes a new fixture object for each test, so each test gets its own BN_CTX, released
    // in TearDown.
    BN_CTX* bn_ = BN_CTX_new();
    // The fixed seed gives the same sequence of numbers on each run, so a failure can be repeated.
    std::mt19937 rng_{77};
};

// Adds a small delta to a big-endian number and carries or borrows towards the front. 01 FF plus
// 1: the last byte becomes 256, is stored as 00 and carries 1, giving 02 00. 01 00 minus 1: the
// last byte becomes -1, is stored as FF and borrows 1, giving 00 FF.
Bytes AddToLast(Bytes value, int delta) {
    for (size_t i = value.size(); i-- > 0;) {
        const int v = value[i] + delta;
        value[i] = uint8_t(v);
        delta = v < 0 ? -1 : v > 255 ? 1 : 0;
        if (!delta) break;
    }
    return value;
}

// Each scalar is multiplied three ways: without a table, with the table of the point, and with the
// table of a different point. All three must agree with OpenSSL.
TEST_F(CLECPointTest, ScalarMultiplesMatchOpenSSL) {
    for (const CurveCase& curve : kCurves) {
        SCOPED_TRACE(curve.name);
        const CLECParams* params = Attach(curve);
        ASSERT_NE(nullptr, params);
        ASSERT_NE(nullptr, params->scalarMultiply);
        const Bytes n = Order();
        const Bytes p1 = RandomPoint(rng_), p2 = RandomPoint(rng_);
        const Bytes table1 = Table(params, p1);
        // The part starts one byte into the table, after the leading byte.
        const CLByteString located = CLECTableLocate(params, {table1.data(), uint32_t(table1.size())}, kCLECTableBase);
        ASSERT_EQ(table1.data() + 1, located.bytes);
        // The edges around the group order n: 1 * P is P, (n - 1) * P is -P, n * P is infinity and
        // (n + 1) * P is P again. The run of FF bytes lies above the order, and on secp521r1 even
        // above the field's bit length (528 bits against 521), yet it must still be accepted.
        std::vector<Bytes> scalars = {Bytes(L() - 1, 0), AddToLast(n, -1), n, AddToLast(n, 1), Bytes(L(), 0xFF)};
        scalars.front().push_back(1);  // k = 1
        scalars.push_back({2});
        scalars.push_back({3});
        // Lengths run from 1 to L bytes, so scalars shorter than the field are covered as well.
        for (int i = 0; i < 4; ++i) scalars.push_back(RandomBytes(rng_, 1 + rng_() % L()));
        for (const Bytes& k : scalars) {
            SCOPED_TRACE(ToHex(k));
            const Bytes expected = OracleMul(k, p1);
            EXPECT_EQ(ToHex(expected), ToHex(Multiply(params, k, p1)));
            EXPECT_EQ(ToHex(expected), ToHex(Multiply(params, k, p1, located)));
            // A table of another point is not used: the result stays right.
            EXPECT_EQ(ToHex(OracleMul(k, p2)), ToHex(Multiply(params, k, p2, located)));
        }
        // The table method itself answers for a point of its own (no fallback)
        // and a scalar no longer than the field.
        Bytes k = RandomBytes(rng_, L());
        // Clears the bits above the field's degree. On secp521r1 the shift is 8 * 66 - 521 = 7, so
        // the first byte keeps one bit; on the other four curves the shift is 0 and nothing
        // changes.
        k[0] &= uint8_t(0xFF >> (8 * L() - uint32_t(EC_GROUP_get_degree(group_))));
        CLECWork* work = nullptr;
        ASSERT_EQ(kCLECOk, CLECWorkCreate(&work, params->ops));
        ASSERT_EQ(kCLECOk, CLECWorkPrepare(work, params->ops, params, {k.data(), uint32_t(k.size())},
                                           {p1.data(), uint32_t(p1.size())}));
        // Called directly because scalarMultiply gives the right answer without a table too, so
        // its result alone would not show that the table was used. The product is left in
        // work->acc as a Jacobian point.
        EXPECT_EQ(kCLECOk, CLECTableMultiply(work, located));
        uint64_t x[kCLECMaxWords], y[kCLECMaxWords], unit[kCLECMaxWords] = {1};
        CLECPointToAffine(work, &work->acc, x, y);
        // The affine coordinates are still in Montgomery form. A Montgomery multiplication by
        // plain 1 removes the factor: xR * 1 / R = x.
        CLECMontMul(work, x, x, unit);
        Bytes xBytes(L());
        CLECFieldToBytes(work, x, xBytes.data());
        // The first two hex digits are the prefix 04; the next 2L digits are the L bytes of X.
        EXPECT_EQ(ToHex(OracleMul(k, p1)).substr(2, 2 * L()), ToHex(xBytes));
        CLECWorkDestroy(&work, params->ops);
        // The built-in base point carries a hybrid prefix; 1 * G is written as 04 || X || Y.
        const Bytes base(params->curve.base.bytes, params->curve.base.bytes + params->curve.base.length);
        Bytes one(L(), 0);
        one.back() = 1;
        Bytes g = base;
        g[0] = 4;
        EXPECT_EQ(ToHex(g), ToHex(Multiply(params, one, base)));
    }
}

// A pair table holds a part for the curve's base point and a part for q. Both are looked up in the
// same buffer, and each is then used with its own point.
TEST_F(CLECPointTest, PairTableSecondPartIsFound) {
    const CLECParams* params = Attach(kCurves[0]);
    const Bytes q = RandomPoint(rng_);
    uint32_t size = 0, length = 0;
    ASSERT_EQ(kCLECOk, CLECTableSize(params, &size, kCLECTableSecond));
    Bytes pair(size);
    ASSERT_EQ(kCLECOk, CLECTableBuildPair(params, {q.data(), uint32_t(q.size())}, kCLECTableSecond, pair.data(),
                                          &length, size));
    ASSERT_EQ(size, length);
    EXPECT_EQ(2, pair[0]);
    const CLByteString second = CLECTableLocate(params, {pair.data(), length}, kCLECTableSecond);
    ASSERT_NE(nullptr, second.bytes);
    EXPECT_EQ(4, second.bytes[0]);  // w = 2
    const Bytes k = RandomBytes(rng_, L());
    EXPECT_EQ(ToHex(OracleMul(k, q)), ToHex(Multiply(params, k, q, second)));
    const CLByteString first = CLECTableLocate(params, {pair.data(), length}, kCLECTableBase);
    const Bytes base(params->curve.base.bytes, params->curve.base.bytes + params->curve.base.length);
    EXPECT_EQ(ToHex(OracleMul(k, base)), ToHex(Multiply(params, k, base, first)));
}

// Works on the Jacobian operations through the curve's function table, including the cases where
// the general addition formula breaks down: equal points, opposite points and infinity on either
// side.
TEST_F(CLECPointTest, AddDoubleAndAffine) {
    for (const CurveCase& curve : kCurves) {
        SCOPED_TRACE(curve.name);
        const CLECParams* params = Attach(curve);
        const CLPrimeCurveOps* ops = params->ops;
        const Bytes a = RandomPoint(rng_), b = RandomPoint(rng_);
        CLECWork* work = nullptr;
        ASSERT_EQ(kCLECOk, ops->workCreate(&work, ops));
        // A pointer that already holds a work area is refused. The area from the first call is
        // kept and used below.
        EXPECT_EQ(kCLECWorkInUse, ops->workCreate(&work, ops));
        ASSERT_EQ(kCLECOk, ops->workPrepare(work, ops, params, {}, {b.data(), uint32_t(b.size())}));
        // Copied out because the next prepare puts another point into work->point.
        const CLECJacobian pb = work->point;
        ASSERT_EQ(kCLECOk, ops->workPrepare(work, ops, params, {}, {a.data(), uint32_t(a.size())}));
        // a = p - 3 on every curve; the byte test misses it where p ends in 01.
        EXPECT_EQ(curve.id == kCLCurveSecp224r1 ? -1 : -3, work->doublingKind);
        // Turns a Jacobian point into the same 04 || X || Y form that Encode produces: to affine
        // first, then out of Montgomery form by multiplying with 1, then to bytes.
        auto encode = [&](const CLECJacobian& q) {
            uint64_t x[kCLECMaxWords], y[kCLECMaxWords], one[kCLECMaxWords] = {1};
            ops->pointToAffine(work, &q, x, y);
            CLECMontMul(work, x, x, one);
            CLECMontMul(work, y, y, one);
            Bytes out(2 * L() + 1, 0);
            out[0] = 4;
            CLECFieldToBytes(work, x, out.data() + 1);
            CLECFieldToBytes(work, y, out.data() + 1 + L());
            return out;
        };
        EC_POINT *A = EC_POINT_new(group_), *B = EC_POINT_new(group_), *R = EC_POINT_new(group_);
        EC_POINT_oct2point(group_, A, a.data(), a.size(), bn_);
        EC_POINT_oct2point(group_, B, b.data(), b.size(), bn_);

        CLECJacobian q = work->point;
        // The sum replaces the second operand, which is why q is reloaded from work->point before
        // the next operation.
        ops->pointAdd(work, &pb, &q);  // a + b
        EC_POINT_add(group_, R, A, B, bn_);
        EXPECT_EQ(ToHex(Encode(R)), ToHex(encode(q)));
        q = work->point;
        ops->pointDouble(work, &q);  // 2a
        EC_POINT_dbl(group_, R, A, bn_);
        EXPECT_EQ(ToHex(Encode(R)), ToHex(encode(q)));
        // A separate copy, so the operands are equal in value without sharing storage. R still
        // holds 2a from EC_POINT_dbl.
        CLECJacobian same = work->point;
        q = work->point;
        ops->pointAdd(work, &same, &q);  // a + a is doubled
        EXPECT_EQ(ToHex(Encode(R)), ToHex(encode(q)));
        CLECJacobian negative = work->point;
        uint64_t zero[kCLECMaxWords] = {};
        // Negates the point: -(x, y) is (x, p - y), computed as 0 - y mod p. This works the same
        // in Montgomery form.
        CLMPModSub(negative.y, zero, negative.y, work->p, work->n);
        q = work->point;
        ops->pointAdd(work, &negative, &q);  // a + (-a) is infinity
        // Infinity is recognised by z = 0; x and y carry no meaning then.
        EXPECT_TRUE(CLMPIsZero(q.z, work->n));
        CLECJacobian infinity = {};
        q = work->point;
        ops->pointAdd(work, &infinity, &q);  // a + O = a
        EXPECT_EQ(ToHex(a), ToHex(encode(q)));
        // The operands swap roles: q is a by now, and the infinity point is the one overwritten
        // with the sum.
        ops->pointAdd(work, &q, &infinity);  // O + a = a
        EXPECT_EQ(ToHex(a), ToHex(encode(infinity)));
        EC_POINT_free(A);
        EC_POINT_free(B);
        EC_POINT_free(R);
        ops->workDestroy(&work, ops);
        EXPECT_EQ(nullptr, work);
    }
}

TEST_F(CLECPointTest, MalformedInputIsAnswered) {
    const CLECParams* params = Attach(kCurves[2]);  // prime256v1
    const uint32_t l = L();
    const Bytes point = RandomPoint(rng_);
    const Bytes k = RandomBytes(rng_, l);
    Bytes offCurve = point;
    // For a given X only y and p - y lie on the curve, so changing the lowest bit of Y leaves it.
    offCurve.back() ^= 1;
    Bytes xAboveP = point;  // X = p
    // p is the smallest value that is out of range for a coordinate.
    memcpy(xAboveP.data() + 1, params->curve.field.bytes, l);
    const Bytes tooShort(point.begin(), point.end() - 1);
    const Bytes tooLong = [&] { Bytes b = point; b.push_back(0); return b; }();
    const Bytes longScalar(l + 1, 1);
    Bytes table = Table(params, point);
    // Steps over the leading byte by hand; the truncated view below ends one byte earlier.
    const CLByteString located = {table.data() + 1, uint32_t(table.size() - 1)};
    const CLByteString truncated = {table.data() + 1, uint32_t(table.size() - 2)};

    // Far more than the 65 bytes a P-256 point needs, so an output-small status can only come from
    // the row that lowers the capacity or shortens the table.
    uint8_t out[200];
    uint32_t length = 0;
    auto run = [&](const Bytes& s, const Bytes& p, CLByteString t, uint32_t capacity) {
        return params->scalarMultiply({s.data(), uint32_t(s.size())}, {p.data(), uint32_t(p.size())}, t, out, &length,
                                      capacity, params);
    };
    // The calls run while the array is being initialised, in row order. The two builds that write
    // into table must stay after the rows that read it through located and truncated.
    const struct {
        const char* what;
        int32_t status;
        int32_t expected;
    } cases[] = {
        {"point off the curve", run(k, offCurve, {}, sizeof out), kCLECBadPoint},
        {"point off the curve with a table", run(k, offCurve, located, sizeof out), kCLECBadPoint},
        {"coordinate not below p", run(k, xAboveP, {}, sizeof out), kCLECBadPoint},
        {"point one byte short", run(k, tooShort, {}, sizeof out), kCLECBadPoint},
        {"point one byte long", run(k, tooLong, {}, sizeof out), kCLECBadPoint},
        {"scalar longer than the field", run(longScalar, point, {}, sizeof out), kCLECBadPoint},
        {"capacity of 2L", run(k, point, {}, 2 * l), kCLECOutputSmall},
        {"table shorter than its header says", run(k, point, truncated, sizeof out), kCLECOutputSmall},
        {"table build into too little room",
         CLECTableBuild(params, {point.data(), uint32_t(point.size())}, kCLECTableBase, table.data(), &length,
                        uint32_t(table.size() - 1)),
         kCLECOutputSmall},
        {"table build of a short point",
         CLECTableBuild(params, {tooShort.data(), uint32_t(tooShort.size())}, kCLECTableBase, table.data(), &length,
                        uint32_t(table.size())),
         kCLECBadPoint},
        {"table build of a point off the curve",
         CLECTableBuild(params, {offCurve.data(), uint32_t(offCurve.size())}, kCLECTableBase, table.data(), &length,
                        uint32_t(table.size())),
         kCLECBadPoint},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, c.status) << c.what;

    // Zero scalar or the zero point: the encoding of infinity, status 0.
    const Bytes infinity = [&] { Bytes b(2 * l + 1, 0); b[0] = 4; return b; }();
    EXPECT_EQ(ToHex(infinity), ToHex(Multiply(params, Bytes(l, 0), point)));
    // Infinity is accepted as an input although (0, 0) does not satisfy the curve equation.
    EXPECT_EQ(ToHex(infinity), ToHex(Multiply(params, k, infinity)));
    // A table whose header byte is not a window size is not used.
    Bytes odd = Table(params, point);
    // Index 0 is the leading byte, so index 1 is the part's own header. An unknown header makes
    // the library multiply without the table, whereas a truncated table is an error.
    odd[1] = 8;
    EXPECT_EQ(ToHex(OracleMul(k, point)),
              ToHex(Multiply(params, k, point, {odd.data() + 1, uint32_t(odd.size() - 1)})));
}

// Explicit numbers must give the same products as the named curve, while an even modulus has to be
// refused, since Montgomery arithmetic needs an odd one.
TEST_F(CLECPointTest, ExplicitParameters) {
    // The 256-bit curve given explicitly, and the same with an even "prime".
    CLCurveRecord named = {};
    ASSERT_EQ(0, CLCurveRecordById(kCLCurvePrime256v1, &named));
    group_ = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    for (bool even : {false, true}) {
        Bytes p(named.field.bytes, named.field.bytes + named.field.length);
        // The prime ends in FF, so flipping the lowest bit gives FE, an even number.
        if (even) p.back() ^= 1;
        CLCurveRecord record = named;
        record.field = {p.data(), uint32_t(p.size())};
        CLContextDestroy(&context_);
        ASSERT_EQ(kCLOk, CLContextCreate(&context_));
        ASSERT_EQ(kCLOk, CLContextSetInfo(context_, CLChooseECParams, &record));
        void* data = nullptr;
        ASSERT_EQ(kCLOk, CLInfoListFind(&context_->infos, &data, &CLInfoECParams));
        const auto* params = static_cast<const CLECParams*>(data);
        // The curve is not matched back to its name, even when the numbers are those of
        // prime256v1.
        EXPECT_EQ(kCLCurveIdNone, params->curveId);
        const Bytes g(named.base.bytes, named.base.bytes + named.base.length);
        const Bytes k = RandomBytes(rng_, 32);
        if (even) {
            // The even modulus passes CLContextSetInfo and is only refused here, when the
            // multiplication is asked for.
            Multiply(params, k, g, {}, kCLECBadPoint);
        } else {
            EXPECT_EQ(ToHex(OracleMul(k, g)), ToHex(Multiply(params, k, g)));
        }
    }
}

// A curve with a = 0 given explicitly from OpenSSL's copy of it: the doubling
// variant without the a term.
TEST_F(CLECPointTest, ExplicitCurveWithZeroA) {
    group_ = EC_GROUP_new_by_curve_name(NID_secp256k1);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new();
    EC_GROUP_get_curve(group_, p, a, b, bn_);
    Bytes pb(32), ab(32), bb(32), g(65);
    BN_bn2binpad(p, pb.data(), 32);
    // The padded form is needed because a is zero: BN_bn2bin would write no bytes for it, while
    // this writes 32 zero bytes.
    BN_bn2binpad(a, ab.data(), 32);
    BN_bn2binpad(b, bb.data(), 32);
    EC_POINT_point2oct(group_, EC_GROUP_get0_generator(group_), POINT_CONVERSION_UNCOMPRESSED, g.data(), g.size(), bn_);
    BN_free(p);
    BN_free(a);
    BN_free(b);
    // The record points into the local vectors, so they have to live as long as the parameters are
    // used.
    const CLCurveRecord record = {1, kCLFieldPrime, {pb.data(), 32}, {ab.data(), 32}, {bb.data(), 32},
                                  {g.data(), 65},   {},            {},              0, 256};
    ASSERT_EQ(kCLOk, CLContextCreate(&context_));
    ASSERT_EQ(kCLOk, CLContextSetInfo(context_, CLChooseECParams, &record));
    void* data = nullptr;
    ASSERT_EQ(kCLOk, CLInfoListFind(&context_->infos, &data, &CLInfoECParams));
    const auto* params = static_cast<const CLECParams*>(data);
    CLECWork* work = nullptr;
    ASSERT_EQ(kCLECOk, CLECWorkCreate(&work, params->ops));
    // No scalar is needed, since only the doubling variant chosen for the curve is looked at.
    ASSERT_EQ(kCLECOk, CLECWorkPrepare(work, params->ops, params, {}, {g.data(), 65}));
    EXPECT_EQ(0, work->doublingKind);
    CLECWorkDestroy(&work, params->ops);
    const Bytes table = Table(params, g);
    for (int i = 0; i < 4; ++i) {
        const Bytes k = RandomBytes(rng_, 32);
        EXPECT_EQ(ToHex(OracleMul(k, g)), ToHex(Multiply(params, k, g)));
        EXPECT_EQ(ToHex(OracleMul(k, g)), ToHex(Multiply(params, k, g, {table.data() + 1, uint32_t(table.size() - 1)})));
    }
}

}  // namespace
