// The "UP" permission handler: answers and permission tables from the
// three built-in tables (chosen by /R and /P) and from a table of answers
// kept in /P, checked against rows written out here independently.
#include <string>
#include <vector>

#include <functional>

#include "cos/CosContainers.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "pd/PDDoc.h"
#include "security/PDPermHandlers.h"
#include "security/PDSecurityInternal.h"
#include "security/UPPermHandler.h"
#include "support/KEAtom.h"
#include "support/KEStringUtils.h"
#include "tests/security/SecurityTestUtil.h"
#include "text/KECab.h"

namespace {

using sectest::OnePage;

// The handler's values, read from one document's catalog as V0, V1, ...
const std::vector<std::string> kForms = {
    "<< /R 1 /P 3 >>",                                          // 0
    "<< /P 1 >>",                                               // 1
    "<< /P 2 >>",                                               // 2
    "<< /P 3 >>",                                               // 3
    "<< /P 0 >>",                                               // 4
    "<< /P 7 >>",                                               // 5
    "<< /R 0 /P 2 >>",                                          // 6
    "<< /R 2 >>",                                               // 7
    "<< /P [ [0 -1 5 (x) 4 1.5 -2] 7 ] >>",                     // 8
    "<< /P [ [] [] [] [] [] [] [] [] [ 0 ] ] >>",               // 9
    "<< >>",                                                    // 10
    "<< /Q 1 /P /Name >>",                                      // 11
    "12",                                                       // 12
    "<< /R -1 /P [ [ -1 ] ] >>",                                // 13
};

class UPPermHandlerTest : public sectest::SecurityTest {
protected:
    void SetUp() override {
        SecurityTest::SetUp();
        std::string extra;
        for (size_t i = 0; i < kForms.size(); ++i) extra += "/V" + std::to_string(i) + " " + kForms[i] + " ";
        doc_ = Open(OnePage(extra));
        ASSERT_NE(nullptr, doc_);
    }
    CosObj Form(int i) { return CosDictGetByString(doc_->catalog, ("V" + std::to_string(i)).c_str()); }
    PDPermAnswer Answer(int form, PDPermReqObj t, PDPermReqOpr op) {
        return UPPermHandlerAnswer(doc_, t, op, Form(form), nullptr);
    }
    PDDoc doc_ = nullptr;
};

TEST_F(UPPermHandlerTest, Answers) {
    struct Case {
        int form;
        PDPermReqObj t;
        PDPermReqOpr op;
        PDPermAnswer expected;
    };
    const Case cases[] = {
        // /R above 0 answers from table 1 whatever /P says.
        {0, 6, 1, -1}, {0, 1, 19, -1}, {7, 7, 12, -1},
        // /P 1, 2, 3; any other integer is table 1; /R 0 does not select.
        {1, 1, 1, -1}, {1, 1, 8, 0}, {1, 2, 3, -1}, {1, 1, 2, 3},
        {2, 1, 19, 0}, {2, 7, 12, 0}, {2, 6, 1, -1},
        {3, 6, 1, 0}, {3, 6, 26, 3}, {3, 7, 25, 0},
        {4, 1, 19, -1}, {5, 1, 19, -1}, {5, 7, 12, -1}, {6, 1, 19, 0},
        // /P as a table of answers.
        {8, 1, 1, 0}, {8, 1, 2, -1}, {8, 1, 3, 3}, {8, 1, 4, 3}, {8, 1, 5, 4}, {8, 1, 6, 3}, {8, 1, 7, 3},
        {8, 1, 8, 2},   // the row has no such element
        {8, 2, 1, 3},   // the element is not an array
        {8, 3, 1, 1},   // no element for the object type
        {9, 10, 1, 1}, {9, 9, 1, 0}, {9, 9, 2, 2},
        // /R not above 0 leaves the array in charge.
        {13, 1, 1, -1},
        // Neither /R nor /P (or a /P of another kind, or no dictionary).
        {10, 1, 8, 3}, {10, 10, 1, 3}, {11, 2, 3, 3}, {12, 1, 8, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Answer(c.form, c.t, c.op)) << kForms[c.form] << " (" << c.t << ", " << c.op << ")";
}

TEST_F(UPPermHandlerTest, FilledTables) {
    struct Cell {
        PDPermReqObj t;
        PDPermReqOpr op;
        int16_t expected;
    };
    struct Case {
        int form;
        std::vector<Cell> cells;
    };
    const std::vector<Case> cases = {
        // /R with /P 3: the table procedure takes table 3.
        {0, {{6, 1, 1}, {6, 20, 1}, {1, 1, 0}, {7, 25, 1}, {1, 2, 1}}},
        {1, {{1, 1, 0}, {1, 19, 0}, {2, 3, 0}, {1, 2, 1}, {1, 23, 1}, {10, 31, 1}}},
        {2, {{1, 19, 1}, {6, 1, 0}}},
        {4, {{1, 19, 0}}},
        {5, {{1, 19, 0}, {7, 12, 0}}},
        {7, {{1, 19, 0}, {6, 1, 0}}},
        // Answers of /P: -1 is refused, any other integer permitted, the
        // rest left permitted.
        {8, {{1, 1, 1}, {1, 2, 0}, {1, 3, 1}, {1, 5, 1}, {1, 7, 1}, {1, 8, 1}, {2, 1, 1}, {3, 1, 1}}},
        {13, {{1, 1, 0}, {1, 2, 1}}},
        {10, {{1, 1, 1}, {2, 3, 1}, {10, 31, 1}}},
        {12, {{1, 1, 1}}},
    };
    for (const Case& c : cases) {
        int16_t table[11][32];
        for (auto& row : table)
            for (int16_t& cell : row) cell = 7;
        UPPermHandlerFillTable(doc_, table, nullptr, Form(c.form));
        for (const Cell& cell : c.cells)
            EXPECT_EQ(cell.expected, table[cell.t][cell.op]) << kForms[c.form] << " (" << cell.t << ", " << cell.op << ")";
        // Every cell is 0 or 1; row and column 0 stay as they were.
        for (int t = 0; t <= 10; ++t)
            for (int n = 0; n < 32; ++n) {
                if (t == 0 || n == 0) {
                    EXPECT_EQ(7, table[t][n]) << kForms[c.form] << " [" << t << "][" << n << "]";
                } else {
                    EXPECT_TRUE(table[t][n] == 0 || table[t][n] == 1) << kForms[c.form];
                }
            }
    }
}

// A new /Perms value made from a cabinet, through the procedure the
// registered record offers: /R 0 and the cabinet's "P" as an integer.
TEST_F(UPPermHandlerTest, NewValueFromACabinet) {
    PDPermHandlerRec* record = PDGetPermHandlerRec(KEAtomFromString("UP"));
    ASSERT_NE(nullptr, record);
    ASSERT_NE(nullptr, record->NewPermsValue);
    struct Case {
        const char* name;
        std::function<void(KECab)> fill;
        bool made;
        int32_t p;  // /P of the new dictionary
    };
    const Case cases[] = {
        {"int 2", [](KECab c) { KECabPutInt(c, "P", 2); }, true, 2},
        {"int -5, kept as it is", [](KECab c) { KECabPutInt(c, "P", -5); }, true, -5},
        {"integral double", [](KECab c) { KECabPutDouble(c, "P", 3.0); }, true, 3},
        {"fractional double", [](KECab c) { KECabPutDouble(c, "P", 2.5); }, true, 1},
        {"unsigned", [](KECab c) { KECabPutUns(c, "P", 3); }, true, 3},
        {"unsigned beyond int", [](KECab c) { KECabPutUns(c, "P", 0x80000000u); }, true, 1},
        {"string", [](KECab c) { KECabPutString(c, "P", KEstrdup("2")); }, true, 1},
        {"null", [](KECab c) { KECabPutNull(c, "P"); }, true, 1},
        {"P beside other keys", [](KECab c) { KECabPutInt(c, "R", 9), KECabPutInt(c, "P", 3); }, true, 3},
        {"no P", [](KECab c) { KECabPutInt(c, "Q", 2); }, false, 0},
        {"P only below the top", [](KECab c) { KECabPutInt(c, "a:P", 2); }, false, 0},
        {"empty", [](KECab) {}, false, 0},
    };
    const CosDoc cosDoc = PDDocGetCosDoc(doc_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KECabHolder cab(KECabNew());
        c.fill(cab.get());
        CosObj value = CosNullObj();
        ASSERT_EQ(0, KECatchRaise([&] { value = record->NewPermsValue(doc_, cab.get()); }));
        if (!c.made) {
            EXPECT_EQ(kCosNull, CosObjGetType(value));
            continue;
        }
        ASSERT_EQ(kCosDict, CosObjGetType(value));
        EXPECT_TRUE(CosObjIsIndirect(value));
        EXPECT_EQ(cosDoc, CosObjGetDoc(value));
        int32_t keys = 0;
        CosObjEnum(
            value, [](CosObj, CosObj, void* n) -> KEBool16 { return ++*static_cast<int32_t*>(n), 1; }, &keys);
        EXPECT_EQ(2, keys);
        const CosObj r = CosDictGet(value, KEAtomFromString("R"));
        const CosObj p = CosDictGet(value, KEAtomFromString("P"));
        ASSERT_EQ(kCosInteger, CosObjGetType(r));
        ASSERT_EQ(kCosInteger, CosObjGetType(p));
        EXPECT_EQ(0, CosIntegerValue(r));
        EXPECT_EQ(c.p, CosIntegerValue(p));
        // The cabinet is the caller's still.
        EXPECT_TRUE(KECabKnown(cab.get(), "P"));
    }
    // A null cabinet or document is a bad parameter.
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { record->NewPermsValue(doc_, nullptr); }));
    KECabHolder cab(KECabNew());
    KECabPutInt(cab.get(), "P", 2);
    EXPECT_EQ(KE_ERR_BAD_PARAMETER, KECatchRaise([&] { record->NewPermsValue(nullptr, cab.get()); }));
}

// The new value governs a document once it is bound to it: /P 2 grants
// what table 2 grants, and /Perms names it.
TEST_F(UPPermHandlerTest, NewValueAnswersOnceBound) {
    PDDoc doc = Open(OnePage(""));
    ASSERT_NE(nullptr, doc);
    KECabHolder cab(KECabNew());
    KECabPutInt(cab.get(), "P", 2);
    const CosObj value = UPPermHandlerNewDict(doc, cab.get());
    ASSERT_EQ(kCosDict, CosObjGetType(value));
    const KEAtom up = KEAtomFromString("UP");
    ASSERT_EQ(0, KECatchRaise([&] { EXPECT_TRUE(PDDocRegisterPermHandlerAndSync(doc, up, value)); }));
    EXPECT_TRUE(CosObjEqual(value, CosDictGet(CosDictGet(doc->catalog, KEAtomFromString("Perms")), up)));
    EXPECT_EQ(0, PDDocPermHandlersRequest(doc, 1, 19, 1));   // granted by table 2
    EXPECT_EQ(-1, PDDocPermHandlersRequest(doc, 6, 1, 1));   // refused by table 2
    EXPECT_EQ(2, PDDocPermHandlersRequest(doc, 3, 23, 1));   // no decision
}

// The built-in tables, rows typed from the table's description.
TEST(UPPermTables, BuiltInRows) {
    const char* table1[10] = {
        "R--Rggggggg-------RRgg2-----ggg", "RRRRg-------RR-RRR--gg2-----ggg", "RRRR---------------Rgg2-----ggg",
        "RRRR-----------------g2-----ggg", "RRR------------------g2-----ggg", "RRRRg---------g----Rgg2--Rg-ggg",
        "RRRR-------R-------Rgg2gR--gggg", "RRRR-------R---------g2-----ggg", "RRRR---------------Rgg2-----ggg",
        "ggggggggggggggggggggggggggggggg"};
    auto decode = [](char c) -> PDPermAnswer { return c == 'R' ? -1 : c == 'g' ? 0 : c == '2' ? 2 : 3; };
    for (int k = 1; k <= 3; ++k)
        for (PDPermReqObj t = 1; t <= 10; ++t)
            for (PDPermReqOpr op = 1; op <= 31; ++op) {
                PDPermAnswer expected = decode(table1[t - 1][op - 1]);
                if (k >= 2 && ((t == 1 && op == 19) || (t == 7 && (op == 12 || op == 20 || op == 25 || op == 26)) ||
                               (t == 8 && op == 12)))
                    expected = 0;
                if (k == 3 && t == 6 && (op <= 4 || op == 20)) expected = 0;
                if (k == 3 && t == 6 && op == 26) expected = 3;
                EXPECT_EQ(expected, UPPermTableAnswer(k, t, op)) << "table " << k << " (" << t << ", " << op << ")";
            }
    // Spot checks of single cells.
    EXPECT_EQ(-1, UPPermTableAnswer(1, 2, 3));
    EXPECT_EQ(0, UPPermTableAnswer(1, 6, 15));
    EXPECT_EQ(-1, UPPermTableAnswer(1, 6, 26));
    EXPECT_EQ(3, UPPermTableAnswer(1, 5, 4));
    EXPECT_EQ(0, UPPermTableAnswer(2, 7, 26));
    EXPECT_EQ(-1, UPPermTableAnswer(2, 6, 1));
    EXPECT_EQ(0, UPPermTableAnswer(3, 6, 4));
    // Object type 10 is granted everything; the undecided column is the
    // twenty-third for every other type, and its neighbour is granted.
    for (int k = 1; k <= 3; ++k) {
        for (PDPermReqOpr op = 1; op <= 31; ++op) EXPECT_EQ(0, UPPermTableAnswer(k, 10, op));
        for (PDPermReqObj t = 1; t <= 9; ++t) {
            EXPECT_EQ(2, UPPermTableAnswer(k, t, 23)) << k << " " << t;
            EXPECT_EQ(0, UPPermTableAnswer(k, t, 22)) << k << " " << t;
        }
    }
    // Outside the table.
    EXPECT_EQ(3, UPPermTableAnswer(1, 0, 1));
    EXPECT_EQ(3, UPPermTableAnswer(1, 11, 1));
    EXPECT_EQ(3, UPPermTableAnswer(1, 1, 32));
}

}  // namespace
