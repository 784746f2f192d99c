// libFuzzer target: arbitrary byte streams, split into reads at arbitrary
// points, with timer expiries in between. Aborts when the filter releases
// more bytes than it was given, delivers a malformed command or overruns its
// command buffer; the sanitizers catch any access outside the buffers.

#include "redirector/nvtfilter.h"

#include <cstdlib>
#include <vector>

using namespace korv;

namespace
{

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TNvtFilter filter;
    std::size_t flushed = 0;
    TNvtFilter::Callbacks cb;
    cb.command = [](const std::uint8_t* p, std::size_t n) {
        check(n >= 4 && n <= TNvtFilter::kMaxCommandLength);
        check(p[0] == TNvtFilter::IAC && p[1] == TNvtFilter::SB && p[n - 1] == TNvtFilter::SE);
    };
    cb.data = [&](const std::uint8_t*, std::size_t n) {
        check(n > 0);
        flushed += n;
    };
    cb.error = [](std::string_view text) { check(!text.empty()); };
    filter.setCallbacks(cb);
    bool armed = false;
    filter.setTimerHooks({[&] { armed = true; }, [&] { armed = false; }});

    // Each read: one control byte (low 5 bits: length; top bit: the timer
    // expires after the read), then the read's bytes.
    std::vector<std::uint8_t> output;
    std::size_t fed = 0;
    std::size_t pos = 0;
    while (pos < size) {
        const std::uint8_t control = data[pos++];
        const std::size_t n = std::min<std::size_t>(control & 0x1F, size - pos);
        const std::size_t before = output.size();
        const std::size_t held = filter.pendingLength();
        filter.Filter({data + pos, n}, output);
        check(output.size() - before <= n + held);
        pos += n;
        fed += n;
        check(filter.pendingLength() < TNvtFilter::kMaxCommandLength);
        check(armed == filter.timerArmed());
        if (control & 0x80) {
            filter.TimeoutFlush();
            check(!filter.timerArmed() && filter.state() == TNvtFilter::State::Data);
        }
    }
    check(output.size() + flushed <= fed);
    return 0;
}
