// The device list and the configuration form against devsim's converters over real UDP,
// broadcast included (run inside the test network namespace).

#include "convcfg/ui/frmdevlist.h"

#include "convcfg/telvar_2p.h"
#include "ipbox/qx_iptextbox.h"
#include "tests/common/testutil.h"
#include "tests/convcfg/ui/configwindows.h"
#include "tests/convcfg/ui/message_catcher.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace korv;

namespace
{

// Two converters; the second reports the loopback address so that a command sent to
// the address it reported reaches devsim.
const char* const kFirst = "mac=00-1A-2B-0C-4D-5E,ip=192.168.1.50,din=12345,mode=1,baud=3,"
                           "parity=2,if=1,mask=255.255.255.0,gw=192.168.1.1,alive=5,pack=10";
const char* const kSecond = "mac=00-1A-2B-0C-4D-5F,ip=127.0.0.1,din=77,mode=0,baud=4,"
                            "parity=0,if=0,mask=255.0.0.0,gw=127.0.0.254,alive=0,pack=0";

// Starts devsim directly as a QProcess with both converters and the malformed-reply options, then
// points the session at devsim's port. Only after that does it show the device list and wait for
// it to become the active window, since the tests click into its grid.
class ConverterE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        recordPath = QDir(korvtest::makeTempDir()).filePath("record.txt");
        sim.setProgram(korvtest::binPath("devsim"));
        // "--port 0" lets the system pick the port; devsim announces it on its first line, "ready
        // <port>".
        sim.setArguments({"converter", "--port", "0", "--bind", "0.0.0.0", "--device", kFirst,
                          "--device", kSecond, "--record", recordPath,
                          // Broken replies are dropped; longer ones are read by their head.
                          "--malformed", "short", "--malformed", "order", "--malformed", "type",
                          "--malformed", "end", "--oversize", "3"});
        sim.start();
        ASSERT_TRUE(sim.waitForStarted(10000));
        ASSERT_TRUE(korvtest::waitUntil([&] {
            simOutput += sim.readAllStandardOutput();
            return simOutput.contains('\n');
        }));
        const QList<QByteArray> words = simOutput.split('\n').first().split(' ');
        ASSERT_EQ(words.value(0), "ready");
        const quint16 port = words.value(1).toUShort();
        ASSERT_NE(port, 0);
        // Without this, the form's searches and commands would not reach devsim's system-chosen
        // port.
        session.setConverterPort(port);

        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        grid = form.findChild<QTableWidget*>("grid_Devlist");
        ASSERT_NE(grid, nullptr);
    }

    void TearDown() override
    {
        // Configuration windows are deleted before the process is killed, so none of them outlives
        // this test.
        configtest::deleteConfigWindows();
        sim.kill();
        sim.waitForFinished(5000);
    }

    // k counts from 1. Every cell of the row must hold an item; the test relies on this when it
    // checks that the third row is empty.
    QStringList row(int k) const
    {
        QStringList texts;
        for (int c = 0; c < grid->columnCount(); ++c)
            texts << grid->item(k - 1, c)->text();
        return texts;
    }

    void doubleClickRow(int k)
    {
        // Column 2 holds the address (see kRow1). A single click first selects the row, then the
        // double click opens its configuration window.
        const QRect rect = grid->visualItemRect(grid->item(k - 1, 2));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    }

    QWidget* openConfig() const { return configtest::openConfigWindow(); }

    // Setting commands recorded by devsim, as hex lines.
    QStringList recordedCommands() const
    {
        // If the record file does not exist yet, the result is an empty list.
        QFile f(recordPath);
        QStringList out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            // Record lines start with the datagram in hex, so a setting command begins with
            // 232401.
            if (line.startsWith("232401"))
                out << QString::fromLatin1(line);
        }
        return out;
    }

    // Fills the form's fields, presses "Apply" and returns the command devsim received.
    QString configure(const std::array<QString, 4>& address, const std::array<QString, 4>& mask,
                      const QString& baud)
    {
        QWidget* config = openConfig();
        if (!config)
            return {};
        auto* device = config->findChild<QX_IPTextbox*>("txtipDevice");
        auto* subnet = config->findChild<QX_IPTextbox*>("txSubnetDevice");
        auto* baudList = config->findChild<QComboBox*>("cmbBaud0");
        auto* apply = config->findChild<QPushButton*>("cmdApply");
        // An empty result makes the caller's comparison fail instead of crashing on a missing
        // widget.
        if (!device || !subnet || !baudList || !apply)
            return {};
        for (int i = 0; i < 4; ++i) {
            device->setIp(i, address[i]);
            subnet->setIp(i, mask[i]);
        }
        // If the baud text is not in the list, findText gives -1 and the selection is cleared.
        baudList->setCurrentIndex(baudList->findText(baud));
        // Commands are counted before the click, so only a command that Apply adds is returned. If
        // none arrives before the wait ends, the result is empty.
        const int before = int(recordedCommands().size());
        QTest::mouseClick(apply, Qt::LeftButton);
        korvtest::waitUntil([&] { return recordedCommands().size() > before; });
        const QStringList commands = recordedCommands();
        return commands.size() > before ? commands.last() : QString();
    }

    QString recordPath;
    QProcess sim;
    QByteArray simOutput;
    TTelvarSession session;
    frmDevList form{session};
    QTableWidget* grid = nullptr;
};

// Columns are row number, DIN, address, MAC and mode. Mode 1 is listed as "DLL" and mode 0 as
// "VIRTUAL", as the device strings above give.
const QStringList kRow1{"1", "12345", "192.168.1.50", "00-1A-2B-0C-4D-5E", "DLL"};
const QStringList kRow2{"2", "77", "127.0.0.1", "00-1A-2B-0C-4D-5F", "VIRTUAL"};

TEST_F(ConverterE2E, BroadcastSearchListsBothAndConfiguresByBroadcast)
{
    // With IP_Search_Mode false, the search and the later command go by broadcast.
    session.IP_Search_Mode = false;
    form.QX_Broadcast_Search();
    ASSERT_TRUE(korvtest::waitUntil([&] { return session.Dev_Count == 2; }));
    EXPECT_EQ(row(1), kRow1);
    EXPECT_EQ(row(2), kRow2);
    // Only two devices answered, so the third row is blank in every column.
    EXPECT_EQ(row(3).join(""), "");
    // The search ends by itself at the eleventh tick.
    ASSERT_TRUE(korvtest::waitUntil([&] { return !form.searching(); }, std::chrono::seconds(15)));
    // Menus are enabled again once the search has ended.
    EXPECT_TRUE(session.menusEnabled());
    EXPECT_EQ(session.Dev_Count, 2);

    msgtest::MessageCatcher messages;
    doubleClickRow(1);
    ASSERT_TRUE(korvtest::waitUntil([&] { return openConfig() != nullptr; }));
    // The menus stay disabled while a configuration window is open.
    EXPECT_FALSE(session.menusEnabled());
    const QString command =
        configure({"192", "168", "1", "77"}, {"255", "255", "0", "0"}, QStringLiteral("115200"));
    // "#$" 01, the MAC, the new address, DIN 12345, 00 43, baud 7, parity 2, interface 1,
    // mode 1, the new mask, the reported gateway, 5 min, 10 ms, 20 zeros, "<>".
    EXPECT_EQ(command, "232401001A2B0C4D5EC0A8014D000030390043070201"
                       "01FFFF0000C0A80101050A" +
                           QString(40, u'0') + "3C3E");
    // Any message box shown while configuring fails the test, reporting its title and text.
    for (const auto& m : messages.shown)
        ADD_FAILURE() << "message: " << m.title.toStdString() << ": " << m.text.toStdString();
    // After a successful Apply the configuration window closes itself and the menus come back.
    EXPECT_TRUE(korvtest::waitUntil([&] { return openConfig() == nullptr; }));
    EXPECT_TRUE(session.menusEnabled());
    // devsim's own report confirms that it parsed the command into the new address and mask.
    EXPECT_TRUE(korvtest::waitUntil([&] {
        simOutput += sim.readAllStandardOutput();
        return simOutput.contains("applied 00-1A-2B-0C-4D-5E ip=192.168.1.77 mask=255.255.0.0");
    }));
}

TEST_F(ConverterE2E, SearchByAddressListsBothAndConfiguresAtTheReportedAddress)
{
    // Opens the search-by-address box.
    form.Get_IP();
    auto* box = form.findChild<QX_IPTextbox*>("txtIPDevSearch");
    ASSERT_NE(box, nullptr);
    const char* parts[] = {"127", "0", "0", "1"};
    for (int i = 0; i < 4; ++i)
        box->setIp(i, QString::fromLatin1(parts[i]));
    // Pressing OK starts the search and switches the session to searching by address.
    QTest::mouseClick(form.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
    EXPECT_TRUE(session.IP_Search_Mode);
    ASSERT_TRUE(korvtest::waitUntil([&] { return session.Dev_Count == 2; }));
    EXPECT_EQ(row(1), kRow1);
    EXPECT_EQ(row(2), kRow2);
    // Stopping the search by hand must also re-enable the menus.
    QTest::mouseClick(form.findChild<QPushButton*>("cmdStop"), Qt::LeftButton);
    EXPECT_TRUE(session.menusEnabled());
    EXPECT_TRUE(korvtest::waitUntil([&] {
        simOutput += sim.readAllStandardOutput();
        return simOutput.contains("search by-address");
    }));

    msgtest::MessageCatcher messages;
    // Row 2 is the device that reported 127.0.0.1.
    doubleClickRow(2);
    ASSERT_TRUE(korvtest::waitUntil([&] { return openConfig() != nullptr; }));
    // The command goes to 127.0.0.1, the address the device reported, although it
    // carries a new one.
    const QString command =
        configure({"10", "231", "0", "5"}, {"255", "255", "255", "0"}, QStringLiteral("115200"));
    EXPECT_EQ(command, "232401001A2B0C4D5F0AE700050000004D0043070000"
                       "00FFFFFF007F0000FE0000" +
                           QString(40, u'0') + "3C3E");
    for (const auto& m : messages.shown)
        ADD_FAILURE() << "message: " << m.title.toStdString() << ": " << m.text.toStdString();
}

} // namespace
