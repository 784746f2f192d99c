#pragma once

// The process's language file and message lookup. The window translator
// builds on languageFile() and languageInfo().

#include "engine/store/inifile.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace korv
{

inline constexpr const char* kLangGlobalSection = "Language_Global";
inline constexpr const char* kMessageSection = "message_string";
inline constexpr const char* kUntranslatedFormat = "%1,Untranslated";

// Global font settings of the loaded language ("Language_Global").
struct TKORVGlobal_LangInfo {
    QString FontName = QStringLiteral("System");
    int AdjFontSize = 0;
    std::uint8_t Charset = 1; // DEFAULT_CHARSET
};

// "GB2312_CHARSET" 134, "CHINESEBIG5_CHARSET" 136, "ANSI_CHARSET" 0, anything
// else DEFAULT_CHARSET (1).
std::uint8_t charsetFromName(const QString& name);

// Folder the language files are taken from, ending with "/": the program
// directory's "Language" when it exists, else the shipped files beside the
// program or in the installed data folder (installedDataDirectories()).
QString languageDirectory();
// The same rule with explicit folders (programDir ends with "/").
QString languageDirectoryIn(const QString& programDir, const QStringList& dataDirs);

// Loads languageDirectory() + fileName as the process's language and writes
// back the defaults of "FontName", "AdjFontSize" and "FontCharset" when they
// are missing. False, with nothing loaded, when the file does not exist or
// the name is not a plain file name (no folders: the name comes from the
// settings file). Call at start before worker threads use GetMsg.
bool LoadLanguage(const QString& fileName);
// Loads an explicit path (same rules, no folder lookup).
bool LoadLanguageFile(const QString& path);
// Forgets the loaded language.
void UnloadLanguage();

bool HasLanguage();

// The text of key in "message_string". A missing key gives
// "<key>,Untranslated", and that line is added to the language file at once
// (so a translator finds every key used). Empty without a language file.
// Safe from any thread.
QString GetMsg(const QString& key);

// The loaded language file; null without one.
std::shared_ptr<TIniFile> languageFile();
TKORVGlobal_LangInfo languageInfo();

// The display names ("Language_Global" / "INFO") and file names of the
// language files under dir and its subfolders; files without INFO are left
// out. Nothing is written.
struct TLanguageChoice {
    QString info;
    QString fileName; // the name only, without folder
};
std::vector<TLanguageChoice> findLanguages(const QString& dir);

// Makes the message helpers (ShowError, StateText, ...) take their texts
// from GetMsg (the key itself while no language is loaded).
void installMessageLookup();

} // namespace korv
