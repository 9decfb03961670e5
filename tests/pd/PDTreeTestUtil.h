// Fixture of the name-tree and number-tree tests: a document over a Cos
// document made in memory, key and value makers, and a checker that walks
// a tree built here and verifies what every tree must keep: keys in
// order, "Limits" equal to each subtree's ends, no "Limits" on the root,
// leaves of at most 64 pairs and nodes of at most 64 kids.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosDocHandle.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDDoc.h"
#include "pd/PDNames.h"
#include "pd/PDTree.h"
#include "support/KEExceptions.h"
#include "tests/pd/PDPageTestUtil.h"

class PDTreeFixture : public PDPageFixture {
public:
    void SetUp() override {
        PDPageFixture::SetUp();
        doc->catalog = cosDoc->root;
    }

    CosObj Str(const std::string& bytes) { return CosNewString(cosDoc, 0, bytes.data(), int32_t(bytes.size())); }
    CosObj Dict() { return CosNewDict(cosDoc, 1, 4); }
    CosObj Array(const std::vector<CosObj>& items) {
        const CosObj array = CosNewArray(cosDoc, 0, int32_t(items.size()));
        for (size_t i = 0; i < items.size(); ++i) CosArrayInsert(array, int32_t(i), items[i]);
        return array;
    }

    static std::string Bytes(CosObj string) {
        int32_t length = 0;
        const char* bytes = CosStringValue(string, &length);
        return std::string(bytes, size_t(length));
    }
    // A key as text: the bytes of a string, the digits of an integer.
    static std::string KeyText(CosObj key) {
        if (CosObjGetType(key) == kCosInteger) return std::to_string(CosInteger64Value(key));
        if (CosObjGetType(key) == kCosString) return Bytes(key);
        return "<none>";
    }

    // The pairs an enumeration gives, keys as text and values as integers.
    struct Pair {
        std::string key;
        int64_t value;
        bool operator==(const Pair& o) const { return key == o.key && value == o.value; }
    };
    static std::vector<Pair> Enumerate(CosObj root) {
        std::vector<Pair> pairs;
        PDTreeEnum(
            root,
            [](CosObj key, CosObj value, void* data) -> KEBool16 {
                static_cast<std::vector<Pair>*>(data)->push_back(
                    {KeyText(key), CosObjGetType(value) == kCosInteger ? CosInteger64Value(value) : -1});
                return 1;
            },
            &pairs);
        return pairs;
    }

    // Checks the tree under root (acyclic, made here); the keys in order.
    std::vector<CosObj> CheckTree(CosObj root, bool nameTree) {
        std::vector<CosObj> keys;
        EXPECT_FALSE(CosDictKnown(root, kPDAtomLimits)) << "the root has Limits";
        CheckNode(root, nameTree ? kPDAtomNames : kPDAtomNums, true, &keys);
        for (size_t i = 1; i < keys.size(); ++i)
            EXPECT_LT(PDTreeCompareKeys(keys[i - 1], keys[i]), 0) << "keys " << i - 1 << " and " << i;
        return keys;
    }
    void CheckNode(CosObj node, KEAtom pairKey, bool isRoot, std::vector<CosObj>* keys) {
        const size_t first = keys->size();
        const CosObj kids = CosDictGet(node, kPDAtomKids);
        const CosObj pairs = CosDictGet(node, pairKey);
        EXPECT_FALSE(CosObjIsNonNull(kids) && CosObjIsNonNull(pairs)) << "a node with kids and pairs";
        if (CosObjIsNonNull(kids)) {
            EXPECT_GT(CosArrayLength(kids), 0);
            EXPECT_LE(CosArrayLength(kids), kPDTreeMaxKids);
            for (int32_t i = 0; i < CosArrayLength(kids); ++i) {
                const CosObj kid = CosArrayGet(kids, i);
                EXPECT_TRUE(CosObjIsIndirect(kid));
                CheckNode(kid, pairKey, false, keys);
            }
        } else if (CosObjIsNonNull(pairs)) {
            EXPECT_EQ(0, CosArrayLength(pairs) % 2);
            EXPECT_LE(CosArrayLength(pairs), kPDTreeMaxLeafElements);
            EXPECT_TRUE(isRoot || CosArrayLength(pairs) > 0) << "an empty leaf was kept";
            for (int32_t i = 0; i < CosArrayLength(pairs); i += 2) keys->push_back(CosArrayGet(pairs, i));
        }
        if (isRoot) return;
        const CosObj limits = CosDictGet(node, kPDAtomLimits);
        ASSERT_EQ(kCosArray, CosObjGetType(limits));
        ASSERT_EQ(2, CosArrayLength(limits));
        ASSERT_LT(first, keys->size()) << "a node below the root without keys";
        EXPECT_EQ(0, PDTreeCompareKeys(CosArrayGet(limits, 0), (*keys)[first]));
        EXPECT_EQ(0, PDTreeCompareKeys(CosArrayGet(limits, 1), keys->back()));
    }
};
