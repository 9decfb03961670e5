// Images, forms, shadings and painted paths in written streams: content is
// read from text, written back, and compared byte for byte; inline images
// are read again from what was written and must hold the same data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pde/PDEClip.h"
#include "pde/PDEImage.h"
#include "pde/PDEMarkedContent.h"
#include "tests/pde/content/PDEEmitTestUtil.h"

namespace {

using namespace std::string_literals;

// Adds a whole round of writing to the base fixture. Emit parses text, hands the elements to
// Begin, runs the writer and returns its bytes. It leaves emit_ and content_ standing, so a test
// can go on to check the new resources and the procedure sets, or read the output back with those
// resources. The other helpers build the resources that the content text names.
class PDEEmitImagesTest : public PDEEmitTest {
protected:
    // Reads text, writes its elements back with flags and closes every
    // level still open; what was written, or "refused" and the code.
    std::string Emit(const std::string& text, PDEEmitFlags flags = 0, CosObj resources = CosNullObj()) {
        PDECountedPointer<_t_PDEContent> read = Read(text, resources);
        // Failures come back as words that cannot be mistaken for written content, so a failed
        // comparison also tells which stage gave up.
        if (!read) return "unreadable";
        if (Begin(flags, read.get()) != 0) return "no state";
        const KEErrorCode code = KECatchRaise([&] {
            // Elements can leave levels open behind them. These are popped until the bottom one
            // remains, which supplies the closing Q seen in the expected texts.
            emit_->EmitTopContent();
            while (emit_->stack.size() > 1) emit_->PopState(true);
        });
        if (code) return "refused " + std::to_string(code);
        return Written();
    }

    // Resources with one entry in one category.
    CosObj Resources(const char* category, const char* name, CosObj value) {
        // Resources("XObject", "I", value) gives <</XObject <</I value>>>>.
        const CosObj resources = CosNewDict(a_, false, 1);
        const CosObj sub = CosNewDict(a_, false, 1);
        Put(sub, name, value);
        Put(resources, category, sub);
        return resources;
    }

    // Shading type 2 is axial. The loop sets the third coordinate alone to 1, so Coords is [0 0 1
    // 0], a horizontal axis from (0, 0) to (1, 0). The dictionary is made indirect, unlike the
    // containers around it.
    CosObj AxialShading() {
        const CosObj shading = CosNewDict(a_, true, 4);
        Put(shading, "ShadingType", Int(2));
        Put(shading, "ColorSpace", Name(a_, "DeviceRGB"));
        const CosObj coords = CosNewArray(a_, false, 4);
        for (int i = 0; i < 4; ++i) CosArrayInsert(coords, i, Int(i == 2 ? 1 : 0));
        Put(shading, "Coords", coords);
        return shading;
    }

    // The box comes out as [0 0 10 10], which holds the one unit square that the form fills.
    CosObj Form() {
        const CosObj dict = CosNewDict(a_, false, 4);
        Put(dict, "Type", Name(a_, "XObject"));
        Put(dict, "Subtype", Name(a_, "Form"));
        const CosObj box = CosNewArray(a_, false, 4);
        for (int i = 0; i < 4; ++i) CosArrayInsert(box, i, Int(i < 2 ? 0 : 10));
        Put(dict, "BBox", box);
        return Stream(a_, "0 0 1 1 re f", dict);
    }
};

TEST_F(PDEEmitImagesTest, ElementsAreWrittenWithTheirOwnLevels) {
    struct Case {
        const char* what;
        std::string text;
        PDEEmitFlags flags;
        std::string written;
    };
    // The stroked path is moved to its first point: 100 200 goes into the matrix, and the line to
    // 150 200 becomes 150 - 100 = 50 and 200 - 200 = 0. The operator b is written as h and B. A
    // mask gets /BPC 1 although the text left it out. Flag 0x100 drops the BX and EX around a
    // shading. S0 and X0 come back as Sh0 and Fm0, since the writer names resources itself.
    const Case cases[] = {
        {"relative stroked path", "100 200 m 150 200 l S", 0, "q 1 0 0 1 100 200 cm\n0 0 m\n50 0 l\nS\nQ\n"},
        {"paint operators", "0 0 5 5 re B* 0 0 5 5 re b 0 0 5 5 re f* 0 0 5 5 re n", 0,
         "0 0 5 5 re\nB*\n0 0 5 5 re\nh\nB\n0 0 5 5 re\nf*\n0 0 5 5 re\nn\n"},
        {"RGB inline image",
         std::string("2 0 0 3 4 5 cm BI /W 1 /H 1 /BPC 8 /CS /RGB ID \xFF\x01\x02 EI"), 0,
         std::string("q\n2 0 0 3 4 5 cm\nBI\n/W 1\n/H 1\n/BPC 8\n/CS /RGB\nID\n\xFF\x01\x02\nEI Q\n")},
        {"inline mask after its fill colour", "1 0 0 rg BI /W 8 /H 1 /IM true ID \xAA EI", 0,
         "q\n1 0 0 rg\nBI\n/W 8\n/H 1\n/IM true\n/BPC 1\nID\n\xAA\nEI Q\n"},
        {"decode and interpolate",
         std::string("BI /W 1 /H 1 /BPC 8 /CS /G /D [1 0] /I true ID \x7F EI"), 0,
         "q\nBI\n/W 1\n/H 1\n/BPC 8\n/CS /G\n/I true\n/D [1 0 ]\nID\n\x7F\nEI Q\n"},
        {"shading", "/S0 sh", 0, "q\nBX /Sh0 sh EX Q\n"},
        {"shading without compatibility section", "/S0 sh", 0x100, "q\n/Sh0 sh Q\n"},
        {"form", "/X0 Do", 0, "q\n/Fm0 Do\nQ\n"},
    };
    for (const Case& test : cases) {
        CosObj resources;
        ASSERT_EQ(0, KECatchRaise([&] {
            resources = CosNewDict(a_, false, 2);
            // The category is stored empty and then filled through Get, which relies on Get
            // handing back the stored dictionary and not a copy.
            Put(resources, "Shading", CosNewDict(a_, false, 1));
            Put(Get(resources, "Shading"), "S0", AxialShading());
            Put(resources, "XObject", CosNewDict(a_, false, 1));
            Put(Get(resources, "XObject"), "X0", Form());
        }));
        EXPECT_EQ(test.written, Emit(test.text, test.flags, resources)) << test.what;
    }
}

// An inline image read from text: the first element of the content.
struct ReadImage {
    PDECountedPointer<_t_PDEContent> content;
    _t_PDEImage* image = nullptr;
};

TEST_F(PDEEmitImagesTest, InlineImagesReadBackWithTheSameDataAndAttributes) {
    struct Case {
        const char* what;
        std::string text;
        // The value content_->procSet must have after the write: 0x2 for the gray images and the
        // mask, 0x4 for CMYK and Lab, both 0x8 and 0x4 for the indexed image.
        uint32_t procSet;
    };
    // The data lengths follow from the attributes: gray has 3 x 2 = 6 bytes, CMYK 2 pixels of 4
    // bytes, the mask 16 bits in 2 bytes. The indexed samples contain zero bytes, so that text
    // needs the s suffix to keep its full length. In the last case the six samples are themselves
    // "\nEI Q\n", so a reader that stopped at the first EI would lose data.
    const Case cases[] = {
        {"gray, decode, interpolate", "BI /W 3 /H 2 /BPC 8 /CS /G /D [1 0] /I true ID abcdef EI", 0x2},
        {"CMYK", "BI /W 1 /H 2 /BPC 8 /CS /CMYK ID 01234567 EI", 0x4},
        {"mask", "0 0 1 rg BI /W 16 /H 1 /IM true /D [1 0] ID \x01\x80 EI"s, 0x2},
        {"indexed", "BI /W 4 /H 1 /BPC 8 /CS [/I /RGB 1 <FF000000FF00>] ID \x00\x01\x01\x00 EI"s, 0x8 | 0x4},
        {"Lab", "BI /W 1 /H 1 /BPC 8 /CS [/Lab <</WhitePoint [0.9505 1 1.089]>>] ID xyz EI", 0x4},
        {"data holding EI and newlines", "BI /W 6 /H 1 /BPC 8 /CS /G ID \nEI Q\n EI", 0x2},
    };
    for (const Case& test : cases) {
        const std::string& text = test.text;
        // Emit parses the text again for itself, so this copy is untouched by the write and can
        // serve as the reference.
        PDECountedPointer<_t_PDEContent> original = Read(text);
        ASSERT_TRUE(original) << test.what;
        const std::string written = Emit(text);
        // The image has to open a level of its own. This also stops on the failure words Emit can
        // return, none of which begins with q and a line end.
        ASSERT_EQ(0u, written.find("q\n")) << test.what << ": " << written;
        EXPECT_EQ(test.procSet, content_->procSet) << test.what;
        // A space that has no inline form, such as Lab, is written as a name that exists just in
        // the resources the writer made.
        PDECountedPointer<_t_PDEContent> back = Read(written, emit_->resources);
        ASSERT_TRUE(back) << test.what << ": " << written;
        ASSERT_EQ(1, back->Count()) << test.what;
        _t_PDEImage* before = static_cast<_t_PDEImage*>(original->elements[0].get());
        // The type is checked before the cast below, which does not check anything itself.
        ASSERT_EQ(kPDEImage, back->elements[0]->GetType()) << test.what;
        _t_PDEImage* after = static_cast<_t_PDEImage*>(back->elements[0].get());
        ASSERT_EQ(0, KECatchRaise([&] {
            uint64_t n1 = 0;
            uint64_t n2 = 0;
            const uint8_t* d1 = before->GetDataPointer(&n1);
            const uint8_t* d2 = after->GetDataPointer(&n2);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(d1), n1),
                      std::string(reinterpret_cast<const char*>(d2), n2))
                << test.what;
            const PDEImageAttrs a1 = before->Attrs();
            const PDEImageAttrs a2 = after->Attrs();
            EXPECT_EQ(a1.flags, a2.flags) << test.what;
            EXPECT_EQ(a1.width, a2.width) << test.what;
            EXPECT_EQ(a1.height, a2.height) << test.what;
            EXPECT_EQ(a1.bitsPerComponent, a2.bitsPerComponent) << test.what;
            // Eight slots are four pairs, enough for CMYK. A longer array does not fit in this
            // record and has its own test further down.
            for (int i = 0; i < 8; ++i) EXPECT_EQ(a1.decode[i], a2.decode[i]) << test.what;
            // A mask is painted in the current fill colour and has no colour space to compare.
            if (!(a1.flags & PDE_IMAGE_IS_MASK))
                EXPECT_EQ(before->ColorSpace()->family, after->ColorSpace()->family) << test.what;
            // Compared as bytes: the numbers of the matrix must survive being written as text and
            // read again without the smallest change.
            EXPECT_EQ(0, std::memcmp(before->GetMatrix(), after->GetMatrix(), sizeof(KEDoubleMatrix))) << test.what;
        })) << test.what;
    }
}

TEST_F(PDEEmitImagesTest, UnnamedSpacesOfInlineImages) {
    // Images written on their own, outside the content being written, have
    // no resource names yet: an Indexed space over a device space is
    // written out, any other space is named on the spot.
    struct Case {
        const char* what;
        std::string text;
        std::string written;
        // True when the space must turn up as CS0 among the new resources, false when it must not.
        bool named;
    };
    const Case cases[] = {
        {"indexed over RGB", "BI /W 1 /H 1 /BPC 8 /CS [/I /RGB 1 <FF000000FF00>] ID z EI",
         "q\nBI\n/W 1\n/H 1\n/BPC 8\n/CS [/I /RGB 1 \n<FF000000FF00>]\nID\nz\nEI Q\n", false},
        {"Lab", "BI /W 1 /H 1 /BPC 8 /CS [/Lab <</WhitePoint [1 1 1]>>] ID xyz EI",
         "q\nBI\n/W 1\n/H 1\n/BPC 8\n/CS /CS0\nID\nxyz\nEI Q\n", true},
    };
    for (const Case& test : cases) {
        PDECountedPointer<_t_PDEContent> source = Read(test.text);
        ASSERT_TRUE(source) << test.what;
        // The writer starts without any content, and EmitImage is called directly, so no earlier
        // step can have given the image's colour space a name.
        ASSERT_EQ(0, Begin());
        _t_PDEImage* image = static_cast<_t_PDEImage*>(source->elements[0].get());
        ASSERT_EQ(0, KECatchRaise([&] { emit_->EmitImage(image); })) << test.what;
        // No level is popped here, so the closing Q in the expected text comes from EmitImage
        // itself.
        EXPECT_EQ(test.written, Written()) << test.what;
        const CosObj spaces = Get(emit_->resources, "ColorSpace");
        // The type of the category is tested first, so that CS0 is looked up just when there is a
        // dictionary to look in.
        EXPECT_EQ(test.named, CosObjGetType(spaces) == kCosDict && CosObjGetType(Get(spaces, "CS0")) == kCosArray)
            << test.what;
    }
}

TEST_F(PDEEmitImagesTest, ImageXObjectsArePaintedByName) {
    CosObj resources;
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj dict = CosNewDict(a_, false, 6);
        Put(dict, "Type", Name(a_, "XObject"));
        Put(dict, "Subtype", Name(a_, "Image"));
        Put(dict, "Width", Int(1));
        Put(dict, "Height", Int(1));
        Put(dict, "BitsPerComponent", Int(8));
        Put(dict, "ColorSpace", Name(a_, "DeviceGray"));
        resources = Resources("XObject", "I", Stream(a_, "x", dict));
    }));
    // This call has to come first: the two checks after it look at the content_ and emit_ that it
    // leaves behind.
    EXPECT_EQ("q\n/Im0 Do\nQ\n", Emit("/I Do", 0, resources));
    EXPECT_EQ(0x2u, content_->procSet);
    // The name in the stream is of use only if the new resources hold the image stream under that
    // same name.
    EXPECT_EQ(kCosStream, CosObjGetType(Get(Get(emit_->resources, "XObject"), "Im0")));
}

TEST_F(PDEEmitImagesTest, DecodeArraysLongerThanTheAttributeRecordAreKept) {
    CosObj resources;
    ASSERT_EQ(0, KECatchRaise([&] {
        // Five colorants need five decode pairs, ten numbers, which is two more than the eight
        // slots of the attribute record.
        const CosObj names = CosNewArray(a_, false, 5);
        const char* const colorants[] = {"a", "b", "c", "d", "e"};
        for (int i = 0; i < 5; ++i) CosArrayInsert(names, i, Name(a_, colorants[i]));
        const CosObj function = CosNewDict(a_, false, 3);
        Put(function, "FunctionType", Int(2));
        const CosObj domain = CosNewArray(a_, false, 2);
        CosArrayInsert(domain, 0, Int(0));
        CosArrayInsert(domain, 1, Int(1));
        Put(function, "Domain", domain);
        Put(function, "N", Int(1));
        // Forms the array [/DeviceN names /DeviceCMYK function], in the order a DeviceN space
        // requires.
        const CosObj space = CosNewArray(a_, false, 4);
        CosArrayInsert(space, 0, Name(a_, "DeviceN"));
        CosArrayInsert(space, 1, names);
        CosArrayInsert(space, 2, Name(a_, "DeviceCMYK"));
        CosArrayInsert(space, 3, function);
        resources = Resources("ColorSpace", "N5", space);
    }));
    // One pixel of five 8-bit components takes five bytes, "abcde". The pairs differ from one
    // another, so a lost or shifted pair would show.
    const std::string text = "BI /W 1 /H 1 /BPC 8 /CS /N5 /D [0 1 1 0 0 1 0 1 0.5 1] ID abcde EI";
    const std::string written = Emit(text, 0, resources);
    // Just the tail is compared, which leaves open the name the writer picks for the space.
    EXPECT_NE(std::string::npos, written.find("\n/D [0 1 1 0 0 1 0 1 0.5 1 ]\nID\nabcde\nEI Q\n")) << written;
    PDECountedPointer<_t_PDEContent> back = Read(written, emit_->resources);
    ASSERT_TRUE(back) << written;
    ASSERT_EQ(kPDEImage, back->elements[0]->GetType());
    _t_PDEImage* image = static_cast<_t_PDEImage*>(back->elements[0].get());
    // The decode array is taken from the dictionary the image holds, under its short inline key,
    // because the attribute record has no room for all ten numbers.
    const CosObj decode = Get(image->HeldDict(), "D");
    ASSERT_EQ(kCosArray, CosObjGetType(decode));
    EXPECT_EQ(10, CosArrayLength(decode));
}

}  // namespace
