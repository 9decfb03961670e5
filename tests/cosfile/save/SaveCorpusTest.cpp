// Whole files written from corpus documents through a full save target:
// every object in use written by the saver, then (a) a classic table and
// trailer, (b) a cross-reference stream, (c) the objects an object stream
// may hold packed into object streams and a cross-reference stream. Each
// file must read back through the library with every object equal to the
// source's, pass qpdf --check, and qpdf --show-xref must list what the
// target recorded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cos/ObjMaster.h"
#include "cosfile/read/CosFileIStm.h"
#include "cosfile/read/XrefTable.h"
#include "files/KEIOStmFormat.h"
#include "cosfile/save/ObjStmMaker.h"
#include "cosfile/save/XrefStreamWrite.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/cosfile/save/CompareDocs.h"
#include "tests/cosfile/save/SaveTestSupport.h"
#include "tests/cosfile/read/SyntaxTestUtil.h"

namespace savetest {
namespace {

using qpdf_oracle::Quote;
using qpdf_oracle::RunShell;

// Each source document is opened once per layout, its objects are written under their own numbers
// through a full target, and the result is checked by reading it back and by asking qpdf.
// WriteWhole hands on two things for those checks: the numbers it copied, which CompareReadBack
// looks up in both documents, and the target's final entries as short strings, which CheckFile
// compares with the strings QpdfXref builds in the same form. Objects must be written before the
// cross-reference section, since that section lists where they went.
constexpr KEAtom kAtomType = 69;
// With 450 members the packing loop makes three object streams, of 200, 200 and 50.
constexpr uint32_t kMembersPerStream = 200;

enum class Layout { kTable, kStream, kObjectStreams };

const char* Name(Layout layout) {
    return layout == Layout::kTable ? "table" : layout == Layout::kStream ? "stream" : "objstm";
}

// A few corpus files of each structure, small enough for sanitizer runs,
// and one with many objects.
const char* const kFiles[] = {
    "pdf/real/cups-filters/secret.pdf",
    "pdf/real/groff/penguin.pdf",
    "pdf/real/groff/letter.pdf",
    "pdf/real/php-tcpdf/example_012.pdf",
    "pdf/made/reportlab-form.pdf",
    "pdf/real/texlive-luatex/002-upca.pdf",
    "pdf/real/texlive-xetex/awesomebox.pdf",
    "pdf/real/live-manual-pdf/live-manual.landscape.ca.letter.pdf",
    "pdf/real/qtpdf5-examples/test.pdf",
    "pdf/real/texlive-humanities-doc/eledmac.pdf",
};

// What the target says of a number: "u offset", "c stream index", or
// "f".
std::string Recorded(CosFileContext* target, uint32_t n) {
    CosXrefEntry entry = target->GetRawEntry(n);
    // Membership of an object stream is asked first, because such an entry has a stream number and
    // an index to report in place of a file offset.
    if (entry->IsInObjStm())
        return "c " + std::to_string(entry->GetObjStmNum()) + " " + std::to_string(entry->GetIndexInObjStm());
    if (entry->State() == kCosEntryInUse) return "u " + std::to_string(entry->Offset());
    return "f";
}

// qpdf's view of the same, from --show-xref.
std::map<uint32_t, std::string> QpdfXref(const std::string& path) {
    int status = 0;
    const std::string text = RunShell("qpdf --show-xref " + Quote(path) + " 2>/dev/null", &status);
    std::map<uint32_t, std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned n = 0, g = 0;
        unsigned long long a = 0, b = 0;
        // The count sscanf returns tells whether the whole pattern matched. "7/0: uncompressed;
        // offset = 1234" gives 3 and stores "u 1234" under 7; a compressed entry has to give 4.
        // Other lines match neither pattern and are dropped. The generation is read only to get
        // past it.
        if (std::sscanf(line.c_str(), "%u/%u: uncompressed; offset = %llu", &n, &g, &a) == 3)
            out[n] = "u " + std::to_string(a);
        else if (std::sscanf(line.c_str(), "%u/%u: compressed; stream = %llu, index = %llu", &n, &g, &a, &b) == 4)
            out[n] = "c " + std::to_string(a) + " " + std::to_string(b);
    }
    return out;
}

// The fixture owns a temporary folder for the written files, made before each test and removed
// with its contents afterwards.
class SaveCorpus : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        char pattern[] = "/tmp/sorvik-save-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        std::system(("rm -rf " + Quote(dir_)).c_str());
        LibraryTest::TearDown();
    }

    // Whether obj is an object stream or cross-reference stream of the
    // source file, which a full save does not copy.
    static bool IsStructure(CosObj obj) {
        if (CosObjGetType(obj) != kCosStream) return false;
        // The stream test above has to come first, as only a stream has a dictionary to take here.
        // A missing type gives a null text, which is tested before a std::string is built from it.
        const char* type = CosNameTextOrNull(CosDictGet(CosStreamDict(obj), kAtomType));
        return type && (std::string(type) == "ObjStm" || std::string(type) == "XRef");
    }
    // What an object stream may hold.
    static bool Compressible(CosXrefEntry entry, CosObj obj, CosObj encrypt) {
        // The PDF format bars streams, objects with a generation other than 0 and the encryption
        // dictionary from object streams.
        return CosObjGetType(obj) != kCosStream && entry->Generation() == 0 && !CosObjSame(obj, encrypt);
    }

    // Writes doc's objects through a full target into path; the target's
    // entries as recorded, by number, into *recorded.
    void WriteWhole(_t_CosDoc* doc, Layout layout, const std::string& path, std::map<uint32_t, std::string>* recorded,
                    std::vector<uint32_t>* copied) {
        const auto mode = KEFileMode(KE_FILE_MODE_READ | KE_FILE_MODE_WRITE | KE_FILE_MODE_CREATE);
        KEFile file = syntaxtest::OpenPath(path, mode);
        ASSERT_NE(nullptr, file);
        CosFileContext* source = doc->fileContext;
        CosFileContext* target = nullptr;
        // Declared outside the lambda so that it outlives the target, which keeps a bare pointer
        // to it and is deleted further down.
        std::unique_ptr<SaverRec> saver;
        // Everything that can raise runs inside this catch, so the cleanup after it is reached on
        // failure too.
        const KEErrorCode code = KECatchRaise([&] {
            target = CosFileContextNewFullTarget(source, file);
            saver.reset(new SaverRec(doc, target));
            target->saver = saver.get();
            doc->saveInProgress = target;
            const KEIOStmPtr out = target->output;
            // Cross-reference and object streams came with PDF 1.5, so only the table layout says
            // 1.4. The four bytes above 127 in the second line mark the file as binary for
            // transfer tools.
            KEStmPrintf(out, "%%PDF-1.%d\n%%\xE2\xE3\xCF\xD3\n", layout == Layout::kTable ? 4 : 5);

            const CosObj encrypt = CosNullObj();
            std::vector<CosObj> members;
            const uint32_t highest = target->HighestObjNum();
            for (uint32_t n = 1; n <= highest; ++n) {
                CosXrefEntry entry = target->GetRawEntry(n);
                if (entry->State() != kCosEntryNumbered) continue;
                const CosObj obj = entry->BoundObj();
                // Entries with nothing to write are freed and stay out of copied, so the read-back
                // does not look for them.
                if (CosObjIsZero(obj) || IsStructure(obj)) {
                    entry.FreeForWrite(0);
                    continue;
                }
                // Noted before the choice below, so packed members and objects written directly
                // are both compared later.
                copied->push_back(n);
                if (layout == Layout::kObjectStreams && Compressible(entry, obj, encrypt))
                    members.push_back(obj);
                else
                    saver->WriteObject(out, entry);
            }
            for (size_t i = 0; i < members.size(); i += kMembersPerStream) {
                ObjStmMaker maker(doc);
                for (size_t k = i; k < members.size() && k < i + kMembersPerStream; ++k) maker.AddObject(members[k]);
                const CosObj stream = maker.Finish();
                // A finished object stream is new to the target, so binding it supplies the entry
                // under which it is written. This has to happen before the cross-reference section
                // is made, or that section would lack the stream.
                saver->WriteObject(out, target->BindObject(stream));
            }

            int64_t startxref = 0;
            if (layout == Layout::kTable) {
                auto* table = XrefTable::XrefTableForWrite(doc);
                const KEErrorCode failed = KECatchRaise([&] { table->WriteFullTable(); });
                // A table that failed never reaches AddSection, so it is deleted here before the
                // error is raised again.
                if (failed) delete table;
                if (failed) KERaiseFatal(failed);
                target->AddSection(table);
                startxref = int64_t(table->actualOffset);
                // Size is one more than the highest number because entry 0 counts as well: a
                // highest number of 12 gives /Size 13.
                KEStmPrintf(out, "trailer\n<< /Size %u /Root %u 0 R", target->HighestObjNum() + 1,
                              target->BindObject(doc->root).Number());
                if (CosObjGetType(doc->info) == kCosDict)
                    KEStmPrintf(out, " /Info %u 0 R", target->BindObject(doc->info).Number());
                // One identifier is enough to write the pair; an empty one becomes <>. Hex digits
                // keep arbitrary bytes out of the string syntax, so byte 0x3A is written as 3A.
                if (!doc->permanentID.empty() || !doc->instanceID.empty()) {
                    std::string ids = " /ID [<";
                    const std::string both[2] = {std::string(doc->permanentID.data(), doc->permanentID.size()),
                                                 std::string(doc->instanceID.data(), doc->instanceID.size())};
                    for (int k = 0; k < 2; ++k) {
                        for (unsigned char c : both[k]) {
                            ids += "0123456789ABCDEF"[c >> 4];
                            ids += "0123456789ABCDEF"[c & 15];
                        }
                        ids += k == 0 ? "> <" : ">]";
                    }
                    KEStmWriteBytes(out, ids.data(), int64_t(ids.size()));
                }
                KEStmPrintf(out, " >>\n");
            } else {
                auto* section = XrefStream::XrefStreamForWrite(doc);
                const KEErrorCode failed =
                    KECatchRaise([&] { section->WriteXrefStream(out, nullptr, 0, true, CosNullObj()); });
                if (failed) {
                    // The section may already be linked into the target when the error comes.
                    // Deleting it then would leave the target pointing at freed memory, so it is
                    // deleted here only while the target does not have it as its newest section.
                    if (target->newestSection != section) delete section;
                    KERaiseFatal(failed);
                }
                startxref = int64_t(section->actualOffset);
            }
            // No trailer keyword is written in the stream layouts, since a cross-reference
            // stream's dictionary serves as the trailer. The doubled percent signs come out as
            // %%EOF.
            KEStmPrintf(out, "startxref\n%B\n%%%%EOF\n", startxref);
            CosSaveFlushOutput(out);
            // The entries are read last, when objects, object streams and the section itself have
            // been written, and before the target is deleted.
            for (uint32_t n = 0; n <= target->HighestObjNum(); ++n) (*recorded)[n] = Recorded(target, n);
        });
        // The document lets go of the target before it is deleted, and the file is closed after
        // that. The assertion waits until the end because it returns from the method.
        doc->saveInProgress = nullptr;
        if (target) CosFileContextDelete(target);
        KEFileClose(file);
        ASSERT_EQ(0, code) << std::hex << code;
    }

    void CheckFile(const std::string& relative) {
        const std::string path = qpdf_oracle::CorpusDir() + "/" + relative;
        // The skip returns from this call only, so the test's loop goes on with the next file.
        if (!qpdf_oracle::Exists(path)) GTEST_SKIP() << "no corpus file " << relative;
        for (Layout layout : {Layout::kTable, Layout::kStream, Layout::kObjectStreams}) {
            SCOPED_TRACE(relative + " " + Name(layout));
            // The source is opened afresh for each layout, so nothing one save changes in the
            // document carries over to the next.
            KEFile file = syntaxtest::OpenPath(path, KE_FILE_MODE_READ);
            ASSERT_NE(nullptr, file);
            _t_CosDoc* doc = nullptr;
            const std::string written = dir_ + "/" + Name(layout) + ".pdf";
            std::map<uint32_t, std::string> recorded;
            std::vector<uint32_t> copied;
            ASSERT_EQ(0, KECatchRaise([&] {
                KEIOStmPtr stream;
                CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
                doc = CosDocOpenFromStream(stream);
                // Both calls come before WriteWhole, which takes the object bound to each entry
                // and frees entries that have none.
                doc->LoadCompressedObjects();
                doc->fileContext->MakeAllHandles();
            }));
            WriteWhole(doc, layout, written, &recorded, &copied);
            // A fatal failure in WriteWhole returns from that method alone. Testing for it here
            // skips the checks of a broken file but still releases the document and the source
            // file below.
            if (!HasFatalFailure()) {
                CompareReadBack(doc, written, copied);
                int status = 0;
                const std::string check = RunShell("qpdf --check " + Quote(written) + " 2>&1", &status);
                // qpdf exits with 3 when it has only warnings, so demanding 0 rejects those too;
                // their text is in the failure message.
                EXPECT_EQ(0, status) << check;
                const std::map<uint32_t, std::string> xref = QpdfXref(written);
                // The comparison runs both ways: what qpdf lists must match the record, and below,
                // each recorded entry that is not free must be listed by qpdf. A number the record
                // lacks yields an empty string, which equals no listed entry.
                for (const auto& [n, what] : xref) EXPECT_EQ(recorded[n], what) << n;
                size_t packed = 0;
                for (const auto& [n, what] : recorded) {
                    if (what != "f") EXPECT_EQ(1u, xref.count(n)) << n << " " << what;
                    if (what[0] == 'c') ++packed;
                }
                // Only the object-stream layout packs objects, and it packs
                // some in every file.
                EXPECT_EQ(layout == Layout::kObjectStreams, packed > 0) << packed;
                EXPECT_GT(xref.size(), 0u);
            }
            CosDocFree(doc);
            KEFileClose(file);
        }
    }

    // Every copied object of doc equals the object of the same number in
    // the written file.
    void CompareReadBack(_t_CosDoc* doc, const std::string& written, const std::vector<uint32_t>& copied) {
        KEFile file = syntaxtest::OpenPath(written, KE_FILE_MODE_READ);
        ASSERT_NE(nullptr, file);
        _t_CosDoc* back = nullptr;
        const KEErrorCode code = KECatchRaise([&] {
            KEIOStmPtr stream;
            CosFileIStmOpen(stream, file, 4096, 0, uint64_t(KEFileGetEOF64(file)), 0);
            back = CosDocOpenFromStream(stream);
            for (uint32_t n : copied) {
                // The target keeps the source's numbers, so one number finds the object in both
                // documents. The source must therefore stay open until this comparison is done.
                const CosObj original = doc->fileContext->GetEntry(n)->GetMaster();
                const CosObj copy = back->fileContext->GetEntry(n)->GetMaster();
                std::string where = std::to_string(n);
                EXPECT_TRUE(savetest::DeepEqual(original, copy, 0, where)) << where;
            }
        });
        EXPECT_EQ(0, code) << std::hex << code;
        // The reopened document may be null after a raise. If there is one, it goes before the
        // file it reads from.
        if (back) CosDocFree(back);
        KEFileClose(file);
    }

    std::string dir_;
};

TEST_F(SaveCorpus, WrittenFilesReadBackAndPassQpdf) {
    if (!qpdf_oracle::HaveQpdf()) GTEST_SKIP() << "qpdf is not installed";
    for (const char* relative : kFiles) CheckFile(relative);
}

}  // namespace
}  // namespace savetest
