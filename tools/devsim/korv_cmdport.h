#pragma once

// The command port of a serial device server as the port manager's line
// settings synchronisation sees it: a TCP port taking one text line per
// connection and a UDP port (same number) taking 15-byte datagrams.
//
// Every command is reported as one line, "tcp <bytes>" (the bytes received on
// the connection, with \r, \n, \\ and \xHH escapes) or "udp <hex>" (the
// datagram), written to the record file and, prefixed with "cmd ", to the
// say callback.

#include <cstdio>
#include <functional>
#include <string>

namespace devsim
{

struct TKorvCmdPortOptions {
    std::string address = "127.0.0.1";
    int port = 0; // 0 = any free number that is free for TCP and UDP
    // Answer to each TCP command line and each well-formed datagram (CR LF is
    // added for TCP); empty = never answer.
    std::string reply;
    FILE* record = nullptr;
};

// Binds both sockets and serves them on a thread of its own for the rest of
// the process. Returns the port number, or -1 with *error set.
int startKorvCmdPort(const TKorvCmdPortOptions& options,
                     std::function<void(const std::string& line)> say, std::string* error);

// The record text of received bytes (exposed for the role's tests).
std::string escapeCmdBytes(const char* data, size_t n);
std::string hexCmdBytes(const char* data, size_t n);

} // namespace devsim
