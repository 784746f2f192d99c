#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <set>

namespace korv
{

// Standard RFC 2217 client side (off by default): negotiates COM-PORT-OPTION
// with IAC WILL 44, sends the client-to-server commands once the server said
// DO (or once it stayed silent for the reply time-out), answers the server's
// own option negotiation (binary and suppress-go-ahead are accepted, the rest
// refused) and parses the server's replies (codes 100 + n) for the log.
// A server that never answers a command never holds anything up: the
// command is logged as unanswered after the time-out and forgotten.
//
// Sits in front of the NVT filter: FilterIncoming removes the negotiation
// and the server replies from the device stream and passes everything else
// (data, IAC IAC, other sub-negotiations, NOP, AYT) on unchanged.
// Threads: one thread (the socket's).
class TRfc2217Client : public QObject
{
    Q_OBJECT
public:
    static constexpr std::uint8_t kOption = 44;
    enum class Phase { Idle, WaitingForDo, Ready, Refused };

    struct Hooks {
        std::function<void(const QByteArray&)> send;             // raw bytes to the server
        std::function<void(const QString& text, int level)> log; // processing log
        std::function<void()> ready;                             // commands can go now
    };

    TRfc2217Client(Hooks hooks, int replyTimeoutMs, QObject* parent = nullptr);

    // A new connection: sends IAC WILL COM-PORT-OPTION.
    void Start();
    // The connection is gone: forgets its state and pending commands.
    void Stop();
    // A command built as FF FA 2C code ... FF F0 (client-to-server codes).
    void SendCommand(const QByteArray& command);
    QByteArray FilterIncoming(const QByteArray& in);

    Phase phase() const { return m_phase; }

    // Name of a client-to-server code (1 "SET-BAUDRATE" ...), for log lines.
    static QString commandName(std::uint8_t code);

private:
    enum class In { Data, Iac, Verb, Sb, SbIac };
    void onVerb(std::uint8_t verb, std::uint8_t option);
    void onReply(const QByteArray& body); // after IAC SB 44
    void transmit(const QByteArray& command);
    void checkTimeouts();

    Hooks m_hooks;
    const int m_replyTimeoutMs;
    Phase m_phase = Phase::Idle;
    qint64 m_negotiationDeadline = 0;
    std::deque<QByteArray> m_queue;
    struct Outstanding {
        std::uint8_t code;
        qint64 deadline;
    };
    std::deque<Outstanding> m_outstanding;
    std::set<int> m_answered; // "verb << 8 | option" already answered once
    In m_in = In::Data;
    std::uint8_t m_verb = 0;
    QByteArray m_sb; // body of a sub-negotiation being read (after IAC SB)
    QTimer m_timer;
};

} // namespace korv
