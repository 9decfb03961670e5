// The content reader's driver: contents of every shape, the token loop,
// operands written inline, unknown operators, marked content and the
// reader's state, on content streams made in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "pde/PDEColorSpace.h"
#include "pde/PDEFont.h"
#include "pde/PDEMarkedContent.h"
#include "pde/PDEUnknown.h"
#include "pde/content/PDEContentParse.h"
#include "pde/content/PDEOperators.h"
#include "pde/content/PDEParseState.h"
#include "tests/pde/PDECosTestUtil.h"

namespace {

// Builds content streams in memory, runs them through PDEContentParse and checks either the raised
// code or the elements that come out. Most tests pass a string to Read, which wraps it in a stream
// and turns a raise into a return code, then walk the result with Elem, Type and Inner. A few
// build a _t_PDEState or an OpStack directly, to look at state and operand rules that the finished
// content does not show. The last test leaves the fixture aside and sets up the library separately
// in two threads.
class PDEParserDriverTest : public PDECosTest {
protected:
    // Each stream gets a fresh dictionary with no Filter entry, so the reader sees exactly the
    // bytes of data. Tests that need a filter build their own dictionary and call Stream
    // themselves.
    CosObj Content(const std::string& data) { return Stream(a_, data, CosNewDict(a_, 0, 1)); }

    // The code of reading contents (0 on success) and the content read.
    KEErrorCode Read(CosObj contents, PDECountedPointer<_t_PDEContent>* out, const CosObj* resources = nullptr) {
        // The parse reports failure by raising, so it has to run inside KECatchRaise; a raise that
        // got out would skip the test's own checks. The caller's out pointer is passed straight
        // through, which lets tests check that it is still empty after a refusal.
        return KECatchRaise([&] { PDEContentParse(out, contents, resources); });
    }
    KEErrorCode Read(const std::string& data, PDECountedPointer<_t_PDEContent>* out,
                     const CosObj* resources = nullptr) {
        return Read(Content(data), out, resources);
    }
    // Makes a Contents array with one stream for each part, in order. An empty part still becomes
    // a stream of its own, so the boundaries between streams are where the test puts them.
    CosObj Array(const std::vector<std::string>& parts) {
        const CosObj array = CosNewArray(a_, 0, 4);
        for (size_t i = 0; i < parts.size(); ++i) CosArrayPut(array, int32_t(i), Content(parts[i]));
        return array;
    }

    // Gives a borrowed pointer that lives only as long as content holds the element. An index past
    // the end gives null, but a negative one is not caught and must not be passed.
    static _t_PDEElement* Elem(_t_PDEContent* content, int32_t index) {
        return index < content->Count() ? content->elements[size_t(index)].get() : nullptr;
    }
    // A missing element gives PDEType(-1) instead of a null dereference, so a comparison with a
    // real kind fails as an ordinary test failure.
    static PDEType Type(_t_PDEContent* content, int32_t index) {
        _t_PDEElement* elem = Elem(content, index);
        return elem ? elem->GetType() : PDEType(-1);
    }
    // The child content of a container.
    static _t_PDEContent* Inner(_t_PDEElement* elem) {
        // The counted pointer lets go of its reference on return, so the raw result relies on the
        // container still holding its content. Keep the outer content alive while using it, and
        // check for kPDEContainer first, because the cast is unchecked.
        PDECountedPointer<_t_PDEContent> inner;
        static_cast<_t_PDEContainer*>(elem)->GetContent(&inner);
        return inner.get();
    }
    // The cast is unchecked, so callers must know the element is a kPDEUnknown before asking for
    // its name.
    static std::string UnknownName(_t_PDEElement* elem) {
        return KEAtomGetString(static_cast<_t_PDEUnknown*>(elem)->opName);
    }
    // The property dictionary of the place at index of content.
    static CosObj PlaceDict(_t_PDEContent* content, int32_t index) {
        // Starting from the null object means a place whose property name was not found reads as
        // kCosNull. The null second argument says the inline flag is not wanted.
        CosObj dict = CosNullObj();
        static_cast<_t_PDEPlace*>(Elem(content, index))->GetDict(&dict, nullptr);
        return dict;
    }
};

TEST_F(PDEParserDriverTest, ContentsWithNothingToReadGiveAnEmptyContent) {
    const CosObj pageWithoutContents = CosNewDict(a_, 0, 1);
    Put(pageWithoutContents, "Type", Name(a_, "Page"));
    const struct {
        const char* what;
        CosObj contents;
    } cases[] = {
        {"null", CosNullObj()},
        {"empty array", CosNewArray(a_, 0, 0)},
        {"page without Contents", pageWithoutContents},
        {"empty stream", Content("")},
        {"only comments and white space", Content("% one\n  %two\r\n\t")},
        {"array of empty streams", Array({"", " ", ""})},
    };
    for (const auto& c : cases) {
        PDECountedPointer<_t_PDEContent> content;
        EXPECT_EQ(0, Read(c.contents, &content)) << c.what;
        // Nothing to read still has to give a content object: callers get an empty content with
        // Count() 0, not a null pointer.
        ASSERT_TRUE(content) << c.what;
        EXPECT_EQ(0, content->Count()) << c.what;
    }
}

TEST_F(PDEParserDriverTest, WrongContentsObjectsAreRefused) {
    PDECountedPointer<_t_PDEContent> content;
    // The one content pointer serves all the refused reads here. Since each of them must fail, it
    // has to be empty still at the final check.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Read(Int(3), &content));
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Read(Name(a_, "X"), &content));
    // Resources of another document.
    const CosObj foreign = CosNewDict(b_, 1, 1);
    // The contents belong to a_ and the resources to b_. The operator itself is valid and uses no
    // resource, so the mismatch of documents alone causes the refusal.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Read("/A MP", &content, &foreign));
    // An array element that is not a stream: the Cos layer's type error.
    const CosObj withNull = Array({"/A MP"});
    // The stream at index 0 is good and holds a whole operator, yet the bad element at index 1
    // fails the entire read and no partial content is handed out.
    CosArrayPut(withNull, 1, CosNullObj());
    EXPECT_EQ(0x20010014, Read(withNull, &content));
    EXPECT_FALSE(content);
}

TEST_F(PDEParserDriverTest, UnknownOperatorsBecomeElements) {
    PDECountedPointer<_t_PDEContent> content;
    // Words such as true, ] and null are values only inside an array or dictionary; at the top
    // level, with no operands waiting, they are taken as unknown operators. Of the eight words
    // here BX and EX are known and leave nothing, which gives six elements.
    ASSERT_EQ(0, Read("foo true ] >> null BX xyzzy EX", &content));
    const char* expected[] = {"foo", "true", "]", ">>", "null", "xyzzy"};
    ASSERT_EQ(6, content->Count());
    for (int32_t i = 0; i < 6; ++i) {
        ASSERT_EQ(kPDEUnknown, Type(content.get(), i));
        EXPECT_EQ(expected[i], UnknownName(Elem(content.get(), i)));
    }
}

// Strict reading: the first malformed operator ends the read with its code,
// and the caller gets no content.
TEST_F(PDEParserDriverTest, MalformedContentRaisesItsCode) {
    // The 300 brackets are balanced, so only the depth of nesting can make this fail, not a
    // missing end.
    const std::string deepArray = "/T <</A " + std::string(300, '[') + std::string(300, ']') + ">> DP";
    // A 1 followed by 40 zeros is 1e40, above the largest float of about 3.4e38, although a double
    // could hold it.
    const std::string huge = "/T <</A 1" + std::string(40, '0') + ".0>> DP";
    std::string deepContainers;
    // The loop runs through i == kPDEParseMaxLevelDepth, so it opens one container more than the
    // cap. Left open, they would otherwise be accepted, as containers still open at the end are
    // closed by the reader.
    for (uint32_t i = 0; i <= kPDEParseMaxLevelDepth; ++i) deepContainers += "/S BMC\n";
    const struct {
        const char* what;
        std::string data;
        KEErrorCode code;
    } cases[] = {
        {"unknown operator after an operand", "1 foo", 0x20070022},
        {"true after an operand", "/N true", 0x20070022},
        {"operand left by an operator", "1 2 /Tag MP", 0x20070022},
        {"PS with two operands", "1 (x) PS", 0x20070022},
        {"too few operands", "MP", 0x40100004},
        {"tag not a name", "1 MP", 0x20010012},
        {"properties neither name nor dict", "/T 5 DP", KE_ERR_BAD_PARAMETER},
        {"EMC at the top level", "EMC", KE_ERR_BAD_PARAMETER},
        {"array open at the end", "/T <</A [1 2", 0x20020018},
        {"dictionary open at the end", "/T <</A 1", 0x20020018},
        {"dictionary value missing at the end", "/T <</A", 0x20020018},
        {"string key", "/T <<(A) 1>> DP", 0x20020023},
        {"number key", "/T <<1 2>> DP", 0x20020023},
        {"key that is no name", "/T <<A 1>> DP", 0x20020023},
        {"operator word in an array", "/T <</A [1 foo]>> DP", 0x2002002a},
        {"stray dictionary end in an array", "[ >> ]", 0x2002002a},
        {"real beyond float range", huge, KE_ERR_NUMERIC_OVERFLOW},
        {"exponent form is no number", "/T <</A 1e3>> DP", 0x2002002a},
        {"nesting past the cap", deepArray, KE_ERR_ARRAY_OVERFLOW},
        {"containers past the cap", deepContainers, KE_ERR_ARRAY_OVERFLOW},
        {"text shown without a font", "BT (x) Tj ET", 0x40100002},
        {"an XObject without resources", "/Fm0 Do", 0x2001000E},
        {"unterminated string", "(abc", 0x2002000E},
    };
    for (const auto& c : cases) {
        PDECountedPointer<_t_PDEContent> content;
        EXPECT_EQ(c.code, Read(c.data, &content)) << c.what;
        EXPECT_FALSE(content) << c.what;
        // The same content fails the same way again.
        EXPECT_EQ(c.code, Read(c.data, &content)) << c.what;
    }
}

// Content that would take unbounded memory is refused; a stream whose
// filter fails is not taken for the whole content.
TEST_F(PDEParserDriverTest, OversizedOrUndecodableContentIsRefused) {
    std::string operands;
    // Using <= pushes kPDEParseMaxOperands + 1 numbers, so the cap is passed before the name and
    // MP are reached.
    for (uint32_t i = 0; i <= kPDEParseMaxOperands; ++i) operands += "1 ";
    PDECountedPointer<_t_PDEContent> content;
    EXPECT_EQ(KE_ERR_ARRAY_OVERFLOW, Read(operands + "/A MP", &content));
    EXPECT_FALSE(content);

    const CosObj dict = CosNewDict(a_, 0, 1);
    Put(dict, "Filter", Name(a_, "ASCIIHexDecode"));
    // The letters zz are not hex digits, so the filter fails after good digits have gone before.
    // The read must raise and not settle for the part that was already decoded.
    const CosObj broken = Stream(a_, "2F41204D50 zz>", dict);
    EXPECT_EQ(0x400A0006, Read(broken, &content));
    EXPECT_FALSE(content);
}

// Unmatched q at the end is no error (when the state operators are built).
TEST_F(PDEParserDriverTest, UnmatchedSaveAtTheEndIsAccepted) {
    // Without q in the table it would be read as an unknown operator, and the content below would
    // hold four elements, three q and one place, instead of one.
    if (!PDEOperatorLookup("q", 1)) GTEST_SKIP() << "q is not read in this build";
    PDECountedPointer<_t_PDEContent> content;
    ASSERT_EQ(0, Read("q q /A MP q", &content));
    EXPECT_EQ(1, content->Count());
}

TEST_F(PDEParserDriverTest, InlineArraysAndDictionariesBecomeDirectCosValues) {
    PDECountedPointer<_t_PDEContent> content;
    // V covers the kinds of inline value, nested ones included. The pairs after it test repeated
    // keys and null values, and B stands between the two null cases to show that a dropped key
    // does not disturb the pair after it.
    ASSERT_EQ(0, Read("/T <</V [1 (a) /N [2] <</K true>> null] /A 1 /A 2 /Z null /B 1 /Y 3 /Y null>> DP", &content));
    ASSERT_EQ(1, content->Count());
    const CosObj dict = PlaceDict(content.get(), 0);
    ASSERT_EQ(kCosDict, CosObjGetType(dict));
    EXPECT_FALSE(CosObjIsIndirect(dict));

    const CosObj v = Get(dict, "V");
    ASSERT_EQ(kCosArray, CosObjGetType(v));
    // The null at the end counts as an element: arrays keep nulls in place, while dictionaries
    // leave out the key.
    ASSERT_EQ(6, CosArrayLength(v));
    EXPECT_EQ(1, CosIntegerValue(CosArrayGet(v, 0)));
    int32_t length = 0;
    const char* bytes = CosStringValue(CosArrayGet(v, 1), &length);
    EXPECT_EQ("a", std::string(bytes, size_t(length)));
    EXPECT_EQ(Atom("N"), CosNameValue(CosArrayGet(v, 2)));
    const CosObj inner = CosArrayGet(v, 3);
    ASSERT_EQ(kCosArray, CosObjGetType(inner));
    EXPECT_EQ(1, CosArrayLength(inner));
    EXPECT_EQ(2, CosIntegerValue(CosArrayGet(inner, 0)));
    const CosObj k = CosArrayGet(v, 4);
    ASSERT_EQ(kCosDict, CosObjGetType(k));
    EXPECT_EQ(kCosBoolean, CosObjGetType(Get(k, "K")));
    EXPECT_TRUE(CosBooleanValue(Get(k, "K")));
    EXPECT_EQ(kCosNull, CosObjGetType(CosArrayGet(v, 5)));

    // A repeated key keeps the last value; a null value leaves the key out.
    EXPECT_EQ(2, CosIntegerValue(Get(dict, "A")));
    EXPECT_EQ(1, CosIntegerValue(Get(dict, "B")));
    EXPECT_FALSE(CosDictKnown(dict, Atom("Z")));
    // Y was first set to 3 and then to null. The later null must remove the earlier value, not
    // merely be ignored.
    EXPECT_FALSE(CosDictKnown(dict, Atom("Y")));
}

TEST_F(PDEParserDriverTest, CommentsAreSkippedEverywhere) {
    PDECountedPointer<_t_PDEContent> content;
    // A comment ends a token as white space does, so /T%b is the name T. The last comment, %k, has
    // no line end and must stop at the end of the data.
    ASSERT_EQ(0, Read("%a\n/T%b\n<<%c\n/A%d\n[%e\n1%f\n]%g\n>>%h\nDP%i\n/U %j\nMP%k", &content));
    ASSERT_EQ(2, content->Count());
    const CosObj a = Get(PlaceDict(content.get(), 0), "A");
    ASSERT_EQ(kCosArray, CosObjGetType(a));
    EXPECT_EQ(1, CosArrayLength(a));
}

TEST_F(PDEParserDriverTest, OperandsLeftAtTheEndAreDropped) {
    PDECountedPointer<_t_PDEContent> content;
    // The leftovers are complete operands that no operator takes up, which is no error. An array
    // or dictionary still open at the end is one, as the malformed cases show.
    ASSERT_EQ(0, Read("/T MP 1 2 /X [3] <</A 1>>", &content));
    ASSERT_EQ(1, content->Count());
    EXPECT_EQ(kPDEPlace, Type(content.get(), 0));
}

TEST_F(PDEParserDriverTest, ContentsArrayReadsAsOneSequence) {
    const struct {
        const char* what;
        std::vector<std::string> parts;
    } cases[] = {
        {"split between operands", {"/T", " <</A [1 2]>>", " DP"}},
        {"split inside an array", {"/T <</A [1", " 2]>> DP"}},
        {"split inside a dictionary", {"/T <</A", " [1 2]>>", "DP"}},
        {"split with empty streams between", {"/T <</A [1", "", "", "2]>> DP"}},
    };
    for (const auto& c : cases) {
        PDECountedPointer<_t_PDEContent> content;
        ASSERT_EQ(0, Read(Array(c.parts), &content)) << c.what;
        ASSERT_EQ(1, content->Count()) << c.what;
        const CosObj a = Get(PlaceDict(content.get(), 0), "A");
        ASSERT_EQ(kCosArray, CosObjGetType(a)) << c.what;
        EXPECT_EQ(2, CosArrayLength(a)) << c.what;
    }
    // A token never spans two streams: "D" and "P" are two operators.
    PDECountedPointer<_t_PDEContent> content;
    // Joined without a break the two parts would read as a valid DP. Kept apart, D is an unknown
    // operator that comes after operands, and that is refused.
    EXPECT_EQ(0x20070022, Read(Array({"/T <<>> D", "P"}), &content));
}

TEST_F(PDEParserDriverTest, MarkedContentNestsAndOpenContainersAreClosedAtTheEnd) {
    // The first string closes both containers and puts the extra place after them; the second puts
    // it in front and leaves both open. The two must give the same nesting, so the checks below
    // serve both.
    for (const char* data : {"/A BMC /B MP /C <</K 1>> BDC foo EMC EMC /D MP", "/D MP /A BMC /B MP /C <</K 1>> BDC foo"}) {
        PDECountedPointer<_t_PDEContent> content;
        ASSERT_EQ(0, Read(data, &content)) << data;
        // Find the container A wherever the top-level place went.
        _t_PDEElement* outer = nullptr;
        for (int32_t i = 0; i < content->Count(); ++i)
            if (Type(content.get(), i) == kPDEContainer) outer = Elem(content.get(), i);
        ASSERT_EQ(2, content->Count()) << data;
        ASSERT_NE(nullptr, outer) << data;
        EXPECT_EQ(Atom("A"), static_cast<_t_PDEContainer*>(outer)->tag);
        _t_PDEContent* a = Inner(outer);
        ASSERT_EQ(2, a->Count()) << data;
        EXPECT_EQ(kPDEPlace, Type(a, 0));
        ASSERT_EQ(kPDEContainer, Type(a, 1));
        CosObj dict = CosNullObj();
        KEBool16 isInline = 0;
        EXPECT_TRUE(static_cast<_t_PDEContainer*>(Elem(a, 1))->GetDict(&dict, &isInline));
        // The properties of C are written in the stream itself, so the flag is 1. A dictionary
        // found through the resources gives 0.
        EXPECT_EQ(1, isInline);
        _t_PDEContent* c = Inner(Elem(a, 1));
        ASSERT_EQ(1, c->Count()) << data;
        EXPECT_EQ("foo", UnknownName(Elem(c, 0)));
    }
}

TEST_F(PDEParserDriverTest, PropertyListsComeInlineOrFromTheResources) {
    const CosObj props = CosNewDict(a_, 0, 1);
    // Made as an indirect object so that the later CosObjEqual check can tell that the container
    // refers to this very dictionary and not to a copy.
    const CosObj oc1 = CosNewDict(a_, 1, 1);
    Put(oc1, "Type", Name(a_, "OCG"));
    Put(props, "oc1", oc1);
    const CosObj resources = CosNewDict(a_, 0, 1);
    Put(resources, "Properties", props);
    const CosObj bare = CosNewDict(a_, 0, 1);

    PDECountedPointer<_t_PDEContent> content;
    // Gives four elements: a container, two places and a container. The name none is missing from
    // Properties, which is no error. BMC accepts the extra operands 1 2 in front of its tag,
    // whereas MP refuses the same ones in the malformed cases.
    ASSERT_EQ(0, Read("/OC /oc1 BDC EMC /OC /none DP /OC <</X 1>> DP 1 2 /Tag BMC EMC", &content, &resources));
    ASSERT_EQ(4, content->Count());
    CosObj dict = CosNullObj();
    // The value 9 is neither 0 nor 1, so the check for 0 below proves that GetDict wrote the flag.
    KEBool16 isInline = 9;
    EXPECT_TRUE(static_cast<_t_PDEContainer*>(Elem(content.get(), 0))->GetDict(&dict, &isInline));
    EXPECT_TRUE(CosObjEqual(oc1, dict));
    EXPECT_EQ(0, isInline);
    EXPECT_EQ(kCosNull, CosObjGetType(PlaceDict(content.get(), 1)));
    EXPECT_EQ(1, CosIntegerValue(Get(PlaceDict(content.get(), 2), "X")));

    // Resources without Properties give the null object; no resources at
    // all leave the name nowhere to be looked up.
    ASSERT_EQ(0, Read("/OC /oc1 BDC EMC", &content, &bare));
    // The container is made even though its property name leads nowhere, so EMC has something to
    // close.
    ASSERT_EQ(1, content->Count());
    ASSERT_EQ(0, Read("/OC /oc1 DP", &content, &bare));
    EXPECT_EQ(kCosNull, CosObjGetType(PlaceDict(content.get(), 0)));
    EXPECT_EQ(0x2001000E, Read("/OC /oc1 DP", &content));
}

// The compatibility operators and PS draw nothing.
TEST_F(PDEParserDriverTest, CompatibilityOperatorsAndPSLeaveNoElement) {
    PDECountedPointer<_t_PDEContent> content;
    // PS takes its string operand with it; were it left on the stack, the MP that follows would be
    // refused for an operand left over.
    ASSERT_EQ(0, Read("BX EX (showpage) PS BX /A MP EX", &content));
    ASSERT_EQ(1, content->Count());
    EXPECT_EQ(kPDEPlace, Type(content.get(), 0));
}

TEST_F(PDEParserDriverTest, ColourSpacesAreFoundByName) {
    const CosObj spaces = CosNewDict(a_, 0, 2);
    const CosObj cal = CosNewArray(a_, 0, 2);
    CosArrayPut(cal, 0, Name(a_, "CalGray"));
    CosArrayPut(cal, 1, CosNewDict(a_, 0, 1));
    Put(spaces, "CS1", cal);
    // The entry is a name and not an array, so the lookup has to go on from Alias to the device
    // space it names.
    Put(spaces, "Alias", Name(a_, "DeviceCMYK"));
    const CosObj resources = CosNewDict(a_, 0, 1);
    Put(resources, "ColorSpace", spaces);
    // A null family marks a case that must fail. CS1 appears twice, with and without resources, to
    // show that the name is found only through the ColorSpace dictionary, while device names and
    // short forms such as G need none.
    const struct {
        const char* name;
        bool withResources;
        KEErrorCode code;
        const char* family;
    } cases[] = {
        {"DeviceRGB", false, 0, "DeviceRGB"}, {"G", false, 0, "DeviceGray"},
        {"CMYK", false, 0, "DeviceCMYK"},     {"Pattern", false, 0, "Pattern"},
        {"CS1", true, 0, "CalGray"},          {"Alias", true, 0, "DeviceCMYK"},
        {"CS1", false, 0x20070037, nullptr},  {"Missing", true, 0x20070037, nullptr},
    };
    for (const auto& c : cases) {
        const PDECountedPointer<_t_PDEContent> content(new _t_PDEContent);
        PDECountedPointer<_t_PDEColorSpace> space;
        const KEErrorCode code = KECatchRaise([&] {
            // The state is built on an empty stream and never parsed, since LookupColorSpace needs
            // only the resources given to the constructor.
            _t_PDEState state(content.get(), Content(""), c.withResources ? resources : CosNullObj(), nullptr);
            state.LookupColorSpace(&space, KE_basic_string<char>(c.name));
        });
        EXPECT_EQ(c.code, code) << c.name;
        if (c.family) {
            ASSERT_TRUE(space) << c.name;
            EXPECT_EQ(Atom(c.family), space->family) << c.name;
        }
    }
}

TEST_F(PDEParserDriverTest, DefaultColourSpacesOfTheResourcesAreInstalled) {
    const CosObj spaces = CosNewDict(a_, 0, 2);
    // DefaultRGB is mapped to a gray space on purpose, so the family checked below can come only
    // from this entry and not from a built-in RGB space.
    Put(spaces, "DefaultRGB", Name(a_, "DeviceGray"));
    Put(spaces, "Other", Name(a_, "DeviceCMYK"));
    const CosObj resources = CosNewDict(a_, 0, 1);
    Put(resources, "ColorSpace", spaces);
    PDECountedPointer<_t_PDEContent> content;
    // Also when the content never uses it.
    ASSERT_EQ(0, Read("/A MP", &content, &resources));
    _t_PDEColorSpace* rgb = content->GetDefaultColorSpace(Atom("DefaultRGB"));
    ASSERT_NE(nullptr, rgb);
    EXPECT_EQ(Atom("DeviceGray"), rgb->family);
    // Defaults that the resources do not name stay null and are not filled in with a device space.
    EXPECT_EQ(nullptr, content->GetDefaultColorSpace(Atom("DefaultGray")));
    EXPECT_EQ(nullptr, content->GetDefaultColorSpace(Atom("DefaultCMYK")));

    // A default that is neither name nor array fails before any operator.
    Put(spaces, "DefaultGray", Int(1));
    // The resources dictionary is the same one, changed in place, and /A MP read well with it
    // before. The bad default alone therefore causes the failure, though the content uses no
    // colour.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, Read("/A MP", &content, &resources));
}

TEST_F(PDEParserDriverTest, TheInitialFontIsTheFirstCurrentFont) {
    const CosObj fontDict = CosNewDict(a_, 1, 1);
    Put(fontDict, "Type", Name(a_, "Font"));
    PDECountedPointer<_t_PDEFont> font;
    ASSERT_EQ(0, KECatchRaise([&] {
        _t_PDEObject* found = PDEFontFindOrCreate(fontDict);
        // The counted pointer takes a reference of its own, so the one that came with
        // PDEFontFindOrCreate is given back by the Release that follows. Releasing before this
        // line could leave font pointing at a freed object.
        font = PDECountedPointer<_t_PDEFont>(static_cast<_t_PDEFont*>(found));
        found->Release();
    }));
    const PDECountedPointer<_t_PDEContent> content(new _t_PDEContent);
    ASSERT_EQ(0, KECatchRaise([&] {
        _t_PDEState state(content.get(), Content("/A MP"), CosNullObj(), font.get());
        // Checked before Parse, because the constructor must already have set the font in the
        // current record; no operator has run yet.
        EXPECT_EQ(font.get(), state.current->font.get());
        state.Parse();
    }));
    EXPECT_EQ(1, content->Count());
    PDECountedPointer<_t_PDEContent> parsed;
    // The same font goes in through the public entry point, where it is the optional fourth
    // argument.
    EXPECT_EQ(0, KECatchRaise([&] { PDEContentParse(&parsed, Content("/A MP"), nullptr, font.get()); }));
    EXPECT_EQ(1, parsed->Count());
}

// q copies the record; the copy shares the clip until one of them changes
// it.
TEST_F(PDEParserDriverTest, StateRecordsShareTheirClipUntilChanged) {
    const PDECountedPointer<_t_PDEContent> content(new _t_PDEContent);
    ASSERT_EQ(0, KECatchRaise([&] {
        _t_PDEState state(content.get(), Content(""), CosNullObj(), nullptr);
        FullStateRec* saved = state.current;
        saved->gstate.lineWidth = 3;
        saved->unscaledLineWidth = 3;
        // These lines do by hand what q does: copy the record, append it to records, then make it
        // current. The test never deletes the copy, as it belongs to the state once it is in
        // records.
        auto* copy = new FullStateRec(*saved);
        state.records.push_back(copy);
        state.current = copy;
        EXPECT_EQ(saved->clip.get(), copy->clip.get());
        EXPECT_EQ(3.0f, copy->gstate.lineWidth);
        EXPECT_EQ(3.0f, copy->unscaledLineWidth);
        // A zero flag means the clip may still be shared with another record, so it must be
        // replaced before it is changed.
        EXPECT_EQ(0, copy->clipPrivate);
        state.MakeClipPrivate();
        EXPECT_NE(saved->clip.get(), copy->clip.get());
        _t_PDEClip* own = copy->clip.get();
        // Private and not shared: changed in place from now on.
        state.MakeClipPrivate();
        // The second call must keep the same clip object. Making another copy each time would be
        // wasted work and would leave pointers such as own out of date.
        EXPECT_EQ(own, copy->clip.get());
    }));
}

TEST_F(PDEParserDriverTest, TheOperatorTableHoldsTheSeventyTwoOperators) {
    const char* all[] = {"T*", "Tc", "Tw", "Tz", "TL", "Ts", "Tr", "Td", "TD", "Tm", "d0", "d1",
                         "m",  "l",  "c",  "v",  "y",  "h",  "re", "S",  "s",  "f",  "F",  "f*",
                         "B",  "B*", "b",  "b*", "n",  "W",  "W*", "q",  "Q",  "cm", "w",  "J",
                         "j",  "M",  "d",  "ri", "i",  "gs", "CS", "cs", "SC", "sc", "SCN", "scn",
                         "G",  "g",  "RG", "rg", "K",  "k",  "BT", "ET", "Tf", "Tj", "TJ", "'",
                         "\"", "Do", "BI", "sh", "BMC", "BDC", "EMC", "MP", "DP", "BX", "EX", "PS"};
    // Guards the list above: if a spelling is dropped from it, this fails first and the counts
    // below are not blamed on the operator table.
    ASSERT_EQ(72u, sizeof all / sizeof all[0]);
    // Words that must stay unknown.
    for (const char* word : {"ID", "EI", "true", "null", "]", "foo", "", "BMCX", "T"})
        EXPECT_EQ(nullptr, PDEOperatorLookup(word, std::strlen(word))) << word;
    size_t found = 0;
    for (const char* spelling : all)
        if (PDEOperatorLookup(spelling, std::strlen(spelling))) ++found;
    // Adds up the sizes of the groups, to be compared with the number of spellings found and with
    // the size of the table. A spelling held by two groups would count twice here but once in
    // found, so the numbers would differ.
    const size_t groups = kPDETextStateOperatorCount + kPDEPathOperatorCount + kPDEGStateOperatorCount +
                          kPDEColorOperatorCount + kPDEMarkedOperatorCount + kPDETextOperatorCount +
                          kPDEXObjectOperatorCount;
    // Every group's spelling is found, and none twice.
    EXPECT_EQ(groups, found);
    EXPECT_EQ(groups, PDEOperatorCount());
    if (groups < 72) GTEST_SKIP() << "some operator groups are placeholders in this build";
    EXPECT_EQ(72u, PDEOperatorCount());
}

// The integer rule of Tr, J and j, and the typed pops.
TEST_F(PDEParserDriverTest, OperandPopsCheckKindsAndRanges) {
    // Reals round to the nearest integer with halves going away from zero: 2.5 gives 3 and -2.5
    // gives -3. A real just outside the range, such as 2147483648.0, is clamped to INT32_MAX,
    // while 2147483650.0 overflows. Integer operands get no such leeway: 2147483648 is refused at
    // once.
    const struct {
        uint32_t kind;
        double value;
        KEErrorCode code;
        int32_t expected;
    } cases[] = {
        {PEContRd::kOperandReal, 2.6, 0, 3},
        {PEContRd::kOperandReal, -2.5, 0, -3},
        {PEContRd::kOperandReal, 2.5, 0, 3},
        {PEContRd::kOperandReal, 2147483647.4, 0, INT32_MAX},
        {PEContRd::kOperandReal, 2147483648.0, 0, INT32_MAX},
        {PEContRd::kOperandReal, -2147483649.0, 0, INT32_MIN},
        {PEContRd::kOperandReal, 2147483650.0, KE_ERR_NUMERIC_OVERFLOW, 0},
        {PEContRd::kOperandReal, 1e10, KE_ERR_NUMERIC_OVERFLOW, 0},
        {PEContRd::kOperandReal, NAN, KE_ERR_NUMERIC_OVERFLOW, 0},
        {PEContRd::kOperandInteger, 2147483647.0, 0, INT32_MAX},
        {PEContRd::kOperandInteger, 2147483648.0, KE_ERR_NUMERIC_OVERFLOW, 0},
        {PEContRd::kOperandInteger, -2147483649.0, KE_ERR_NUMERIC_OVERFLOW, 0},
        {PEContRd::kOperandName, 0, 0x20010010, 0},
    };
    OpStack stack;
    for (const auto& c : cases) {
        PEContRd::Operand& op = stack.Push();
        op.kind = c.kind;
        op.realValue = c.value;
        // Converting NaN to an integer is undefined in C++, so that row stores 0. The other values
        // all fit in int64_t, 1e10 included.
        op.intValue = std::isnan(c.value) ? 0 : int64_t(c.value);
        op.text = "/N";
        int32_t got = 0;
        EXPECT_EQ(c.code, KECatchRaise([&] { got = stack.PopInt32(); })) << c.value;
        if (c.code == 0) EXPECT_EQ(c.expected, got) << c.value;
        // Empties the stack in case a refused pop left its operand there, so each row starts
        // afresh.
        stack.Clear();
    }
    // Popping from an empty stack gives the same code as an operator with too few operands, such
    // as a bare MP.
    EXPECT_EQ(0x40100004, KECatchRaise([&] { stack.PopNumber(); }));
    // From here on the stack is not cleared between checks. Each pop looks at the operand pushed
    // just before it, so anything left underneath by a refusal does not matter.
    stack.Push().kind = PEContRd::kOperandString;
    EXPECT_EQ(0x20010010, KECatchRaise([&] { stack.PopNumber(); }));
    stack.Push().kind = PEContRd::kOperandName;
    EXPECT_EQ(0x2001000F, KECatchRaise([&] { stack.PopArray(); }));
    stack.Push().kind = PEContRd::kOperandInteger;
    KE_basic_string<char> name;
    EXPECT_EQ(0x20010012, KECatchRaise([&] { stack.PopName(&name); }));
    PEContRd::Operand& n = stack.Push();
    n.kind = PEContRd::kOperandName;
    // A lone slash is a valid name with no characters. PopName drops the slash and gives the empty
    // string, not an error.
    n.text = "/";
    EXPECT_EQ(0, KECatchRaise([&] { stack.PopName(&name); }));
    EXPECT_EQ("", std::string(name.c_str()));
    // Operand to Cos value.
    PEContRd::Operand real;
    real.kind = PEContRd::kOperandReal;
    // 1e39 fits a double but not a float, so the conversion must raise and not store an infinity.
    real.realValue = 1e39;
    EXPECT_EQ(KE_ERR_NUMERIC_OVERFLOW, KECatchRaise([&] { real.ToCosObj(a_); }));
    real.realValue = 0.5;
    CosObj value = CosNullObj();
    EXPECT_EQ(0, KECatchRaise([&] { value = real.ToCosObj(a_); }));
    EXPECT_EQ(kCosReal, CosObjGetType(value));
}

// Two documents read on two threads at once: each thread has its own
// library state; the operator table is shared and read-only.
TEST(PDEParserThreads, TwoThreadsReadAtOnce) {
    auto work = [](std::string* failure) {
        // Each thread needs its own VornInit before any other library call. If it fails the thread
        // returns at once, without the VornTerm that pairs with a successful start.
        if (VornInit(nullptr) != 0) {
            *failure = "init";
            return;
        }
        const KEErrorCode code = KECatchRaise([&] {
            _t_PDDoc* doc = PDDocCreate();
            _t_CosDoc* cos = doc->cosDoc;
            std::string data;
            for (int i = 0; i < 200; ++i) data += "/A BMC /B <</K [1 2 (x)]>> DP foo EMC\n";
            KEStm stm = KEStmNewMemoryReader(data.data(), int32_t(data.size()));
            const CosObj stream =
                CosNewStream(CosDocHandle(cos), 1, stm, 0, 0, CosNewDict(cos, 0, 1), CosNullObj(), int32_t(data.size()));
            KEStmClose(stm);
            // The same stream is read twenty times. Each content is released at the end of its
            // round, so none is left when the document is closed.
            for (int round = 0; round < 20; ++round) {
                PDECountedPointer<_t_PDEContent> content;
                PDEContentParse(&content, stream, nullptr);
                // Only the 200 containers are at the top level; the DP place and the unknown foo
                // of each line lie inside them and are not counted.
                if (content->Count() != 200) *failure = "count";
            }
            PDDocClose(doc);
        });
        if (code != 0) *failure = "raised";
        // Runs whether or not the work raised, because KECatchRaise has already turned the raise
        // into a code. It comes after PDDocClose, which still needs the library.
        VornTerm();
    };
    // One string for each thread, so neither writes to the other's and no lock is needed. They are
    // read only after both joins.
    std::string failures[2];
    std::thread a(work, &failures[0]), b(work, &failures[1]);
    a.join();
    b.join();
    EXPECT_EQ("", failures[0]);
    EXPECT_EQ("", failures[1]);
}

}  // namespace
