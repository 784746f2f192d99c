#include "tests/common/testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <vector>

namespace korvtest {

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeout.count())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

QString binDir()
{
    const QByteArray env = qgetenv("KORV_BIN_DIR");
    return env.isEmpty() ? QStringLiteral(KORV_BIN_DIR) : QString::fromLocal8Bit(env);
}

QString binPath(const QString& program)
{
    return QDir(binDir()).filePath(program);
}

QString makeTempDir()
{
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    dirs.push_back(std::make_unique<QTemporaryDir>());
    return dirs.back()->path();
}

} // namespace korvtest
