// Naming of the resources written content refers to: names per prefix, one
// name and one entry per shared Cos object, sub-dictionaries made when
// missing, marked-content names, five-decimal forms, copies of direct
// values, the references the naming maps hold, and refused allocations.
#include <gtest/gtest.h>

#include <string>

#include "pde/PDECosHelpers.h"
#include "include/KEErrors.h"
#include "include/VornInit.h"
#include "pde/PDEContent.h"
#include "pde/PDEFont.h"
#include "pde/PDEForm.h"
#include "pde/PDEGroup.h"
#include "pde/PDEImage.h"
#include "pde/PDEMarkedContent.h"
#include "pde/PDEPath.h"
#include "pde/content/PDEResourceNames.h"
#include "support/KELifecycle.h"
#include "tests/files/RefusingAllocatorNode.h"
#include "tests/pde/PDECosTestUtil.h"

namespace {

// Checks how a content names the fonts, images, forms and property dictionaries it refers to. The
// fixture makes a content with its naming maps and an empty Resources dictionary; its helpers
// build small elements over Cos objects, and NameOf runs them through the naming call. The tests
// then compare the returned name, the entries added to Resources and the reverse lookups. The maps
// must exist before anything is named, and they hold references to the named elements until they
// are dropped. A last test outside the fixture repeats a whole naming run while the allocator
// refuses one request after another.
class PDEResourceNamesTest : public PDECosTest {
protected:
    // The work runs inside KECatchRaise so that a raised error shows up as a non-zero code. The
    // maps are created here because naming without them raises KE_ERR_BAD_PARAMETER.
    void SetUp() override {
        PDECosTest::SetUp();
        ASSERT_EQ(0, KECatchRaise([&] {
            content_ = PDEMakeCounted<_t_PDEContent>();
            content_->CreateResourceMaps();
            resources_ = CosNewDict(a_, false, 4);
        }));
    }
    // The content goes first, and with it the references its maps hold, while what the base
    // fixture set up is still there.
    void TearDown() override {
        content_.Reset();
        PDECosTest::TearDown();
    }

    // A counted pointer that takes over the one reference a maker returns.
    template <class T>
    static PDECountedPointer<T> Adopt(T* made) {
        PDECountedPointer<T> held(made);
        // The counted pointer has already added its own reference, so this drops the maker's and
        // leaves one. Released before held exists, the object could be destroyed.
        made->Release();
        return held;
    }

    // Each call makes a new indirect dictionary, so two calls give two distinct Cos objects even
    // for the same base name.
    CosObj FontDict(_t_CosDoc* doc, const char* base) {
        const CosObj dict = CosNewDict(doc, true, 3);
        Put(dict, "Type", Name(doc, "Font"));
        Put(dict, "Subtype", Name(doc, "Type1"));
        Put(dict, "BaseFont", Name(doc, base));
        return dict;
    }
    PDECountedPointer<_t_PDEObject> Font(const char* base) { return Adopt(PDEFontFindOrCreate(FontDict(a_, base))); }
    // One grey pixel of 8 bits, hence the single data byte. Each call gives a new stream; a test
    // that wants two images to share one must call this once and pass the result twice.
    CosObj ImageStream() {
        const CosObj dict = CosNewDict(a_, false, 6);
        Put(dict, "Type", Name(a_, "XObject"));
        Put(dict, "Subtype", Name(a_, "Image"));
        Put(dict, "Width", Int(1));
        Put(dict, "Height", Int(1));
        Put(dict, "BitsPerComponent", Int(8));
        Put(dict, "ColorSpace", Name(a_, "DeviceGray"));
        return Stream(a_, "x", dict);
    }
    PDECountedPointer<_t_PDEImage> Image(CosObj stream) {
        return PDEMakeCounted<_t_PDEImage>(stream, nullptr, PDECountedPointer<_t_PDEColorSpecPriv>(),
                                           _t_PDEImage::kXObject);
    }
    PDECountedPointer<_t_PDEForm> Form() {
        const CosObj dict = CosNewDict(a_, false, 4);
        Put(dict, "Type", Name(a_, "XObject"));
        Put(dict, "Subtype", Name(a_, "Form"));
        const CosObj box = CosNewArray(a_, false, 4);
        // Fills the box with 0 0 10 10: indexes 0 and 1 get 0, indexes 2 and 3 get 10.
        for (int i = 0; i < 4; ++i) CosArrayPut(box, i, Int(i < 2 ? 0 : 10));
        Put(dict, "BBox", box);
        const CosObj xobject = Stream(a_, "", dict);
        return Adopt(PDEFormCreate(&xobject, nullptr, nullptr));
    }
    CosObj PropertyDict(bool indirect) {
        const CosObj dict = CosNewDict(a_, indirect, 1);
        Put(dict, "MCID", Int(7));
        return dict;
    }

    // Reads content_ and resources_ at the time of the call, so a test that replaces resources_
    // sends later names to the new dictionary. It can raise, so calls belong inside KECatchRaise.
    KEAtom NameOf(_t_PDEObject* elem) { return PDEContentNameResource(content_.get(), elem, a_, resources_); }
    static std::string Text(KEAtom atom) {
        const char* text = atom == kKEAtomNone ? nullptr : KEAtomGetString(atom);
        return text ? text : "<none>";
    }
    // A missing or non-dictionary entry gives -1, which keeps it apart from an empty
    // sub-dictionary with 0 entries.
    int32_t Entries(const char* key) {
        const CosObj sub = Get(resources_, key);
        return CosObjGetType(sub) == kCosDict ? CosDictCount(sub) : -1;
    }

    PDECountedPointer<_t_PDEContent> content_;
    CosObj resources_;
};

// Fonts, an image and a form are named in mixed order to show that the counters are separate: the
// second font gets T1_1 although two other names were given in between. Im0 and Fm0 both land in
// XObject, hence two entries there.
TEST_F(PDEResourceNamesTest, EachPrefixCountsFromZero) {
    ASSERT_EQ(0, KECatchRaise([&] {
        PDECountedPointer<_t_PDEObject> helv = Font("Helvetica");
        PDECountedPointer<_t_PDEImage> image = Image(ImageStream());
        PDECountedPointer<_t_PDEForm> form = Form();
        PDECountedPointer<_t_PDEObject> times = Font("Times-Roman");
        EXPECT_EQ("T1_0", Text(NameOf(helv.get())));
        EXPECT_EQ("Im0", Text(NameOf(image.get())));
        EXPECT_EQ("Fm0", Text(NameOf(form.get())));
        EXPECT_EQ("T1_1", Text(NameOf(times.get())));

        // The Resources had no sub-dictionaries: each is made direct.
        const CosObj fonts = Get(resources_, "Font");
        ASSERT_EQ(kCosDict, CosObjGetType(fonts));
        EXPECT_FALSE(CosObjIsIndirect(fonts));
        EXPECT_EQ(2, Entries("Font"));
        EXPECT_EQ(2, Entries("XObject"));
        EXPECT_TRUE(CosObjSame(helv->GetCosObj(), Get(fonts, "T1_0")));
        EXPECT_TRUE(CosObjSame(form->GetCosObj(), Get(Get(resources_, "XObject"), "Fm0")));

        // The lookups answer what was given; unknowns are none.
        EXPECT_EQ("T1_1", Text(PDEContentFindResourceName(content_.get(), times.get())));
        EXPECT_EQ("Im0", Text(PDEContentFindObjectName(content_.get(), image->GetCosObj())));
        // This Courier dictionary is made on the spot and was never named, so the lookup has
        // nothing to find.
        EXPECT_EQ(kKEAtomNone, PDEContentFindObjectName(content_.get(), FontDict(a_, "Courier")));

        // A new round starts the counters again.
        content_->DropResourceMaps();
        content_->ResetResourceCounters();
        content_->CreateResourceMaps();
        // The old dictionary still has T1_0 for Helvetica, the name the restarted counter now
        // gives to Times, which was T1_1 before.
        resources_ = CosNewDict(a_, false, 4);
        EXPECT_EQ("T1_0", Text(NameOf(times.get())));
    }));
}

TEST_F(PDEResourceNamesTest, SharedObjectsAndRepeatsMakeOneEntry) {
    ASSERT_EQ(0, KECatchRaise([&] {
        // A Font sub-dictionary already there is used, not replaced.
        const CosObj fonts = CosNewDict(a_, true, 2);
        Put(resources_, "Font", fonts);
        const CosObj stream = ImageStream();
        // Two separate elements over one stream: the name must follow the Cos object, not the
        // element, so both get Im0.
        PDECountedPointer<_t_PDEImage> first = Image(stream);
        PDECountedPointer<_t_PDEImage> second = Image(stream);
        PDECountedPointer<_t_PDEObject> font = Font("Helvetica");
        EXPECT_EQ("Im0", Text(NameOf(first.get())));
        EXPECT_EQ("Im0", Text(NameOf(second.get())));
        EXPECT_EQ("Im0", Text(NameOf(first.get())));
        EXPECT_EQ("T1_0", Text(NameOf(font.get())));
        EXPECT_EQ("T1_0", Text(NameOf(font.get())));
        EXPECT_EQ(1, Entries("XObject"));
        EXPECT_TRUE(CosObjSame(fonts, Get(resources_, "Font")));
        EXPECT_EQ(1, CosDictCount(fonts));
        // No number was spent on the repeats.
        EXPECT_EQ("Im1", Text(NameOf(Image(ImageStream()).get())));
    }));
}

// Places and containers draw on the same MC counter and share the Properties sub-dictionary, so
// the container gets MC1 after the place took MC0.
TEST_F(PDEResourceNamesTest, MarkedContentTakesPropertyNames) {
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj placeDict = PropertyDict(true);
        const CosObj containerDict = PropertyDict(true);
        PDECountedPointer<_t_PDEPlace> place = PDEMakeCounted<_t_PDEPlace>(Atom("Span"), &placeDict, 0);
        PDECountedPointer<_t_PDEContainer> container =
            PDEMakeCounted<_t_PDEContainer>(Atom("Span"), &containerDict, 0);
        PDECountedPointer<_t_PDEGroup> group = PDEMakeCounted<_t_PDEGroup>();
        EXPECT_EQ("MC0", Text(NameOf(place.get())));
        EXPECT_EQ("MC1", Text(NameOf(container.get())));
        EXPECT_EQ(2, Entries("Properties"));
        // A group has the row but no object: no name, nothing recorded.
        EXPECT_EQ(kPDEResProperties, PDEResourceKind(content_.get(), group.get()));
        EXPECT_EQ(kKEAtomNone, NameOf(group.get()));
        EXPECT_EQ(kKEAtomNone, PDEContentFindResourceName(content_.get(), group.get()));
        EXPECT_EQ(2, Entries("Properties"));
    }));
}

TEST_F(PDEResourceNamesTest, KindsOfElements) {
    struct Case {
        PDECountedPointer<_t_PDEObject> object;
        KEErrorCode code;
        int32_t row;
    };
    // Declared outside the lambda so that the objects stay alive for the loop below; they are
    // released when the test body ends, before TearDown.
    Case cases[4];
    ASSERT_EQ(0, KECatchRaise([&] {
        cases[0] = {Font("Helvetica"), 0, kPDEResFont};
        // The outer pointer takes its own reference from the raw one before the temporary is
        // destroyed at the end of the statement, so the path survives.
        cases[1] = {PDECountedPointer<_t_PDEObject>(PDEMakeCounted<_t_PDEPath>(nullptr, 0).get()), 0x40100003, -1};
        cases[2] = {PDECountedPointer<_t_PDEObject>(PDEMakeCounted<_t_PDEContent>().get()), 0x40100003, -1};
        cases[3] = {PDECountedPointer<_t_PDEObject>(), 0x40100002, -1};
    }));
    for (size_t i = 0; i < 4; ++i) {
        // Starts at -1 because a raise skips the assignment; the refused cases expect to find that
        // value untouched.
        int32_t row = -1;
        EXPECT_EQ(cases[i].code, KECatchRaise([&] { row = PDEResourceKind(content_.get(), cases[i].object.get()); }))
            << i;
        EXPECT_EQ(cases[i].row, row) << i;
        // Naming refuses the same way and records nothing.
        EXPECT_EQ(cases[i].code, KECatchRaise([&] { NameOf(cases[i].object.get()); })) << i;
    }
    EXPECT_EQ(1, Entries("Font"));
}

TEST_F(PDEResourceNamesTest, FiveDecimalsReachNamedForms) {
    ASSERT_EQ(0, KECatchRaise([&] {
        PDECountedPointer<_t_PDEForm> plain = Form();
        PDECountedPointer<_t_PDEForm> fine = Form();
        NameOf(plain.get());
        EXPECT_EQ(0u, plain->emitFlags & 0x200);
        // Only the content's precision changes between the two halves: the form named before has
        // flag 0x200 clear, the one named after has it set.
        content_->precision = 5;
        NameOf(fine.get());
        EXPECT_NE(0u, fine->emitFlags & 0x200);
        // Also when the form already has its name.
        NameOf(plain.get());
        EXPECT_NE(0u, plain->emitFlags & 0x200);
    }));
}

TEST_F(PDEResourceNamesTest, DirectValuesAreCopiedIntoTheResourcesDocument) {
    ASSERT_EQ(0, KECatchRaise([&] {
        // Scalars and indirect objects stay as they are.
        const CosObj indirect = PropertyDict(true);
        EXPECT_TRUE(CosObjSame(indirect, PDEResourceCopyToDoc(indirect, resources_)));
        const CosObj number = Int(3);
        EXPECT_TRUE(CosObjEqual(number, PDEResourceCopyToDoc(number, resources_)));

        const CosObj array = CosNewArray(a_, false, 1);
        CosArrayPut(array, 0, Name(a_, "DeviceRGB"));
        const CosObj arrayCopy = PDEResourceCopyToDoc(array, resources_);
        // The copy must be a different object with equal contents, so identity and deep equality
        // are checked separately.
        EXPECT_FALSE(CosObjSame(array, arrayCopy));
        EXPECT_TRUE(PDECosObjEqualDeep(array, arrayCopy));

        // A membership dictionary keeps its group within the document and
        // takes a copy of it into another.
        const CosObj group = CosNewDict(a_, true, 2);
        Put(group, "Type", Name(a_, "OCG"));
        Put(group, "Name", Name(a_, "Layer"));
        const CosObj ocmd = CosNewDict(a_, false, 2);
        Put(ocmd, "Type", Name(a_, "OCMD"));
        Put(ocmd, "OCGs", group);
        const CosObj same = PDEResourceCopyToDoc(ocmd, resources_);
        EXPECT_FALSE(CosObjSame(ocmd, same));
        EXPECT_TRUE(CosObjSame(group, Get(same, "OCGs")));

        const CosObj elsewhere = CosNewDict(b_, false, 1);
        // The second argument decides the target document: elsewhere belongs to b_, so both the
        // dictionary and the indirect group it refers to must end up there.
        const CosObj moved = PDEResourceCopyToDoc(ocmd, elsewhere);
        EXPECT_EQ(b_, CosObjGetDocRecord(moved));
        const CosObj movedGroup = Get(moved, "OCGs");
        EXPECT_EQ(b_, CosObjGetDocRecord(movedGroup));
        EXPECT_STREQ("Layer", KEAtomGetString(CosNameValue(Get(movedGroup, "Name"))));
    }));
}

TEST_F(PDEResourceNamesTest, MapsHoldTheirElementsUntilDropped) {
    ASSERT_EQ(0, KECatchRaise([&] {
        PDECountedPointer<_t_PDEImage> image = Image(ImageStream());
        // The count is compared with this starting value, since image itself already holds a
        // reference; naming must add exactly one.
        const int32_t before = image->refCount;
        NameOf(image.get());
        EXPECT_EQ(before + 1, image->refCount);
        content_->DropResourceMaps();
        EXPECT_EQ(before, image->refCount);
        EXPECT_EQ(nullptr, content_->resourceNumbers);
        // Naming needs the maps.
        EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { NameOf(image.get()); }));
        // A content that goes with its maps still full lets go of them.
        content_->CreateResourceMaps();
        NameOf(image.get());
        // This is the last reference to the content, so its destruction has to release the maps.
        // TearDown later resets an already empty pointer.
        content_.Reset();
        EXPECT_EQ(before, image->refCount);
    }));
}

TEST_F(PDEResourceNamesTest, NamingAContentLeavesFormsAndStatesToTheWriter) {
    ASSERT_EQ(0, KECatchRaise([&] {
        const CosObj dict = PropertyDict(true);
        // The largest index appends, so the form inserted first is elements[0], the one looked up
        // at the end.
        content_->InsertElem(0x7fffffff, Form());
        content_->InsertElem(0x7fffffff, Image(ImageStream()));
        content_->InsertElem(0x7fffffff, PDEMakeCounted<_t_PDEPlace>(Atom("Span"), &dict, 0));
        content_->NameResources(a_, resources_);
        EXPECT_EQ(1, Entries("XObject"));
        EXPECT_TRUE(CosObjIsNonNull(Get(Get(resources_, "XObject"), "Im0")));
        EXPECT_EQ(1, Entries("Properties"));
        EXPECT_EQ(kKEAtomNone, PDEContentFindResourceName(content_.get(), content_->elements[0].get()));
    }));
}

}  // namespace

namespace {

// Every allocation of naming a content's resources refused in turn: each
// run raises the out-of-memory code or succeeds, and once the content is
// gone every block has come back (the maps' references included).
TEST(PDEResourceNamesAllocFailure, NamingSurvivesRefusals) {
    // The count must be zero here so that VornTerm at the end is the shutdown that matches this
    // VornInit; otherwise the check for lost blocks would mean little.
    ASSERT_TRUE(VornInitCountIsZero());
    ASSERT_EQ(0, VornInit(nullptr));
    refusing::Push(0);
    long n = 1;
    for (; n < 20000; ++n) {
        // Zero refuses nothing, so the setup below must succeed. Everything is built anew in each
        // run, because a refused run may leave the maps and Resources half filled.
        refusing::g_counts.refuseAt = 0;
        _t_PDDoc* doc = nullptr;
        PDECountedPointer<_t_PDEContent> content;
        PDECountedPointer<_t_PDEForm> form;
        CosObj resources;
        ASSERT_EQ(0, KECatchRaise([&] {
            doc = PDDocCreate();
            _t_CosDoc* cos = doc->cosDoc;
            content = PDEMakeCounted<_t_PDEContent>();
            const CosObj props = CosNewDict(cos, true, 1);
            content->InsertElem(0x7fffffff, PDEMakeCounted<_t_PDEPlace>(KEAtomFromString("Span"), &props, 0));
            const CosObj direct = CosNewDict(cos, false, 1);
            CosDictPut(direct, KEAtomFromString("MCID"), CosNewInteger(cos, false, 1));
            // One place has an indirect property dictionary and this one a direct one, so both
            // kinds meet the refusals.
            content->InsertElem(0x7fffffff, PDEMakeCounted<_t_PDEPlace>(KEAtomFromString("Span"), &direct, 0));
            const CosObj formDict = CosNewDict(cos, false, 2);
            CosDictPut(formDict, KEAtomFromString("Subtype"), CosNewNameFromString(cos, false, "Form"));
            KEStm stm = KEStmNewMemoryReader("", 0);
            const CosObj xobject = CosNewStream(CosDocHandle(cos), 1, stm, 0, 0, formDict, CosNullObj(), 0);
            KEStmClose(stm);
            _t_PDEForm* made = PDEFormCreate(&xobject, nullptr, nullptr);
            form = PDECountedPointer<_t_PDEForm>(made);
            made->Release();
            resources = CosNewDict(cos, false, 2);
        }));
        // Counting restarts after the setup, so n refers to requests made by naming alone: with n
        // at 3, the third of them is refused.
        refusing::g_counts.requests = 0;
        refusing::g_counts.refuseAt = n;
        const KEErrorCode code = KECatchRaise([&] {
            content->CreateResourceMaps();
            content->precision = 5;
            content->NameResources(doc->cosDoc, resources);
            // NameResources leaves forms out, so the form is named by its own call.
            PDEContentNameResource(content.get(), form.get(), doc->cosDoc, resources);
            PDEContentCollectResources(content.get(), 0, nullptr);
        });
        // Taken before the cleanup, whose own requests must not count. True means the run got as
        // far as its nth request and met the refusal.
        const bool reached = refusing::g_counts.requests >= n;
        refusing::g_counts.refuseAt = 0;
        EXPECT_TRUE(code == 0 || code == KE_ERR_NO_MEMORY) << "refusal " << n << " raised " << std::hex << code;
        // Two places and one form make three recorded elements.
        if (code == 0) EXPECT_EQ(3u, content->resourceNumbers->size()) << n;
        // Content and form are released before the document closes, since they refer to its Cos
        // objects.
        content.Reset();
        form.Reset();
        EXPECT_EQ(0, KECatchRaise([&] { PDDocClose(doc); })) << n;
        // Fewer than n requests means nothing was refused and each earlier one has had its turn.
        // If naming made 40 requests, the run with n at 41 would succeed and end the loop.
        if (!reached) {
            EXPECT_EQ(0, code);
            break;
        }
    }
    // Guards against a loop that ends almost at once, which would mean the refusals hardly touched
    // the naming.
    EXPECT_GT(n, 5);
    VornTerm();
    // Checked after VornTerm so that blocks the library keeps until shutdown are not counted as
    // lost.
    EXPECT_TRUE(refusing::g_counts.live.empty()) << refusing::g_counts.live.size() << " blocks lost";
}

}  // namespace
