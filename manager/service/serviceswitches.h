#pragma once

// The command-line switches of the service path of korvp.

#include <QStringList>

namespace korv
{

struct TServiceSwitches {
    // "INSTALL" / "UNINSTALL" after "-", "/" or "\", any case: the start-up
    // takes the service path.
    bool servicePath = false;
    // What the registration step itself sees: "INSTALL", "UNINSTALL" and
    // "SILENT" after "-" or "/" only, any case.
    bool install = false;
    bool uninstall = false;
    bool silent = false;
    // "--service": started by systemd as the service.
    bool runService = false;
};

// args without the program name.
TServiceSwitches parseServiceSwitches(const QStringList& args);

} // namespace korv
