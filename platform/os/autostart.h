#pragma once

// Start with the desktop session: an XDG autostart entry "<name>.desktop" in
// autoStartDir() ("KORV" for the port manager).

#include <QString>
#include <QStringList>

namespace korv
{

// $KORV_AUTOSTART_DIR, else /etc/xdg/autostart.
QString autoStartDir();
QString autoStartFile(const QString& name);

// Text of the desktop entry that starts program with args. Empty when the name
// or a word contains control characters (they cannot be written in an entry).
QString desktopEntryText(const QString& name, const QString& program, const QStringList& args = {});

// Writes (atomically) or removes the entry. program defaults to this
// executable. Removing an entry that does not exist succeeds.
bool setAutoStart(const QString& name, bool enable, const QString& program = {},
                  const QStringList& args = {});
bool autoStartEnabled(const QString& name);
// The entry folder can be written by this user (it may be created).
bool canWriteAutoStart();

} // namespace korv
