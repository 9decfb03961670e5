// Marked content in written streams: points, begin and end of sections,
// property lists written inline or named among the resources, and property
// lists that must be refused or escaped.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cos/CosObjAPI.h"
#include "pde/PDEClip.h"
#include "pde/PDEMarkedContent.h"
#include "tests/pde/content/PDEEmitTestUtil.h"

namespace {

// Tests here mostly drive the writer piece by piece: Begin sets up an empty output, single calls
// on emit_ or PDEEmitCosObj add to it, and Written gives back the bytes. The last test runs
// complete content through the writer instead, and reads the result back.
class PDEEmitMarkedTest : public PDEEmitTest {
protected:
    // A one-entry dictionary of a_.
    CosObj Dict1(const char* key, CosObj value) {
        const CosObj dict = CosNewDict(a_, false, 1);
        Put(dict, key, value);
        return dict;
    }

    // Each call begins a new output, so the result holds this one object. EXPECT is used because
    // the ASSERT macros cannot stand in a function that returns a value.
    std::string EmitCosObj(CosObj obj) {
        EXPECT_EQ(0, Begin());
        EXPECT_EQ(0, KECatchRaise([&] { PDEEmitCosObj(emit_->out.get(), obj); }));
        return Written();
    }
};

TEST_F(PDEEmitMarkedTest, PropertyValuesAreWrittenInContentSyntax) {
    struct Case {
        const char* what;
        // Objects are made by a function and not in the table itself, so that creation runs inside
        // the guard in the loop and an error there is reported with the case's name.
        std::function<CosObj()> make;
        const char* written;
    };
    // Numbers, names, booleans and null are followed by a space, while strings, arrays and
    // dictionaries end with their own delimiter. The float nearest to 2.00005 is about 2.00005007,
    // just above the halfway point, so four places give 2.0001. A null value drops its dictionary
    // entry, but in an array null is written, since leaving it out would shift the elements after
    // it.
    const Case cases[] = {
        {"integer", [&] { return Dict1("MCID", Int(-12)); }, "<</MCID -12 >>"},
        {"real", [&] { return Dict1("R", Real(a_, 0.125f)); }, "<</R 0.125 >>"},
        {"real rounded to four places", [&] { return Dict1("R", Real(a_, 2.00005f)); }, "<</R 2.0001 >>"},
        {"booleans and null in an array",
         [&] {
             const CosObj array = CosNewArray(a_, false, 3);
             CosArrayInsert(array, 0, CosNewBoolean(a_, false, true));
             CosArrayInsert(array, 1, CosNewBoolean(a_, false, false));
             CosArrayInsert(array, 2, CosNewNull());
             return array;
         },
         "[true false null ]"},
        {"name", [&] { return Dict1("Type", Name(a_, "Pagination")); }, "<</Type /Pagination >>"},
        {"literal string, raw", [&] { return Dict1("Alt", CosNewString(a_, false, "a\tb", 3)); },
         "<</Alt (a\tb)>>"},
        {"hex string",
         [&] {
             const CosObj s = CosNewString(a_, false, "\x01\xAB", 2);
             // Marks the string to be written in hexadecimal form: the two bytes 01 and AB become
             // <01AB>.
             CosStringSetHex(s, true);
             return Dict1("ActualText", s);
         },
         "<</ActualText <01AB>>>"},
        {"nested", [&] { return Dict1("A", Dict1("B", CosNewArray(a_, false, 0))); }, "<</A <</B []>>>>"},
        {"null entry skipped", [&] { return Dict1("Gone", CosNewNull()); }, "<<>>"},
    };
    for (const Case& test : cases) {
        CosObj obj;
        ASSERT_EQ(0, KECatchRaise([&] { obj = test.make(); })) << test.what;
        EXPECT_EQ(test.written, EmitCosObj(obj)) << test.what;
    }
}

// Content streams cannot hold indirect references or streams, so a property list containing either
// has to raise an error instead of being written.
TEST_F(PDEEmitMarkedTest, PropertyListsThatCannotStandInContentAreRefused) {
    struct Case {
        const char* what;
        std::function<CosObj()> make;
    };
    // Wraps an empty array the given number of times: nest(2) is [[[]]], so the result has one
    // pair of brackets more than levels.
    auto nest = [&](int levels) {
        CosObj inner = CosNewArray(a_, false, 0);
        for (int i = 0; i < levels; ++i) {
            const CosObj outer = CosNewArray(a_, false, 1);
            CosArrayInsert(outer, 0, inner);
            inner = outer;
        }
        return inner;
    };
    // The second argument of the CosNew calls decides between a direct object (false) and an
    // indirect one (true); the cases place an indirect object at the top, in a dictionary and in
    // an array.
    const Case cases[] = {
        {"indirect value", [&] { return Dict1("P", CosNewDict(a_, true, 1)); }},
        {"indirect list", [&] { return CosNewDict(a_, true, 1); }},
        {"stream value", [&] { return Dict1("S", Stream(a_, "x", CosNewDict(a_, false, 1))); }},
        {"indirect in an array",
         [&] {
             const CosObj array = CosNewArray(a_, false, 1);
             CosArrayInsert(array, 0, CosNewInteger(a_, true, 3));
             return array;
         }},
        {"nested past the bound", [&] { return nest(kPDEEmitMaxDepth + 1); }},
    };
    for (const Case& test : cases) {
        CosObj obj;
        ASSERT_EQ(0, KECatchRaise([&] { obj = test.make(); })) << test.what;
        // A new output for each case, so that whatever was written before a refusal does not carry
        // over into the next.
        ASSERT_EQ(0, Begin());
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { PDEEmitCosObj(emit_->out.get(), obj); })) << test.what;
    }
    // The deepest nesting allowed is written.
    CosObj deep;
    ASSERT_EQ(0, KECatchRaise([&] { deep = nest(kPDEEmitMaxDepth); }));
    // The innermost empty array adds its own pair, hence the bound plus one on each side. Together
    // with the refused case above, which is one level deeper, this pins the limit exactly.
    EXPECT_EQ(std::string(kPDEEmitMaxDepth + 1, '[') + std::string(kPDEEmitMaxDepth + 1, ']'), EmitCosObj(deep));
}

TEST_F(PDEEmitMarkedTest, PointsAndSectionsAreWrittenWithTheirOperators) {
    ASSERT_EQ(0, Begin());
    CosObj inlineDict;
    // Used by a point and by a container, both of which refer to it by name.
    CosObj namedDict;
    ASSERT_EQ(0, KECatchRaise([&] {
        inlineDict = Dict1("MCID", Int(3));
        namedDict = Dict1("Lang", CosNewString(a_, false, "en", 2));
    }));
    // The last constructor argument decides how a list is written: with 1 it stands inline in the
    // content, with 0 it goes into the resources and the content names it. Without a dictionary
    // the short operators MP and BMC are used in place of DP and BDC.
    PDECountedPointer<_t_PDEPlace> bare = PDEMakeCounted<_t_PDEPlace>(Atom("Artifact"), nullptr, 0);
    PDECountedPointer<_t_PDEPlace> inlined = PDEMakeCounted<_t_PDEPlace>(Atom("Span"), &inlineDict, 1);
    PDECountedPointer<_t_PDEPlace> named = PDEMakeCounted<_t_PDEPlace>(Atom("Span"), &namedDict, 0);
    PDECountedPointer<_t_PDEBeginContainer> begin =
        PDEMakeCounted<_t_PDEBeginContainer>(Atom("P"), nullptr, 0);
    PDECountedPointer<_t_PDEContainer> container = PDEMakeCounted<_t_PDEContainer>(Atom("Span"), &inlineDict, 1);
    PDECountedPointer<_t_PDEContainer> namedContainer =
        PDEMakeCounted<_t_PDEContainer>(Atom("Span"), &namedDict, 0);
    // The order of these calls fixes the expected text and the numbering: the named point comes
    // first and gets MC0, and the named container gets MC1 although both were built from
    // namedDict. The result is compared as text and not parsed, so one EMC is enough to check the
    // operator.
    ASSERT_EQ(0, KECatchRaise([&] {
        emit_->EmitPlace(bare.get());
        emit_->EmitPlace(inlined.get());
        emit_->EmitPlace(named.get());
        emit_->EmitBeginContainer(begin.get());
        emit_->EmitContainerTag(container.get());
        emit_->EmitContainerTag(namedContainer.get());
        emit_->EmitEndMarked();
    }));
    EXPECT_EQ(
        "/Artifact MP\n"
        "/Span <</MCID 3 >>DP\n"
        "/Span /MC0 DP\n"
        "/P BMC \n"
        "/Span <</MCID 3 >>BDC \n"
        "/Span /MC1 BDC \n"
        "EMC \n",
        Written());
    // Each named list is an entry of the new Resources, a copy of the direct
    // dictionary (a container names a copy of its own).
    const CosObj properties = Get(emit_->resources, "Properties");
    ASSERT_EQ(kCosDict, CosObjGetType(properties));
    const CosObj stored = Get(properties, "MC0");
    ASSERT_EQ(kCosDict, CosObjGetType(stored));
    // The entry itself must have come along, not just a dictionary under the right name.
    EXPECT_EQ(kCosString, CosObjGetType(Get(stored, "Lang")));
    // Not a marked element.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { emit_->EmitPlace(nullptr); }));
}

// The tag, the key and the string all contain text that would act as operators or delimiters if
// written as it is. The string has a closing parenthesis before any opening one and ends in a
// backslash, which would otherwise swallow the closing parenthesis of the string.
TEST_F(PDEEmitMarkedTest, TagsNamesAndStringsCannotEndTheirTokenEarly) {
    const char* tag = "A BMC /B (x) Tj";
    const char* key = "K>>EMC";
    const std::string text = "a) Tj EMC (b\\";
    ASSERT_EQ(0, Begin());
    CosObj dict;
    ASSERT_EQ(0, KECatchRaise([&] {
        dict = Dict1(key, CosNewString(a_, false, text.data(), int32_t(text.size())));
        Put(dict, "N", Name(a_, "x/y [z]"));
    }));
    PDECountedPointer<_t_PDEPlace> place = PDEMakeCounted<_t_PDEPlace>(Atom(tag), &dict, 1);
    ASSERT_EQ(0, KECatchRaise([&] {
        emit_->EmitPlace(place.get());
        // Sends the same tag and list through the path for sections as well, so both operators are
        // tried with the difficult text.
        emit_->EmitBeginMarked(Atom(tag), true, true, dict, kKEAtomNone);
        emit_->EmitEndMarked();
    }));
    const std::string written = Written();
    // In a name, # and two hexadecimal digits stand for a byte: 20 is the space, 2F the slash, 28
    // and 29 the parentheses. Finding this at position 0 means the tag is still a single token at
    // the start of the output.
    EXPECT_EQ(0u, written.find("/A#20BMC#20#2FB#20#28x#29#20Tj ")) << written;
    // Read back: one point and one empty section, with the same tag, key,
    // string and name.
    PDECountedPointer<_t_PDEContent> back = Read(written);
    // No resources are passed, since both lists stand inline.
    ASSERT_TRUE(back) << written;
    ASSERT_LE(1, back->Count()) << written;
    _t_PDEElement* first = back->elements[0].get();
    ASSERT_EQ(kPDEPlace, first->GetType());
    _t_PDEPlace* read = static_cast<_t_PDEPlace*>(first);
    EXPECT_STREQ(tag, KEAtomGetString(read->tag));
    CosObj readDict;
    ASSERT_TRUE(read->GetDict(&readDict, nullptr));
    int32_t length = 0;
    // The length comes from the string object, so the comparison covers all the bytes and does not
    // depend on a terminator.
    const char* bytes = CosStringValue(Get(readDict, key), &length);
    EXPECT_EQ(text, std::string(bytes, size_t(length)));
    EXPECT_STREQ("x/y [z]", KEAtomGetString(CosNameValue(Get(readDict, "N"))));
}

// A compact picture of an element list: P a path, MP(tag) a point,
// C(tag)[...] a container; a property list adds {key=value ...} with
// integers and names.
std::string Describe(_t_PDEContent* content);

// An element without a list gives an empty text, while an empty list gives {}, so the two can be
// told apart. Each entry ends with a space, as in {MCID=7 T=Q }; a value that is neither an
// integer nor a name leaves just its key and the equals sign.
std::string DescribeDict(PDEMarkedElement* elem) {
    CosObj dict;
    if (!elem->GetDict(&dict, nullptr)) return "";
    std::string out = "{";
    // The callback captures nothing and reaches the output through the data pointer. It returns
    // true so that the enumeration goes on to the next entry.
    CosObjEnum(
        dict,
        [](CosObj key, CosObj value, void* data) -> KEBool16 {
            std::string& text = *static_cast<std::string*>(data);
            text += KEAtomGetString(CosNameValue(key));
            text += "=";
            if (CosObjGetType(value) == kCosInteger) text += std::to_string(CosIntegerValue(value));
            if (CosObjGetType(value) == kCosName) text += KEAtomGetString(CosNameValue(value));
            text += " ";
            return true;
        },
        &out);
    return out + "}";
}

std::string Describe(_t_PDEContent* content) {
    std::string out;
    for (const PDECountedPointer<_t_PDEElement>& elem : content->elements) {
        // The separator goes in front of each element after the first, so that the closing bracket
        // of a container follows its last child directly.
        if (!out.empty()) out += " ";
        PDECountedPointer<_t_PDEContent> inner;
        switch (elem->GetType()) {
            case kPDEPath: out += "P"; break;
            case kPDEPlace: {
                auto* place = static_cast<_t_PDEPlace*>(elem.get());
                out += std::string("MP(") + KEAtomGetString(place->tag) + ")" + DescribeDict(place);
                break;
            }
            case kPDEContainer: {
                auto* container = static_cast<_t_PDEContainer*>(elem.get());
                // The children are described by the same function, so sections inside sections
                // appear as nested brackets.
                elem->GetContent(&inner);
                out += std::string("C(") + KEAtomGetString(container->tag) + ")" + DescribeDict(container) + "[" +
                       Describe(inner.get()) + "]";
                break;
            }
            // An unexpected element shows up as a question mark instead of vanishing, and so makes
            // the comparison fail.
            default: out += "?"; break;
        }
    }
    return out;
}

TEST_F(PDEEmitMarkedTest, MarkedContentReadsBackAsTheSameTree) {
    CosObj resources;
    ASSERT_EQ(0, KECatchRaise([&] {
        resources = CosNewDict(a_, false, 1);
        const CosObj properties = CosNewDict(a_, false, 1);
        Put(properties, "Pr0", Dict1("Name", Name(a_, "Layer")));
        Put(resources, "Properties", properties);
    }));
    // Covers a section within a section, points inside and outside sections, inline lists, and one
    // named list that a section and a point share.
    const std::string text =
        "/P <</MCID 0>> BDC 0 0 1 1 re f /Artifact BMC /X MP 2 2 1 1 re f EMC EMC "
        "/Span /Pr0 BDC /Y /Pr0 DP 0 0 3 3 re f EMC /Z <</MCID 7 /T /Q>> DP";
    PDECountedPointer<_t_PDEContent> original = Read(text, resources);
    ASSERT_TRUE(original);
    const std::string picture = Describe(original.get());
    // Checked against a fixed text first: comparing just the two reads would let a mistake of the
    // reader that happens both times go unnoticed.
    EXPECT_EQ("C(P){MCID=0 }[P C(Artifact)[MP(X) P]] C(Span){Name=Layer }[MP(Y){Name=Layer } P] MP(Z){MCID=7 T=Q }",
              picture);
    ASSERT_EQ(0, Begin(0, original.get()));
    ASSERT_EQ(0, KECatchRaise([&] {
        emit_->EmitTopContent();
        while (emit_->stack.size() > 1) emit_->PopState(true);
    }));
    const std::string written = Written();
    // The named lists have to be found in the resources made by the write. The picture shows what
    // a list holds and not the name it was reached by, so it stays the same when Pr0 gets a new
    // name.
    PDECountedPointer<_t_PDEContent> back = Read(written, emit_->resources);
    ASSERT_TRUE(back) << written;
    EXPECT_EQ(picture, Describe(back.get())) << written;
}

}  // namespace
