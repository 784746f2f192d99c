// Brantel_VSP_exit: asks a running redirector to close and does not wait.
// Parameters are ignored; the exit code is always 0.

#include "terminator/terminator.h"

#include <cstdio>

int main(int, char**)
{
    if (!korv::PostCloseRequest(korv::TerminatorRuntimeDirectory())) {
        const QByteArray text = korv::TerminatorBanner().toLatin1();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    }
    return 0;
}
