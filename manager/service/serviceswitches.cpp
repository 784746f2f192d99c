#include "manager/service/serviceswitches.h"

namespace korv
{

namespace
{

// The switch name after one of the leaders, upper case; empty when arg does
// not start with one.
QString switchName(const QString& arg, const QString& leaders)
{
    if (arg.size() < 2 || !leaders.contains(arg.front()))
        return {};
    return arg.mid(1).toUpper();
}

} // namespace

TServiceSwitches parseServiceSwitches(const QStringList& args)
{
    TServiceSwitches sw;
    for (const QString& arg : args) {
        if (arg == u"--service") {
            sw.runService = true;
            continue;
        }
        const QString any = switchName(arg, QStringLiteral("-/\\"));
        if (any == u"INSTALL" || any == u"UNINSTALL")
            sw.servicePath = true;
        const QString reg = switchName(arg, QStringLiteral("-/"));
        if (reg == u"INSTALL")
            sw.install = true;
        else if (reg == u"UNINSTALL")
            sw.uninstall = true;
        else if (reg == u"SILENT")
            sw.silent = true;
    }
    return sw;
}

} // namespace korv
