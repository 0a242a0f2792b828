/*
 * Checks an INI store that edits its text in place, so that lines nobody wrote to come back as
 * they were. Text enters from a file, a string or raw bytes, is read and changed by section and
 * key without regard to case, and leaves as CRLF lines in UTF-8. One class is seen writing its
 * file when destroyed; for the in-memory one the tests call UpdateFile to save.
 */
#include "platform/rtl/IniFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/common/TempDir.h"

using namespace rtl;
using vktest::ReadFileText;
using vktest::TTempDir;
using vktest::WriteFile;
namespace fs = std::filesystem;

TEST(IniFiles, RewriteKeepsKeyOrderUnknownSectionsAndComments) {
    TTempDir dir("vk-ini");
    const fs::path file = dir.Path() / "settings.ini";
    const std::string original =
        "; written by hand\r\n"
        "[Options]\r\n"
        "Zoom=80\r\n"
        "Custom  =  kept as is  \r\n"
        "MainMax=1\r\n"
        "\r\n"
        "[Plugins]\r\n"
        "z=1\r\n"
        "a=2\r\n";
    WriteFile(file, original);
    {
        TIniFile ini(file);
        ini.WriteInteger(u"Options", u"Zoom", 120);
        // Matches the existing MainMax=1 and keeps that spelling. Below, NewKey goes after the
        // section's last key but before the blank line, and the new FontsP section goes to the
        // end.
        ini.WriteBool(u"options", u"MAINMAX", true);   // unchanged value, other case
        ini.WriteString(u"Options", u"NewKey", u"v");
        ini.WriteString(u"FontsP", u"FN0", u"Arial");
    }  // written on destruction
    EXPECT_EQ(ReadFileText(file),
              "; written by hand\r\n"
              "[Options]\r\n"
              "Zoom=120\r\n"
              "Custom  =  kept as is  \r\n"
              "MainMax=1\r\n"
              "NewKey=v\r\n"
              "\r\n"
              "[Plugins]\r\n"
              "z=1\r\n"
              "a=2\r\n"
              "[FontsP]\r\n"
              "FN0=Arial\r\n");
    TMemIniFile again(file);
    // The blanks around the value are trimmed for the reader, although the line in the file still
    // has them.
    EXPECT_EQ(again.ReadString(u"OPTIONS", u"custom", u"-"), u"kept as is");
    TStringList keys;
    again.ReadSection(u"Plugins", keys);
    ASSERT_EQ(keys.Count(), 2);
    EXPECT_EQ(keys[0], u"z");
    EXPECT_EQ(keys[1], u"a");
    TStringList sections;
    again.ReadSections(sections);
    EXPECT_EQ(sections.Text(), u"Options\r\nPlugins\r\nFontsP\r\n");
}

TEST(IniFiles, TypedReadsFallBackToTheDefault) {
    TMemIniFile ini;
    // "$1F" is hexadecimal for 31. "12a", the empty value and 99999999999, which exceeds 32 bits,
    // do not read as integers and give the default 5.
    ini.SetText(u"[S]\nint=42\nhex=$1F\nneg=-7\nbad=12a\nempty=\nbig=99999999999\n"
                u"t=1\nf=0\ntwo=2\nword=yes\n=novalue\nnoequals\n");
    struct IntCase { const char16_t* key; int expected; };
    for (const IntCase c : {IntCase{u"int", 42}, IntCase{u"hex", 31}, IntCase{u"neg", -7}, IntCase{u"bad", 5},
                            IntCase{u"empty", 5}, IntCase{u"big", 5}, IntCase{u"missing", 5}})
        EXPECT_EQ(ini.ReadInteger(u"S", c.key, 5), c.expected) << rtl::U8(c.key);
    EXPECT_TRUE(ini.ReadBool(u"S", u"t", false));
    EXPECT_FALSE(ini.ReadBool(u"S", u"f", true));
    EXPECT_TRUE(ini.ReadBool(u"S", u"two", false));  // any value other than 0
    EXPECT_TRUE(ini.ReadBool(u"S", u"word", true));   // unreadable: default
    EXPECT_FALSE(ini.ReadBool(u"S", u"word", false));
    EXPECT_EQ(ini.ReadString(u"S", u"empty", u"def"), u"");  // present but empty is not absent
    EXPECT_EQ(ini.ReadString(u"Nope", u"int", u"def"), u"def");
    EXPECT_FALSE(ini.ValueExists(u"S", u"noequals"));
    ini.WriteBool(u"S", u"b", true);
    ini.WriteBool(u"S", u"c", false);
    // The text was set with bare LF line ends but is given back with CRLF.
    EXPECT_NE(ini.Text().find(u"b=1\r\nc=0\r\n"), String::npos);
}

TEST(IniFiles, FirstOfDuplicateNamesCountsAndEraseRemovesAll) {
    TMemIniFile ini;
    ini.SetText(u"[A]\r\nk=first\r\nk=second\r\n[B]\r\nx=1\r\n[a]\r\nk=third\r\n");
    EXPECT_EQ(ini.ReadString(u"A", u"k", u""), u"first");
    // Only the first k is rewritten; the duplicate and the k in the second [a] section stay.
    ini.WriteString(u"A", u"k", u"new");
    EXPECT_EQ(ini.Text(), u"[A]\r\nk=new\r\nk=second\r\n[B]\r\nx=1\r\n[a]\r\nk=third\r\n");
    EXPECT_TRUE(ini.SectionExists(u"a"));
    // Erasing takes both [A] and [a] with their keys, unlike writing, which touches one line.
    ini.EraseSection(u"A");
    EXPECT_FALSE(ini.SectionExists(u"A"));
    EXPECT_EQ(ini.Text(), u"[B]\r\nx=1\r\n");
    ini.DeleteKey(u"B", u"X");
    EXPECT_EQ(ini.Text(), u"[B]\r\n");
}

TEST(IniFiles, ValuesCannotInjectLines) {
    TMemIniFile ini;
    // CR and LF each become a space, two after a.mp3 and one after [TMenus], so the value stays on
    // one line and its bracketed part cannot start a section.
    ini.WriteString(u"Options", u"PlayFile", u"a.mp3\r\n[TMenus]\nM0=evil");
    EXPECT_EQ(ini.Text(), u"[Options]\r\nPlayFile=a.mp3  [TMenus] M0=evil\r\n");
    TMemIniFile back;
    back.SetText(ini.Text());
    EXPECT_FALSE(back.SectionExists(u"TMenus"));
}

TEST(IniFiles, EncodingUtf8WithBomAndWindows1252Fallback) {
    TMemIniFile ini;
    // The three leading bytes are the UTF-8 mark and must not count as part of the first line, or
    // [S] would not be recognised.
    ini.LoadFromBytes({0xEF, 0xBB, 0xBF, '[', 'S', ']', '\n', 'f', '=', 'C', 0xC3, 0xA9, '\n'});
    EXPECT_EQ(ini.ReadString(u"S", u"f", u""), u"C\u00e9");
    // 0xE9 alone is not UTF-8: the whole file is read as Windows-1252 (0x80 = euro sign).
    ini.LoadFromBytes({'[', 'S', ']', '\n', 'f', '=', 'C', 0xE9, 0x80, '\n'});
    EXPECT_EQ(ini.ReadString(u"S", u"f", u""), u"C\u00e9\u20ac");
    EXPECT_EQ(ini.ToBytes(), "[S]\r\nf=C\xC3\xA9\xE2\x82\xAC\r\n");  // rewritten as UTF-8
}

TEST(IniFiles, MissingFileIsEmptyAndFailedWriteKeepsTheOldFile) {
    TTempDir dir("vk-ini");
    TMemIniFile none(dir.Path() / "absent.ini");
    EXPECT_FALSE(none.SectionExists(u"Options"));

    const fs::path file = dir.Path() / "settings.ini";
    WriteFile(file, "[Options]\r\nZoom=80\r\n");
    TMemIniFile ini(file);
    ini.WriteInteger(u"Options", u"Zoom", 90);
    if (::geteuid() != 0) {  // root ignores directory permissions
        // Without write permission on the folder no file can be created or replaced in it, so the
        // update fails and the old text must remain.
        fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(ini.UpdateFile(), EFCreateError);
        // The change stays pending after the failure, which is why the later UpdateFile can still
        // write Zoom=90.
        EXPECT_TRUE(ini.Modified());
        fs::permissions(dir.Path(), fs::perms::owner_all);
        EXPECT_EQ(ReadFileText(file), "[Options]\r\nZoom=80\r\n");
    }
    ini.UpdateFile();
    EXPECT_EQ(ReadFileText(file), "[Options]\r\nZoom=90\r\n");
}
