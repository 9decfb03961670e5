// File-system item properties as cabinets through the KEExtra table: real
// files and folders, records of every declared size fenced by guard bytes,
// the cabinet procedures of a client file-system record, and bad arguments.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "include/TamsSupportHFT.h"
#include "tests/text/CabClient.h"

typedef int32_t (*KEExtraKEFileSysGetItemPropsAsCabProc)(KEFileSys fs, KEPathName path, KECab cab);
typedef int32_t (*KEExtraKEFileSysItemPropsFromCabProc)(KEFileSysItemProps* props, KECab cab);
typedef int32_t (*KEExtraKEFileSysItemPropsToCabProc)(KECab cab, const KEFileSysItemProps* props);
typedef int32_t (*KEExtraKEFileSysCallPathCabProcProc)(KEFileSys fs, intptr_t a, intptr_t b);
typedef int32_t (*KEExtraKEFileSysPerformNamedOpProc)(KEFileSys fs, KEPathName path, const char* name, KECab cab);

namespace {

constexpr int32_t kBadParam = 0x40000003, kNoProc = 9;

// A record whose every field differs from its default, both dates known.
KEFileSysItemProps Reference() {
    KEFileSysItemProps props = {};
    props.size = sizeof props;
    props.isThere = 1;
    props.type = 1;
    props.isHidden = 1;
    props.isReadOnly = 1;
    props.creationDateKnown = 1;
    props.creationDate = {2001, 2, 3, 4, 5, 6, 0, 0, 0};
    props.modDateKnown = 1;
    props.modDate = {2019, 12, 31, 23, 59, 58, 0, 0, 4};
    props.fileSize = 0xFFFFFFF0u;
    props.fileSizeHigh = 3;
    props.folderSize = -7;
    props.creatorCode = 0x41424344;
    props.typeCode = 0x45464748;
    return props;
}

std::vector<std::string> Sorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool SameDate(const KETimeRec& a, const KETimeRec& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second && a.zone == b.zone;
}

// Each cabinet key and the end of the bytes its field needs (a date needs
// its flag too, which lies before it).
const std::vector<std::pair<std::string, size_t>> kKeyEnds = {
    {"isThere", 10},      {"type", 12},     {"isHidden", 14},      {"isReadOnly", 16},
    {"creationDate", 36}, {"modDate", 56},  {"fileSize", 60},      {"fileSizeHigh", 64},
    {"folderSize", 68},   {"creatorCode", 72}, {"typeCode", 76},
};

// The byte ranges of the record's fields after its size, the reserved tail last.
const std::vector<std::pair<size_t, size_t>> kFieldBytes = {
    {8, 10},  {10, 12}, {12, 14}, {14, 16}, {16, 18}, {18, 36}, {36, 38},
    {38, 56}, {56, 60}, {60, 64}, {64, 68}, {68, 72}, {72, 76}, {76, 80},
};
bool IsDateByte(size_t at) { return (at >= 18 && at < 36) || (at >= 38 && at < 56); }

// A record of a declared size in a buffer fenced on both sides by guard bytes.
struct Guarded {
    static constexpr size_t kGuard = 16;
    static constexpr unsigned char kFill = 0xA5;
    alignas(8) unsigned char bytes[kGuard + 80 + kGuard];
    size_t size;

    explicit Guarded(size_t declared) : size(declared) {
        std::memset(bytes, kFill, sizeof bytes);
        const uint64_t value = declared;
        std::memcpy(Record(), &value, sizeof value);
    }
    KEFileSysItemProps* Record() { return reinterpret_cast<KEFileSysItemProps*>(bytes + kGuard); }
    // The record's own bytes end at its declared size, but never before its size field.
    size_t End() const { return kGuard + std::max<size_t>(size, 8); }
    bool GuardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (bytes[i] != kFill) return false;
        for (size_t i = End(); i < sizeof bytes; ++i)
            if (bytes[i] != kFill) return false;
        return true;
    }
};

class ItemPropsCabTest : public CabClientTest {
protected:
    std::map<std::string, KECabValueType> Entries(KECab cab) {
        std::map<std::string, KECabValueType> entries;
        for (const std::string& key : Keys(cab)) entries[key] = EX(KECabGetType)(cab, key.c_str());
        return entries;
    }
    KEFileSysItemProps LibraryProps(KEPathName path) {
        KEFileSysItemProps props = {};
        props.size = sizeof props;
        EXPECT_EQ(0, (KE_HFT_CALL(t_.tams, TamsSupportKEFileSysGetItemPropsProc,
                                  TamsSupportSel_KEFileSysGetItemProps)(nullptr, path, &props)));
        return props;
    }
};

TEST_F(ItemPropsCabTest, RealFileAndFolderBecomeCabinetsAndComeBack) {
    char folder[] = "/tmp/sorvik-itemprops-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string file = std::string(folder) + "/data.bin";
    std::ofstream(file, std::ios::binary) << std::string(12345, 'x');
    ::chmod(file.c_str(), 0444);

    KEPathName filePath = Path(file), folderPath = Path(folder), missingPath = Path(file + ".none");
    KECab cab = New();
    int32_t result = -1;
    ASSERT_EQ(0, Try([&] { result = EX(KEFileSysGetItemPropsAsCab)(nullptr, filePath, cab); }));
    EXPECT_EQ(0, result);
    EXPECT_EQ(1, EX(KECabGetBool)(cab, "isThere", 0));
    EXPECT_EQ(0, EX(KECabGetInt)(cab, "type", 9));
    EXPECT_EQ(1, EX(KECabGetBool)(cab, "isReadOnly", 0));
    EXPECT_EQ(12345u, EX(KECabGetUns)(cab, "fileSize", 0));
    EXPECT_EQ(kKECabUns, EX(KECabGetType)(cab, "fileSizeHigh"));
    EXPECT_EQ(kKECabString, EX(KECabGetType)(cab, "modDate"));
    EXPECT_EQ(0, std::strncmp("D:", EX(KECabGetString)(cab, "modDate"), 2));
    EXPECT_EQ(0, EX(KECabKnown)(cab, "creationDate"));
    EXPECT_EQ(10u, EX(KECabNumKeys)(cab));

    // Back into a record: what the file system itself reports.
    const KEFileSysItemProps direct = LibraryProps(filePath);
    KEFileSysItemProps back;
    std::memset(&back, 0xCC, sizeof back);
    back.size = sizeof back;
    EXPECT_EQ(0, EX(KEFileSysItemPropsFromCab)(&back, cab));
    EXPECT_EQ(direct.isThere, back.isThere);
    EXPECT_EQ(direct.type, back.type);
    EXPECT_EQ(direct.isHidden, back.isHidden);
    EXPECT_EQ(direct.isReadOnly, back.isReadOnly);
    EXPECT_EQ(0, back.creationDateKnown);
    EXPECT_EQ(1, back.modDateKnown);
    EXPECT_TRUE(SameDate(direct.modDate, back.modDate));
    EXPECT_EQ(direct.fileSize, back.fileSize);
    EXPECT_EQ(direct.fileSizeHigh, back.fileSizeHigh);
    EXPECT_EQ(direct.folderSize, back.folderSize);
    Destroy(cab);

    // A folder, refreshed into a cabinet that holds one property and one
    // stranger: only the property stays, with the folder's value.
    cab = New();
    EX(KECabPutInt)(cab, "folderSize", 99);
    EX(KECabPutString)(cab, "foo", Dup("bar"));
    ASSERT_EQ(0, Try([&] { result = EX(KEFileSysGetItemPropsAsCab)(nullptr, folderPath, cab); }));
    EXPECT_EQ(0, result);
    EXPECT_EQ((std::vector<std::string>{"folderSize"}), Keys(cab));
    EXPECT_EQ(LibraryProps(folderPath).folderSize, EX(KECabGetInt)(cab, "folderSize", 99));
    EX(KECabMakeEmpty)(cab);
    ASSERT_EQ(0, Try([&] { result = EX(KEFileSysGetItemPropsAsCab)(nullptr, folderPath, cab); }));
    EXPECT_EQ(1, EX(KECabGetInt)(cab, "type", 9));

    // A missing item is reported, not failed.
    EX(KECabMakeEmpty)(cab);
    ASSERT_EQ(0, Try([&] { result = EX(KEFileSysGetItemPropsAsCab)(nullptr, missingPath, cab); }));
    EXPECT_EQ(0, result);
    EXPECT_EQ(0, EX(KECabGetBool)(cab, "isThere", 1));
    EXPECT_EQ(int16_t(LibraryProps(missingPath).type), EX(KECabGetInt)(cab, "type", 9));
    Destroy(cab);

    ReleasePath(filePath);
    ReleasePath(folderPath);
    ReleasePath(missingPath);
    ::chmod(file.c_str(), 0644);
    ::unlink(file.c_str());
    ::rmdir(folder);
}

TEST_F(ItemPropsCabTest, FullRecordRoundTripsWithTypedKeys) {
    const KEFileSysItemProps reference = Reference();
    KECab cab = New();
    EXPECT_EQ(0, EX(KEFileSysItemPropsToCab)(cab, &reference));
    std::vector<std::string> order;
    for (const auto& [key, end] : kKeyEnds) order.push_back(key);
    EXPECT_EQ(Sorted(order), Keys(cab));
    const std::map<std::string, KECabValueType> types = {
        {"isThere", kKECabBool},       {"type", kKECabInt},          {"isHidden", kKECabBool},
        {"isReadOnly", kKECabBool},    {"creationDate", kKECabString}, {"modDate", kKECabString},
        {"fileSize", kKECabUns},       {"fileSizeHigh", kKECabUns},  {"folderSize", kKECabInt},
        {"creatorCode", kKECabUns},    {"typeCode", kKECabUns}};
    EXPECT_EQ(types, Entries(cab));
    EXPECT_STREQ("D:20010203040506Z", EX(KECabGetString)(cab, "creationDate"));

    KEFileSysItemProps back = {};
    back.size = sizeof back;
    EXPECT_EQ(0, EX(KEFileSysItemPropsFromCab)(&back, cab));
    EXPECT_TRUE(SameDate(reference.creationDate, back.creationDate));
    EXPECT_TRUE(SameDate(reference.modDate, back.modDate));
    back.creationDate = reference.creationDate;
    back.modDate = reference.modDate;
    EXPECT_EQ(0, std::memcmp(&reference, &back, sizeof back));

    // Without known dates the two date keys are left out; an unknown kind is -1.
    KEFileSysItemProps plain = reference;
    plain.creationDateKnown = plain.modDateKnown = 0;
    plain.type = 0xFFFF;
    EX(KECabMakeEmpty)(cab);
    EXPECT_EQ(0, EX(KEFileSysItemPropsToCab)(cab, &plain));
    EXPECT_EQ(9u, EX(KECabNumKeys)(cab));
    EXPECT_EQ(-1, EX(KECabGetInt)(cab, "type", 0));
    Destroy(cab);
}

TEST_F(ItemPropsCabTest, EveryDeclaredSizeTouchesOnlyItsOwnFields) {
    const KEFileSysItemProps reference = Reference();
    KECab full = New();
    ASSERT_EQ(0, EX(KEFileSysItemPropsToCab)(full, &reference));

    for (size_t size = 1; size <= 80; ++size) {
        SCOPED_TRACE("size " + std::to_string(size));
        // To a cabinet: from a record of exactly its size on the heap (a
        // read past it is an overflow) and from a guarded copy whose
        // guards must not show up as values.
        const size_t allocated = std::max<size_t>(size, 8);
        auto* exact = static_cast<unsigned char*>(std::malloc(allocated));
        std::memcpy(exact, &reference, allocated);
        const uint64_t declared = size;
        std::memcpy(exact, &declared, sizeof declared);
        KECab cab = New();
        EXPECT_EQ(0, EX(KEFileSysItemPropsToCab)(cab, reinterpret_cast<KEFileSysItemProps*>(exact)));
        std::free(exact);
        std::vector<std::string> expected;
        for (const auto& [key, end] : kKeyEnds)
            if (end <= size) expected.push_back(key);
        EXPECT_EQ(Sorted(expected), Keys(cab));
        for (const std::string& key : expected)
            EXPECT_TRUE(EX(KECabValueEqual)(cab, key.c_str(), full, key.c_str())) << key;

        // Refreshing a cabinet of every key leaves only those the record holds.
        KECab refreshed = EX(KECabDup)(full);
        Guarded source(size);
        std::memcpy(source.bytes + Guarded::kGuard + 8, reinterpret_cast<const unsigned char*>(&reference) + 8,
                    size > 8 ? size - 8 : 0);
        EXPECT_EQ(0, EX(KEFileSysItemPropsToCab)(refreshed, source.Record()));
        EXPECT_EQ(Sorted(expected), Keys(refreshed));
        Destroy(refreshed);
        Destroy(cab);

        // From a cabinet: every field inside is set, nothing past the record.
        Guarded target(size);
        EXPECT_EQ(0, EX(KEFileSysItemPropsFromCab)(target.Record(), full));
        EXPECT_TRUE(target.GuardsIntact());
        KEFileSysItemProps expectedRecord = reference;
        if (size < 36) expectedRecord.creationDateKnown = 0;  // the flag fits, the date does not
        if (size < 56) expectedRecord.modDateKnown = 0;
        const unsigned char* got = target.bytes + Guarded::kGuard;
        const auto* want = reinterpret_cast<const unsigned char*>(&expectedRecord);
        for (const auto& [begin, end] : kFieldBytes) {
            for (size_t at = begin; at < end && at < size; ++at) {
                if (end > size || begin >= 76)
                    EXPECT_EQ(Guarded::kFill, got[at]) << "byte " << at << " of a field past the record";
                else if (!IsDateByte(at))
                    EXPECT_EQ(want[at], got[at]) << "byte " << at;
            }
        }
        if (size >= 36) EXPECT_TRUE(SameDate(reference.creationDate, target.Record()->creationDate));
        if (size >= 56) EXPECT_TRUE(SameDate(reference.modDate, target.Record()->modDate));
    }
    Destroy(full);
}

TEST_F(ItemPropsCabTest, EmptyCabinetGivesDefaultsAndBadInputGivesCodes) {
    KECab cab = New();
    KEFileSysItemProps props;
    std::memset(&props, 0xCC, sizeof props);
    props.size = sizeof props;
    EXPECT_EQ(0, EX(KEFileSysItemPropsFromCab)(&props, cab));
    EXPECT_EQ(0, props.isThere);
    EXPECT_EQ(0xFFFF, props.type);
    EXPECT_EQ(0, props.creationDateKnown);
    EXPECT_EQ(0, props.modDateKnown);
    EXPECT_EQ(0u, props.fileSize);
    EXPECT_EQ(0u, props.fileSizeHigh);
    EXPECT_EQ(0, props.folderSize);
    EXPECT_EQ(0xCCCCCCCCu, props.reserved);

    // A date key of another type, or a malformed date, stops the reading;
    // the fields before it keep their new values.
    struct BadDate {
        const char* key;
        bool asInt;
        const char* text;
    };
    const BadDate cases[] = {{"modDate", true, nullptr},
                             {"modDate", false, "D:20x0"},
                             {"creationDate", false, "yesterday"},
                             {"creationDate", false, "D:20201340"}};
    for (const BadDate& bad : cases) {
        SCOPED_TRACE(bad.text ? bad.text : "int");
        EX(KECabMakeEmpty)(cab);
        EX(KECabPutBool)(cab, "isThere", 1);
        if (bad.asInt)
            EX(KECabPutInt)(cab, bad.key, 5);
        else
            EX(KECabPutString)(cab, bad.key, Dup(bad.text));
        EX(KECabPutUns)(cab, "fileSize", 77);
        props.isThere = 0;
        props.fileSize = 1;
        EXPECT_EQ(kBadParam, EX(KEFileSysItemPropsFromCab)(&props, cab));
        EXPECT_EQ(1, props.isThere);
        EXPECT_EQ(1u, props.fileSize);
    }

    // Sizes outside 1..80 and null records are refused untouched.
    for (uint64_t size : {uint64_t(0), uint64_t(81), uint64_t(1) << 40}) {
        Guarded record(80);
        std::memcpy(record.Record(), &size, sizeof size);
        EXPECT_EQ(kBadParam, EX(KEFileSysItemPropsFromCab)(record.Record(), cab));
        EXPECT_EQ(kBadParam, EX(KEFileSysItemPropsToCab)(cab, record.Record()));
        for (size_t at = 8; at < 80; ++at) EXPECT_EQ(Guarded::kFill, record.bytes[Guarded::kGuard + at]);
    }
    EXPECT_EQ(kBadParam, EX(KEFileSysItemPropsFromCab)(nullptr, cab));
    EXPECT_EQ(kBadParam, EX(KEFileSysItemPropsToCab)(cab, nullptr));
    // A null cabinet is a bad argument raised by the cabinet layer.
    props.size = sizeof props;
    EXPECT_EQ(kBadParam, Try([&] { EX(KEFileSysItemPropsFromCab)(&props, nullptr); }));
    EXPECT_EQ(kBadParam, Try([&] { EX(KEFileSysItemPropsToCab)(nullptr, &props); }));
    Destroy(cab);
}

// A client file system offering the cabinet procedures; what they received
// is kept for the checks.
struct ClientFs {
    static inline std::vector<std::string> calls;
    static inline KEErrorCode itemPropsResult = 0;
    static inline KECab input = nullptr, output = nullptr;
    static inline KEHFT extra_ = nullptr;  // the table the client reaches cabinets through

    static KEErrorCode ItemProps(KEPathName path, KEFileSysItemProps* props) {
        calls.push_back(std::string("props ") + reinterpret_cast<const char*>(path));
        props->isThere = 1;
        props->type = 0;
        props->fileSize = 4321;
        props->creationDateKnown = 1;
        props->creationDate = {1999, 1, 2, 3, 4, 5, 0, 0, -48};
        return itemPropsResult;
    }
    static KEErrorCode ItemPropsAsCab(KEPathName path, KECab cab) {
        calls.push_back(std::string("cab ") + reinterpret_cast<const char*>(path));
        EX(KECabPutInt)(cab, "own", 1);
        return 42;
    }
    static intptr_t PathCabOp(intptr_t a, intptr_t b) {
        calls.push_back("pathcab " + std::to_string(a) + " " + std::to_string(b));
        return a + b;
    }
    static int32_t NamedOp(KEPathName path, const char* operation, KECab in, KECab out) {
        calls.push_back(std::string("op ") + reinterpret_cast<const char*>(path) + " " + operation);
        input = in;
        output = out;
        return 7;
    }
    static _t_KEFileSysRec Record(uint64_t size) {
        _t_KEFileSysRec record = {};
        record.size = size;
        record.procItemProps = ItemProps;
        record.procItemPropsAsCab = ItemPropsAsCab;
        record.procPathCabOp = PathCabOp;
        record.procNamedOp = NamedOp;
        return record;
    }
};

TEST_F(ItemPropsCabTest, ClientFileSystemProceduresAreCalledWhenTheRecordHoldsThem) {
    ClientFs::calls.clear();
    ClientFs::extra_ = extra_;
    auto path = reinterpret_cast<KEPathName>(const_cast<char*>("item"));
    _t_KEFileSysRec full = ClientFs::Record(sizeof(_t_KEFileSysRec));
    KECab cab = New();

    // Its own cabinet procedure wins, and its result is passed on.
    EXPECT_EQ(42, EX(KEFileSysGetItemPropsAsCab)(&full, path, cab));
    EXPECT_EQ((std::vector<std::string>{"own"}), Keys(cab));
    // A record that ends at that slot goes through its item properties; a
    // "not there" result still fills the cabinet, any other is passed on.
    for (KEErrorCode result : {0, 17, 5}) {
        SCOPED_TRACE(result);
        EX(KECabMakeEmpty)(cab);
        ClientFs::itemPropsResult = result;
        _t_KEFileSysRec shorter = ClientFs::Record(offsetof(_t_KEFileSysRec, procItemPropsAsCab));
        EXPECT_EQ(result == 5 ? 5 : 0, EX(KEFileSysGetItemPropsAsCab)(&shorter, path, cab));
        if (result == 5) {
            EXPECT_EQ(0u, EX(KECabNumKeys)(cab));
        } else {
            EXPECT_EQ(4321u, EX(KECabGetUns)(cab, "fileSize", 0));
            EXPECT_STREQ("D:19990102030405", EX(KECabGetString)(cab, "creationDate"));
            EXPECT_EQ(0, EX(KECabKnown)(cab, "modDate"));
        }
    }
    ClientFs::itemPropsResult = 0;
    // Neither procedure: nothing to call.
    _t_KEFileSysRec bare = ClientFs::Record(offsetof(_t_KEFileSysRec, procItemProps));
    EXPECT_EQ(kNoProc, EX(KEFileSysGetItemPropsAsCab)(&bare, path, cab));

    // Path-cabinet procedure and named operations, present and cut off.
    EXPECT_EQ(5, EX(KEFileSysCallPathCabProc)(&full, 2, 3));
    _t_KEFileSysRec noPathCab = ClientFs::Record(offsetof(_t_KEFileSysRec, procPathCabOp));
    EXPECT_EQ(kNoProc, EX(KEFileSysCallPathCabProc)(&noPathCab, 2, 3));
    EXPECT_EQ(7, EX(KEFileSysPerformNamedOp)(&full, path, "ensureTempFileisDifferent", cab));
    EXPECT_EQ(cab, ClientFs::input);
    EXPECT_EQ(cab, ClientFs::output);
    _t_KEFileSysRec noNamedOp = ClientFs::Record(offsetof(_t_KEFileSysRec, procNamedOp));
    EXPECT_EQ(kNoProc, EX(KEFileSysPerformNamedOp)(&noNamedOp, path, "x", cab));
    _t_KEFileSysRec nulled = ClientFs::Record(sizeof(_t_KEFileSysRec));
    nulled.procNamedOp = nullptr;
    nulled.procPathCabOp = nullptr;
    EXPECT_EQ(kNoProc, EX(KEFileSysPerformNamedOp)(&nulled, path, "x", cab));
    EXPECT_EQ(kNoProc, EX(KEFileSysCallPathCabProc)(&nulled, 1, 1));
    EXPECT_EQ((std::vector<std::string>{"cab item", "props item", "props item", "props item", "pathcab 2 3",
                                        "op item ensureTempFileisDifferent"}),
              ClientFs::calls);

    // The library's own file system offers neither.
    EXPECT_EQ(kNoProc, EX(KEFileSysPerformNamedOp)(nullptr, path, "ensureTempFileisDifferent", cab));
    EXPECT_EQ(kNoProc, EX(KEFileSysCallPathCabProc)(nullptr, 1, 2));
    Destroy(cab);
}

}  // namespace
