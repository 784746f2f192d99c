#pragma once

#include <QHostAddress>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace korv
{

// One ICMP echo per Ping(), to the first IPv4 address of the last Resolve().
// Uses an ICMP datagram socket, or a raw ICMP socket where datagram sockets
// are not permitted; with neither, every ping fails.
//
// Threads: Resolve may run on one thread while Ping runs on another; Ping
// itself must not run on two threads at once. Ping blocks up to the reply
// time-out, so never call it on a window thread.
class TPing2k
{
public:
    static constexpr int kDefaultReplyTimeoutMs = 5000;
    static constexpr int kPayloadSize = 64;
    enum Result { Answered = 0, NoAnswer = 2 };

    explicit TPing2k(int replyTimeoutMs = kDefaultReplyTimeoutMs);
    ~TPing2k();
    TPing2k(const TPing2k&) = delete;
    TPing2k& operator=(const TPing2k&) = delete;

    // Resolves a host name or dotted address; the first IPv4 address becomes
    // the target. When nothing resolves, there is no target and every ping
    // fails. Blocks for name resolution. Returns whether a target was set.
    bool Resolve(const QString& host);
    // 0 when an echo reply from the target arrived in time, 2 otherwise.
    // cancelled, when given, is asked at the start and after every Wake():
    // true ends the ping at once as unanswered.
    int Ping(const std::function<bool()>& cancelled = {});
    // Any thread: wakes a Ping in progress so that it asks cancelled again.
    void Wake();

    bool isUsable() const { return m_fd >= 0; }
    std::optional<QHostAddress> target() const;

private:
    int m_fd = -1;
    int m_wakeFd = -1;  // eventfd that ends a ping's wait early
    bool m_raw = false; // raw sockets see every ICMP packet: match id too
    std::uint16_t m_id = 0;
    std::uint16_t m_sequence = 0;
    const int m_replyTimeoutMs;
    mutable std::mutex m_targetMutex;
    std::optional<std::uint32_t> m_target; // network byte order
    std::array<std::uint8_t, 256> m_reply{};
};

} // namespace korv
