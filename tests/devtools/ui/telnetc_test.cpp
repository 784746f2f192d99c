// The telnet console window against devsim's device console: the restart
// command's exact bytes, cancel, typing, the character-set choices and
// errors that stay in the memo.

#include "devtools/ui/telnetc.h"

#include "tests/common/childprocess.h"
#include "tests/common/testutil.h"

#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

using namespace korv;
using korvtest::ChildProcess;
using korvtest::waitUntil;

namespace
{

class Telnet : public testing::Test
{
protected:
    // Each test starts its own devsim console on port 0. devsim prints "ready " and then the port
    // it picked, and waitNumber returns that port. extra can add a password, firmware, language or
    // code page.
    void start(const QStringList& extra = {})
    {
        m_console.start(korvtest::binPath("devsim"),
                        QStringList{"device-console", "--listen", "127.0.0.1", "--port", "0"} +
                            extra);
        m_port = m_console.waitNumber("ready ");
        ASSERT_GT(m_port, 0);
    }
    // Every data byte the device received, in order, as hex.
    QString received() const
    {
        QString all;
        // Lines without the "data " prefix, such as those for ttype, restart or closed, are
        // skipped. mid(5) cuts the prefix off.
        for (const QString& l : m_console.lines())
            if (l.startsWith("data "))
                all += l.mid(5);
        return all;
    }
    QString memo(const Ttelnetw& w) const { return w.Memo1()->toPlainText(); }

    ChildProcess m_console;
    int m_port = 0;
};

TEST_F(Telnet, RestartWithAFourCharacterPasswordSendsElevenCharacters)
{
    start({"--password", "1234"});
    Ttelnetw w;
    int asked = 0;
    // askPassword is replaced so it counts its calls and supplies 1234 without a dialog.
    w.askPassword = [&](QWidget*, QString& pw) {
        ++asked;
        pw = "1234";
        return true;
    };
    // false opens a session that is not interactive. The tests below pass true when typing in the
    // memo should reach the device.
    ASSERT_TRUE(w.OpenTelnet("127.0.0.1", m_port, false));
    EXPECT_EQ(w.TelnetServerIp(), "127.0.0.1");
    EXPECT_EQ(w.TelnetServerPort(), m_port);
    // Sending starts only after devsim has logged the terminal type.
    ASSERT_TRUE(m_console.waitFor("ttype dumb"));
    ASSERT_TRUE(w.SendTelnetCmd("r"));
    ASSERT_TRUE(m_console.waitFor("restart"));
    EXPECT_EQ(asked, 1);
    // 22 hex digits are the eleven characters the test name speaks of.
    ASSERT_TRUE(waitUntil([&] { return received().size() >= 22; }));
    // a 1234 \n r \n x: the separators are backslash and n
    EXPECT_EQ(received(), "61313233345c6e725c6e78");
    ASSERT_TRUE(waitUntil([&] { return memo(w).contains("Device restarting..."); }));
    EXPECT_FALSE(memo(w).contains('\r'));
}

TEST_F(Telnet, CancelledOrEmptyCommandsSendNothing)
{
    start();
    Ttelnetw w;
    int asked = 0;
    w.askPassword = [&](QWidget*, QString&) {
        ++asked;
        return false;
    };
    ASSERT_TRUE(w.OpenTelnet("127.0.0.1", m_port, false));
    // A cancelled password prompt sends nothing and returns false. An empty command also returns
    // false without asking, since asked stays at 1.
    EXPECT_FALSE(w.SendTelnetCmd("r"));
    EXPECT_FALSE(w.SendTelnetCmd(""));
    EXPECT_EQ(asked, 1);
    // Something sent now arrives first, so nothing came before it.
    QTest::keyClick(w.Memo1(), Qt::Key_Q);
    // q is 71 in hex. Because it is all that was received, neither command before it sent a byte.
    ASSERT_TRUE(m_console.waitFor("data 71"));
    EXPECT_EQ(received(), "71");
}

TEST_F(Telnet, InteractiveTypingGoesToTheDeviceAndOnlyItsEchoShows)
{
    start({"--password", "pw", "--firmware", "V9"});
    Ttelnetw w;
    ASSERT_TRUE(w.OpenTelnet("127.0.0.1", m_port, true));
    ASSERT_TRUE(waitUntil([&] { return memo(w).contains("Password: "); }));
    QTest::keyClicks(w.Memo1(), "pw");
    QTest::keyClick(w.Memo1(), Qt::Key_Return);
    ASSERT_TRUE(m_console.waitFor("login ok"));
    QTest::keyClick(w.Memo1(), Qt::Key_V);
    QTest::keyClick(w.Memo1(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return memo(w).contains("Connection OK, firmware V9"); }));
    EXPECT_TRUE(memo(w).contains("Password: **\nLogin OK.\n> v\nConnection OK"))
        << memo(w).toStdString();
    // The stream begins with 61, the same byte seen after the interactive reconnect below. Then
    // come pw, a line feed, v and a line feed.
    EXPECT_EQ(received(), "61"
                          "7077"
                          "0a"
                          "76"
                          "0a"); // the Return went out as a line feed
    // The memo holds exactly the window's stored lines joined by newlines.
    EXPECT_EQ(memo(w), w.lines().lines().join('\n'));
}

TEST_F(Telnet, CharacterSetChoiceReRendersTheReceivedBytes)
{
    start({"--lang", "zh", "--codepage", "1200"}); // UTF-16LE texts
    Ttelnetw w;
    ASSERT_TRUE(w.OpenTelnet("127.0.0.1", m_port, true));
    // Six raw bytes are the prompt's three UTF-16 characters. The memo is checked only after they
    // have all arrived.
    ASSERT_TRUE(waitUntil([&] { return w.rawBuffer().bytes().size() >= 6; }));
    EXPECT_FALSE(memo(w).contains("密码")); // shown as the system code page
    // Changing the choice re-renders the stored raw bytes, so the memo changes without any new
    // data.
    w.SelTelnetCharSet()->setCurrentIndex(tcs_unicodeToGb);
    EXPECT_EQ(memo(w), "密码：");
    w.SelTelnetCharSet()->setCurrentIndex(tcs_unicodeToCustom); // page 0: UTF-8 here
    EXPECT_EQ(memo(w), "密码：");
}

TEST_F(Telnet, ConnectionErrorsGoIntoTheMemo)
{
    Ttelnetw w;
    int asked = 0;
    w.askPassword = [&](QWidget*, QString&) {
        ++asked;
        return true;
    };
    // Nothing listens on a fresh free port, so the connection fails and its error is written to
    // the memo.
    EXPECT_FALSE(w.OpenTelnet("127.0.0.1", korvtest::freeTcpPort(), true));
    EXPECT_FALSE(memo(w).isEmpty());
    // Without a connection, the command fails before any password is asked for, so asked stays 0.
    EXPECT_FALSE(w.SendTelnetCmd("v"));
    EXPECT_EQ(asked, 0);
    QTest::keyClick(w.Memo1(), Qt::Key_A); // swallowed while not connected
    EXPECT_FALSE(memo(w).contains('a'));
    EXPECT_FALSE(w.OpenTelnet("10.231.0.99", 23, false));
    // After the second failed open the memo holds a single line, so the first error was cleared.
    EXPECT_EQ(memo(w).trimmed().count('\n'), 0) << "the memo starts afresh with each connection";
}

TEST_F(Telnet, ReconnectAndCloseDropTheConnection)
{
    start();
    Ttelnetw w;
    ASSERT_TRUE(w.OpenTelnet("127.0.0.1", m_port, false));
    // Button2Click reconnects. The session stays connected and sends 61, as the interactive opens
    // do.
    w.Button2Click();
    EXPECT_TRUE(w.isConnected());
    ASSERT_TRUE(m_console.waitFor("data 61")); // the reconnect is interactive
    w.show();
    w.actdiscloseExecute();
    EXPECT_FALSE(w.isConnected());
    EXPECT_FALSE(w.isVisible());
    // devsim logs "closed" twice: once for the connection the reconnect replaced and once for this
    // close.
    ASSERT_TRUE(waitUntil([&] { return m_console.lines().count("closed") == 2; }));
}

} // namespace
