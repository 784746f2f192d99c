// Kept apart: the kernel's termios2 header clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace korv
{

int baudFromSpeed(unsigned int speed);

// One TCGETS2: the flag words (input, output, control, local), up to
// ccCount control characters and the exact output rate; -1 when the call
// fails (nothing filled).
int ttyReadAttributes(int fd, unsigned int flags[4], unsigned char* cc, int ccCount)
{
    struct termios2 t2 {
    };
    if (::ioctl(fd, TCGETS2, &t2) != 0)
        return -1;
    flags[0] = t2.c_iflag;
    flags[1] = t2.c_oflag;
    flags[2] = t2.c_cflag;
    flags[3] = t2.c_lflag;
    for (int i = 0; i < ccCount && i < NCCS; ++i)
        cc[i] = t2.c_cc[i];
    return t2.c_ospeed > 0x7fffffffu ? -1 : static_cast<int>(t2.c_ospeed);
}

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
