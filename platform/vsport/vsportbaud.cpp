// Kept apart: the kernel's termios2 header clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace korv
{

int baudFromSpeed(unsigned int speed);

int ttyBaudRate(int fd)
{
    struct termios2 t2 {
    };
    if (::ioctl(fd, TCGETS2, &t2) == 0)
        return t2.c_ospeed > 0x7fffffffu ? -1 : static_cast<int>(t2.c_ospeed);
    struct termios t {
    };
    if (::ioctl(fd, TCGETS, &t) != 0)
        return -1;
    return baudFromSpeed(t.c_cflag & CBAUD);
}

} // namespace korv
