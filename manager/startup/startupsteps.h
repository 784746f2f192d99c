#pragma once

// The start-up steps every front-end of korvp shares (desktop, headless,
// service, and the service manager window), each a small named step called in
// order by the front-end. The choosers are hooks: the desktop installs its
// dialogs, headless runs take the defaults. Main thread only.

#include "engine/common/typedefcv2.h"
#include "engine/store/inifile.h"
#include "platform/vsport/portdirlock.h"

#include <QString>

#include <functional>
#include <memory>

namespace korv
{

class TStartupSteps
{
public:
    // Language file name chosen by the user; empty when none was chosen.
    std::function<QString()> chooseLanguage;
    // Run mode chosen by the user; rm_none when none was chosen.
    std::function<TRunMode()> chooseRunMode;
    // A start-up problem the user should read (information box or log line).
    std::function<void(const QString& text)> report;

    TStartupSteps();
    ~TStartupSteps();

    // 1. Program directory and KORV.INI. False when there is no usable folder.
    bool openSettings();
    // 2. Language: "Global_Language", the chooser when unset (default
    // "English.ini" without one), then the message lookup.
    void loadLanguage();
    // 3. Run mode from "RunMode"; the chooser when unset or unknown (default
    // Client without one), written back.
    void readRunMode();
    // 4. The global settings record, with the run mode of step 3.
    void readGlobalSettings();
    // 6. Process priority; "msg_setppfalse" when it cannot be set.
    void applyPriority();
    // 7. Extension library "ExtDll" from the program directory; the
    // synchronisation check is installed here too.
    void loadExtension();
    // Steps 1 to 7 without the device detector; false when step 1 fails.
    bool runGlobalSteps();

    // Claims the port directory for this process (see TPortDirLock). False
    // when another korvp holds it: the front-end reports lockError() and
    // exits with an error.
    bool lockPortDirectory();
    const QString& lockError() const { return m_dirLock.error(); }

    // InitMainWindow step 5: ResetBus when "Start_restvsp" is set.
    void resetBusIfConfigured();

    const QString& directory() const { return m_dir; }
    TIniFile* ini() const { return m_ini.get(); }
    TRunMode runMode() const { return m_runMode; }
    const QString& runModeToken() const { return m_modeToken; }
    // Name of the loaded extension library; empty when none is loaded.
    const QString& extDllName() const { return m_extDll; }

private:
    QString m_dir;
    std::unique_ptr<TIniFile> m_ini;
    TRunMode m_runMode = rm_none;
    QString m_modeToken;
    QString m_extDll;
    TPortDirLock m_dirLock;
};

} // namespace korv
