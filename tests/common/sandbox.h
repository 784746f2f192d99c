#pragma once

// Whether this process runs inside the test network namespace
// (scripts/sandbox.sh), where 10.231.0.1 is a local address and anything sent
// to 10.231.0.x stays on this machine. Tests and benchmarks that need it skip
// or refuse elsewhere. Header-only, no Qt: the benchmarks use it too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvtest
{

inline constexpr const char* kSandboxAddress = "10.231.0.1";
// The address inside the test network that never answers.
inline constexpr const char* kSilentAddress = "10.231.0.99";

inline bool inSandbox()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, kSandboxAddress, &addr.sin_addr);
    const bool local = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return local;
}

} // namespace korvtest

#define REQUIRE_TEST_NETWORK()                                                                     \
    do {                                                                                           \
        if (!korvtest::inSandbox())                                                                \
            GTEST_SKIP() << "needs the test network namespace (scripts/sandbox.sh)";               \
    } while (0)
