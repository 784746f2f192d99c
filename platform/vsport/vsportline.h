#pragma once

#include <termios.h>

namespace korv
{

// Line settings of a virtual port in the values of the Win32 serial API.
struct TVSPortLine {
    int baudRate = 9600;
    int stopBits = 0;         // 0 one, 1 one and a half, 2 two
    int parity = 0;           // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int wordLength = 8;       // data bits
    int controlHandShake = 0; // 8 (SERIAL_CTS_HANDSHAKE) with RTS/CTS
    int flowReplace = 0;      // 0x80 RTS handshake, 1 auto transmit (IXON), 2 auto receive (IXOFF)
    int eofChar = 4;          // VEOF
    int xonChar = 17;         // VSTART
    int xoffChar = 19;        // VSTOP

    bool operator==(const TVSPortLine&) const = default;
};

// Win32 values of a termios. baudRate is the exact rate the kernel holds
// (see ttyBaudRate), passed in because termios alone only has B-constants.
TVSPortLine lineFromTermios(const termios& t, int baudRate);

// Rate of a B-constant (B9600 -> 9600); 0 for B0 or an unknown constant.
int baudFromSpeed(speed_t speed);

// The output baud rate the kernel holds for the tty behind fd, including
// rates set with BOTHER; falls back to the B-constant. -1 on error.
int ttyBaudRate(int fd);

// The tty's termios and exact output rate, with one system call where the
// kernel allows; false on error.
bool ttyLineState(int fd, termios& t, int& baudRate);

} // namespace korv
