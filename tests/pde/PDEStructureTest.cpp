// Structural elements beyond what the tables show: the boxes of groups,
// containers and clip leaves, optional-content containers asked for their
// dictionary in another document, and named property dictionaries reported
// as resources.
#include <gtest/gtest.h>

#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "pd/PDDoc.h"
#include "pd/PDDocCreate.h"
#include "pde/PDEClip.h"
#include "pde/PDEMarkedContent.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

namespace {

using PDEStructureTest = LibraryTest;

TEST_F(PDEStructureTest, BoxesOfGroupsAndClipLeaves) {
    auto marker = [](double l, double t, double r, double b) {
        PDECountedPointer<_t_PDEBeginGroup> m = PDEMakeCounted<_t_PDEBeginGroup>();
        m->bbox = {l, t, r, b};
        return m;
    };
    // A group without content leaves the caller's rectangle as it was.
    PDECountedPointer<_t_PDEGroup> group = PDEMakeCounted<_t_PDEGroup>();
    KEDoubleRect box = {1, 2, 3, 4};
    group->GetBBox(&box);
    EXPECT_EQ(1, box.left);
    EXPECT_EQ(4, box.bottom);
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { group->GetBBox(nullptr); }));
    // With content: the union of the elements' boxes, normalised.
    PDECountedPointer<_t_PDEContent> content = PDEMakeCounted<_t_PDEContent>();
    content->InsertElem(0, marker(0, 10, 10, 0));
    content->InsertElem(0, marker(20, 5, 5, 30));  // stored reversed
    group->SetContent(content);
    group->GetBBox(&box);
    EXPECT_EQ(0, box.left);
    EXPECT_EQ(0, box.bottom);
    EXPECT_EQ(20, box.right);
    EXPECT_EQ(30, box.top);
    // A container answers its child group's box.
    PDECountedPointer<_t_PDEContainer> container = PDEMakeCounted<_t_PDEContainer>(KEAtomFromString("S"), nullptr, 0);
    container->SetContent(content);
    KEDoubleRect containerBox = kPDEUnsetBox;
    container->GetBBox(&containerBox);
    EXPECT_EQ(30, containerBox.top);

    // Clip leaves other than places bound a rectangle.
    PDECountedPointer<_t_PDEClip> clip = PDEMakeCounted<_t_PDEClip>();
    PDECountedPointer<_t_PDEPlace> place = PDEMakeCounted<_t_PDEPlace>(KEAtomFromString("P"), nullptr, 0);
    place->bbox = {2, 3, 3, 2};
    clip->InsertElem(0, place);
    clip->InsertElem(0, marker(5, 100, 100, 5));
    KEDoubleRect rect = {0, 50, 50, 0};
    PDEClipIntersectLeafBBox(clip.get(), &rect);
    EXPECT_EQ(5, rect.left);
    EXPECT_EQ(5, rect.bottom);
    EXPECT_EQ(50, rect.right);
    EXPECT_EQ(50, rect.top);
    EXPECT_FALSE(clip->AllElemsArePaths());
    EXPECT_TRUE(PDEMakeCounted<_t_PDEClip>()->AllElemsArePaths());
    // A clip has no box of its own.
    EXPECT_NE(0, KECatchRaise([&] { clip->GetBBox(&rect); }));
}


TEST_F(PDEStructureTest, OptionalContentContainersCopyTheirGroups) {
    PDDoc a = PDDocCreate();
    PDDoc b = PDDocCreate();
    CosObj group = CosNewDict(a->cosDoc, true, 2);
    CosDictPutByString(group, "Type", CosNewName(a->cosDoc, false, KEAtomFromString("OCG")));
    CosObj plain = CosNewDict(a->cosDoc, true, 1);
    CosDictPutByString(plain, "MCID", CosNewName(a->cosDoc, false, KEAtomFromString("X")));
    auto make = [](const char* tag, const CosObj* dict) {
        return PDEMakeCounted<_t_PDEContainer>(KEAtomFromString(tag), dict, 0);
    };
    // Its own document: the dictionary itself.
    EXPECT_TRUE(CosObjEqual(group, make("OC", &group)->GetCosObjForDoc(a->cosDoc)));
    // Another document: a copy there, still an optional-content group; the
    // tags that are a prefix of "OC" count as "OC".
    for (const char* tag : {"OC", "O", ""}) {
        const CosObj copy = make(tag, &group)->GetCosObjForDoc(b->cosDoc);
        ASSERT_EQ(kCosDict, CosObjGetType(copy)) << tag;
        EXPECT_EQ(b->cosDoc, CosObjGetDocRecord(copy)) << tag;
        EXPECT_STREQ("OCG", KEAtomGetString(CosNameValue(CosDictGetByString(copy, "Type")))) << tag;
    }
    // An "OC" dictionary that names no group gives nothing; other tags copy
    // their dictionary as any resource.
    EXPECT_TRUE(CosObjIsNull(make("OC", &plain)->GetCosObjForDoc(b->cosDoc)));
    const CosObj copied = make("Span", &plain)->GetCosObjForDoc(b->cosDoc);
    ASSERT_EQ(kCosDict, CosObjGetType(copied));
    EXPECT_EQ(b->cosDoc, CosObjGetDocRecord(copied));
    EXPECT_TRUE(CosObjIsNull(make("Span", nullptr)->GetCosObjForDoc(b->cosDoc)));
    PDDocClose(b);
    PDDocClose(a);
}

struct Resources {
    std::vector<_t_PDEObject*> seen;
    size_t stopAt = 0;  // answer 0 at this call (1-based); 0: never
};

int32_t Collect(_t_PDEObject* resource, _t_PDEElement*, void* data) {
    auto* r = static_cast<Resources*>(data);
    r->seen.push_back(resource);
    return r->seen.size() == r->stopAt ? 0 : 1;
}

TEST_F(PDEStructureTest, NamedPropertyDictionariesAreResources) {
    PDDoc doc = PDDocCreate();
    CosObj dict = CosNewDict(doc->cosDoc, true, 1);
    // Named dictionaries are resources of the content; inline ones are not;
    // a container's content is walked after the container itself.
    PDECountedPointer<_t_PDEContainer> container = PDEMakeCounted<_t_PDEContainer>(KEAtomFromString("S"), &dict, 0);
    PDECountedPointer<_t_PDEContent> inner = PDEMakeCounted<_t_PDEContent>();
    PDECountedPointer<_t_PDEPlace> place = PDEMakeCounted<_t_PDEPlace>(KEAtomFromString("P"), &dict, 0);
    inner->InsertElem(0, place);
    inner->InsertElem(0, PDEMakeCounted<_t_PDEBeginContainer>(KEAtomFromString("B"), &dict, 1));
    inner->InsertElem(0, PDEMakeCounted<_t_PDEPlace>(KEAtomFromString("Q"), nullptr, 0));
    container->SetContent(inner);
    PDECountedPointer<_t_PDEContent> content = PDEMakeCounted<_t_PDEContent>();
    content->InsertElem(0, container);
    Resources all;
    EXPECT_EQ(1, content->EnumResources(Collect, &all));
    ASSERT_EQ(2u, all.seen.size());
    EXPECT_EQ(container.get(), all.seen[0]);
    EXPECT_EQ(place.get(), all.seen[1]);
    Resources stopped;
    stopped.stopAt = 1;
    EXPECT_EQ(0, content->EnumResources(Collect, &stopped));
    EXPECT_EQ(1u, stopped.seen.size());
    // A group walks only its content; without content it answers 1.
    PDECountedPointer<_t_PDEGroup> group = PDEMakeCounted<_t_PDEGroup>();
    Resources none;
    EXPECT_EQ(1, group->EnumResources(Collect, &none));
    EXPECT_TRUE(none.seen.empty());
    content.Reset();
    container.Reset();
    place.Reset();
    inner.Reset();
    PDDocClose(doc);
}

}  // namespace
