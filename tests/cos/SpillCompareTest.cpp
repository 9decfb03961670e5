// Spilling must not change what a document holds: documents built and
// changed the same way, once with the smallest budget (so that objects go
// to the cache file and come back all the time) and once with the default
// budget, read the same object for object; so do PDF files read twice under
// the smallest budget and once without.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "cos/CosSpill.h"
#include "cos/CosStorage.h"
#include "cos/StreamBody.h"
#include "cosfile/read/CosFileContext.h"
#include "files/KEFileAPI.h"
#include "tests/cos/CosTestUtil.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace {

using SpillCompareTest = LibraryTest;

// Adds up the slots marked spilled in both tables, indirect and direct. Slot numbers start at 1
// and highest is itself a slot in use, so both loops include it. The count is a snapshot: it says
// how many objects are out at the moment of the call, not how many have ever gone out.
uint32_t SpilledCount(CosStorageManager& s) {
    uint32_t count = 0;
    for (uint32_t slot = 1; slot <= uint32_t(s.indirect.highest); ++slot)
        if (s.indirect.Entry(slot)->State() == kCosSlotSpilled) ++count;
    for (uint32_t slot = 1; slot <= uint32_t(s.direct.highest); ++slot)
        if (s.direct.Entry(slot)->State() == kCosSlotSpilled) ++count;
    return count;
}

// The text of objects, with indirect objects named by slot and direct
// composites written out where they stand (with their own slot and their
// container's), so that two documents built alike give the same text.
class Dumper {
public:
    explicit Dumper(std::string* out) : out_(*out) {}

    // Writes one line per object, such as "obj 12 c: [i5 R7 ]", where " c" marks a compressible
    // object. Passing depth 0 makes Value write the object itself; at a greater depth it would
    // give just "R12".
    void Indirect(CosObj obj) {
        out_ += "obj " + std::to_string(CosHandleSlot(obj));
        if (CosObjIsCompressible(obj)) out_ += " c";
        out_ += ": ";
        Value(obj, 0);
        out_ += "\n";
    }
    // Appends the text of obj and calls itself for the elements of containers. An indirect object
    // met below depth 0 is written as its slot and not entered, which is what ends the recursion
    // when objects refer to each other in a circle, as a parent and its kids do.
    void Value(CosObj obj, int depth) {
        if (CosHandleIsIndirect(obj) && depth > 0) {
            out_ += "R" + std::to_string(CosHandleSlot(obj));
            return;
        }
        if (CosHandleIsDirectComposite(obj)) {
            // "D7@3" is the direct composite in slot 7 whose container is in slot 3. An owner link
            // that came back wrong from the cache file therefore shows as a difference even when
            // the contents agree.
            out_ += "D" + std::to_string(CosHandleSlot(obj)) + "@" + std::to_string(CosHandleSlot(CosObjGetOwner(obj)));
        }
        char number[64];
        switch (CosObjGetType(obj)) {
            case kCosNull:
                out_ += "null";
                return;
            case kCosInteger:
                out_ += "i" + std::to_string(CosInteger64Value(obj));
                return;
            case kCosReal:
                // Seventeen significant digits are enough to tell any two different doubles apart,
                // so a real that loses its last bit on the way gives another text.
                std::snprintf(number, sizeof number, "r%.17g", CosRealValue(obj));
                out_ += number;
                return;
            case kCosBoolean:
                out_ += CosBooleanValue(obj) ? "true" : "false";
                return;
            case kCosName:
                out_ += "/" + std::string(CosNameTextOrNull(obj));
                return;
            case kCosString: {
                int32_t length = 0;
                const char* data = CosStringValue(obj, &length);
                // The opening character alone records the hex flag; the bytes that follow are
                // written as hex digits for both kinds of string.
                out_ += CosStringIsHex(obj) ? "<" : "(";
                for (int32_t i = 0; i < length; ++i) {
                    // The cast keeps bytes from 0x80 up at two digits. Where char is signed, 0x80
                    // would otherwise be widened to a negative int and print as ffffff80.
                    std::snprintf(number, sizeof number, "%02x", static_cast<unsigned char>(data[i]));
                    out_ += number;
                }
                out_ += ")";
                return;
            }
            case kCosArray: {
                out_ += "[";
                const int32_t length = CosArrayLength(obj);
                for (int32_t i = 0; i < length; ++i) {
                    if (CosArrayIsWeak(obj, i)) out_ += "~";
                    Value(CosArrayGet(obj, i), depth + 1);
                    out_ += " ";
                }
                out_ += "]";
                return;
            }
            case kCosDict:
                Dict(obj, depth);
                return;
            case kCosStream:
                out_ += "stream ";
                Dict(CosStreamDict(obj), depth + 1);
                StreamData(obj);
                return;
            default:
                out_ += "?";
        }
    }

private:
    struct Entry {
        std::string key;
        CosObj value;
    };
    // Collects the entries first and writes them afterwards, so that Value, which may have to load
    // other objects, does not run inside the enumeration. The entries are not sorted: two
    // dictionaries with the same entries in another order give different texts. A weak entry reads
    // "/Kids~ R5 ".
    void Dict(CosObj dict, int depth) {
        std::vector<Entry> entries;
        CosObjEnum(dict, [](CosObj key, CosObj value, void* data) -> KEBool16 {
            static_cast<std::vector<Entry>*>(data)->push_back({CosNameTextOrNull(key), value});
            return 1;
        }, &entries);
        out_ += "<<";
        for (const Entry& e : entries) {
            out_ += "/" + e.key + (CosDictIsWeakByString(dict, e.key.c_str()) ? "~ " : " ");
            Value(e.value, depth + 1);
            out_ += " ";
        }
        out_ += ">>";
    }
    // The raw bytes of a stream, as a digest.
    void StreamData(CosObj stream) {
        // The digest takes in one byte at a time, by exclusive or and then a multiplication that
        // wraps at 64 bits, so the order of the bytes matters as well as their values. An empty
        // stream leaves this starting value and a total of 0.
        uint64_t digest = 1469598103934665603ull;
        uint64_t total = 0;
        // An error while opening or reading does not end the dump. Its code goes into the text
        // after "e", next to the total and digest of the bytes read up to then, so both documents
        // must fail in the same way to compare equal.
        const KEErrorCode code = KECatchRaise([&] {
            KEIOStmPtr data;
            CosStreamOpenStm(data, stream, COS_STREAM_RAW);
            char buffer[4096];
            for (;;) {
                data->Read(buffer, sizeof buffer);
                const int32_t n = data->GetLastCount();
                if (n <= 0) break;
                for (int32_t i = 0; i < n; ++i) digest = (digest ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
                total += uint64_t(n);
            }
        });
        out_ += " data " + std::to_string(total) + ":" + std::to_string(digest) + " e" + std::to_string(code);
    }

    std::string& out_;
};

// Dumps the indirect objects in the order of the enumeration, then the extra ones in the order
// given. The extras are written at depth 0, so an indirect one appears in full here too, and a
// direct one that no container holds any longer is still compared.
std::string DumpDoc(_t_CosDoc* doc, const std::vector<CosObj>& extra) {
    std::string out;
    Dumper dumper(&out);
    struct Walk {
        Dumper* dumper;
    } walk{&dumper};
    CosDocEnumIndirectObjs(CosDocHandle(doc), [](CosObj obj, CosObj, void* data) -> KEBool16 {
        static_cast<Walk*>(data)->dumper->Indirect(obj);
        return 1;
    }, &walk);
    for (CosObj obj : extra) {
        out += "extra: ";
        dumper.Value(obj, 0);
        out += "\n";
    }
    return out;
}

// Builds and changes a document at random, the same way for the same seed.
class Builder {
public:
    // The seed fixes the sequence of draws, but what is drawn also depends on the types and
    // lengths read back from the document. If spilling changed one of these, the two runs would
    // part from there on and later dumps would differ widely; the first difference is the one to
    // look at.
    Builder(_t_CosDoc* doc, uint32_t seed) : doc_(doc), rng_(seed) {}

    void Build(int count) {
        for (int i = 0; i < count; ++i) objs_.push_back(Composite(0, true));
    }

    // Random changes; more objects, changes to arrays and dictionaries,
    // frees of indirect and direct objects, external references.
    void Change(int count) {
        // Of the twelve draws, one adds an object, one destroys an object and ten change the
        // picked one. Pick draws before the switch in all cases, so adding a case or moving that
        // call changes the whole sequence that follows.
        for (int i = 0; i < count; ++i) {
            const CosObj obj = Pick();
            switch (Below(12)) {
                case 0:
                    objs_.push_back(Composite(0, true));
                    break;
                case 1:
                    // Keeps at least ten entries in the list, so later picks still have something
                    // to work on.
                    if (objs_.size() > 10) {
                        const size_t at = Below(uint32_t(objs_.size()));
                        CosObjDestroy(objs_[at]);
                        objs_.erase(objs_.begin() + long(at));
                    }
                    break;
                default:
                    ChangeOne(obj);
            }
        }
    }

    const std::vector<CosObj>& Acquired() const { return acquired_; }
    const std::vector<CosObj>& Objects() const { return objs_; }

private:
    // Gives 0 to n - 1. For n = 0 it returns 0 without drawing, which avoids a division by zero.
    uint32_t Below(uint32_t n) { return n ? uint32_t(rng_() % n) : 0; }
    CosObj Pick() { return objs_.empty() ? CosNullObj() : objs_[Below(uint32_t(objs_.size()))]; }

    std::string Key() {
        static const char* const keys[] = {"Type", "Kids", "Parent", "Length", "Filter", "A", "B", "C", "Zeta",
                                           "a key without atom", "another key # 2"};
        return keys[Below(sizeof keys / sizeof keys[0])];
    }

    // Draws 7 and 8 reach the default and return an object from the list instead of a new one.
    // Those objects were made as indirect, so inside a container they become references, and with
    // them shared objects and cycles arise. While the list is still empty the result is null.
    CosObj Scalar(bool indirect) {
        switch (Below(9)) {
            case 0:
                return CosNewInteger(doc_, indirect, int32_t(rng_()));
            case 1:
                return CosNewInteger64(doc_, indirect, (int64_t(rng_()) << 32 | rng_()) - (int64_t(1) << 62));
            case 2:
                return CosNewRealDigits(doc_, indirect, uint8_t(6 + Below(11)), double(int32_t(rng_())) / 977.0);
            case 3:
                return CosNewBoolean(doc_, indirect, KEBool16(Below(2)));
            case 4:
                return CosNewNameFromString(doc_, indirect, Key().c_str());
            case 5:
                return CosNewNameFromString(doc_, indirect, ("spill name " + std::to_string(Below(50))).c_str());
            case 6:
                return indirect ? CosNewInteger(doc_, 1, 0) : CosNewNull();
            default:
                return Pick();
        }
    }

    CosObj Composite(int depth, bool indirect) {
        // Below depth 2 just kinds 0 and 1 remain, a scalar or a string, so nesting stops. An
        // indirect array at depth 0 can hold a direct one at depth 1 and that one another at depth
        // 2, whose new children are no longer containers.
        const uint32_t kind = Below(depth > 2 ? 2 : 4);
        if (kind == 0) return Scalar(indirect);
        if (kind == 1) {
            std::string bytes(Below(120), '\0');
            // Three bytes in four are lowercase letters and the rest can have any value, zero
            // included. That is why the string is created from a pointer and a length.
            for (char& c : bytes) c = char(Below(4) ? 'a' + Below(26) : Below(256));
            const CosObj s = CosNewString(doc_, indirect, bytes.data(), int32_t(bytes.size()));
            if (Below(3) == 0) CosStringSetHex(s, 1);
            return s;
        }
        if (kind == 2) {
            const CosObj array = CosNewArray(doc_, indirect, int32_t(Below(4)));
            const uint32_t n = Below(8);
            for (uint32_t i = 0; i < n; ++i) CosArrayPut(array, int32_t(i), Element(depth));
            if (n && Below(3) == 0) CosArraySetWeak(array, int32_t(Below(n)), 1);
            // A cleared flag shows in the dump as a missing " c", so this checks that the flag
            // outlasts a spill as well as the contents.
            if (indirect && Below(5) == 0) CosObjSetCompressible(array, 0);
            return array;
        }
        const CosObj dict = CosNewDict(doc_, indirect, 0);
        const uint32_t n = Below(7);
        for (uint32_t i = 0; i < n; ++i) CosDictPutByString(dict, Key().c_str(), Element(depth));
        if (Below(3) == 0) CosDictSetWeakByString(dict, Key().c_str(), 1);
        return dict;
    }

    // An element: a scalar, a reference, or a new direct composite (some
    // of which clients hold an external reference on).
    CosObj Element(int depth) {
        // Two elements in three are scalars or references. The others are built one level deeper,
        // which is how the depth limit in Composite is reached.
        if (Below(3) != 0) return Scalar(false);
        const CosObj child = Composite(depth + 1, false);
        if (CosHandleIsDirectComposite(child) && Below(20) == 0) {
            CosObjAcquire(child);
            acquired_.push_back(child);
        }
        return child;
    }

    // Changes an array or dictionary in place; for any other type it may instead release an object
    // held by a client. Elements are made with Element(1), so a new direct container sits at depth
    // 2 and holds no further new containers.
    void ChangeOne(CosObj obj) {
        const CosType type = CosObjGetType(obj);
        if (type == kCosArray) {
            const int32_t length = CosArrayLength(obj);
            switch (Below(6)) {
                case 0:
                    // The index may lie beyond the end: with length 4 it runs from 0 to 6, so some
                    // puts have to extend the array by more than one place.
                    CosArrayPut(obj, int32_t(Below(uint32_t(length) + 3)), Element(1));
                    break;
                case 1:
                    CosArrayInsert(obj, int32_t(Below(uint32_t(length) + 1)), Element(1));
                    break;
                case 2:
                    if (length) CosArrayRemoveAt(obj, int32_t(Below(uint32_t(length))));
                    break;
                case 3:
                    // With length 4 the new length is 0 to 5, so this mostly cuts the array and
                    // sometimes adds one place.
                    CosArraySetLength(obj, int32_t(Below(uint32_t(length) + 2)));
                    break;
                case 4:
                    if (length) CosArraySetWeak(obj, int32_t(Below(uint32_t(length))), KEBool16(Below(2)));
                    break;
                default: {
                    // A direct child leaves and is freed, unless a client
                    // holds it.
                    if (!length) break;
                    const CosObj child = CosArrayGet(obj, int32_t(Below(uint32_t(length))));
                    if (!CosHandleIsDirectComposite(child)) break;
                    // The child leaves the array before it is destroyed, so the array is not left
                    // with a handle to a freed object. A child in acquired_ is spared because
                    // DumpDoc still reads that list.
                    CosArrayRemoveObj(obj, child);
                    bool held = false;
                    for (CosObj a : acquired_) held = held || CosObjSame(a, child);
                    if (!held) CosObjDestroy(child);
                }
            }
        } else if (type == kCosDict) {
            const std::string key = Key();
            switch (Below(4)) {
                case 0:
                case 1:
                    CosDictPutByString(obj, key.c_str(), Element(1));
                    break;
                case 2:
                    CosDictRemoveByString(obj, key.c_str());
                    break;
                default:
                    CosDictSetWeakByString(obj, key.c_str(), KEBool16(Below(2)));
            }
        } else if (!acquired_.empty() && Below(4) == 0) {
            // A client lets go of one of its objects.
            const size_t at = Below(uint32_t(acquired_.size()));
            // The handle must leave acquired_ together with the release. The next dump reads what
            // is in the list, and the final cleanup releases it once more.
            CosObjRelease(acquired_[at]);
            acquired_.erase(acquired_.begin() + long(at));
        }
    }

    _t_CosDoc* doc_;
    std::mt19937 rng_;
    std::vector<CosObj> objs_;
    std::vector<CosObj> acquired_;
};

// One text per stage: after building, after each of three rounds of changes, after freeing, and
// last the two object counts, six in all. The spilled field adds up four snapshots, so an object
// that is out at all four counts four times.
struct BuildRun {
    std::vector<std::string> dumps;
    uint32_t spilled = 0;
};

BuildRun BuildAndChange(bool smallBudget) {
    BuildRun run;
    // The budget is set before the document exists, so it applies from the first object on.
    CosSetObjCacheBudget(smallBudget ? 0 : int32_t(kCosDefaultDocBudget));
    _t_CosDoc* doc = CosDocCheck(CosDocCreate(0));
    const KEErrorCode code = KECatchRaise([&] {
        Builder builder(doc, 20240611);
        builder.Build(5000);
        // Counted before the dump, because dumping reads the objects and can bring spilled ones
        // back.
        run.spilled += SpilledCount(*doc->storage);
        run.dumps.push_back(DumpDoc(doc, builder.Acquired()));
        for (int round = 0; round < 3; ++round) {
            builder.Change(3000);
            run.spilled += SpilledCount(*doc->storage);
            run.dumps.push_back(DumpDoc(doc, builder.Acquired()));
        }
        // Freeing everything, spilled or not.
        for (CosObj obj : builder.Objects()) CosObjDestroy(obj);
        for (CosObj obj : builder.Acquired()) CosObjRelease(obj);
        doc->storage->FreeOrphanDirect();
        run.dumps.push_back(DumpDoc(doc, {}));
        // The dump above walks indirect objects only. The count of live direct objects catches
        // those that were left behind without a container and would not appear in it.
        run.dumps.push_back(std::to_string(doc->storage->GetIndirectCount()) + " " +
                            std::to_string(doc->storage->direct.live));
    });
    EXPECT_EQ(0u, code) << std::hex << code;
    CosDocClose(CosDocHandle(doc));
    CosSetObjCacheBudget(int32_t(kCosDefaultDocBudget));
    return run;
}

// Reports the first differing line instead of two whole dumps, which run to thousands of lines.
// When one dump is shorter, its missing lines read as empty, so an extra line in the other is
// reported as a difference.
void ExpectSame(const std::string& expected, const std::string& actual, const std::string& what) {
    if (expected == actual) return;
    std::istringstream a(expected), b(actual);
    std::string la, lb;
    int line = 0;
    while (true) {
        const bool ga = bool(std::getline(a, la)), gb = bool(std::getline(b, lb));
        ++line;
        if (!ga && !gb) break;
        if (la != lb) {
            ADD_FAILURE() << what << ": first difference at line " << line << "\n  without budget: " << la
                          << "\n  with budget:    " << lb;
            return;
        }
    }
}

// Unencrypted files of up to a megabyte or so with the feature (classic
// cross-reference tables, object streams), from different folders of the
// corpus.
std::vector<std::string> CorpusFiles(size_t most, const std::string& feature, long long smallest) {
    const char* env = std::getenv("SORVIK_CORPUS");
    const std::string corpus = env && *env ? env : "/work/shared/corpus";
    std::vector<std::string> files;
    std::set<std::string> folders;
    for (const std::vector<std::string>& cols : qpdf_oracle::CorpusManifest(corpus)) {
        if (files.size() >= most) break;
        // The size check must come first, as the columns up to index 11 are read below. A short
        // row is skipped.
        if (cols.size() < 12 || cols[0].rfind("pdf/real/", 0) != 0) continue;
        if (cols[4].find(feature) == std::string::npos || cols[4].find("encrypt") != std::string::npos ||
            !cols[5].empty() || cols[6] != "ok")
            continue;
        const long long bytes = std::atoll(cols[11].c_str());
        if (bytes < smallest || bytes > 1400000) continue;
        const std::string folder = cols[0].substr(0, cols[0].rfind('/'));
        // This test stands last so that a file turned down for another reason does not use up its
        // folder. For "pdf/real/a/x.pdf" the folder is "pdf/real/a", and later files from it are
        // passed over.
        if (!folders.insert(folder).second) continue;
        files.push_back(corpus + "/" + cols[0]);
    }
    return files;
}

// The file's objects read times over, one text per reading.
std::vector<std::string> ReadPdf(const std::string& path, int times, uint32_t* spilled) {
    KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
    if (!file) return {"cannot open"};
    std::vector<std::string> out;
    // Declared outside the lambda so that the document can be closed after an error in a reading.
    // It stays null if opening it raised.
    _t_CosDoc* doc = nullptr;
    const KEErrorCode code = KECatchRaise([&] {
        CosDocOpenParams params{};
        params.size = sizeof params;
        params.file = file;
        doc = CosDocCheck(CosDocOpen(&params));
        for (int i = 0; i < times; ++i) {
            out.push_back(DumpDoc(doc, {doc->root, doc->info}));
            *spilled += SpilledCount(*doc->storage);
        }
    });
    if (doc) CosDocClose(CosDocHandle(doc));
    // Closed after the document, which reads from this file while it is open.
    KEFileClose(file);
    if (code) out.push_back("error " + std::to_string(code));
    return out;
}

}  // namespace

TEST_F(SpillCompareTest, BuiltDocumentsReadTheSameWithTheSmallestBudget) {
    const BuildRun plain = BuildAndChange(false);
    const BuildRun budget = BuildAndChange(true);
    // These two checks give the comparison its meaning: the first run must have stayed in memory
    // and the second must really have spilled. If a new default budget or smaller objects break
    // one of them, adjust the amount built rather than drop the check.
    EXPECT_EQ(0u, plain.spilled);
    EXPECT_GT(budget.spilled, 1000u);
    ASSERT_EQ(plain.dumps.size(), budget.dumps.size());
    for (size_t i = 0; i < plain.dumps.size(); ++i) ExpectSame(plain.dumps[i], budget.dumps[i], "dump " + std::to_string(i));
}

TEST_F(SpillCompareTest, PdfFilesReadTheSameWithTheSmallestBudget) {
    std::vector<std::string> files = CorpusFiles(3, "xref-table", 100000);
    for (const std::string& path : CorpusFiles(2, "object-streams", 200000)) files.push_back(path);
    if (files.empty()) GTEST_SKIP() << "no corpus";
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        uint32_t spilled = 0;
        // The second reading finds every object loaded already.
        const std::vector<std::string> plain = ReadPdf(path, 2, &spilled);
        // Also ensures that the count checked after the second pass comes from that pass alone,
        // since both add to the same variable.
        ASSERT_EQ(0u, spilled);
        ASSERT_EQ(2u, plain.size()) << plain.back();
        // A second document holding more than the whole budget keeps the
        // thread over it, so the file's objects spill at every growth.
        CosSetObjCacheBudget(0);
        CosDoc filler = CosDocCreate(0);
        const std::string big(3 * 1048576, 'f');
        CosNewString(filler, 1, big.data(), int32_t(big.size()));
        // No ASSERT may stand between lowering the budget and restoring it, as it would leave the
        // test with the filler open and the small budget still set for the tests that follow.
        const std::vector<std::string> budget = ReadPdf(path, 2, &spilled);
        CosDocClose(filler);
        CosSetObjCacheBudget(int32_t(kCosDefaultDocBudget));
        EXPECT_GT(spilled, 100u);
        ASSERT_EQ(2u, budget.size()) << budget.back();
        ExpectSame(plain[0], budget[0], path + " first reading");
        ExpectSame(plain[1], budget[1], path + " second reading");
    }
}
