/*
 * Checks TNvtFilter, which splits a Telnet byte stream into plain data and IAC sequences, against
 * a table of reads and against randomised streams, and also checks NvtEscape and TNvtFilterTimer.
 * A Harness installs callbacks that record each delivered command, released data block, NOP, AYT
 * and error message as a line of text, and it counts the timer start and stop hooks. A case can
 * therefore compare both the output vector and the exact order of callbacks. Most tests simulate
 * timer expiry by calling TimeoutFlush directly; only the TNvtFilterTimer tests run a real timer
 * and must wait for it.
 */
#include "redirector/nvtfilter.h"

#include "redirector/nvtfiltertimer.h"
#include "tests/common/testutil.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <string>
#include <vector>

using namespace korv;

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Formats n bytes as uppercase hex pairs separated by single spaces, e.g. {0x41, 0xFF} gives "41
// FF"; n of zero gives an empty string. Comparing these strings instead of vectors makes a failed
// expectation print readable bytes.
std::string hex(const std::uint8_t* p, std::size_t n)
{
    std::string s;
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        // The high nibble comes first, then the low nibble, each indexing the 16-character digit
        // table.
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Drives a filter and records every callback, in order, as text.
struct Harness {
    TNvtFilter filter;
    Bytes output;
    std::vector<std::string> events;
    int timerStarts = 0;
    int timerStops = 0;

    Harness()
    {
        // The callbacks are given by position in the order command, data, NOP, AYT, error. The
        // lambdas capture this, so a copy of a Harness would still record into the original
        // object.
        filter.setCallbacks({
            [this](const std::uint8_t* p, std::size_t n) { events.push_back("cmd " + hex(p, n)); },
            [this](const std::uint8_t* p, std::size_t n) { events.push_back("data " + hex(p, n)); },
            [this] { events.push_back("nop"); },
            [this] { events.push_back("ayt"); },
            [this](std::string_view text) { events.push_back("err " + std::string(text)); },
        });
        // Counting both hooks lets tests check that every timer start is matched by a stop.
        filter.setTimerHooks({[this] { ++timerStarts; }, [this] { ++timerStops; }});
    }

    // Plain data is appended to output across calls, while bytes of an unfinished sequence stay
    // inside the filter until a later read or TimeoutFlush.
    void feed(const Bytes& bytes) { filter.Filter(bytes, output); }
};

// Expected error lines are built from the filter's own message constants, so the table does not
// depend on their wording.
const std::string kSingle = "err " + std::string(TNvtFilter::kErrorSingleIac);
const std::string kSeAlone = "err " + std::string(TNvtFilter::kErrorSeWithoutSb);
const std::string kTooLong = "err " + std::string(TNvtFilter::kErrorTooLong);
const std::string kTimeoutSb = "err " + std::string(TNvtFilter::kErrorTimeoutSb);
const std::string kTimeoutIac = "err " + std::string(TNvtFilter::kErrorTimeoutIac);

// An empty read stands for the expiry of the command timer at that point.
struct FilterCase {
    const char* name;
    std::vector<Bytes> reads;
    Bytes output;
    std::vector<std::string> events;
};

class NvtFilterCases : public ::testing::TestWithParam<FilterCase>
{
};

// Replays one case's reads in order, then compares the accumulated output and the whole event
// list.
TEST_P(NvtFilterCases, OutputAndCallbacks)
{
    const FilterCase& c = GetParam();
    Harness h;
    for (const Bytes& read : c.reads) {
        if (read.empty())
            h.filter.TimeoutFlush();
        else
            h.feed(read);
    }
    EXPECT_EQ(hex(h.output.data(), h.output.size()), hex(c.output.data(), c.output.size()));
    EXPECT_EQ(h.events, c.events);
}

// In these rows 0xFF is IAC, 0xFA SB, 0xF0 SE, 0xF1 NOP and 0xF6 AYT. Only an IAC SB ... IAC SE
// block reaches the command callback, whole and as received. A block still unterminated at ten
// bytes is reported as too long: its leading IAC SB is dropped and the rest is parsed again. In
// OverlongTwiceInARow this yields two errors, because the inner IAC SB starts a second block that
// also overflows. Bytes released by a timeout go to the data callback, not to the output vector.
const FilterCase kFilterCases[] = {
    {"PlainDataPassesUnchanged", {{0x41, 0x00, 0x7F, 0xFE}}, {0x41, 0x00, 0x7F, 0xFE}, {}},
    {"DoubledIacIsOneDataByte", {{0x41, 0xFF, 0xFF, 0x42}}, {0x41, 0xFF, 0x42}, {}},
    {"DoubledIacSplitAcrossReads", {{0x41, 0xFF}, {0xFF, 0x42}}, {0x41, 0xFF, 0x42}, {}},
    {"SubnegotiationGoesToCommandCallback",
     {{0xFF, 0xFA, 0x2C, 0x96, 0x05, 0xFF, 0xF0}},
     {},
     {"cmd FF FA 2C 96 05 FF F0"}},
    {"SubnegotiationBetweenData",
     {{0x31, 0xFF, 0xFA, 0x2C, 0x34, 0xFE, 0xFF, 0xF0, 0x32}},
     {0x31, 0x32},
     {"cmd FF FA 2C 34 FE FF F0"}},
    {"TenByteCommandIsNotTooLong",
     {{0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x01, 0xC2, 0x00, 0xFF, 0xF0}},
     {},
     {"cmd FF FA 2C 65 00 01 C2 00 FF F0"}},
    {"EscapedIacInsideCommandKeptAsReceived",
     {{0xFF, 0xFA, 0x2C, 0x97, 0xFF, 0xFF, 0xFF, 0xF0}},
     {},
     {"cmd FF FA 2C 97 FF FF FF F0"}},
    // A device that does not double a 0xFF value is still understood.
    {"UndoubledIacValueBeforeSe",
     {{0xFF, 0xFA, 0x2C, 0x97, 0xFF, 0xFF, 0xF0}},
     {},
     {"cmd FF FA 2C 97 FF FF F0"}},
    {"BareSeInsideCommandIsStored",
     {{0xFF, 0xFA, 0x2C, 0xF0, 0x05, 0xFF, 0xF0}},
     {},
     {"cmd FF FA 2C F0 05 FF F0"}},
    {"NopAndAytBetweenData",
     {{0x41, 0xFF, 0xF1, 0x42, 0xFF, 0xF6, 0x43}},
     {0x41, 0x42, 0x43},
     {"nop", "ayt"}},
    {"TelnetBytesOutsideCommandAreData", {{0xFA, 0xF0, 0xF1, 0xF6}}, {0xFA, 0xF0, 0xF1, 0xF6}, {}},
    {"SingleIacLosesTheIac", {{0xFF, 0x41}}, {0x41}, {kSingle}},
    {"SingleIacBeforeOtherTelnetCommand", {{0xFF, 0xFB, 0x2C}}, {0xFB, 0x2C}, {kSingle}},
    {"SeWithoutBeginIsDropped", {{0xFF, 0xF0}}, {}, {kSeAlone}},
    {"OverlongCommandIsReadAgainAsData",
     {{0xFF, 0xFA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}},
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09},
     {kTooLong}},
    {"OverlongCommandSplitAcrossReads",
     {{0xFF, 0xFA, 0x01, 0x02, 0x03}, {0x04, 0x05, 0x06, 0x07, 0x08, 0x09}},
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09},
     {kTooLong}},
    {"OverlongCommandHidingAnotherCommand",
     {{0xFF, 0xFA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF, 0xFA, 0x2C, 0x96, 0x05, 0xFF, 0xF0}},
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
     {kTooLong, "cmd FF FA 2C 96 05 FF F0"}},
    {"OverlongTwiceInARow",
     {{0xFF, 0xFA, 0xFF, 0xFA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}},
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A},
     {kTooLong, kTooLong}},
    {"TimeoutAfterLoneIac", {{0xFF}, {}}, {}, {kTimeoutIac}},
    {"TimeoutInsideCommandReleasesItsBytes", {{0xFF, 0xFA, 0x2C}, {}}, {}, {kTimeoutSb, "data 2C"}},
    {"TimeoutWithEscapedIacAndNopInside",
     {{0xFF, 0xFA, 0x41, 0xFF, 0xFF, 0xFF, 0xF1}, {}},
     {},
     {kTimeoutSb, "nop", "data 41 FF"}},
    {"TimeoutWithIacBeforeOtherByteInside",
     {{0xFF, 0xFA, 0xFF, 0x41, 0xFF, 0xF6}, {}},
     {},
     {kTimeoutSb, kTimeoutIac, "ayt", "data 41"}},
    {"TimeoutWithTrailingIacInside",
     {{0xFF, 0xFA, 0x42, 0xFF}, {}},
     {},
     {kTimeoutSb, kTimeoutIac, "data 42"}},
    {"DataAfterTimeoutIsPlainAgain",
     {{0xFF, 0xFA, 0x2C}, {}, {0x41, 0xF0}},
     {0x41, 0xF0},
     {kTimeoutSb, "data 2C"}},
    {"LateTimeoutAfterCompletedCommandDoesNothing",
     {{0xFF, 0xFA, 0x2C, 0x96, 0x05, 0xFF, 0xF0}, {}},
     {},
     {"cmd FF FA 2C 96 05 FF F0"}},
};

// Each case's name becomes the test name, so the names must be unique valid identifiers.
INSTANTIATE_TEST_SUITE_P(Table, NvtFilterCases, ::testing::ValuesIn(kFilterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A block spread over three reads produces no callback until its SE arrives, and it keeps the
// filter in InCommand meanwhile. The timer is started exactly once, so the middle read, which ends
// on a lone IAC, must not start it again.
TEST(NvtFilter, CommandSplitAcrossReadsIsDeliveredOnceAfterTheLastPart)
{
    Harness h;
    h.feed({0xFF, 0xFA, 0x2C});
    EXPECT_TRUE(h.events.empty());
    EXPECT_TRUE(h.filter.timerArmed());
    EXPECT_EQ(h.filter.state(), TNvtFilter::State::InCommand);
    h.feed({0x96, 0x05, 0xFF});
    EXPECT_TRUE(h.events.empty());
    h.feed({0xF0});
    EXPECT_EQ(h.events, std::vector<std::string>{"cmd FF FA 2C 96 05 FF F0"});
    EXPECT_TRUE(h.output.empty());
    EXPECT_FALSE(h.filter.timerArmed());
    EXPECT_EQ(h.timerStarts, 1);
    EXPECT_EQ(h.timerStops, 1);
}

// Each sequence is complete on its own: escaped IAC, NOP, AYT, IAC before an ordinary byte, SE
// without SB, a short block, and a ten-byte block cut off as too long. Each must leave the filter
// in Data with the timer disarmed.
TEST(NvtFilter, TimerIsCancelledByEveryCompletedSequence)
{
    const std::vector<Bytes> sequences = {
        {0xFF, 0xFF},
        {0xFF, 0xF1},
        {0xFF, 0xF6},
        {0xFF, 0x41},
        {0xFF, 0xF0},
        {0xFF, 0xFA, 0x01, 0xFF, 0xF0},
        {0xFF, 0xFA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
    };
    for (const Bytes& seq : sequences) {
        Harness h;
        h.feed(seq);
        EXPECT_FALSE(h.filter.timerArmed()) << hex(seq.data(), seq.size());
        EXPECT_EQ(h.timerStarts, h.timerStops) << hex(seq.data(), seq.size());
        EXPECT_EQ(h.filter.state(), TNvtFilter::State::Data) << hex(seq.data(), seq.size());
    }
}

// With no callbacks set, every sequence and the final timeout must run without calling anything.
// Only the 0x41 after the lone IAC reaches out, because the 0x2C released by the timeout goes to
// the unset data callback.
TEST(NvtFilter, UnassignedCallbacksAreSkipped)
{
    TNvtFilter filter;
    Bytes out;
    filter.Filter(Bytes{0xFF, 0xF1, 0xFF, 0xF6, 0xFF, 0x41, 0xFF, 0xFA, 0x2C, 0x01, 0xFF, 0xF0,
                        0xFF, 0xFA, 0x2C},
                  out);
    filter.TimeoutFlush();
    EXPECT_EQ(out, (Bytes{0x41}));
    EXPECT_EQ(filter.state(), TNvtFilter::State::Data);
}

// A command callback re-enters Filter with a second stream and its own output vector. The nested
// call must finish its block and data before the outer call resumes with 0x41, so commands arrive
// in order and each vector gets only its own data.
TEST(NvtFilter, CallbackMayFeedTheFilterAgain)
{
    Harness h;
    bool nested = false;
    std::vector<std::string> commands;
    Bytes nestedOut;
    TNvtFilter::Callbacks callbacks;
    // This replaces the Harness callbacks, so only commands are recorded here. The nested flag
    // stops endless recursion, because the nested stream's own command calls this lambda again.
    callbacks.command = [&](const std::uint8_t* p, std::size_t n) {
        commands.push_back(hex(p, n));
        if (!nested) {
            nested = true;
            h.filter.Filter(Bytes{0x51, 0xFF, 0xFA, 0x2C, 0x97, 0x01, 0xFF, 0xF0}, nestedOut);
        }
    };
    h.filter.setCallbacks(callbacks);
    h.feed({0xFF, 0xFA, 0x2C, 0x96, 0x05, 0xFF, 0xF0, 0x41});
    EXPECT_EQ(commands, (std::vector<std::string>{"FF FA 2C 96 05 FF F0", "FF FA 2C 97 01 FF F0"}));
    EXPECT_EQ(nestedOut, (Bytes{0x51}));
    EXPECT_EQ(h.output, (Bytes{0x41}));
}

// Data escaped the way a device sends it (every 0xFF doubled) comes out
// unchanged, whatever the read boundaries; a stream of commands and data is
// never corrupted.
TEST(NvtFilter, EscapedDataSurvivesAnyReadBoundaries)
{
    // A fixed seed makes any failing round reproducible.
    QRandomGenerator rng(12345);
    for (int round = 0; round < 200; ++round) {
        Bytes data(1 + rng.bounded(300));
        for (auto& b : data)
            b = rng.bounded(4) == 0 ? 0xFF : static_cast<std::uint8_t>(rng.bounded(256));
        Bytes wire;
        int commandsSent = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            // Escaping one byte at a time lets a command be spliced between any two data bytes.
            // The spliced value comes from bounded(255), so it stays below 0xFF and the block
            // needs no escaping.
            NvtEscape(std::span(data).subspan(i, 1), wire);
            if (rng.bounded(20) == 0) {
                const Bytes cmd = {
                    0xFF, 0xFA, 0x2C, 0x97, static_cast<std::uint8_t>(rng.bounded(255)),
                    0xFF, 0xF0};
                wire.insert(wire.end(), cmd.begin(), cmd.end());
                ++commandsSent;
            }
        }
        Harness h;
        for (std::size_t pos = 0; pos < wire.size();) {
            // Reads are 1 to 12 bytes long, clipped at the end of the wire.
            const std::size_t n = std::min<std::size_t>(1 + rng.bounded(12), wire.size() - pos);
            h.feed(Bytes(wire.begin() + pos, wire.begin() + pos + n));
            pos += n;
        }
        ASSERT_EQ(h.output, data) << "round " << round;
        ASSERT_EQ(static_cast<int>(h.events.size()), commandsSent) << "round " << round;
        // rfind at position 0 is a prefix test: every command must be one of the spliced blocks.
        for (const auto& e : h.events)
            ASSERT_EQ(e.rfind("cmd FF FA 2C 97 ", 0), 0u) << e;
    }
}

// Random mixes of Telnet bytes and timeouts may produce errors, but every block given to the
// command callback must start with IAC SB, end with SE and be 4 to kMaxCommandLength bytes long.
// The pending buffer must never exceed that limit, and output plus released data must never exceed
// the bytes fed.
TEST(NvtFilter, RandomStreamsStayWithinBounds)
{
    QRandomGenerator rng(777);
    for (int round = 0; round < 300; ++round) {
        Harness h;
        std::size_t fed = 0;
        std::size_t flushed = 0;
        TNvtFilter::Callbacks callbacks;
        callbacks.command = [&](const std::uint8_t* p, std::size_t n) {
            // An ASSERT inside this void lambda only returns from the lambda, so the round
            // continues after a failure.
            ASSERT_GE(n, 4u);
            ASSERT_LE(n, TNvtFilter::kMaxCommandLength);
            EXPECT_EQ(p[0], 0xFF);
            EXPECT_EQ(p[1], 0xFA);
            EXPECT_EQ(p[n - 1], 0xF0);
        };
        callbacks.data = [&](const std::uint8_t*, std::size_t n) { flushed += n; };
        h.filter.setCallbacks(callbacks);
        for (int reads = 0; reads < 20; ++reads) {
            Bytes chunk(rng.bounded(16));
            for (auto& b : chunk) {
                // Mostly Telnet bytes, so every state and action is reached.
                static const std::uint8_t pick[] = {0xFF, 0xFA, 0xF0, 0xF1, 0xF6, 0x2C, 0x41};
                // Seven choices, so each is picked with equal chance.
                b = pick[rng.bounded(7)];
            }
            h.feed(chunk);
            fed += chunk.size();
            // About one read in four is followed by a simulated timeout.
            if (rng.bounded(4) == 0)
                h.filter.TimeoutFlush();
            ASSERT_LE(h.filter.pendingLength(), TNvtFilter::kMaxCommandLength);
        }
        EXPECT_LE(h.output.size() + flushed, fed);
    }
}

// Ten 0xFF bytes become twenty after the 0x01 already in out, which shows that NvtEscape appends
// rather than replaces; other values pass through unchanged.
TEST(NvtFilter, EscapeDoublesEveryIac)
{
    Bytes out = {0x01};
    NvtEscape(Bytes(10, 0xFF), out);
    EXPECT_EQ(out.size(), 21u);
    EXPECT_TRUE(std::all_of(out.begin() + 1, out.end(), [](std::uint8_t b) { return b == 0xFF; }));
    out.clear();
    NvtEscape(Bytes{0x41, 0xFF, 0x00, 0xFE}, out);
    EXPECT_EQ(out, (Bytes{0x41, 0xFF, 0xFF, 0x00, 0xFE}));
}

// The timer arms when the open block is fed, and its 50 ms expiry must flush the block as a
// timeout error followed by the released 0x2C. waitUntil polls until both events are recorded.
TEST(NvtFilterTimer, UnterminatedCommandIsFlushedOnTheOwnersThread)
{
    Harness h;
    TNvtFilterTimer timer(h.filter, 50);
    h.feed({0xFF, 0xFA, 0x2C});
    EXPECT_TRUE(timer.isActive());
    ASSERT_TRUE(korvtest::waitUntil([&] { return h.events.size() == 2; }));
    EXPECT_EQ(h.events, (std::vector<std::string>{kTimeoutSb, "data 2C"}));
    EXPECT_EQ(h.filter.state(), TNvtFilter::State::Data);
    EXPECT_FALSE(timer.isActive());
}

// Uses the default interval. A completed block stops the timer, a lone IAC starts it, and the NOP
// that completes that IAC stops it again.
TEST(NvtFilterTimer, CompletedCommandStopsTheTimer)
{
    Harness h;
    TNvtFilterTimer timer(h.filter);
    h.feed({0xFF, 0xFA, 0x2C});
    EXPECT_TRUE(timer.isActive());
    h.feed({0x96, 0x05, 0xFF, 0xF0});
    EXPECT_FALSE(timer.isActive());
    h.feed({0xFF});
    EXPECT_TRUE(timer.isActive());
    h.feed({0xF1});
    EXPECT_FALSE(timer.isActive());
}

// The error callback throws. The timeout flush must contain the exception, still count exactly one
// call and leave the filter in Data.
TEST(NvtFilterTimer, ExceptionFromCallbackIsSwallowed)
{
    TNvtFilter filter;
    int calls = 0;
    TNvtFilter::Callbacks callbacks;
    callbacks.error = [&](std::string_view) {
        ++calls;
        throw std::runtime_error("log failed");
    };
    filter.setCallbacks(callbacks);
    TNvtFilterTimer timer(filter, 10);
    Bytes out;
    filter.Filter(Bytes{0xFF}, out);
    ASSERT_TRUE(korvtest::waitUntil([&] { return calls == 1; }));
    EXPECT_EQ(filter.state(), TNvtFilter::State::Data);
}

} // namespace
