#include "dbengine/storage/CVXConst.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace dbengine;

TEST(CVXConst, ReservedWordsKeepTheirOrder) {
    EXPECT_EQ(ReservedWords.size(), 292u);
    std::set<std::string_view> unique(ReservedWords.begin(), ReservedWords.end());
    EXPECT_EQ(unique.size(), 292u);
    // Spot checks along the list: the ordinals are used as indexes.
    struct Case {
        TReservedWord word;
        int ordinal;
        const char* text;
    } cases[] = {
        {rwABSOLUTE, 0, "ABSOLUTE"},   {rwCHAR_LENGTH, 28, "CHAR_LENGTH"},  {rwEND_EXEC, 74, "END-EXEC"},
        {rwZONE, 229, "ZONE"},         {rwPASSWORD, 230, "PASSWORD"},       {rwIF, 265, "IF"},
        {rwHALFEVEN, 283, "HALFEVEN"}, {rwRNDUP, 291, "RNDUP"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.word), c.ordinal) << c.text;
        EXPECT_EQ(ReservedWords[static_cast<std::size_t>(c.ordinal)], c.text);
    }
    TReservedWord w{};
    ASSERT_TRUE(FindReservedWord("end-exec", w));
    EXPECT_EQ(w, rwEND_EXEC);
    ASSERT_TRUE(FindReservedWord("Select", w));
    EXPECT_EQ(ReservedWords[w], "SELECT");
    EXPECT_FALSE(FindReservedWord("SELECTX", w));
    EXPECT_FALSE(FindReservedWord("", w));
}

TEST(CVXConst, PageTypeNames) {
    EXPECT_EQ(PageTypeName(0), "Unknown Page");
    EXPECT_EQ(PageTypeName(4), "FileSystemDirectory Page");
    EXPECT_EQ(PageTypeName(9), "TableMostUpdated Page");
    EXPECT_EQ(PageTypeName(12), "TableIndex Page");
    EXPECT_EQ(PageTypeName(13), "Unknown Page");
    EXPECT_EQ(PageTypeName(-1), "Unknown Page");
}
