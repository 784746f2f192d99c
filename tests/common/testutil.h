#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace korvtest
{

// Runs the Qt event loop until pred() is true or the deadline passes.
// Returns pred()'s last value.
bool waitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// How a line matches the text waited for.
enum class Match { Contains, StartsWith, Equals };

// How many of lines match text.
int countLines(const QStringList& lines, const QString& text, Match match = Match::Contains);

// Runs the Qt event loop until `times` entries of lines (a list that grows
// while the loop runs: a program's output, events seen) match text, or the
// deadline passes.
bool waitFor(const QStringList& lines, const QString& text, int times = 1,
             Match match = Match::Contains,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Folder of the built programs (devsim, korvp, ...), from $KORV_BIN_DIR or
// the build tree.
QString binDir();

// Full path of a built program in binDir().
QString binPath(const QString& program);

// A fresh temporary directory that lives until the test program exits.
QString makeTempDir();

// A loopback TCP port nobody listens on right now (the kernel's pick).
int freeTcpPort();

// size pseudo-random bytes, the same for the same seed.
QByteArray randomBytes(int size, quint32 seed = 12345);

// The file's contents; empty when it cannot be read.
QByteArray readFile(const QString& path);

// Replaces the file's contents; fails the test when it cannot.
void writeFile(const QString& path, const QByteArray& data);

} // namespace korvtest
