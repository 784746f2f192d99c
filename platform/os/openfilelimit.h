#pragma once

namespace korv
{

// Raises the soft open-file limit to the hard limit (every port needs a pty
// master, wake-up descriptors and sockets; a thousand ports pass the usual
// soft limit of 1024). Returns the soft limit in force afterwards, -1 when it
// cannot be read.
long raiseOpenFileLimit();

} // namespace korv
