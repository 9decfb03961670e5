// Rich-text output: the XHTML of runs held in cabinets, with defaults left
// out, paragraphs, styles in their fixed order, escaped text, numbers of any
// size, and hostile text and attribute values that must stay well-formed
// (checked with a real XML parser when python3 is present).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

#include "pd/PDRichText.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "support/KEStringUtils.h"
#include "tests/LibraryFixture.h"
#include "text/KECab.h"
#include "text/KEText.h"

namespace {

// The start tag is left open, ending in a space without ">". Body() closes it at once, while the
// test that writes defaults on the body first adds "dir" and "style". The space therefore stands
// before ">" even when no attribute follows.
const std::string kHead =
    "<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\" "
    "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\" xfa:APIVersion=\"Tamsorin:11.0.0\" "
    "xfa:spec=\"2.0.2\" ";

// The length is passed in bytes, hence two for each UTF-16 unit, and the units are in the host's
// byte order.
KEText Utf16(const std::u16string& s) {
    return KETextFromSizedUnicode(s.data(), kKEUTF16HostEndian, int32_t(s.size() * 2));
}

// Turns cabinets of runs into XHTML and compares the whole string. Cab() registers a cabinet for
// TearDown to destroy; a cabinet from Run() or a bare KECabNew() is put into a parent instead and
// must not be registered as well.
class RichTextTest : public LibraryTest {
protected:
    // The cabinets go first, while what the base class set up still stands.
    void TearDown() override {
        for (KECab cab : cabs_) KECabDestroy(cab);
        LibraryTest::TearDown();
    }
    // A cabinet destroyed after the test.
    KECab Cab() {
        cabs_.push_back(KECabNew());
        return cabs_.back();
    }
    // A run holding text, added to runs under a generated key.
    KECab Run(KECab runs, const std::u16string& text) {
        // The returned handle stays usable after the run is put into runs: tests add attributes to
        // it afterwards and expect them in the output, so the call has to store this cabinet and
        // not a copy.
        KECab run = KECabNew();
        KECabPutText(run, "text", Utf16(text));
        KECabPutCab(runs, nullptr, run);
        return run;
    }
    // The conversion runs under KECatchRaise, so a raise shows up as a failed expectation on the
    // code and an empty result, and the test goes on.
    std::string Xhtml(KECab runs, KECab defaults = nullptr, bool writeDefaults = false) {
        std::string out;
        const KEErrorCode code = KECatchRaise([&] {
            KEText text = RichTextToXHTML(runs, defaults, writeDefaults);
            // The result is copied into a std::string before the text it comes from is destroyed.
            out = KETextGetEncoded(text, 0);
            KETextDestroy(text);
        });
        EXPECT_EQ(0, code);
        return out;
    }
    static std::string Body(const std::string& inner) { return kHead + ">" + inner + "</body>"; }

    std::vector<KECab> cabs_;
};

TEST_F(RichTextTest, ARunWithTextAndSizeGivesAStyledSpan) {
    KECab runs = Cab();
    // Sizes are written with one decimal, so 12 becomes "12.0pt".
    KECabPutDouble(Run(runs, u"a<b"), "textSize", 12);
    EXPECT_EQ(Body("<p><span style=\"font-size:12.0pt\">a&lt;b</span></p>"), Xhtml(runs));
    // No runs: an empty paragraph.
    EXPECT_EQ(Body("<p></p>"), Xhtml(Cab()));
    EXPECT_EQ(Body("<p></p>"), Xhtml(nullptr));
}

// Attributes are compared by value, not by stored type: the default weight is the integer 700, the
// run's is the double 700.0, and they count as equal. "alignment" and "fontStyle" are missing from
// defaults, so "left" and "normal" are left out as built-in defaults.
TEST_F(RichTextTest, AttributesEqualToTheDefaultsAreLeftOut) {
    KECab runs = Cab(), defaults = Cab();
    KECabPutDouble(defaults, "textSize", 10);
    KECabPutInt(defaults, "fontWeight", 700);
    KECab run = Run(runs, u"plain");
    KECabPutDouble(run, "textSize", 10);
    KECabPutDouble(run, "fontWeight", 700.0);
    KECabPutAtom(run, "alignment", KEAtomFromString("left"));
    KECabPutInt(run, "fontStyle", 1);  // not a name: reads as "normal"
    EXPECT_EQ(Body("<p>plain</p>"), Xhtml(runs, defaults));
    // With the defaults written on the body, a run that repeats them adds nothing.
    KECabPutAtom(defaults, "dir", KEAtomFromString("rtl"));
    // "dir" becomes an attribute of its own and the other defaults go into "style". The run has no
    // "dir" and gets no span for lacking it.
    EXPECT_EQ(kHead + "dir=\"rtl\" style=\"font-size:10.0pt;font-weight:bold\"><p>plain</p></body>",
              Xhtml(runs, defaults, true));
}

TEST_F(RichTextTest, EndParagraphStartsANewParagraphExceptAfterTheLastRun) {
    KECab runs = Cab();
    // This ends the first paragraph, so the next run opens a new one. That run's "paradir" becomes
    // the "dir" of the paragraph it opens.
    KECabPutBool(Run(runs, u"one"), "endParagraph", 1);
    KECab second = Run(runs, u"two");
    KECabPutAtom(second, "paradir", KEAtomFromString("rtl"));
    KECabPutBool(second, "endParagraph", 1);
    KECabPutInt(runs, "zz", 5);  // not a run, but counted: "two" is not the last
    EXPECT_EQ(Body("<p>one</p><p dir=\"rtl\">two</p>"), Xhtml(runs));
    KECabRemove(runs, "zz");
    // The expected text is the same with and without the extra entry: "endParagraph" on "two"
    // leaves no empty third paragraph in either case.
    EXPECT_EQ(Body("<p>one</p><p dir=\"rtl\">two</p>"), Xhtml(runs));
}

TEST_F(RichTextTest, StylePropertiesComeInTheirFixedOrder) {
    struct Case {
        const char* name;
        void (*fill)(KECab run);
        const char* span;  // the span start tag, or "" for none
    };
    // A direction alone still gives a span, with an empty "style". Of the numeric weights here
    // only 700 turns into a word; 600, 1000 and the smallest int32 are written as digits. The
    // Boolean "bold" gives the same word as 700.
    const Case cases[] = {
        {"direction only", [](KECab r) { KECabPutAtom(r, "dir", KEAtomFromString("rtl")); },
         "<span dir=\"rtl\" style=\"\">"},
        {"superscript",
         [](KECab r) {
             // Put in before the size but written after it, so the output order does not follow
             // the cabinet's. The shift is half the size: 10 / 2 gives +5.0pt.
             KECabPutBool(r, "superscript", 1);
             KECabPutDouble(r, "textSize", 10);
         },
         "<span style=\"font-size:10.0pt;vertical-align:+5.0pt\">"},
        {"families",
         [](KECab r) {
             // A family may be a string or an atom. The name with spaces is quoted, the single
             // word is not. Strings handed to KECabPutString in these tests are fresh KEstrdup
             // copies that the test does not free.
             KECab families = KECabNew();
             KECabPutString(families, nullptr, KEstrdup("Times New Roman"));
             KECabPutAtom(families, nullptr, KEAtomFromString("Arial"));
             KECabPutCab(r, "fontFamily", families);
         },
         "<span style=\"font-family:'Times New Roman',Arial\">"},
        {"weight 700", [](KECab r) { KECabPutInt(r, "fontWeight", 700); }, "<span style=\"font-weight:bold\">"},
        {"weight 600", [](KECab r) { KECabPutUns(r, "fontWeight", 600); }, "<span style=\"font-weight:600\">"},
        {"weight 1000", [](KECab r) { KECabPutInt(r, "fontWeight", 1000); }, "<span style=\"font-weight:1000\">"},
        {"weight -2147483648", [](KECab r) { KECabPutInt(r, "fontWeight", INT32_MIN); },
         "<span style=\"font-weight:-2147483648\">"},
        {"bold", [](KECab r) { KECabPutBool(r, "bold", 1); }, "<span style=\"font-weight:bold\">"},
        {"huge size", [](KECab r) { KECabPutDouble(r, "textSize", 123456.0); },
         "<span style=\"font-size:123456.0pt\">"},
        {"everything",
         [](KECab r) {
             // Underline and strikethrough share one text-decoration property. The subscript shift
             // is minus half the size: 9 / 2 gives -4.5pt.
             KECabPutBool(r, "underline", 1);
             KECabPutBool(r, "strikethrough", 1);
             KECabPutDouble(r, "linespacing", 14);
             KECabPutDouble(r, "textSize", 9);
             KECabPutString(r, "alignment", KEstrdup("center"));
             KECabPutBool(r, "subscript", 1);
             KECab color = KECabNew();
             KECabPutAtom(color, nullptr, KEAtomFromString("RGB"));
             // Components are scaled by 255 and cut, not rounded: 0.5 gives 127.5, then 127, which
             // is 7F. The whole colour is #FF7F00.
             for (double c : {1.0, 0.5, 0.0}) KECabPutDouble(color, nullptr, c);
             KECabPutCab(r, "textColor", color);
             KECabPutBool(r, "italic", 1);
             KECabPutAtom(r, "fontStretch", KEAtomFromString("condensed"));
         },
         "<span style=\"text-decoration:underline line-through;line-height:14.0pt;font-size:9.0pt;"
         "text-align:center;vertical-align:-4.5pt;color:#FF7F00;font-style:italic;font-stretch:condensed\">"},
        {"black is the default colour",
         [](KECab r) {
             KECab color = KECabNew();
             KECabPutAtom(color, nullptr, KEAtomFromString("G"));
             KECabPutDouble(color, nullptr, 0.0);
             KECabPutCab(r, "textColor", color);
         },
         ""},
        {"unknown stretch", [](KECab r) { KECabPutAtom(r, "fontStretch", KEAtomFromString("wide")); },
         "<span style=\"font-stretch:\">"},
    };
    for (const Case& c : cases) {
        KECab runs = Cab(), defaults = Cab();
        KECabPutAtom(defaults, "alignment", KEAtomFromString("left"));
        c.fill(Run(runs, u"x"));
        const std::string span = c.span;
        EXPECT_EQ(Body("<p>" + span + "x" + (span.empty() ? "" : "</span>") + "</p>"), Xhtml(runs, defaults))
            << c.name;
    }
}

// A run's colour is the packed RGB value of its colour cabinet, whatever
// device space the cabinet names; a cabinet that names no colour counts as
// black, which the defaults leave out.
TEST_F(RichTextTest, TextColorIsPackedAsRGBFromAnyDeviceSpace) {
    struct Case {
        const char* name;
        const char* space;  // the first entry, as an atom
        std::vector<double> components;
        const char* color;  // the colour property, or "" for none
    };
    // RGB 0.2 gives 51, or 33 in hex. For CMYK, each channel is one minus the sum of its ink and
    // black: with 0.2 cyan and 0.5 black, red is 0.3 * 255 = 76.5, cut to 4C, and green and blue
    // are 0.5, or 7F. Gray fills all three channels. Components outside 0 to 1 are clamped, so 2
    // gives FF and -0.5 gives 00.
    const Case cases[] = {
        {"RGB", "RGB", {0.2, 0.4, 0.6}, "#336699"},
        {"CMYK red", "CMYK", {0, 1, 1, 0}, "#FF0000"},
        {"CMYK black plate", "DeviceCMYK", {0.2, 0, 0, 0.5}, "#4C7F7F"},
        {"gray", "DeviceGray", {0.5}, "#7F7F7F"},
        {"out of range", "RGB", {2, -0.5, 0.5}, "#FF007F"},
        {"no device space", "Lab", {0.5, 0.5, 0.5}, ""},
        {"a component missing", "RGB", {1, 1}, ""},
    };
    for (const Case& c : cases) {
        KECab runs = Cab(), defaults = Cab();
        // These defaults name no colour, so the black that is left out is the built-in default.
        KECabPutAtom(defaults, "alignment", KEAtomFromString("left"));
        KECab color = KECabNew();
        KECabPutAtom(color, nullptr, KEAtomFromString(c.space));
        for (double component : c.components) KECabPutDouble(color, nullptr, component);
        KECabPutCab(Run(runs, u"x"), "textColor", color);
        const std::string colorText = c.color;
        EXPECT_EQ(Body(colorText.empty() ? "<p>x</p>" : "<p><span style=\"color:" + colorText + "\">x</span></p>"),
                  Xhtml(runs, defaults))
            << c.name;
    }
}

TEST_F(RichTextTest, HugeNumbersAreWrittenInFull) {
    KECab runs = Cab();
    KECab run = Run(runs, u"x");
    KECabPutDouble(run, "textSize", 1e300);
    KECabPutDouble(run, "linespacing", -1e18);
    KECabPutBool(run, "superscript", 1);
    // 1e300 has 301 digits before the point, and ".0pt" makes 305 characters, so 512 bytes hold it
    // with the terminator.
    auto points = [](double v) {
        std::vector<char> text(512);
        std::snprintf(text.data(), text.size(), "%.1fpt", v);
        return std::string(text.data());
    };
    // The line height comes first although the size was put in first. Halving a double is exact
    // here, so the superscript shift equals the literal 5e299.
    EXPECT_EQ(Body("<p><span style=\"line-height:" + points(-1e18) + ";font-size:" + points(1e300) +
                   ";vertical-align:+" + points(5e299) + "\">x</span></p>"),
              Xhtml(runs));
    // Guards the expectation itself: a shortened number from the helper would make the comparison
    // above prove little.
    EXPECT_GT(points(1e300).size(), 300u);
}

// Control character 1 is dropped, while tab, newline and return become references. The pair D83D
// DE00 combines to 65536 + 61 * 1024 + 512 = 128512. The lone low surrogate is dropped; a high
// surrogate without its partner goes together with the unit after it, so "X" vanishes and "y"
// stays.
TEST_F(RichTextTest, TextIsEscapedUnitByUnit) {
    // Attached as it is, so that lone surrogates reach the writer.
    const std::u16string units = std::u16string(u"\t\n\r\x01\"&<>\u00E9") + char16_t(0xD83D) + char16_t(0xDE00) +
                                 char16_t(0xDC00) + char16_t(0xD800) + u"Xy" + char16_t(0xD800);
    // The buffer comes from KEMemAlloc because it is attached to the text, and the test does not
    // free it. It has room for a terminator, which the byte length given to KETextAttachUnicode
    // leaves out.
    auto* buffer = static_cast<uint16_t*>(KEMemAlloc((units.size() + 1) * 2));
    std::memcpy(buffer, units.c_str(), (units.size() + 1) * 2);
    KEText text = KETextNew();
    KETextAttachUnicode(text, buffer, int32_t(units.size() * 2));
    KECab runs = Cab();
    KECab run = KECabNew();
    KECabPutText(run, "text", text);
    KECabPutCab(runs, "0", run);
    EXPECT_EQ(Body("<p>&#9;&#10;&#13;&quot;&amp;&lt;&gt;&#233;&#128512;y</p>"), Xhtml(runs));
}

// The parsed document, as lines "element attribute=value" for every
// attribute and "text:" lines for character data, printed by Python's XML
// parser; empty when python3 is absent, "FAILED" when it rejected the input.
std::string ParseWithPython(const std::string& xhtml) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) return "";
    char path[] = "/tmp/richtextXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "FAILED";
    {
        // The inner block closes the stream, which flushes it, before the shell command reads the
        // file.
        std::ofstream file(path, std::ios::binary);
        file << xhtml;
    }
    close(fd);
    // The script stands in single quotes for the shell, so it must not contain any itself.
    // Attributes are sorted to make the output independent of their written order, and the body's
    // fixed xmlns and xfa ones are skipped. unicode_escape keeps each value on one line. A parse
    // error makes python3 exit with a failure, which prints FAILED.
    const std::string command =
        "python3 -c 'import sys, xml.dom.minidom\n"
        "doc = xml.dom.minidom.parseString(sys.stdin.buffer.read())\n"
        "def walk(n):\n"
        "    for c in n.childNodes:\n"
        "        if c.nodeType == c.ELEMENT_NODE:\n"
        "            for k, v in sorted(c.attributes.items()):\n"
        "                if not k.startswith(\"xmlns\") and not k.startswith(\"xfa:\"):\n"
        "                    sys.stdout.write(c.tagName + \" \" + k + \"=\" + v.encode(\"unicode_escape\").decode() + \"\\n\")\n"
        "            walk(c)\n"
        "        elif c.nodeType == c.TEXT_NODE:\n"
        "            sys.stdout.write(\"text:\" + c.data.encode(\"unicode_escape\").decode() + \"\\n\")\n"
        "walk(doc)' < " +
        std::string(path) + " 2>/dev/null || echo FAILED";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    std::remove(path);
    return out;
}

TEST_F(RichTextTest, HostileTextAndAttributeValuesStayInsideTheirPlaces) {
    KECab runs = Cab();
    KECab link = Run(runs, u"</p><script>&amp;]]>");
    // A run with "href" becomes an "a" element. The newline at the end must be written as a
    // character reference, since an XML parser turns a literal newline in an attribute into a
    // space.
    KECabPutString(link, "href", KEstrdup("http://x/?a=1&b=\"><script>x</script>'\n"));
    KECab styled = Run(runs, u"styled");
    KECab families = KECabNew();
    // Inside a quoted family name only characters such as the quote and the backslash need a CSS
    // escape, so ";" and ":" stay. In the unquoted values below they are escaped too: ";" becomes
    // "\3B" and a space that ends the escape.
    KECabPutString(families, nullptr, KEstrdup("Evil';color:red;x:'"));
    KECabPutString(families, nullptr, KEstrdup("Back\\slash\"quote"));
    KECabPutCab(styled, "fontFamily", families);
    KECabPutString(styled, "alignment", KEstrdup("left;color:red\"><x"));
    KECabPutString(styled, "fontStyle", KEstrdup("a}b{c"));
    KECabPutString(styled, "underline", KEstrdup("none;background:url(x)"));
    const std::string xhtml = Xhtml(runs);
    // The values went through the CSS escapes and then the XML ones.
    const std::string style =
        "text-decoration:none\\3B background\\3A url\\28 x\\29 ;text-align:left\\3B color\\3A red\\22 \\3E "
        "\\3C x;font-style:a\\7D b\\7B c;font-family:'Evil\\27 ;color:red;x:\\27 ','Back\\5C slash\"quote'";
    // Checked before the parser is looked for, so this part also runs where python3 is absent.
    EXPECT_NE(std::string::npos, xhtml.find("style=\"" + pd_richtext::AttributeEscape(style) + "\"")) << xhtml;

    const std::string parsed = ParseWithPython(xhtml);
    if (parsed.empty()) GTEST_SKIP() << "python3 is not installed";
    // The paragraphs have no attributes and print nothing. After the href, "\\n" is the value's
    // own newline as unicode_escape shows it, and the real newline ends the output line.
    EXPECT_EQ("a href=http://x/?a=1&b=\"><script>x</script>'\\n\n"
              "text:</p><script>&amp;]]>\n"
              "span style=" +
                  [&] {
                      std::string s;
                      // unicode_escape doubles each backslash, so the expected style must have
                      // them doubled as well.
                      for (char c : style) s += c == '\\' ? std::string("\\\\") : std::string(1, c);
                      return s;
                  }() +
                  "\n"
                  "text:styled\n",
              parsed);
}

}  // namespace
