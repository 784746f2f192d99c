// The protocol pieces against devsim's brantel-device over real TCP: the TEA
// answer, the RFC 2217 line settings, the I/O controller and relay replies
// through the NVT filter, NOP/AYT and escaped data.

#include "redirector/nvtfilter.h"
#include "redirector/portcommands.h"
#include "redirector/teaauth.h"
#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using namespace korv;

namespace
{

using korvtest::waitUntil;

// The same key as kKeyOption, one hexadecimal word per element in the same order; the two must
// match for the device to accept the TEA answer.
const std::array<std::uint32_t, 4> kKey = {0x7A31C9E4, 0xB05D2F68, 0x4E9A13C7, 0xD2680B5F};
const char* const kKeyOption = "7A31C9E4,B05D2F68,4E9A13C7,D2680B5F";

// devsim brantel-device as a child process; its event lines are collected.
class Device
{
public:
    explicit Device(const QStringList& args)
    {
        // Standard output arrives in arbitrary pieces, so bytes are buffered until a newline and
        // each stored entry is one whole event line.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_buffer += m_process.readAllStandardOutput();
            for (qsizetype nl; (nl = m_buffer.indexOf('\n')) >= 0;) {
                m_lines.append(QString::fromUtf8(m_buffer.left(nl)));
                m_buffer.remove(0, nl + 1);
            }
        });
        // The child's error output goes to the test's own stderr and stays out of the collected
        // lines.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(korvtest::binPath("devsim"), QStringList{"brantel-device"} + args);
    }
    ~Device()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Waits for the ready line and reads the number after "ready " as the listening port; returns
    // 0 when the line never comes, which the first test checks before connecting.
    quint16 port()
    {
        if (!waitFor("ready "))
            return 0;
        return m_lines.filter(QRegularExpression("^ready ")).first().mid(6).toUShort();
    }
    bool waitFor(const QString& line)
    {
        // Matches a collected line that starts with the given text, so callers can pass a prefix.
        return korvtest::waitFor(m_lines, line, 1, korvtest::Match::StartsWith);
    }
    // The device reads one command per line, hence the appended newline.
    void command(const QByteArray& line) { m_process.write(line + '\n'); }
    const QStringList& lines() const { return m_lines; }

private:
    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_lines;
};

// The redirector's side of the link: a client socket whose reads go through
// the NVT filter.
class Link
{
public:
    Link()
    {
        TNvtFilter::Callbacks cb;
        // Each command the filter splits off is offered to DecodeIoReply; commands that do not
        // decode as an I/O reply are dropped.
        cb.command = [this](const std::uint8_t* p, std::size_t n) {
            if (const auto reply = DecodeIoReply(p, n))
                replies.push_back(*reply);
        };
        cb.nop = [this] { ++nops; };
        cb.ayt = [this] { ++ayts; };
        cb.error = [this](std::string_view text) { errors.emplace_back(text); };
        filter.setCallbacks(cb);
        // With expectChallenge set, the first block read is kept whole as the TEA challenge; every
        // later block goes through the filter, with plain data appended to data.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            const QByteArray block = socket.readAll();
            if (!teaDone && expectChallenge) {
                teaDone = true;
                challenge = block;
                return;
            }
            filter.Filter({reinterpret_cast<const std::uint8_t*>(block.constData()),
                           static_cast<std::size_t>(block.size())},
                          data);
        });
    }

    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    // Replies are indexed from 0 in arrival order; returns nullopt when reply index does not
    // arrive before waitUntil gives up.
    std::optional<TIoReply> awaitReply(std::size_t index)
    {
        if (!waitUntil([&] { return replies.size() > index; }))
            return std::nullopt;
        return replies[index];
    }

    QTcpSocket socket;
    TNvtFilter filter;
    bool expectChallenge = false;
    bool teaDone = false;
    QByteArray challenge;
    std::vector<std::uint8_t> data;
    std::vector<TIoReply> replies;
    std::vector<std::string> errors;
    int nops = 0;
    int ayts = 0;
};

TEST(DeviceLink, TeaAnswerIsAcceptedAndIoReplyParsedThroughTheFilter)
{
    // --inputs fe sets the input value the device reports, expected back as 0xFE.
    Device device({"--tea-key", kKeyOption, "--inputs", "fe"});
    const quint16 port = device.port();
    ASSERT_NE(port, 0);

    Link link;
    link.expectChallenge = true;
    ASSERT_TRUE(link.connectTo(port));
    // The challenge has to be in hand before the answer can be computed from it.
    ASSERT_TRUE(waitUntil([&] { return link.teaDone; }));
    const auto answer =
        AnswerTeaChallenge(kKey, {reinterpret_cast<const std::uint8_t*>(link.challenge.constData()),
                                  static_cast<std::size_t>(link.challenge.size())});
    ASSERT_TRUE(answer) << link.challenge.toStdString();
    link.socket.write(answer->data(), static_cast<qint64>(answer->size()));
    // The device logs whether the answer matched its key.
    ASSERT_TRUE(device.waitFor("tea ok")) << device.lines().join('\n').toStdString();

    // A read with value 0x00 asks for the inputs, answered with kIoInputs.
    link.socket.write(BuildComPortCommand(kIoRead, 0x00));
    const auto inputs = link.awaitReply(0);
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->code, kIoInputs);
    EXPECT_EQ(inputs->value, 0xFE);

    // All outputs on: the 0xFF value must reach the device intact.
    link.socket.write(BuildComPortCommand(kIoSetOutputs, 0xFF));
    const auto outputs = link.awaitReply(1);
    ASSERT_TRUE(outputs);
    EXPECT_EQ(outputs->code, kIoOutputs);
    EXPECT_EQ(outputs->value, 0xFF);
    EXPECT_TRUE(device.waitFor("io 33 ff"));
    // No filter errors and no plain data: every byte the device sent was a command.
    EXPECT_TRUE(link.errors.empty());
    EXPECT_TRUE(link.data.empty());
}

TEST(DeviceLink, WrongKeyIsRefusedByTheDevice)
{
    Device device({"--tea-key", kKeyOption});
    Link link;
    link.expectChallenge = true;
    ASSERT_TRUE(link.connectTo(device.port()));
    ASSERT_TRUE(waitUntil([&] { return link.teaDone; }));
    // A key differing from the device's gives a well-formed but wrong answer, so the device
    // refuses and closes the connection.
    const auto answer = AnswerTeaChallenge(
        {1, 2, 3, 4}, {reinterpret_cast<const std::uint8_t*>(link.challenge.constData()),
                       static_cast<std::size_t>(link.challenge.size())});
    ASSERT_TRUE(answer);
    link.socket.write(answer->data(), static_cast<qint64>(answer->size()));
    EXPECT_TRUE(device.waitFor("tea failed"));
    EXPECT_TRUE(
        waitUntil([&] { return link.socket.state() == QAbstractSocket::UnconnectedState; }));
}

TEST(DeviceLink, LineSettingsAreDecodedByTheDevice)
{
    Device device({"--ack"});
    Link link;
    ASSERT_TRUE(link.connectTo(device.port()));
    link.socket.write(RemoteBaudRate(115200, true).send);
    link.socket.write(RemoteLineControl(2, 2, 7, true).send);
    link.socket.write(RemoteHandflow(8, 0x80, true).send);
    // The control line is awaited because it is the last setting the device logs.
    ASSERT_TRUE(device.waitFor("control"));
    const QStringList expected = {"baud 115200", "parity 3", "stopsize 3", "datasize 7",
                                  "control 3"};
    // The device logs each setting as it decoded it; the logged numbers need not equal the
    // arguments passed to the builders.
    EXPECT_EQ(
        device.lines().filter(QRegularExpression("^(baud|parity|stopsize|datasize|control) ")),
        expected);
    // The device's RFC 2217 acknowledgements (code + 100) arrive as commands,
    // the 10-byte baud reply included.
    ASSERT_TRUE(waitUntil([&] { return link.replies.size() == 5; }));
    EXPECT_EQ(link.replies[0].code, 101);
    EXPECT_EQ(link.replies[4].code, 105);
    EXPECT_EQ(link.replies[4].value, 3);
    EXPECT_TRUE(link.errors.empty());
}

TEST(DeviceLink, TelnetTrafficFromTheDevice)
{
    // --echo makes the device send back the data it receives.
    Device device({"--echo"});
    Link link;
    ASSERT_TRUE(link.connectTo(device.port()));
    ASSERT_TRUE(device.waitFor("connected"));

    // Data with 0xFF goes out doubled, as the redirector sends it; the echo
    // comes back doubled and the filter restores it.
    link.socket.write(QByteArray("\x41\xFF\xFF\x42\xFF\xFF", 6));
    ASSERT_TRUE(waitUntil([&] { return link.data.size() == 4; }));
    // Each doubled 0xFF in the echo comes out as a single 0xFF in data.
    EXPECT_EQ(link.data, (std::vector<std::uint8_t>{0x41, 0xFF, 0x42, 0xFF}));
    EXPECT_TRUE(device.waitFor("data 41ff42ff"));

    device.command("nop");
    device.command("ayt");
    // NOP and AYT reach their own callbacks, not data or replies.
    ASSERT_TRUE(waitUntil([&] { return link.nops == 1 && link.ayts == 1; }));

    // The device reports an input change without being asked, decoded like any other reply.
    device.command("input 7f");
    const auto change = link.awaitReply(0);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->code, kIoInputChange);
    EXPECT_EQ(change->value, 0x7F);

    // A lone 0xFF before 0x43 is reported as kErrorSingleIac, and the byte after it still reaches
    // data.
    device.command("send ff43");
    ASSERT_TRUE(waitUntil([&] { return !link.errors.empty(); }));
    EXPECT_EQ(link.errors.front(), TNvtFilter::kErrorSingleIac);
    EXPECT_EQ(link.data.back(), 0x43);

    // The device sees the keep-connection message as a NOP.
    link.socket.write(BuildKeepConnectionMessage());
    EXPECT_TRUE(device.waitFor("nop"));
}

struct RelayStep {
    std::uint8_t value;
    std::uint8_t replyCode;
    std::uint8_t replyValue;
};

// A relay device with DIP2 on; each step sends a kIoRead with a relay value and waits for reply i,
// so every step must bring exactly one reply.
TEST(DeviceLink, RelayAnswersEveryStep)
{
    Device device({"--kind", "relay", "--dip2", "on"});
    Link link;
    ASSERT_TRUE(link.connectTo(device.port()));
    const RelayStep steps[] = {
        {0x00, kIoInputs, 0x00},  // status: DIP2 on (bit 4 clear)
        {0x15, kIoOutputs, 0x20}, // channel 1 set-point on
        {0x10, kIoOutputs, 0x21}, // channel 1 on
        {0x16, kIoOutputs, 0x61}, // channel 2 set-point on
        {0x26, kIoOutputs, 0x21}, // channel 2 set-point off
        {0x17, kIoOutputs, 0xA1}, // channel 2 on
        {0x11, kIoOutputs, 0xA3}, // red LED on
        {0x21, kIoOutputs, 0xA1}, // red LED off
        {0x30, kIoOutputs, 0xA1}, // read outputs
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        link.socket.write(BuildComPortCommand(kIoRead, steps[i].value));
        const auto reply = link.awaitReply(i);
        ASSERT_TRUE(reply) << "step " << i;
        EXPECT_EQ(reply->code, steps[i].replyCode) << "step " << i;
        EXPECT_EQ(reply->value, steps[i].replyValue) << "step " << i;
    }
}

} // namespace
