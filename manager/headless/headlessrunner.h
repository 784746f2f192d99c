#pragma once

// korvp without windows: loads the settings and the language, loads the
// extension library, starts every port of the run mode, prints one line per
// event and state change ("<time> <port> <text>") and, on SIGINT/SIGTERM,
// runs StopAll (which saves the port list) and quits the event loop.

#include "engine/portset/basebuildintf_lv.h"
#include "engine/portset/portlistmodel.h"
#include "manager/headless/linewriter.h"
#include "manager/startup/startupsteps.h"

#include <QObject>

#include <cstdio>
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

    // Start-up; false (with the reason on standard error) when the program
    // cannot run. Call once, on the main thread, with an event loop to follow.
    bool start();
    // Stops all ports (saving them) and unloads the extension library.
    void stop();

    TBaseBuildIntf_LV* manager() const { return m_manager.get(); }
    TPortListModel* list() const { return m_list.get(); }

signals:
    void finished();

private:
    void wireEvents();
    void print(const QString& port, const QString& text);

    TLineWriter m_out;
    TStartupSteps m_startup;
    std::unique_ptr<TPortListModel> m_list;
    std::unique_ptr<TBaseBuildIntf_LV> m_manager;
    TTerminationSignal* m_signal = nullptr;
    bool m_stopped = false;
};

} // namespace korv
