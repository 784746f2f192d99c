/*
 * Runs devsim's converter role as a child process and reads back what it recorded. start() stops
 * any earlier run, points devsim at a record file in a fresh temporary directory and takes the
 * listening port from the first line devsim prints. received() and settingCommands() re-read that
 * record file after a marker datagram has gone through it. stop() and the destructor kill the
 * process, drop its buffered output and set the port to 0.
 */
#include "tests/convcfg/ui/converter_sim.h"

#include "tests/common/testutil.h"

#include <QDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace configtest
{

TConverterSim::~TConverterSim()
{
    stop();
}

void TConverterSim::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        // Waits at most five seconds for the kill to take effect.
        m_process.waitForFinished(5000);
    }
    m_output.clear();
    m_port = 0;
}

bool TConverterSim::start(const QStringList& args)
{
    stop();
    // The record path is set before the process starts, so received() never reads a file left by
    // an earlier run.
    m_recordPath = QDir(korvtest::makeTempDir()).filePath(QStringLiteral("record.txt"));
    m_process.setProgram(korvtest::binPath(QStringLiteral("devsim")));
    m_process.setArguments(
        QStringList{"converter", "--port", "0", "--bind", "0.0.0.0", "--record", m_recordPath} +
        args);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        ADD_FAILURE() << "devsim did not start";
        return false;
    }
    // The wait ends on a complete first line or on an early exit. On a timeout the checks below
    // still run and find no "ready" line.
    korvtest::waitUntil([&] {
        m_output += m_process.readAllStandardOutput();
        return m_output.contains('\n') || m_process.state() == QProcess::NotRunning;
    });
    const QList<QByteArray> words = m_output.split('\n').first().split(' ');
    // A first line such as "ready 40123" gives port 40123. Any other first word, or a number that
    // does not parse, leaves 0, and 0 is treated as failure.
    m_port = words.value(0) == "ready" ? words.value(1).toUShort() : 0;
    if (m_port == 0) {
        ADD_FAILURE() << "devsim converter is not ready: " << m_output.toStdString()
                      << m_process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

std::vector<TConverterSim::TReceived> TConverterSim::received()
{
    // Each call uses a new marker ("MARK1", then "MARK2", ...), so a marker from an earlier call
    // cannot end this call's wait.
    const QByteArray marker = "MARK" + QByteArray::number(++m_markers);
    QUdpSocket socket;
    socket.writeDatagram(marker, QHostAddress::LocalHost, m_port);
    // The trailing space stops the record line for "MARK10" from matching the marker line for
    // "MARK1".
    const QByteArray markerLine = marker.toHex().toUpper() + ' ';
    std::vector<TReceived> out;
    const bool seen = korvtest::waitUntil([&] {
        // The whole file is re-read on every poll, so the list starts over each time. Only lines
        // before this call's marker are kept, each split at its first blank into the hex datagram
        // and its destination address.
        out.clear();
        for (const QByteArray& line : korvtest::readFile(m_recordPath).split('\n')) {
            if (line.startsWith(markerLine))
                return true;
            const qsizetype blank = line.indexOf(' ');
            if (blank > 0)
                out.push_back({QByteArray::fromHex(line.left(blank)),
                               QHostAddress(QString::fromLatin1(line.mid(blank + 1)))});
        }
        return false;
    });
    EXPECT_TRUE(seen) << "devsim did not record the marker " << marker.toStdString();
    // Earlier markers are the test's own.
    std::erase_if(out, [](const TReceived& r) { return r.data.startsWith("MARK"); });
    return out;
}

std::vector<TConverterSim::TReceived> TConverterSim::settingCommands()
{
    std::vector<TReceived> out = received();
    // Keeps only datagrams that begin with the bytes "#$" 01.
    std::erase_if(out, [](const TReceived& r) { return !r.data.startsWith("#$\x01"); });
    return out;
}

QByteArray TConverterSim::output()
{
    m_output += m_process.readAllStandardOutput();
    return m_output;
}

} // namespace configtest
