// Start-up and stop of korvp with many Client ports whose devices never
// answer: time until every port exists and korvp says "running:", time
// until each port has reported its first connection result, and the time
// korvp needs to end on SIGTERM. Run inside the sandbox (10.231.0.99 never
// answers there):
//   scripts/sandbox.sh build/bin/bench_startup [ports] [Networktimeout ms]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace
{

QString binPath(const QString& program)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + program;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int ports = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int timeoutMs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;

    QTemporaryDir home;
    QTemporaryDir portDir;
    if (!home.isValid() || !portDir.isValid()) {
        std::fprintf(stderr, "bench_startup: no temporary folder\n");
        return 1;
    }
    QByteArray ini = "[GlobalSet]\nRunMode=Client\nAutoStartWithWindows=0\nendevscan=0\n"
                     "SynRemoteDev=0\nRetryCntinterval=1000\nNetworktimeout=" +
                     QByteArray::number(timeoutMs) + "\n[VSP]\n";
    for (int i = 0; i < ports; ++i)
        ini += "COM" + QByteArray::number(100 + i) +
               "=10.231.0.99:" + QByteArray::number(4001 + i) + ";Active;Client\n";
    QFile file(home.filePath("KORV.INI"));
    if (!file.open(QIODevice::WriteOnly) || file.write(ini) != ini.size()) {
        std::fprintf(stderr, "bench_startup: cannot write KORV.INI\n");
        return 1;
    }
    file.close();

    QProcess korvp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORV_HOME", home.path());
    env.insert("KORV_PORT_DIR", portDir.path());
    env.insert("KORV_AUTOSTART_DIR", home.filePath("autostart"));
    korvp.setProcessEnvironment(env);
    korvp.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    QElapsedTimer timer;
    timer.start();
    korvp.start(binPath("korvp"), {"--headless"});
    if (!korvp.waitForStarted(5000)) {
        std::fprintf(stderr, "bench_startup: korvp did not start\n");
        return 1;
    }
    QByteArray out;
    qint64 running = -1;
    qint64 allReported = -1;
    // Bounded by the worst case of connecting one port after another, plus
    // a margin: never waits forever when korvp hangs.
    const qint64 limit = qint64(ports) * timeoutMs * 2 + 20000;
    while (timer.elapsed() < limit && korvp.state() == QProcess::Running) {
        korvp.waitForReadyRead(100);
        out += korvp.readAllStandardOutput();
        if (running < 0 && out.contains("running:"))
            running = timer.elapsed();
        int reported = 0;
        for (int i = 0; i < ports; ++i) {
            const QByteArray name = " COM" + QByteArray::number(100 + i) + " ";
            if (out.contains(name + "Reconnecting") || out.contains(name + "Connection") ||
                out.contains(name + "Connect"))
                ++reported;
        }
        if (running >= 0 && reported == ports) {
            allReported = timer.elapsed();
            break;
        }
    }
    QElapsedTimer stopTimer;
    stopTimer.start();
    korvp.terminate();
    const bool ended = korvp.waitForFinished(30000);
    const qint64 stopMs = stopTimer.elapsed();
    if (!ended)
        korvp.kill();

    std::printf("ports %d, Networktimeout %d ms\n", ports, timeoutMs);
    std::printf("  until \"running:\" (all ports created): %lld ms\n",
                static_cast<long long>(running));
    std::printf("  until every port reported its first attempt: %lld ms%s\n",
                static_cast<long long>(allReported), allReported < 0 ? " (not reached)" : "");
    std::printf("  stop on SIGTERM: %lld ms%s\n", static_cast<long long>(stopMs),
                ended ? "" : " (killed)");
    if (allReported < 0)
        std::fprintf(stderr, "%s\n", out.left(800).constData());
    return ended && running >= 0 ? 0 : 1;
}
