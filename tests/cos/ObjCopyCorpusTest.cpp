// Copies of real pages: the first and last page of every corpus PDF that
// opens (encrypted ones left out) are copied into a new document, by the
// breadth-first copy with indirect objects and by the graph copy, and the
// copy is walked beside its source: same types and values, same keys, same
// array lengths, identical raw stream data, one copy per source indirect
// object (so shared objects stay shared and self references point to the
// copy itself), and nothing else made in the target. Skipped without the
// corpus.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosObjCopy.h"
#include "cos/CosObjCopyGraph.h"
#include "cos/CosObjHelpers.h"
#include "cos/CosObjectRec.h"
#include "cos/CosScalars.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "cosfile/read/CosFileIStm.h"
#include "files/KEFileAPI.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "tests/LibraryFixture.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using Entries = std::vector<std::pair<std::string, CosObj>>;

// Callback of CosObjEnum for both kinds of container. A zero second argument means an array
// element, which arrives in first and is stored with an empty key; otherwise first is the key and
// second the value. A key whose text cannot be had becomes "?" so that the entry still counts.
// Returning 1 each time lets the enumeration run to the end.
KEBool16 Collect(CosObj first, CosObj second, void* data) {
    auto* out = static_cast<Entries*>(data);
    if (CosObjIsZero(second)) {
        out->push_back({"", first});
    } else {
        const char* text = CosNameTextOrNull(first);
        out->push_back({text ? text : "?", second});
    }
    return 1;
}

// Entries keep the order of the enumeration. PushEntries pairs them by position, so a copy whose
// keys come in another order is reported as different.
Entries EntriesOf(CosObj obj) {
    Entries out;
    CosObjEnum(obj, Collect, &out);
    return out;
}

// Built from the returned length and not from a terminator, so zero bytes inside the string are
// compared too. The buffer is the caller's and is freed here.
std::string StringBytes(CosObj string) {
    int32_t length = 0;
    char* bytes = CosStringCopy(string, &length);
    std::string out(bytes, size_t(length));
    KEMemFree(bytes);
    return out;
}

// Both sides are read as stored, without decoding, so a copy that encoded the data anew would show
// up as a difference. The local data has to live until ReadAll is done.
std::string RawData(CosObj stream) {
    KEIOStmPtr data;
    return syntaxtest::ReadAll(CosStreamOpenStm(data, stream, kCosStreamOwnRaw));
}

// The leaves of the page tree in order, each node visited once.
void Leaves(CosObj node, std::set<uint64_t>* seen, std::vector<CosObj>* out, int depth) {
    // Three guards for damaged files: the depth limit, the skip of nodes that are not
    // dictionaries, and the set of raw handles, which ends loops in the tree and keeps a node
    // listed twice from being taken twice.
    if (depth > 64 || CosObjGetType(node) != kCosDict || !seen->insert(CosObjRaw(node)).second) return;
    const CosObj kids = CosDictGetByString(node, "Kids");
    // A dictionary without a Kids array counts as a page, whatever its Type entry says.
    if (CosObjGetType(kids) != kCosArray) {
        out->push_back(node);
        return;
    }
    for (int32_t i = 0; i < CosArrayLength(kids); ++i) Leaves(CosArrayGet(kids, i), seen, out, depth + 1);
}

// Walks source and copy side by side; failures name the path to the
// first difference.
class GraphComparer {
public:
    // Notes how many indirect objects the target already has, so the comparer must be made before
    // the copy; otherwise CheckNothingElseMade would find too few new objects.
    explicit GraphComparer(_t_CosDoc* target) : target_(target), before_(CosDocGetIndirectCount(target)) {}

    void Compare(CosObj source, CosObj copy) {
        struct Step {
            CosObj source, copy;
            std::string path;
        };
        // A stack of its own replaces recursion, so long chains of objects cannot exhaust the call
        // stack. Steps come off last in, first out, and each carries its path for the failure
        // message.
        std::vector<Step> stack{{source, copy, "page"}};
        while (!stack.empty() && failures_ < 10) {
            const Step step = stack.back();
            stack.pop_back();
            const CosObj s = step.source, c = step.copy;
            const CosType type = CosObjGetType(s);
            if (type != CosObjGetType(c)) {
                Fail(step.path, "type " + std::to_string(type) + " became " + std::to_string(CosObjGetType(c)));
                // With different types there are no values or entries to set side by side, so this
                // branch ends here and the rest of the stack goes on.
                continue;
            }
            if (type == kCosNull) continue;
            // Handles that are no document objects carry their value themselves and belong to no
            // document, so the check leaves them out.
            if (CosHandleIsDocObj(c) && CosObjGetDocRecord(c) != target_) Fail(step.path, "copy outside the target");
            if (CosHandleIsIndirect(s)) {
                if (!CosHandleIsIndirect(c)) Fail(step.path, "indirect object copied as direct");
                // The first visit records the pair and goes on into the object. A later visit only
                // checks that the source still leads to the same copy and stops there. This ends
                // loops: a reference back to the page finds the page already in the map and is not
                // followed again.
                const auto [at, added] = copies_.insert({CosObjRaw(s), CosObjRaw(c)});
                if (!added) {
                    if (at->second != CosObjRaw(c)) Fail(step.path, "source object has two copies");
                    continue;
                }
                // The map from source to copy cannot show two sources merged into one copy, as
                // each source would still have a single partner; the reverse map can.
                if (!sources_.insert({CosObjRaw(c), CosObjRaw(s)}).second)
                    Fail(step.path, "two source objects share one copy");
            } else if (CosHandleIsDocObj(s) && CosHandleIsIndirect(c)) {
                // A direct container or other direct document object must stay direct. Source
                // handles that are no document objects are not held to this.
                Fail(step.path, "direct object copied as indirect");
            }
            switch (type) {
                case kCosInteger:
                    if (CosInteger64Value(s) != CosInteger64Value(c)) Fail(step.path, "integer value");
                    break;
                case kCosReal: {
                    // The accessors give both the value and the number of digits. The value is
                    // compared exactly, since a copy has no reason to round.
                    CosObjectRec a, b;
                    a.Set(s, kCosReal);
                    b.Set(c, kCosReal);
                    if (a.GetReal() != b.GetReal() || a.GetDigits() != b.GetDigits()) Fail(step.path, "real value");
                    break;
                }
                case kCosBoolean:
                    if (CosBooleanValue(s) != CosBooleanValue(c)) Fail(step.path, "boolean value");
                    break;
                case kCosName:
                    // Compared as text, because one name can be held either as an atom or as an
                    // extended name, with different payloads.
                    if (std::strcmp(CosNameTextOrNull(s), CosNameTextOrNull(c)) != 0) Fail(step.path, "name");
                    break;
                case kCosString:
                    if (StringBytes(s) != StringBytes(c)) Fail(step.path, "string bytes");
                    break;
                case kCosStream: {
                    const std::string raw = RawData(s);
                    if (raw != RawData(c)) Fail(step.path, "raw stream data");
                    // The bytes are already known to be compared at this point; this checks that
                    // the length the copy reports agrees with the data of the source.
                    if (CosStreamLength64(c) != int64_t(raw.size())) Fail(step.path, "stream length");
                    // /Length describes the copy's own data: compare the rest.
                    PushEntries(StreamDict(CosStreamDict(s)), StreamDict(CosStreamDict(c)), step.path + ".dict",
                                &stack);
                    ++streams_;
                    break;
                }
                case kCosDict:
                case kCosArray:
                    PushEntries(EntriesOf(s), EntriesOf(c), step.path, &stack);
                    break;
                default:
                    break;
            }
        }
    }

    // Every indirect object of the target is the copy of one source.
    void CheckNothingElseMade() {
        // Call it after Compare, which fills copies_ with the indirect objects reached from the
        // page. If the target gained 12 objects and the walk met 11, one was made that nothing on
        // the page leads to. A walk that ended early at ten failures can also give a mismatch
        // here.
        const int32_t made = CosDocGetIndirectCount(target_) - before_;
        if (made != int32_t(copies_.size()))
            Fail("target", std::to_string(made) + " indirect objects made for " + std::to_string(copies_.size()) +
                               " sources");
    }

    int failures() const { return failures_; }
    // Counts distinct indirect source objects, however many references lead to them.
    size_t objects() const { return copies_.size(); }
    int streams() const { return streams_; }

private:
    template <class Stack>
    void PushEntries(const Entries& source, const Entries& copy, const std::string& path, Stack* stack) {
        // Entries are paired by position, so with different counts no pairing would be reliable
        // and nothing is pushed.
        if (source.size() != copy.size()) {
            Fail(path, std::to_string(source.size()) + " entries became " + std::to_string(copy.size()));
            return;
        }
        for (size_t i = 0; i < source.size(); ++i) {
            // The first differing key ends the pairing, as the entries after it would probably be
            // shifted; pairs pushed before it are still compared.
            if (source[i].first != copy[i].first) {
                Fail(path, "key " + source[i].first + " became " + copy[i].first);
                return;
            }
            // An empty key marks an array element. From the path "page", the key Kids gives
            // "page/Kids", and its third element gives "page/Kids[2]".
            const std::string where = source[i].first.empty() ? "[" + std::to_string(i) + "]" : "/" + source[i].first;
            stack->push_back({source[i].second, copy[i].second, path + where});
        }
    }

    // Applied to source and copy alike, so that the positions still match after the entry is gone
    // and a Length present on one side only is no difference.
    static Entries StreamDict(CosObj dict) {
        Entries entries = EntriesOf(dict);
        std::erase_if(entries, [](const auto& entry) { return entry.first == "Length"; });
        return entries;
    }

    void Fail(const std::string& path, const std::string& what) {
        // All failures are counted, but only the first ten are reported: one step can add several
        // before the loop in Compare looks at the limit again.
        if (++failures_ <= 10) ADD_FAILURE() << path << ": " << what;
    }

    _t_CosDoc* target_;
    int32_t before_;
    // Raw handle of each indirect source object to that of its copy; sources_ holds the same pairs
    // the other way round.
    std::map<uint64_t, uint64_t> copies_;
    std::map<uint64_t, uint64_t> sources_;
    int failures_ = 0;
    int streams_ = 0;
};

class ObjCopyCorpusTest : public LibraryTest {};

TEST_F(ObjCopyCorpusTest, FirstAndLastPagesCopyObjectByObject) {
    const std::string corpus = qpdf_oracle::CorpusDir();
    const auto rows = qpdf_oracle::CorpusManifest(corpus);
    if (rows.empty()) GTEST_SKIP() << "no corpus";
    int opened = 0, pages = 0, streams = 0;
    for (const std::vector<std::string>& cols : rows) {
        // Rows need at least five columns: the first is the path, which must start with "pdf/",
        // and the fifth is searched for the word "encrypted".
        if (cols.size() < 5 || cols[0].rfind("pdf/", 0) != 0) continue;
        if (cols[4].find("encrypted") != std::string::npos) continue;
        const std::string path = corpus + "/" + cols[0];
        SCOPED_TRACE(path);
        KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
        if (!file) continue;
        // Declared outside the guarded block, so that a document that opened but raised during the
        // walk of its pages is still freed below.
        _t_CosDoc* doc = nullptr;
        std::vector<CosObj> leaves;
        const KEErrorCode openCode = KECatchRaise([&] {
            KEIOStmPtr stream;
            CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
            doc = CosDocOpenFromStream(stream);
            std::set<uint64_t> seen;
            Leaves(CosDictGetByString(doc->root, "Pages"), &seen, &leaves, 0);
        });
        // A file that does not open is passed over without a failure; the minimum of opened files
        // at the end keeps the test from passing with nearly all of them skipped.
        if (openCode == 0 && !leaves.empty()) {
            ++opened;
            std::vector<CosObj> chosen{leaves.front()};
            // A document with a single page has the same object at both ends, and that page is
            // taken once.
            if (!CosObjSame(leaves.back(), leaves.front())) chosen.push_back(leaves.back());
            for (const CosObj page : chosen) {
                for (const bool graph : {false, true}) {
                    SCOPED_TRACE(graph ? "graph copy" : "breadth-first copy");
                    // Each copy gets a fresh target, so objects left by one method cannot be
                    // counted for the other.
                    _t_CosDoc* target = CosDocCheck(CosDocCreate(0));
                    GraphComparer comparer(target);
                    const KEErrorCode code = KECatchRaise([&] {
                        const CosObj copy = graph ? CosObjCopyGraph(page, target, nullptr, nullptr)
                                                  : CosObjCopy(page, target, true);
                        comparer.Compare(page, copy);
                        comparer.CheckNothingElseMade();
                    });
                    EXPECT_EQ(0u, code) << std::hex << code;
                    EXPECT_EQ(0, comparer.failures());
                    EXPECT_GT(comparer.objects(), 0u);
                    // Added for each copy, so a stream on a page counts once for each of the two
                    // methods, while pages counts the page itself once.
                    streams += comparer.streams();
                    CosDocClose(CosDocHandle(target));
                }
                ++pages;
            }
        }
        // The document was opened on a stream over this file, so it is freed before the file is
        // closed.
        if (doc) CosDocFree(doc);
        KEFileClose(file);
    }
    EXPECT_GT(opened, 50);
    EXPECT_GT(streams, 100);
    RecordProperty("pages", pages);
    RecordProperty("streams", streams);
}

}  // namespace
