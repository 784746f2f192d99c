// The dialogs' pictures for the screenshot tour, in both shipped languages.
// Set KORV_SHOT_DIR to keep them.

#include "manager/ui/dialogtour.h"

#include "devtools/ui/bindappc.h"
#include "engine/store/inifile.h"
#include "tests/common/testpresenter.h"
#include "tests/manager/ui/langtestutil.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

using namespace korv;

namespace
{

// For each shipped language, RenderDialogs plus the bind dialog must yield fourteen PNG files.
// Each file must load as an image wider than 150 pixels, no message box may be shown, and no
// untranslated entry may be written.
TEST(DialogTour, EveryDialogIsPicturedInBothLanguages)
{
    const QString keep = qEnvironmentVariable("KORV_SHOT_DIR");
    // An unset or empty KORV_SHOT_DIR sends the pictures to a temporary folder that is not kept.
    const QString dir = keep.isEmpty() ? korvtest::makeTempDir() : keep;
    const QString langDir = QString::fromUtf8(KORV_SOURCE_DIR) + "/lang";
    for (const char* name : {"English", "Chinese"}) {
        SCOPED_TRACE(name);
        korvtest::TTestPresenter boxes;
        korvtest::TTestLanguage lang = korvtest::TTestLanguage::copyOf(
            korvtest::shippedLanguage((std::string(name) + ".ini").c_str()));
        const QString home = korvtest::makeTempDir();
        korvtest::writeFile(home + "/KORV.INI", korvtest::readFile(korvtest::shippedSettings()));
        TIniFile ini(home + "/KORV.INI");
        // Two bindapp entries are appended to the loaded settings text, so the bind dialog is
        // pictured with a filled list.
        ini.loadFromData(ini.toData() +
                         "[bindapp]\napp0=/usr/bin/minicom\napp1=/opt/scada/run.sh\n");
        // The lowercase prefix, such as "english_", keeps the two languages' files apart in one
        // folder.
        const QString prefix = QString::fromLatin1(name).toLower() + "_";
        QStringList files = RenderDialogs(dir, prefix, &ini, langDir);
        const QString bind = QDir(dir).filePath(prefix + "bindapp.png");
        ASSERT_TRUE(RenderBindDialog(bind, &ini));
        files << bind;
        EXPECT_EQ(files.size(), 14);
        for (const QString& file : files) {
            const QImage image(file);
            EXPECT_FALSE(image.isNull()) << qPrintable(file);
            EXPECT_GT(image.width(), 150) << qPrintable(file);
        }
        EXPECT_FALSE(lang.onDisk().contains(",Untranslated"));
        EXPECT_TRUE(boxes.texts().isEmpty());
    }
}

} // namespace
