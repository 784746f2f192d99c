/*
 * Implements the Telnet filter as a table-driven state machine. Filter feeds each byte to step,
 * which looks up the next state and an action in kTable by the byte's class and the current state,
 * while command bytes gather in m_command and the timer hooks bracket each unfinished command.
 * Filter also cuts off a command that reaches kMaxCommandLength and re-reads its bytes as data;
 * TimeoutFlush releases what an expired command collected. NvtEscape and NvtEscapeInPlace serve
 * the other direction by doubling 0xFF.
 */
#include "redirector/nvtfilter.h"

#include <algorithm>
#include <array>

namespace korv
{

namespace
{

enum Action : std::uint8_t {
    OutputByte = 1,
    StartCommand = 2,
    AppendByte = 3,
    OutputIac = 4,
    NopOrAyt = 5,
    EndCommand = 6,
    SingleIac = 7,
    SeWithoutSb = 8,
};

struct Transition {
    std::uint8_t next;
    Action action;
};

// Rows: input class (other, IAC, SB, SE, NOP, AYT); columns: current state.
constexpr Transition kTable[6][4] = {
    {{0, OutputByte}, {0, SingleIac}, {2, AppendByte}, {2, AppendByte}},
    {{1, StartCommand}, {0, OutputIac}, {3, AppendByte}, {3, AppendByte}},
    {{0, OutputByte}, {2, AppendByte}, {2, AppendByte}, {2, AppendByte}},
    {{0, OutputByte}, {0, SeWithoutSb}, {2, AppendByte}, {0, EndCommand}},
    {{0, OutputByte}, {0, NopOrAyt}, {2, AppendByte}, {2, AppendByte}},
    {{0, OutputByte}, {0, NopOrAyt}, {2, AppendByte}, {2, AppendByte}},
};

// Gives the kTable row; every byte other than the five Telnet values falls in row 0.
int inputClass(std::uint8_t b)
{
    switch (b) {
    case TNvtFilter::IAC:
        return 1;
    case TNvtFilter::SB:
        return 2;
    case TNvtFilter::SE:
        return 3;
    case TNvtFilter::NOP:
        return 4;
    case TNvtFilter::AYT:
        return 5;
    default:
        return 0;
    }
}

} // namespace

void TNvtFilter::Filter(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output)
{
    // Bytes of an over-long command are read again before the rest of the
    // input. A command reaches the limit only after consuming kMaxCommandLength
    // bytes, so the replay never holds more than two commands' worth.
    std::array<std::uint8_t, 2 * kMaxCommandLength> replay;
    std::size_t replayPos = 0;
    std::size_t replayLen = 0;
    std::size_t pos = 0;

    for (;;) {
        std::uint8_t byte;
        if (replayPos < replayLen)
            byte = replay[replayPos++];
        else if (pos < input.size())
            byte = input[pos++];
        else
            break;

        step(byte, output);

        // Reached after StartCommand and nine appends. Example: FF FA and eight data bytes make
        // m_length 10; the eight bytes from index 2 are replayed as ordinary data ahead of any
        // older replay, and the leading FF FA are dropped.
        if (m_length >= kMaxCommandLength) {
            killTimer();
            std::array<std::uint8_t, 2 * kMaxCommandLength> next;
            std::size_t n = 0;
            for (std::size_t i = 2; i < m_length; ++i)
                next[n++] = m_command[i];
            while (replayPos < replayLen && n < next.size())
                next[n++] = replay[replayPos++];
            replay = next;
            replayPos = 0;
            replayLen = n;
            m_length = 0;
            m_state = State::Data;
            report(kErrorTooLong);
        }
    }
}

void TNvtFilter::step(std::uint8_t byte, std::vector<std::uint8_t>& output)
{
    // Example: input 41 FF FA 01 FF F0 outputs 41, StartCommand takes FF, FA, 01 and FF are
    // appended in states 1, 2 and 3, and F0 in state 3 hands the five bytes FF FA 01 FF F0 to the
    // command callback.
    const Transition t = kTable[inputClass(byte)][static_cast<int>(m_state)];
    m_state = static_cast<State>(t.next);

    switch (t.action) {
    case OutputByte:
        output.push_back(byte);
        break;
    case StartCommand:
        m_command[0] = IAC;
        m_length = 1;
        startTimer();
        break;
    case AppendByte:
        // Keeps m_command in bounds; Filter resets the command as soon as the length reaches the
        // limit.
        if (m_length < kMaxCommandLength)
            m_command[m_length++] = byte;
        break;
    // IAC IAC: the second IAC in the after-IAC state becomes one data 0xFF.
    case OutputIac:
        killTimer();
        output.push_back(IAC);
        break;
    case NopOrAyt:
        killTimer();
        if (byte == NOP) {
            if (m_callbacks.nop)
                m_callbacks.nop();
        } else if (m_callbacks.ayt) {
            m_callbacks.ayt();
        }
        break;
    case EndCommand: {
        killTimer();
        std::array<std::uint8_t, kMaxCommandLength> command;
        // m_length is at most nine here, because Filter resets at ten, so the closing byte always
        // fits and n becomes the full sequence length.
        std::size_t n = std::min(m_length, kMaxCommandLength - 1);
        std::copy_n(m_command, n, command.begin());
        command[n++] = byte;
        m_length = 0;
        if (m_callbacks.command)
            m_callbacks.command(command.data(), n);
        break;
    }
    // An IAC followed by a byte that is no Telnet command: that byte passes on as data and the IAC
    // is dropped.
    case SingleIac:
        killTimer();
        output.push_back(byte);
        report(kErrorSingleIac);
        break;
    case SeWithoutSb:
        killTimer();
        report(kErrorSeWithoutSb);
        break;
    }
}

void TNvtFilter::TimeoutFlush()
{
    if (!m_timerArmed)
        return;
    killTimer();

    // Reset first: callbacks below see the filter back in the data state.
    std::array<std::uint8_t, kMaxCommandLength> pending;
    const std::size_t length = m_length;
    std::copy_n(m_command, length, pending.begin());
    m_length = 0;
    m_state = State::Data;

    std::array<std::uint8_t, kMaxCommandLength> data;
    std::size_t count = 0;
    bool afterIac = false;
    // After an IAC, NOP and AYT fire their callbacks, SB is reported and dropped, a second IAC
    // becomes one data 0xFF, and any other byte is kept as data with an error. Example: FF FA 01
    // reports the SB time-out and releases only 01; a lone FF reports the IAC time-out and
    // releases nothing.
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = pending[i];
        if (afterIac) {
            afterIac = false;
            if (b == NOP) {
                if (m_callbacks.nop)
                    m_callbacks.nop();
            } else if (b == AYT) {
                if (m_callbacks.ayt)
                    m_callbacks.ayt();
            } else if (b == SB) {
                report(kErrorTimeoutSb);
            } else if (b == IAC) {
                data[count++] = IAC;
            } else {
                data[count++] = b;
                report(kErrorTimeoutIac);
            }
        } else if (b == IAC) {
            afterIac = true;
            if (i + 1 == length)
                report(kErrorTimeoutIac);
        } else {
            data[count++] = b;
        }
    }
    if (count > 0 && m_callbacks.data)
        m_callbacks.data(data.data(), count);
}

void TNvtFilter::startTimer()
{
    m_timerArmed = true;
    if (m_timer.start)
        m_timer.start();
}

void TNvtFilter::killTimer()
{
    // A second kill, or one with no timer armed, does nothing.
    if (!m_timerArmed)
        return;
    m_timerArmed = false;
    if (m_timer.stop)
        m_timer.stop();
}

void TNvtFilter::report(std::string_view text)
{
    if (m_callbacks.error)
        m_callbacks.error(text);
}

// Grows output to the worst case of every byte doubled, copies the input in, escapes it in place
// and shrinks to the real size.
void NvtEscape(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& output)
{
    const std::size_t at = output.size();
    output.resize(at + 2 * input.size());
    char* data = reinterpret_cast<char*>(output.data() + at);
    std::copy(input.begin(), input.end(), output.begin() + std::ptrdiff_t(at));
    output.resize(at + std::size_t(NvtEscapeInPlace(data, int(input.size()))));
}

int NvtEscapeInPlace(char* data, int count)
{
    // Counting first gives the final size, so each byte moves once. Example: A FF B (count 3, one
    // 0xFF) is filled from index 3 down to A FF FF B, and 4 is returned.
    const int doubled = int(std::count(data, data + count, char(TNvtFilter::IAC)));
    if (!doubled)
        return count;
    // From the back, so that nothing is overwritten before it moved.
    int dst = count + doubled - 1;
    for (int src = count - 1; src >= 0; --src) {
        data[dst--] = data[src];
        if (data[src] == char(TNvtFilter::IAC))
            data[dst--] = data[src];
    }
    return count + doubled;
}

} // namespace korv
