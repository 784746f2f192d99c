/*
 * Helpers shared by the tests: waits that keep the Qt event loop turning, line counting over
 * program output, paths of built programs, temporary folders kept until exit, a free loopback TCP
 * port, seeded random data, and file reading and writing.
 */
#include "tests/common/testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvtest
{

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        // After the deadline, pred is checked once more, so a condition that became true during
        // the last round still counts.
        if (timer.elapsed() > timeout.count())
            return pred();
        // Processes events for up to 10 ms, then sleeps 1 ms so the loop does not spin when
        // nothing is pending.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

int countLines(const QStringList& lines, const QString& text, Match match)
{
    int n = 0;
    for (const QString& l : lines) {
        switch (match) {
        case Match::Contains:
            n += l.contains(text);
            break;
        case Match::StartsWith:
            n += l.startsWith(text);
            break;
        case Match::Equals:
            n += l == text;
            break;
        }
    }
    return n;
}

bool waitFor(const QStringList& lines, const QString& text, int times, Match match,
             std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return countLines(lines, text, match) >= times; }, timeout);
}

QString binDir()
{
    const QByteArray env = qgetenv("KORV_BIN_DIR");
    // KORV_BIN_DIR is a compile-time definition, used when the environment variable is unset or
    // empty.
    return env.isEmpty() ? QStringLiteral(KORV_BIN_DIR) : QString::fromLocal8Bit(env);
}

QString binPath(const QString& program)
{
    return QDir(binDir()).filePath(program);
}

QString makeTempDir()
{
    // The static vector keeps every QTemporaryDir alive, so the folders are removed only when the
    // program exits.
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    dirs.push_back(std::make_unique<QTemporaryDir>());
    return dirs.back()->path();
}

int freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Binding to port 0 lets the kernel pick a free port. The socket is closed before returning,
    // so the port is only free at the moment it is read.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (char& c : data)
        c = char(rng.generate() & 0xFF);
    return data;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // ASSERT_* returns only from this void function, so the calling test keeps running unless it
    // checks for fatal failures.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

} // namespace korvtest
