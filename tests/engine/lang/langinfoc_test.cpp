/*
 * Checks GetLangInfoFrom against a TIniFile loaded from text. Present Caption, Hint, FontName and
 * FontSize keys are read; a missing caption or hint is written back as its key followed by
 * ",Untranslated", while font keys are never added. GetLangInfo works only while a language file
 * is loaded and writes added lines to that file at once.
 */
#include "engine/lang/langinfoc.h"

#include "engine/lang/langmsgc.h"
#include "tests/common/testutil.h"

#include <gtest/gtest.h>

using namespace korv;

namespace
{

TEST(LangInfo, PresentEntryIsReadAndNothingIsAdded)
{
    TIniFile file(korvtest::makeTempDir() + "/l.ini");
    file.loadFromData("[w]\nb.Caption=Go\nb.Hint=Press\nb.FontName=Mono\nb.FontSize=12\n");
    TKORVLangInfo info;
    bool added = true;
    // added reports whether any line was written; a complete entry writes none.
    ASSERT_TRUE(GetLangInfoFrom(&file, {"w", "b", "b", true, true}, info, &added));
    EXPECT_FALSE(added);
    EXPECT_EQ(info.Caption, "Go");
    EXPECT_EQ(info.Hint, "Press");
    EXPECT_EQ(info.FontName, "Mono");
    EXPECT_EQ(info.FontSize, 12);
}

TEST(LangInfo, MissingCaptionAndHintAreMarkedAndAddedFontKeysNever)
{
    TIniFile file(korvtest::makeTempDir() + "/l.ini");
    // A font size that is not a number reads as 0 and stays in the file as it was, with the new
    // lines appended after it in the section.
    file.loadFromData("[w]\nb.FontSize=abc\n");
    TKORVLangInfo info;
    bool added = false;
    ASSERT_TRUE(GetLangInfoFrom(&file, {"w", "b", "b", true, true}, info, &added));
    EXPECT_TRUE(added);
    EXPECT_EQ(info.Caption, "b.Caption,Untranslated");
    EXPECT_EQ(info.Hint, "b.Hint,Untranslated");
    EXPECT_EQ(info.FontSize, 0);
    EXPECT_EQ(file.sectionLines("w"),
              QStringList({"b.FontSize=abc", "b.Caption=b.Caption,Untranslated",
                           "b.Hint=b.Hint,Untranslated"}));

    // Only what is wanted is looked up: a font-only entry writes nothing.
    ASSERT_TRUE(GetLangInfoFrom(&file, {"w", "v", "v", false, false}, info, &added));
    EXPECT_FALSE(added);
    EXPECT_FALSE(file.valueExists("w", "v.FontName"));
}

TEST(LangInfo, UnusableRequests)
{
    TIniFile file(korvtest::makeTempDir() + "/l.ini");
    TKORVLangInfo info;
    // A null file, an empty section or an empty third field refuses the request and creates no
    // section.
    EXPECT_FALSE(GetLangInfoFrom(nullptr, {"w", "b", "b", true, false}, info));
    EXPECT_FALSE(GetLangInfoFrom(&file, {"", "b", "b", true, false}, info));
    EXPECT_FALSE(GetLangInfoFrom(&file, {"w", "b", "", true, false}, info));
    EXPECT_TRUE(file.sections().isEmpty());
    // Without a loaded language nothing is looked up.
    UnloadLanguage();
    EXPECT_FALSE(GetLangInfo({"w", "b", "b", true, false}, info));
}

TEST(LangInfo, ProcessLanguageSavesAddedLinesAtOnce)
{
    const QString path = korvtest::makeTempDir() + "/New.ini";
    korvtest::writeFile(path, "[Language_Global]\nINFO=New\n");
    ASSERT_TRUE(LoadLanguageFile(path));
    TKORVLangInfo info;
    ASSERT_TRUE(GetLangInfo({"form", "x", "x", true, false}, info));
    EXPECT_EQ(info.Caption, "x.Caption,Untranslated");
    // A separate TIniFile reading the same path sees the added caption, so it is already on disk.
    EXPECT_EQ(TIniFile(path).readString("form", "x.Caption"), "x.Caption,Untranslated");
    UnloadLanguage();
}

} // namespace
