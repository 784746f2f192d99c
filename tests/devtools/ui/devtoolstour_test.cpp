// Pictures of the device tools in English and Chinese with devsim's devices:
// the detector with three devices, a console session, the tracker on a
// bridged port in both views. KORV_SHOT_DIR keeps them for looking at.

#include "devtools/ui/devtoolstour.h"

#include "devtools/telnettext.h"
#include "engine/common/typedefcv2.h"

#include "engine/common/showmsgc.h"
#include "engine/lang/langmsgc.h"
#include "engine/portset/buildlv_masterc.h"
#include "engine/store/inifile.h"
#include "tests/common/bridgefixture.h"
#include "tests/common/bridgetestutil.h"
#include "tests/common/childprocess.h"

#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

using namespace korv;

namespace
{

// The suite is parameterised on the language name. m_dir and m_ini come from BridgeFixture.
class Shots : public korvtest::BridgeFixture, public testing::WithParamInterface<const char*>
{
};

TEST_P(Shots, EveryWindowIsPicturedWithLiveData)
{
    // "English" or "Chinese" names both the shipped ini under KORV_SOURCE_DIR/lang and the prefix
    // of every picture file.
    const QString lang = GetParam();
    // A copy: loading adds missing keys to the file.
    const QString langFile = m_dir + "/" + lang + ".ini";
    // QFile::copy does not overwrite an existing file, so each run needs a directory without that
    // file.
    ASSERT_TRUE(QFile::copy(QString(KORV_SOURCE_DIR) + "/lang/" + lang + ".ini", langFile));
    ASSERT_TRUE(LoadLanguageFile(langFile));
    setMessageTextLookup([](const QString& key) { return GetMsg(key); });
    setMessagesHeadless(true);
    // zh switches three things together: the console's language, its code page, and the window's
    // character-set choice.
    const bool zh = lang == "Chinese";

    const int scanPort = korvtest::freeTcpPort();
    m_ini->writeString("GlobalSet", "ScanDevPort", QString::number(scanPort));
    korvtest::ChildProcess devices, console;
    // Three devices answer on the scan port, matching shots.devices below.
    devices.start(korvtest::binPath("devsim"),
                  {"muster-device", "--port", QString::number(scanPort), "--count", "3", "--name",
                   "KV-DS", "--ip", "10.231.0.50", "--firmware", "V2.1.0 2026-11"});
    console.start(korvtest::binPath("devsim"),
                  {"device-console", "--listen", "127.0.0.1", "--port", "0", "--password", "1234",
                   "--lang", zh ? "zh" : "en", "--codepage", zh ? "936" : "0"});
    ASSERT_TRUE(devices.waitFor("ready"));
    // With port 0 the console picks its own port and prints it after "ready ". waitNumber returns
    // that number.
    const int consolePort = console.waitNumber("ready ");
    ASSERT_GT(consolePort, 0);

    korvtest::DeviceProcess device; // echo
    ASSERT_TRUE(device.start());
    TMasterBuildIntf_LV manager;
    manager.setGConfig_ini(m_ini.get());
    // This is the same hook the tracker tests use: every added port is entered in the manager's
    // list view under its TCP/IP name.
    manager.OnAfterAddVSP = [&](QObject*, TIntfItem* row) {
        manager.ListView()->AfterAdd(row, row->Data->TCPIPName());
    };
    // COM1 is bridged to the echo device before StartAll, so its port file can be opened on the
    // next line.
    m_ini->writeString("VSP", "COM1", QString("127.0.0.1:%1;Active;Client").arg(device.port()));
    manager.StartAll();
    korvtest::PortApp app(m_dir + "/ports/COM1");
    ASSERT_TRUE(app.isOpen());

    TDevToolsShots shots;
    shots.ini = m_ini.get();
    shots.runMode = rm_master;
    shots.devices = 3;
    shots.consoleHost = "127.0.0.1";
    shots.consolePort = consolePort;
    shots.consolePassword = "1234";
    shots.consoleCharSet = zh ? tcs_gbToBig5 : 0;
    shots.trackIntf = &manager;
    shots.trackPort = "COM1";
    // Each of the two writes is 8 bytes long and is read back in full from the echo. This gives
    // the tracker lines in both directions.
    shots.feedTrackedPort = [&] {
        app.write("AT+VER?\r");
        app.read(8);
        app.write(QByteArray("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8));
        app.read(8);
    };
    // If KORV_SHOT_DIR is set, the pictures stay there for looking at; otherwise they go to a
    // temporary directory.
    const QString dir = qEnvironmentVariableIsSet("KORV_SHOT_DIR")
                            ? qEnvironmentVariable("KORV_SHOT_DIR")
                            : korvtest::makeTempDir();
    const QStringList files = RenderDevTools(dir, lang + "-", shots);
    // When the count is wrong, the file names are printed to show what was rendered.
    ASSERT_EQ(files.size(), 4) << files.join(' ').toStdString();
    for (const QString& f : files) {
        const QImage image(f);
        EXPECT_GT(image.width(), 300) << f.toStdString();
        EXPECT_GT(image.height(), 200) << f.toStdString();
    }
    // The copy gets an Untranslated entry for any key it lacked. Finding that word means a
    // device-tools text is missing from the shipped file.
    EXPECT_FALSE(korvtest::readFile(langFile).contains("Untranslated"))
        << "every text of the device tools is in the shipped file";
    app.close();
    UnloadLanguage();
    setMessageTextLookup(nullptr);
}

// The test runs once per language.
INSTANTIATE_TEST_SUITE_P(Languages, Shots, testing::Values("English", "Chinese"));

} // namespace
