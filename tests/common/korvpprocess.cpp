/*
 * Runs korvp --headless through a ChildProcess with its own temporary home and port folder.
 * KORV.INI and the port links are paths inside those folders, and start returns once the program
 * prints its "running:" line.
 */
#include "tests/common/korvpprocess.h"

#include "tests/common/testutil.h"

#include <QDir>

namespace korvtest
{

KorvpProcess::KorvpProcess() : m_home(makeTempDir()), m_ports(makeTempDir()) {}

QString KorvpProcess::iniPath() const
{
    return QDir(m_home).filePath("KORV.INI");
}

QString KorvpProcess::link(const QString& port) const
{
    return QDir(m_ports).filePath(port);
}

void KorvpProcess::writeIni(const QByteArray& text)
{
    writeFile(iniPath(), text);
}

QByteArray KorvpProcess::ini() const
{
    return readFile(iniPath());
}

bool KorvpProcess::start(const std::function<void()>& inChild)
{
    m_process.setChildSetup(inChild);
    m_process.start(binPath("korvp"), {"--headless"},
                    korvpEnvironment(m_home, m_ports, QDir(m_home).filePath("autostart")));
    // The wait also ends when korvp exits, so a crash at startup fails fast. The final running()
    // check returns false if it exits right after printing "running:".
    return waitUntil([&] { return output().contains("running:") || !running(); },
                     std::chrono::seconds(20)) &&
           running();
}

bool KorvpProcess::waitFor(const QString& text, int times, std::chrono::milliseconds timeout)
{
    return m_process.waitFor(text, timeout, times);
}

} // namespace korvtest
