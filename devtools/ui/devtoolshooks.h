#pragma once

// Installs the device detector, telnet console and data tracker into the
// main window's TDeviceTools hooks. The windows are children of the main
// window and live as long as it does: the detector is created hidden by
// the init hook (after the ports started) and searches at once; the console
// and the tracker are one instance each, hidden when closed.

namespace korv
{

class Tkorvw;

void InstallDeviceTools(Tkorvw& window);

} // namespace korv
