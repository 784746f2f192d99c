#pragma once

// Formatting of language texts, which use "%s" / "%d" placeholders.

#include <QString>
#include <QStringList>

namespace korv
{

// Replaces each "%s" or "%d" of format, in order, by the next argument ("%%"
// is a percent sign); placeholders without an argument stay as they are.
QString FormatText(const QString& format, const QStringList& args);
// FormatText of the language text of key (messageText).
QString FormatMsg(const QString& key, const QStringList& args);

} // namespace korv
