/*
 * Runs a list of screenshot steps one after another on the event loop and saves pictures as PNG
 * files. Each step is scheduled by a single-shot timer only after the previous step has run, so
 * the delays add up. save grabs a widget's own painting, while saveScreen copies the screen area
 * under the window and any open popup. Both go through write, which reports the result on stdout
 * or stderr.
 */
#include "gui/shotsteps.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace korv
{

TShotSteps::TShotSteps(const QString& folder, QObject* parent) : QObject(parent), m_folder(folder)
{
}

void TShotSteps::add(std::vector<Step> steps)
{
    for (Step& step : steps)
        m_steps.push_back(std::move(step));
}

void TShotSteps::start()
{
    runStep(0);
}

void TShotSteps::runStep(std::size_t index)
{
    if (index >= m_steps.size())
        return;
    // The timer uses this as its context, so the remaining steps are dropped if the object is
    // destroyed.
    QTimer::singleShot(m_steps[index].delayMs, this, [this, index] {
        m_steps[index].run();
        runStep(index + 1);
    });
}

bool TShotSteps::save(QWidget* window, const QString& name) const
{
    if (!window) {
        std::fprintf(stderr, "screenshot %s: window not shown\n", qPrintable(name));
        return false;
    }
    return write(window->grab(), name);
}

bool TShotSteps::saveScreen(QWidget* window, const QString& name) const
{
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen) {
        std::fprintf(stderr, "screenshot %s: window not shown\n", qPrintable(name));
        return false;
    }
    QRect area = window->frameGeometry();
    if (QWidget* popup = QApplication::activePopupWidget())
        area |= popup->frameGeometry();
    // grabWindow with window id 0 copies the screen contents of the rectangle, so a popup, which
    // is a separate window, is included.
    return write(screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()), name);
}

bool TShotSteps::write(const QPixmap& picture, const QString& name) const
{
    const QString path = QDir(m_folder).filePath(name + QStringLiteral(".png"));
    // A null grab counts as a failure without any attempt to write the file.
    const bool ok = !picture.isNull() && picture.save(path);
    if (ok)
        std::printf("saved %s\n", qPrintable(path));
    else
        std::fprintf(stderr, "screenshot %s: cannot write %s\n", qPrintable(name),
                     qPrintable(path));
    std::fflush(stdout);
    return ok;
}

} // namespace korv
