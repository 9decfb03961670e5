// Fixture of the page-tree and page-record tests: a document over a Cos
// document made in memory, and helpers that build page trees in it. Pages
// carry a "Tag" integer so that a test can tell which page it got.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDPage.h"
#include "pd/PDPageTree.h"
#include "support/KEExceptions.h"
#include "tests/LibraryFixture.h"

class PDPageFixture : public LibraryTest {
public:
    void SetUp() override {
        LibraryTest::SetUp();
        cosDoc = CosDocCheck(CosDocCreate(0));
        doc = new _t_PDDoc(cosDoc);
        doc->openCompleted = 1;
    }
    void TearDown() override {
        // Frees the Cos document with the document.
        PDDocRelease(doc);
        LibraryTest::TearDown();
    }

    template <class Body>
    static KEErrorCode Raised(Body&& body) {
        return KECatchRaise(std::forward<Body>(body));
    }

    CosObj Int(int32_t value) { return CosNewInteger(cosDoc, 0, value); }
    CosObj Name(KEAtom atom) { return CosNewName(cosDoc, 0, atom); }
    CosObj Rect(double a, double b, double c, double d) {
        const CosObj array = CosNewArray(cosDoc, 0, 4);
        const double values[4] = {a, b, c, d};
        for (int32_t i = 0; i < 4; ++i) CosArrayInsert(array, i, CosNewReal(cosDoc, 0, values[i]));
        return array;
    }

    // An intermediate node with no kids yet and "Count" 0.
    CosObj Node(CosObj parent = CosNullObj()) {
        const CosObj node = CosNewDict(cosDoc, 1, 4);
        CosDictPut(node, kPDAtomType, Name(kPDAtomPages));
        CosDictPut(node, kPDAtomKids, CosNewArray(cosDoc, 0, 4));
        CosDictPut(node, kPDAtomCount, Int(0));
        if (!CosObjIsNull(parent)) Append(parent, node);
        return node;
    }
    // A page with "Tag" tag, appended to parent's kids when given.
    CosObj Page(int32_t tag, CosObj parent = CosNullObj()) {
        const CosObj page = CosNewDict(cosDoc, 1, 4);
        CosDictPut(page, kPDAtomType, Name(kPDAtomPage));
        CosDictPutByString(page, "Tag", Int(tag));
        if (!CosObjIsNull(parent)) Append(parent, page);
        return page;
    }
    void Append(CosObj node, CosObj kid) {
        const CosObj kids = CosDictGet(node, kPDAtomKids);
        CosArrayInsert(kids, CosArrayLength(kids), kid);
        CosDictPut(kid, kPDAtomParent, node);
    }
    // Sets every "Count" below node to its number of leaves (an acyclic
    // tree only).
    int32_t FixCounts(CosObj node) {
        if (!CosDictKnown(node, kPDAtomKids)) return 1;
        const CosObj kids = CosDictGet(node, kPDAtomKids);
        int32_t count = 0;
        for (int32_t i = 0; i < CosArrayLength(kids); ++i) count += FixCounts(CosArrayGet(kids, i));
        CosDictPut(node, kPDAtomCount, Int(count));
        return count;
    }
    // Makes root the document's page tree (counts fixed when asked).
    void UseRoot(CosObj root, bool fixCounts = true) {
        if (fixCounts) FixCounts(root);
        // Records of the tree used before would answer for this one.
        PDDocFreePageRecords(doc);
        doc->pagesRoot = root;
        doc->pageCount = -1;
    }
    // A root with n pages tagged 0 .. n-1.
    CosObj FlatTree(int32_t n) {
        const CosObj root = Node();
        for (int32_t i = 0; i < n; ++i) Page(i, root);
        UseRoot(root);
        return root;
    }
    // A tree of `levels` nodes, each holding a page (tagged by its level)
    // and the next node; the root has Rotate 90 and a 300 x 400 MediaBox.
    // The nodes and pages go to *nodes and *pages when given.
    CosObj DeepTree(int32_t levels, std::vector<CosObj>* nodes = nullptr, std::vector<CosObj>* pages = nullptr) {
        const CosObj root = Node();
        CosDictPut(root, kPDAtomRotate, Int(90));
        CosDictPut(root, kPDAtomMediaBox, Rect(0, 0, 300, 400));
        CosObj node = root;
        for (int32_t i = 0; i < levels; ++i) {
            if (nodes) nodes->push_back(node);
            const CosObj page = Page(i, node);
            if (pages) pages->push_back(page);
            if (i + 1 < levels) node = Node(node);
        }
        UseRoot(root);
        return root;
    }
    static int32_t Tag(CosObj page) {
        const CosObj tag = CosDictGetByString(page, "Tag");
        return CosObjIsNull(tag) ? -1 : CosIntegerValue(tag);
    }

    // The tags of the leaves in tree order, checking on the way that every
    // kid names its node as "Parent" and every "Count" matches.
    std::vector<int32_t> Leaves(CosObj node) {
        std::vector<int32_t> tags;
        CollectLeaves(node, &tags);
        return tags;
    }
    void CollectLeaves(CosObj node, std::vector<int32_t>* tags) {
        if (!CosDictKnown(node, kPDAtomKids)) {
            tags->push_back(Tag(node));
            return;
        }
        const size_t before = tags->size();
        const CosObj kids = CosDictGet(node, kPDAtomKids);
        for (int32_t i = 0; i < CosArrayLength(kids); ++i) {
            const CosObj kid = CosArrayGet(kids, i);
            EXPECT_TRUE(CosObjEqual(CosDictGet(kid, kPDAtomParent), node)) << "kid " << i << " of a node";
            CollectLeaves(kid, tags);
        }
        EXPECT_EQ(int32_t(tags->size() - before), CosIntegerValue(CosDictGet(node, kPDAtomCount)));
    }

    _t_CosDoc* cosDoc = nullptr;
    _t_PDDoc* doc = nullptr;
};
