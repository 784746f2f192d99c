#pragma once

// The parameter check run by the bridges: after the application changed the
// line settings of a port, and after a Client connection was re-established.
// The parameter synchronisation installs the check once at program start
// (before any port starts); without one nothing is sent.

#include "engine/common/typedefcv2.h"

#include <functional>

namespace korv
{

enum TSyncReason : int {
    sr_reconnect = 1,   // the network connection was (re)established
    sr_linechanged = 2, // the application changed the line settings
};

// May send the record's line settings to the device and set info.State to an
// error code. Called on the main thread (line change) or on a bridge's
// network thread (reconnect): must be thread-safe.
using TParamCheck = std::function<void(TVSPInfo& info, TSyncReason reason)>;

void SetParamCheck(TParamCheck check);
void RunParamCheck(TVSPInfo& info, TSyncReason reason);

} // namespace korv
