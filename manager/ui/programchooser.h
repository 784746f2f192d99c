#pragma once

// Choosing and starting a program (bound programs, tools).

#include <QString>
#include <QStringList>

class QWidget;

namespace korv
{

// Open-file dialog for a program. On acceptance returns true with the file's
// folder and its name (without folder).
bool chooseProgram(QWidget* parent, QString& folder, QString& fileName);

// Starts program detached with its own folder as working folder. showMode is
// the window show mode of the caller's setting; a started program decides its
// own window state here. False on an empty name or when it cannot start.
bool startProgram(const QString& program, const QStringList& args = {}, int showMode = 1);

} // namespace korv
