#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace korv
{

// The optional extension library: one shared object per process, loaded at
// start, that sees (and may replace) the data of every Client and Server
// port, may inject data while one side is absent, and is told when ports are
// created, opened, closed and deleted.
//
// The library exports nine plain C entries (below). Texts are zero-terminated
// 8-bit strings; every out-buffer the engine passes holds kExtDllBufSize bytes;
// Result and OutLen are set to 0 before each call.
//
// Thread safety: the call helpers may be used from any thread at once; the
// library itself must be thread-safe. LoadExtDll/UnloadExtDll run on the main
// thread while no worker calls the library (at start / at exit).

inline constexpr int kExtDllBufSize = 1024;

// VComEvent codes.
enum TExtVComCode : int32_t {
    ext_vcom_opened = 0,
    ext_vcom_closed = 1,
    ext_vcom_created = 10,
    ext_vcom_deleted = 11,
};

extern "C" {
typedef void (*TInitExtDllProc)(int32_t* Result);
typedef void (*TFreeExtDllProc)(int32_t* Reserved);
// VComRecEvent, NetRecEvent.
typedef void (*TRecEventProc)(const char* PortName, const char* Data, int32_t DataLen, char* OutBuf,
                              int32_t* OutLen, int32_t* Result);
// AfterVComRecEvent, AfterNetRecEvent: notification only.
typedef void (*TAfterRecEventProc)(const char* PortName, const char* Data, int32_t DataLen,
                                   const char* Data2, int32_t* OutLen, int32_t* Result);
// NetQueryEvent, VComQueryEvent.
typedef void (*TQueryEventProc)(const char* PortName, char* OutBuf, int32_t* OutLen,
                                int32_t* Result);
typedef void (*TVComEventProc)(const char* PortName, int32_t* Code);
}

// Loads the library at `path`: 0 when loaded and initialised, -1 when the
// file is missing, cannot be loaded, lacks an entry (then InitExtDll is not
// called), or InitExtDll throws or sets Result to non-zero.
int LoadExtDll(const QString& path);
// Program end: clears the loaded flag, calls FreeExtDll and unloads.
void UnloadExtDll();
// True only after a successful initialisation and until an entry throws.
bool ExtDllLoaded();
// File name (without folder) of the loaded library; empty when none.
QString ExtDllName();

// The call helpers return false when the library is not loaded, when the call
// threw (the library is then disabled for the rest of the run) or when the
// entry did not deliver (Result not 0). On true, `data` holds the bytes that
// replace the block (possibly none). A returned OutLen above kExtDllBufSize is
// a library fault: the block is cut to kExtDllBufSize bytes.
bool ExtVComRecEvent(const QByteArray& portName, QByteArray& data);
bool ExtNetRecEvent(const QByteArray& portName, QByteArray& data);
bool ExtAfterVComRecEvent(const QByteArray& portName, const QByteArray& data);
bool ExtAfterNetRecEvent(const QByteArray& portName, const QByteArray& data);
bool ExtNetQueryEvent(const QByteArray& portName, QByteArray& data);
bool ExtVComQueryEvent(const QByteArray& portName, QByteArray& data);
// Only codes 0, 1, 10 and 11 are passed on; true when the library left Code
// at 0.
bool ExtVComEvent(const QByteArray& portName, int32_t code);

} // namespace korv
