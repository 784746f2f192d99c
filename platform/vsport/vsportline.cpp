/*
 * Converts a tty's termios and exact rate into the Win32-style values of TVSPortLine, and reads
 * both from a descriptor. ttyLineState first tries ttyReadAttributes, which returns flags, control
 * characters and rate in one call, and falls back to tcgetattr plus ttyBaudRate when it returns a
 * negative value.
 */
#include "platform/vsport/vsportline.h"

namespace korv
{

namespace
{

constexpr int kCtsHandshake = 0x08; // SERIAL_CTS_HANDSHAKE
constexpr int kRtsHandshake = 0x80; // SERIAL_RTS_HANDSHAKE
constexpr int kAutoTransmit = 0x01; // SERIAL_AUTO_TRANSMIT (honours XOFF from the peer)
constexpr int kAutoReceive = 0x02;  // SERIAL_AUTO_RECEIVE (sends XOFF when full)

struct SpeedEntry {
    speed_t speed;
    int rate;
};

// Searched linearly; a constant not listed, B0 among them, gives 0.
constexpr SpeedEntry kSpeeds[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

} // namespace

int baudFromSpeed(speed_t speed)
{
    for (const SpeedEntry& e : kSpeeds) {
        if (e.speed == speed)
            return e.rate;
    }
    return 0;
}

TVSPortLine lineFromTermios(const termios& t, int baudRate)
{
    TVSPortLine line;
    line.baudRate = baudRate;
    // Only 0 or 2 come out; one and a half stop bits are never produced from termios.
    line.stopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
    line.eofChar = t.c_cc[VEOF];
    line.xonChar = t.c_cc[VSTART];
    line.xoffChar = t.c_cc[VSTOP];
    if (t.c_cflag & PARENB) {
        const bool odd = t.c_cflag & PARODD;
        // With CMSPAR the parity bit is fixed: PARODD gives mark (3), without it space (4).
        if (t.c_cflag & CMSPAR)
            line.parity = odd ? 3 : 4;
        else
            line.parity = odd ? 1 : 2;
    } else {
        line.parity = 0;
    }
    switch (t.c_cflag & CSIZE) {
    case CS5:
        line.wordLength = 5;
        break;
    case CS6:
        line.wordLength = 6;
        break;
    case CS7:
        line.wordLength = 7;
        break;
    // CS8 and any other CSIZE value both give 8.
    default:
        line.wordLength = 8;
        break;
    }
    // CRTSCTS sets both fields; for example CRTSCTS with IXON gives controlHandShake 0x08 and
    // flowReplace 0x81.
    line.controlHandShake = (t.c_cflag & CRTSCTS) ? kCtsHandshake : 0;
    line.flowReplace = ((t.c_cflag & CRTSCTS) ? kRtsHandshake : 0) |
                       ((t.c_iflag & IXON) ? kAutoTransmit : 0) |
                       ((t.c_iflag & IXOFF) ? kAutoReceive : 0);
    return line;
}

int ttyReadAttributes(int fd, unsigned int flags[4], unsigned char* cc, int ccCount);

bool ttyLineState(int fd, termios& t, int& baudRate)
{
    unsigned int flags[4] = {};
    // Zeroed first so fields the attribute call does not fill stay zero; c_cc is written in place.
    t = termios{};
    const int rate = ttyReadAttributes(fd, flags, t.c_cc, int(sizeof t.c_cc));
    if (rate >= 0) {
        t.c_iflag = flags[0];
        t.c_oflag = flags[1];
        t.c_cflag = flags[2];
        t.c_lflag = flags[3];
        baudRate = rate;
        return true;
    }
    // The fallback needs two calls, and tcgetattr overwrites all of t.
    if (::tcgetattr(fd, &t) != 0)
        return false;
    baudRate = ttyBaudRate(fd);
    return true;
}

} // namespace korv
