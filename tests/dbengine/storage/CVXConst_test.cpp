/*
 * Pins down the reserved word table, its lookup function and the page type names. Words are
 * checked in both directions, from ordinal to text and from text back to ordinal, because the
 * enumeration and the table must stay in step. Inserting or moving a word shifts the ordinals
 * after it and fails here.
 */
#include "dbengine/storage/CVXConst.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

using namespace dbengine;

TEST(CVXConst, ReservedWordsKeepTheirOrder) {
    EXPECT_EQ(ReservedWords.size(), 292u);
    // A set drops duplicates, so an equal count proves that each word occurs once and a lookup has
    // a single answer.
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
    // Every word is found under its own ordinal, whatever its case.
    for (int i = 0; i < static_cast<int>(ReservedWords.size()); ++i) {
        std::string lower(ReservedWords[static_cast<std::size_t>(i)]);
        // The cast to unsigned char matters because tolower is undefined for negative values other
        // than EOF.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        TReservedWord found{};
        ASSERT_TRUE(FindReservedWord(lower, found)) << lower;
        EXPECT_EQ(static_cast<int>(found), i) << lower;
    }
    TReservedWord w{};
    ASSERT_TRUE(FindReservedWord("end-exec", w));
    EXPECT_EQ(w, rwEND_EXEC);
    ASSERT_TRUE(FindReservedWord("Select", w));
    EXPECT_EQ(ReservedWords[w], "SELECT");
    // A longer word that merely begins with a reserved one must not match, nor may empty text.
    EXPECT_FALSE(FindReservedWord("SELECTX", w));
    EXPECT_FALSE(FindReservedWord("", w));
}

TEST(CVXConst, PageTypeNames) {
    EXPECT_EQ(PageTypeName(0), "Unknown Page");
    EXPECT_EQ(PageTypeName(4), "FileSystemDirectory Page");
    EXPECT_EQ(PageTypeName(9), "TableMostUpdated Page");
    EXPECT_EQ(PageTypeName(12), "TableIndex Page");
    // 13 and -1 lie just outside the known range of 1 to 12.
    EXPECT_EQ(PageTypeName(13), "Unknown Page");
    EXPECT_EQ(PageTypeName(-1), "Unknown Page");
    // Every known type has a name of its own.
    std::set<std::string_view> names;
    for (int t = 1; t < 13; ++t) {
        EXPECT_NE(PageTypeName(t), "Unknown Page") << t;
        EXPECT_TRUE(PageTypeName(t).ends_with(" Page")) << t;
        names.insert(PageTypeName(t));
    }
    EXPECT_EQ(names.size(), 12u);
}
