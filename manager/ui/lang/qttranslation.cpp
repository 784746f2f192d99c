/*
 * Maps a language file's charset to a Qt locale and keeps at most one Qt base translator
 * installed. ApplyQtTranslation compares the wanted locale with the installed one, removes the old
 * translator when they differ, and loads qtbase_<locale> from Qt's translations directory.
 */
#include "manager/ui/lang/qttranslation.h"

#include "engine/lang/langmsgc.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace korv
{

QString qtLocaleForCharset(std::uint8_t charset)
{
    switch (charset) {
    case 134:
        return QStringLiteral("zh_CN");
    case 136:
        return QStringLiteral("zh_TW");
    default:
        return {};
    }
}

bool ApplyQtTranslation()
{
    // Static state kept for the whole process; the previous translator is removed through it.
    static std::unique_ptr<QTranslator> installed;
    static QString installedLocale;

    const QString locale = HasLanguage() ? qtLocaleForCharset(languageInfo().Charset) : QString();
    if (installed && locale == installedLocale)
        return true;
    // The old translator goes before the new one loads, so a failed load leaves none installed and
    // returns false.
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
        installedLocale.clear();
    }
    if (locale.isEmpty())
        return true;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + locale,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
    installedLocale = locale;
    return true;
}

} // namespace korv
