#pragma once

namespace korv
{

// The service side of korvp's start: "--service", "-install" / "-uninstall"
// (with "-silent"), and the desktop start's check for an installed service.
// True when the process is to end with rc; false when the desktop or headless
// start goes on. Creates its own application object when it runs a path.
bool dispatchServicePaths(int argc, char** argv, int& rc);

} // namespace korv
