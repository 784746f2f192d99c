// The core classes against devsim's devices over real sockets (run in the
// network sandbox): the search finds every answering device, a taken port
// is reported, and the telnet client negotiates, answers "dumb" and sends
// its bytes unchanged.

#include "devtools/musterlistener.h"
#include "devtools/telnetclient.h"

#include "tests/common/childprocess.h"
#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace korv;
using korvtest::ChildProcess;
using korvtest::waitUntil;

namespace
{

TEST(MusterListener, FindsEveryDevsimDevice)
{
    // The devices listen on a free port found beforehand. The test waits for devsim's "ready" line
    // before searching.
    const int port = korvtest::freeTcpPort();
    ChildProcess devices;
    // The options give three devices with two ports each and work mode 1. The expected names SIM-1
    // to SIM-3 sit at consecutive addresses starting at 10.231.0.60.
    devices.start(korvtest::binPath("devsim"),
                  {"muster-device", "--port", QString::number(port), "--count", "3", "--name",
                   "SIM", "--ip", "10.231.0.60", "--ports", "2", "--mode", "1"});
    ASSERT_TRUE(devices.waitFor("ready"));

    TMusterListener listener;
    QList<TMusterReply> found;
    int blocks = 0;
    // Each reply comes with its raw block. blocks counts blocks of the 344-byte reply size and
    // must end up equal to the number of replies.
    QObject::connect(&listener, &TMusterListener::replyReceived,
                     [&](const QByteArray& block, const TMusterReply& r) {
                         blocks += block.size() == 344;
                         found << r;
                     });
    ASSERT_TRUE(listener.start(quint16(port))) << listener.errorString().toStdString();
    ASSERT_TRUE(listener.isActive());
    // search() only sends the request. Replies arrive later, so the test waits for at least three.
    ASSERT_TRUE(listener.search());
    ASSERT_TRUE(waitUntil([&] { return found.size() >= 3; }));
    // Replies may arrive in any order, so they are compared as a set.
    QSet<QString> names;
    for (const TMusterReply& r : found)
        names << QString::fromStdString(r.name) + "@" + QString::fromStdString(MusterIpText(r.ip));
    EXPECT_EQ(names,
              QSet<QString>({"SIM-1@10.231.0.60", "SIM-2@10.231.0.61", "SIM-3@10.231.0.62"}));
    EXPECT_EQ(blocks, found.size());
    EXPECT_EQ(found[0].ports.size(), 2u);
}

TEST(MusterListener, TakenPortFailsAndSearchIsRefused)
{
    QUdpSocket holder;
    // DontShareAddress keeps the port exclusive. The listener's start on the same port must
    // therefore fail, set an error text, stay inactive and refuse search().
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    TMusterListener listener;
    EXPECT_FALSE(listener.start(holder.localPort()));
    EXPECT_FALSE(listener.errorString().isEmpty());
    EXPECT_FALSE(listener.isActive());
    EXPECT_FALSE(listener.search());
}

TEST(TelnetClient, NegotiatesDumbAndSendsBytesUnchanged)
{
    ChildProcess console;
    console.start(korvtest::binPath("devsim"),
                  {"device-console", "--listen", "127.0.0.1", "--port", "0", "--password", "pw1"});
    // Port 0 lets the console choose its port, which it prints after "ready ".
    const int port = console.waitNumber("ready ");
    ASSERT_GT(port, 0);
    TTelnetClient client;
    QByteArray received;
    QObject::connect(&client, &TTelnetClient::dataReceived,
                     [&](const QByteArray& b) { received += b; });
    ASSERT_TRUE(client.connectTo("127.0.0.1", quint16(port)));
    // The console logs the terminal type the client sent during negotiation.
    ASSERT_TRUE(console.waitFor("ttype dumb"));
    // Any byte brings up the password prompt. "v\n" then arrives as hex 760a, showing the line end
    // is not rewritten.
    ASSERT_TRUE(client.send("a"));
    ASSERT_TRUE(waitUntil([&] { return received.contains("Password: "); }));
    ASSERT_TRUE(client.send("v\n"));
    ASSERT_TRUE(console.waitFor("data 760a"));
    ASSERT_TRUE(client.send(QByteArray("\xffz", 2))); // IAC goes out doubled, arrives once
    ASSERT_TRUE(console.waitFor("data ff7a"));
    // Telnet commands from the console must be consumed by the client and not passed on to
    // dataReceived.
    EXPECT_FALSE(received.contains('\xff')) << "protocol bytes reached the data";
    // After disconnecting, send fails.
    client.disconnectFrom();
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(client.send("a"));
}

TEST(TelnetClient, RefusedAndUnreachableConnectionsReportAnError)
{
    TTelnetClient client;
    EXPECT_FALSE(client.connectTo("127.0.0.1", quint16(korvtest::freeTcpPort())));
    EXPECT_FALSE(client.errorString().isEmpty());
    EXPECT_FALSE(client.connectTo("10.231.0.99", 23, 300));
    EXPECT_FALSE(client.errorString().isEmpty());
    EXPECT_FALSE(client.connectTo("no host name", 23, 300));
}

} // namespace
