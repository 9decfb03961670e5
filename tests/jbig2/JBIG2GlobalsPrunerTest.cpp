// The globals pruner over an in-memory key -> bytes store: three pages
// share one globals stream of a tables segment, two symbol dictionaries
// (the second refines symbols of the first and passes two of them on) and
// a pattern dictionary. After pruning every page decodes, here and in
// jbig2dec, exactly as before, symbols no page draws are 1 x 1, and the
// tables and patterns stay.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "jbig2/JBIG2GlobalsPruner.h"
#include "jbig2/JBIG2SymbolSegments.h"
#include "tests/jbig2/JBIG2SymbolTestPages.h"
#include "tests/jbig2/JBIG2TestHalftoneWriter.h"

namespace {

using namespace jbig2test;

class JBIG2GlobalsPrunerTest : public JBIG2SymbolText {};

constexpr uint32_t kGlobalsKey = 1000;

// The owner of the procedures: streams by key, and what was stored.
struct KeyStore {
    std::map<uint32_t, Bytes> streams;
    JBIG2GlobalsPruner* pruner = nullptr;
    std::vector<uint32_t> fetched;
    std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> stored;

    static JBIG2DecodeStatus Fetch(void* owner, uint32_t key, uint16_t isGlobals) {
        auto* self = static_cast<KeyStore*>(owner);
        self->fetched.push_back(key);
        const auto it = self->streams.find(key);
        if (it == self->streams.end()) return 42;
        const Bytes& b = it->second;
        const uint8_t byte = 0;
        EXPECT_EQ(13, isGlobals ? self->pruner->AppendPage(&byte, 1) : self->pruner->AppendGlobals(&byte, 1));
        return isGlobals ? self->pruner->AppendGlobals(b.data(), uint32_t(b.size()))
                         : self->pruner->AppendPage(b.data(), uint32_t(b.size()));
    }
    static JBIG2DecodeStatus Store(void* owner, uint32_t pageKey, uint32_t globalsKey, uint16_t first) {
        auto* self = static_cast<KeyStore*>(owner);
        // Streams grow only while they are fetched.
        const uint8_t byte = 0;
        EXPECT_EQ(13, self->pruner->AppendGlobals(&byte, 1));
        EXPECT_EQ(13, self->pruner->AppendPage(&byte, 1));
        self->stored.emplace_back(pageKey, globalsKey, first);
        Bytes out(self->pruner->OutputLength());
        EXPECT_EQ(out.size(), self->pruner->CopyOutput(out.data(), uint32_t(out.size())));
        // Every page of a group gets the same globals.
        if (!first) EXPECT_EQ(self->streams[globalsKey], out);
        self->streams[globalsKey] = out;
        return 0;
    }
};

// Appends a segment with one-byte numbers and references.
uint32_t Put(Bytes& stream, uint32_t number, uint8_t type, const Bytes& data, uint8_t page,
             std::vector<uint8_t> refs = {}) {
    const Bytes s = Seg(number, type, data, page, refs);
    stream.insert(stream.end(), s.begin(), s.end());
    return number;
}

Bytes PageInfo(uint32_t w, uint32_t h) {
    Bytes d;
    for (uint32_t v : {w, h, 0u, 0u}) FileWriter::U32(d, v);
    d.insert(d.end(), {0, 0, 0});
    return d;
}

// Each instance (symbol, left, top) in a strip of its own, tops in order.
std::vector<std::vector<Instance>> Placed(const std::vector<std::tuple<uint32_t, int64_t, int64_t>>& list) {
    std::vector<std::vector<Instance>> strips;
    for (const auto& [id, s, t] : list) {
        Instance in;
        in.id = id;
        in.s = s;
        in.t = t;
        strips.push_back({in});
    }
    return strips;
}

struct Shared {
    Bytes globals;
    std::vector<uint32_t> pageKeys;
    std::map<uint32_t, Bytes> pages;
    std::map<uint32_t, Image> expected;
    std::vector<Image> first, second;  // the dictionaries' exported symbols
    Bytes tables;                      // the tables segment, as written
    Bytes patterns;                    // the pattern dictionary segment, as written
    std::vector<bool> usedFirst, usedSecond;
};

Shared MakeShared() {
    Shared sh;
    // A table for the first S of a Huffman text region's strips.
    CustomTable fs;
    fs.low = -256;
    fs.lines = {{2, 8}, {2, 8}, {3, 8}, {3, 8}};
    fs.lowerLength = 3;
    fs.upperLength = 3;
    const auto fsTable = fs.Build();
    const uint8_t tables = uint8_t(Put(sh.globals, 0, 53, fs.Data(), 0));
    sh.tables = sh.globals;

    DictParams plain;
    const auto classesA = SymbolClasses(700, {{10, 12}, {14, 12}, {9, 16}, {16, 16}, {12, 20}, {18, 20}});
    sh.first = Flatten({}, classesA);
    const uint8_t dictA = uint8_t(Put(sh.globals, 1, 0,
                                      DictionaryData(plain, {}, classesA, std::vector<bool>(6, true)), 0));
    // The second dictionary refines symbols 2 and 5 of the first and passes
    // on its symbols 0 and 3 ahead of its own.
    DictParams refining;
    refining.refagg = true;
    refining.rtemplate = 1;
    std::vector<std::vector<NewSymbol>> classesB(2);
    for (uint32_t k = 0; k < 2; ++k) {
        NewSymbol r;
        r.aggregate = 1;
        r.ref = k == 0 ? 2 : 5;
        r.img = RefinedOf(sh.first[r.ref], 0, 0, 710 + k);
        classesB[k].push_back(r);
    }
    const std::vector<bool> exportB = {true, false, false, true, false, false, true, true};
    const uint8_t dictB = uint8_t(Put(sh.globals, 2, 0, DictionaryData(refining, sh.first, classesB, exportB), 0, {dictA}));
    sh.second = {sh.first[0], sh.first[3], classesB[0][0].img, classesB[1][0].img};
    const std::vector<Image> patterns = MakePatterns(730, 4, 4, 4);
    const uint8_t patternDict = uint8_t(Put(sh.globals, 3, 16, PatternDictData(patterns, {}), 0));
    sh.patterns = Bytes(sh.globals.end() - ptrdiff_t(Seg(3, 16, PatternDictData(patterns, {}), 0).size()),
                        sh.globals.end());

    struct PagePlan {
        uint32_t key;
        bool huffman;
        std::vector<uint8_t> refs;
        std::vector<std::tuple<uint32_t, int64_t, int64_t>> instances;
    };
    // IDs count over the referred dictionaries in order: page 101 draws
    // the first's symbol 1 and the second's 0 (passed on) and 2 (its own).
    const PagePlan plans[] = {
        {101, false, {dictA, dictB}, {{1, 2, 1}, {6, 30, 3}, {8, 5, 20}}},
        {102, true, {tables, dictA}, {{4, 40, 0}, {1, 3, 14}, {4, 20, 22}}},
        {103, false, {dictB}, {{3, 7, 6}}},
    };
    // The first's symbol 0 is drawn through the second, which passes it on.
    sh.usedFirst = {true, true, false, false, true, false};
    sh.usedSecond = {true, false, true, true};
    for (const PagePlan& plan : plans) {
        std::vector<Image> syms;
        for (uint8_t r : plan.refs) {
            if (r == dictA) syms.insert(syms.end(), sh.first.begin(), sh.first.end());
            if (r == dictB) syms.insert(syms.end(), sh.second.begin(), sh.second.end());
        }
        TextParams tp;
        tp.w = 64;
        tp.h = 44;
        tp.huffman = plan.huffman;
        if (plan.huffman) {
            tp.sel[0] = 3;
            tp.custom = {fsTable.get()};
        }
        const auto strips = Placed(plan.instances);
        Bytes page;
        Put(page, 5, 48, PageInfo(tp.w, tp.h), 1);
        Put(page, 6, 6, TextRegionData(tp, syms, strips, uint32_t(syms.size())), 1, plan.refs);
        Image expected = RenderText(tp, syms, AllOf(strips));
        if (plan.key == 103) {
            // A halftone region of the global patterns, ORed below the text.
            HalftoneParams hp;
            hp.w = 16;
            hp.h = 8;
            hp.x = 40;
            hp.y = 30;
            hp.gw = 4;
            hp.gh = 2;
            hp.rx = 4 << 8;
            const std::vector<uint32_t> gray = {0, 1, 2, 3, 3, 2, 1, 0};
            Put(page, 7, 22, HalftoneData(hp, HalftoneCoded(hp, gray, 4, 4, 4)), 1, {patternDict});
            expected = Paste(expected, RenderHalftone(hp, gray, patterns), 40, 30);
        }
        sh.pageKeys.push_back(plan.key);
        sh.pages[plan.key] = page;
        sh.expected[plan.key] = expected;
    }
    return sh;
}

// The page decoded here and by jbig2dec, which must agree. jbig2dec
// finishes a page at its end-of-page segment, which pruned pages lack.
Image DecodeBoth(const Bytes& globals, Bytes page, const std::string& name) {
    Put(page, 8, 49, {}, 1);
    const PageResult r = DecodePage(page, globals);
    EXPECT_EQ(0, r.code) << name;
    EXPECT_EQ(0, r.status) << name;
    Image outside;
    EXPECT_TRUE(OutsideDecodeEmbedded(globals, page, &outside)) << name << ": jbig2dec refused it";
    EXPECT_TRUE(outside == r.image) << name << ": jbig2dec disagrees";
    return r.image;
}

// The exported symbols of every dictionary of a globals stream, and the
// segments each refers to.
std::vector<std::vector<Image>> DictionarySymbols(const Bytes& globals, std::vector<std::vector<uint32_t>>* refs) {
    std::vector<std::vector<Image>> out;
    JBIG2SegmentList list;
    JBIG2ByteReader reader(globals.data(), uint32_t(globals.size()));
    while (!reader.AtEnd()) {
        auto segment = std::make_unique<JBIG2Segment>();
        EXPECT_EQ(0, JBIG2ParseSegmentHeader(&reader, segment.get()));
        for (uint32_t n : segment->referred)
            for (auto& earlier : list.segments)
                if (earlier->number == n) segment->resolved.push_back(earlier.get());
        if (segment->type == 0) {
            refs->push_back(segment->referred);
            EXPECT_EQ(0, JBIG2DecodeSymbolDictionarySegment(segment.get()));
            segment->done = 1;
            out.emplace_back();
            if (segment->symbols)
                for (const JBIG2Bitmap* b : segment->symbols->symbols) out.back().push_back(FromBitmap(*b));
        }
        list.segments.push_back(std::move(segment));
    }
    return out;
}

TEST_F(JBIG2GlobalsPrunerTest, SharedGlobalsKeepWhatPagesDraw) {
    const Shared sh = MakeShared();
    for (uint32_t key : sh.pageKeys)
        ASSERT_TRUE(DecodeBoth(sh.globals, sh.pages.at(key), "fixture") == sh.expected.at(key)) << key;

    KeyStore store;
    JBIG2GlobalsPruner pruner;
    store.pruner = &pruner;
    store.streams = sh.pages;
    store.streams[kGlobalsKey] = sh.globals;
    ASSERT_EQ(0, pruner.Start(&store, KeyStore::Fetch, KeyStore::Store));
    for (uint32_t key : sh.pageKeys) pruner.AddPage(key, kGlobalsKey);
    ASSERT_EQ(1u, pruner.GroupCount());
    ASSERT_EQ(0, pruner.ProcessAll());
    EXPECT_TRUE(pruner.HasUnusedSymbol());
    EXPECT_EQ(0, pruner.Finish());
    const std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> stored = {
        {101, kGlobalsKey, 1}, {102, kGlobalsKey, 0}, {103, kGlobalsKey, 0}};
    EXPECT_EQ(stored, store.stored);

    const Bytes& pruned = store.streams[kGlobalsKey];
    EXPECT_LT(pruned.size(), sh.globals.size());
    // The tables segment comes first and the patterns last, byte for byte.
    ASSERT_GE(pruned.size(), sh.tables.size());
    EXPECT_TRUE(std::equal(sh.tables.begin(), sh.tables.end(), pruned.begin()));
    EXPECT_TRUE(std::equal(sh.patterns.begin(), sh.patterns.end(), pruned.end() - ptrdiff_t(sh.patterns.size())));
    for (uint32_t key : sh.pageKeys)
        EXPECT_TRUE(DecodeBoth(pruned, sh.pages.at(key), "pruned page " + std::to_string(key)) == sh.expected.at(key))
            << key;

    std::vector<std::vector<uint32_t>> refs;
    const auto dictionaries = DictionarySymbols(pruned, &refs);
    ASSERT_EQ(2u, dictionaries.size());
    // The second still passes on symbols of the first.
    const std::vector<std::vector<uint32_t>> expectedRefs = {{}, {1}};
    EXPECT_EQ(expectedRefs, refs);
    Image dot(1, 1);
    dot.Set(0, 0, 1);
    const std::vector<Image>* sources[] = {&sh.first, &sh.second};
    const std::vector<bool>* used[] = {&sh.usedFirst, &sh.usedSecond};
    for (size_t d = 0; d < 2; ++d) {
        ASSERT_EQ(sources[d]->size(), dictionaries[d].size()) << d;
        for (size_t i = 0; i < dictionaries[d].size(); ++i)
            EXPECT_TRUE(dictionaries[d][i] == ((*used[d])[i] ? (*sources[d])[i] : dot)) << d << " " << i;
    }
}

// A dictionary passing on symbols of five dictionaries (more references
// than a short segment header holds) is written standing alone; one that
// passes on its symbols in turn keeps referring to it.
TEST_F(JBIG2GlobalsPrunerTest, ChainsAndManyReferences) {
    DictParams plain;
    Bytes globals;
    std::vector<Image> five;
    for (uint8_t d = 0; d < 5; ++d) {
        const auto classes = SymbolClasses(740 + d, {{5 + d, 6}, {8, 6 + d}});
        const std::vector<Image> syms = Flatten({}, classes);
        five.insert(five.end(), syms.begin(), syms.end());
        Put(globals, d, 0, DictionaryData(plain, {}, classes, {true, true}), 0);
    }
    const auto own5 = SymbolClasses(750, {{9, 9}});
    std::vector<bool> export5(11, false);
    export5[1] = export5[4] = export5[9] = export5[10] = true;
    {
        // Five references take the long form of the count.
        const Bytes data = DictionaryData(plain, five, own5, export5);
        FileWriter::U32(globals, 5);
        globals.insert(globals.end(), {0, 0xE0, 0, 0, 5, 0, 0, 1, 2, 3, 4, 0});
        FileWriter::U32(globals, uint32_t(data.size()));
        globals.insert(globals.end(), data.begin(), data.end());
    }
    const std::vector<Image> syms5 = {five[1], five[4], five[9], own5[0][0].img};
    const auto own6 = SymbolClasses(760, {{7, 10}});
    Put(globals, 6, 0, DictionaryData(plain, syms5, own6, {true, false, true, false, true}), 0, {5});
    const std::vector<Image> syms6 = {syms5[0], syms5[2], own6[0][0].img};
    const std::vector<Image> syms2 = {five[4], five[5]};

    struct PagePlan {
        uint32_t key;
        std::vector<uint8_t> refs;
        std::vector<Image> syms;
        std::vector<std::tuple<uint32_t, int64_t, int64_t>> instances;
    };
    std::vector<Image> both = syms6;
    both.insert(both.end(), syms2.begin(), syms2.end());
    const PagePlan plans[] = {
        {201, {5}, syms5, {{0, 1, 1}, {3, 12, 9}}},
        {202, {6, 2}, both, {{1, 2, 0}, {2, 15, 4}, {4, 4, 16}}},
    };
    KeyStore store;
    std::map<uint32_t, Image> before;
    for (const PagePlan& plan : plans) {
        TextParams tp;
        tp.w = 32;
        tp.h = 30;
        const auto strips = Placed(plan.instances);
        Bytes page;
        Put(page, 10, 48, PageInfo(tp.w, tp.h), 1);
        Put(page, 11, 6, TextRegionData(tp, plan.syms, strips, uint32_t(plan.syms.size())), 1, plan.refs);
        store.streams[plan.key] = page;
        before[plan.key] = RenderText(tp, plan.syms, AllOf(strips));
        // jbig2dec refuses the long form of the reference count ("segment
        // too short"), so the fixture is checked here alone; the pruned
        // globals hold short headers only and go through both.
        const PageResult r = DecodePage(page, globals);
        ASSERT_EQ(0, r.status) << plan.key;
        ASSERT_TRUE(r.image == before[plan.key]) << plan.key;
    }
    store.streams[kGlobalsKey] = globals;
    JBIG2GlobalsPruner pruner;
    store.pruner = &pruner;
    ASSERT_EQ(0, pruner.Start(&store, KeyStore::Fetch, KeyStore::Store));
    pruner.AddPage(201, kGlobalsKey);
    pruner.AddPage(202, kGlobalsKey);
    ASSERT_EQ(0, pruner.ProcessAll());
    const Bytes& pruned = store.streams[kGlobalsKey];
    for (const PagePlan& plan : plans)
        EXPECT_TRUE(DecodeBoth(pruned, store.streams[plan.key], "chain") == before[plan.key]) << plan.key;
    std::vector<std::vector<uint32_t>> refs;
    const auto dictionaries = DictionarySymbols(pruned, &refs);
    ASSERT_EQ(7u, dictionaries.size());
    const std::vector<std::vector<uint32_t>> expectedRefs = {{}, {}, {}, {}, {}, {}, {5}};
    EXPECT_EQ(expectedRefs, refs);
    // Drawn through the chain: the fifth's symbol 1 passes through both.
    EXPECT_TRUE(dictionaries[4][1] == five[9]);
    EXPECT_TRUE(dictionaries[5][2] == five[9]);
    EXPECT_TRUE(dictionaries[6][1] == five[9]);
    EXPECT_EQ(1, dictionaries[5][1].w);
}

// Groups that are left alone, and groups that fail.
TEST_F(JBIG2GlobalsPrunerTest, GroupsLeftAloneOrRefused) {
    const Shared sh = MakeShared();
    auto withSegment = [&](uint32_t key, uint8_t type, const Bytes& data, std::vector<uint8_t> refs = {},
                           uint8_t page = 1) {
        Bytes b = sh.pages.at(key);
        Put(b, 9, type, data, page, refs);
        return b;
    };
    auto globalsWith = [&](uint8_t type, const Bytes& data, uint8_t page) {
        Bytes g = sh.globals;
        Put(g, 9, type, data, page);
        return g;
    };
    DictParams plain;
    const auto own = SymbolClasses(720, {{4, 4}});
    const Bytes ownDictionary = withSegment(102, 0, DictionaryData(plain, {}, own, {true}));
    struct Case {
        const char* name;
        Bytes page102;
        Bytes globals;
        JBIG2DecodeStatus status;
        bool stored;
    } cases[] = {
        {"a page with its own dictionary", ownDictionary, sh.globals, 0, false},
        {"end of page", withSegment(102, 49, {}), sh.globals, 15, false},
        {"end of file", withSegment(102, 51, {}), sh.globals, 15, false},
        {"a reference to no segment", withSegment(102, 62, {0x20, 0, 0, 0}, {77}), sh.globals, 5, false},
        {"a page segment of page 0", withSegment(102, 62, {0x20, 0, 0, 0}, {}, 0), sh.globals, 15, false},
        {"a region in the globals", sh.pages.at(102), globalsWith(38, {}, 0), 15, false},
        {"a global of page 1", sh.pages.at(102), globalsWith(62, {0x20, 0, 0, 0}, 1), 15, false},
        {"untouched pages", sh.pages.at(102), sh.globals, 0, true},
    };
    for (const Case& c : cases) {
        KeyStore store;
        JBIG2GlobalsPruner pruner;
        store.pruner = &pruner;
        store.streams = sh.pages;
        store.streams[102] = c.page102;
        store.streams[kGlobalsKey] = c.globals;
        ASSERT_EQ(0, pruner.Start(&store, KeyStore::Fetch, KeyStore::Store));
        for (uint32_t key : sh.pageKeys) pruner.AddPage(key, kGlobalsKey);
        EXPECT_EQ(c.status, pruner.ProcessGroup(0)) << c.name;
        EXPECT_EQ(c.stored, !store.stored.empty()) << c.name;
        if (!c.stored) EXPECT_EQ(c.globals, store.streams[kGlobalsKey]) << c.name;
        EXPECT_EQ(13, pruner.ProcessGroup(1)) << c.name;
    }
}

TEST_F(JBIG2GlobalsPrunerTest, GroupsByGlobalsKey) {
    const Shared sh = MakeShared();
    KeyStore store;
    JBIG2GlobalsPruner pruner;
    store.pruner = &pruner;
    store.streams = sh.pages;
    store.streams[kGlobalsKey] = sh.globals;
    EXPECT_EQ(13, pruner.ProcessGroup(0));
    EXPECT_EQ(13, pruner.Start(&store, nullptr, KeyStore::Store));
    ASSERT_EQ(0, pruner.Start(&store, KeyStore::Fetch, KeyStore::Store));
    // Without keys every globals stream gets a group; a page alone in its
    // group is not fetched.
    pruner.AddPage(101, kGlobalsKey);
    pruner.AddPage(500, 7);
    pruner.AddPage(102, kGlobalsKey);
    ASSERT_EQ(2u, pruner.GroupCount());
    EXPECT_EQ(0, pruner.ProcessGroup(1));
    EXPECT_TRUE(store.fetched.empty());
    EXPECT_EQ(13, pruner.ProcessGroup(2));
    // A missing stream ends the group with the procedure's value.
    pruner.AddPage(104, kGlobalsKey);
    EXPECT_EQ(42, pruner.ProcessAll());
    EXPECT_TRUE(store.stored.empty());

    // Keys limit the groups to their globals; Start empties keys and groups.
    ASSERT_EQ(0, pruner.Start(&store, KeyStore::Fetch, KeyStore::Store));
    EXPECT_EQ(0u, pruner.GroupCount());
    pruner.AddKey(kGlobalsKey);
    pruner.AddKey(kGlobalsKey);
    EXPECT_TRUE(pruner.ContainsKey(kGlobalsKey));
    EXPECT_FALSE(pruner.ContainsKey(7));
    pruner.AddPage(500, 7);
    pruner.AddPage(501, 7);
    EXPECT_EQ(0u, pruner.GroupCount());
    for (uint32_t key : sh.pageKeys) pruner.AddPage(key, kGlobalsKey);
    ASSERT_EQ(1u, pruner.GroupCount());
    store.fetched.clear();
    EXPECT_EQ(0, pruner.ProcessAll());
    const std::vector<uint32_t> fetched = {kGlobalsKey, 101, 102, 103};
    EXPECT_EQ(fetched, store.fetched);
    EXPECT_EQ(3u, store.stored.size());
}

// Cut and damaged globals and pages end in a status, and the pruner goes
// on to serve the next group.
TEST_F(JBIG2GlobalsPrunerTest, DamagedStreamsEndInAStatus) {
    const Shared sh = MakeShared();
    KeyStore store;
    JBIG2GlobalsPruner pruner;
    store.pruner = &pruner;
    ASSERT_EQ(0, pruner.Start(&store, KeyStore::Fetch, KeyStore::Store));
    for (uint32_t key : sh.pageKeys) pruner.AddPage(key, kGlobalsKey);
    auto run = [&](const Bytes& globals, const Bytes& page101) {
        store.streams = sh.pages;
        store.streams[101] = page101;
        store.streams[kGlobalsKey] = globals;
        return pruner.ProcessGroup(0);
    };
    const Bytes& page = sh.pages.at(101);
    uint32_t failures = 0;
    for (size_t cut = 0; cut < sh.globals.size(); ++cut)
        failures += run(Bytes(sh.globals.begin(), sh.globals.begin() + ptrdiff_t(cut)), page) != 0;
    for (size_t cut = 0; cut < page.size(); ++cut)
        failures += run(sh.globals, Bytes(page.begin(), page.begin() + ptrdiff_t(cut))) != 0;
    EXPECT_GT(failures, uint32_t(sh.globals.size() + page.size()) * 9 / 10);
    for (size_t i = 0; i < sh.globals.size(); ++i)
        for (uint8_t flip : {0x01, 0x80}) {
            Bytes g = sh.globals;
            g[i] ^= flip;
            run(g, page);
        }
    for (size_t i = 0; i < page.size(); ++i) {
        Bytes p = page;
        p[i] ^= 0x10;
        run(sh.globals, p);
    }
    EXPECT_EQ(0, run(sh.globals, page));
}

}  // namespace
