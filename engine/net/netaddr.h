#pragma once

// Address texts and the machine's local IPv4 addresses.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace korv
{

// "%u.%u.%u.%u" of the four bytes of value in memory order (an in_addr's s_addr
// gives the usual dotted form).
QString ipText(std::uint32_t value);

// "XX-XX-XX-XX-XX-XX" of the first 6 bytes; false and empty text with fewer.
bool macText(const QByteArray& bytes, QString& text);

// Two upper-case hex digits per byte, no separator.
QString hexText(const QByteArray& bytes);

// IPv4 addresses of the interfaces that are up, in the order the system lists
// them; loopback addresses come last, so the first entry is a network address
// whenever the machine has one.
QStringList localIPv4Addresses();

// First entry of localIPv4Addresses(); empty when there is none.
QString firstLocalAddress();

} // namespace korv
