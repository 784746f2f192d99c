#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

#include <termios.h>

namespace korvtest
{

// The application side of a virtual port: opens the link as a serial
// program does and talks to it with termios, read and write.
class SerialApp
{
public:
    explicit SerialApp(const QString& path);
    ~SerialApp();
    SerialApp(const SerialApp&) = delete;
    SerialApp& operator=(const SerialApp&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void close();

    termios attributes() const;
    bool setAttributes(const termios& t);
    // Raw 8N1 at speed plus the given cflag / iflag bits, as a serial
    // library would set it.
    bool setLine(speed_t speed, tcflag_t cflagOn, tcflag_t iflagOn);

    // Writes all bytes, waiting for room up to the timeout.
    bool writeAll(const QByteArray& data,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads until count bytes arrived or the timeout passed.
    QByteArray readSome(int count, std::chrono::milliseconds timeout);
    // Appends what the port has now, without waiting.
    void readAvailable(QByteArray& into);
    // True when something readable arrives within the timeout.
    bool waitReadable(std::chrono::milliseconds timeout) const;

private:
    int m_fd = -1;
};

// All 256 byte values followed by a counting pattern up to size bytes.
QByteArray testPattern(int size);

// True when fd becomes readable within the timeout.
bool fdReadable(int fd, std::chrono::milliseconds timeout);

} // namespace korvtest
