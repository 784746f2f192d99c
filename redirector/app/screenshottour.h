#pragma once

#include "gui/shotsteps.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace korv
{

class TMainForm;

// Walks once through the redirector's window as a user would: creates the
// port, opens it as a serial program, lists the devices of the search, reads
// an I/O controller, shows the settings, the licence and the settings report;
// saves a picture of each into a folder, deletes the port and quits.
class TScreenshotTour : public QObject
{
    Q_OBJECT
public:
    TScreenshotTour(TMainForm& window, const QString& folder);
    ~TScreenshotTour() override;

    void start();

private:
    void showPage(const char* name);
    void openPortAsApplication();
    void setLine();
    void click(const char* button);

    TMainForm& m_window;
    TShotSteps m_shots;
    int m_appFd = -1;
};

} // namespace korv
