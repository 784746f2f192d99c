#pragma once

// The list of bound programs (section "bindapp"): read, saved, and started
// after the ports are built. No widgets.

#include <QString>
#include <QStringList>

#include <functional>

namespace korv
{

class TIniFile;

inline constexpr const char* kBindAppSection = "bindapp";

// The values of "bindapp" (each line split at the first "="), in order.
QStringList ReadBindList(TIniFile* ini);

// Rewrites "bindapp" with one line per path: key=value from itemFormat
// ("fmt_bindappitem", e.g. "app%d=%s") formatted with the index and the path.
// A format that yields no "=" or repeats a key falls back to "app<i>" keys,
// so no program is lost. Updates the file once; false when that fails.
bool SaveBindList(TIniFile* ini, const QStringList& paths, const QString& itemFormat);

// Starts every non-empty value of "bindapp" with start (the program
// starter); for each that fails, failed(path) is called and the next one is
// tried. Returns the number started.
int StartBoundPrograms(TIniFile* ini, const std::function<bool(const QString& path)>& start,
                       const std::function<void(const QString& path)>& failed);

} // namespace korv
