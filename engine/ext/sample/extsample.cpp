// Sample extension library.
//
// - serial to network: upper-cases every block (VComRecEvent);
// - network to serial: passes blocks unchanged (NetRecEvent declines);
// - while no application holds a port: sends one greeting "hello from <port>\r\n"
//   to the device after the port was created or closed (NetQueryEvent);
// - VComQueryEvent injects nothing;
// - counts the notifications; FreeExtDll reports them on standard error.
//
// Thread-safe: the engine calls the entries from every port's threads at once.

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#define EXT_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
constexpr int kBufSize = 1024;
std::mutex g_mutex;
std::set<std::string> g_greet; // ports owed a greeting
std::atomic<long> g_afterVCom{0};
std::atomic<long> g_afterNet{0};
} // namespace

EXT_EXPORT void InitExtDll(int32_t* Result)
{
    *Result = 0;
}

EXT_EXPORT void FreeExtDll(int32_t* Reserved)
{
    *Reserved = 0;
    std::fprintf(stderr, "extsample: %ld blocks sent, %ld blocks received\n", g_afterVCom.load(),
                 g_afterNet.load());
}

EXT_EXPORT void VComRecEvent(const char*, const char* Data, int32_t DataLen, char* OutBuf,
                             int32_t* OutLen, int32_t* Result)
{
    const int32_t n = DataLen < kBufSize ? DataLen : kBufSize;
    for (int32_t i = 0; i < n; ++i)
        OutBuf[i] = char(std::toupper(static_cast<unsigned char>(Data[i])));
    *OutLen = n;
    *Result = 0;
}

EXT_EXPORT void AfterVComRecEvent(const char*, const char*, int32_t, const char*, int32_t*,
                                  int32_t*)
{
    ++g_afterVCom;
}

EXT_EXPORT void NetQueryEvent(const char* PortName, char* OutBuf, int32_t* OutLen, int32_t* Result)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_greet.erase(PortName) == 0) {
        *Result = 1;
        return;
    }
    const int n = std::snprintf(OutBuf, kBufSize, "hello from %s\r\n", PortName);
    *OutLen = n < 0 ? 0 : (n >= kBufSize ? kBufSize - 1 : n);
    *Result = 0;
}

EXT_EXPORT void NetRecEvent(const char*, const char*, int32_t, char*, int32_t*, int32_t* Result)
{
    *Result = 1;
}

EXT_EXPORT void AfterNetRecEvent(const char*, const char*, int32_t, const char*, int32_t*, int32_t*)
{
    ++g_afterNet;
}

EXT_EXPORT void VComQueryEvent(const char*, char*, int32_t*, int32_t* Result)
{
    *Result = 1;
}

EXT_EXPORT void VComEvent(const char* PortName, int32_t* Code)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (*Code == 10 || *Code == 1)
        g_greet.insert(PortName);
    else if (*Code == 0 || *Code == 11)
        g_greet.erase(PortName);
}
