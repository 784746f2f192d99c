#pragma once

#include "gui/shotsteps.h"

#include <QObject>
#include <QString>

class QWidget;

namespace korv
{

class TKORVServiceManW;

// Saves pictures of the service manager window into a folder and quits: the
// window as it opens, then after a press on start (the status line with the
// result). Names carry the language: korvservicectrlp_<lang>[_start].png.
class TServiceScreenshotTour : public QObject
{
    Q_OBJECT
public:
    TServiceScreenshotTour(TKORVServiceManW& window, const QString& folder, const QString& lang);
    void start();

private:
    TKORVServiceManW& m_window;
    TShotSteps m_shots;
    QString m_lang;
};

} // namespace korv
