/*
 * Runs the shared start-up steps against one settings file. openSettings opens KORV.INI in the
 * program directory and publishes it as the global config, and every later step reads and writes
 * through m_ini, so it must succeed first. When the language or run mode is missing, a chooser
 * fills it in and the choice is written back. Problems go through report, which shows an
 * information box unless it is replaced.
 */
#include "manager/startup/startupsteps.h"

#include "engine/common/fmtmsg.h"
#include "engine/common/showmsgc.h"
#include "engine/ext/extdlldef.h"
#include "engine/lang/langmsgc.h"
#include "engine/store/globalsettings.h"
#include "engine/store/inifilefuncv2.h"
#include "engine/store/programdir.h"
#include "engine/sync/syncheck.h"
#include "engine/threads/priority.h"
#include "platform/vsport/vsport.h"

namespace korv
{

namespace
{

const QString kGlobal = QString::fromLatin1(kGlobalSection);

} // namespace

TStartupSteps::TStartupSteps()
{
    report = [](const QString& text) { ShowInfo(text); };
}

TStartupSteps::~TStartupSteps()
{
    // The global pointer is cleared only while it is still this file, so a later owner's file
    // stays set.
    if (GConfigIni() == m_ini.get())
        SetGConfigIni(nullptr);
}

bool TStartupSteps::openSettings()
{
    m_dir = programDirectory();
    if (m_dir.isEmpty())
        return false;
    m_ini = std::make_unique<TIniFile>(m_dir + QString::fromLatin1(kSettingsFileName));
    SetGConfigIni(m_ini.get());
    return true;
}

void TStartupSteps::loadLanguage()
{
    const QString key = QStringLiteral("Global_Language");
    QString language;
    // A missing or empty entry asks the chooser; with no chooser or an empty answer, English.ini
    // is taken and saved.
    if (!ReadStrDef(m_ini.get(), kGlobal, key, false, {}, language) || language.isEmpty()) {
        language = chooseLanguage ? chooseLanguage() : QString();
        if (language.isEmpty())
            language = QStringLiteral("English.ini");
        WriteStr(m_ini.get(), kGlobal, key, language);
    }
    if (!LoadLanguage(language))
        report(QStringLiteral("language file %1 not found").arg(language));
    installMessageLookup();
}

void TStartupSteps::readRunMode()
{
    ReadStrDef(m_ini.get(), kGlobal, QStringLiteral("RunMode"), false, {}, m_modeToken);
    // An unknown or missing token gives rm_none, which falls to the chooser and then to rm_master.
    m_runMode = runModeFromToken(m_modeToken);
    if (m_runMode != rm_none)
        return;
    m_runMode = chooseRunMode ? chooseRunMode() : rm_none;
    if (m_runMode == rm_none)
        m_runMode = rm_master;
    m_modeToken = korv::runModeToken(m_runMode);
    WriteStr(m_ini.get(), kGlobal, QStringLiteral("RunMode"), m_modeToken);
}

void TStartupSteps::readGlobalSettings()
{
    TGlobalSettings& settings = GlobalSettings();
    if (!ReadGlobalSettings(m_ini.get(), settings))
        report(QStringLiteral("settings could not be saved: %1").arg(m_ini->lastError()));
    settings.RunMode = m_runMode;
    TVSPort::setSlaveAccess(settings.vsp_group, settings.vsp_mode);
}

void TStartupSteps::applyPriority()
{
    applyProcessPriority(GlobalSettings().process_priority);
}

void TStartupSteps::loadExtension()
{
    InstallSyncCheck();
    QString extDll = QStringLiteral("extdllp.so");
    // extdllp.so is the default name; LoadExtDll returning 0 counts as loaded, and only then is
    // the name kept.
    ReadStrDef(m_ini.get(), kGlobal, QStringLiteral("ExtDll"), true, extDll, extDll);
    if (LoadExtDll(m_dir + QLatin1Char('/') + extDll) == 0)
        m_extDll = extDll;
}

bool TStartupSteps::runGlobalSteps()
{
    if (!openSettings())
        return false;
    loadLanguage();
    readRunMode();
    readGlobalSettings();
    applyPriority();
    loadExtension();
    return true;
}

bool TStartupSteps::lockPortDirectory()
{
    return m_dirLock.acquire();
}

void TStartupSteps::resetBusIfConfigured()
{
    if (!GlobalSettings().Start_restvsp)
        return;
    // A failing reset is swallowed so start-up goes on.
    try {
        TVSPort bus;
        bus.ResetBus();
    } catch (...) {
    }
}

} // namespace korv
