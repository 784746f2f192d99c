#pragma once

// Per-entry lookup of a window's texts in the language file: the section is
// the window's name, the keys are "<entry>.Caption", "<entry>.Hint",
// "<entry>.FontName" and "<entry>.FontSize".

#include "engine/store/inifile.h"

#include <QString>

namespace korv
{

struct TVSPRequestLangInfo {
    QString Window;    // section: the window's component name
    QString Component; // the component asking (for messages; not looked up)
    QString EntryName; // entry: component name, or e.g. "ListView1.Column0"
    bool WantCaption = false;
    bool WantHint = false;
};

struct TKORVLangInfo {
    QString Caption;
    QString Hint;
    QString FontName; // empty: the global "FontName"
    int FontSize = 0; // 0: design size + "AdjFontSize"
};

// Reads the entry from file. A wanted caption or hint that is missing reads
// as "<entry>.Caption,Untranslated" (".Hint" likewise) and that line is
// added to file in memory; *added tells whether anything was added (the
// caller updates the file). FontName and FontSize are read without defaults
// and never written. False for a null file or an empty window or entry.
bool GetLangInfoFrom(TIniFile* file, const TVSPRequestLangInfo& request, TKORVLangInfo& info,
                     bool* added = nullptr);

// The same on the process's language file; added lines are saved at once.
// False without a language file.
bool GetLangInfo(const TVSPRequestLangInfo& request, TKORVLangInfo& info);

} // namespace korv
