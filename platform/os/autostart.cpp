/*
 * Builds and manages an XDG autostart entry for a named program: desktopEntryText checks the name
 * and every word and joins the Exec words made by execWord, and setAutoStart writes that text into
 * autoStartFile(name) or deletes that file. Every function reads the folder from the environment
 * anew on each call. autoStartEnabled only checks that the file exists; canWriteAutoStart judges
 * the folder, or its nearest existing ancestor when the folder is missing.
 */
#include "platform/os/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace korv
{

namespace
{

// Code units below 0x20 and DEL count as control characters. One of them, such as a line break,
// would end the key's value early, so any one rejects the text.
bool hasControl(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

bool isValidEntryName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && name != QLatin1String(".") &&
           name != QLatin1String("..") && !hasControl(name);
}

// One word of an Exec key: quoted when it holds reserved characters, then
// escaped as a desktop-entry string value ('\' doubled) with '%' doubled.
QString execWord(const QString& word)
{
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`=");
    // An empty word is quoted as "" so it stays an argument of its own.
    bool quote = word.isEmpty();
    for (const QChar c : word) {
        if (reserved.contains(c))
            quote = true;
    }
    QString out;
    if (quote) {
        out += u'"';
        for (const QChar c : word) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                out += u'\\';
            out += c;
        }
        out += u'"';
    } else {
        out = word;
    }
    // This runs on the whole result, quotes included. For example, C:\x is quoted as "C:\\x" and
    // then becomes "C:\\\\x"; 50% needs no quotes and becomes 50%%.
    out.replace(u'\\', QStringLiteral("\\\\"));
    out.replace(u'%', QStringLiteral("%%"));
    return out;
}

} // namespace

QString autoStartDir()
{
    const QByteArray env = qgetenv("KORV_AUTOSTART_DIR");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QStringLiteral("/etc/xdg/autostart");
}

QString autoStartFile(const QString& name)
{
    return autoStartDir() + u'/' + name + QStringLiteral(".desktop");
}

QString desktopEntryText(const QString& name, const QString& program, const QStringList& args)
{
    if (!isValidEntryName(name) || program.isEmpty() || hasControl(program))
        return {};
    QString exec = execWord(program);
    for (const QString& arg : args) {
        if (hasControl(arg))
            return {};
        exec += u' ' + execWord(arg);
    }
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(name, exec);
}

bool setAutoStart(const QString& name, bool enable, const QString& program, const QStringList& args)
{
    if (!isValidEntryName(name))
        return false;
    const QString path = autoStartFile(name);
    // Disabling succeeds when the entry is already absent.
    if (!enable)
        return !QFileInfo::exists(path) || QFile::remove(path);

    const QString text = desktopEntryText(
        name, program.isEmpty() ? QCoreApplication::applicationFilePath() : program, args);
    if (text.isEmpty() || !QDir().mkpath(autoStartDir()))
        return false;
    // QSaveFile replaces the entry only on commit, so a failed or short write leaves any earlier
    // entry untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool autoStartEnabled(const QString& name)
{
    return isValidEntryName(name) && QFileInfo::exists(autoStartFile(name));
}

bool canWriteAutoStart()
{
    QFileInfo dir(autoStartDir());
    // A folder that does not exist yet counts when its nearest existing parent is writable.
    while (!dir.exists()) {
        const QString parent = dir.absolutePath();
        // At the filesystem root absolutePath() equals the path itself, which ends the climb.
        if (parent == dir.absoluteFilePath())
            return false;
        dir = QFileInfo(parent);
    }
    return dir.isDir() && dir.isWritable();
}

} // namespace korv
