/*
 * Lifts the soft open-file limit to the hard one; the limit is read back, so a refused setrlimit
 * reports the unchanged value.
 */
#include "platform/os/openfilelimit.h"

#include <sys/resource.h>

namespace korv
{

long raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return long(limit.rlim_cur);
}

} // namespace korv
