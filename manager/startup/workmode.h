#pragma once

// The work-mode choice of a first start (and of "select work mode"): the
// device kind picked by the user decides the run mode, and the creation mode
// decides whether the port list is replaced by the kind's default set. Main
// thread only; the choosers are the caller's.

#include "engine/common/typedefcv2.h"
#include "manager/uitypes.h"

namespace korv
{

class TIniFile;

// dt_rts, dt_lumqs -> rm_master; dt_rtc, dt_lumqc -> rm_slave;
// dt_udpbroadcast -> rm_udpb; anything else rm_none.
TRunMode runModeOfDevtype(TDevtype type);

// Applies a choice to the settings: bvm_defvsp replaces section "VSP" by the
// default set of the kind ("RTS_Def", "RTC_Def", "LUMQS_Def", "LUMQC_Def";
// UDP has none and leaves the section empty), with names the system or the
// section already has replaced by free ones; then "GlobalSet" / "RunMode" is
// written and the file updated. Returns the run mode (rm_master for an
// unknown kind, so a choice always yields a mode).
TRunMode ApplyWorkModeChoice(TIniFile* ini, TDevtype type, TBuildVSPMode buildMode);

} // namespace korv
