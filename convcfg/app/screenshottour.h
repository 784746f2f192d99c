#pragma once

#include "gui/shotsteps.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace korv
{

class TTelvarSession;
class frmMDI;

// Walks once through every window of the program as a user would (splash, device list,
// broadcast search, selection, configuration form, address panel, About box), saves a
// picture of each window into a folder and quits the application. Converters must answer
// the broadcast for the list and the configuration form to show content.
class TScreenshotTour : public QObject
{
    Q_OBJECT
public:
    TScreenshotTour(frmMDI& mainWindow, TTelvarSession& session, const QString& folder);

    void start();

private:
    frmMDI& m_main;
    TTelvarSession& m_session;
    TShotSteps m_shots;
};

} // namespace korv
