#pragma once

#include <QByteArray>
#include <QString>

namespace korv
{

// Replaces the content of `path` with `data` so that a crash or a full disk
// never leaves a half-written file: the data goes to a temporary file in the
// same folder, is flushed to disk (fsync) and then renamed over the old file.
// The old file's mode (and owner, where permitted) is kept; a new file gets
// 0666 less the umask. A symbolic link is followed and its target replaced.
// On failure the old file is untouched, the temporary file is removed, false
// is returned and *error (when given) says why.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

} // namespace korv
