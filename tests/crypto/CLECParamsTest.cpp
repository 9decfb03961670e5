// Named curves: identifiers and object identifiers, the built-in records
// against OpenSSL's groups, and the curve parameter info type on a context.
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include "crypto/CryptoGlue.h"
#include "crypto/lib/CLCurve.h"
#include "crypto/lib/CLECPoint.h"
#include "tests/LibraryFixture.h"
#include "tests/crypto/CryptoOracle.h"

namespace {

// One context at a time: a test that needs several must destroy context_ before creating the next,
// or the earlier one is lost. Teardown takes care of the last, also after a failed ASSERT.
class CLECParamsTest : public LibraryTest {
protected:
    void TearDown() override {
        CLContextDestroy(&context_);
        LibraryTest::TearDown();
    }
    CLContext* context_ = nullptr;
};

TEST_F(CLECParamsTest, ObjectIdentifiers) {
    // The entries that must not be found lie next to valid ones: last bytes just before the first
    // or just after the last known curve of an arc, an identifier with its final byte cut off
    // while its length byte still says 8, and an empty string.
    const struct {
        const char* oid;
        int32_t id;  // kCLCurveIdNone: not found
    } cases[] = {
        {"06082a8648ce3d030107", 4122},  // prime256v1
        {"06082a8648ce3d030101", 4116},  // prime192v1
        {"06082a8648ce3d030001", 4096},  // c2pnb163v1
        {"06082a8648ce3d030014", 4115},  // c2tnb431r1
        {"06052b81040022", 4124},        // secp384r1
        {"06052b81040021", 4123},        // secp224r1
        {"06052b81040023", 4125},        // secp521r1
        {"06052b81040001", 4126},        // sect163k1
        {"06052b81040027", 4144},        // sect571r1
        {"06052b81040000", kCLCurveIdNone},
        {"06082a8648ce3d030108", kCLCurveIdNone},
        {"06082a8648ce3d030015", kCLCurveIdNone},
        {"06082a8648ce3d030100", kCLCurveIdNone},
        {"06082a8648ce3d0301", kCLCurveIdNone},
        {"", kCLCurveIdNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oid);
        const Bytes oid = FromHex(c.oid);
        int32_t id = 0;
        CLByteString fieldType = {};
        // The lookup returns 0 when found and 1 when not.
        EXPECT_EQ(c.id == kCLCurveIdNone ? 1 : 0, CLCurveIdFromOID({oid.data(), uint32_t(oid.size())}, &id, &fieldType));
        // Checked for misses too: the call must then store kCLCurveIdNone.
        EXPECT_EQ(c.id, id);
        if (c.id == kCLCurveIdNone) continue;
        EXPECT_EQ("2a8648ce3d0100", ToHex(fieldType.bytes, fieldType.length));
        CLByteString back = {};
        ASSERT_EQ(kCLOk, CLCurveOIDFromId(&back, c.id));
        EXPECT_EQ(c.oid, ToHex(back.bytes, back.length));
        // CLCurveOIDFromId hands over allocated bytes, which the caller frees; the cast is needed
        // because CLByteString holds a const pointer.
        CryptoGlueFree(const_cast<uint8_t*>(back.bytes));
    }
    // Identifiers without an object identifier.
    for (int32_t id : {4095, 4127, 4145, 4146, 4150, 4151}) {
        CLByteString oid = {};
        EXPECT_EQ(1, CLCurveOIDFromId(&oid, id)) << id;
    }
}

// The built-in records hold the published parameters (OpenSSL carries the
// same values): field, coefficients, base point, order and cofactor.
TEST_F(CLECParamsTest, RecordsMatchPublishedCurves) {
    const struct {
        int32_t id;
        const char* name;
    } curves[] = {{4096, "c2pnb163v1"}, {4099, "c2pnb176v1"}, {4115, "c2tnb431r1"}, {4116, "prime192v1"},
                  {4119, "prime239v1"}, {4122, "prime256v1"}, {4123, "secp224r1"},  {4124, "secp384r1"},
                  {4125, "secp521r1"},  {4126, "sect163k1"},  {4144, "sect571r1"}};
    BN_CTX* bn = BN_CTX_new();
    for (const auto& c : curves) {
        SCOPED_TRACE(c.name);
        CLCurveRecord r = {};
        ASSERT_EQ(0, CLCurveRecordById(c.id, &r));
        EC_GROUP* g = EC_GROUP_new_by_curve_name(OBJ_sn2nid(c.name));
        ASSERT_NE(nullptr, g);
        BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new();
        EC_GROUP_get_curve(g, p, a, b, bn);
        // Compares as numbers, so a record may pad its strings with leading zeros that OpenSSL's
        // values lack.
        auto same = [](const BIGNUM* x, const CLByteString& s) {
            BIGNUM* y = BN_bin2bn(s.bytes, int(s.length), nullptr);
            const bool equal = BN_cmp(x, y) == 0;
            BN_free(y);
            return equal;
        };
        EXPECT_TRUE(same(p, r.field));
        EXPECT_TRUE(same(a, r.a));
        EXPECT_TRUE(same(b, r.b));
        // The get0 functions lend pointers owned by the group, so unlike p, a and b these are not
        // freed below.
        EXPECT_TRUE(same(EC_GROUP_get0_order(g), r.order));
        EXPECT_TRUE(same(EC_GROUP_get0_cofactor(g), r.cofactor));
        EXPECT_EQ(uint32_t(EC_GROUP_get_degree(g)), r.fieldBits);
        // 521 bits give 66 bytes per coordinate and a base point of 133 bytes.
        const uint32_t L = (r.fieldBits + 7) / 8;
        ASSERT_EQ(2 * L + 1, r.base.length);
        EC_POINT* base = EC_POINT_new(g);
        // OpenSSL rejects a point that is not on the curve, so decoding already tests the
        // coordinates before the comparison with the generator.
        ASSERT_EQ(1, EC_POINT_oct2point(g, base, r.base.bytes, r.base.length, bn));
        EXPECT_EQ(0, EC_POINT_cmp(g, base, EC_GROUP_get0_generator(g), bn));
        // Identifiers 4116 to 4125 are the prime curves and expect 0; those on either side are
        // binary and expect 2.
        EXPECT_EQ(c.id < 4116 || c.id >= 4126 ? 2u : 0u, r.fieldType);
        EXPECT_EQ(c.id <= 4122 ? 1u : 0u, r.x962);
        EC_POINT_free(base);
        BN_free(p);
        BN_free(a);
        BN_free(b);
        EC_GROUP_free(g);
    }
    BN_CTX_free(bn);
}

TEST_F(CLECParamsTest, InfoTypeOnAContext) {
    CLCurveRecord record = {};
    // Identifiers the library has no record for (the c2onb curves, the
    // fixed points 4146 to 4150), and no record at all.
    const struct {
        int32_t id;
        CLStatus expected;
    } refused[] = {{4103, kCLErrNotFound}, {4104, kCLErrNotFound}, {4109, kCLErrNotFound},
                   {4110, kCLErrNotFound}, {4146, kCLErrNotFound}, {4147, kCLErrNotFound},
                   {4148, kCLErrNotFound}, {4149, kCLErrNotFound}, {4150, kCLErrNotFound}};
    for (const auto& c : refused) {
        ASSERT_EQ(kCLOk, CLContextCreate(&context_));
        // On input fieldType carries the curve identifier. It is set anew in each pass because the
        // lookup below is handed the same record.
        record.fieldType = uint32_t(c.id);
        EXPECT_EQ(c.expected, CLContextSetInfo(context_, CLChooseECParams, &record)) << c.id;
        // Expects the direct lookup to fail as well: the inner comparison must be false, that is
        // 0.
        EXPECT_EQ(0, CLCurveRecordById(c.id, &record) == 0) << c.id;
        CLContextDestroy(&context_);
    }
    ASSERT_EQ(kCLOk, CLContextCreate(&context_));
    // A missing record is an error of its own, distinct from an unknown identifier.
    EXPECT_EQ(kCLErrBadData, CLContextSetInfo(context_, CLChooseECParams, nullptr));
    CLContextDestroy(&context_);

    // A named prime curve gets the operations; a second info type is refused.
    ASSERT_EQ(kCLOk, CLContextCreate(&context_));
    // Cleared so that nothing from the lookups above counts as an explicit parameter.
    record = {};
    record.fieldType = kCLCurvePrime256v1;
    ASSERT_EQ(kCLOk, CLContextSetInfo(context_, CLChooseECParams, &record));
    void* data = nullptr;
    ASSERT_EQ(kCLOk, CLInfoListFind(&context_->infos, &data, &CLInfoECParams));
    const auto* params = static_cast<const CLECParams*>(data);
    EXPECT_EQ(kCLCurvePrime256v1, params->curveId);
    EXPECT_EQ(&CLPrimeCurveOpsTable, params->ops);
    EXPECT_NE(nullptr, params->scalarMultiply);
    EXPECT_EQ(256u, params->curve.fieldBits);
    EXPECT_NE(nullptr, context_->engine);
    EXPECT_EQ(kCLErrInfoNotAdmitted, CLContextSetInfo(context_, CLChooseECParams, &record));
    EXPECT_EQ(kCLErrCannotCompute, CLInfoECParams.ops->get(&data, context_));
    CLContextDestroy(&context_);

    // An explicit binary curve: strings copied, no operations.
    const Bytes field = FromHex("0800000000000000000000000000000000000000c9");
    const Bytes a = FromHex("01");
    // An explicit record carries a field kind in fieldType where the named case had an identifier,
    // so the curve must come out as kCLCurveIdNone. The coefficient b is left empty on purpose to
    // see an empty string through the copy.
    record = {1, kCLFieldPolynomialBasis, {field.data(), uint32_t(field.size())}, {a.data(), 1}, {nullptr, 0}, {}, {}, {}, 0, 163};
    ASSERT_EQ(kCLOk, CLContextCreate(&context_));
    ASSERT_EQ(kCLOk, CLContextSetInfo(context_, CLChooseECParams, &record));
    // Looked up again because the earlier params pointed into a context that has been destroyed.
    ASSERT_EQ(kCLOk, CLInfoListFind(&context_->infos, &data, &CLInfoECParams));
    params = static_cast<const CLECParams*>(data);
    EXPECT_EQ(kCLCurveIdNone, params->curveId);
    EXPECT_EQ(nullptr, params->ops);
    EXPECT_EQ(nullptr, params->scalarMultiply);
    // A different address proves a copy, so the caller's buffers need not outlive the call.
    EXPECT_NE(field.data(), params->curve.field.bytes);
    EXPECT_EQ(ToHex(field), ToHex(params->curve.field.bytes, params->curve.field.length));
    EXPECT_EQ(0u, params->curve.b.length);
}

}  // namespace
