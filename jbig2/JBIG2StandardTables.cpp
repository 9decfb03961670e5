// The fifteen standard Huffman tables, as lines of (prefix length, range
// length, range low). In each table the ordinary lines come first, then the
// lower range line (range low one below the lowest value), the upper range
// line, and the out-of-band line.
#include <cstring>

#include "jbig2/JBIG2Huffman.h"

namespace {

// One code line: a prefix of preflen bits, then rangelen extra bits that are added to rangelow. A
// rangelen of 32 marks an open-ended line.
struct Line {
    uint8_t preflen;
    uint8_t rangelen;
    int32_t rangelow;
};

// A nonzero htoob says that the last of the count lines is the out-of-band line. Its range low is
// no real value, so it has to stay out of the search for the lowest value.
struct StandardTable {
    uint16_t htoob;
    uint32_t count;
    const Line* lines;
};

// The ranges join without gaps: {1, 4, 0} covers 0 to 15, {2, 8, 16} covers 16 to 271, {3, 16,
// 272} covers 272 to 65807, and the 32-bit line takes over at 65808. An edited range length must
// still meet the next range low.
constexpr Line kB1[] = {{1, 4, 0}, {2, 8, 16}, {3, 16, 272}, {3, 32, 65808}};
constexpr Line kB2[] = {{1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {4, 3, 3}, {5, 6, 11}, {6, 32, 75}, {6, 0, 0}};
constexpr Line kB3[] = {{8, 8, -256}, {1, 0, 0},     {2, 0, 1},   {3, 0, 2}, {4, 3, 3},
                        {5, 6, 11},   {8, 32, -257}, {7, 32, 75}, {6, 0, 0}};
constexpr Line kB4[] = {{1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 3, 4}, {5, 6, 12}, {5, 32, 76}};
constexpr Line kB5[] = {{7, 8, -255}, {1, 0, 1},  {2, 0, 2},     {3, 0, 3},
                        {4, 3, 4},    {5, 6, 12}, {7, 32, -256}, {6, 32, 76}};
constexpr Line kB6[] = {{5, 10, -2048}, {4, 9, -1024}, {4, 8, -512}, {4, 7, -256},   {5, 6, -128},
                        {5, 5, -64},    {4, 5, -32},   {2, 7, 0},    {3, 7, 128},    {3, 8, 256},
                        {4, 9, 512},    {4, 10, 1024}, {6, 32, -2049}, {6, 32, 2048}};
constexpr Line kB7[] = {{4, 9, -1024}, {3, 8, -512}, {4, 7, -256}, {5, 6, -128},   {5, 5, -64},
                        {4, 5, -32},   {4, 5, 0},    {5, 5, 32},   {5, 6, 64},     {4, 7, 128},
                        {3, 8, 256},   {3, 9, 512},  {3, 10, 1024}, {5, 32, -1025}, {5, 32, 2048}};
constexpr Line kB8[] = {{8, 3, -15}, {9, 1, -7},  {8, 1, -5},   {9, 0, -3},   {7, 0, -2},   {4, 0, -1},   {2, 1, 0},
                        {5, 0, 2},   {6, 0, 3},   {3, 4, 4},    {6, 1, 20},   {4, 4, 22},   {4, 5, 38},   {5, 6, 70},
                        {5, 7, 134}, {6, 7, 262}, {7, 8, 390},  {6, 10, 646}, {9, 32, -16}, {9, 32, 1670}, {2, 0, 0}};
constexpr Line kB9[] = {{8, 4, -31},  {9, 2, -15},   {8, 2, -11},   {9, 1, -7},   {7, 1, -5},    {4, 1, -3},
                        {3, 1, -1},   {3, 1, 1},     {5, 1, 3},     {6, 1, 5},    {3, 5, 7},     {6, 2, 39},
                        {4, 5, 43},   {4, 6, 75},    {5, 7, 139},   {5, 8, 267},  {6, 8, 523},   {7, 9, 779},
                        {6, 11, 1291}, {9, 32, -32}, {9, 32, 3339}, {2, 0, 0}};
constexpr Line kB10[] = {{7, 4, -21},  {8, 0, -5},   {7, 0, -4},    {5, 0, -3},    {2, 2, -2},   {5, 0, 2},
                         {6, 0, 3},    {7, 0, 4},    {8, 0, 5},     {2, 6, 6},     {5, 5, 70},   {6, 5, 102},
                         {6, 6, 134},  {6, 7, 198},  {6, 8, 326},   {6, 9, 582},   {6, 10, 1094}, {7, 11, 2118},
                         {8, 32, -22}, {8, 32, 4166}, {2, 0, 0}};
constexpr Line kB11[] = {{1, 0, 1},  {2, 1, 2},  {4, 0, 4},  {4, 1, 5},  {5, 1, 7},  {5, 2, 9},   {6, 2, 13},
                         {7, 2, 17}, {7, 3, 21}, {7, 4, 29}, {7, 5, 45}, {7, 6, 77}, {7, 32, 141}};
constexpr Line kB12[] = {{1, 0, 1},  {2, 0, 2},  {3, 1, 3},  {5, 0, 5},  {5, 1, 6},  {6, 1, 8},  {7, 0, 10},
                         {7, 1, 11}, {7, 2, 13}, {7, 3, 17}, {7, 4, 25}, {8, 5, 41}, {8, 32, 73}};
constexpr Line kB13[] = {{1, 0, 1},  {3, 0, 2},  {4, 0, 3},  {5, 0, 4},  {4, 1, 5},  {3, 3, 7},   {6, 1, 15},
                         {6, 2, 17}, {6, 3, 21}, {6, 4, 29}, {6, 5, 45}, {7, 6, 77}, {7, 32, 141}};
// This table has no 32-bit line, so it can express nothing outside -2 to 2.
constexpr Line kB14[] = {{3, 0, -2}, {3, 0, -1}, {1, 0, 0}, {3, 0, 1}, {3, 0, 2}};
constexpr Line kB15[] = {{7, 4, -24}, {6, 2, -8}, {5, 1, -4}, {4, 0, -2}, {3, 0, -1},   {1, 0, 0},   {3, 0, 1},
                         {4, 0, 2},   {5, 1, 3},  {6, 2, 5},  {7, 4, 9},  {7, 32, -25}, {7, 32, 25}};

// Takes the line count from the array type, so count cannot drift from the list when a line is
// added or removed.
template <size_t N>
constexpr StandardTable Table(uint16_t htoob, const Line (&lines)[N]) {
    return {htoob, uint32_t(N), lines};
}

// Table n sits at index n - 1. The first argument has to be 1 exactly for the lists that end in an
// out-of-band line, because BuildStandard relies on it to recognise that line.
const StandardTable kStandard[15] = {
    Table(0, kB1),  Table(1, kB2),  Table(1, kB3),  Table(0, kB4),  Table(0, kB5),
    Table(0, kB6),  Table(0, kB7),  Table(1, kB8),  Table(1, kB9),  Table(1, kB10),
    Table(0, kB11), Table(0, kB12), Table(0, kB13), Table(0, kB14), Table(0, kB15),
};

// The built tables of one thread and the number of Acquire calls not yet matched by a Release. The
// pointers are set while use is above 0.
struct ThreadTables {
    JBIG2HuffmanTable* tables[15] = {};
    int32_t use = 0;
};

// Each thread has its own set and count, so no lock is needed, but a thread has to acquire the
// tables itself before it can look one up.
thread_local ThreadTables tThreadTables;

// Splits the lines into the three parallel arrays the table builder takes and works out the lowest
// value on the way.
JBIG2HuffmanTable* BuildStandard(const StandardTable& t) {
    // The arrays have 32 entries and the longest list, kB9, has 22 lines; a list of more than 32
    // would overrun them.
    uint8_t preflen[32], rangelen[32];
    int32_t rangelow[32];
    // The lowest value of the ordinary lines; the lower range line (32-bit
    // range below it) is the only line under it.
    int32_t htlow = INT32_MAX;
    for (uint32_t i = 0; i < t.count; ++i) {
        preflen[i] = t.lines[i].preflen;
        rangelen[i] = t.lines[i].rangelen;
        rangelow[i] = t.lines[i].rangelow;
        // For kB3 this gives -256: the line at -257 is passed over because its range is 32 bits
        // long, and the final line because htoob is set.
        if (rangelen[i] < 32 && !(t.htoob && i + 1 == t.count) && rangelow[i] < htlow) htlow = rangelow[i];
    }
    return JBIG2BuildHuffmanTable(preflen, rangelen, rangelow, htlow, 0, t.htoob, 0, t.count);
}

}  // namespace

// Calls nest: the first one on a thread builds all fifteen tables, later ones just raise the
// count. Each needs a matching JBIG2StandardTablesRelease on the same thread.
void JBIG2StandardTablesAcquire() {
    ThreadTables& t = tThreadTables;
    if (t.use++ > 0) return;
    for (int i = 0; i < 15; ++i) t.tables[i] = BuildStandard(kStandard[i]);
}

void JBIG2StandardTablesRelease() {
    ThreadTables& t = tThreadTables;
    // A call without a matching Acquire stops at the first test, before the decrement, so the
    // count cannot go negative.
    if (t.use <= 0 || --t.use > 0) return;
    for (auto*& table : t.tables) {
        JBIG2FreeTable(table);
        // Cleared so that no pointer to a freed table remains until the next Acquire builds the
        // set again.
        table = nullptr;
    }
}

// Looks up table n, counted from 1. The result belongs to the thread's set and is valid until the
// last Release; null means n is out of range or the thread holds no tables.
const JBIG2HuffmanTable* JBIG2StandardTable(uint32_t n) {
    if (n < 1 || n > 15 || tThreadTables.use <= 0) return nullptr;
    return tThreadTables.tables[n - 1];
}
