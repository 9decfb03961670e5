// The curves of the SEC 2 binary family in the Gaussian normal basis: every
// coordinate a record holds, taken from the normal basis to the polynomial
// basis of its field, gives the value of the twin record (the same curve in
// the polynomial basis) and the published polynomial-basis value. The basis
// change is built here from the field polynomial and the type T (see
// GaussianNormalBasis.h).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crypto/lib/CLCurve.h"
#include "crypto/lib/CLECPoint.h"
#include "tests/LibraryFixture.h"
#include "tests/crypto/CryptoOracle.h"
#include "tests/crypto/GaussianNormalBasis.h"

namespace {

using gnb::Bn;

// Rows with the same m have to agree on T and poly: BasisFor builds one basis per degree from
// whichever row asks first and reuses it for the others.
struct NormalCurve {
    int32_t id;
    // In each row this is id - 1, so 4127 pairs with 4126.
    int32_t twin;  // the same curve in the polynomial basis
    const char* name;
    int m;
    int T;
    // Highest exponent first, down to the constant term: {163, 7, 6, 3, 0} stands for x^163 + x^7
    // + x^6 + x^3 + 1.
    std::vector<int> poly;  // exponents of the reduction polynomial
    // Normal-basis a, b, Gx, Gy (the coordinate of theta the leading bit),
    // then the published polynomial-basis a, b, Gx, Gy.
    const char* normal[4];
    // Same order as normal, because BasisFor and the tests pair the two arrays by index.
    const char* polynomial[4];
};

// The coefficients 0 and 1 look alike under every rotation: zero is all zero bits, and one is all
// one bits in a normal basis, cut to the degree (163 bits give a leading digit 7, 233 bits a
// leading 1). They therefore cannot help to pin the rotation down; the base points and the b of
// the r curves do that.
const NormalCurve kCurves[] = {
    {4127, 4126, "sect163k1", 163, 4, {163, 7, 6, 3, 0},
     {"7ffffffffffffffffffffffffffffffffffffffff",
      "7ffffffffffffffffffffffffffffffffffffffff",
      "05679b353caa46825fea2d3713ba450da0c2a4541",
      "235b7c6710050689906bac3d9dec76a835591edb2"},
     {"00000000000000000000000000000000000000001",
      "00000000000000000000000000000000000000001",
      "2fe13c0537bbc11acaa07d793de4e6d5e5c94eee8",
      "289070fb05d38ff58321f2e800536d538ccdaa3d9"}},
    {4129, 4128, "sect163r2", 163, 4, {163, 7, 6, 3, 0},
     {"7ffffffffffffffffffffffffffffffffffffffff",
      "6645f3cacf1638e139c6cd13ef61734fbc9e3d9fb",
      "0311103c17167564ace77ccb09c681f886ba54ee8",
      "333ac13c6447f2e67613bf7009daf98c87bb50c7f"},
     {"00000000000000000000000000000000000000001",
      "20a601907b8c953ca1481eb10512f78744a3205fd",
      "3f0eba16286a2d57ea0991168d4994637e8343e36",
      "0d51fbc6c71a0094fa2cdd545b11c5c0c797324f1"}},
    {4131, 4130, "sect233k1", 233, 2, {233, 74, 0},
     {"00000000000000000000000000000000000000000000000000000000000",
      "1ffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "0fde76d9dcd26e643ac26f1aa901aa129784b71fc0722b2d05614d650b3",
      "0643e317633155c9e0447ba8020a3c43177450ee036d633501434cac978"},
     {"00000000000000000000000000000000000000000000000000000000000",
      "00000000000000000000000000000000000000000000000000000000001",
      "17232ba853a7e731af129f22ff4149563a419c26bf50a4c9d6eefad6126",
      "1db537dece819b7f70f555a67c427a8cd9bf18aeb9b56e0c11056fae6a3"}},
    {4133, 4132, "sect233r1", 233, 2, {233, 74, 0},
     {"1ffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "1a003e0962d4f9a8e407c904a9538163adb825212600c7752ad52233279",
      "18b863524b3cdfefb94f2784e0b116faac54404bc9162a363bab84a14c5",
      "04925df77bd8b8ff1a5ff519417822bfedf2bbd752644292c98c7af6e02"},
     {"00000000000000000000000000000000000000000000000000000000001",
      "066647ede6c332c7f8c0923bb58213b333b20e9ce4281fe115f7d8f90ad",
      "0fac9dfcbac8313bb2139f1bb755fef65bc391f8b36f8f8eb7371fd558b",
      "1006a08a41903350678e58528bebf8a0beff867a7ca36716f7e01f81052"}},
    {4135, 4134, "sect283k1", 283, 6, {283, 12, 7, 5, 0},
     {"00000000000000000000000000000000000000000000000000000000000000000000000",
      "7ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "3ab9593f8db09fc188f1d7c4ac9fcc3e57fcd3bdb15024b212c70229de5fcd92eb0ea60",
      "2118c4755e7345cd8f603ef93b98b106fe8854ffeb9a3b304634cc83a0e759f0c2686b1"},
     {"00000000000000000000000000000000000000000000000000000000000000000000000",
      "00000000000000000000000000000000000000000000000000000000000000000000001",
      "503213f78ca44883f1a3b8162f188e553cd265f23c1567a16876913b0c2ac2458492836",
      "1ccda380f1c9e318d90f95d07e5426fe87e45c0e8184698e45962364e34116177dd2259"}},
    {4137, 4136, "sect283r1", 283, 6, {283, 12, 7, 5, 0},
     {"7ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "157261b894739fb5a13503f55f0b3f10c5601166633102201138cc180c0206bdafbc951",
      "749468e464ee468634b21f7f61cb700701817e6bc36a2364cb8906e940948eaa463c35d",
      "62968bd3b489ac5c9b859da68475c315bafcdc4ccd0dc905b70f62446f49c052f49c08c"},
     {"00000000000000000000000000000000000000000000000000000000000000000000001",
      "27b680ac8b8596da5a4af8a19a0303fca97fd7645309fa2a581485af6263e313b79a2f5",
      "5f939258db7dd90e1934f8c70b0dfec2eed25b8557eac9c80e2e198f8cdbecd86b12053",
      "3676854fe24141cb98fe6d4b20d02b4516ff702350eddb0826779c813f0df45be8112f4"}},
    {4139, 4138, "sect409k1", 409, 4, {409, 87, 0},
     {"0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
      "1ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "1b559c7cba2422e3affe13343e808b55e012d726ca0b7e6a63aeafbc1e3a98e10ca0fcf98350c3b7f89a9754a8e1dc0713cec4a",
      "16d8c42052f07e7713e7490eff318ba1abd6fef8a5433c894b24f5c817aeb79852496fbee803a47bc8a203878ebf1c499afd7d6"},
     {"0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
      "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
      "060f05f658f49c1ad3ab1890f7184210efd0987e307c84c27accfb8f9f67cc2c460189eb5aaaa62ee222eb1b35540cfe9023746",
      "1e369050b7c4e42acba1dacbf04299c3460782f918ea427e6325165e9ea10e3da5f6c42e9c55215aa9ca27a5863ec48d8e0286b"}},
    {4141, 4140, "sect409r1", 409, 4, {409, 87, 0},
     {"1ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "124d0651c3d3772f7f5a1fe6e715559e2129bdfa04d52f7b6ac7c532cf0ed06f610072d88ad2fdcc50c6fde72843670f8b3742a",
      "0ceacbc9f475767d8e69f3b5dfab39813685262bcacf22b84c7b6dd981899e7318c96f0761f77c602c016ced7c548de830d708f",
      "199d64ba8f089c6db0e0b61e80bb95934afd0caf2e8be76d1c5e9affc7476df49142691ad30390288aa09bcc59c1573aa3c009a"},
     {"0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
      "021a5c2c8ee9feb5c4b9a753b7b476b7fd6422ef1f3dd674761fa99d6ac27c8a9a197b272822f6cd57a55aa4f50ae317b13545f",
      "15d4860d088ddb3496b0c6064756260441cde4af1771d4db01ffe5b34e59703dc255a868a1180515603aeab60794e54bb7996a7",
      "061b1cfab6be5f32bbfa78324ed106a7636b9c5a7bd198d0158aa4f5488d08f38514f1fdf4b4f40d2181b3681c364ba0273c706"}},
    {4143, 4142, "sect571k1", 571, 10, {571, 10, 5, 2, 0},
     {"00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
      "7ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "04bb2dba418d0db107adae003427e5d7cc139acb465e5934f0bea2ab2f3622bc29b3d5b9aa7a1fdfd5d8be66057c1008e71e484bcd98f22bf8476423767367429ef2ec5bc3ebcf7",
      "44cbb57de20788d2c952d7b56cf39bd3e89b18984bd124e751ceff4369dd8dac6a59e6e745df44d8220ce22aa2c852cfcbbef49ebaa98bd2483e33180e04286feaa253050caff60"},
     {"00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
      "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
      "26eb7a859923fbc82189631f8103fe4ac9ca2970012d5d46024804801841ca44370958493b205e647da304db4ceb08cbbd1ba39494776fb988b47174dca88c7e2945283a01c8972",
      "349dc807f4fbf374f4aeade3bca95314dd58cec9f307a54ffc61efc006d8a2c9d4979c0ac44aea74fbebbb9f772aedcb620b01a7ba7af1b320430c8591984f601cd4c143ef1c7a3"}},
    {4145, 4144, "sect571r1", 571, 10, {571, 10, 5, 2, 0},
     {"7ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "3762d0d47116006179da35688eeaccf591a5cdea75000118d9608c59132d43426101a1dfb3774115f586623f75f00001ce611983c1275fa31f5bc9f4be1a0f467f01ca885c74777",
      "0735e035def5925cc33173eb2a8ce7767522b466d278b650a2916127dfea9d2d361089f0a7a0247a184e1c70d417866e0fe0feb0ff8f2f3f9176418f97d117e624e2015df1662a8",
      "04a36420572616cdf7e606fccadaecfc3b76dab0eb1248dd03fbdfc9cd3242c4726be579855e812de7ec5c500b4576a24628048b6a72d880062eed0dd34b1096d3acbb6b01a4a97"},
     {"00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
      "2f40e7e2221f295de297117b7f3d62f5c6a97ffcb8ceff1cd6ba8ce4a9a18ad84ffabbd8efa59332be7ad6756a66e294afd185a78ff12aa520e4de739baca0c7ffeff7f2955727a",
      "303001d34b856296c16c0d40d3cd7750a93d1d2955fa80aa5f40fc8db7b2abdbde53950f4c0d293cdd711a35b67fb1499ae60038614f1394abfa3b4c850d927e1e7769c8eec2d19",
      "37bf27342da639b6dccfffeb73d69d78c6c27a6009cbbca1980f8533921e8a684423e43bab08a576291af8f461bb2a8b3531d2f0485c19b16e2f1516e23dd3c1a4827af1b8ac15b"}},
};

// Turns the row's name into the suffix of the test name, so a failure reads sect163k1 instead of
// an index. GoogleTest wants these suffixes unique and made of letters, digits and underscores,
// which a new row's name must respect.
std::string Name(const ::testing::TestParamInfo<NormalCurve>& info) { return info.param.name; }
// GoogleTest finds this overload by argument lookup when it prints the parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const NormalCurve& curve, std::ostream* out) { *out << curve.name << " (" << curve.id << ")"; }

// The normal basis of one field, with the rotation that ties its normal
// element down: the element found is one of m conjugates, and exactly one
// rotation may map every published value of the field's curves.
struct FieldBasis {
    // Doubles as the mark that the entry was already built, see BasisFor.
    std::unique_ptr<gnb::NormalBasis> basis;
    // Stays -1 unless exactly one rotation survives, so it may be used only after rotations was
    // checked to be 1.
    int shift = -1;
    // Zero also when no normal element was found, since the search then ends before any rotation
    // is tried.
    size_t rotations = 0;  // how many rotations map all the values
};

// Compares numbers, so leading zero bytes make no difference; the length of a record's strings has
// to be checked separately.
bool Same(const BIGNUM* a, const BIGNUM* b) { return BN_cmp(a, b) == 0; }

// Builds the basis of the curve's field on first use and keeps it for the whole run, as several
// tests and both curves of a degree share it. The rotation is found by elimination: all m
// candidates start in a set, and each published value of each curve over this field strikes out
// those that map it wrongly. The returned reference stays valid because std::map never moves its
// entries.
FieldBasis& BasisFor(const NormalCurve& curve) {
    static std::map<int, FieldBasis> cache;
    // The first lookup of a degree creates an entry with a null basis, which is what lets the code
    // below run once.
    FieldBasis& field = cache[curve.m];
    if (field.basis) return field;
    field.basis = std::make_unique<gnb::NormalBasis>(curve.m, curve.T, curve.poly);
    // On failure the entry stays cached with rotations at 0, so later calls return at once and the
    // test's assertion on the count reports it.
    if (!field.basis->FindNormalElement(uint64_t(curve.m))) return field;
    std::set<int> shifts;
    // Candidates 0 to m - 1, one for each conjugate the search could have landed on.
    for (int s = 0; s < curve.m; ++s) shifts.insert(s);
    // Takes in the other curve of the same degree as well: for m = 163, sect163k1 and sect163r2
    // together give eight values that a single rotation must satisfy.
    for (const NormalCurve& other : kCurves) {
        if (other.m != curve.m) continue;
        for (int v = 0; v < 4; ++v) {
            // Decoded once per value, outside the rotation loop, because the coordinates do not
            // depend on the rotation.
            const gnb::Coords coords = field.basis->FromLeadingBitFirst(gnb::BnFromHex(other.normal[v]).get());
            const Bn expected = gnb::BnFromHex(other.polynomial[v]);
            // No increment in the loop head: erase invalidates the iterator it is given and
            // returns the next one, so the body moves on in either case.
            for (auto it = shifts.begin(); it != shifts.end();)
                it = Same(field.basis->ToPolynomial(coords, *it).get(), expected.get()) ? std::next(it)
                                                                                        : shifts.erase(it);
        }
    }
    // Recorded even when it is not 1, so the failing assertion shows whether no rotation fitted or
    // several did.
    field.rotations = shifts.size();
    if (shifts.size() == 1) field.shift = *shifts.begin();
    return field;
}

Bn FromString(const CLByteString& s) { return gnb::BnFromBytes(s.bytes, s.length); }

// Each instance covers one row of kCurves. Only the info type test creates a context; for the
// others context_ is still null at teardown.
class CLCurveNormalBasisTest : public LibraryTest, public ::testing::WithParamInterface<NormalCurve> {
protected:
    void TearDown() override {
        // Done here and not at the end of the test, because a failed ASSERT leaves the test body
        // early and would skip it.
        CLContextDestroy(&context_);
        LibraryTest::TearDown();
    }
    CLContext* context_ = nullptr;
};

// The record's layout: field degree in place of a polynomial, strings of the
// field element length, order and cofactor shared with the twin.
TEST_P(CLCurveNormalBasisTest, RecordHoldsTheNormalBasisParameters) {
    const NormalCurve& c = GetParam();
    CLCurveRecord r = {}, twin = {};
    ASSERT_EQ(0, CLCurveRecordById(c.id, &r));
    ASSERT_EQ(0, CLCurveRecordById(c.twin, &twin));
    // Bytes per field element, rounded up: 163 bits take 170 / 8 = 21 bytes, 571 bits take 578 / 8
    // = 72.
    const uint32_t L = uint32_t(c.m + 7) / 8;
    EXPECT_EQ(1u, r.kind);
    EXPECT_EQ(kCLFieldNormalBasis, r.fieldType);
    EXPECT_EQ(0u, r.x962);
    EXPECT_EQ(uint32_t(c.m), r.fieldBits);
    // The degree as four bytes, highest first: m = 571 is 0x23b and gives 00 00 02 3b. The two
    // upper bytes can be constant because the degrees here fit in 16 bits.
    const uint8_t degree[4] = {0, 0, uint8_t(c.m >> 8), uint8_t(c.m)};
    EXPECT_EQ(ToHex(degree, 4), ToHex(r.field.bytes, r.field.length));
    EXPECT_EQ(L, r.a.length);
    EXPECT_EQ(L, r.b.length);
    // One form byte, then x and y of L bytes each, so 2 * 21 + 1 = 43 bytes for m = 163. This is
    // an ASSERT because the code below indexes the string by that layout.
    ASSERT_EQ(2 * L + 1, r.base.length);
    EXPECT_EQ(0x04, r.base.bytes[0]);
    // Compares addresses, not contents: both records must point at the same stored order, and
    // likewise at the same cofactor below.
    EXPECT_EQ(twin.order.bytes, r.order.bytes);
    EXPECT_EQ(twin.order.length, r.order.length);
    EXPECT_EQ(twin.cofactor.bytes, r.cofactor.bytes);
    EXPECT_EQ(twin.cofactor.length, r.cofactor.length);
    // Guards the table as well as the library: a wrong twin id in a row would show up here.
    EXPECT_EQ(kCLFieldPolynomialBasis, twin.fieldType);
    EXPECT_EQ(twin.fieldBits, r.fieldBits);
    // The coordinates are the published normal-basis values.
    const CLByteString values[4] = {r.a, r.b, {r.base.bytes + 1, L}, {r.base.bytes + 1 + L, L}};
    for (int v = 0; v < 4; ++v)
        EXPECT_TRUE(Same(gnb::BnFromHex(c.normal[v]).get(), FromString(values[v]).get())) << v;
    // No object identifier names the normal-basis form.
    CLByteString oid = {};
    EXPECT_EQ(1, CLCurveOIDFromId(&oid, c.id));
}

// The mapped value is held against two sources, the twin record and the published string in this
// file. A mistake that reached both built-in records alike would pass the first comparison but not
// the second.
TEST_P(CLCurveNormalBasisTest, ValuesMapToThePolynomialBasisTwin) {
    const NormalCurve& c = GetParam();
    FieldBasis& field = BasisFor(c);
    ASSERT_TRUE(field.basis->Exists());
    // Zero means that some value fits no rotation or no normal element was found; more than one
    // would mean that the values do not settle the choice. In both cases field.shift is -1 and
    // must not reach ToPolynomial.
    ASSERT_EQ(1u, field.rotations) << "rotations of the normal element that map the published values";
    CLCurveRecord r = {}, twin = {};
    ASSERT_EQ(0, CLCurveRecordById(c.id, &r));
    ASSERT_EQ(0, CLCurveRecordById(c.twin, &twin));
    const uint32_t L = (r.fieldBits + 7) / 8;
    // Both lengths are asserted before either base string is sliced, so a short record fails the
    // test instead of being read past its end.
    ASSERT_EQ(2 * L + 1, r.base.length);
    ASSERT_EQ(2 * L + 1, twin.base.length);
    const CLByteString normal[4] = {r.a, r.b, {r.base.bytes + 1, L}, {r.base.bytes + 1 + L, L}};
    const CLByteString polynomial[4] = {twin.a, twin.b, {twin.base.bytes + 1, L}, {twin.base.bytes + 1 + L, L}};
    const char* const names[4] = {"a", "b", "Gx", "Gy"};
    for (int v = 0; v < 4; ++v) {
        // Adds the coordinate's name to the messages of both expectations in this pass.
        SCOPED_TRACE(names[v]);
        // The path of one value: record bytes to a number, the number to normal-basis coordinates
        // with the leading bit first, and those to the polynomial basis under the field's one
        // rotation.
        const Bn mapped = field.basis->ToPolynomial(field.basis->FromLeadingBitFirst(FromString(normal[v]).get()), field.shift);
        EXPECT_TRUE(Same(FromString(polynomial[v]).get(), mapped.get()));
        EXPECT_TRUE(Same(gnb::BnFromHex(c.polynomial[v]).get(), mapped.get()));
    }
}

// Attached to a context, a normal-basis curve keeps its strings and gets no
// operations: the library has no binary-field arithmetic.
TEST_P(CLCurveNormalBasisTest, InfoTypeCopiesTheRecordWithoutOperations) {
    const NormalCurve& c = GetParam();
    CLCurveRecord builtIn = {};
    ASSERT_EQ(0, CLCurveRecordById(c.id, &builtIn));
    CLCurveRecord record = {};
    // A caller asks for a built-in curve by putting its identifier in fieldType and leaving the
    // rest zero; the info type must then supply the whole record.
    record.fieldType = uint32_t(c.id);
    ASSERT_EQ(kCLOk, CLContextCreate(&context_));
    ASSERT_EQ(kCLOk, CLContextSetInfo(context_, CLChooseECParams, &record));
    void* data = nullptr;
    ASSERT_EQ(kCLOk, CLInfoListFind(&context_->infos, &data, &CLInfoECParams));
    const auto* params = static_cast<const CLECParams*>(data);
    EXPECT_EQ(c.id, params->curveId);
    EXPECT_EQ(nullptr, params->ops);
    EXPECT_EQ(nullptr, params->scalarMultiply);
    EXPECT_EQ(kCLFieldNormalBasis, params->curve.fieldType);
    EXPECT_EQ(uint32_t(c.m), params->curve.fieldBits);
    // Pointers to members let one loop check all six strings of the record.
    const CLByteString CLCurveRecord::* const strings[] = {&CLCurveRecord::field, &CLCurveRecord::a,
                                                           &CLCurveRecord::b,     &CLCurveRecord::base,
                                                           &CLCurveRecord::order, &CLCurveRecord::cofactor};
    for (auto member : strings) {
        const CLByteString& copy = params->curve.*member;
        const CLByteString& original = builtIn.*member;
        // The addresses must differ while the bytes agree, which shows that the context holds its
        // own copy and not a view of the built-in table.
        EXPECT_NE(original.bytes, copy.bytes);
        EXPECT_EQ(ToHex(original.bytes, original.length), ToHex(copy.bytes, copy.length));
    }
}

// Ten rows times three parameterized tests give 30 test instances, each ending in the curve's
// name.
INSTANTIATE_TEST_SUITE_P(NormalBasisTwins, CLCurveNormalBasisTest, ::testing::ValuesIn(kCurves), Name);

// The machinery of the test itself: the basis change is a field isomorphism
// (it keeps products and maps the all-ones element to 1), for every field
// and every rotation, and type-T bases that cannot exist are refused.
TEST(GaussianNormalBasisTest, BasisChangeKeepsProducts) {
    // Two curves share each degree, so the ten rows come down to five fields, each tested once.
    std::set<int> done;
    // The fixed seed makes the vectors and rotations the same in every run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    for (const NormalCurve& c : kCurves) {
        if (!done.insert(c.m).second) continue;
        SCOPED_TRACE(c.m);
        // Takes only the basis from the shared cache and not the rotation found there. The checks
        // below must hold for any rotation, so they tell an error in the basis change apart from a
        // wrong curve value.
        const gnb::NormalBasis& basis = *BasisFor(c).basis;
        ASSERT_TRUE(basis.Exists());
        // A polynomial of degree m has m + 1 coefficients. An empty one fails too, as size() - 1
        // then wraps to a huge number, and the assertion has to come before the leading
        // coefficient is read below.
        ASSERT_EQ(size_t(c.m), basis.MinimalPolynomial().size() - 1);
        EXPECT_EQ(1, basis.MinimalPolynomial()[size_t(c.m)]);
        // The sum of all conjugates of a normal element is its trace, which is 1 in a binary
        // field. Rotating a vector of ones changes nothing, so testing shift 0 is enough.
        const gnb::Coords ones(size_t(c.m), 1);
        EXPECT_TRUE(BN_is_one(basis.ToPolynomial(ones, 0).get()));
        for (int trial = 0; trial < 2; ++trial) {
            gnb::Coords a(size_t(c.m)), b(size_t(c.m));
            for (auto& bit : a) bit = uint8_t(rng() & 1);
            for (auto& bit : b) bit = uint8_t(rng() & 1);
            const int shift = int(rng() % uint32_t(c.m));
            // Multiplies first and maps afterwards; the next line maps first and multiplies in the
            // polynomial basis. All three conversions need the same shift, because another
            // rotation is a different isomorphism and the two sides would no longer match.
            const Bn product = basis.ToPolynomial(basis.Multiply(a, b), shift);
            const Bn expected = basis.Mul(basis.ToPolynomial(a, shift).get(), basis.ToPolynomial(b, shift).get());
            EXPECT_TRUE(Same(expected.get(), product.get())) << "shift " << shift;
        }
    }
    // p = mT + 1 not prime, or T odd.
    EXPECT_FALSE(gnb::NormalBasis(163, 2, {163, 7, 6, 3, 0}).Exists());
    // Here mT + 1 = 700, which is even, as it must be when both m and T are odd; the case above
    // gives 327 = 3 * 109.
    EXPECT_FALSE(gnb::NormalBasis(233, 3, {233, 74, 0}).Exists());
}

}  // namespace
