#pragma once

// A language file of the test's own in a fresh folder, loaded as the
// process's language for the object's life, with the message lookup on it.

#include "engine/common/showmsgc.h"
#include "engine/lang/langmsgc.h"
#include "tests/common/testutil.h"

#include <QFile>

namespace korvtest
{

class TTestLanguage
{
public:
    // Writes text as the language file and loads it; ok() tells whether it
    // loaded.
    explicit TTestLanguage(const QByteArray& text) : m_path(korvtest::makeTempDir() + "/Test.ini")
    {
        korvtest::writeFile(m_path, text);
        load();
    }
    // Loads a copy of an existing file (the shipped ones).
    static TTestLanguage copyOf(const QString& source)
    {
        return TTestLanguage(korvtest::readFile(source));
    }
    ~TTestLanguage()
    {
        korv::UnloadLanguage();
        korv::setMessageTextLookup(nullptr);
    }
    TTestLanguage(const TTestLanguage&) = delete;
    TTestLanguage& operator=(const TTestLanguage&) = delete;

    bool ok() const { return m_ok; }
    const QString& path() const { return m_path; }
    QByteArray onDisk() const { return korvtest::readFile(m_path); }

private:
    void load()
    {
        m_ok = korv::LoadLanguageFile(m_path);
        korv::installMessageLookup();
    }
    QString m_path;
    bool m_ok = false;
};

inline QString shippedLanguage(const char* name)
{
    return QString::fromUtf8(KORV_SOURCE_DIR) + "/lang/" + QString::fromLatin1(name);
}

inline QString shippedSettings()
{
    return QString::fromUtf8(KORV_SOURCE_DIR) + "/packaging/KORV.INI";
}

} // namespace korvtest
