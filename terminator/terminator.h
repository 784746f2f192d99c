#pragma once

#include <QString>

namespace korv
{

// The redirector's window title the terminator looks for.
inline constexpr const char* kRedirectorWindowTitle = "Brantel Virtual Serial Port 2.5.8";
inline constexpr quint32 kCloseRedirectorMessage = 1624; // WM_USER + 600

// The two lines printed when no redirector runs (each ends with CR LF).
QString TerminatorBanner();

// Connects to the socket "<directory>/<title>" and posts the 12-byte message
// (message, wParam, lParam, 32-bit little-endian); does not wait for the
// redirector to act. False when nobody listens there.
bool PostCloseRequest(const QString& directory, const QString& title = kRedirectorWindowTitle,
                      quint32 message = kCloseRedirectorMessage, quint32 wParam = 0,
                      quint32 lParam = 0);

// $XDG_RUNTIME_DIR, else /tmp/korv-<uid> (as the redirector uses it).
QString TerminatorRuntimeDirectory();

} // namespace korv
