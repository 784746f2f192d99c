/*
 * Default behaviour of the port set manager base. The transport event hooks do nothing, UpdatePort
 * refuses, and FormatLine formats a record with this manager's run mode.
 */
#include "engine/portset/basebuildintf.h"

namespace korv
{

TBaseBuildIntfClass::TBaseBuildIntfClass(QObject* owner) : QObject(owner) {}

TBaseBuildIntfClass::~TBaseBuildIntfClass() = default;

void TBaseBuildIntfClass::DoTCPIPEvent(TBaseMainTransClass*, TTCPIPEventType, const TEventData&,
                                       bool&)
{
}

void TBaseBuildIntfClass::DoSerialEvent(TBaseMainTransClass*, TSerialEventType, const TEventData&,
                                        bool&)
{
}

void TBaseBuildIntfClass::DoStateUpdate(TBaseMainTransClass*, const TVSPInfo&) {}

bool TBaseBuildIntfClass::FormatLine(const TVSPInfo& info, QString& text, bool wholeLine) const
{
    // An empty result means the record has no line in this run mode. In that case text is left as
    // it was and false is returned.
    const auto line = FormatVSPLine(info, m_runMode, wholeLine);
    if (!line)
        return false;
    text = *line;
    return true;
}

bool TBaseBuildIntfClass::UpdatePort(const QString&, TVSPInfo&, bool)
{
    return false;
}

} // namespace korv
