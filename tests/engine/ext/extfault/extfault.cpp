// Extension libraries with one fault each (selected by EXTFAULT_<name>):
//   NOENTRY  lacks VComEvent; InitExtDll creates $EXTFAULT_MARKER if called
//   REJECT   InitExtDll sets Result 1
//   THROW    NetRecEvent throws
//   BIGOUT   VComRecEvent returns OutLen 5000 (the buffer holds 1024)
//   SILENT   VComRecEvent sets nothing (Result 0, OutLen 0: drops the block),
//            except for a block starting with "pass", which it declines;
//            appends every block it sees to $EXTFAULT_SEEN if set
//   INJECT   NetQueryEvent hands out "from-lib\n" once; VComQueryEvent the same
//            once after a port was opened (VComEvent)
// Every other entry declines (Result 1).

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#define EXT_EXPORT extern "C" __attribute__((visibility("default")))

EXT_EXPORT void InitExtDll(int32_t* Result)
{
    if (const char* marker = std::getenv("EXTFAULT_MARKER")) {
        if (FILE* f = std::fopen(marker, "w"))
            std::fclose(f);
    }
#ifdef EXTFAULT_REJECT
    *Result = 1;
#else
    *Result = 0;
#endif
}

EXT_EXPORT void FreeExtDll(int32_t*) {}

EXT_EXPORT void VComRecEvent(const char*, const char* InBuf, int32_t InLen, char* OutBuf,
                             int32_t* OutLen, int32_t* Result)
{
    (void)InBuf;
    (void)InLen;
#if defined(EXTFAULT_BIGOUT)
    std::memset(OutBuf, 'x', 1024);
    *OutLen = 5000;
    *Result = 0;
#elif defined(EXTFAULT_SILENT)
    (void)OutBuf;
    (void)OutLen;
    if (const char* seen = std::getenv("EXTFAULT_SEEN")) {
        if (FILE* f = std::fopen(seen, "ab")) {
            std::fwrite(InBuf, 1, size_t(InLen), f);
            std::fclose(f);
        }
    }
    if (InLen >= 4 && std::memcmp(InBuf, "pass", 4) == 0)
        *Result = 1;
#else
    (void)OutBuf;
    (void)OutLen;
    *Result = 1;
#endif
}

EXT_EXPORT void AfterVComRecEvent(const char*, const char*, int32_t, const char*, int32_t*,
                                  int32_t*)
{
}

namespace
{
std::atomic<bool> g_netQueried{false};
std::atomic<bool> g_vcomQueried{false};
std::atomic<bool> g_opened{false};

void injectOnce(std::atomic<bool>& done, char* OutBuf, int32_t* OutLen, int32_t* Result)
{
#ifdef EXTFAULT_INJECT
    if (!done.exchange(true)) {
        std::memcpy(OutBuf, "from-lib\n", 9);
        *OutLen = 9;
        *Result = 0;
        return;
    }
#else
    (void)done;
    (void)OutBuf;
    (void)OutLen;
#endif
    *Result = 1;
}
} // namespace

EXT_EXPORT void NetQueryEvent(const char*, char* OutBuf, int32_t* OutLen, int32_t* Result)
{
    injectOnce(g_netQueried, OutBuf, OutLen, Result);
}

EXT_EXPORT void NetRecEvent(const char*, const char*, int32_t, char*, int32_t*, int32_t* Result)
{
#ifdef EXTFAULT_THROW
    throw std::runtime_error("extension fault");
#endif
    *Result = 1;
}

EXT_EXPORT void AfterNetRecEvent(const char*, const char*, int32_t, const char*, int32_t*, int32_t*)
{
}

EXT_EXPORT void VComQueryEvent(const char*, char* OutBuf, int32_t* OutLen, int32_t* Result)
{
    if (g_opened.load())
        injectOnce(g_vcomQueried, OutBuf, OutLen, Result);
    else
        *Result = 1;
}

#ifndef EXTFAULT_NOENTRY
EXT_EXPORT void VComEvent(const char*, int32_t* Code)
{
    if (*Code == 0) // opened
        g_opened.store(true);
}
#endif
