#pragma once

// What the service tests run korvp in: a program folder with KORV.INI, a
// temporary unit folder, a recording systemctl (one line per call in
// calls(); $SYSTEMCTL_FAIL names a verb it fails with exit code 1) and a
// port folder. korvp runs without a display, so what would be a box goes to
// standard error.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace korvtest
{

struct RunResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

class ServiceHost
{
public:
    ServiceHost();

    QString home() const { return m_home; }
    QString unitDir() const { return m_unitDir; }
    QString unitPath() const { return m_unitDir + "/KORVService.service"; }
    QString portDir() const { return m_ports; }
    QString link(const QString& port) const { return m_ports + '/' + port; }

    void writeIni(const QByteArray& text);
    QByteArray ini() const;
    QByteArray unit() const;
    // systemctl calls so far, one per line ("daemon-reload", "enable ...").
    QByteArray calls() const;

    QProcessEnvironment& env() { return m_env; }
    // Runs korvp to its end (at most 30 s).
    RunResult run(const QStringList& args);

private:
    QString m_home;
    QString m_unitDir;
    QString m_ports;
    QString m_calls;
    QProcessEnvironment m_env;
};

} // namespace korvtest
