#pragma once

// What the service manager window does, without the window: whether the
// service "KORVService" is installed, starting korvp from this program's
// folder with "-install" / "-uninstall", and starting and stopping the
// service through systemctl. Main thread only.

#include <QObject>
#include <QProcess>
#include <QString>

#include <memory>

namespace korv
{

class TKORVServiceCtl : public QObject
{
    Q_OBJECT
public:
    explicit TKORVServiceCtl(QObject* parent = nullptr);
    ~TKORVServiceCtl() override;

    // The unit file exists and this user may change it.
    bool installed() const;

    // korvp beside this program (or in the folder set for it).
    QString korvpPath() const;
    // Where korvp is looked for; empty: this program's folder.
    void setProgramFolder(const QString& folder) { m_folder = folder; }
    // Starts korvpPath() with arg, its folder as working folder, not waiting.
    // False when it could not be started (missing, not executable).
    bool startKorvp(const QString& arg);

    // "systemctl start|stop KORVService", not waiting: commandFinished tells
    // the result. A command while another runs is refused with an error.
    void startService();
    void stopService();
    bool busy() const { return m_process != nullptr; }

signals:
    // verb: "start" or "stop"; error: why it failed (empty on success).
    void commandFinished(const QString& verb, bool ok, const QString& error);

private:
    void runSystemctl(const QString& verb);

    std::unique_ptr<QProcess> m_process;
    QString m_folder;
};

} // namespace korv
