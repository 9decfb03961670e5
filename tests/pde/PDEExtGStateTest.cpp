// ExtGStates from inside: sharing per dictionary and the document map, the
// unshared states with a matrix, the document's cache of written states,
// and the dictionaries of accumulation ("gs" over "gs") and of reset.
#include <gtest/gtest.h>

#include "cos/CosDoc.h"
#include "cos/CosObjCopy.h"
#include "pde/PDECosHelpers.h"
#include "pde/PDEDoc.h"
#include "pde/PDEExtGState.h"
#include "tests/pde/PDECosTestUtil.h"

namespace {

// Adds short builders for ExtGState dictionaries and a view of the document map's size. Acquire
// returns a counted pointer, so how long a test keeps the result decides whether the state stays
// in the map.
class PDEExtGStateTest : public PDECosTest {
protected:
    PDECountedPointer<_t_PDEExtGState> Acquire(CosObj dict, const KEDoubleMatrix* matrix = nullptr) {
        PDECountedPointer<_t_PDEExtGState> state;
        PDEExtGStateAcquireFromCosObj(&state, &dict, matrix);
        return state;
    }
    size_t MapSize() {
        _t_PDEDoc* doc = PDEDocFromCosDoc(a_);
        // The maps may not exist yet, which counts as no entries.
        return doc->maps ? doc->maps->extGStates.size() : 0;
    }
    CosObj Dict(std::initializer_list<std::pair<const char*, CosObj>> entries) {
        // The 1 makes the dictionary indirect, so each call yields a separate object even when the
        // entries are the same.
        const CosObj dict = CosNewDict(a_, 1, 4);
        for (const auto& entry : entries) Put(dict, entry.first, entry.second);
        return dict;
    }
    CosObj R(float v) { return Real(a_, v); }
    CosObj N(const char* name) { return Name(a_, name); }
    CosObj B(bool v) { return CosNewBoolean(a_, 0, v); }
    // The dictionary as key -> value text, for whole-dictionary checks.
    static bool SameEntries(CosObj dict, CosObj expected) { return PDECosObjEqualDeep(dict, expected); }
};

TEST_F(PDEExtGStateTest, SharedPerDictionaryWhileAlive) {
    const CosObj dict = Dict({{"CA", R(0.5f)}});
    PDECountedPointer<_t_PDEExtGState> first = Acquire(dict);
    PDECountedPointer<_t_PDEExtGState> second = Acquire(dict);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(1u, MapSize());
    first.Reset();
    second.Reset();
    // The map does not keep the state: it leaves with the last reference.
    EXPECT_EQ(0u, MapSize());

    // With a matrix: a soft-mask name still shares, a soft-mask dictionary
    // does not.
    const KEDoubleMatrix m = {2, 0, 0, 2, 1, 1};
    const CosObj none = Dict({{"SMask", N("None")}});
    PDECountedPointer<_t_PDEExtGState> shared = Acquire(none, &m);
    // shared is still held, so acquiring without a matrix finds the same state. The temporary's
    // reference ends with this statement.
    EXPECT_EQ(shared.get(), Acquire(none).get());
    KEDoubleMatrix out;
    // A shared state serves callers with different matrices, so it does not keep the one it was
    // acquired with.
    EXPECT_FALSE(shared->GetMatrixInto(&out));
    const CosObj masked = Dict({{"SMask", CosNewDict(a_, 0, 1)}});
    PDECountedPointer<_t_PDEExtGState> own = Acquire(masked, &m);
    EXPECT_NE(own.get(), Acquire(masked).get());
    // Even the same dictionary with the same matrix gives a new state each time, since unshared
    // states are not looked up.
    EXPECT_NE(own.get(), Acquire(masked, &m).get());
    ASSERT_TRUE(own->GetMatrixInto(&out));
    EXPECT_EQ(2.0, out.a);
    // Two separate states match here because the matrices are compared by value.
    EXPECT_TRUE(own->MatrixEquals(*Acquire(masked, &m)));
    EXPECT_FALSE(own->MatrixEquals(*shared));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { own->GetMatrixInto(nullptr); }));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER,
              KECatchRaise([&] { PDECountedPointer<_t_PDEExtGState> s;
                                 PDEExtGStateAcquireFromCosObj(&s, nullptr, nullptr); }));
}

TEST_F(PDEExtGStateTest, ChangingDictionaryLeavesTheMap) {
    const CosObj first = Dict({{"CA", R(0.5f)}});
    PDECountedPointer<_t_PDEExtGState> state = Acquire(first);
    const CosObj other = Dict({{"ca", R(0.5f)}});
    // The state was entered under first. Giving it another dictionary has to remove that entry, or
    // a later lookup of first would find a state that stands for other.
    state->SetCosObj(other, 0);
    // No entry is left behind that would name the state once it is freed.
    EXPECT_EQ(0u, MapSize());
    state.Reset();
    PDECountedPointer<_t_PDEExtGState> again = Acquire(first);
    // Acquiring first again builds a new state for it and enters that in the map.
    EXPECT_TRUE(CosObjEqual(first, again->GetCosObj()));
    EXPECT_EQ(1u, MapSize());
}

TEST_F(PDEExtGStateTest, DocumentCacheFindsEqualDictionaries) {
    _t_PDEDoc* doc = PDEDocFromCosDoc(a_);
    _t_PDEExtGState* first = doc->FindOrAddExtGState(Dict({{"CA", R(0.5f)}, {"BM", N("Multiply")}}));
    // A separate object with the same keys in the opposite order still finds the first state, so
    // the cache goes by content and not by object identity.
    _t_PDEExtGState* second = doc->FindOrAddExtGState(Dict({{"BM", N("Multiply")}, {"CA", R(0.5f)}}));
    _t_PDEExtGState* third = doc->FindOrAddExtGState(Dict({{"CA", R(0.25f)}}));
    EXPECT_EQ(first, second);
    EXPECT_NE(first, third);
    // Three calls leave two entries, because the second call added none.
    EXPECT_EQ(2u, doc->extGStateCache.size());
    // A dictionary that holds itself compares without looping.
    const CosObj self = Dict({{"CA", R(0.5f)}});
    // The "CA" value matches the first entry, but "Me" leads back to the dictionary itself, so the
    // two are not equal.
    Put(self, "Me", self);
    EXPECT_NE(first, doc->FindOrAddExtGState(self));
}

TEST_F(PDEExtGStateTest, AccumulationKeepsWhatTheNewDictionaryLeavesOut) {
    struct Case {
        const char* name;
        CosObj inForce;
        CosObj next;
        CosObj expected;  // null: the merged dictionary is next itself
    };
    // Held in a variable so that one and the same object can be both the state in force and the
    // next dictionary.
    const CosObj same = Dict({{"CA", R(0.2f)}});
    // In "second of a pair wins", BG and BG2 are both in force and only BG2 is carried over,
    // beside the new SA. In "pair set by the new one", UCR2 in the new dictionary keeps the old
    // UCR out, so there is nothing to merge. An OP without op also sets op to the same value.
    const Case cases[] = {
        {"inherits", Dict({{"ca", R(0.3f)}, {"TR", N("Identity")}}), Dict({{"CA", R(0.5f)}}),
         Dict({{"CA", R(0.5f)}, {"ca", R(0.3f)}, {"TR", N("Identity")}})},
        {"stroke overprint for fill", CosNewDict(a_, 1, 1), Dict({{"OP", B(true)}}),
         Dict({{"OP", B(true)}, {"op", B(true)}})},
        {"second of a pair wins", Dict({{"BG", N("F1")}, {"BG2", N("F2")}}), Dict({{"SA", B(true)}}),
         Dict({{"SA", B(true)}, {"BG2", N("F2")}})},
        {"pair set by the new one", Dict({{"UCR", N("F1")}}), Dict({{"UCR2", N("F3")}}), CosNullObj()},
        {"nothing to inherit", Dict({{"CA", R(0.7f)}}), Dict({{"CA", R(0.5f)}}), CosNullObj()},
        {"same dictionary", same, same, CosNullObj()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PDECountedPointer<_t_PDEExtGState> inForce = Acquire(c.inForce);
        const CosObj before = CosObjCopy(c.next, a_, false);
        // Cleared only after the cases and the copy have been built, so that a flag found set
        // below can come from the merge alone.
        a_->SetDirty(false);
        PDECountedPointer<_t_PDEExtGState> merged;
        ASSERT_EQ(0, KECatchRaise([&] { PDEExtGStateCopyToDoc(&merged, inForce.get(), c.next, nullptr); }));
        EXPECT_FALSE(a_->IsDirty());
        // The new dictionary itself is left as it was.
        EXPECT_TRUE(SameEntries(c.next, before));
        if (CosObjIsNull(c.expected)) {
            // With nothing to add, no dictionary is made: the result must be the very same object,
            // not just an equal one.
            EXPECT_TRUE(CosObjEqual(merged->GetCosObj(), c.next));
        } else {
            EXPECT_FALSE(CosObjEqual(merged->GetCosObj(), c.next));
            EXPECT_TRUE(SameEntries(merged->GetCosObj(), c.expected));
        }
    }
    // No state in force: the new dictionary's state.
    const CosObj alone = Dict({{"CA", R(0.5f)}});
    PDECountedPointer<_t_PDEExtGState> merged;
    PDEExtGStateCopyToDoc(&merged, nullptr, alone, nullptr);
    // Without a state in force the call gives the state that Acquire shares for this dictionary.
    EXPECT_EQ(Acquire(alone).get(), merged.get());
}

TEST_F(PDEExtGStateTest, ResetDictionaryPutsBackDefaults) {
    struct Case {
        const char* name;
        CosObj inForce;
        CosObj next;      // null: back to nothing
        CosObj expected;  // null: next's own dictionary
    };
    // A key in force that next leaves out gets its default, and next's own entries win. In "pair
    // back to default", TR is in force and next has only LW, so the result is LW 2 with TR2 set to
    // Default. In "pair of next kept", next has both BG and BG2 and only BG2 is written. An op in
    // force follows next's OP, here true, and not the plain default of false.
    const Case cases[] = {
        {"to nothing", Dict({{"ca", R(0.5f)}, {"BM", N("Multiply")}}), CosNullObj(),
         Dict({{"ca", R(1.0f)}, {"BM", N("Normal")}})},
        {"next sets the same key", Dict({{"ca", R(0.5f)}}), Dict({{"ca", R(0.7f)}}), CosNullObj()},
        {"every default", Dict({{"SA", B(true)}, {"OP", B(true)}, {"op", B(true)}, {"OPM", Int(1)}, {"TK", B(false)},
                               {"HT", N("H")}, {"SM", R(0.1f)}, {"CA", R(0.2f)}, {"ca", R(0.3f)},
                               {"SMask", CosNewDict(a_, 0, 1)}, {"AIS", B(true)}}),
         CosNullObj(),
         Dict({{"SA", B(false)}, {"OP", B(false)}, {"op", B(false)}, {"OPM", Int(0)}, {"TK", B(true)},
               {"HT", N("Default")}, {"SM", R(1.0f)}, {"CA", R(1.0f)}, {"ca", R(1.0f)}, {"SMask", N("None")},
               {"AIS", B(false)}})},
        {"fill overprint follows stroke", Dict({{"op", B(false)}}), Dict({{"OP", B(true)}, {"LW", Int(2)}}),
         Dict({{"OP", B(true)}, {"op", B(true)}, {"LW", Int(2)}})},
        {"pair back to default", Dict({{"TR", N("F")}}), Dict({{"LW", Int(2)}}),
         Dict({{"LW", Int(2)}, {"TR2", N("Default")}})},
        {"pair of next kept", Dict({{"BG", N("F")}, {"CA", R(0.5f)}}), Dict({{"BG", N("G")}, {"BG2", N("H")}}),
         Dict({{"BG2", N("H")}, {"CA", R(1.0f)}})},
        {"nothing to reset", Dict({{"LW", Int(2)}}), Dict({{"LW", Int(3)}}), CosNullObj()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PDECountedPointer<_t_PDEExtGState> inForce = Acquire(c.inForce);
        PDECountedPointer<_t_PDEExtGState> next;
        // For a null dictionary the pointer stays empty, and the null passed on below means going
        // back to no state at all.
        if (!CosObjIsNull(c.next)) next = Acquire(c.next);
        const CosObj before = CosObjIsNull(c.next) ? CosNullObj() : CosObjCopy(c.next, a_, false);
        CosObj result = CosNullObj();
        ASSERT_EQ(0, KECatchRaise([&] { result = PDEExtGStateBuildDict(inForce.get(), next.get(), a_); }));
        if (CosObjIsNull(c.expected)) {
            // When nothing needs resetting, next's own dictionary is returned and no new one is
            // built.
            EXPECT_TRUE(CosObjEqual(result, c.next));
        } else {
            EXPECT_FALSE(CosObjEqual(result, c.next));
            EXPECT_TRUE(SameEntries(result, c.expected));
        }
        // The defaults must go into a new dictionary; next may be shared with other holders and
        // has to keep its entries.
        if (!CosObjIsNull(c.next)) EXPECT_TRUE(SameEntries(c.next, before));
    }
    // Without a state in force the next one's dictionary; with neither,
    // refused.
    PDECountedPointer<_t_PDEExtGState> only = Acquire(Dict({{"CA", R(0.5f)}}));
    EXPECT_TRUE(CosObjEqual(only->GetCosObj(), PDEExtGStateBuildDict(nullptr, only.get(), a_)));
    // With neither state there is no dictionary to return and nothing to reset, so the call
    // raises.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDEExtGStateBuildDict(nullptr, nullptr, a_); }));
}

}  // namespace
