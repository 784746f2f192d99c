/*
 * Loads one extension shared object with dlopen, resolves its nine entries into a single global
 * record, runs its init entry, and only then raises an atomic flag that every call helper checks
 * first. The public wrappers pick one entry from the record and forward to a helper by signature:
 * rec helpers replace the caller's block with the library's output, after helpers only report
 * success, and query helpers fill an empty block. Each library call runs inside guarded, so an
 * exception clears the flag and later calls return false while the module stays mapped. LoadExtDll
 * and UnloadExtDll write the record without a lock.
 */
#include "engine/ext/extdlldef.h"

#include <QFileInfo>

#include <atomic>
#include <dlfcn.h>

namespace korv
{

namespace
{

// Handle of the mapped module plus one pointer per exported entry; a default-constructed value,
// with module null, means nothing is loaded, which LoadExtDll and ExtDllName test.
struct ExtDll {
    void* module = nullptr;
    TInitExtDllProc InitExtDll = nullptr;
    TFreeExtDllProc FreeExtDll = nullptr;
    TRecEventProc VComRecEvent = nullptr;
    TAfterRecEventProc AfterVComRecEvent = nullptr;
    TQueryEventProc NetQueryEvent = nullptr;
    TRecEventProc NetRecEvent = nullptr;
    TAfterRecEventProc AfterNetRecEvent = nullptr;
    TQueryEventProc VComQueryEvent = nullptr;
    TVComEventProc VComEvent = nullptr;
    QString name;
};

// The entries are written only by LoadExtDll/UnloadExtDll while no worker
// runs; workers read them after seeing `loaded` true.
ExtDll g_dll;
std::atomic<bool> g_loaded{false};

// Writes the lookup result into entry even when the name is missing (null), so the caller chains
// calls with && and stops at the first absent name.
template <typename T> bool resolve(void* module, const char* name, T& entry)
{
    entry = reinterpret_cast<T>(::dlsym(module, name));
    return entry != nullptr;
}

// Any exception raised by the library disables it for the rest of the run; the
// module stays mapped because other threads may still be inside it.
template <typename F> bool guarded(F&& call)
{
    try {
        call();
        return true;
    } catch (...) {
        // Only the flag is cleared; g_dll keeps its pointers and name, so ExtDllName still returns
        // the name after a throw.
        g_loaded.store(false);
        return false;
    }
}

// OutLen outside 0..kExtDllBufSize: negative counts as nothing, anything above
// the buffer is cut to the buffer (the library cannot have written more).
int clampOutLen(int32_t outLen)
{
    if (outLen < 0)
        return 0;
    // For example 1500 becomes 1024, -3 becomes 0 and 200 stays 200.
    return outLen > kExtDllBufSize ? kExtDllBufSize : outLen;
}

bool recEvent(TRecEventProc entry, const QByteArray& portName, QByteArray& data)
{
    if (!g_loaded.load(std::memory_order_relaxed) || !entry)
        return false;
    // Uninitialised stack buffer of the size the library is promised; only the first clamped
    // OutLen bytes are copied out.
    char out[kExtDllBufSize];
    int32_t outLen = 0;
    int32_t result = 0;
    if (!guarded([&] {
            entry(portName.constData(), data.constData(), int32_t(data.size()), out, &outLen,
                  &result);
        }))
        return false;
    // A non-zero Result means the library declined; data is left untouched, so the caller keeps
    // its original block.
    if (result != 0)
        return false;
    // OutLen 0 with Result 0 replaces the block with an empty one.
    data = QByteArray(out, clampOutLen(outLen));
    return true;
}

bool afterEvent(TAfterRecEventProc entry, const QByteArray& portName, const QByteArray& data)
{
    if (!g_loaded.load(std::memory_order_relaxed) || !entry)
        return false;
    int32_t outLen = 0;
    int32_t result = 0;
    if (!guarded([&] {
            // The block is passed again as Data2 because this entry gets no out-buffer; outLen is
            // not read after the call.
            entry(portName.constData(), data.constData(), int32_t(data.size()), data.constData(),
                  &outLen, &result);
        }))
        return false;
    return result == 0;
}

bool queryEvent(TQueryEventProc entry, const QByteArray& portName, QByteArray& data)
{
    if (!g_loaded.load(std::memory_order_relaxed) || !entry)
        return false;
    char out[kExtDllBufSize];
    int32_t outLen = 0;
    int32_t result = 0;
    // No input data goes in; data keeps its old contents unless Result is 0.
    if (!guarded([&] { entry(portName.constData(), out, &outLen, &result); }))
        return false;
    if (result != 0)
        return false;
    data = QByteArray(out, clampOutLen(outLen));
    return true;
}

} // namespace

int LoadExtDll(const QString& path)
{
    // A second load while a module is held fails instead of replacing the first library.
    if (g_dll.module)
        return -1;
    const QFileInfo file(path);
    if (!file.isFile())
        return -1;
    // RTLD_NOW binds all of the library's symbols at load, so an unresolved dependency fails here
    // rather than at first call; RTLD_LOCAL keeps its symbols out of later lookups.
    void* module =
        ::dlopen(QFile::encodeName(file.absoluteFilePath()).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return -1;
    // Entries fill a local record first, so g_dll stays empty on every failure path below.
    ExtDll dll;
    dll.module = module;
    const bool all = resolve(module, "InitExtDll", dll.InitExtDll) &&
                     resolve(module, "FreeExtDll", dll.FreeExtDll) &&
                     resolve(module, "VComRecEvent", dll.VComRecEvent) &&
                     resolve(module, "AfterVComRecEvent", dll.AfterVComRecEvent) &&
                     resolve(module, "NetQueryEvent", dll.NetQueryEvent) &&
                     resolve(module, "NetRecEvent", dll.NetRecEvent) &&
                     resolve(module, "AfterNetRecEvent", dll.AfterNetRecEvent) &&
                     resolve(module, "VComQueryEvent", dll.VComQueryEvent) &&
                     resolve(module, "VComEvent", dll.VComEvent);
    if (!all) {
        ::dlclose(module);
        return -1;
    }
    int32_t result = 0;
    bool threw = false;
    try {
        dll.InitExtDll(&result);
    } catch (...) {
        threw = true;
    }
    if (threw || result != 0) {
        ::dlclose(module);
        return -1;
    }
    dll.name = file.fileName();
    g_dll = dll;
    // The flag is raised last, after every failure path has already returned.
    g_loaded.store(true);
    return 0;
}

void UnloadExtDll()
{
    // Cleared first so helpers called from now on return false; FreeExtDll still runs even if an
    // earlier exception had already cleared the flag.
    g_loaded.store(false);
    if (!g_dll.module)
        return;
    int32_t reserved = 0;
    try {
        // Exceptions from FreeExtDll are swallowed so the module is still closed and the record
        // reset.
        g_dll.FreeExtDll(&reserved);
    } catch (...) {
    }
    ::dlclose(g_dll.module);
    g_dll = ExtDll();
}

bool ExtDllLoaded()
{
    return g_loaded.load(std::memory_order_relaxed);
}

QString ExtDllName()
{
    return g_dll.module ? g_dll.name : QString();
}

bool ExtVComRecEvent(const QByteArray& portName, QByteArray& data)
{
    return recEvent(g_dll.VComRecEvent, portName, data);
}

bool ExtNetRecEvent(const QByteArray& portName, QByteArray& data)
{
    return recEvent(g_dll.NetRecEvent, portName, data);
}

bool ExtAfterVComRecEvent(const QByteArray& portName, const QByteArray& data)
{
    return afterEvent(g_dll.AfterVComRecEvent, portName, data);
}

bool ExtAfterNetRecEvent(const QByteArray& portName, const QByteArray& data)
{
    return afterEvent(g_dll.AfterNetRecEvent, portName, data);
}

bool ExtNetQueryEvent(const QByteArray& portName, QByteArray& data)
{
    return queryEvent(g_dll.NetQueryEvent, portName, data);
}

bool ExtVComQueryEvent(const QByteArray& portName, QByteArray& data)
{
    return queryEvent(g_dll.VComQueryEvent, portName, data);
}

bool ExtVComEvent(const QByteArray& portName, int32_t code)
{
    // Codes other than the four known values are refused before reaching the library; for example
    // 2 returns false.
    if (code != ext_vcom_opened && code != ext_vcom_closed && code != ext_vcom_created &&
        code != ext_vcom_deleted)
        return false;
    if (!g_loaded.load(std::memory_order_relaxed) || !g_dll.VComEvent)
        return false;
    int32_t value = code;
    if (!guarded([&] { g_dll.VComEvent(portName.constData(), &value); }))
        return false;
    return value == 0;
}

} // namespace korv
