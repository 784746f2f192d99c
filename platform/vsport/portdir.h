#pragma once

#include <QString>
#include <QStringList>

namespace korv
{

// Folder holding the links of the virtual ports: $KORV_PORT_DIR; else
// /dev/korv for root, $XDG_RUNTIME_DIR/korv (or /tmp/korv-<uid>) otherwise.
QString portDirectory();

// Names of the serial ports that exist: the entries of portDirectory().
QStringList existingPortNames();

// A port name usable as a link: non-empty, no '/', not "." or "..", no NUL
// or control characters, at most 255 bytes.
bool isValidPortName(const QString& name);

} // namespace korv
