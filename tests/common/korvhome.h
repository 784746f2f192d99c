#pragma once

#include <QString>
#include <QStringList>

namespace korvtest
{

// A fresh korvp home for the programs and classes a test runs: KORV_HOME,
// KORV_PORT_DIR and KORV_AUTOSTART_DIR point into new temporary folders, and
// the home holds the named language files of the build.
struct TKorvHome {
    QString home;
    QString ports;
    QString iniPath() const;
};

// Sets the environment to a new home; false when a language file could not
// be copied.
bool makeKorvHome(TKorvHome& out, const QStringList& languages = {"English.ini"});

} // namespace korvtest
