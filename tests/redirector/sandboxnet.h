#pragma once

#include <QHostAddress>
#include <QNetworkInterface>

namespace korvtest
{

// The address inside the test network that never answers.
inline const QHostAddress kSilentAddress{QStringLiteral("10.231.0.99")};

// True inside the test network namespace, where kSilentAddress is on a local
// subnet and packets to it stay on this machine.
inline bool inTestNetwork()
{
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.isInSubnet(QHostAddress(QStringLiteral("10.231.0.0")), 24))
            return true;
    return false;
}

} // namespace korvtest

#define REQUIRE_TEST_NETWORK()                                                                     \
    do {                                                                                           \
        if (!korvtest::inTestNetwork())                                                            \
            GTEST_SKIP() << "needs the test network namespace (scripts/sandbox.sh)";               \
    } while (0)
