#pragma once

// TCP keep-alive of device connections.

namespace korv
{

class TIniFile;

// SO_KEEPALIVE with idle time and probe interval in ms (applied in whole
// seconds, rounded up, at least 1). False when a call fails.
bool SetTcpKeepAlive(int fd, bool on, int timeMs, int intervalMs);

// Keep-alive from "enablekeepalive", "keepalivetime" and "keepaliveinterval"
// of "GlobalSet" (read each time, defaults written when missing). A failure
// shows the information "SetKeepAlive error"; the connection is used anyway.
void ApplyKeepAliveSettings(TIniFile* ini, int fd);

} // namespace korv
