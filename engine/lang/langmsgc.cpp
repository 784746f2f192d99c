/*
 * Holds the process's single language file and its global font settings in a mutex-guarded static,
 * replaced as a whole by LoadLanguageFile and cleared by UnloadLanguage. Readers take a shared_ptr
 * copy under the lock, so a file in use stays alive after a reload or unload. GetMsg looks keys up
 * in the message section and writes a marker line for any missing key; findLanguages scans a
 * folder tree and neither reads nor changes the loaded state.
 */
#include "engine/lang/langmsgc.h"

#include "engine/common/showmsgc.h"
#include "engine/store/inifilefuncv2.h"
#include "engine/store/programdir.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMutex>

namespace korv
{

namespace
{

struct LanguageState {
    QMutex mutex;
    std::shared_ptr<TIniFile> file;
    TKORVGlobal_LangInfo info;
};

// Function-local static, constructed on first use.
LanguageState& state()
{
    static LanguageState s;
    return s;
}

const QString kGlobal = QString::fromLatin1(kLangGlobalSection);
const QString kMessages = QString::fromLatin1(kMessageSection);

// Rejects names that could leave the language folder: "a/b" and ".." fail, "de.ini" passes.
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && name != u"." && name != u".." &&
           !name.contains(u'\0');
}

} // namespace

std::uint8_t charsetFromName(const QString& name)
{
    if (name == u"GB2312_CHARSET")
        return 134;
    if (name == u"CHINESEBIG5_CHARSET")
        return 136;
    if (name == u"ANSI_CHARSET")
        return 0;
    // Any other name, "DEFAULT_CHARSET" included, gives 1.
    return 1;
}

QString languageDirectoryIn(const QString& programDir, const QStringList& dataDirs)
{
    const QString language = QStringLiteral("Language");
    const QString own = programDir + language;
    if (QFileInfo(own).isDir())
        return own + u'/';
    for (const QString& dir : dataDirs) {
        const QString shipped = QDir(dir).filePath(language);
        if (QFileInfo(shipped).isDir())
            return shipped + u'/';
    }
    // When no candidate exists the program's own path is still returned, so a later load fails on
    // the missing file.
    return own + u'/';
}

QString languageDirectory()
{
    return languageDirectoryIn(programDirectory(), installedDataDirectories());
}

bool LoadLanguage(const QString& fileName)
{
    if (!isPlainFileName(fileName))
        return false;
    return LoadLanguageFile(languageDirectory() + fileName);
}

bool LoadLanguageFile(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return false;
    auto file = std::make_shared<TIniFile>(path);
    TKORVGlobal_LangInfo info;
    // The struct's defaults serve as fallbacks; the shared state is untouched until the whole
    // global section has been read.
    ReadStrDef(file.get(), kGlobal, QStringLiteral("FontName"), true, info.FontName, info.FontName);
    ReadIntDef(file.get(), kGlobal, QStringLiteral("AdjFontSize"), true, 0, info.AdjFontSize);
    QString charset = QStringLiteral("DEFAULT_CHARSET");
    ReadStrDef(file.get(), kGlobal, QStringLiteral("FontCharset"), true, charset, charset);
    info.Charset = charsetFromName(charset);

    // The lock covers only the swap, so readers never see a file without its matching info.
    LanguageState& s = state();
    QMutexLocker lock(&s.mutex);
    s.file = std::move(file);
    s.info = info;
    return true;
}

void UnloadLanguage()
{
    LanguageState& s = state();
    QMutexLocker lock(&s.mutex);
    s.file.reset();
    s.info = {};
}

bool HasLanguage()
{
    return languageFile() != nullptr;
}

std::shared_ptr<TIniFile> languageFile()
{
    LanguageState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.file;
}

TKORVGlobal_LangInfo languageInfo()
{
    LanguageState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.info;
}

QString GetMsg(const QString& key)
{
    const std::shared_ptr<TIniFile> file = languageFile();
    if (!file)
        return {};
    if (std::optional<QString> text = file->value(kMessages, key))
        return *text;
    const QString untranslated = QString::fromLatin1(kUntranslatedFormat).arg(key);
    // Concurrent callers may both add the same line; the content is equal.
    WriteStr(file.get(), kMessages, key, untranslated);
    return untranslated;
}

std::vector<TLanguageChoice> findLanguages(const QString& dir)
{
    std::vector<TLanguageChoice> out;
    // Subfolders are searched too; paths are sorted so the list order does not depend on directory
    // order.
    QDirIterator it(dir, {QStringLiteral("*.ini")}, QDir::Files, QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    for (const QString& path : paths) {
        const TIniFile file(path);
        const QString info = file.readString(kGlobal, QStringLiteral("INFO"));
        // Files with an empty or missing INFO are skipped.
        if (!info.isEmpty())
            out.push_back({info, QFileInfo(path).fileName()});
    }
    return out;
}

void installMessageLookup()
{
    // Without a language file the key itself is shown, so a message in a log
    // or box still says what happened.
    setMessageTextLookup([](const QString& key) { return HasLanguage() ? GetMsg(key) : key; });
}

} // namespace korv
