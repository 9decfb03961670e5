// Object copy internals: the depth-first graph copy with its client
// procedures (answers 0, 2, 3 and others, notify, fix-up), cycles, the
// variant that drops every reference, and copies that fail midway, which
// must leave the target document as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosCopySupport.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjCopy.h"
#include "cos/CosObjCopyGraph.h"
#include "cos/CosObjectRec.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "files/KEIOStm.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

bool Same(CosObj a, CosObj b) { return CosObjSame(a, b); }

CosObj Get(CosObj dict, const char* key) { return CosDictGetByString(dict, key); }

class ObjCopyTest : public CosTest {
protected:
    void SetUp() override {
        CosTest::SetUp();
        target = CosDocCheck(CosDocCreate(0));
    }
    void TearDown() override {
        CosDocClose(CosDocHandle(target));
        CosTest::TearDown();
    }

    CosObj Dict(bool indirect) { return CosNewDict(doc, indirect, 0); }
    CosObj Int(int32_t value) { return CosNewInteger(doc, 0, value); }

    _t_CosDoc* target = nullptr;
};

// What the client procedures saw.
struct Calls {
    CosObj answeredChild = CosNullObj();  // the child answered, all others copied
    int32_t answer = 1;
    CosObj out = CosNullObj();
    std::vector<std::pair<CosObj, CosObj>> notified;
    struct Fixup {
        CosObj copy, source, key;
        int32_t index;
    };
    std::vector<Fixup> fixups;
    int asked = 0;
};

int32_t AnswerOne(void* data, CosObj child, CosObj, CosObj, int32_t, _t_CosDoc*, CosObj* out) {
    auto* calls = static_cast<Calls*>(data);
    ++calls->asked;
    if (!Same(child, calls->answeredChild)) return 1;
    *out = calls->out;
    return calls->answer;
}
void Notify(void* data, CosObj source, CosObj copy) { static_cast<Calls*>(data)->notified.push_back({source, copy}); }
void Fixup(void* data, CosObj copy, CosObj source, CosObj key, int32_t index) {
    static_cast<Calls*>(data)->fixups.push_back({copy, source, key, index});
}

TEST_F(ObjCopyTest, GraphCopyKeepsSharingSelfReferencesAndKinds) {
    const CosObj shared = Dict(true);
    CosDictPutByString(shared, "V", CosNewRealDigits(doc, 1, 15, 0.1 + 0.2));
    const CosObj root = Dict(true);
    CosDictPutByString(root, "A", shared);
    CosDictPutByString(root, "Self", root);
    const CosObj arr = CosNewArray(doc, 0, 0);
    CosArrayPut(arr, 0, shared);
    CosArrayPut(arr, 2, CosNewRealDigits(doc, 0, 8, 2.5));
    NOV_NT_MT::CNOVStringAtom key;
    key.InitFromNameAndAtom("Graph Name Without Atom", kKEAtomNone);  // as names read from files are
    CosArrayPut(arr, 3, CosNewNameFromKey(doc, false, key));
    ASSERT_EQ(kKEAtomNone, CosNameAtomIfKnown(CosArrayGet(arr, 3)));
    CosDictPutByString(root, "Arr", arr);

    const int32_t before = CosDocGetIndirectCount(target);
    const CosObj copy = CosObjCopyGraph(root, target, nullptr, nullptr);
    EXPECT_EQ(target, CosObjGetDocRecord(copy));
    EXPECT_TRUE(CosHandleIsIndirect(copy));
    EXPECT_TRUE(Same(copy, Get(copy, "Self")));
    const CosObj copiedArr = Get(copy, "Arr");
    EXPECT_FALSE(CosHandleIsIndirect(copiedArr));
    EXPECT_TRUE(Same(Get(copy, "A"), CosArrayGet(copiedArr, 0)));
    EXPECT_EQ(4, CosArrayLength(copiedArr));
    EXPECT_EQ(kCosNull, CosObjGetType(CosArrayGet(copiedArr, 1)));
    EXPECT_TRUE(Same(CosArrayGet(arr, 2), CosArrayGet(copiedArr, 2)));  // a direct real is its own copy
    EXPECT_EQ(kKEAtomNone, CosNameAtomIfKnown(CosArrayGet(copiedArr, 3)));
    const CosObj v = Get(Get(copy, "A"), "V");
    EXPECT_TRUE(CosHandleIsIndirect(v));
    CosObjectRec rec;
    rec.Set(v, kCosReal);
    EXPECT_EQ(15, rec.GetDigits());
    EXPECT_EQ(0.1 + 0.2, rec.GetReal());
    EXPECT_EQ(before + 3, CosDocGetIndirectCount(target));
}

TEST_F(ObjCopyTest, GraphCopyEndsOnParentKidsLoopsWithoutOrphans) {
    // Pages -> Kids -> page -> Parent -> Pages, copied from the tree's root
    // and from a leaf, with and without references dropped.
    const CosObj pages = Dict(true), page = Dict(true), kids = CosNewArray(doc, 0, 0);
    CosArrayPut(kids, 0, page);
    CosArrayPut(kids, 1, page);
    CosDictPutByString(pages, "Kids", kids);
    CosDictPutByString(page, "Parent", pages);

    const int32_t before = CosDocGetIndirectCount(target);
    const CosObj fromRoot = CosObjCopyGraph(pages, target, nullptr, nullptr);
    const CosObj pageCopy = CosArrayGet(Get(fromRoot, "Kids"), 0);
    EXPECT_TRUE(Same(pageCopy, CosArrayGet(Get(fromRoot, "Kids"), 1)));
    EXPECT_TRUE(Same(fromRoot, Get(pageCopy, "Parent")));
    EXPECT_EQ(before + 2, CosDocGetIndirectCount(target));

    // The back reference answered with 0 while the tree's root is still
    // being copied: the root's own copy is what comes back, and nothing
    // else is left in the target.
    Calls calls;
    calls.answeredChild = pages;
    calls.answer = kCosCopyGraphDrop;
    const CosObjCopyGraphProcs procs{AnswerOne, Notify, nullptr};
    const CosObj dropped = CosObjCopyGraph(pages, target, &procs, &calls);
    const CosObj droppedPage = CosArrayGet(Get(dropped, "Kids"), 0);
    EXPECT_FALSE(CosDictKnownByString(droppedPage, "Parent"));
    EXPECT_EQ(kCosDict, CosObjGetType(dropped));
    EXPECT_EQ(before + 4, CosDocGetIndirectCount(target));
    EXPECT_EQ(2u, calls.notified.size());

    const CosObj fromLeaf = CosObjCopyGraphToDoc(page, target);
    EXPECT_FALSE(CosDictKnownByString(fromLeaf, "Parent"));
    EXPECT_EQ(before + 5, CosDocGetIndirectCount(target));
}

TEST_F(ObjCopyTest, ObjectProcedureAnswersDecideEveryReference) {
    // root << /A C /B [C D] >>, the procedure answering for C.
    const CosObj c = Dict(true), d = Dict(true), root = Dict(true), b = CosNewArray(doc, 0, 0);
    CosDictPutByString(c, "Name", Int(3));
    CosArrayPut(b, 0, c);
    CosArrayPut(b, 1, d);
    CosDictPutByString(root, "A", c);
    CosDictPutByString(root, "B", b);
    const CosObj mine = CosNewDict(target, 1, 0);

    struct Case {
        int32_t answer;
        bool copied;    // C copied (and announced)
        bool replaced;  // references to C are `mine`
        size_t fixups;
    };
    for (const Case& test : {Case{kCosCopyGraphDrop, false, false, 0}, Case{kCosCopyGraphUse, false, true, 0},
                             Case{kCosCopyGraphUseAndFixup, false, true, 2}, Case{kCosCopyGraphCopy, true, false, 0},
                             Case{7, true, false, 0}}) {
        SCOPED_TRACE(test.answer);
        Calls calls;
        calls.answeredChild = c;
        calls.answer = test.answer;
        calls.out = mine;
        const CosObjCopyGraphProcs procs{AnswerOne, Notify, Fixup};
        const int32_t before = CosDocGetIndirectCount(target);
        const CosObj copy = CosObjCopyGraph(root, target, &procs, &calls);
        const CosObj a = Get(copy, "A"), b0 = CosArrayGet(Get(copy, "B"), 0);
        EXPECT_EQ(3, calls.asked);
        EXPECT_EQ(2, CosArrayLength(Get(copy, "B")));
        EXPECT_TRUE(Same(a, b0));
        if (test.replaced) {
            EXPECT_TRUE(Same(mine, a));
        }
        if (test.copied) {
            EXPECT_EQ(3, CosIntegerValue(Get(a, "Name")));
            EXPECT_FALSE(Same(c, a));
        }
        if (!test.copied && !test.replaced) {
            EXPECT_FALSE(CosDictKnownByString(copy, "A"));
        }
        EXPECT_EQ(before + (test.copied ? 3 : 2), CosDocGetIndirectCount(target));
        // Notified: root, D, and C only when copied.
        ASSERT_EQ(test.copied ? 3u : 2u, calls.notified.size());
        bool sawC = false;
        for (const auto& [source, made] : calls.notified) {
            sawC |= Same(source, c);
            EXPECT_EQ(target, CosObjGetDocRecord(made));
        }
        EXPECT_EQ(test.copied, sawC);
        ASSERT_EQ(test.fixups, calls.fixups.size());
        if (test.fixups) {
            // The array's slot completes first (it is finished before root).
            EXPECT_TRUE(Same(Get(copy, "B"), calls.fixups[0].copy));
            EXPECT_TRUE(Same(b, calls.fixups[0].source));
            EXPECT_EQ(kCosNull, CosObjGetType(calls.fixups[0].key));
            EXPECT_EQ(0, calls.fixups[0].index);
            EXPECT_TRUE(Same(copy, calls.fixups[1].copy));
            EXPECT_TRUE(Same(root, calls.fixups[1].source));
            EXPECT_EQ(KEAtomFromString("A"), CosNameValue(calls.fixups[1].key));
            EXPECT_EQ(0, calls.fixups[1].index);
        }
    }
}

TEST_F(ObjCopyTest, DeepChainsCopyWithoutRecursion) {
    // A chain of indirect dictionaries far longer than any call stack would
    // take, each also referring back to the first.
    constexpr int kLength = 20000;
    const CosObj first = Dict(true);
    CosObj last = first;
    for (int i = 0; i < kLength; ++i) {
        const CosObj next = Dict(true);
        CosDictPutByString(last, "Next", next);
        CosDictPutByString(next, "First", first);
        last = next;
    }
    CosDictPutByString(last, "End", Int(1));
    for (const bool graph : {false, true}) {
        SCOPED_TRACE(graph);
        const int32_t before = CosDocGetIndirectCount(target);
        const CosObj copy = graph ? CosObjCopyGraph(first, target, nullptr, nullptr) : CosObjCopy(first, target, true);
        EXPECT_EQ(before + kLength + 1, CosDocGetIndirectCount(target));
        CosObj at = copy;
        int length = 0;
        while (CosDictKnownByString(at, "Next")) {
            at = Get(at, "Next");
            ++length;
            if (!Same(copy, Get(at, "First"))) {
                ADD_FAILURE() << "back reference at " << length;
                break;
            }
        }
        EXPECT_EQ(kLength, length);
        EXPECT_EQ(1, CosIntegerValue(Get(at, "End")));
    }
}

// A stream of doc whose data cannot be read: its source fails on the first
// read.
int32_t FailingRead(void*, int32_t, void*) { return -1; }

CosObj FailingStream(_t_CosDoc* doc) {
    const CosObj stream = CosNewEmptyStream(doc);
    const CosObj dict = CosNewDict(doc, 0, 0);
    CosDictPutByString(dict, "Length", CosNewInteger(doc, 0, 100));
    KEStmProcReaderRec procs{};
    procs.size = sizeof procs;
    procs.readProc = FailingRead;
    CosStreamSource source;
    source.length = 100;
    KEIOStmNewProcReader(source.stream, &procs, nullptr);
    CosObjectRec rec;
    CosStreamBind(rec, stream);
    CosMasterInstallStreamBody(rec.GetMaster(), source, 0, dict, false, CosNullObj(), false);
    return stream;
}

TEST_F(ObjCopyTest, FailedCopiesLeaveTheTargetAsItWas) {
    // Root << /A [<< /X 1 >> S2] /B S1 /Bad F /C S3 >> with streams S1..S3
    // that copy fine and F that fails: several containers and streams are
    // made before the failure, whichever way the copy walks.
    const CosObj root = Dict(true), a = CosNewArray(doc, 0, 0), inner = Dict(false);
    CosDictPutByString(inner, "X", Int(1));
    CosArrayPut(a, 0, inner);
    const std::string text(7000, 'x');  // kept in a temporary file
    for (const char* key : {"B", "C"})
        CosDictPutByString(root, key,
                           CosNewStreamFromStm(doc, syntaxtest::Reader(text), 0, false, CosNullObj(), CosNullObj(),
                                               -1, false));
    const CosObj small =
        CosNewStreamFromStm(doc, syntaxtest::Reader("small"), 0, false, CosNullObj(), CosNullObj(), -1, false);
    CosArrayPut(a, 1, small);
    CosDictPutByString(root, "A", a);
    CosDictPutByString(root, "Bad", FailingStream(doc));
    const CosObj holder = CosNewArray(doc, 0, 0);  // a direct root
    CosArrayPut(holder, 0, root);

    for (_t_CosDoc* into : {target, doc}) {
        for (int how = 0; how < 3; ++how) {
            SCOPED_TRACE(std::to_string(into == doc) + "/" + std::to_string(how));
            const int32_t before = CosDocGetIndirectCount(into);
            KEErrorCode code = 0;
            if (how == 0) code = Raised([&] { CosObjCopy(root, into, true); });
            if (how == 1) code = Raised([&] { CosObjCopy(holder, into, true); });
            if (how == 2) code = Raised([&] { CosObjCopyGraph(root, into, nullptr, nullptr); });
            EXPECT_EQ(0x400A0006, code);
            EXPECT_EQ(before, CosDocGetIndirectCount(into));
        }
    }
    // The sources' data, shared with copies that are gone now, is intact.
    KEIOStmPtr kept;
    EXPECT_EQ("small", syntaxtest::ReadAll(CosStreamOpenStm(kept, small, kCosStreamDecoded)));
    EXPECT_EQ(text, syntaxtest::ReadAll(CosStreamOpenStm(kept, Get(root, "B"), kCosStreamDecoded)));
    // Without the failing stream the same copies succeed.
    CosDictRemoveByString(root, "Bad");
    const int32_t before = CosDocGetIndirectCount(target);
    const CosObj copy = CosObjCopy(root, target, true);
    EXPECT_EQ(before + 4, CosDocGetIndirectCount(target));
    KEIOStmPtr data;
    EXPECT_EQ(text, syntaxtest::ReadAll(CosStreamOpenStm(data, Get(copy, "C"), kCosStreamDecoded)));
}

int32_t RaiseOnSecond(void* data, CosObj, CosObj, CosObj, int32_t, _t_CosDoc*, CosObj*) {
    if (++*static_cast<int*>(data) == 2) KERaiseFatal(0x40000001);
    return 1;
}

TEST_F(ObjCopyTest, ARaisingClientProcedureLeavesTheTargetAsItWas) {
    const CosObj root = Dict(true), a = Dict(true), b = Dict(true);
    CosDictPutByString(root, "A", a);
    CosDictPutByString(a, "B", b);
    CosDictPutByString(b, "Loop", root);
    int count = 0;
    const CosObjCopyGraphProcs procs{RaiseOnSecond, nullptr, nullptr};
    const int32_t before = CosDocGetIndirectCount(target);
    EXPECT_EQ(0x40000001, Raised([&] { CosObjCopyGraph(root, target, &procs, &count); }));
    EXPECT_EQ(2, count);
    EXPECT_EQ(before, CosDocGetIndirectCount(target));
}

}  // namespace
