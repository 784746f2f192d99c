#pragma once

// Pictures of korvp's dialogs for the screenshot tour: each window is built
// with the given settings and sample data, shown, grabbed to a PNG and closed
// without being accepted, so nothing is written.

#include <QString>
#include <QStringList>

class QWidget;

namespace korv
{

class TIniFile;

// Shows window, lets it lay out and saves its picture; false when the file
// cannot be written.
bool GrabToPng(QWidget* window, const QString& path);

// Port editor (Client, Server, UDP), the four settings pages, run-mode and
// creation-mode choosers, creation progress, password window, about box and
// language chooser (files from languageDir), as <dir>/<prefix><name>.png.
// Returns the files written.
QStringList RenderDialogs(const QString& dir, const QString& prefix, TIniFile* ini,
                          const QString& languageDir);

} // namespace korv
