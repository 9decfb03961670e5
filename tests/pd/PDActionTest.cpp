// Actions through the PDModel table: making GoTo, GoToR and URI actions,
// validity, type, destination and file specification, with errors
// converted unless the strict-error switch is on; an annotation's action or
// destination; the walk over "Next" chains with its loop and depth guards;
// named destinations of go-to actions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "include/PDModel.h"
#include "pd/PDAction.h"
#include "pd/PDDoc.h"
#include "pd/PDGlobals.h"
#include "pd/PDNames.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "text/KEText.h"
#include "tests/pd/PDClientCorpus.h"

namespace {

using pdclient::ClientTry;

// Builds actions, annotations and destinations as Cos objects in a fresh two-page document and
// checks what the action code reads, writes and raises. Calls through the client's function table
// run inside ClientTry, and direct calls that may raise run inside KECatchRaise; both give back
// the error code, with 0 for none. The fixture keeps the document and its Cos document for the
// small factories that the tests build their objects with. Several tests change the same objects
// step by step, so the order of their statements matters.
constexpr KEDoubleRect kMedia{0, 792, 612, 0};

// The text as the bytes of a PDF text string.
std::string PDText(KEText text) {
    int32_t length = 0;
    // The copy belongs to the caller: its bytes go into the string by length, and only then is it
    // freed.
    char* bytes = KETextGetPDTextCopy(text, &length);
    std::string out(bytes, size_t(length));
    KEMemFree(bytes);
    return out;
}

class PDActionTest : public pdclient::PDClientTest {
protected:
    // The base class goes first, because the calls below need its table. Each page is made with
    // the number of the page before it, -1 for the first and 0 for the second, and is released at
    // once.
    void SetUp() override {
        PDClientTest::SetUp();
        ASSERT_EQ(0, ClientTry(t_, [&] {
                      doc_ = PD(t_, PDDocCreate)();
                      for (int i = 0; i < 2; ++i) PD(t_, PDPageRelease)(PD(t_, PDDocCreatePage)(doc_, i - 1, kMedia));
                  }));
        cos_ = doc_->cosDoc;
    }
    // The document is closed through the table, so this has to come before the base class is torn
    // down.
    void TearDown() override {
        EXPECT_EQ(0, ClientTry(t_, [&] { PD(t_, PDDocClose)(doc_); }));
        PDClientTest::TearDown();
    }
    KEAtom Atom(const char* name) {
        return KE_HFT_CALL(t_.core, CoreKEAtomFromStringProc, CoreSel_KEAtomFromString)(name);
    }
    // Indirect by default: a "Next" loop can only be built from references, and the tests store
    // one dictionary in several places.
    CosObj Dict(bool indirect = true) { return CosNewDict(cos_, indirect, 4); }
    CosObj Name(const char* name) { return CosNewNameFromString(cos_, 0, name); }
    // The length is passed on, so a string may contain zero bytes, as the UTF-16 case further down
    // needs.
    CosObj String(const std::string& s) { return CosNewString(cos_, 0, s.data(), int32_t(s.size())); }
    CosObj Int(int32_t v) { return CosNewInteger(cos_, 0, v); }
    // [0 /XYZ 0 0 0] as an indirect array: the first page, by number.
    CosObj Destination() {
        const CosObj dest = CosNewArray(cos_, 1, 5);
        CosArrayPut(dest, 0, Int(0));
        CosArrayPut(dest, 1, Name("XYZ"));
        for (int32_t i = 2; i < 5; ++i) CosArrayPut(dest, i, Int(0));
        return dest;
    }
    // An action {"S" /GoTo "D" (name)}.
    CosObj GoTo() {
        const CosObj action = Dict();
        CosDictPut(action, kPDAtomS, Name("GoTo"));
        CosDictPut(action, kPDAtomD, String("chapter"));
        return action;
    }

    PDDoc doc_ = nullptr;
    _t_CosDoc* cos_ = nullptr;
};

// Makes one action of each kind, then looks at the dictionaries directly before asking the table
// about them.
TEST_F(PDActionTest, NewActionsHoldTheirTypeDestinationAndURI) {
    const CosObj dest = Destination();
    PDDoc other = nullptr;
    PDAction launch{}, go{}, goR{}, uri{}, map{};
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  other = PD(t_, PDDocCreate)();
                  launch = PD(t_, PDActionNew)(doc_, Atom("Launch"));
                  // The last argument is the document the destination belongs to. The same
                  // document gives GoTo with "D"; a different one gives GoToR.
                  go = PD(t_, PDActionNewGoTo)(doc_, dest, doc_);
                  goR = PD(t_, PDActionNewGoTo)(doc_, dest, other);
                  uri = PD(t_, PDActionNewURI)(doc_, "https://example.org/a b", 0);
                  // The last argument decides on "IsMap": 1 writes it as true, 0 leaves the entry
                  // out.
                  map = PD(t_, PDActionNewURI)(doc_, "https://example.org/map", 1);
              }));
    EXPECT_TRUE(CosObjIsIndirect(launch));
    // "S" is the single entry; no "Type" is written.
    EXPECT_EQ(1, CosDictCount(launch));
    EXPECT_EQ(Atom("Launch"), CosNameValue(CosDictGet(launch, kPDAtomS)));
    EXPECT_EQ(kPDAtomGoTo, CosNameValue(CosDictGet(go, kPDAtomS)));
    EXPECT_TRUE(CosObjEqual(dest, CosDictGet(go, kPDAtomD)));
    // A destination in another document is not written.
    EXPECT_EQ(1, CosDictCount(goR));
    EXPECT_EQ(kPDAtomGoToR, CosNameValue(CosDictGet(goR, kPDAtomS)));
    int32_t length = 0;
    const char* bytes = CosStringValue(CosDictGet(uri, kPDAtomURI), &length);
    EXPECT_EQ("https://example.org/a b", std::string(bytes, size_t(length)));
    EXPECT_FALSE(CosDictKnown(uri, kPDAtomIsMap));
    EXPECT_TRUE(CosBooleanValue(CosDictGet(map, kPDAtomIsMap)));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, ClientTry(t_, [&] { PD(t_, PDActionNewURI)(doc_, nullptr, 0); }));
    // The table's answers on the actions made.
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  EXPECT_EQ(kPDAtomURI, PD(t_, PDActionGetSubtype)(uri));
                  EXPECT_TRUE(PD(t_, PDActionEqual)(go, PD(t_, PDActionFromCosObj)(go)));
                  EXPECT_FALSE(PD(t_, PDActionEqual)(go, goR));
                  EXPECT_TRUE(CosObjEqual(dest, PD(t_, PDActionGetDest)(go)));
                  // Comes after the checks that read this dictionary. The handle kept in the test
                  // then reads as null.
                  PD(t_, PDActionDestroy)(launch);
                  // TearDown closes only the fixture's document, so the second one is closed here.
                  PD(t_, PDDocClose)(other);
              }));
    EXPECT_TRUE(CosObjIsNull(launch));
}

// Runs each kind of object through the validity, subtype and checking entries, then covers reading
// the destination and the file specification.
TEST_F(PDActionTest, ValidityTypeAndDestinationOfEachKindOfObject) {
    const CosObj typeOnly = Dict();
    CosDictPut(typeOnly, kPDAtomType, Name("Action"));
    const CosObj oddType = Dict();
    CosDictPut(oddType, kPDAtomS, Int(5));
    const CosObj noDest = Dict();
    CosDictPut(noDest, kPDAtomS, Name("GoTo"));
    const CosObj array = Destination();
    // The subtype answered when there is none to name, whether or not the object is valid.
    const KEAtom none = KEAtom(-1);
    struct Case {
        const char* what;
        CosObj obj;
        bool valid;
        KEAtom subtype;
    };
    // A dictionary is valid once it has "S", even if that is no name. A bare name, string or array
    // is a destination and counts as GoTo.
    const Case cases[] = {
        {"dictionary without S", typeOnly, false, none},
        {"S that is no name", oddType, true, none},
        {"GoTo without D", noDest, true, kPDAtomGoTo},
        {"name", Name("chapter"), true, kPDAtomGoTo},
        {"string", String("chapter"), true, kPDAtomGoTo},
        {"array", array, true, kPDAtomGoTo},
        {"integer", Int(7), false, none},
        {"null", CosNullObj(), false, none},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, ClientTry(t_, [&] {
                      EXPECT_EQ(c.valid, PD(t_, PDActionIsValid)(c.obj) != 0) << c.what;
                      EXPECT_EQ(c.subtype, PD(t_, PDActionGetSubtype)(c.obj)) << c.what;
                      const CosObj checked = PD(t_, PDActionCheckCosObj)(c.obj);
                      // A valid object comes back unchanged and an invalid one as null. The null
                      // test is needed for the "null" row, where input and result could compare
                      // equal although the object is invalid.
                      EXPECT_EQ(c.valid, CosObjEqual(checked, c.obj) && !CosObjIsNull(checked)) << c.what;
                  }));
        if (!c.valid) {
            // What PDActionCheckCosObj answers with null, PDActionFromCosObj answers with an
            // error.
            EXPECT_EQ(0x2003002E, ClientTry(t_, [&] { PD(t_, PDActionFromCosObj)(c.obj); })) << c.what;
        }
    }
    CosObj dest{};
    // An array is its own destination, while a GoTo dictionary without "D" gives null and no
    // error.
    ASSERT_EQ(0, ClientTry(t_, [&] { dest = PD(t_, PDActionGetDest)(array); }));
    EXPECT_TRUE(CosObjEqual(array, dest));
    ASSERT_EQ(0, ClientTry(t_, [&] { dest = PD(t_, PDActionGetDest)(noDest); }));
    EXPECT_TRUE(CosObjIsNull(dest));
    // An integer is neither: the Cos layer's error, converted unless the
    // strict-error switch is on.
    EXPECT_EQ(0x2003002E, ClientTry(t_, [&] { PD(t_, PDActionGetDest)(Int(7)); }));
    {
        // The switch is on only until the end of this block, so later checks see converted errors
        // again.
        PDStrictErrorsScope strict(1);
        const int32_t code = ClientTry(t_, [&] { PD(t_, PDActionGetDest)(Int(7)); });
        // The Cos layer's own code is not pinned down, only that there is an error and that it is
        // not the converted one.
        EXPECT_NE(0, code);
        EXPECT_NE(0x2003002E, code);
    }
    // The file specification: the Cos layer's error passes unchanged.
    const CosObj remote = Dict();
    CosDictPut(remote, kPDAtomS, Name("GoToR"));
    CosDictPut(remote, kPDAtomF, String("other.pdf"));
    CosObj file{};
    ASSERT_EQ(0, ClientTry(t_, [&] { file = PD(t_, PDActionGetFileSpec)(remote); }));
    EXPECT_EQ(kCosString, CosObjGetType(file));
    // A dictionary without "F" gives null; only an object that is no dictionary, such as the name
    // below, raises.
    ASSERT_EQ(0, ClientTry(t_, [&] { file = PD(t_, PDActionGetFileSpec)(noDest); }));
    EXPECT_TRUE(CosObjIsNull(file));
    const int32_t code = ClientTry(t_, [&] { PD(t_, PDActionGetFileSpec)(Name("chapter")); });
    EXPECT_NE(0, code);
    EXPECT_NE(0x2003002E, code);
}

// Setting one kind must remove the other, so the steps go from action to destination, to both, to
// neither.
TEST_F(PDActionTest, AnAnnotationHoldsEitherAnActionOrADestination) {
    const CosObj annot = Dict();
    // "Rect" is the only entry, and the annotation calls accept the dictionary without a
    // "Subtype".
    CosDictPut(annot, kPDAtomRect, CosNewArray(cos_, 0, 4));
    const CosObj action = GoTo();
    const CosObj dest = Destination();
    CosObj read{};
    ASSERT_EQ(0, ClientTry(t_, [&] {
                  PD(t_, PDAnnotSetActionOrDest)(annot, action);
                  EXPECT_TRUE(CosObjEqual(action, CosDictGet(annot, kPDAtomA)));
                  PD(t_, PDAnnotSetActionOrDest)(annot, dest);
                  read = PD(t_, PDAnnotGetActionOrDest)(annot);
              }));
    EXPECT_TRUE(CosObjEqual(dest, read));
    // Storing the destination took the earlier action out.
    EXPECT_FALSE(CosDictKnown(annot, kPDAtomA));
    // With both present "Dest" is read.
    CosDictPut(annot, kPDAtomA, action);
    ASSERT_EQ(0, ClientTry(t_, [&] { read = PD(t_, PDAnnotGetActionOrDest)(annot); }));
    EXPECT_TRUE(CosObjEqual(dest, read));
    // A null object clears whichever entries are there, here both at once.
    ASSERT_EQ(0, ClientTry(t_, [&] { PD(t_, PDAnnotSetActionOrDest)(annot, CosNullObj()); }));
    EXPECT_FALSE(CosDictKnown(annot, kPDAtomA));
    EXPECT_FALSE(CosDictKnown(annot, kPDAtomDest));
    ASSERT_EQ(0, ClientTry(t_, [&] { read = PD(t_, PDAnnotGetActionOrDest)(annot); }));
    EXPECT_TRUE(CosObjIsNull(read));
    // A value of another kind, and objects that are no annotation.
    EXPECT_EQ(0x2003002E, ClientTry(t_, [&] { PD(t_, PDAnnotSetActionOrDest)(annot, Int(3)); }));
    {
        PDStrictErrorsScope strict(1);
        // Unlike PDActionGetDest with an integer, this gives the same code with the switch on.
        EXPECT_EQ(0x2003002E, ClientTry(t_, [&] { PD(t_, PDAnnotSetActionOrDest)(annot, Int(3)); }));
    }
    EXPECT_EQ(0x20030009, ClientTry(t_, [&] { PD(t_, PDAnnotGetActionOrDest)(Int(3)); }));
    EXPECT_EQ(0x20030009, ClientTry(t_, [&] { PD(t_, PDAnnotSetActionOrDest)(dest, action); }));
    // The direct reader answers null for an object that is no annotation, where the table entry
    // raises.
    EXPECT_TRUE(CosObjIsNull(PDAnnotReadActionOrDest(dest)));
    // The removal that no table entry leads to.
    CosDictPut(annot, kPDAtomDest, dest);
    EXPECT_EQ(0, KECatchRaise([&] { PDAnnotClearActionOrDest(annot); }));
    EXPECT_FALSE(CosDictKnown(annot, kPDAtomDest));
}

// Records the actions a walk visits.
struct Visits {
    std::vector<CosObj> seen;
    // The number of visits after which the callback asks to stop; the default is never reached.
    size_t stopAt = SIZE_MAX;
};

// Records the action before deciding, so the one that stops the walk is in the list too: with
// stopAt 2, the second call stores its action and returns 0.
KEBool16 Visit(PDAction action, void* data) {
    auto* visits = static_cast<Visits*>(data);
    visits->seen.push_back(action);
    return visits->seen.size() == visits->stopAt ? 0 : 1;
}

// The walk returns 1 when it ran to its end and 0 when it was cut short or had nothing it could
// visit.
TEST_F(PDActionTest, AWalkVisitsInPreOrderAndStopsAtLoopsAndLongChains) {
    // A1 -> [A2 A3], A2 -> A1: A1 and A2 are visited, then A1 is met again.
    const CosObj a1 = GoTo(), a2 = GoTo(), a3 = GoTo();
    const CosObj list = CosNewArray(cos_, 0, 2);
    CosArrayPut(list, 0, a2);
    CosArrayPut(list, 1, a3);
    // "Next" holds either an array of actions, as here, or a single action, as in the line below.
    CosDictPut(a1, kPDAtomNext, list);
    CosDictPut(a2, kPDAtomNext, a1);
    Visits loop;
    EXPECT_EQ(0, PDActionWalk(a1, Visit, &loop));
    // Meeting A1 again ends the whole walk, not just that branch: A3 is never reached.
    ASSERT_EQ(2u, loop.seen.size());
    EXPECT_TRUE(CosObjEqual(a1, loop.seen[0]));
    EXPECT_TRUE(CosObjEqual(a2, loop.seen[1]));
    // Without the loop all three, in order.
    CosDictRemove(a2, kPDAtomNext);
    Visits all;
    EXPECT_EQ(1, PDActionWalk(a1, Visit, &all));
    ASSERT_EQ(3u, all.seen.size());
    EXPECT_TRUE(CosObjEqual(a3, all.seen[2]));
    // The callback stops it.
    Visits stopped;
    stopped.stopAt = 2;
    EXPECT_EQ(0, PDActionWalk(a1, Visit, &stopped));
    EXPECT_EQ(2u, stopped.seen.size());

    // Chains of 101 and 102 actions.
    std::vector<CosObj> chain;
    // Links each action to the one before it, giving indexes 0 to 101.
    for (int i = 0; i < 102; ++i) {
        chain.push_back(GoTo());
        if (i > 0) CosDictPut(chain[size_t(i) - 1], kPDAtomNext, chain.back());
    }
    Visits longest;
    // Cutting the last link leaves 0 to 100, which is 101 actions and the longest chain walked to
    // its end.
    CosDictRemove(chain[100], kPDAtomNext);
    EXPECT_EQ(1, PDActionWalk(chain[0], Visit, &longest));
    EXPECT_EQ(101u, longest.seen.size());
    CosDictPut(chain[100], kPDAtomNext, chain[101]);
    Visits tooLong;
    EXPECT_EQ(0, PDActionWalk(chain[0], Visit, &tooLong));
    // With the link back, the same 101 actions are visited, but the result is 0 because the last
    // one is refused.
    EXPECT_EQ(101u, tooLong.seen.size());

    // A bare destination is one visit; an invalid "Next" raises.
    const CosObj dest = Destination();
    Visits bare;
    EXPECT_EQ(1, PDActionWalk(dest, Visit, &bare));
    ASSERT_EQ(1u, bare.seen.size());
    EXPECT_TRUE(CosObjEqual(dest, bare.seen[0]));
    Visits none;
    // A start that is no action gives 0 without an error or a visit, and so does a missing
    // callback.
    EXPECT_EQ(0, PDActionWalk(Int(1), Visit, &none));
    EXPECT_EQ(0, PDActionWalk(a1, nullptr, nullptr));
    EXPECT_TRUE(none.seen.empty());
    // A3 is the third action visited. A bad value inside the chain raises, whereas a bad starting
    // object just returns 0.
    CosDictPut(a3, kPDAtomNext, Int(4));
    Visits bad;
    EXPECT_EQ(0x2003002E, KECatchRaise([&] { PDActionWalk(a1, Visit, &bad); }));
}

// Calls the functions directly, changing the "D" entry of one action again and again to cover each
// form a destination name can take.
TEST_F(PDActionTest, NextNamedDestinationsAndPreloading) {
    const CosObj a = GoTo(), b = GoTo();
    EXPECT_EQ(0, KECatchRaise([&] { PDActionSetNext(a, b); }));
    EXPECT_TRUE(CosObjEqual(b, CosDictGet(a, kPDAtomNext)));
    // A value that is no action is ignored without an error, and the earlier "Next" stays. A name
    // as the first argument does raise, since it has no dictionary to hold the entry.
    EXPECT_EQ(0, KECatchRaise([&] { PDActionSetNext(a, Int(1)); }));
    EXPECT_TRUE(CosObjEqual(b, CosDictGet(a, kPDAtomNext)));
    EXPECT_NE(0, KECatchRaise([&] { PDActionSetNext(Name("chapter"), b); }));

    // One text object serves all the reads, so each must replace what the previous one left.
    KETextPtr text(KETextNew());
    EXPECT_TRUE(PDActionIsNamedGoTo(a));
    PDActionGetNamedDest(a, text.get());
    EXPECT_EQ("chapter", PDText(text.get()));
    // A name, and a UTF-16 string with a zero byte inside.
    CosDictPut(a, kPDAtomD, Name("Intro"));
    PDActionGetNamedDest(a, text.get());
    EXPECT_EQ("Intro", PDText(text.get()));
    // The explicit length 6 is needed, as the literal would otherwise end at its first zero byte.
    // After the mark FE FF come 0041 and 0042, read as "AB".
    CosDictPut(a, kPDAtomD, String(std::string("\xFE\xFF\x00\x41\x00\x42", 6)));
    PDActionGetNamedDest(a, text.get());
    EXPECT_EQ("AB", PDText(text.get()));
    // An array destination, or another action type, names nothing.
    CosDictPut(a, kPDAtomD, Destination());
    EXPECT_FALSE(PDActionIsNamedGoTo(a));
    PDActionGetNamedDest(a, text.get());
    // The text is emptied rather than left at "AB".
    EXPECT_TRUE(KETextIsEmpty(text.get()));
    const CosObj uri = Dict();
    CosDictPut(uri, kPDAtomS, Name("URI"));
    // The "D" entry alone is not enough; the type has to be GoTo.
    CosDictPut(uri, kPDAtomD, Name("Intro"));
    EXPECT_FALSE(PDActionIsNamedGoTo(uri));
    // A bare name is a valid action of subtype GoTo, but it does not count as a named go-to
    // action.
    EXPECT_FALSE(PDActionIsNamedGoTo(Name("Intro")));

    // Preloading reads and changes nothing, also on nested entries.
    const CosObj nested = Dict(false);
    // A direct dictionary inside the second action, which preloading the first can reach through
    // "Next".
    CosDictPut(nested, kPDAtomF, String("x"));
    CosDictPut(b, kPDAtomF, nested);
    EXPECT_EQ(0, KECatchRaise([&] {
                  PDActionPreload(a);
                  PDActionPreload(Destination());
                  PDActionPreload(Int(1));
              }));
    // Still "S", "D" and "Next".
    EXPECT_EQ(3, CosDictCount(a));
}

}  // namespace
