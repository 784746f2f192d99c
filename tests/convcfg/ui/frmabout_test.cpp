/*
 * Tests the splash and About window frmAbout against a 300×180 bitmap written to a temporary
 * directory in SetUp, and against a file name that does not exist. Windows that are shown are
 * created on the heap with WA_DeleteOnClose, and the tests watch them through a QPointer that
 * becomes null once the window has deleted itself. The checks cover window size, the splash timer
 * and its splashFinished signal, Escape during the splash, and the About box's OK button.
 */
#include "convcfg/ui/frmabout.h"

#include "tests/common/testutil.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace korv;

namespace
{

class FrmAboutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logoFile = QDir(korvtest::makeTempDir()).filePath("logo.bmp");
        QImage logo(300, 180, QImage::Format_RGB32);
        logo.fill(Qt::darkBlue);
        ASSERT_TRUE(logo.save(logoFile, "BMP"));
    }

    // The returned QPointer becomes null once a close has deleted the window, and the tests wait
    // for exactly that.
    QPointer<frmAbout> make(frmAbout::Mode mode, const QString& file)
    {
        auto* about = new frmAbout(mode, file);
        about->setAttribute(Qt::WA_DeleteOnClose);
        return about;
    }

    QString logoFile;
};

TEST_F(FrmAboutTest, WindowIsAsLargeAsTheLogoOrASensibleEmptyArea)
{
    const struct {
        QString file;
        QSize size;
    } cases[] = {
        {logoFile, QSize(300, 180)},
        {logoFile + ".missing", frmAbout::EmptyLogoSize},
    };
    for (const auto& c : cases) {
        for (auto mode : {frmAbout::Mode::Splash, frmAbout::Mode::About}) {
            // These windows are never shown and are not set to delete on close, so each is
            // destroyed at the end of its loop pass.
            frmAbout about(mode, c.file);
            auto* logo = about.findChild<QLabel*>("pctlogo");
            ASSERT_NE(logo, nullptr);
            EXPECT_EQ(logo->geometry(), QRect(QPoint(0, 0), c.size)) << c.file.toStdString();
            EXPECT_EQ(about.size(), c.size);
        }
    }
}

TEST_F(FrmAboutTest, SplashClosesAfterThreeSecondsAndAsksForTheDeviceList)
{
    QPointer<frmAbout> about = make(frmAbout::Mode::Splash, logoFile);
    QSignalSpy finished(about.data(), &frmAbout::splashFinished);
    about->show();
    // In Splash mode the OK button is hidden.
    EXPECT_FALSE(about->findChild<QPushButton*>("cmdOK")->isVisible());
    auto* timer = about->findChild<QTimer*>("Timer1");
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 3000);

    // splashFinished fires once. The window then deletes itself, and the count stays at one, so
    // closing does not emit the signal again.
    ASSERT_TRUE(korvtest::waitUntil([&] { return finished.count() == 1; }));
    EXPECT_TRUE(korvtest::waitUntil([&] { return about.isNull(); })) << "unloaded";
    EXPECT_EQ(finished.count(), 1);
}

// Escape or closing the splash early must still lead to the device list: otherwise the
// program would run on with no window at all.
TEST_F(FrmAboutTest, ClosingTheSplashEarlyStillOpensTheDeviceList)
{
    QPointer<frmAbout> about = make(frmAbout::Mode::Splash, logoFile);
    QSignalSpy finished(about.data(), &frmAbout::splashFinished);
    about->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about.data()));
    QTest::keyClick(about.data(), Qt::Key_Escape);
    // Escape emits splashFinished at once; the count is checked without waiting.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(korvtest::waitUntil([&] { return about.isNull(); }));
}

TEST_F(FrmAboutTest, AboutBoxHasOkNearTheCornerAndStaysUntilPressed)
{
    for (const QString& file : {logoFile, logoFile + ".missing"}) {
        QPointer<frmAbout> about = make(frmAbout::Mode::About, file);
        QSignalSpy finished(about.data(), &frmAbout::splashFinished);
        about->show();
        auto* ok = about->findChild<QPushButton*>("cmdOK");
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(ok->isVisible());
        EXPECT_EQ(ok->text(), "OK");
        // 300 twips from the right and bottom edges.
        EXPECT_EQ(ok->geometry().right() + 1, about->width() - 20);
        // The +1 is needed because QRect::bottom() and right() are one less than top plus height
        // and left plus width. 300 twips is 20 pixels at 15 twips per pixel.
        EXPECT_EQ(ok->geometry().bottom() + 1, about->height() - 20);
        // The About box starts no timer, so it stays open until OK is pressed.
        EXPECT_FALSE(about->findChild<QTimer*>("Timer1")->isActive());

        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_TRUE(korvtest::waitUntil([&] { return about.isNull(); }));
        // Closing with OK never emits splashFinished.
        EXPECT_EQ(finished.count(), 0);
    }
}

} // namespace
