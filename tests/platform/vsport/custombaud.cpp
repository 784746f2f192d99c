// Kept apart: the kernel's termios2 header clashes with <termios.h>.
#include "tests/platform/vsport/custombaud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace korvtest
{

bool setCustomBaud(int fd, int baud)
{
    struct termios2 t2 {
    };
    if (::ioctl(fd, TCGETS2, &t2) != 0)
        return false;
    t2.c_cflag &= ~CBAUD;
    t2.c_cflag |= BOTHER;
    t2.c_ispeed = static_cast<speed_t>(baud);
    t2.c_ospeed = static_cast<speed_t>(baud);
    return ::ioctl(fd, TCSETS2, &t2) == 0;
}

} // namespace korvtest
