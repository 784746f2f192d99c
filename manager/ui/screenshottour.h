#pragma once

// korvp --screenshot DIR: opens every port of the list as a serial program
// would and keeps data flowing through it (the devices are played by devsim),
// walks through the main window, its menus and message boxes, saves one PNG
// of each into DIR, adds the pictures of the extra shots hook, closes the ports and quits. Main
// thread only.

#include "gui/shotsteps.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace korv
{

class Tkorvw;

class TScreenshotTour : public QObject
{
    Q_OBJECT
public:
    // Pictures of windows from other parts of the program (may be unset).
    using TExtraShots = std::function<void(Tkorvw& window, const QString& folder)>;

    TScreenshotTour(Tkorvw& window, const QString& folder, TExtraShots extraShots = {});
    ~TScreenshotTour() override;

    void start();

private:
    // Runs a modal box or dialog from action and saves it once shown; close
    // ends it.
    void saveModal(const QString& name, const std::function<void()>& action,
                   const std::function<void(QWidget*)>& close);
    void showAndSave(QWidget& dialog, const QString& name);
    // Runs action with the window's dialogs pictured and cancelled.
    void dialogShot(const QString& name, const std::function<void()>& action);
    void openPorts();
    void pump();
    void closePorts();

    Tkorvw& m_main;
    TShotSteps m_shots;
    std::vector<int> m_fds;
    int m_round = 0;
    bool m_pumpPaused = false;
    TExtraShots m_extraShots;
};

} // namespace korv
