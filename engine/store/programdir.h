#pragma once

// Where the program keeps "KORV.INI" and its "Language" folder.

#include <QString>
#include <QStringList>

namespace korv
{

struct TProgramDirInputs {
    QString korvHome;      // $KORV_HOME
    QString exeDir;        // folder of the running executable
    QString xdgConfigHome; // $XDG_CONFIG_HOME
    QString home;          // $HOME
    // Installed default files tried in order when a new per-user folder is
    // seeded; each is a folder that may hold "KORV.INI".
    QStringList defaultDirs;
};

// The program directory, ending with "/": korvHome when set; else exeDir
// when it is writable and not a system program folder (/usr, /bin, /sbin:
// an installed program never writes beside itself); else
// xdgConfigHome/korv (xdgConfigHome defaults to home/.config). The chosen
// folder is created when missing; the per-user folder gets a copy of the
// first installed "KORV.INI" found when it has none. Empty only when no
// folder could be determined or created.
QString resolveProgramDirectory(const TProgramDirInputs& in);

// resolveProgramDirectory() with the process's environment and executable;
// installed defaults are looked up beside the executable, in
// <exe>/../share/korv and in /usr/share/korv.
QString programDirectory();

// The folder of the running executable (no trailing "/").
QString executableDirectory();

// Folders holding installed data (defaults, shipped language files), in
// the order they are tried.
QStringList installedDataDirectories();

// programDirectory() + "KORV.INI".
QString settingsFilePath();

} // namespace korv
