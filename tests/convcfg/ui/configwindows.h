#pragma once

// The configuration windows ("frmConfig") that tests open from the device list.

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace configtest
{

// The visible configuration window, or null.
inline QWidget* openConfigWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "frmConfig" && w->isVisible())
            return w;
    }
    return nullptr;
}

// Deletes every configuration window, so none outlives its test. Deleting a
// window also deletes its own top-level popups: guarded pointers.
inline void deleteConfigWindows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows << w;
    for (const QPointer<QWidget>& w : windows) {
        if (w && w->objectName() == "frmConfig")
            delete w.data();
    }
}

} // namespace configtest
