/*
 * Tests ParseUdpArrival, which takes a recvmsg() control buffer and a length and fills a
 * TUdpArrival from its IP_PKTINFO message. Each case builds a buffer with appendMessage and hands
 * the parser either the whole buffer or a shorter length. A message is expected to be found only
 * when it is an IP_PKTINFO at level IPPROTO_IP, complete, and wholly inside the given length.
 * Damaged or lying lengths before it make the parse fail as well.
 */
#include "engine/net/udpserver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <optional>
#include <vector>

using namespace korv;

namespace
{

// Control messages as recvmsg() lays them out; claimedLength replaces the
// header's length field to play a damaged message.
void appendMessage(std::vector<unsigned char>& buffer, int level, int type, const void* data,
                   size_t size, std::optional<size_t> claimedLength = std::nullopt)
{
    const size_t at = buffer.size();
    // CMSG_SPACE adds the alignment padding after the data, so the next appended message starts
    // where the parser steps to. The zero fill keeps the padding bytes defined.
    buffer.resize(at + CMSG_SPACE(size), 0);
    cmsghdr header{};
    // By default the length is CMSG_LEN(size): header plus data, without the trailing padding, as
    // the kernel writes it.
    header.cmsg_len = claimedLength.value_or(CMSG_LEN(size));
    header.cmsg_level = level;
    header.cmsg_type = type;
    std::memcpy(buffer.data() + at, &header, sizeof header);
    // Data begins at CMSG_LEN(0), the aligned end of the header, where CMSG_DATA points.
    std::memcpy(buffer.data() + at + CMSG_LEN(0), data, size);
}

// Every field gets a different value, so a field copied into the wrong member shows up in the
// checks.
in_pktinfo packetInfo()
{
    in_pktinfo info{};
    info.ipi_ifindex = 3;
    ::inet_pton(AF_INET, "10.231.0.1", &info.ipi_spec_dst);
    ::inet_pton(AF_INET, "255.255.255.255", &info.ipi_addr);
    return info;
}

} // namespace

TEST(UdpArrival, OnlyAWholePacketInfoInsideTheBufferIsTaken)
{
    const in_pktinfo info = packetInfo();
    const timeval stamp{12, 34};
    struct Case {
        const char* what;
        std::vector<unsigned char> buffer;
        size_t length; // given to the parser; SIZE_MAX = the whole buffer
        bool found;
    };
    std::vector<Case> cases;
    // build fills the case's empty buffer. The default length SIZE_MAX is turned into the buffer's
    // size in the loop.
    const auto add = [&](const char* what, bool found, auto build, size_t length = SIZE_MAX) {
        Case c{what, {}, length, found};
        build(c.buffer);
        cases.push_back(std::move(c));
    };
    const auto pktinfo = [&](std::vector<unsigned char>& b) {
        appendMessage(b, IPPROTO_IP, IP_PKTINFO, &info, sizeof info);
    };
    const auto timestamp = [&](std::vector<unsigned char>& b) {
        appendMessage(b, SOL_SOCKET, SO_TIMESTAMP, &stamp, sizeof stamp);
    };
    add("the packet info alone", true, pktinfo);
    add("after another message", true, [&](auto& b) {
        timestamp(b);
        pktinfo(b);
    });
    add("no messages", false, [](auto&) {});
    add("another message only", false, timestamp);
    add("another level with the same type", false,
        [&](auto& b) { appendMessage(b, SOL_SOCKET, IP_PKTINFO, &info, sizeof info); });
    // One byte short of a header, so there is no message to read.
    add("shorter than a header", false, pktinfo, sizeof(cmsghdr) - 1);
    // The header fits, but the data ends one byte before a whole in_pktinfo.
    add("ends inside the packet info", false, pktinfo, CMSG_LEN(sizeof info) - 1);
    add("claims more than the buffer", false, [&](auto& b) {
        // The length field claims 8 bytes more than the padded message the buffer holds.
        appendMessage(b, IPPROTO_IP, IP_PKTINFO, &info, sizeof info, CMSG_SPACE(sizeof info) + 8);
    });
    add("claims less than its header", false, [&](auto& b) {
        // The first message's length, 4, is smaller than a header, and the packet info after it is
        // expected not to be found either.
        appendMessage(b, SOL_SOCKET, SO_TIMESTAMP, &stamp, sizeof stamp, 4);
        pktinfo(b);
    });
    add("claims no length at all", false, [&](auto& b) {
        // A zero length gives no step to the next message; the following packet info again must
        // not be found.
        appendMessage(b, SOL_SOCKET, SO_TIMESTAMP, &stamp, sizeof stamp, 0);
        pktinfo(b);
    });
    add("packet info too short for its fields", false, [&](auto& b) {
        // The claimed length is 4 bytes short of a full in_pktinfo.
        appendMessage(b, IPPROTO_IP, IP_PKTINFO, &info, sizeof info, CMSG_LEN(sizeof info) - 4);
    });
    // Its padding would reach past the end of the buffer.
    add(
        "an odd-sized last message without its padding", false,
        [&](auto& b) { appendMessage(b, SOL_SOCKET, SO_TIMESTAMP, "abc", 3); }, CMSG_LEN(3));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The length check guards the cases given a shorter length against one longer than what
        // was built.
        const size_t length = c.length == SIZE_MAX ? c.buffer.size() : c.length;
        ASSERT_LE(length, c.buffer.size());
        TUdpArrival arrival;
        ASSERT_EQ(ParseUdpArrival(c.buffer.data(), length, arrival), c.found);
        if (!c.found)
            continue;
        EXPECT_EQ(arrival.destination.s_addr, info.ipi_addr.s_addr);
        EXPECT_EQ(arrival.local.s_addr, info.ipi_spec_dst.s_addr);
        EXPECT_EQ(arrival.interfaceIndex, info.ipi_ifindex);
    }
    TUdpArrival arrival;
    // A null buffer is refused even with a nonzero length.
    EXPECT_FALSE(ParseUdpArrival(nullptr, 64, arrival));
}
