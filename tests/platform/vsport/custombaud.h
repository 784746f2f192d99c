#pragma once

namespace korvtest
{

// Sets an arbitrary baud rate on a tty as serial libraries do (termios2,
// BOTHER). False when the kernel refuses.
bool setCustomBaud(int fd, int baud);

} // namespace korvtest
