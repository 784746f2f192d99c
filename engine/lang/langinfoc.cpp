/*
 * Reads one window entry's caption, hint and font settings from an ini file, writing an
 * untranslated marker for each wanted caption or hint that is missing. GetLangInfoFrom works on
 * any file and reports additions through added; GetLangInfo runs it on the process's language file
 * and writes that file out only when a line was added.
 */
#include "engine/lang/langinfoc.h"

#include "engine/lang/langmsgc.h"

namespace korv
{

namespace
{

// The stored text, or the untranslated marker written in its place.
QString readOrMark(TIniFile* file, const QString& section, const QString& key, bool& added)
{
    if (std::optional<QString> text = file->value(section, key))
        return *text;
    // For key "Button1.Caption" the marker is "Button1.Caption,Untranslated".
    const QString mark = QString::fromLatin1(kUntranslatedFormat).arg(key);
    // added turns true only when the write succeeded; the marker is returned either way.
    if (file->writeString(section, key, mark))
        added = true;
    return mark;
}

} // namespace

bool GetLangInfoFrom(TIniFile* file, const TVSPRequestLangInfo& request, TKORVLangInfo& info,
                     bool* added)
{
    bool wrote = false;
    if (added)
        *added = false;
    // Cleared before validation, so a false return leaves info empty.
    info = {};
    if (!file || request.Window.isEmpty() || request.EntryName.isEmpty())
        return false;
    const QString& section = request.Window;
    const QString& entry = request.EntryName;
    if (request.WantCaption)
        info.Caption = readOrMark(file, section, entry + QStringLiteral(".Caption"), wrote);
    if (request.WantHint)
        info.Hint = readOrMark(file, section, entry + QStringLiteral(".Hint"), wrote);
    info.FontName = file->readString(section, entry + QStringLiteral(".FontName")).trimmed();
    bool ok = false;
    // Text such as "abc" or an empty value fails toInt, leaving ok false and FontSize 0.
    const int size =
        file->readString(section, entry + QStringLiteral(".FontSize")).trimmed().toInt(&ok);
    // A size outside what a font can have is treated as not given.
    info.FontSize = ok && size > 0 && size <= 200 ? size : 0;
    if (added)
        *added = wrote;
    return true;
}

bool GetLangInfo(const TVSPRequestLangInfo& request, TKORVLangInfo& info)
{
    const std::shared_ptr<TIniFile> file = languageFile();
    if (!file) {
        info = {};
        return false;
    }
    bool added = false;
    const bool ok = GetLangInfoFrom(file.get(), request, info, &added);
    if (added)
        file->updateFile();
    return ok;
}

} // namespace korv
