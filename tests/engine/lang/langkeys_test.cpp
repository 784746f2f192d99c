// The shipped language files hold every message key the engine, the manager
// and the platform layer look up (found by scanning their sources).

#include "engine/common/typedefcv2.h"
#include "engine/store/inifile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace korv;

namespace
{

QString sourceRoot()
{
    return QString::fromUtf8(KORV_SOURCE_DIR);
}

// Index of the parenthesis closing the one at open; -1 when there is none.
qsizetype closingParen(const QString& text, qsizetype open)
{
    int depth = 0;
    bool inString = false;
    for (qsizetype i = open; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return i;
        }
    }
    return -1;
}

// Keys named in the sources: literals in the key argument of the lookups
// (before any "{" argument list), and literals given to variables named
// ...Key.
QSet<QString> keysInSources()
{
    static const QRegularExpression call(QStringLiteral(R"(\b(messageText|FormatMsg|GetMsg)\()"));
    static const QRegularExpression literal(QStringLiteral(R"re("([A-Za-z][A-Za-z0-9_]*)")re"));
    static const QRegularExpression keyVariable(
        QStringLiteral(R"re([A-Za-z]*Key\s*=\s*"([A-Za-z][A-Za-z0-9_]*)")re"));
    QSet<QString> keys;
    for (const char* folder : {"engine", "manager", "platform"}) {
        QDirIterator it(sourceRoot() + '/' + folder, {"*.cpp", "*.h"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = call.globalMatch(text); m.hasNext();) {
                const auto match = m.next();
                const qsizetype open = match.capturedEnd() - 1;
                const qsizetype close = closingParen(text, open);
                if (close < 0)
                    continue;
                QString args = text.mid(open + 1, close - open - 1);
                args = args.left(args.indexOf('{') < 0 ? args.size() : args.indexOf('{'));
                for (auto l = literal.globalMatch(args); l.hasNext();)
                    keys.insert(l.next().captured(1));
            }
            for (auto m = keyVariable.globalMatch(text); m.hasNext();)
                keys.insert(m.next().captured(1));
        }
    }
    return keys;
}

QSet<QString> messageKeys(const QString& languageFile)
{
    TIniFile ini(languageFile);
    QSet<QString> keys;
    for (const QString& key : ini.keys(QStringLiteral("message_string")))
        keys.insert(key.toLower());
    return keys;
}

TEST(LanguageKeys, BothFilesHoldEveryKeyTheCodeUses)
{
    QSet<QString> used = keysInSources();
    // Sanity: the scan found the lookups at all.
    ASSERT_TRUE(used.contains("msg_reconnect")) << qPrintable(sourceRoot());
    ASSERT_TRUE(used.contains("fmt_comoverflow"));
    // State texts come through a table of codes.
    for (int code = -1; code <= 64; ++code)
        used.insert(stateKey(code));

    const QString lang = sourceRoot() + "/lang/";
    const QSet<QString> english = messageKeys(lang + "English.ini");
    const QSet<QString> chinese = messageKeys(lang + "Chinese.ini");
    ASSERT_FALSE(english.isEmpty());
    for (const QString& key : used) {
        EXPECT_TRUE(english.contains(key.toLower())) << "English.ini lacks " << qPrintable(key);
        EXPECT_TRUE(chinese.contains(key.toLower())) << "Chinese.ini lacks " << qPrintable(key);
    }
}

} // namespace
