#pragma once

// korvp without windows: loads the settings and the language, loads the
// extension library, starts every port of the run mode, prints one line per
// event and state change ("<time> <port> <text>"; repeated identical lines of
// a port are folded into a count per second) and, on SIGINT/SIGTERM, runs
// StopAll (which saves the port list) and quits the event loop. The service
// runs the same with service mode set.

#include "engine/portset/basebuildintf_lv.h"
#include "engine/portset/portlistmodel.h"
#include "manager/headless/linewriter.h"
#include "manager/headless/repeatfolder.h"
#include "manager/startup/startupsteps.h"

#include <QObject>

#include <cstdio>
#include <functional>
#include <memory>

namespace korv
{

class TTerminationSignal;

class THeadlessRunner : public QObject
{
    Q_OBJECT
public:
    // out: where event lines go; written by a thread of their own, so a
    // reader that stops reading never stalls the ports.
    explicit THeadlessRunner(FILE* out = stdout, QObject* parent = nullptr);
    ~THeadlessRunner() override;

    // Called once the ports are built, with their number.
    std::function<void(int ports)> onRunning;
    // Called when the stop begins.
    std::function<void()> onStopping;

    // Service mode: messages are logged (never shown) and ports held by an
    // application do not hold up the stop. Set before start().
    void setServiceMode(bool service) { m_service = service; }

    // Start-up; false (with the reason on standard error) when the program
    // cannot run. Call once, on the main thread, with an event loop to follow.
    bool start();
    // Stops all ports (saving them) and unloads the extension library.
    void stop();

    TBaseBuildIntf_LV* manager() const { return m_manager.get(); }
    TPortListModel* list() const { return m_list.get(); }
    const QString& runModeToken() const { return m_startup.runModeToken(); }

signals:
    void finished();

private:
    void wireEvents();
    void print(const QString& port, const QString& text);

    void write(const QString& port, const QString& text);

    TLineWriter m_out;
    TRepeatFolder m_folder;
    TStartupSteps m_startup;
    std::unique_ptr<TPortListModel> m_list;
    std::unique_ptr<TBaseBuildIntf_LV> m_manager;
    TTerminationSignal* m_signal = nullptr;
    bool m_stopped = false;
    bool m_service = false;
};

} // namespace korv
