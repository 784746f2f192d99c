#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace korv
{

// Telnet NVT filter for the byte stream coming from a device: removes Telnet
// commands, turns IAC IAC into one data 0xFF and hands every complete
// sub-negotiation (IAC SB ... IAC SE, exactly as received) to the command
// callback. Malformed sequences are reported through the error callback and
// the stream goes on. The state carries over between Filter() calls, so a
// command split over several socket reads is delivered once, complete.
//
// Pure protocol code: no I/O and no timer of its own. An unterminated command
// is flushed kTimeoutMs after its IAC: the owner provides a one-shot timer
// through TimerHooks (see TNvtFilterTimer) and calls TimeoutFlush() when it
// expires. Filter(), TimeoutFlush() and the hooks run on one thread.
// Callbacks may call Filter() again (the state is consistent when they run).
class TNvtFilter
{
public:
    static constexpr std::uint8_t IAC = 0xFF;
    static constexpr std::uint8_t SB = 0xFA;
    static constexpr std::uint8_t SE = 0xF0;
    static constexpr std::uint8_t NOP = 0xF1;
    static constexpr std::uint8_t AYT = 0xF6;

    static constexpr std::size_t kMaxCommandLength = 10;
    static constexpr int kTimeoutMs = 2000;

    static constexpr std::string_view kErrorSingleIac =
        "NVT filter error (single FF out of  NVT command)";
    static constexpr std::string_view kErrorSeWithoutSb =
        "NVT filter error (sequence FFF0 without NVT begin)";
    static constexpr std::string_view kErrorTooLong = "NVT filter error (NVT command too long)";
    static constexpr std::string_view kErrorTimeoutSb = "NVT filter error (timeout FFFA)";
    static constexpr std::string_view kErrorTimeoutIac = "NVT filter error (timeout FF)";

    using BytesCallback = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

    // Unassigned callbacks are not called.
    struct Callbacks {
        BytesCallback command; // a complete sub-negotiation, IAC SB ... IAC SE
        BytesCallback data;    // data released by TimeoutFlush() (never empty)
        std::function<void()> nop;
        std::function<void()> ayt;
        std::function<void(std::string_view text)> error;
    };

    // start: arm (or re-arm) a one-shot timer of kTimeoutMs; stop: cancel it.
    struct TimerHooks {
        std::function<void()> start;
        std::function<void()> stop;
    };

    enum class State : std::uint8_t {
        Data = 0,
        AfterIac = 1,
        InCommand = 2,
        InCommandAfterIac = 3
    };

    TNvtFilter() = default;
    TNvtFilter(const TNvtFilter&) = delete;
    TNvtFilter& operator=(const TNvtFilter&) = delete;

    void setCallbacks(Callbacks callbacks) { m_callbacks = std::move(callbacks); }
    void setTimerHooks(TimerHooks hooks) { m_timer = std::move(hooks); }

    // Filters input and appends its data bytes to output. Bytes held back
    // from earlier reads may come out too, so output grows by at most
    // input.size() + kMaxCommandLength bytes.
    void Filter(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output);

    // Expiry of the command timer: releases the collected bytes of the
    // unterminated command as data and returns to the data state. Does
    // nothing when no timer is armed (a late expiry after a cancel).
    void TimeoutFlush();

    State state() const { return m_state; }
    bool timerArmed() const { return m_timerArmed; }
    std::size_t pendingLength() const { return m_length; }

private:
    void step(std::uint8_t byte, std::vector<std::uint8_t>& output);
    void startTimer();
    void killTimer();
    void report(std::string_view text);

    Callbacks m_callbacks;
    TimerHooks m_timer;
    State m_state = State::Data;
    std::uint8_t m_command[kMaxCommandLength] = {};
    std::size_t m_length = 0;
    bool m_timerArmed = false;
};

// Telnet escaping of data towards the device: appends input to output with
// every 0xFF doubled.
void NvtEscape(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output);
// The same in place: data holds count bytes and has room for twice as many.
// Returns the escaped count.
int NvtEscapeInPlace(char* data, int count);

} // namespace korv
