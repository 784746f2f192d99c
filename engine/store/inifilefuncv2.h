#pragma once

// Access helpers of the settings store with their default rules. Every
// helper takes the INI object first; a null object makes it return false
// (or the default). "Update" means the whole file is rewritten atomically;
// a failed update is returned as false and the reason is in
// ini->lastError().

#include "engine/store/inifile.h"

#include <QChar>
#include <QString>
#include <QStringList>

namespace korv
{

// File name of the settings inside the program directory.
inline constexpr const char* kSettingsFileName = "KORV.INI";

// Reads an integer, -1 meaning missing (a stored -1, an empty value and text
// that is not a decimal integer count as missing). Missing with
// writeDefault: value = def, which is written and the file updated; result
// true (also when the update failed: the value is usable, the error is in
// lastError()). Missing without writeDefault: false, value unchanged.
bool ReadIntDef(TIniFile* ini, const QString& section, const QString& key, bool writeDefault,
                int def, int& value);

// Reads a text; an empty value counts as missing. Missing with writeDefault
// and a non-empty def: value = def, written and the file updated; true.
// Otherwise missing: false, value unchanged.
bool ReadStrDef(TIniFile* ini, const QString& section, const QString& key, bool writeDefault,
                const QString& def, QString& value);

// Reads a boolean: a non-zero integer is true, 0 false, other text gives
// def. Missing with writeDefault: def is written into memory only (it
// reaches the file with the next update).
bool ReadBoolDef(TIniFile* ini, const QString& section, const QString& key, bool writeDefault,
                 bool def);

// Write in memory and update the file; false on any error.
bool WriteStr(TIniFile* ini, const QString& section, const QString& key, const QString& text);
bool WriteInt(TIniFile* ini, const QString& section, const QString& key, int value);
// Stored as "1" / "0".
bool WriteBool(TIniFile* ini, const QString& section, const QString& key, bool value);

// Deletes the key and updates the file; false when the update failed.
// Deleting a key that is not there is not an error.
bool DeleteKey(TIniFile* ini, const QString& section, const QString& key);

// The section's lines, "key=value" each, in order.
QStringList ReadSectionLines(TIniFile* ini, const QString& section);

// The second part of every line of the section split at separator
// (SplitNameValue rules: blanks skipped, quoted parts allowed).
QStringList ReadSectionValues(TIniFile* ini, const QString& section, QChar separator);

// Replaces the section by `lines`, each split at separator into key and
// value (lines without a key are skipped), and updates the file once, so a
// failure never leaves the section half written on disk.
bool RewriteSection(TIniFile* ini, const QString& section, const QStringList& lines,
                    QChar separator);

// The process-wide settings store (GConfig_ini); null until the program start
// sets it. The caller owns the object and keeps it alive while it is set.
TIniFile* GConfigIni();
void SetGConfigIni(TIniFile* ini);

// Copies the default port set of a device kind (1 "RTS_Def", 2 "RTC_Def",
// 3 "LUMQS_Def", 4 "LUMQC_Def"; 5 and others have none) into section "VSP",
// which is erased first. A name the system already has, or one written
// earlier in this copy, is replaced by the first free "COM" name; lines
// without name or value, and lines for which no name is free, are skipped.
// The file is updated once at the end; false when the kind has no default
// set or the update failed.
bool CopyDefaultSet(TIniFile* ini, int deviceKind);

} // namespace korv
