/*
 * Tests the language layer: loading a translation file from the Language folder under the
 * KORV_HOME directory, message lookup, the defaults and untranslated keys written back to that
 * file, charset names, folder lookup and the chooser list. The fixture gives each test a fresh
 * temporary home through KORV_HOME and unloads any language before and after. As a result, no test
 * starts with a file left loaded by another. TearDown also clears the message text lookup that
 * installMessageLookup sets, so later tests fall back to plain keys.
 */
#include "engine/lang/langmsgc.h"

#include "engine/common/showmsgc.h"
#include "tests/common/testutil.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace korv;

namespace
{

// Writes data to path after creating any missing parent folders. For QFile, WriteOnly truncates,
// so calling it again replaces the earlier content. ASSERT_TRUE in a void helper returns only from
// the helper, so the calling test goes on after a failed open.
void makeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Each test works in its own program directory.
class Language : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_home = korvtest::makeTempDir();
        qputenv("KORV_HOME", QFile::encodeName(m_home));
        // Unloading here means HasLanguage starts false even if an earlier test in the same
        // process left a language loaded.
        UnloadLanguage();
    }
    void TearDown() override
    {
        // The language is unloaded before KORV_HOME is removed, while the loaded file's folder is
        // still the one the test used.
        UnloadLanguage();
        setMessageTextLookup(nullptr);
        qunsetenv("KORV_HOME");
    }
    QString m_home;
};

// Loading fills in the missing global keys with defaults. Each missing key looked up is appended
// to the file with the value "<key>,Untranslated".
TEST_F(Language, NewFileGainsDefaultsAndUntranslatedKeys)
{
    const QString path = m_home + "/Language/New.ini";
    makeFile(path, "[Language_Global]\nINFO=New\n[message_string]\nmsg_active=Fine\n");
    EXPECT_FALSE(HasLanguage());
    EXPECT_EQ(GetMsg("msg_active"), QString());

    ASSERT_TRUE(LoadLanguage("New.ini"));
    EXPECT_TRUE(HasLanguage());
    EXPECT_EQ(GetMsg("msg_active"), "Fine");
    EXPECT_EQ(GetMsg("msg_nothere"), "msg_nothere,Untranslated");
    // A second lookup of the same key returns the same text and must not append a second line; the
    // section check below sees it once.
    EXPECT_EQ(GetMsg("msg_nothere"), "msg_nothere,Untranslated");

    // Reading the file back shows the added defaults after INFO, and the untranslated key after
    // the known one, in that order.
    const TIniFile disk(path);
    EXPECT_EQ(disk.sectionLines("Language_Global"),
              QStringList(
                  {"INFO=New", "FontName=System", "AdjFontSize=0", "FontCharset=DEFAULT_CHARSET"}));
    EXPECT_EQ(disk.sectionLines("message_string"),
              QStringList({"msg_active=Fine", "msg_nothere=msg_nothere,Untranslated"}));
    const TKORVGlobal_LangInfo info = languageInfo();
    EXPECT_EQ(info.FontName, "System");
    EXPECT_EQ(info.AdjFontSize, 0);
    // The name DEFAULT_CHARSET gives code 1, as in the table of the next test.
    EXPECT_EQ(info.Charset, 1);
}

TEST_F(Language, GlobalSettingsAndCharsets)
{
    const struct {
        const char* name;
        std::uint8_t code;
    } table[] = {{"GB2312_CHARSET", 134}, {"CHINESEBIG5_CHARSET", 136}, {"ANSI_CHARSET", 0},
                 {"DEFAULT_CHARSET", 1},  {"gb2312_charset", 1},        {"KOI8", 1}};
    for (const auto& row : table) {
        // Each row overwrites L.ini and loads it again, so every LoadLanguage must replace the
        // settings of the row before.
        makeFile(m_home + "/Language/L.ini",
                 QByteArray("[Language_Global]\nFontName=Noto\nAdjFontSize=2\nFontCharset=") +
                     row.name + "\n");
        ASSERT_TRUE(LoadLanguage("L.ini"));
        EXPECT_EQ(languageInfo().Charset, row.code) << row.name;
        EXPECT_EQ(languageInfo().FontName, "Noto");
        EXPECT_EQ(languageInfo().AdjFontSize, 2);
    }
}

TEST_F(Language, RefusesMissingFilesAndFolders)
{
    makeFile(m_home + "/Language/sub/Deep.ini", "[Language_Global]\nINFO=Deep\n");
    makeFile(m_home + "/Outside.ini", "[Language_Global]\nINFO=Out\n");
    // Only a plain name of an existing file directly in the Language folder loads. An empty name,
    // a missing file, a subfolder path, a parent-relative path and folder names are all refused,
    // and no language stays loaded.
    for (const char* name : {"", "Missing.ini", "sub/Deep.ini", "../Outside.ini", "..", "sub"})
        EXPECT_FALSE(LoadLanguage(name)) << name;
    EXPECT_FALSE(HasLanguage());
}

TEST(LanguageDirectory, ProgramFolderThenShippedFiles)
{
    const QString root = korvtest::makeTempDir();
    const QString program = root + "/program/";
    QDir().mkpath(root + "/data1");
    QDir().mkpath(root + "/data2/Language");
    const QStringList data = {root + "/data1", root + "/data2"};
    // The program folder has no Language subfolder yet, so data2's is chosen; data1 has none.
    EXPECT_EQ(languageDirectoryIn(program, data), root + "/data2/Language/");
    QDir().mkpath(program + "Language");
    // Once program/Language exists it wins over the data folders.
    EXPECT_EQ(languageDirectoryIn(program, data), program + "Language/");
    // With no data folders and nothing on disk, the program folder's Language path is still
    // returned.
    EXPECT_EQ(languageDirectoryIn(root + "/none/", {}), root + "/none/Language/");
}

TEST(LanguageDirectory, BuildShipsBothLanguages)
{
    QStringList names;
    // Lists the Language folder under korvtest::binDir() as "INFO=file" pairs, so both languages
    // must be present with their INFO text.
    for (const TLanguageChoice& c : findLanguages(korvtest::binDir() + "/Language"))
        names << c.info + "=" + c.fileName;
    EXPECT_TRUE(names.contains("English=English.ini")) << names.join(',').toStdString();
    EXPECT_TRUE(names.contains(QString::fromUtf8("简体中文=Chinese.ini")));
}

TEST_F(Language, ChooserListLeavesOutFilesWithoutInfo)
{
    makeFile(m_home + "/Language/a.ini", "[Language_Global]\nINFO=Alpha\n");
    makeFile(m_home + "/Language/sub/b.ini", "[Language_Global]\nINFO=Beta\n");
    makeFile(m_home + "/Language/c.ini", "[Language_Global]\nFontName=x\n");
    makeFile(m_home + "/Language/d.txt", "[Language_Global]\nINFO=Delta\n");
    // Only .ini files that have an INFO key are listed. c.ini lacks INFO and d.txt has the wrong
    // suffix. b.ini counts even inside sub, and its fileName has no folder part.
    const auto found = findLanguages(m_home + "/Language");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].info, "Alpha");
    EXPECT_EQ(found[1].info, "Beta");
    EXPECT_EQ(found[1].fileName, "b.ini");
    // Reading the list writes nothing.
    QFile c(m_home + "/Language/c.ini");
    ASSERT_TRUE(c.open(QIODevice::ReadOnly));
    // Loading c.ini would add the default keys; listing must leave its bytes as written.
    EXPECT_EQ(c.readAll(), QByteArray("[Language_Global]\nFontName=x\n"));
}

TEST_F(Language, MessageHelpersUseTheLanguage)
{
    installMessageLookup();
    // Before any language is loaded, messageText gives back the key itself.
    EXPECT_EQ(messageText("fmt_error_title"), "fmt_error_title");
    makeFile(m_home + "/Language/T.ini", "[message_string]\nfmt_error_title=Oops\n");
    ASSERT_TRUE(LoadLanguage("T.ini"));
    EXPECT_EQ(messageText("fmt_error_title"), "Oops");
    // After loading, a missing key gets the same untranslated marker as GetMsg.
    EXPECT_EQ(messageText("fmt_x"), "fmt_x,Untranslated");
}

TEST_F(Language, ConcurrentLookupsAndWriteBacks)
{
    const QString path = m_home + "/Language/C.ini";
    makeFile(path, "[message_string]\nknown=yes\n");
    ASSERT_TRUE(LoadLanguage("C.ini"));
    std::atomic<int> wrong{0};
    std::vector<std::unique_ptr<QThread>> threads;
    // Four threads each do 50 rounds, reading the known key and one of their own new keys while
    // other threads write theirs back.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([t, &wrong] {
            for (int i = 0; i < 50; ++i) {
                if (GetMsg("known") != "yes")
                    ++wrong;
                // i % 5 gives each thread five keys, "k0_0" to "k0_4" for thread 0, each asked ten
                // times.
                const QString key = QStringLiteral("k%1_%2").arg(t).arg(i % 5);
                if (GetMsg(key) != key + ",Untranslated")
                    ++wrong;
            }
        }));
        threads.back()->start();
    }
    for (auto& th : threads)
        ASSERT_TRUE(th->wait(30000));
    EXPECT_EQ(wrong.load(), 0);
    // One known key plus 4 threads × 5 keys gives 21 keys, so each untranslated key was written
    // exactly once.
    EXPECT_EQ(TIniFile(path).keys("message_string").size(), 1 + 4 * 5);
}

} // namespace
