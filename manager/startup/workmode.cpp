/*
 * Maps a chosen device kind to a run mode and writes the choice, with an optional default port
 * set, into the settings file.
 */
#include "manager/startup/workmode.h"

#include "engine/store/globalsettings.h"
#include "engine/store/inifile.h"
#include "engine/store/inifilefuncv2.h"

namespace korv
{

TRunMode runModeOfDevtype(TDevtype type)
{
    switch (type) {
    case dt_rts:
    case dt_lumqs:
        return rm_master;
    case dt_rtc:
    case dt_lumqc:
        return rm_slave;
    case dt_udpbroadcast:
        return rm_udpb;
    default:
        return rm_none;
    }
}

TRunMode ApplyWorkModeChoice(TIniFile* ini, TDevtype type, TBuildVSPMode buildMode)
{
    TRunMode mode = runModeOfDevtype(type);
    // An unknown kind is treated as dt_rts, so the dt_rts default set is copied for it.
    if (mode == rm_none) {
        mode = rm_master;
        type = dt_rts;
    }
    if (ini && buildMode == bvm_defvsp) {
        // UDP has no default set, so its VSP section is only erased and saved.
        if (type == dt_udpbroadcast) {
            ini->eraseSection(QStringLiteral("VSP"));
            ini->updateFile();
        } else {
            CopyDefaultSet(ini, int(type));
        }
    }
    if (ini) {
        WriteStr(ini, QString::fromLatin1(kGlobalSection), QStringLiteral("RunMode"),
                 runModeToken(mode));
    }
    return mode;
}

} // namespace korv
